// The pass and the Fourier table on several threads against one thread, and
// the evlres rows against the straightforward pass (one ppvalu call and one
// snprintf(" %.16g") per number, the detectors called after each row), byte
// for byte; the ordered pipeline of blocks; an interrupted pass.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "analysis/analysis.h"
#include "analysis/pipeline.h"
#include "output/outputs.h"
#include "support.h"

using testing_support::make_spline;

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
    std::string text;
    if (std::FILE* fp = std::fopen(p.c_str(), "rb")) {
        char buf[65536];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) text.append(buf, n);
        std::fclose(fp);
    }
    return text;
}

// What a run of the analysis leaves: the four outputs and the state.
struct Outcome {
    std::string console, evlres, evlsum, evlfour;
    long long points = 0;
    int ilo = 0, ihi = 0;
    double x = 0.0, xprev = 0.0;
    std::array<double, 3> prev{};
    int reads = 0;  // how many of prev[0], prev[1], prev[2] the detectors of the last pass read
};

class Scratch {
public:
    Scratch() : dir_(fs::temp_directory_path() / ("splinescan-parallel-" + std::to_string(getpid()))) {
        fs::create_directories(dir_);
    }
    ~Scratch() { fs::remove_all(dir_); }
    fs::path operator/(const char* name) const { return dir_ / name; }

private:
    fs::path dir_;
};

