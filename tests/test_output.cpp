// The renderers of output/ given records: the evlres rows, the event lines
// (made here or on their thread), the report lines of the after-pass steps,
// the Fourier and peak rows and the JSON text, each against the bytes that
// printf (or a hand-written document) gives; and what names the same file.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "output/files.h"
#include "output/report.h"
#include "output/summary.h"
#include "output/tables.h"
#include "support.h"

namespace {

// What a stream attached to a temporary file received.
class Captured {
public:
    Captured() : fp_(std::tmpfile()) { stream.attach(fp_, "captured"); }
    ~Captured() { std::fclose(fp_); }
    Captured(const Captured&) = delete;
    Captured& operator=(const Captured&) = delete;
    std::string text() {
        stream.flush();
        std::fflush(fp_);
        std::rewind(fp_);
        std::string t;
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, fp_)) > 0;) t.append(buffer, n);
        return t;
    }
    output::Stream stream;

private:
    std::FILE* fp_;
};

std::string printed(const char* format, double v) {
    char text[64];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

std::string g16_row(double x, const std::vector<double>& val) {
    std::string row = printed(" %.16g", x);
    for (double v : val) row += printed(" %.16g", v);
    return row + "\n";
}

}  // namespace

// A row is written into exactly Table::row_room(k) bytes (on the heap, so a
// store past them shows under AddressSanitizer), with the longest texts and
// the number whose stores reach farthest (16 integer digits, stored again
// after the point) last, and reads as the row of snprintf(" %.16g").
TEST(EvlresRow, StaysWithinItsRoomAndReadsAsPrintf) {
    const double longest[] = {-1.234567890123457e-308, -2.225073858507201e-308, -1.797693134862315e+308};
    for (int k = 1; k <= pp::kMaxOrder; ++k)
        for (const double last : {-1234567890123456.0, -9.999999999999999e-5, -1.234567890123457e-300}) {
            std::vector<double> val(static_cast<std::size_t>(k));
            for (int j = 0; j < k; ++j) val[static_cast<std::size_t>(j)] = j + 1 < k ? longest[j % 3] : last;
            const double x = longest[k % 3];
            const std::unique_ptr<char[]> room(new char[output::Table::row_room(k)]);
            const char* end = output::Table::format_row(room.get(), x, val.data(), k);
            EXPECT_EQ(g16_row(x, val), std::string(static_cast<const char*>(room.get()), end)) << "order " << k;
        }
}

// A block prepared, then changed by the walk at some points (evaluated
// again) and cut short (a stop), writes the rows of the points walked with
// their final values: the rows made again move those after them.
TEST(EvlresTable, CommitsTheWalkedRowsWithTheirFinalValues) {
    const int k = 3, count = 9;
    analysis::RowBlock b;
    b.k = k;
    b.slot = 1;
    b.count = count;
    for (int n = 0; n < count; ++n) {
        b.x.push_back(n * 0.125);
        for (int j = 0; j < k; ++j) b.vals.push_back(n + j * 0.5);
    }
    for (const int walked : {count, 6, 1, 0}) {
        Captured evlres;
        output::Table table(evlres.stream);
        table.begin({k, 16, 2, count});
        table.prepare(b);
        analysis::RowBlock after = b;
        after.again = {0, 2, 5};  // longer texts, a shorter one, and the last walked of the cut block
        after.vals[0] = -1.234567890123457e-300;
        after.vals[2 * k + 1] = 1.0 / 3.0;
        after.vals[5 * k + 2] = 0.0;
        std::erase_if(after.again, [walked](int n) { return n >= walked; });
        after.count = walked;
        table.commit(after);
        std::string expected;
        for (int n = 0; n < walked; ++n)
            expected += g16_row(after.x[n], std::vector<double>(after.vals.begin() + n * k, after.vals.begin() + (n + 1) * k));
        EXPECT_EQ(evlres.text(), expected) << walked << " walked";
    }
}

