// A signal during the steps that search the pieces: the --exact event search
// and the peak table.  What they report before the stop is the beginning of
// what the whole run reports, and the record of the stop says where they were.
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "analysis/analysis.h"
#include "output/summary.h"
#include "support.h"

using testing_support::make_spline;

namespace {

// A wave of order 4 on the breakpoints 0, 1, ..., l with the B-coefficients
// 1 at every `period`-th place and 0 elsewhere: period 2 gives a maximum and a
// minimum every two pieces or so; period 4 peaks of 2/3 that come down to 0
// at every fourth breakpoint, so that each peak's bases and widths are near it.
pp::Store wave(int l, int period) {
    std::vector<double> brek, bcoef;
    for (int i = 0; i <= l; ++i) brek.push_back(i);
    for (int i = 0; i < l + 3; ++i) bcoef.push_back(i % period == period - 1 ? 1 : 0);
    return make_spline(4, brek, bcoef);
}

// The extrema by algebra (or the peak table alone, with peaks), over the
// range from xmin to xmax on a grid of two points; with stop_after_ms >= 0
// the signal flag is set that long after the start.
output::Findings run(const pp::Store& spline, double xmin, double xmax, bool peaks, int stop_after_ms, int threads = 1) {
    pp::Store st = spline;
    analysis::Settings set;
    set.exact = 1;
    set.extron = peaks ? 0 : 1;
    set.peakson = peaks ? 1 : 0;
    set.xgiven = 1;
    set.xmin = xmin;
    set.xmax = xmax;
    set.dx = xmax - xmin;
    set.len = 2;
    set.threads = threads;
    output::Collector kept;
    analysis::Analysis an{st, set, kept};
    std::thread stopper;
    if (stop_after_ms >= 0)
        stopper = std::thread([stop_after_ms] {
            std::this_thread::sleep_for(std::chrono::milliseconds(stop_after_ms));
            analysis::stop_signal = SIGTERM;
        });
    analysis::passes(an, analysis::make_plan(set, st.k));
    if (stopper.joinable()) stopper.join();
    analysis::stop_signal = 0;
    return kept.found;
}

bool same_event(const analysis::Event& a, const analysis::Event& b) {
    return a.kind == b.kind && std::memcmp(&a.x, &b.x, sizeof a.x) == 0 && std::memcmp(&a.S, &b.S, sizeof a.S) == 0 &&
           a.multiplicity == b.multiplicity;
}

}  // namespace

// Stopped in the --exact event search over 200000 pieces, walking up and
// down the range: while it searches the pieces it stops on a multiple of
// 4096 pieces, walking up with the events below them reported (the first
// ones of the whole run), walking down with none; walking down it may also
// stop while it reports the events (then those reported are the first ones
// of the whole run, and it stopped on a multiple of 4096 events).
TEST(InterruptSearch, ExactEventsStopWithTheFirstOnes) {
    const int l = 200000;
    const pp::Store st = wave(l, 2);
    int stops = 0;
    for (const bool down : {false, true}) {
        const double xmin = down ? l : 0, xmax = down ? 0 : l;
        const auto start = std::chrono::steady_clock::now();
        const output::Findings whole = run(st, xmin, xmax, false, -1);
        const int whole_ms = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
        ASSERT_EQ(whole.stopped.step, nullptr);
        ASSERT_GT(whole.events.size(), 50000u);
        for (int tenths : {1, 3, 5, 7, 9}) {
            const output::Findings part = run(st, xmin, xmax, false, whole_ms * tenths / 10);
            if (part.stopped.step == nullptr) continue;  // the run ended before the stop
            ++stops;
            const std::string unit = part.stopped.unit;
            if (unit == "") continue;  // stopped before the count of extrema
            EXPECT_STREQ(part.stopped.step, "first_pass");
            EXPECT_EQ(part.stopped.done % 4096, unit == "pieces" ? 0 : 4095) << unit;
            EXPECT_LT(part.stopped.done, part.stopped.total) << unit;
            EXPECT_EQ(part.extrema, -1) << "no count after a stopped pass";
            if (unit == "pieces") {
                EXPECT_EQ(part.stopped.total, l);
                if (down) {  // all the zeros are found before the first is taken
                    EXPECT_TRUE(part.events.empty());
                    continue;
                }
                // Walking up, the events below the pieces searched are reported.
                for (const analysis::Event& e : part.events) ASSERT_LT(e.x, st.brek[1 + part.stopped.done]);
            } else {
                ASSERT_EQ(unit, "events");
                ASSERT_LE(part.events.size(), static_cast<std::size_t>(part.stopped.done));
            }
            ASSERT_LE(part.events.size(), whole.events.size());
            for (std::size_t n = 0; n < part.events.size(); ++n)
                ASSERT_TRUE(same_event(part.events[n], whole.events[n])) << (down ? "down " : "up ") << n;
        }
    }
    EXPECT_GT(stops, 0) << "no stop came while the search ran";
}

// Stopped in the peak table: either in its search for the extrema (then no
// peak is known) or among its maxima (then the peaks kept are the first
// ones of the whole table, on one thread and on several, and done counts
// the maxima before the first one not made).
TEST(InterruptSearch, PeakTableKeepsTheFirstPeaks) {
    const int l = 100000;
    const pp::Store st = wave(l, 4);
    int stopped_among_maxima = 0;
    for (int threads : {1, 4}) {
        const auto start = std::chrono::steady_clock::now();
        const output::Findings whole = run(st, 0, l, true, -1, threads);
        const int whole_ms = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
        ASSERT_TRUE(whole.peaks_run);
        ASSERT_EQ(whole.peaks.size(), 25000u);
        // Stops at several moments of the table's time: before it, in its
        // search for the extrema, among its maxima.
        for (int tenths : {0, 1, 3, 5, 7, 9}) {
            const output::Findings part = run(st, 0, l, true, whole_ms * tenths / 10, threads);
            if (part.stopped.step == nullptr) continue;  // the run ended before the stop
            const std::string step = part.stopped.step;
            if (step != "peaks") continue;  // the stop came in an earlier step
            if (part.stopped.total < 0) {  // before the table began: nothing of it
                EXPECT_FALSE(part.peaks_run);
                continue;
            }
            ASSERT_TRUE(part.peaks_run);
            if (std::string(part.stopped.unit) == "pieces") {
                EXPECT_TRUE(part.peaks.empty());
                EXPECT_LT(part.stopped.done, part.stopped.total);
                continue;
            }
            EXPECT_EQ(part.stopped.total, static_cast<long long>(whole.peaks.size()));  // every maximum is a peak here
            EXPECT_EQ(static_cast<long long>(part.peaks.size()), part.stopped.done) << threads << " threads";
            for (std::size_t n = 0; n < part.peaks.size(); ++n) {
                ASSERT_EQ(std::memcmp(&part.peaks[n].x, &whole.peaks[n].x, sizeof(double)), 0) << n;
                ASSERT_EQ(std::memcmp(&part.peaks[n].area, &whole.peaks[n].area, sizeof(double)), 0) << n;
            }
            ++stopped_among_maxima;
        }
    }
    EXPECT_GT(stopped_among_maxima, 0) << "no stop came while the table went through its maxima";
}