// The passes and after-pass steps as the run sequence calls them.
Outcome analyse(const pp::Store& spline, analysis::Settings set, int threads) {
    Scratch scratch;
    const pp::Store& st = spline;
    set.threads = threads;
    set.fzero = set.fstep * 1e-6;
    output::Outputs out;
    std::FILE* console = std::fopen((scratch / "console").c_str(), "w");
    out.console.attach(console, "standard output");
    out.evlres.create((scratch / "evlres").c_str());
    out.evlsum.create((scratch / "evlsum").c_str());
    out.evlfour.create((scratch / "evlfour").c_str());
    analysis::Analysis an{st, set, out};
    const analysis::Plan plan = analysis::make_plan(set, st.k);
    analysis::passes(an, plan);
    for (output::Stream* s : {&out.console, &out.evlres, &out.evlsum, &out.evlfour}) EXPECT_TRUE(s->close());
    std::fclose(console);
    Outcome o;
    o.console = slurp(scratch / "console");
    o.evlres = slurp(scratch / "evlres");
    o.evlsum = slurp(scratch / "evlsum");
    o.evlfour = slurp(scratch / "evlfour");
    o.points = an.ps.points;
    o.ilo = an.br.ilo;
    o.ihi = an.br.ihi;
    o.x = an.ps.x;
    o.xprev = an.ps.xprev;
    o.reads = an.ps.firsttime == 0 ? 1 : plan.first.reads;  // the half-width pass ran last, or the first
    o.prev = an.ps.prev;
    return o;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void expect_same(const Outcome& one, const Outcome& many, const std::string& what) {
    EXPECT_EQ(one.evlres, many.evlres) << what;
    EXPECT_EQ(one.console, many.console) << what;
    EXPECT_EQ(one.evlsum, many.evlsum) << what;
    EXPECT_EQ(one.evlfour, many.evlfour) << what;
    EXPECT_EQ(one.points, many.points) << what;
    EXPECT_EQ(one.ilo, many.ilo) << what;
    EXPECT_EQ(one.ihi, many.ihi) << what;
    // The previous values the detectors read; the others are not evaluated
    // by every walk.
    const double a[] = {one.x, one.xprev, one.prev[0], one.prev[1], one.prev[2]};
    const double b[] = {many.x, many.xprev, many.prev[0], many.prev[1], many.prev[2]};
    ASSERT_EQ(one.reads, many.reads) << what;
    for (int i = 0; i < 2 + std::min(one.reads, 3); ++i) EXPECT_TRUE(same_bits(a[i], b[i])) << what << ": state " << i;
}

// The first pass done the straightforward way: every number by its own
// ppvalu call and snprintf, the detectors after the row, then the count of
// extrema.
std::string plain_rows(const pp::Store& spline, analysis::Settings set, std::string& reports) {
    Scratch scratch;
    const pp::Store& st = spline;
    output::Outputs out;
    out.evlsum.create((scratch / "evlsum").c_str());
    analysis::Analysis an{st, set, out};
    analysis::PassState& ps = an.ps;
    ps.level = set.level;
    std::string rows;
    char buf[64];
    for (long long m = 1; m <= set.len; ++m) {
        ps.x = set.xfile ? set.xtab[static_cast<std::size_t>(m)] : static_cast<double>(m - 1) * set.dx + set.xmin;
        std::snprintf(buf, sizeof buf, " %.16g", ps.x);
        rows += buf;
        for (int j = 0; j <= st.km1; ++j) {
            ps.val[j] = pp::ppvalu(st, an.br, ps.x, j);
            std::snprintf(buf, sizeof buf, " %.16g", ps.val[j]);
            rows += buf;
        }
        rows += '\n';
        if (m >= 2) {
            if (set.rooton) analysis::detect_crossing(an);
            if (set.extron) analysis::detect_extremum(an);
            if (set.iflon) analysis::detect_inflection(an);
        }
        ps.prev = {ps.val[0], ps.val[1], ps.val[2]};
        ps.xprev = ps.x;
    }
    if (set.extron) analysis::count_extrema(an);  // the one after-pass step left on
    out.flush();
    out.evlsum.close();
    reports = slurp(scratch / "evlsum");
    return rows;
}

// A spline of order k with a jump of S at 2 (the breakpoint given k times),
// a double breakpoint at 1 and random coefficients.
pp::Store jumpy(int k, unsigned seed) {
    std::vector<double> brek = {0.0, 0.5, 1.0, 1.0};
    for (int r = 0; r < k; ++r) brek.push_back(2.0);
    for (double b : {2.75, 3.0, 4.5, 5.0}) brek.push_back(b);
    return make_spline(k, brek, testing_support::lcg_coefficients(brek.size() - 1 + k - 1, seed));
}

struct Case {
    const char* name;
    int k;
    double x1, x2, dx;   // the -x grid; an abscissa table when dx is 0
    int flags;           // kCross | kExtrema | kInflection | kHalf | kArea | kFourier
};
constexpr int kCross = 1, kExtrema = 2, kInflection = 4, kHalf = 8, kArea = 16, kFourier = 32;

analysis::Settings settings_for(const Case& c, const pp::Store& st) {
    analysis::Settings set;
    if (c.dx != 0.0) {
        set.xmin = c.x1;
        set.xmax = c.x2;
        set.dx = c.dx;
        const double q = (set.xmax - set.xmin) / set.dx + 1.0;
        set.len = q >= 1.0 ? static_cast<int>(q) : 0;
    } else {
        // Every breakpoint, points beside them, outside the range, NaN, back and forth.
        set.xfile = 1;
        set.xtab.push_back(0.0);
        for (int rep = 0; rep < 40; ++rep) {
            for (int i = 1; i <= st.l + 1; ++i) {
                set.xtab.push_back(st.brek[i]);
                set.xtab.push_back(st.brek[i] + 0.03 * (rep % 5));
            }
            for (double x : {-1.0, 6.0, double(NAN), 2.0, 1.0, 0.25, 2.0, 5.0}) set.xtab.push_back(x + 0.001 * rep);
            for (int i = st.l + 1; i >= 1; --i) set.xtab.push_back(st.brek[i]);
        }
        set.len = static_cast<int>(set.xtab.size()) - 1;
        set.xmin = set.xtab[1];
        set.xmax = set.xtab[static_cast<std::size_t>(set.len)];
    }
    set.xgiven = 1;
    set.rooton = (c.flags & kCross) && c.k >= 2;
    set.level = 0.125;
    set.extron = ((c.flags & (kExtrema | kHalf)) != 0) && c.k >= 3;
    set.iflon = (c.flags & kInflection) && c.k >= 4;
    set.hhon = (c.flags & kHalf) && c.k >= 3;
    set.areaon = (c.flags & kArea) != 0;
    if (c.flags & kFourier) {
        set.fouron = 1;
        set.fmin = -3.0;
        set.fmax = 3.0;
        set.fstep = 0.0234375;  // 257 rows, one of them at frequency zero
    }
    return set;
}

// Grids that end inside a block and grids shorter than one, orders 1 to 23,
// every detector, both passes, the after-pass steps.
const Case kCases[] = {
    {"order 4, all reports, grid ending mid-block", 4, -0.5, 5.5, 6.0 / 5002.0, kCross | kExtrema | kInflection | kHalf | kArea | kFourier},
    {"order 4, no detectors", 4, 0.0, 5.0, 1.0 / 1024.0, 0},
    {"order 4, abscissa table", 4, 0, 0, 0, kCross | kExtrema | kInflection | kHalf | kFourier},
    {"order 2, jump, crossings", 2, 0.0, 5.0, 0.125, kCross | kArea},
    {"order 1, steps", 1, -1.0, 6.0, 0.001, kFourier},
    {"order 3, seven points", 3, 0.0, 5.0, 0.75, kCross | kExtrema | kHalf},
    {"order 6, abscissa table", 6, 0, 0, 0, kExtrema | kInflection},
    {"order 16, long grid", 16, 0.0, 5.0, 5.0 / 12345.0, kCross | kExtrema | kInflection | kFourier},
    {"order 4, grid long enough for the lines' own thread", 4, 0.0, 5.0, 5.0 / 70000.0, kCross | kExtrema | kInflection | kHalf},
    {"order 23, grid of one point", 23, 1.0, 1.0, 0.5, kCross | kExtrema | kInflection},
    {"order 23, abscissa table", 23, 0, 0, 0, kCross | kInflection | kHalf},
    {"order 5, reversed range", 5, 5.0, -0.25, -0.0025, kCross | kExtrema | kArea | kFourier},
};

}  // namespace

