// The typed entry point (driver/api.h): the spline and the abscissae as a
// file, a stream, text or values make the same run, and values are taken by
// the rule the reader applies to what it reads.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "driver/api.h"
#include "driver/options.h"
#include "output/memory.h"
#include "output/summary.h"
#include "support.h"

namespace {

// A cubic with a double interior breakpoint, S = sum c_i B_i on 0 0 0 0 1 2 2 3 3 3 3.
const char kText[] = "4 4\n0 1 2 2 3\n0.5 -1 2 0.25 3 -2 1\n";
const driver::BForm kForm{4, {0, 1, 2, 2, 3}, {0.5, -1, 2, 0.25, 3, -2, 1}};

struct Outcome {
    int status = 0;
    std::string err;  // what standard error would get
    std::vector<std::string> warnings;
    std::string report;
    std::vector<double> table, fourier;
    std::string summary;  // the JSON text
};

// A request with these settings on the spline, prepared and run on a memory sink.
Outcome run(driver::Request req) {
    Outcome o;
    driver::Diagnostics diag;
    diag.text = &o.err;
    driver::Prepared p;
    o.status = driver::prepare(req, diag, p);
    output::Memory out;
    if (o.status == 0) {
        out.warn = [&diag](const std::string& text) { diag.warn("%s", text.c_str()); };
        o.status = driver::run(p, out, diag);
        out.settle();
        o.summary = output::summary_text(p.what, p.set, &out.findings(), diag.warnings, o.status);
    }
    o.warnings = diag.warnings;
    o.report = out.report;
    o.table = out.table;
    o.fourier = out.fourier;
    return o;
}

driver::Request with_settings() {
    driver::Request req;
    req.extrema = true;
    req.inflections = true;
    req.level = 0.5;
    req.area = true;
    req.fourier = driver::Request::Frequencies{0.0, 1.0, 0.25};
    req.peaks = true;
    req.grid = driver::Request::Grid{-0.25, 3.25, 0.125, {"-0.25", "3.25", "0.125"}};  // beyond the ends: warned of
    return req;
}

std::string temporary_file(const std::string& text) {
    char name[] = "/tmp/splinescan-api-XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    return name;
}

}  // namespace

TEST(Api, EverySourceOfTheSplineGivesTheSameRun) {
    driver::Request text = with_settings();
    text.spline.from = driver::SplineSource::From::text;
    text.spline.text = kText;
    const Outcome expected = run(text);
    ASSERT_EQ(expected.status, 0) << expected.err;
    EXPECT_EQ(expected.warnings.size(), 1u);  // the grid beyond the breakpoints
    EXPECT_EQ(expected.table.size(), 29u * 5u);
    EXPECT_EQ(expected.fourier.size(), 5u * 3u);

    driver::Request values = with_settings();
    values.spline.from = driver::SplineSource::From::bform;
    values.spline.bform = kForm;
    const Outcome v = run(values);

    const std::string path = temporary_file(kText);
    driver::Request file = with_settings();
    file.spline.from = driver::SplineSource::From::path;
    file.spline.path = path;
    file.spline.name = "standard input";  // the name the others' messages give
    const Outcome f = run(file);

    driver::Request stream = with_settings();
    stream.spline.input.fp = std::fopen(path.c_str(), "r");
    stream.spline.input.name = "standard input";
    const Outcome s = run(stream);
    std::fclose(stream.spline.input.fp);
    unlink(path.c_str());

    for (const Outcome* o : {&v, &f, &s}) {
        EXPECT_EQ(o->status, 0);
        EXPECT_EQ(o->err, expected.err);
        EXPECT_EQ(o->report, expected.report);
        EXPECT_EQ(o->table, expected.table);
        EXPECT_EQ(o->fourier, expected.fourier);
    }
    // The summary names a file read by its path, with its fingerprint; the
    // others come from no file.
    EXPECT_EQ(v.summary, expected.summary);
    EXPECT_EQ(s.summary, expected.summary);
    EXPECT_NE(f.summary.find("\"file\": \"standard input\", "), std::string::npos);
    EXPECT_NE(f.summary.find("\"fingerprint\": "), std::string::npos);
}

