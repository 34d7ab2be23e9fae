// The reader against the C library: every text here is also read by a plain
// loop of fscanf calls, one per entry, on the same bytes, and the two must
// agree on every result (a number, no number, the end), every value bit for
// bit, and every stopping point (ftell after each fscanf).
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "driver/input.h"
#include "driver/reader.h"
#include "support.h"

namespace {

using driver::Reader;

enum Format { kInt, kDouble };  // "%d", "%lf"

struct Step {
    int rc;                   // 1, 0 or EOF
    unsigned long long bits;  // the int as fscanf stores it, or the bits of the double; 0 when unset
    long long offset;         // bytes consumed after the read
};

std::string escaped(const std::string& text) {
    std::string out;
    for (const unsigned char c : text) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    return out;
}

std::string shown(const Step& s, Format f) {
    char buf[96];
    double d;
    std::memcpy(&d, &s.bits, sizeof d);
    if (f == kInt) std::snprintf(buf, sizeof buf, "rc %d, int %d, at %lld", s.rc, static_cast<int>(s.bits), s.offset);
    else std::snprintf(buf, sizeof buf, "rc %d, %a (%016llx), at %lld", s.rc, d, s.bits, s.offset);
    return buf;
}

std::FILE* file_of(const std::string& bytes) {
    std::FILE* f = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::rewind(f);
    return f;
}

unsigned long long bits_of(double v) {
    unsigned long long b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

std::vector<Step> by_fscanf(const std::string& bytes, const std::vector<Format>& formats) {
    std::FILE* f = file_of(bytes);
    std::vector<Step> steps;
    for (const Format format : formats) {
        Step s{};
        if (format == kInt) {
            int v = 0;
            s.rc = std::fscanf(f, "%d", &v);
            s.bits = static_cast<unsigned int>(v);
        } else {
            double v = 0.0;
            s.rc = std::fscanf(f, "%lf", &v);
            s.bits = bits_of(v);
        }
        s.offset = std::ftell(f);
        steps.push_back(s);
    }
    std::fclose(f);
    return steps;
}

constexpr long long kAnyOffset = -1;  // a step of read_plain: no offset of its own

// The same reads by the reader, from a file or (memory) from fmemopen, which
// has no descriptor.  stuck_at: the first step after which the reader says no
// read can succeed (formats.size() if never).  With plain, runs of doubles
// are read by read_plain in batches of 1 to 9 where it takes them, the rest
// one by one.
std::vector<Step> by_reader(const std::string& bytes, const std::vector<Format>& formats, std::size_t block,
                            std::size_t& stuck_at, bool memory = false, bool plain = false) {
    std::string copy = bytes;
    memory = memory && !bytes.empty();  // fmemopen refuses a size of 0
    std::FILE* f = memory ? fmemopen(copy.data(), copy.size(), "r") : file_of(bytes);
    std::vector<Step> steps;
    stuck_at = formats.size();
    {
        Reader reader(f, block);
        for (std::size_t i = 0; i < formats.size(); ++i) {
            const Format format = formats[i];
            if (plain && format == kDouble) {
                std::size_t run = 0;
                while (i + run < formats.size() && formats[i + run] == kDouble) ++run;
                double values[9];
                const std::size_t got = reader.read_plain(values, 1 + (i * 7 + 3) % std::min<std::size_t>(run, 9));
                for (std::size_t g = 0; g < got; ++g) steps.push_back({1, bits_of(values[g]), kAnyOffset});
                if (got > 0) {
                    i += got - 1;
                    continue;
                }
            }
            Step s{};
            if (format == kInt) {
                long long v = 0;
                std::string text;
                s.rc = reader.read_count(v, text);
                s.bits = static_cast<unsigned int>(static_cast<int>(v));  // fscanf keeps the low 32 bits of strtol
            } else {
                double v = 0.0;
                s.rc = reader.read_double(v);
                s.bits = bits_of(v);
            }
            s.offset = reader.offset();
            if (reader.stuck() && stuck_at == formats.size()) stuck_at = steps.size();
            steps.push_back(s);
        }
    }
    std::fclose(f);
    return steps;
}

// Compares the reader with fscanf on bytes, read one by one and with
// read_plain; the reader's "stuck" must never come before a read that fscanf
// can still make.
::testing::AssertionResult same_as_fscanf(const std::string& bytes, const std::vector<Format>& formats,
                                          std::size_t block, bool memory = false) {
    const std::vector<Step> expected = by_fscanf(bytes, formats);
    for (const bool plain : {false, true}) {
        std::size_t stuck_at;
        const std::vector<Step> actual = by_reader(bytes, formats, block, stuck_at, memory, plain);
        const char* how = plain ? " with read_plain" : "";
        for (std::size_t i = 0; i < formats.size(); ++i) {
            const Step& e = expected[i];
            const Step& a = actual[i];
            if (e.rc != a.rc || e.bits != a.bits || (a.offset != kAnyOffset && e.offset != a.offset))
                return ::testing::AssertionFailure() << "\"" << escaped(bytes) << "\" (block " << block << how << "), read " << i + 1
                                                     << ":\n  fscanf " << shown(e, formats[i]) << "\n  reader " << shown(a, formats[i]);
            if (i > stuck_at && e.rc == 1)
                return ::testing::AssertionFailure() << "\"" << escaped(bytes) << "\": the reader was stuck after read "
                                                     << stuck_at + 1 << how << ", but fscanf reads a number at read " << i + 1;
        }
    }
    return ::testing::AssertionSuccess();
}

std::vector<Format> counts_then_doubles(std::size_t doubles) {
    std::vector<Format> f = {kInt, kInt};
    f.insert(f.end(), doubles, kDouble);
    return f;
}

const std::size_t kBlocks[] = {1, 2, 3, 7, Reader::kBlock};

// Texts that begin a number and then fail, or read in a way of their own.
const std::vector<std::string> kStrays = {
    "-", ".", "+", "-.", "+.", "0x", "0X", "0x.", "-0x.", "0xg", "0xp3", "1e", "1E", "1e+", "1e-", "1e+x", "1e+-5", "+e",
    "e5", "x", ",", "--1", "+-1", "1.2.3", "..5", "1.e5", ".e5", "100ergs", "0x1e+5", "0x1p", "0x1p+", "0X1P+4z",
    "0x1p-2", "0x.8", "-0x1.8p1", "0x1.fffffffffffff8p1023", "0x123456789abcdef123p0", "0x.p1", "i", "in", "inf", "INF",
    "-Inf", "+inf", "infx", "infi", "infin", "infinity", "INFINITY", "infinityx", "infinit", "n", "na", "nan", "NaN",
    "-nan", "nax", "nan(abc)", "nan()", "1e400", "-1e400", "1e-400", "4.9e-324", "2.4703282292062327e-324",
    "2.4703282292062328e-324", "1.7976931348623158e308", "1.7976931348623159e308",
    "12345678901234567890123456789012345678901234567890",
    "0.1000000000000000055511151231257827021181583404541015625",  // exactly the double nearest 0.1
    "0.1000000000000000055511151231257827021181583404541015626", "4294967298", "-4294967295",
    "99999999999999999999", "-99999999999999999999", "9223372036854775807", "-9223372036854775808", "0005", "-0",
    "\v7", "\f\r8", std::string("\0", 1), "\x01", "\xc3\xa9", "1,5", "2;", "(1)",
    // exponents of many digits, which must not overflow a count of them
    "6e1333333333333333333333333333333333", "1e-99999999999999", "1e00000000000000000000000001", "0e99999999999"};

TEST(Reader, StrayTokensAnywhereInASplineText) {
    const std::vector<std::string> tokens = {"3", "4", "0", "1", "2", "3", "4", "1", "2.5", "-3", "4e1", "5", "6", "7"};
    const char* separators[] = {" ", "\n", "\t ", "  \n"};
    int cases = 0;
    for (const std::string& stray : kStrays) {
        for (std::size_t at = 0; at <= tokens.size(); ++at) {
            std::string text;
            for (std::size_t i = 0; i <= tokens.size(); ++i) {
                if (i == at) text += stray + separators[(i + cases) % 4];
                if (i < tokens.size()) text += tokens[i] + separators[i % 4];
            }
            if (cases % 3 == 0) text.pop_back();  // a text that does not end in white space
            const std::size_t block = kBlocks[cases % 5];
            EXPECT_TRUE(same_as_fscanf(text, counts_then_doubles(tokens.size() + 3), block));
            ++cases;
        }
        // The stray alone, and at the very end without anything after it.
        for (const std::size_t block : kBlocks) {
            EXPECT_TRUE(same_as_fscanf(stray, {kDouble, kDouble, kDouble}, block));
            EXPECT_TRUE(same_as_fscanf(stray, {kInt, kDouble, kDouble}, block));
            EXPECT_TRUE(same_as_fscanf("1 " + stray, {kDouble, kDouble, kDouble}, block, true));
            EXPECT_TRUE(same_as_fscanf(stray + " 5", {kDouble, kDouble, kDouble}, block));
            EXPECT_TRUE(same_as_fscanf(stray + "5 6", {kInt, kInt, kDouble, kDouble}, block));
        }
    }
}

TEST(Reader, RandomTextsOfNumberCharacters) {
    const std::string alphabet = "0123456789+-.eExXiInNaAfFtyp \n\t";
    std::mt19937 rng(12345);
    for (int n = 0; n < 6000; ++n) {
        std::string text;
        const int length = static_cast<int>(rng() % 28);
        for (int i = 0; i < length; ++i) text += alphabet[rng() % alphabet.size()];
        std::vector<Format> formats;
        for (int i = 0; i < 16; ++i) formats.push_back(i < 2 || rng() % 5 == 0 ? kInt : kDouble);
        const std::size_t block = kBlocks[rng() % 5];
        ASSERT_TRUE(same_as_fscanf(text, formats, block, n % 4 == 0)) << "case " << n;
    }
}

TEST(Reader, LongDigitStringsRoundAsStrtod) {
    std::mt19937 rng(7);
    for (int n = 0; n < 300; ++n) {
        const int digits = 17 + static_cast<int>(rng() % 1200);
        std::string number = n % 3 == 0 ? "0." : "";
        for (int i = 0; i < digits; ++i) number += static_cast<char>('0' + rng() % 10);
        if (n % 4 == 1) number += "e-" + std::to_string(rng() % 400);
        if (n % 4 == 2) number.insert(1 + rng() % 10, ".");
        // then a hex float of up to 40 digits
        const std::string text = number + " 5 0x" + std::string(1 + rng() % 40, "0123456789abcdef"[rng() % 16]) + "p-3 7";
        ASSERT_TRUE(same_as_fscanf(text, {kDouble, kDouble, kDouble, kDouble, kDouble}, kBlocks[n % 5]));
    }
    // The exact decimal expansions of doubles and of the midpoints between
    // neighbours (ties go to even), and just above a midpoint.
    for (double v : {0.1, 1.0 / 3.0, 5e-324, 2.2250738585072009e-308, std::nextafter(DBL_MAX, 0.0), 123456.789}) {
        char buf[1200];
        std::snprintf(buf, sizeof buf, "%.1100g", v);
        const double up = std::nextafter(v, INFINITY);
        char mid[1200];
        std::snprintf(mid, sizeof mid, "%.1100Lg", (static_cast<long double>(v) + up) / 2);
        const std::string text = std::string(buf) + " " + mid + " " + mid + "1";
        EXPECT_TRUE(same_as_fscanf(text, {kDouble, kDouble, kDouble, kDouble}, 64));
    }
}

// Decimal numbers of every digit count around the limits of the exact short
// path (19 digits, 2^53, exponents beyond 22) and of from_chars.
TEST(Reader, ShortDecimalsRoundAsStrtod) {
    std::mt19937_64 rng(11);
    std::string text;
    std::vector<Format> formats;
    for (int n = 0; n < 20000; ++n) {
        const int digits = 1 + static_cast<int>(rng() % 21);
        std::string number;
        for (int i = 0; i < digits; ++i) number += static_cast<char>('0' + rng() % 10);
        if (n % 7 == 0) number = std::to_string((1ULL << 53) + rng() % 3 - 1);  // around 2^53
        if (rng() % 2) {
            const std::size_t at = rng() % (number.size() + 1);
            number = number.substr(0, at) + '.' + number.substr(at);
        }
        if (rng() % 2) {
            const int e = static_cast<int>(rng() % 61) - 30;
            number += rng() % 2 ? 'e' : 'E';
            if (e < 0 || rng() % 2) number += e < 0 ? '-' : '+';
            number += std::to_string(std::abs(e));
        }
        if (number == "." || number.front() == 'e' || number.front() == 'E' || number.rfind(".e", 0) == 0 || number.rfind(".E", 0) == 0)
            number = "0" + number;
        if (rng() % 3 == 0) text += '-';
        text += number;
        text += rng() % 4 ? ' ' : '\n';
        formats.push_back(kDouble);
    }
    formats.push_back(kDouble);
    EXPECT_TRUE(same_as_fscanf(text, formats, Reader::kBlock));
}

TEST(Reader, NumbersStraddlingTheBlockBoundary) {
    const std::string tokens[] = {"-1.25e-3", "infinity", "0x1.8p3", "nan", "1e+x", "123456789", "-.5",
                                  "0x.",      "nax",      "infix",   "1e+", "4294967298", "-"};
    for (const std::string& token : tokens) {
        for (std::size_t pad = 0; pad <= token.size() + 1; ++pad) {
            std::string text = "1 2.5 -3";
            text += std::string(Reader::kBlock - pad - text.size(), ' ');  // the token starts pad bytes before the block's end
            text += token + " 7 8";
            EXPECT_TRUE(same_as_fscanf(text, {kDouble, kDouble, kDouble, kDouble, kDouble, kDouble, kDouble}, Reader::kBlock))
                << token << " " << pad;
            text = std::string(Reader::kBlock - pad, '\n') + token;  // ... and ends the input
            EXPECT_TRUE(same_as_fscanf(text, {kInt, kDouble, kDouble}, Reader::kBlock)) << token << " " << pad;
        }
    }
    // Several blocks of numbers of every kind, read to the end.
    std::mt19937 rng(3);
    std::string text;
    std::vector<Format> formats = {kInt, kInt};
    const char* kinds[] = {"%.17g", "%g", "%a", "%.3f", "%e"};
    while (text.size() < 3 * Reader::kBlock + 1000) {
        char buf[64];
        const double v = std::ldexp(static_cast<double>(rng()) - 2147483648.0, static_cast<int>(rng() % 80) - 60);
        std::snprintf(buf, sizeof buf, kinds[rng() % 5], v);
        text += buf;
        text += rng() % 8 == 0 ? "\n" : " ";
        formats.push_back(kDouble);
    }
    formats.push_back(kDouble);
    EXPECT_TRUE(same_as_fscanf(text, formats, Reader::kBlock));
    EXPECT_TRUE(same_as_fscanf(text, formats, 4093));
}

TEST(Reader, CountsKeepTheirTextAndDoNotWrap) {
    struct Case {
        std::string text;
        long long value;
        std::string written;
    };
    const Case cases[] = {{"4294967298 1", 4294967298LL, "4294967298"},
                          {"-4294967295", -4294967295LL, "-4294967295"},
                          {"99999999999999999999", LLONG_MAX, "99999999999999999999"},
                          {"-99999999999999999999", LLONG_MIN, "-99999999999999999999"},
                          {"-9223372036854775807", -9223372036854775807LL, "-9223372036854775807"},
                          {"-9223372036854775808", LLONG_MIN, "-9223372036854775808"},
                          {"  +0023x", 23, "+0023"}};
    for (const Case& c : cases) {
        std::FILE* f = file_of(c.text);
        {
            Reader reader(f);
            long long value = 0;
            std::string text;
            EXPECT_EQ(reader.read_count(value, text), Reader::kNumber);
            EXPECT_EQ(value, c.value) << c.text;
            EXPECT_EQ(text, c.written);
        }
        std::fclose(f);
    }
}

// ---------------------------------------------------------------------------
// read_spline and read_abscissae on whole inputs.

// Standard error of a run of the reading functions.
struct Captured {
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* fp = open_memstream(&data, &size);
    ~Captured() {
        std::fclose(fp);
        std::free(data);
    }
    std::string text() {
        std::fflush(fp);
        return std::string(data, size);
    }
};

struct Spline {
    int status;
    pp::Store st;
    std::string err;
    std::vector<std::string> warnings;
};

Spline read_spline_of(std::FILE* fp, const char* name = "s") {
    Spline s;
    Captured err;
    driver::Diagnostics diag;
    diag.err = err.fp;
    driver::Input in;
    in.fp = fp;
    in.name = name;
    analysis::Settings set;
    s.status = driver::read_spline(in, s.st, diag);
    s.err = err.text();
    s.warnings = diag.warnings;
    return s;
}

Spline read_spline_of(const std::string& bytes) {
    std::FILE* f = file_of(bytes);
    Spline s = read_spline_of(f);
    std::fclose(f);
    return s;
}

// What a loop of one fscanf per entry reads: k, l, the l+1 breakpoints and
// l+k-1 coefficients, and the count of entries it could not read; none when
// k or l is outside the accepted range.
struct Entries {
    int k = 0, l = 0;
    std::vector<double> brek, bcoef;  // 1-based, as in the store
    long long missing = 0;
};

std::optional<Entries> by_fscanf_loop(const std::string& bytes) {
    std::FILE* f = file_of(bytes);
    Entries e;
    // %lld consumes what %d consumes and shows whether the count is in range.
    long long k = 0, l = 0;
    e.missing += std::fscanf(f, "%lld", &k) != 1;
    e.missing += std::fscanf(f, "%lld", &l) != 1;
    e.k = static_cast<int>(k);
    e.l = static_cast<int>(l);
    if (k < 1 || k > 23 || l < 1 || l > 2000000) {
        std::fclose(f);
        return std::nullopt;
    }
    e.brek.assign(e.l + 2, 0.0);
    e.bcoef.assign(e.l + e.k, 0.0);
    for (int i = 1; i <= e.l + 1; ++i) e.missing += std::fscanf(f, "%lf", &e.brek[i]) != 1;
    for (int i = 1; i <= e.l + e.k - 1; ++i) e.missing += std::fscanf(f, "%lf", &e.bcoef[i]) != 1;
    std::fclose(f);
    return e;
}

// N of the warning "...could not be read; N of the M entries are missing..."
// (or "... is \"1,5\": a decimal comma? write 1.5; N of ..."), 0 without it.
long long missing_in(const std::vector<std::string>& warnings) {
    for (const std::string& w : warnings) {
        const std::size_t at = w.find(" entries are missing");
        if (at == std::string::npos) continue;
        const std::size_t from = w.rfind("; ", at);
        if (from != std::string::npos) return std::stoll(w.substr(from + 2));
    }
    return 0;
}

::testing::AssertionResult spline_as_fscanf_reads_it(const std::string& bytes) {
    const std::optional<Entries> e = by_fscanf_loop(bytes);
    if (!e) return ::testing::AssertionSuccess();  // refused; the counts have tests of their own
    const Spline s = read_spline_of(bytes);
    auto fail = [&] { return ::testing::AssertionFailure() << "\"" << escaped(bytes) << "\": "; };
    if (s.st.k != e->k || s.st.l != e->l) return fail() << "k, l = " << s.st.k << ", " << s.st.l << " for " << e->k << ", " << e->l;
    for (int i = 1; i <= e->l + 1; ++i)
        if (bits_of(s.st.brek[i]) != bits_of(e->brek[i]))
            return fail() << "breakpoint " << i << " is " << testing_support::show(s.st.brek[i]) << " for " << testing_support::show(e->brek[i]);
    for (int i = 1; i <= e->l + e->k - 1; ++i)
        if (bits_of(s.st.bcoef[i]) != bits_of(e->bcoef[i]))
            return fail() << "coefficient " << i << " is " << testing_support::show(s.st.bcoef[i]) << " for " << testing_support::show(e->bcoef[i]);
    if (missing_in(s.warnings) != e->missing) return fail() << missing_in(s.warnings) << " missing for " << e->missing;
    return ::testing::AssertionSuccess();
}

TEST(ReadSpline, AStraySignIsOneMissingEntry) {
    // "-" fails and consumes itself; the next read skips the blank and goes on.
    const Spline s = read_spline_of("2 2 0 - 1 2 5 6 7\n");
    EXPECT_EQ(s.status, 0) << s.err;
    ASSERT_EQ(s.st.brek.size(), 4u);
    EXPECT_EXACT(0.0, s.st.brek[1]);
    EXPECT_EXACT(0.0, s.st.brek[2]);  // the "-"
    EXPECT_EXACT(1.0, s.st.brek[3]);
    EXPECT_EXACT(2.0, s.st.bcoef[1]);
    EXPECT_EXACT(5.0, s.st.bcoef[2]);
    EXPECT_EXACT(6.0, s.st.bcoef[3]);
    EXPECT_EQ(missing_in(s.warnings), 1);
    ASSERT_FALSE(s.warnings.empty());
    EXPECT_EQ(s.warnings[0], "s: breakpoint 2 (entry 4) could not be read; 1 of the 8 entries are missing and taken as 0; "
                             "the input should hold k, l, l+1 breakpoints and l+k-1 coefficients");
}

TEST(ReadSpline, EveryEntryAsOneFscanfReadsIt) {
    const std::vector<std::string> tokens = {"3", "4", "0", "1", "2", "3", "4", "1", "2.5", "-3", "4e1", "5", "6", "7"};
    for (const std::string& stray : kStrays) {
        for (std::size_t at = 0; at <= tokens.size(); ++at) {
            std::string text;
            for (std::size_t i = 0; i <= tokens.size(); ++i) {
                if (i == at) text += stray + (i % 2 ? "\n" : " ");
                if (i < tokens.size()) text += tokens[i] + " ";
            }
            EXPECT_TRUE(spline_as_fscanf_reads_it(text));
            EXPECT_TRUE(spline_as_fscanf_reads_it(text.substr(0, text.size() / 2)));  // cut short
        }
    }
    std::mt19937 rng(99);
    const std::string alphabet = "0123456789+-.exinaf \n";
    for (int n = 0; n < 3000; ++n) {
        std::string text = "3 " + std::to_string(1 + rng() % 3) + " ";
        const int length = static_cast<int>(rng() % 40);
        for (int i = 0; i < length; ++i) text += alphabet[rng() % alphabet.size()];
        ASSERT_TRUE(spline_as_fscanf_reads_it(text));
    }
}

TEST(ReadSpline, CountsBeyondIntAreRefusedAsWritten) {
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"4294967298 1 0 1 5 6", "s: order k = 4294967298 is outside the accepted range 1..23"},
        {"2 4294967297 0 1 5 6", "s: piece count l = 4294967297 is outside the accepted range 1..2000000"},
        {"-4294967295 1 0 1 5 6", "s: order k = -4294967295 is outside the accepted range 1..23"},
        {"2 99999999999999999999 0 1 5 6", "s: piece count l = 99999999999999999999 is outside the accepted range 1..2000000"},
        {"2 2000001", "s: piece count l = 2000001 is outside"},
        {"+0024 1", "s: order k = +0024 is outside"},
        {"2 x", "s: piece count l = 0 is outside the accepted range 1..2000000 (it could not be read"},
    };
    for (const Case& c : cases) {
        const Spline s = read_spline_of(c.text);
        EXPECT_EQ(s.status, 2) << c.text;
        EXPECT_NE(s.err.find("splinescan: " + c.message), std::string::npos) << s.err;
    }
    // A count of a hundred digits is shown by its first 40 and its length.
    const Spline s = read_spline_of("1" + std::string(100, '0') + " 1 0 1 5");
    EXPECT_NE(s.err.find("order k = 1" + std::string(39, '0') + "... (101 characters) is outside"), std::string::npos) << s.err;
}

