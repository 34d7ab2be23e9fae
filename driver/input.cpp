// Reading the spline and the abscissa table as one fscanf per entry reads
// them (driver/reader.h): an entry that cannot be read keeps its start value
// and the next read goes on from where the failed one left the text.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <string>

#include "driver/bform.h"
#include "driver/input.h"
#include "driver/reader.h"

namespace driver {

namespace {

// Bytes looked at after the last coefficient for numbers that were not read.
constexpr std::size_t kLookAhead = 4096;

// Counts the entries that could not be read and remembers the first.
struct Misses {
    long long count = 0;
    long long first_entry = 0;   // 1-based position in the input
    const char* first_what = "";  // "breakpoint", "coefficient", ...
    long long first_index = 0;    // its index, 0 for k and l

    std::string first_word;       // the text where its read stopped

    void note(long long entry, const char* what, long long index, const Reader& in) {
        if (count++ == 0) {
            first_entry = entry;
            first_what = what;
            first_index = index;
            first_word = in.word_here();
        }
    }
};

// A word that stopped a read and holds one comma between digits, such as
// "1,0", is most likely a number written with a decimal comma (the read took
// the digits before the comma): the word with a point instead, or "" when the
// word is no such number.
std::string with_decimal_point(const std::string& word) {
    const std::size_t comma = word.find(',');
    if (comma == std::string::npos || comma == 0 || comma + 1 == word.size() || word.find(',', comma + 1) != std::string::npos)
        return "";
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (!digit(word[comma - 1]) || !digit(word[comma + 1])) return "";
    std::string fixed = word;
    fixed[comma] = '.';
    char* end = nullptr;
    std::strtod(fixed.c_str(), &end);
    return end == fixed.c_str() + fixed.size() ? fixed : "";
}

// The three bytes of a UTF-8 byte-order mark, which some editors put at the
// start of a text file.
bool starts_with_bom(const std::string& word) { return word.rfind("\xEF\xBB\xBF", 0) == 0; }

int cannot_read(Diagnostics& diag, const Input& input, int error) {
    return diag.fail(1, "%s: cannot read: %s", input.name.c_str(), std::strerror(error));
}

}  // namespace

int read_spline(Input& fpr, pp::Store& st, Diagnostics& diag) {
    Misses misses;
    long long entry = 0;   // entries read or tried before the table being read
    long long so_far = 0;  // entries read or tried before the one being read
    try {
        Reader in(fpr.fp);
        // The counts as %d reads them, but neither cut to an int nor shown cut.
        long long k = 0, l = 0;
        std::string k_text = "0", l_text = "0";
        if (in.read_count(k, k_text) != Reader::kNumber) misses.note(1, "the order k", 0, in);
        const bool bom = misses.count > 0 && in.offset() == 0 && starts_with_bom(misses.first_word);
        if (in.read_count(l, l_text) != Reader::kNumber) misses.note(2, "the piece count l", 0, in);
        entry = so_far = 2;
        if (in.error() != 0) return cannot_read(diag, fpr, in.error());

        const bool unread = misses.count > 0;
        if (k < 1 || k > pp::kMaxOrder) return refuse_count(diag, fpr.name, "order k", k_text, 1, pp::kMaxOrder, unread, bom);
        if (l < 1 || l > kMaxPieces) return refuse_count(diag, fpr.name, "piece count l", l_text, 1, kMaxPieces, unread, bom);
        st.k = static_cast<int>(k);
        st.l = static_cast<int>(l);
        st.km1 = st.k - 1;
        const int n = st.l + st.km1;
        st.brek.assign(static_cast<std::size_t>(st.l) + 2, 0.0);
        st.bcoef.assign(static_cast<std::size_t>(n) + 1, 0.0);

        // Once no read can succeed, the entries left keep their start value 0
        // and are counted as missing without trying them one by one.
        auto read_table = [&](std::vector<double>& table, int count, const char* what) {
            for (int i = 1; i <= count; ++i) {
                so_far = entry + i - 1;
                if (in.read_double(table[i]) == Reader::kNumber) continue;
                misses.note(entry + i, what, i, in);
                if (in.stuck()) {
                    misses.count += count - i;
                    break;
                }
            }
            entry += count;
        };
        read_table(st.brek, st.l + 1, "breakpoint");
        const bool breakpoints_read = misses.count == 0;
        read_table(st.bcoef, n, "coefficient");
        if (in.error() != 0) return cannot_read(diag, fpr, in.error());
        // Text glued to a coefficient before the last makes the next entry
        // unreadable, which is said below; glued to the last one ("7junk",
        // "1e5e5", "1.0abc") it would go unseen.
        const std::string glued = misses.count == 0 && in.glued() ? in.word_here() : std::string();

        // The likeliest mistake first: a knot vector in place of the breakpoints
        // also leaves entries missing or over.
        if (breakpoints_read)
            if (const int refused = warn_knot_vector(fpr.name, st, diag); refused != 0) return refused;
        if (misses.count > 0) {
            const std::string point = with_decimal_point(misses.first_word);
            const std::string why = point.empty() ? std::string("could not be read")
                                                  : "is \"" + misses.first_word + "\": a decimal comma? write " + point;
            const int refused = diag.input_warning("%s: %s %lld (entry %lld) %s; %lld of the %lld entries are missing and taken as 0; the input should hold k, l, l+1 breakpoints and l+k-1 coefficients",
                                                   fpr.name.c_str(), misses.first_what, misses.first_index, misses.first_entry,
                                                   why.c_str(), misses.count, entry);
            if (refused != 0) return refused;
        }

        if (!glued.empty() && with_decimal_point(glued).empty()) {  // a decimal comma is said below
            const int refused = diag.input_warning("%s: coefficient %d (entry %lld) is \"%s\": text glued to the number; it was read as %s",
                                                   fpr.name.c_str(), n, entry, glued.c_str(),
                                                   shortest(st.bcoef[static_cast<std::size_t>(n)]).c_str());
            if (refused != 0) return refused;
        }

        // Numbers after the last coefficient are counted, never used: a few
        // kilobytes of what is buffered or at hand, never waited for.
        if (!in.stuck()) {
            in.look_ahead(kLookAhead);
            long long more = 0;
            double ignored;
            Reader::Result r;
            while ((r = in.read_double(ignored)) == Reader::kNumber) ++more;
            // The last coefficient written with a decimal comma reads as its
            // digits before the comma, and what follows is never read.
            if (const std::string word = in.word_here(), point = with_decimal_point(word);
                more == 0 && r == Reader::kNoNumber && !point.empty()) {
                const int refused = diag.input_warning("%s: coefficient %d (entry %lld) is \"%s\": a decimal comma? write %s; it was read as %s",
                                                       fpr.name.c_str(), n, entry, word.c_str(), point.c_str(),
                                                       shortest(st.bcoef[static_cast<std::size_t>(n)]).c_str());
                if (refused != 0) return refused;
            }
            if (more > 0) {
                const int refused = diag.input_warning("%s: %s%lld more number%s after the last of the l+k-1 = %d coefficients; is the first number the order k = degree + 1?",
                                                       fpr.name.c_str(), in.cut() ? "at least " : "", more, more == 1 ? "" : "s", n);
                if (refused != 0) return refused;
            }
        }
    } catch (const std::bad_alloc&) {
        std::vector<double>().swap(st.brek);
        std::vector<double>().swap(st.bcoef);
        return diag.fail(1, "out of memory reading the spline (%lld numbers so far)", so_far);
    }

    return refuse_values(fpr.name, st, diag);
}

namespace {

// Warns of the first abscissa that goes against the direction of those before
// it (a file of x-y pairs read as abscissae looks like this).  Equal
// neighbours, and a NaN on either side, go neither way.
// Returns 0, or 2 when --strict refuses the file.
int warn_out_of_order(const std::string& name, const std::vector<double>& xtab, int len, Diagnostics& diag) {
    int direction = 0;  // +1 rose, -1 fell, 0 not yet either
    for (int i = 2; i <= len; ++i) {
        // Eight steps at a time while none goes against the direction found.
        if (direction != 0) {
            const double* x = xtab.data();
            for (; i + 7 <= len; i += 8) {
                bool against = false;
                for (int j = i; j < i + 8; ++j) against |= direction > 0 ? x[j] < x[j - 1] : x[j] > x[j - 1];
                if (against) break;
            }
            if (i > len) break;
        }
        const int step = xtab[i] > xtab[i - 1] ? 1 : xtab[i] < xtab[i - 1] ? -1 : 0;
        if (step == 0 || step == direction) continue;
        if (direction == 0) {
            direction = step;
            continue;
        }
        return diag.input_warning("%s: abscissa %d (%s) goes %s after abscissa %d (%s) while the file %s before; the grid follows the file order (a two-column data file?)",
                                  name.c_str(), i, shortest(xtab[i]).c_str(), step < 0 ? "back" : "up", i - 1,
                                  shortest(xtab[i - 1]).c_str(), direction > 0 ? "rose" : "fell");
    }
    return 0;
}

// Abscissae read before the size of the table is estimated.
constexpr std::size_t kSample = 4096;

// A large file is read into a table of about its final size, which saves the
// copies and page faults of a table that doubles on the way: the count is
// estimated from the bytes per number so far, with a quarter more to spare
// (a file whose numbers grow longer ends up doubling once more).
void reserve_for_file(std::vector<double>& xtab, const Reader& in) {
    const long long size = in.size();
    if (size <= 0 || in.offset() <= 0) return;
    const double estimate = static_cast<double>(xtab.size()) * static_cast<double>(size) / static_cast<double>(in.offset()) * 1.25;
    if (!(estimate > static_cast<double>(xtab.size()) && estimate < static_cast<double>(INT_MAX))) return;
    try {
        xtab.reserve(static_cast<std::size_t>(estimate));
    } catch (const std::bad_alloc&) {
        // no room for the estimate: the table grows as it goes
    }
}

// A table that holds no number is refused; `after`: what follows the words.
int refuse_empty(const std::string& name, const char* after, Diagnostics& diag) {
    return diag.fail(2, "%s: the abscissa file holds no number%s; give the abscissae of the grid as numbers separated by white space",
                     name.c_str(), after);
}

// The checks of a table of len >= 1 abscissae, and the range they span.
int take_table(const std::string& name, analysis::Settings& set, Diagnostics& diag) {
    if (const int refused = warn_out_of_order(name, set.xtab, set.len, diag); refused != 0) return refused;
    set.xmin = set.xtab[1];
    set.xmax = set.xtab[static_cast<std::size_t>(set.len)];
    return 0;
}

}  // namespace

int read_abscissae(Input& fpx, analysis::Settings& set, Diagnostics& diag) {
    Reader::Result r = Reader::kEnd;
    int error = 0;
    std::string stopped_at;  // the word where the numbers ended
    try {
        Reader in(fpx.fp);
        std::vector<double>& xtab = set.xtab;
        xtab.assign(1, 0.0);  // slot 0 unused
        bool estimated = false;
        double plain[512];
        for (;;) {
            // A grid count must fit an int: at most INT_MAX - 1 abscissae.
            const std::size_t room = static_cast<std::size_t>(INT_MAX) - xtab.size();
            const std::size_t got = in.read_plain(plain, std::min(room, std::size(plain)));
            xtab.insert(xtab.end(), plain, plain + got);
            if (!estimated && xtab.size() >= kSample) {
                reserve_for_file(xtab, in);
                estimated = true;
            }
            if (got == std::size(plain)) continue;
            // The number that is not plain, or the next block.
            double v;
            if ((r = in.read_double(v)) != Reader::kNumber) {
                if (r == Reader::kNoNumber) stopped_at = in.word_here();
                break;
            }
            if (xtab.size() > static_cast<std::size_t>(INT_MAX) - 1) break;
            xtab.push_back(v);
        }
        error = in.error();
    } catch (const std::bad_alloc&) {
        const std::size_t count = set.xtab.empty() ? 0 : set.xtab.size() - 1;
        std::vector<double>().swap(set.xtab);
        return diag.fail(1, "out of memory reading the abscissa file (%zu numbers so far)", count);
    }
    if (error != 0) return cannot_read(diag, fpx, error);
    set.len = static_cast<int>(set.xtab.size() - 1);
    if (set.len == 0) return refuse_empty(fpx.name, r == Reader::kNoNumber ? " before text that is not a number" : "", diag);
    if (r == Reader::kNoNumber) {
        const std::string point = with_decimal_point(stopped_at);
        const std::string comma = point.empty() ? std::string() : " (\"" + stopped_at + "\": a decimal comma? write " + point + ")";
        const int refused = diag.input_warning("%s: text that is not a number after %d values%s; the grid uses those %d values and ignores the rest of the file",
                                               fpx.name.c_str(), set.len, comma.c_str(), set.len);
        if (refused != 0) return refused;
    }
    return take_table(fpx.name, set, diag);
}

int take_abscissae(const std::vector<double>& values, const std::string& name, analysis::Settings& set,
                   Diagnostics& diag) {
    // A grid count must fit an int: at most INT_MAX - 1 abscissae, as a file gives them.
    const std::size_t count = std::min(values.size(), static_cast<std::size_t>(INT_MAX) - 1);
    try {
        set.xtab.assign(1, 0.0);  // slot 0 unused
        set.xtab.insert(set.xtab.end(), values.begin(), values.begin() + static_cast<std::ptrdiff_t>(count));
    } catch (const std::bad_alloc&) {
        std::vector<double>().swap(set.xtab);
        return diag.fail(1, "out of memory taking the abscissae (%zu numbers)", count);
    }
    set.len = static_cast<int>(count);
    if (set.len == 0) return refuse_empty(name, "", diag);
    return take_table(name, set, diag);
}

}  // namespace driver