// The values of a B-form are refused, or warned of, as the reader refuses or
// warns of the same numbers in a text.
TEST(Api, BFormValuesAreTakenByTheReadersRule) {
    struct Case {
        driver::BForm form;
        const char* text;  // the same spline as input text ("" none: the counts do not fit)
        bool strict;
        int status;
        const char* says;
    };
    const double nan = NAN;
    const Case cases[] = {
        {{2, {0, 1}, {1}}, "", false, 2, "1 coefficients for order 2 and 1 pieces: 2 are needed"},
        {{2, {0}, {}}, "", false, 2, "a spline needs at least 2 breakpoints, got 1"},
        {{24, {0, 1}, std::vector<double>(24, 1.0)}, "", false, 2, "order 24 is not an integer from 1 to 23"},
        {{2, {0, 1}, {1, nan}}, "2 1\n0 1\n1 nan\n", false, 2, "coefficient 2 is nan"},
        {{2, {0, 2, 1}, {0, 1, 2}}, "2 2\n0 2 1\n0 1 2\n", false, 2, "must not decrease"},
        {{3, {0, 0, 0, 1}, {1, 2, 3, 4, 5}}, "3 3\n0 0 0 1\n1 2 3 4 5\n", false, 0, "looks like a full knot vector"},
        {{3, {0, 0, 0, 1}, {1, 2, 3, 4, 5}}, "3 3\n0 0 0 1\n1 2 3 4 5\n", true, 2, "refused under --strict"},
        {{2, {1, 1}, {0, 1}}, "2 1\n1 1\n0 1\n", false, 0, "the default grid has no point: all breakpoints are equal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        driver::Request req;
        req.strict = c.strict;
        req.spline.from = driver::SplineSource::From::bform;
        req.spline.bform = c.form;
        const Outcome v = run(req);
        EXPECT_EQ(v.status, c.status);
        EXPECT_NE(v.err.find(c.says), std::string::npos) << v.err;
        if (*c.text == '\0') continue;
        req.spline.from = driver::SplineSource::From::text;  // the same numbers as text
        req.spline.text = c.text;
        const Outcome t = run(req);
        EXPECT_EQ(t.status, v.status);
        EXPECT_EQ(t.err, v.err);
        EXPECT_EQ(t.table, v.table);
    }
}

// x^2 on the knots 0 0 0 1 2 2 2 has the B-coefficients t[i+1] t[i+2] (its
// blossom): 0 0 2 4; its derivative 2x of order 2 has 2 t[i+1]: 0 2 4; the
// antiderivative of 2x from 0 is x^2 again.  Of order 1, the derivative is
// the zero spline on the distinct breakpoints.
TEST(Api, BFormDerivativeAndAntiderivativeOfKnownPolynomials) {
    const driver::BForm square{3, {0, 1, 2}, {0, 0, 2, 4}};
    const driver::BForm d = driver::bform_derivative(square);
    EXPECT_EQ(d.order, 2);
    EXPECT_EQ(d.breakpoints, square.breakpoints);
    EXPECT_EQ(d.coefficients, (std::vector<double>{0, 2, 4}));
    const driver::BForm a = driver::bform_antiderivative(d);
    EXPECT_EQ(a.order, 3);
    EXPECT_EQ(a.coefficients, square.coefficients);
    // A double breakpoint: the span there is 0 and its coefficient 0.
    const driver::BForm kink{2, {0, 1, 1, 2}, {0, 1, 1, 3}};
    EXPECT_EQ(driver::bform_derivative(kink).coefficients, (std::vector<double>{1, 0, 2}));
    const driver::BForm steps = driver::bform_derivative(driver::BForm{1, {0, 1, 1, 3}, {5, 6, 7}});
    EXPECT_EQ(steps.order, 1);
    EXPECT_EQ(steps.breakpoints, (std::vector<double>{0, 1, 3}));
    EXPECT_EQ(steps.coefficients, (std::vector<double>{0, 0}));
}

TEST(Api, AbscissaValuesAreCheckedAsAFileIs) {
    struct Case {
        std::vector<double> values;
        const char* file;
        bool strict;
        int status;
        const char* says;  // "" nothing
    };
    const Case cases[] = {
        {{0.5, 1.0, 2.5}, "0.5 1.0 2.5\n", false, 0, ""},
        {{}, "\n", false, 2, "abscissae: the abscissa file holds no number"},
        {{2.0, 0.0, 1.0}, "2 0 1\n", false, 0, "abscissae: abscissa 3 (1) goes up after abscissa 2 (0)"},
        {{2.0, 0.0, 1.0}, "2 0 1\n", true, 2, "refused under --strict"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        driver::Request values;
        values.strict = c.strict;
        values.extrema = true;
        values.spline.from = driver::SplineSource::From::bform;
        values.spline.bform = kForm;
        values.abscissae.from = driver::AbscissaSource::From::values;
        values.abscissae.values = c.values;
        const Outcome v = run(values);
        EXPECT_EQ(v.status, c.status);
        if (*c.says != '\0') EXPECT_NE(v.err.find(c.says), std::string::npos) << v.err;
        else EXPECT_EQ(v.err, "");

        const std::string path = temporary_file(c.file);
        driver::Request file = values;
        file.abscissae.from = driver::AbscissaSource::From::path;
        file.abscissae.path = path;
        const Outcome f = run(file);
        unlink(path.c_str());
        EXPECT_EQ(f.status, v.status);
        EXPECT_EQ(f.err, v.err);
        EXPECT_EQ(f.table, v.table);
        EXPECT_EQ(f.summary, v.summary);
    }
}

// What a keyword of the Python module sets is what its option sets on the
// command line: the rows' `set`, given the values as numbers.
TEST(Api, TheRowsSetTheRequestFromValues) {
    driver::Request req;
    driver::Diagnostics diag;
    std::string err;
    diag.text = &err;
    for (const driver::Option& o : driver::options()) {
        if (o.set == nullptr) continue;
        driver::Value v;
        v.number[0] = 1.5;
        v.number[1] = 2.5;
        v.number[2] = 0.5;
        v.count = 3;
        v.text[0] = o.py_value != driver::PyValue::text ? "1.5" : std::string(o.name) == "--resolution" ? "tangent" : "skim";
        v.points = {1.0, 2.0};
        EXPECT_EQ(o.set(req, v, diag), -1) << o.name;
    }
    EXPECT_EQ(err, "");
    const analysis::Settings set = driver::settings_of(req);
    EXPECT_TRUE(set.areaon && set.extron && set.iflon && set.hhon && set.rooton && set.fouron && set.exact &&
                set.peakson && set.full_precision && set.xfile && set.xgiven && set.bgiven);
    EXPECT_EQ(set.level, 1.5);
    EXPECT_EQ(set.bglevel, 1.5);
    EXPECT_EQ(set.min_prominence, 1.5);
    EXPECT_EQ(set.split, analysis::Split::skim);
    EXPECT_EQ(set.skim_ratio, 1.5);
    EXPECT_EQ(set.window, 1.5);
    EXPECT_EQ(set.min_height, 1.5);
    EXPECT_EQ(set.min_distance, 1.5);
    EXPECT_EQ(set.min_width, 1.5);
    EXPECT_TRUE(set.dipson && set.shoulderson && set.momentson && set.meriton && set.t0given);
    EXPECT_EQ(set.resolution, analysis::Resolution::tangent);
    EXPECT_EQ(set.t0, 1.5);
    // The extras and --merit's options, for their warnings.
    EXPECT_EQ(req.extra_options, (std::vector<std::string>{"--shoulders", "--moments", "--merit"}));
    EXPECT_EQ(req.merit_options, (std::vector<std::string>{"--resolution tangent", "--t0 1.5"}));
    // The peak table's options as set, in order, for the warning without --peaks.
    EXPECT_EQ(req.peak_options, (std::vector<std::string>{"--min-prominence 1.5", "--split skim", "--skim-ratio 1.5",
                                                          "--window 1.5", "--min-height 1.5", "--min-distance 1.5",
                                                          "--min-width 1.5"}));
    EXPECT_EQ(set.fmax, 2.5);
    EXPECT_EQ(set.dx, 0.5);
    EXPECT_EQ(req.threads, 3);
    EXPECT_TRUE(req.strict && req.no_table);
    EXPECT_EQ(req.abscissae.values, (std::vector<double>{1.0, 2.0}));
    // A value the command line could not write either is refused as it would be.
    for (const char* name : {"--threads", "--min-prominence", "--split", "--skim-ratio", "--window", "--min-height",
                             "--min-distance", "--min-width", "--resolution", "--t0"}) {
        for (const driver::Option& o : driver::options()) {
            if (std::string(o.name) != name) continue;
            driver::Value v;
            v.count = 0;
            v.number[0] = NAN;
            v.text[0] = "bad";
            EXPECT_EQ(o.set(req, v, diag), 2) << name;
        }
    }
    EXPECT_NE(err.find("--threads bad: give a whole number of threads from 1 to 1024"), std::string::npos);
    EXPECT_NE(err.find("--min-prominence bad: give a number"), std::string::npos);
    EXPECT_NE(err.find("--split bad: give drop, valley, skim or bases"), std::string::npos);
    EXPECT_NE(err.find("--window bad: give a positive number"), std::string::npos);
    EXPECT_NE(err.find("--min-width bad: give a number of 0 or more"), std::string::npos);
    EXPECT_NE(err.find("--resolution bad: give half or tangent"), std::string::npos);
    EXPECT_NE(err.find("--t0 bad: give a finite number"), std::string::npos);
}