TEST(ReadSpline, DeclaredPiecesWithoutDataAreCountedAtOnce) {
    // No read after the end, or after a character that cannot begin a number,
    // can succeed: the entries left are counted, not tried.  Of the 2000001
    // breakpoints and 2000001 coefficients, these texts hold 0, 2, 1 and 1
    // (nondecreasing, so that the spline is not refused).
    struct Case {
        std::string text;
        long long missing;
    };
    const Case cases[] = {{"2 2000000\n", 4000002}, {"2 2000000 -2 -1 x", 4000000}, {"2 2000000 0 -", 4000001}, {"2 2000000 0 (1)", 4000001}};
    for (const Case& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        const Spline s = read_spline_of(c.text);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(s.status, 0) << s.err;
        EXPECT_EQ(missing_in(s.warnings), c.missing) << c.text;
        EXPECT_LT(seconds, 1.0) << c.text;
    }
    EXPECT_TRUE(spline_as_fscanf_reads_it("2 2000000 -2 -1 x"));
}

// The warnings of a read: none when prefix is empty, else exactly one, which
// begins with prefix.
::testing::AssertionResult one_warning(const std::vector<std::string>& warnings, const std::string& prefix) {
    if (prefix.empty()) {
        if (warnings.empty()) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no warning expected, got: " << warnings[0];
    }
    if (warnings.size() != 1) return ::testing::AssertionFailure() << warnings.size() << " warnings, expected one: " << prefix;
    if (warnings[0].rfind(prefix, 0) != 0) return ::testing::AssertionFailure() << warnings[0] << "\n  expected to begin: " << prefix;
    return ::testing::AssertionSuccess();
}