TEST(Parallel, EveryThreadCountGivesTheOutputsOfOne) {
    for (const Case& c : kCases) {
        const pp::Store st = jumpy(c.k, 11);
        const analysis::Settings set = settings_for(c, st);
        const Outcome one = analyse(st, set, 1);
        EXPECT_FALSE(one.evlres.empty()) << c.name;
        for (int threads : {2, 3, 8}) expect_same(one, analyse(st, set, threads), std::string(c.name) + ", threads " + std::to_string(threads));
    }
}

// Grids of many blocks whose points lie on breakpoints, where the piece a
// search finds depends on where the bracket was: the workers, searching
// ahead from brackets of their own, find other pieces than the walk at the
// first points of blocks and after the refinements of the detectors, and
// the walk's pieces must win.  A spline of 3000 pieces on the integers with
// a jump of S at every hundredth; an -x grid on the half-integers, an
// abscissa table of every breakpoint with NaN and points out of order.
TEST(Parallel, PointsOnBreakpointsTakeThePiecesOfTheWalk) {
    std::vector<double> brek;
    for (int i = 0; i <= 3000; ++i) {
        brek.push_back(i);
        if (i % 100 == 50) brek.push_back(i), brek.push_back(i), brek.push_back(i);
    }
    const pp::Store st = make_spline(4, brek, testing_support::lcg_coefficients(brek.size() + 2, 7));
    analysis::Settings grid;
    grid.xmin = 0.0;
    grid.xmax = 3000.0;
    grid.dx = 0.5;
    grid.len = 6001;
    analysis::Settings table;
    table.xfile = 1;
    table.xtab.push_back(0.0);
    for (int rep = 0; rep < 4; ++rep) {
        for (int i = 0; i <= 3000; ++i) {
            table.xtab.push_back(i % 7 == 3 ? 3000 - i : i);
            if (i % 541 == 0) table.xtab.push_back(NAN);
        }
    }
    table.len = static_cast<int>(table.xtab.size()) - 1;
    table.xmin = table.xtab[1];
    table.xmax = table.xtab[static_cast<std::size_t>(table.len)];
    for (analysis::Settings* set : {&grid, &table}) {
        set->xgiven = 1;
        set->rooton = set->extron = set->iflon = 1;
        const Outcome one = analyse(st, *set, 1);
        for (int threads : {2, 3, 8}) expect_same(one, analyse(st, *set, threads), (set == &grid ? "grid, threads " : "table, threads ") + std::to_string(threads));
    }
}

TEST(Parallel, RowsAreThoseOfTheStraightforwardPass) {
    for (const Case& c : kCases) {
        const pp::Store st = jumpy(c.k, 12);
        analysis::Settings set = settings_for(c, st);
        set.hhon = set.areaon = set.fouron = 0;  // the first pass alone
        std::string reports;
        const std::string rows = plain_rows(st, set, reports);
        for (int threads : {1, 3}) {
            const Outcome o = analyse(st, set, threads);
            EXPECT_EQ(o.evlres, rows) << c.name << ", threads " << threads;
            EXPECT_EQ(o.evlsum, reports) << c.name << ", threads " << threads;
        }
    }
}

