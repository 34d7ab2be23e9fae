// Reading the spline and the abscissa table with C's formatted input: an
// entry that cannot be read keeps its start value and reading goes on from
// the same place in the text.
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "driver/driver.h"
#include "driver/input.h"

namespace driver {

namespace {

// Reads numbers as fscanf does and notices when no later read can succeed:
// at the end of the input, or at a character that cannot begin a number
// (fscanf then puts it back and fails there again and again).  Reading stops
// there instead of failing once per entry left, which for a large piece
// count would take long.
struct Reader {
    std::FILE* fp;
    bool dead = false;

    template <class T>
    bool read(const char* format, T* value) {
        if (dead) return false;
        const int rc = std::fscanf(fp, format, value);
        if (rc == 1) return true;
        if (rc == EOF) {
            dead = true;
        } else {
            const int c = std::getc(fp);
            if (c == EOF) dead = true;
            else if (std::ungetc(c, fp) == EOF || std::strchr("0123456789+-.iInN", c) == nullptr || c == '\0') dead = true;
        }
        return false;
    }
};

// Counts the entries that could not be read and remembers the first.
struct Misses {
    long long count = 0;
    long long first_entry = 0;   // 1-based position in the input
    const char* first_what = "";  // "breakpoint", "coefficient", ...
    long long first_index = 0;    // its index, 0 for k and l

    void note(long long entry, const char* what, long long index) {
        if (count++ == 0) {
            first_entry = entry;
            first_what = what;
            first_index = index;
        }
    }
};

int refuse_count(std::FILE* err, const Input& fpr, const char* what, int value, long long lowest, long long highest,
                 bool unread) {
    std::fprintf(err, "splinescan: %s: %s = %d is outside the accepted range %lld..%lld%s; give the order k and the piece count l first\n",
                 fpr.name.c_str(), what, value, lowest, highest,
                 unread ? " (it could not be read: the input is empty or does not start with two integers)" : "");
    return 2;
}

int refuse_nonfinite(std::FILE* err, const Input& fpr, const char* what, long long i, double v) {
    std::fprintf(err, "splinescan: %s: %s %lld is %g; every breakpoint and coefficient must be a finite number\n",
                 fpr.name.c_str(), what, i, v);
    return 2;
}

}  // namespace

int read_spline(Input& fpr, pp::Store& st, analysis::Settings& set, Diagnostics& diag) {
    std::FILE* err = diag.err;
    Misses misses;
    Reader in{fpr.fp};
    if (!in.read("%d", &st.k)) misses.note(1, "the order k", 0);
    if (!in.read("%d", &st.l)) misses.note(2, "the piece count l", 0);

    // Detectors that need more derivatives than the order gives.
    if (st.k <= 1) set.rooton = set.extron = set.iflon = 0;
    else if (st.k == 2) set.extron = set.iflon = 0;
    else if (st.k == 3) set.iflon = 0;

    const bool unread = misses.count > 0;
    if (st.k < 1 || st.k > pp::kMaxOrder) return refuse_count(err, fpr, "order k", st.k, 1, pp::kMaxOrder, unread);
    if (st.l < 1 || st.l > kMaxPieces) return refuse_count(err, fpr, "piece count l", st.l, 1, kMaxPieces, unread);

    const int l = st.l;
    st.brek.assign(static_cast<std::size_t>(l) + 2, 0.0);
    long long entry = 2;  // entries read or tried so far: k and l
    // Once no read can succeed, the entries left keep their start value 0
    // and are counted as missing without trying them one by one.
    auto read_table = [&](std::vector<double>& table, int count, const char* what) {
        for (int i = 1; i <= count; ++i) {
            if (in.read("%lf", &table[i])) continue;
            misses.note(entry + i, what, i);
            if (in.dead) {
                misses.count += count - i;
                break;
            }
        }
        entry += count;
    };
    read_table(st.brek, l + 1, "breakpoint");
    st.km1 = st.k - 1;
    const int n = l + st.km1;
    st.bcoef.assign(static_cast<std::size_t>(n) + 1, 0.0);
    read_table(st.bcoef, n, "coefficient");

    if (misses.count > 0)
        diag.warn("%s: %s %lld (entry %lld) could not be read; %lld of the %lld entries are missing and taken as 0; the input should hold k, l, l+1 breakpoints and l+k-1 coefficients",
                     fpr.name.c_str(), misses.first_what, misses.first_index, misses.first_entry, misses.count, entry);

    for (int i = 1; i <= l + 1; ++i)
        if (!std::isfinite(st.brek[i])) return refuse_nonfinite(err, fpr, "breakpoint", i, st.brek[i]);
    for (int i = 1; i <= n; ++i)
        if (!std::isfinite(st.bcoef[i])) return refuse_nonfinite(err, fpr, "coefficient", i, st.bcoef[i]);
    for (int i = 2; i <= l + 1; ++i) {
        if (st.brek[i] < st.brek[i - 1]) {
            std::fprintf(err, "splinescan: %s: breakpoint %d (%.17g) is below breakpoint %d (%.17g); breakpoints must not decrease\n",
                         fpr.name.c_str(), i, st.brek[i], i - 1, st.brek[i - 1]);
            return 2;
        }
    }
    return 0;
}

int read_abscissae(Input& fpx, analysis::Settings& set, Diagnostics& diag) {
    set.xtab.assign(1, 0.0);  // slot 0 unused
    double v;
    int rc;
    while ((rc = std::fscanf(fpx.fp, "%lf", &v)) == 1) {
        if (set.xtab.size() > static_cast<std::size_t>(INT_MAX) - 1) break;  // a grid count must fit an int
        set.xtab.push_back(v);
    }
    set.len = static_cast<int>(set.xtab.size() - 1);
    if (set.len == 0) {
        return diag.fail(2, "%s: the abscissa file holds no number%s; give the abscissae of the grid as numbers separated by white space",
                     fpx.name.c_str(), rc == 0 ? " before text that is not a number" : "");
    }
    if (rc == 0)
        diag.warn("%s: text that is not a number after %d values; the grid uses those %d values and ignores the rest of the file",
                     fpx.name.c_str(), set.len, set.len);
    set.xmin = set.xtab[1];
    set.xmax = set.xtab[static_cast<std::size_t>(set.len)];
    return 0;
}

}  // namespace driver
