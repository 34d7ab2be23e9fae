/*
 * Finds the file a run's spline came from, reads and converts it again, and hands it on only if it
 * still matches what the run recorded. read_run_spline drives the work: it builds a list of
 * candidate paths, takes the first regular file, then applies the checks in order, cheapest
 * evidence first: size and fingerprint, the read itself, the summary's figures, sampled rows of
 * evlres. The helpers return an empty string for success and otherwise a sentence giving the
 * reason, so the first non-empty one stops the chain. That sentence ends up in a Failure when the
 * user named the file, and in why_not otherwise.
 */
#include "plot/spline.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "output/fingerprint.h"
#include "driver/input.h"
#include "plot/chart.h"
#include "plot/table.h"
#include "pp/pp.h"

namespace plot {

namespace {

// Keeps the trailing slash so a file name can be appended directly: "out/run.txt" gives "out/",
// and a bare "run.txt" gives "".
std::string dir_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return "";
    return path.substr(0, slash + 1);
}

// stat follows symbolic links, so a link to a regular file counts, while directories and pipes do
// not.
bool is_regular(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The text a stream in memory collected, its lines without the "splinescan: " prefix.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t nl = text.find('\n', from);
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(from, nl - from);
        // The longer prefix has to come first: the shorter one also matches a warning line and
        // would leave "warning: " in front of the text.
        for (const char* prefix : {"splinescan: warning: ", "splinescan: "})
            if (line.rfind(prefix, 0) == 0) {
                line = line.substr(std::strlen(prefix));
                break;
            }
        if (!line.empty()) out.push_back(line);
        from = nl + 1;
    }
    return out;
}

// The B-form as read: what the summary's input reports of it.
struct AsRead {
    int order = 0;
    long long pieces = 0;
    double first = 0.0, last = 0.0;
};

// Reads and converts the spline at path as the tool does.  Returns "" and
// fills pp and read, or the reason it cannot be had.
std::string read_and_convert(const std::string& path, PpForm& pp, AsRead& read, std::vector<std::string>& warnings,
                             int& status) {
    driver::Input input;
    if (!input.open(path.c_str())) {
        status = 1;
        return "cannot read " + path + ": " + std::strerror(errno);
    }
    char* messages = nullptr;
    std::size_t size = 0;
    std::FILE* err = open_memstream(&messages, &size);
    if (err == nullptr) {
        input.close();
        status = 1;
        return "out of memory";
    }
    driver::Diagnostics diag;
    diag.err = err;
    pp::Store& st = pp.st;
    status = driver::read_spline(input, st, diag);
    input.close();
    if (status == 0) {
        // Taken before the conversion, which works on the same store, because the summary is
        // compared with the B-form as read. The arrays are 1-based, so l pieces run from brek[1]
        // to brek[l+1].
        read = AsRead{st.k, st.l, st.brek[1], st.brek[static_cast<std::size_t>(st.l) + 1]};
        try {
            pp::convert(st);
        } catch (const std::bad_alloc&) {
            status = 1;
        }
    }
    // Closing the stream flushes it and settles messages and size; neither may be used before
    // this. The buffer then belongs to this function and is freed once copied.
    std::fclose(err);
    const std::vector<std::string> said = lines_of(std::string(messages, size));
    std::free(messages);
    // On failure the last message collected serves as the reason; warnings is filled only when the
    // reading succeeded.
    if (status != 0) return said.empty() ? path + " cannot be read as a spline" : said.back();
    warnings = said;
    if (st.l < 1) {
        status = 2;
        return path + ": all breakpoints are equal, so the spline has no piece";
    }
    return "";
}

// Whether the B-form read is the run's input, as far as the summary tells:
// "" when it is, else what differs.
std::string differs_from_summary(const Summary& s, const std::string& path, const AsRead& r) {
    // A figure the summary lacks is not compared, so an empty summary passes.
    if (s.order && *s.order != r.order)
        return path + " is of order " + std::to_string(r.order) + ", the run's input of order " + std::to_string(*s.order);
    if (s.pieces && *s.pieces != r.pieces)
        return path + " has " + std::to_string(r.pieces) + " pieces, the run's input " + std::to_string(*s.pieces);
    // The ends must be equal exactly, without tolerance. Writing it as !(a == b) makes a NaN count
    // as a difference.
    if ((s.input_first && !(*s.input_first == r.first)) || (s.input_last && !(*s.input_last == r.last)))
        return path + " spans " + shortest(r.first) + " to " + shortest(r.last) + ", the run's input " +
               shortest(s.input_first.value_or(r.first)) + " to " + shortest(s.input_last.value_or(r.last));
    return "";
}