TEST(Parallel, FourierTableOnThreadsIsThatOfOneThread) {
    // Many blocks of rows, zero-frequency rows among them, ranges on and
    // beside breakpoints, reversed, and one that is not a number.
    const pp::Store st = jumpy(4, 13);
    const double ranges[][2] = {{0.0, 5.0}, {1.0, 2.0}, {4.9, 0.3}, {2.0, 2.0}, {-1.0, 7.0}, {NAN, 3.0}, {1.0, NAN}};
    for (const auto& range : ranges) {
        analysis::Settings set;
        set.xgiven = 1;
        set.xmin = range[0];
        set.xmax = range[1];
        set.fouron = 1;
        set.fmin = -0.5;
        set.fmax = 8.0;
        set.fstep = 0.0078125;  // 1089 rows; -0.5 + 64 steps is 0 exactly
        set.len = 0;
        const Outcome one = analyse(st, set, 1);
        EXPECT_EQ(std::count(one.evlfour.begin(), one.evlfour.end(), '\n'), 1089);
        for (int threads : {2, 3, 8}) expect_same(one, analyse(st, set, threads), "range " + std::to_string(range[0]) + " " + std::to_string(range[1]));
    }
}

TEST(Pipeline, BlocksComeBackInOrderEachProcessedOnce) {
    struct Block {
        int number = -1;
        int processed = 0;
    };
    for (int ringsize : {1, 2, 5}) {
        for (int workers : {0, 1, 3, 8}) {
            std::vector<Block> ring(static_cast<std::size_t>(ringsize));
            std::atomic<int> work_calls{0};
            auto work = [&work_calls](Block& b) {
                ++b.processed;
                ++work_calls;
                if (b.number % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));  // out of order
            };
            std::vector<int> order;
            bool once = true;
            auto retire = [&](Block& b) {
                order.push_back(b.number);
                once = once && b.processed == 1;
            };
            {
                analysis::Pipeline<Block, decltype(work)> pipe(ring, workers, work);
                for (int n = 0; n < 200; ++n) {
                    Block& b = pipe.next(retire);
                    b.number = n;
                    b.processed = 0;
                    pipe.submit();
                }
                pipe.finish(retire);
            }
            ASSERT_EQ(order.size(), 200u) << ringsize << " slots, " << workers << " workers";
            for (int n = 0; n < 200; ++n) EXPECT_EQ(order[static_cast<std::size_t>(n)], n);
            EXPECT_TRUE(once);
            EXPECT_EQ(work_calls.load(), 200);
        }
    }
}