TEST(ReadSpline, NumbersAfterTheLastCoefficientAreCountedNotRead) {
    const std::string spline = "3 2\n0 1 2\n1 2 3 4\n";  // l+k-1 = 4 coefficients
    const Spline plain = read_spline_of(spline);
    EXPECT_TRUE(plain.warnings.empty());
    struct Case {
        std::string after;
        std::string warning;  // "" none
    };
    const Case cases[] = {
        {"5 6\n", "s: 2 more numbers after the last of the l+k-1 = 4 coefficients; is the first number the order k = degree + 1?"},
        {"5", "s: 1 more number after the last of the l+k-1 = 4 coefficients; is the first number the order k = degree + 1?"},
        {"5 6 7 # a comment 8", "s: 3 more numbers after the last"},
        {"# 5 6", ""},
        {"\n\n", ""},
    };
    for (const Case& c : cases) {
        const Spline s = read_spline_of(spline + c.after);
        EXPECT_EQ(s.status, 0);
        EXPECT_TRUE(one_warning(s.warnings, c.warning)) << s.err;
        EXPECT_EQ(bits_of(s.st.bcoef[4]), bits_of(plain.st.bcoef[4]));  // nothing after the last coefficient changes a value
    }
    // The look-ahead stops after a few kilobytes.
    std::string many = spline;
    for (int i = 0; i < 100000; ++i) many += "1 ";
    const Spline s = read_spline_of(many);
    ASSERT_EQ(s.warnings.size(), 1u);
    EXPECT_EQ(s.warnings[0].rfind("s: at least ", 0), 0u) << s.warnings[0];
}