// An event's line is its kind's format printed with the numbers as "%g",
// or as the shortest text that reads back.
TEST(EventLines, LineIsTheKindsFormatPrinted) {
    const analysis::Event slope{1, analysis::Kind::inflection, 0.0000125, -1234565.0, 1e-300};
    const analysis::Event plain{2, analysis::Kind::halfwidth, -2.5, 0.1, 0.0};
    for (const analysis::Event& e : {slope, plain}) {
        for (const bool shortest : {false, true}) {
            const analysis::KindInfo& kind = analysis::kind_info(e.kind);
            // The formats hold %s slots: printf them with the texts of the numbers.
            auto text = [shortest](double v) { return shortest ? numfmt::shortest(v) : printed("%g", v); };
            const std::string x = text(e.x), S = text(e.S), dS = text(e.dS);
            char expected[256];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
            if (kind.slope) std::snprintf(expected, sizeof expected, kind.format, x.c_str(), S.c_str(), dS.c_str());
            else std::snprintf(expected, sizeof expected, kind.format, x.c_str(), S.c_str());
#pragma GCC diagnostic pop
            char line[output::kEventLineRoom];
            const char* end = output::event_line(line, e, shortest ? output::format_shortest : output::format_g);
            EXPECT_EQ(std::string(expected), std::string(static_cast<const char*>(line), end));
        }
    }
    // Every kind's format fits the room with three numbers of the widest form.
    for (int kind = 0; kind < analysis::kKinds; ++kind)
        EXPECT_LE(std::strlen(analysis::kKindInfo[kind].format) + 3 * output::kNumberText,
                  static_cast<std::size_t>(output::kEventLineRoom));
}

namespace {

// What one run of report lines leaves in its console and evlsum: every
// event of `events` reported, with a plain line after every `every`-th,
// made here or on the lines' own thread.
struct Lines {
    std::string console, evlsum;
    std::vector<analysis::Event> kept;
};

Lines report_all(const std::vector<analysis::Event>& events, int every, bool threaded) {
    Captured console, evlsum;
    Lines result;
    {
        output::ReportLines lines(console.stream, evlsum.stream);
        lines.keep_events(&result.kept);
        if (threaded) {
            analysis::RunOutline run;
            run.events = true;
            run.points = output::ReportLines::kLinesThread;
            run.threads = 2;
            lines.begin(run);
        }
        for (std::size_t i = 0; i < events.size(); ++i) {
            lines.event(events[i]);
            if ((i + 1) % static_cast<std::size_t>(every) == 0) lines.printf(" line %zu\n", i);
        }
        lines.flush();
        lines.end();
    }
    result.console = console.text();
    result.evlsum = evlsum.text();
    return result;
}

}  // namespace

// The event lines, in batches on their own thread or gathered here, give
// the streams the bytes of one line written after the other, with other
// lines between them (which wait for the events before), batches full and
// not; the events are kept in order.
TEST(EventLines, OnTheirThreadAndHereAsOneLineAfterTheOther) {
    std::vector<analysis::Event> events;
    for (int i = 0; i < 20000; ++i) {
        const auto kind = static_cast<analysis::Kind>(i % analysis::kKinds);
        events.push_back({1, kind, i * 0.001 - 3.0, std::ldexp(1.0 + i, -i % 40), i * 1e-7});
    }
    for (const int every : {1, 7, 4096, 100000}) {
        std::string expected;
        for (std::size_t i = 0; i < events.size(); ++i) {
            char line[output::kEventLineRoom];
            expected.append(line, output::event_line(line, events[i], output::format_g));
            if ((i + 1) % static_cast<std::size_t>(every) == 0) expected += " line " + std::to_string(i) + "\n";
        }
        for (const bool threaded : {false, true}) {
            const Lines lines = report_all(events, every, threaded);
            EXPECT_EQ(lines.console, expected) << "a plain line every " << every << (threaded ? ", threaded" : "");
            EXPECT_EQ(lines.evlsum, expected) << "a plain line every " << every << (threaded ? ", threaded" : "");
            ASSERT_EQ(lines.kept.size(), events.size());
            for (std::size_t i = 0; i < events.size(); ++i) ASSERT_EQ(lines.kept[i].x, events[i].x) << i;
        }
    }
}