// Each item is worked once and ended once on the calling thread, and one
// that a worker holds up holds up no other: items 0, 40, 80, ... wait on a
// worker until five items after them have ended.
TEST(EachAsEnded, EachItemOnceAndNoneWaitsForAnother) {
    constexpr std::size_t count = 200;
    const std::thread::id caller = std::this_thread::get_id();
    for (int workers : {0, 1, 3, 8}) {
        std::vector<std::atomic<int>> worked(count);
        std::vector<int> ended_times(count, 0);
        std::vector<std::size_t> order;
        std::vector<bool> gated(count, false);
        std::atomic<std::size_t> ended_count{0};
        auto work = [&](std::size_t i) {
            ++worked[i];
            if (i % 40 != 0 || std::this_thread::get_id() == caller) return;
            gated[i] = true;
            for (int wait = 0; wait < 5000 && ended_count.load() < i + 6; ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        auto ended = [&](std::size_t i) {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            ++ended_times[i];
            order.push_back(i);
            ++ended_count;
            return true;
        };
        const bool all = analysis::each_as_ended(count, workers, work, ended, [] { return true; }, std::chrono::milliseconds(10));
        EXPECT_TRUE(all) << workers << " workers";
        ASSERT_EQ(order.size(), count) << workers << " workers";
        for (std::size_t i = 0; i < count; ++i) {
            EXPECT_EQ(worked[i].load(), 1) << "item " << i << ", " << workers << " workers";
            EXPECT_EQ(ended_times[i], 1) << "item " << i << ", " << workers << " workers";
            if (gated[i]) {
                const auto at = static_cast<std::size_t>(std::find(order.begin(), order.end(), i) - order.begin());
                EXPECT_GE(at, 6u) << "item " << i << " ended before the items it waited for, " << workers << " workers";
            }
        }
        if (workers == 0) {
            for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(order[i], i);
        }
    }
}

// A no of ended() ends the call, and so does one of look() while the
// calling thread waits: no item is handed out after it, and those under way
// have ended when it returns.
TEST(EachAsEnded, StopsWhenEndedOrLookSaysNo) {
    const std::thread::id caller = std::this_thread::get_id();
    for (int workers : {0, 2, 6}) {
        std::atomic<int> begun{0}, finished{0};
        auto work = [&](std::size_t) {
            ++begun;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ++finished;
        };
        // The items begun when ended says no: after it, each thread may
        // still finish the one item it holds, and take at most one more in
        // the moment before the stop is seen, but no item is handed out
        // later (how many were begun before depends on how the system
        // shares the processors, not on the pipeline).
        std::size_t ends = 0;
        int begun_at_stop = 0;
        auto ended = [&](std::size_t) {
            if (++ends < 10) return true;
            begun_at_stop = begun.load();
            return false;
        };
        const bool all = analysis::each_as_ended(4000, workers, work, ended, [] { return true; }, std::chrono::milliseconds(1));
        EXPECT_FALSE(all) << workers << " workers";
        EXPECT_EQ(ends, 10u) << workers << " workers";
        EXPECT_EQ(begun.load(), finished.load()) << workers << " workers";
        EXPECT_LE(begun.load(), begun_at_stop + 2 * (workers + 1)) << workers << " workers";
    }
    for (int workers : {1, 4}) {
        // One item a thread: the workers' take long, and the calling thread,
        // done with its own once all are handed out, waits for them and is
        // told to stop.
        const std::size_t count = static_cast<std::size_t>(workers) + 1;
        std::atomic<int> begun{0}, finished{0};
        auto work = [&](std::size_t) {
            ++begun;
            if (std::this_thread::get_id() != caller) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            } else {
                // Every item handed out before the calling thread waits.
                for (int wait = 0; wait < 5000 && begun.load() < static_cast<int>(count); ++wait)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ++finished;
        };
        int looks = 0;
        auto look = [&] { return ++looks < 3; };
        const bool all = analysis::each_as_ended(count, workers, work, [](std::size_t) { return true; }, look, std::chrono::milliseconds(1));
        EXPECT_FALSE(all) << workers << " workers";
        EXPECT_EQ(looks, 3) << workers << " workers";
        EXPECT_EQ(begun.load(), finished.load()) << workers << " workers";
    }
}

// A stop while the rows are on the workers: evlres holds exactly the rows of
// the points finished, whole, as the full run has them.
TEST(Parallel, InterruptedPassWritesTheFinishedRowsWhole) {
    const pp::Store st = jumpy(4, 14);
    analysis::Settings set;
    set.xgiven = 1;
    set.xmin = 0.0;
    set.xmax = 5.0;
    set.dx = 5e-6;
    set.len = 1000001;
    set.extron = 1;
    set.areaon = 1;  // an after-pass step, which a stop skips
    for (int threads : {1, 4}) {
        // The stop comes once the first rows are in evlres, wherever the pass is then.
        std::thread stopper([] {
            const fs::path evlres = fs::temp_directory_path() / ("splinescan-parallel-" + std::to_string(getpid())) / "evlres";
            std::error_code ec;
            for (int wait = 0; wait < 20000 && !(fs::file_size(evlres, ec) > 0 && !ec); ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            analysis::stop_signal = SIGINT;
        });
        const Outcome o = analyse(st, set, threads);
        stopper.join();
        analysis::stop_signal = 0;
        ASSERT_GT(o.points, 0);
        ASSERT_LT(o.points, set.len) << "the pass ended before the stop";
        EXPECT_EQ(std::count(o.evlres.begin(), o.evlres.end(), '\n'), o.points) << "threads " << threads;
        ASSERT_FALSE(o.evlres.empty());
        EXPECT_EQ(o.evlres.back(), '\n');
        EXPECT_EQ(o.console.find("area"), std::string::npos);
        analysis::Settings head = set;
        head.len = static_cast<int>(o.points);
        head.areaon = 0;
        const Outcome full = analyse(st, head, 1);
        EXPECT_EQ(o.evlres, full.evlres) << "threads " << threads;
        // The full run of those points adds the count of extrema after its pass.
        EXPECT_EQ(full.console.substr(0, o.console.size()), o.console) << "threads " << threads;
        EXPECT_EQ(full.console.substr(o.console.size(), 14), " xtremes: N = ") << "threads " << threads;
    }
}