// Compares the pp form with S of evlres at up to 64 rows spread over the
// table (rows on a breakpoint skipped: a piece of either side may hold
// them).  "" when they agree to the digits evlres holds.
std::string differs_from_table(const PpForm& pp, const TableSurvey& evlres, const std::string& path) {
    // Without a table to read there is nothing to contradict the spline, so it passes.
    if (!evlres.present || evlres.rows == 0) return "";
    LineReader reader;
    if (!reader.open(evlres.path)) return "";
    // Integer division sets the step: 1000 rows give 15, so rows 0, 15, 30 and so on up to 990 are
    // looked at.
    const std::size_t every = std::max<std::size_t>(1, evlres.rows / 64);
    std::string_view line;
    double row[2] = {0.0, 0.0};
    FieldScan scan;
    std::size_t index = 0;
    double scale = 0.0;
    std::vector<std::pair<double, double>> checked;
    while (reader.next(line) == LineReader::Result::Line) {
        if (index++ % every != 0) continue;
        if (!scan_fields(line, 2, row, false, scan) || scan.fields < 2) continue;
        if (!std::isfinite(row[0]) || !std::isfinite(row[1])) continue;
        const double* brek = pp.st.brek.data() + 1;
        if (std::binary_search(brek, brek + pp.pieces() + 1, row[0])) continue;
        scale = std::max(scale, std::fabs(row[1]));
        checked.emplace_back(row[0], row[1]);
    }
    // A second pass, because the tolerance depends on the largest |S| among all sampled rows: with
    // a scale of 200 a difference up to 2e-8 passes, even where S itself is near zero. The floor
    // of 1e-300 keeps the tolerance above zero when every sample is 0, and the negated test
    // rejects a NaN value.
    for (const auto& [x, S] : checked) {
        const double v = pp.value(x);
        // evlres holds 16 significant digits; a changed coefficient moves S far more.
        if (!(std::fabs(v - S) <= 1e-10 * std::max(scale, 1e-300)))
            return path + " gives S(" + shortest(x) + ") = " + shortest(v) + " where evlres has " + shortest(S);
    }
    return "";
}

}  // namespace

double PpForm::value(double x, int j) const {
    // A piece of order k has degree at most k - 1, so its derivatives from the k-th on vanish: for
    // order 4, j = 4 gives 0.
    if (j >= st.k || st.l < 1) return 0.0;
    return pp::value_at(st, x, j);
}

std::vector<double> PpForm::breakpoints() const {
    // Skips the unused element 0 and copies l + 1 values: 3 pieces give brek[1] to brek[4].
    return std::vector<double>(st.brek.begin() + 1, st.brek.begin() + 1 + st.l + 1);
}

std::vector<double> PpForm::coefficients() const {
    // The cast comes before the product so that it is computed in std::size_t, not int. With order
    // 4, coef(3, 2) lands at index 1 * 4 + 2 = 6.
    std::vector<double> coef(static_cast<std::size_t>(st.l) * st.k);
    for (int i = 1; i <= st.l; ++i)
        for (int m = 1; m <= st.k; ++m) coef[static_cast<std::size_t>(i - 1) * st.k + (m - 1)] = st.coef(m, i);
    return coef;
}

RunSpline read_run_spline(const Summary& s, const std::string& named, const std::string& summary_path,
                          const std::string& folder, const TableSurvey& evlres) {
    RunSpline out;
    std::vector<std::string> candidates;
    // A named file is the sole candidate; there is no falling back to the summary's path if it
    // fails.
    if (!named.empty()) {
        candidates.push_back(named);
    } else if (!s.input_file) {
        out.why_not = "the run read its spline from standard input, so the page has no pp form (name the file "
                      "with --spline FILE)";
        return out;
    } else {
        const std::string& f = *s.input_file;
        candidates.push_back(f);
        // An absolute path is tried only as it stands. A relative one is also tried in the two
        // folders, without duplicates: "s.txt" with the summary in "out/" and the folder "out"
        // gives "s.txt" and "out/s.txt".
        if (!f.empty() && f[0] != '/') {
            for (const std::string& dir : {dir_of(summary_path), folder.empty() ? std::string() : folder + "/"})
                if (!dir.empty() && std::find(candidates.begin(), candidates.end(), dir + f) == candidates.end())
                    candidates.push_back(dir + f);
        }
    }
    std::string path;
    // The first regular file is final: if it fails a later check, the remaining candidates are not
    // tried.
    for (const std::string& c : candidates)
        if (is_regular(c)) {
            path = c;
            break;
        }
    if (path.empty()) {
        if (!named.empty()) throw Failure{1, "cannot read " + named + ": " + std::strerror(ENOENT)};
        out.why_not = "the run's spline " + *s.input_file + " is not found (from the working directory, beside the "
                      "summary or in the run's folder; name it with --spline FILE)";
        return out;
    }
    out.path = path;
    PpForm pp;
    AsRead read;
    int status = 0;
    std::string why;
    // The summary's size and fingerprint of the file, when it records them.
    if (s.input_size && s.input_fingerprint) {
        const auto now = output::fingerprint_of(path);
        if (now && (now->size != *s.input_size || now->hash != *s.input_fingerprint)) {
            why = path + " holds " + std::to_string(now->size) + " bytes (fingerprint " + now->hash + "), the run's input " +
                  std::to_string(*s.input_size) + " bytes (fingerprint " + *s.input_fingerprint +
                  ") (it changed since the run, or is another file)";
            status = 2;
        }
    }
    if (why.empty()) why = read_and_convert(path, pp, read, out.warnings, status);
    if (why.empty()) {
        why = differs_from_summary(s, path, read);
        if (why.empty()) why = differs_from_table(pp, evlres, path);
        if (!why.empty()) {
            why += " (it changed since the run, or is another file)";
            status = 2;
        }
    }
    if (!why.empty()) {
        // Status 1 (could not be read) is kept; any other becomes 2. Without a named file the
        // caller gets the reason, with path still set to the file that was refused.
        if (!named.empty()) throw Failure{status == 1 ? 1 : 2, why};
        out.why_not = why;
        return out;
    }
    // pp is set only here, after every check, so a result never carries both pp and why_not.
    out.pp = std::move(pp);
    return out;
}

}  // namespace plot