// The lines of the after-pass steps are those printf makes of the numbers'
// texts.
TEST(ReportLines, StepsAsPrintfWritesThem) {
    analysis::HalfHeightResult given;
    given.determined = true;
    given.background = 0.25;
    given.half = 1.0 / 3.0;
    given.how = analysis::HalfHeightResult::How::specified;
    analysis::HalfHeightResult uncertain = given;
    uncertain.how = analysis::HalfHeightResult::How::very_uncertain;
    analysis::HalfHeightResult estimated = given;
    estimated.how = analysis::HalfHeightResult::How::estimated;
    analysis::Peak censored;
    censored.x = 2.5;
    censored.S = -1e-310;
    censored.prominence = 7.0;
    censored.area = 2.25;
    censored.integration.start = 1.0;
    censored.integration.end = 4.0;
    // How the area was taken, where it is worth a word: a tangent skim, the
    // curve below the baseline, or both.
    analysis::Peak skimmed = censored, below = censored, both = censored;
    skimmed.fwhm = {true, true, 2.0, 3.25};
    skimmed.integration.mode = analysis::Split::skim;
    below.below_baseline = true;
    both.integration.mode = analysis::Split::skim;
    both.below_baseline = true;
    for (const bool shortest : {false, true}) {
        auto text = [shortest](double v) { return shortest ? numfmt::shortest(v) : printed("%g", v); };
        Captured console, evlsum;
        output::ReportLines lines(console.stream, evlsum.stream);
        lines.set_number(shortest ? output::format_shortest : output::format_g);
        lines.extrema(12);
        lines.area({-1.5, 1.0 / 7.0, 2e300});
        lines.halfheight(given);
        lines.halfheight(uncertain);
        lines.halfheight(estimated);
        lines.halfheight({});
        const std::vector<analysis::Peak> peaks = {censored, skimmed, below, both};
        lines.begin_peaks(2);
        lines.prepare_peaks(peaks, 1, 1, 4);  // the parts prepared out of order, written in order
        lines.prepare_peaks(peaks, 0, 0, 1);
        lines.commit_peaks(2);
        lines.flush();
        const std::string t = text(1.0 / 3.0), b = text(0.25);
        const std::string expected =
            " xtremes: N = 12\n"
            " area...[ x = " + text(-1.5) + " \tx = " + text(1.0 / 7.0) + " ]  \tA = " + text(2e300) + "\n"
            " bckgrnd:\t\tS(x) = " + b + " (specified level)\n"
            " 1/2hght:\t\tS(x) = " + t + " (half-height)\n"
            " bckgrnd:\t\tS(x) = " + b + " (estimated level; very uncertain)\n"
            " 1/2hght:\t\tS(x) = " + t + " (estimated half-height; very uncertain)\n"
            " bckgrnd:\t\tS(x) = " + b + " (estimated level)\n"
            " 1/2hght:\t\tS(x) = " + t + " (estimated half-height)\n"
            " half-height points cannot be determined\n"
            " peak...: x = 2.5 \tS(x) = " + text(-1e-310) + " \tprominence = 7 \tFWHM censored \tarea = 2.25 on [1, 4]\n"
            " peak...: x = 2.5 \tS(x) = " + text(-1e-310) + " \tprominence = 7 \tFWHM = 1.25 \tarea = 2.25 on [1, 4] (skim)\n"
            " peak...: x = 2.5 \tS(x) = " + text(-1e-310) +
            " \tprominence = 7 \tFWHM censored \tarea = 2.25 on [1, 4] (below the baseline)\n"
            " peak...: x = 2.5 \tS(x) = " + text(-1e-310) +
            " \tprominence = 7 \tFWHM censored \tarea = 2.25 on [1, 4] (skim, below the baseline)\n";
        EXPECT_EQ(console.text(), expected) << (shortest ? "shortest" : "%g");
        EXPECT_EQ(evlsum.text(), expected) << (shortest ? "shortest" : "%g");
    }
}