// A terminal or a pipe that stays open after the spline: the reading must end
// with the last coefficient and not wait for more.  Run in a child that an
// alarm ends if it waits.
void ends_without_waiting(std::FILE* fp) {
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(5);
        const Spline s = read_spline_of(fp);
        _exit(s.status == 0 && s.st.bcoef.size() == 4 && s.st.bcoef[3] == 3.0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << "the reading waited for more input";
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
}

TEST(ReadSpline, NeverWaitsAfterTheLastCoefficient) {
    const std::string spline = "2 2\n0 1 2\n1 2 3\n";
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], spline.data(), spline.size()), static_cast<ssize_t>(spline.size()));
    std::FILE* pipe_in = fdopen(fds[0], "r");
    ends_without_waiting(pipe_in);
    std::fclose(pipe_in);
    close(fds[1]);

    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) GTEST_SKIP() << "no pseudo-terminal";
    std::FILE* tty = std::fopen(ptsname(master), "r");
    ASSERT_NE(tty, nullptr);
    ASSERT_EQ(write(master, spline.data(), spline.size()), static_cast<ssize_t>(spline.size()));
    ends_without_waiting(tty);
    std::fclose(tty);
    close(master);
}

TEST(ReadSpline, ADirectoryCannotBeRead) {
    const std::string dir = std::filesystem::temp_directory_path() / ("splinescan-dir-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::FILE* f = std::fopen(dir.c_str(), "r");
    ASSERT_NE(f, nullptr);
    const Spline s = read_spline_of(f, "dir");
    std::fclose(f);
    EXPECT_EQ(s.status, 1);
    EXPECT_EQ(s.err, "splinescan: dir: cannot read: Is a directory\n");

    f = std::fopen(dir.c_str(), "r");
    Captured err;
    driver::Diagnostics diag;
    diag.err = err.fp;
    driver::Input in;
    in.fp = f;
    in.name = "xs";
    analysis::Settings set;
    EXPECT_EQ(driver::read_abscissae(in, set, diag), 1);
    EXPECT_EQ(err.text(), "splinescan: xs: cannot read: Is a directory\n");
    std::fclose(f);
    std::filesystem::remove(dir);
}

struct Abscissae {
    int status;
    analysis::Settings set;
    std::vector<std::string> warnings;
};

Abscissae read_abscissae_of(const std::string& bytes) {
    Abscissae a;
    Captured err;
    driver::Diagnostics diag;
    diag.err = err.fp;
    driver::Input in;
    in.fp = file_of(bytes);
    in.name = "xs";
    a.status = driver::read_abscissae(in, a.set, diag);
    a.warnings = diag.warnings;
    std::fclose(in.fp);
    return a;
}

// The abscissa table a per-entry fscanf loop reads from text (slot 0
// unused), and in rc the result of its last fscanf.
std::vector<double> fscanf_abscissae(const std::string& text, int& rc) {
    std::vector<double> xs = {0.0};
    std::FILE* f = file_of(text);
    double v;
    while ((rc = std::fscanf(f, "%lf", &v)) == 1) xs.push_back(v);
    std::fclose(f);
    return xs;
}

TEST(ReadAbscissae, EveryNumberUpToTheFirstTextAsFscanfReadsIt) {
    std::mt19937 rng(5);
    const std::string alphabet = "0123456789+-.exinaf \n";
    for (int n = 0; n < 2000; ++n) {
        std::string text;
        const int length = static_cast<int>(rng() % 40);
        for (int i = 0; i < length; ++i) text += alphabet[rng() % alphabet.size()];
        int rc;
        const std::vector<double> expected = fscanf_abscissae(text, rc);
        const Abscissae a = read_abscissae_of(text);
        ASSERT_EQ(a.status, expected.size() > 1 ? 0 : 2) << escaped(text);
        if (a.status != 0) continue;
        ASSERT_EQ(a.set.xtab.size(), expected.size()) << escaped(text);
        for (std::size_t i = 1; i < expected.size(); ++i) ASSERT_EQ(bits_of(a.set.xtab[i]), bits_of(expected[i])) << escaped(text);
        const bool text_warning = !a.warnings.empty() && a.warnings[0].find("text that is not a number") != std::string::npos;
        EXPECT_EQ(text_warning, rc == 0) << escaped(text);
    }
}

// Files of many blocks: plain numbers in batches, with numbers of other
// spellings among them (read one by one), ending in text or in a number.
TEST(ReadAbscissae, LongFilesAsFscanfReadsThem) {
    std::mt19937 rng(9);
    const char* others[] = {"0x1.8p3", "inf", "-nan", "1e+5", "+2", ".5", "1e999", "-0", "12345678901234567890123"};
    for (int n = 0; n < 6; ++n) {
        std::string text;
        const int count = 3000 + static_cast<int>(rng() % 20000);
        for (int i = 0; i < count; ++i) {
            char buf[64];
            if (n % 2 == 1 && rng() % 50 == 0) {
                text += others[rng() % std::size(others)];
            } else {
                std::snprintf(buf, sizeof buf, rng() % 2 ? "%.17g" : "%g", std::ldexp(static_cast<double>(rng()), -static_cast<int>(rng() % 40)));
                text += buf;
            }
            text += rng() % 5 == 0 ? "\n" : rng() % 2 ? " " : "\t ";
        }
        if (n == 2) text += "end of the grid 1 2 3";
        if (n >= 4) text.pop_back();  // the last number ends the file
        int rc;
        const std::vector<double> expected = fscanf_abscissae(text, rc);
        const Abscissae a = read_abscissae_of(text);
        ASSERT_EQ(a.status, 0);
        ASSERT_EQ(a.set.xtab.size(), expected.size()) << "case " << n;
        for (std::size_t i = 1; i < expected.size(); ++i) ASSERT_EQ(bits_of(a.set.xtab[i]), bits_of(expected[i])) << "case " << n << ", abscissa " << i;
        const bool text_warning = std::any_of(a.warnings.begin(), a.warnings.end(), [](const std::string& w) { return w.find("text that is not a number") != std::string::npos; });
        EXPECT_EQ(text_warning, rc == 0) << "case " << n;
    }
}

TEST(ReadAbscissae, AFileThatGoesBackAndForthIsNamed) {
    struct Case {
        std::string text;
        std::string warning;  // "" none
    };
    const Case cases[] = {
        {"0 1 2 1.5 3", "xs: abscissa 4 (1.5) goes back after abscissa 3 (2) while the file rose before; the grid follows the file order (a two-column data file?)"},
        {"3 3 2 2.5", "xs: abscissa 4 (2.5) goes up after abscissa 3 (2) while the file fell before; the grid follows the file order (a two-column data file?)"},
        {"0 0.1\n1 0.7\n2 0.4\n", "xs: abscissa 4 (0.7) goes back after abscissa 3 (1) while the file rose before"},
        {"0 1 1 2 2 5", ""},
        {"5 4 4 -1", ""},
        {"7", ""},
        {"1 1 1", ""},
    };
    // Long files: the step against the direction at every place in a run of eight.
    std::vector<Case> all(std::begin(cases), std::end(cases));
    for (int at = 700; at < 710; ++at) {
        std::string up, down;
        for (int i = 1; i <= 1000; ++i) {
            up += std::to_string(i == at ? i - 2 : i) + (i % 3 ? " " : "\n");
            down += std::to_string(i == at ? 2000 - i + 2 : 2000 - i) + " ";
        }
        all.push_back({up, "xs: abscissa " + std::to_string(at) + " (" + std::to_string(at - 2) + ") goes back after abscissa " +
                               std::to_string(at - 1) + " (" + std::to_string(at - 1) + ") while the file rose before"});
        all.push_back({down, "xs: abscissa " + std::to_string(at) + " (" + std::to_string(2000 - at + 2) + ") goes up after abscissa " +
                                 std::to_string(at - 1) + " (" + std::to_string(2000 - at + 1) + ") while the file fell before"});
    }
    std::string steady = "nan nan 0 0 ";
    for (int i = 0; i < 999; ++i) steady += std::to_string(i / 3) + (i % 100 == 0 ? " nan " : " ");
    all.push_back({steady, ""});
    for (const Case& c : all) {
        const Abscissae a = read_abscissae_of(c.text);
        EXPECT_EQ(a.status, 0);
        EXPECT_TRUE(one_warning(a.warnings, c.warning)) << c.text.substr(0, 200);
    }
}

}  // namespace