// A Fourier row is printf("%g %g %g\n") of its numbers; a peak row has its
// fields in the shortest form, empty where censored.
TEST(Tables, FourierAndPeakRows) {
    for (const double f : {0.0, -0.1, 1e-300, 123456789.0}) {
        char row[output::FourierTable::kRowText];
        const int n = output::FourierTable::format_row(row, output::format_g, f, -f / 3, 2.5e-7);
        char expected[128];
        std::snprintf(expected, sizeof expected, "%g %g %g\n", f, -f / 3, 2.5e-7);
        EXPECT_EQ(std::string(row, static_cast<std::size_t>(n)), expected);
    }
    analysis::Peak p;
    p.x = 0.1;
    p.S = 2.0;
    p.prominence = 1.5;
    p.left_base = -1.0;
    p.right_base = 3.0;
    p.width_prominence = {true, false, -0.5, 0.0};
    p.constant_baseline = true;
    p.S0 = p.S1 = 0.5;
    p.height = 1.5;
    p.fwhm = {true, true, -0.25, 0.5};
    p.area = 1.0 / 3.0;
    p.below_baseline = true;
    p.integration.mode = analysis::Split::valley;
    p.integration.start = -1.0;
    p.integration.end = 3.0;
    p.integration.S0 = p.integration.S1 = 0.5;
    p.integration.cluster = 2;
    p.integration.area_percent_found = true;
    p.integration.area_percent = 12.5;
    std::string row;
    output::PeakTable::format_row(row, p);
    EXPECT_EQ(row, "0.1\t2\t1.5\t-1\t3\t-0.5\t\t\t\t\t\t\t0.5\t1.5\t-0.25\t0.5\t0.75\t\t\t\t\t\t\t\t\t0.3333333333333333\t"
                   "1\tvalley\t-1\t3\t0.5\t0.5\t2\t12.5\t\n");
    const std::string header = output::PeakTable::kHeader;
    EXPECT_EQ(std::count(row.begin(), row.end(), '\t'), std::count(header.begin(), header.end(), '\t'));
}

// The JSON text of a document: separators, the numbers JSON lacks, strings
// escaped and repaired.
TEST(JsonText, WritesTheDocumentItIsGiven) {
    output::JsonText j;
    j.begin_object();
    j.key("a");
    j.begin_array();
    j.number(-0.0);
    j.number(INFINITY);
    j.number(-INFINITY);
    j.number(NAN);
    j.number(0.1);
    j.integer(-7);
    j.begin_object();
    j.end_object();
    j.begin_array();
    j.end_array();
    j.null();
    j.boolean(true);
    j.end_array();
    j.key("s\"\\");
    j.string("tab\tnl\n\x01 \xC3\xA9 \xFF \xED\xA0\x80 e");  // a lone byte, a surrogate's three
    j.key("b");
    j.begin_object();
    j.key("c");
    j.boolean(false);
    j.end_object();
    j.end_object();
    EXPECT_EQ(j.text(),
              "{\"a\": [-0.0, \"inf\", \"-inf\", \"nan\", 0.1, -7, {}, [], null, true], \"s\\\"\\\\\": "
              "\"tab\\tnl\\n\\u0001 \xC3\xA9 \xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD e\", \"b\": {\"c\": false}}");
}

// Two names of one file: a link and its target, a dangling link and the
// name it leads to, a path and the same path with "." in it; not two names
// of /dev/null unless any file counts.
TEST(Files, SameFileByInodeOrByTheNameItLeadsTo) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("splinescan-files-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::FILE* fp = std::fopen((dir / "real").c_str(), "w");
    ASSERT_NE(fp, nullptr);
    std::fclose(fp);
    fs::create_symlink("real", dir / "link");
    fs::create_symlink("new", dir / "dangling");
    fs::create_symlink("/dev/null", dir / "null");
    auto same = [&](const char* a, const std::string& b, bool regular_only = true) {
        return output::same_file(output::target_of((dir / a).string()), output::target_of(b), regular_only);
    };
    EXPECT_TRUE(same("link", (dir / "real").string()));
    EXPECT_TRUE(same("dangling", (dir / "new").string()));
    EXPECT_TRUE(same("dangling", (dir / "." / "new").string()));
    EXPECT_FALSE(same("dangling", (dir / "other").string()));
    EXPECT_FALSE(same("real", (dir / "new").string()));
    EXPECT_FALSE(same("null", "/dev/null"));
    EXPECT_TRUE(same("null", "/dev/null", false));
    fs::remove_all(dir);
}
