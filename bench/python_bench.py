#!/usr/bin/python3
"""Speed and memory of the Python package against SciPy and against itself.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_bench.py [--quick]
    PYTHONPATH=build/python /usr/bin/python3 bench/python_bench.py --table-threads [--rounds N]
    PYTHONPATH=build/python /usr/bin/python3 bench/python_bench.py --many [--rounds N]

Prints one line per figure: the best of several repetitions (wall time), and
for the table the memory the call allocates (tracemalloc peak) beside the
size of the result.  With --table-threads, only Spline.table of 10^7 points
on one thread and on four, in alternating rounds (medians); with --many,
only analyse_many of 1000 small splines against analyse one by one, and
the engine's batch on all processors against one thread, wall and
processor time, in alternating rounds (medians).  Not a test:
the figures depend on the machine.
"""

import argparse
import os
import sys
import time
import tracemalloc
import warnings
import warnings

import numpy as np
from scipy.interpolate import BSpline, PPoly

import splinescan

# Spline.table is the route of Spline.derivatives and s(x) with the column
# of x; measured as it was, without its notice of deprecation.
warnings.filterwarnings("ignore", message=r"Spline\.table\(x\) is deprecated", category=DeprecationWarning)

def best(fn, repeat, number=1):
    """The fastest of `repeat` timings of `number` calls, per call, in seconds."""
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        for _ in range(number):
            fn()
        times.append((time.perf_counter() - t) / number)
    return min(times)


def eight_pieces():
    """An order-4 spline of 8 pieces on [0, 8]: a peak on a slope."""
    t = np.r_[[0.0] * 4, np.arange(1.0, 8.0), [8.0] * 4]
    c = np.array([0.1, 0.2, 0.4, 1.5, 3.0, 2.2, 0.9, 0.5, 0.4, 0.35, 0.3])
    return BSpline(t, c, 3)


def table_threads(rounds):
    """Spline.table of 10^7 sorted points, order 4: one thread against four."""
    s = splinescan.Spline(eight_pieces())
    x = np.random.default_rng(1).uniform(0.0, 8.0, 10 ** 7)
    x.sort()
    times = {1: [], 4: [], "fill": []}
    s.table(x, threads=4)  # the memory of a first table, which the system may be slow to give
    for _ in range(rounds):
        for threads in (1, 4):
            t = time.perf_counter()
            table = s.table(x, threads=threads)
            times[threads].append(time.perf_counter() - t)
            del table
        # The memory's share: one thread filling a new array of the table's shape.
        t = time.perf_counter()
        table = np.empty((len(x), 5))
        table.fill(1.0)
        times["fill"].append(time.perf_counter() - t)
        del table
    one, four, fill = (sorted(times[n])[len(times[n]) // 2] for n in (1, 4, "fill"))
    print(f"Spline.table, 10^7 points, order 4: one thread {one * 1e3:.1f} ms, 4 threads {four * 1e3:.1f} ms "
          f"(medians of {rounds} alternating rounds): ratio {one / four:.2f} (target at least 2.5); "
          f"a new array of that shape filled on one thread: {fill * 1e3:.1f} ms")


def many_rounds(rounds):
    """analyse_many of 1000 small splines: wall and processor time, alternating rounds."""
    b = eight_pieces()
    rng = np.random.default_rng(2)
    many = [BSpline(b.t, b.c + rng.normal(0, 0.05, len(b.c)), 3) for _ in range(1000)]
    engine = splinescan._api._engine
    cpus = engine.default_threads()
    keywords = engine.Keywords(splinescan._api._keywords(dict(halfwidth=True, threads=1)))
    items = [splinescan._api._engine_spline(m) for m in many]
    runs = {
        "one by one": lambda: [splinescan.analyse(m, halfwidth=True, threads=1) for m in many],
        "analyse_many": lambda: splinescan.analyse_many(many, halfwidth=True),
        "batch 1": lambda: engine.analyse_many(items, keywords, 1),
        "batch all": lambda: engine.analyse_many(items, keywords, cpus),
    }
    wall = {name: [] for name in runs}
    cpu = {name: [] for name in runs}
    for fn in runs.values():
        fn()  # the table pool's memory, the first time
    for _ in range(rounds):
        for name, fn in runs.items():
            c = time.process_time()
            t = time.perf_counter()
            fn()
            wall[name].append(time.perf_counter() - t)
            cpu[name].append(time.process_time() - c)
    w = {name: sorted(v)[len(v) // 2] for name, v in wall.items()}
    c = {name: sorted(v)[len(v) // 2] for name, v in cpu.items()}
    print(f"analyse_many, 1000 splines, {cpus} processors (medians of {rounds} alternating rounds): "
          f"{w['analyse_many'] * 1e3:.1f} ms against {w['one by one'] * 1e3:.1f} ms one by one: "
          f"{w['one by one'] / w['analyse_many']:.2f}x (target at least 9x); the engine's batch alone "
          f"{w['batch 1'] * 1e3:.1f} ms on one thread, {w['batch all'] * 1e3:.1f} ms on {cpus}: "
          f"{w['batch 1'] / w['batch all']:.2f}x, processor time {cpus} threads / one "
          f"{c['batch all'] / c['batch 1']:.2f} (target at most 1.1)")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quick", action="store_true", help="fewer repetitions")
    ap.add_argument("--table-threads", action="store_true", help="only Spline.table on one thread and on four")
    ap.add_argument("--many", action="store_true", help="only analyse_many, wall and processor time")
    ap.add_argument("--rounds", type=int, default=7, help="rounds of --table-threads and --many")
    opts = ap.parse_args()
    if opts.table_threads:
        table_threads(opts.rounds)
        return
    if opts.many:
        many_rounds(opts.rounds)
        return
    quick = opts.quick
    rep = 3 if quick else 7
    scipy_shape(rep)
    b = eight_pieces()

    # 1. analyse with -h and the default grid.
    per_call = best(lambda: splinescan.analyse(b, halfwidth=True), rep, 200)
    print(f"analyse, 8 pieces, order 4, -h, default grid: {per_call * 1e3:.3f} ms per call "
          f"(target at most 0.5 ms)")

    # 2. events: the extrema against SciPy's roots of the derivative.
    s = splinescan.Spline(b)
    scipy_roots = best(lambda: PPoly.from_spline(b).derivative().roots(), rep, 200)
    ours = best(lambda: s.events(extrema=True, exact=True), rep, 200)
    on_grid = best(lambda: s.events(extrema=True), rep, 200)
    print(f"Spline.events(extrema=True, exact=True): {ours * 1e3:.3f} ms; SciPy "
          f"PPoly.from_spline(b).derivative().roots(): {scipy_roots * 1e3:.3f} ms; "
          f"ratio {ours / scipy_roots:.2f} (target at most 2); on the grid (exact=False): "
          f"{on_grid * 1e3:.3f} ms")

    # 3. The table at 10^6 points, all derivatives, one thread.
    n = 10 ** 6
    x = np.random.default_rng(1).uniform(0.0, 8.0, n)
    x.sort()
    warnings.simplefilter("ignore", DeprecationWarning)       # Spline.table: the rows with x
    t_ours = best(lambda: s.table(x, threads=1), rep)
    t_all = best(lambda: s.table(x), rep)
    t_scipy = best(lambda: [b(x, nu) for nu in range(4)], rep)
    tracemalloc.start()
    tab = s.table(x, threads=1)
    peak = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    print(f"Spline.table, 10^6 points, 4 derivatives: one thread {t_ours * 1e3:.1f} ms, "
          f"{splinescan._api._engine.default_threads()} threads {t_all * 1e3:.1f} ms; "
          f"SciPy BSpline(x, nu) for nu = 0..3: {t_scipy * 1e3:.1f} ms; "
          f"one thread {t_scipy / t_ours:.2f}x faster (target at least 2x); "
          f"memory {peak / 1e6:.1f} MB for a result of {tab.nbytes / 1e6:.1f} MB "
          f"(+{100 * (peak / tab.nbytes - 1):.1f} %, target at most 10 %)")

    # 4. analyse_many of 1000 small splines.
    rng = np.random.default_rng(2)
    many = [BSpline(b.t, b.c + rng.normal(0, 0.05, len(b.c)), 3) for _ in range(1000)]
    one_by_one = best(lambda: [splinescan.analyse(m, halfwidth=True, threads=1) for m in many],
                      max(1, rep // 2))
    pooled = best(lambda: splinescan.analyse_many(many, halfwidth=True), max(1, rep // 2))
    cpus = splinescan._api._engine.default_threads()
    # What the machine gives the engine's batch alone (no Python objects
    # made): the ceiling of the thread pool's ratio at this moment.
    engine = splinescan._api._engine
    keywords = engine.Keywords(splinescan._api._keywords(dict(halfwidth=True, threads=1)))
    items = [splinescan._api._engine_spline(m) for m in many]
    batch = {n: best(lambda: engine.analyse_many(items, keywords, n), max(1, rep // 2)) for n in (1, cpus)}
    import concurrent.futures
    with concurrent.futures.ProcessPoolExecutor(cpus) as pool:
        splinescan.analyse_many(many[:cpus], executor=pool)      # the workers start
        in_processes = best(lambda: splinescan.analyse_many(many, executor=pool, halfwidth=True),
                            max(1, rep // 2))
    print(f"analyse_many, 1000 splines, {cpus} processors: {pooled * 1e3:.0f} ms on the thread "
          f"pool, {in_processes * 1e3:.0f} ms on a process pool, against {one_by_one * 1e3:.0f} ms "
          f"one by one: {one_by_one / pooled:.2f}x and {one_by_one / in_processes:.2f}x "
          f"(target at least {0.6 * cpus:.1f}x); the engine's batch alone: {batch[1] * 1e3:.0f} ms "
          f"on one thread, {batch[cpus] * 1e3:.0f} ms on {cpus}: {batch[1] / batch[cpus]:.2f}x")


def medians(fa, fb, repeat, number=1):
    """The median times of fa and fb, per call, timed in turn (a, b, a, b,
    ...) so that both see the same moments of the machine."""
    ta, tb = [], []
    fa(), fb()                           # the first calls: memory, caches
    for _ in range(repeat):
        for fn, out in ((fa, ta), (fb, tb)):
            t = time.perf_counter()
            for _ in range(number):
                fn()
            out.append((time.perf_counter() - t) / number)
    return float(np.median(ta)), float(np.median(tb))


def many_pieces(pieces=1000, seed=3):
    """An order-4 spline of `pieces` pieces on [0, pieces / 10] that crosses
    zero some 3 times a unit: a wavy line with noise."""
    rng = np.random.default_rng(seed)
    t = np.r_[[0.0] * 4, np.linspace(0.0, pieces / 10.0, pieces + 1)[1:-1], [pieces / 10.0] * 4]
    xg = np.linspace(0.0, pieces / 10.0, pieces + 3)
    c = np.sin(9.0 * xg) + 0.1 * rng.normal(size=xg.size)
    return BSpline(t, c, 3)


def multiple_roots():
    """(x - 1/4)^2 (x - 1/2) (x - 3/4)^3 on [0, 1] in three pieces, its
    B-form exact in doubles (the coefficients of the test of roots)."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python"))
    from fractions import Fraction as F
    from test_scipy_shape import _spline_of_roots
    return _spline_of_roots([F(1, 4)] * 2 + [F(1, 2)] + [F(3, 4)] * 3, [F(1, 8), F(1, 2), F(5, 8)])


def scipy_shape(rep):
    """s(x, nu), s.derivatives(x), s.roots() and peaks_frame against SciPy
    and against one by one: ratios of medians of paired runs."""
    b = eight_pieces()
    s = splinescan.Spline(b)
    n = 10 ** 6
    x = np.sort(np.random.default_rng(1).uniform(0.0, 8.0, n))
    for nu in (0, 1, 3):
        ours, theirs = medians(lambda: s(x, nu), lambda: b(x, nu), rep)
        print(f"s(x, nu={nu}), 10^6 points: {ours * 1e3:.1f} ms; SciPy BSpline(x, nu={nu}): "
              f"{theirs * 1e3:.1f} ms: {theirs / ours:.2f}x faster (target at least 2x)")
    ours, theirs = medians(lambda: s.derivatives(x), lambda: [b(x, nu) for nu in range(4)], rep)
    print(f"s.derivatives(x), 10^6 points, orders 0..3: {ours * 1e3:.1f} ms; SciPy BSpline(x, nu) "
          f"for nu = 0..3: {theirs * 1e3:.1f} ms: {theirs / ours:.2f}x faster (target at least 2x)")
    ours, theirs = medians(lambda: s.derivatives(x, threads=1), lambda: [b(x, nu) for nu in range(4)], rep)
    print(f"  the same on one thread: {ours * 1e3:.1f} ms: {theirs / ours:.2f}x faster")

    big = many_pieces()
    sb, pb = splinescan.Spline(big), PPoly.from_spline(big)
    ours, theirs = medians(lambda: sb.roots(), lambda: pb.roots(extrapolate=False), rep, 5)
    print(f"s.roots(), 1000 pieces of order 4: {ours * 1e3:.3f} ms; SciPy PPoly.roots() of the same "
          f"spline: {theirs * 1e3:.3f} ms: {ours / theirs:.2f}x its time (target at most 1x); "
          f"{sb.roots().size} zeros against {np.unique(pb.roots(extrapolate=False)).size}")
    ours, theirs = medians(lambda: sb.extrema(), lambda: pb.derivative().roots(extrapolate=False), rep, 5)
    print(f"s.extrema(): {ours * 1e3:.3f} ms; PPoly.derivative().roots(): {theirs * 1e3:.3f} ms: "
          f"{ours / theirs:.2f}x")
    m = multiple_roots()
    order, brk, coef = m.bform()
    pm = PPoly.from_spline(BSpline(np.r_[[brk[0]] * (order - 1), brk, [brk[-1]] * (order - 1)],
                                   np.array(coef), order - 1))
    x_ours, mult = m.roots(return_multiplicity=True)
    x_theirs = pm.roots(extrapolate=False)
    print(f"roots of (x - 1/4)^2 (x - 1/2) (x - 3/4)^3: s.roots() {x_ours.size} "
          f"({', '.join(f'{v:.6g} x{k}' for v, k in zip(x_ours, mult))}); PPoly.roots() {x_theirs.size} "
          f"({', '.join(f'{v:.9g}' for v in x_theirs)})")

    import pandas
    rng = np.random.default_rng(2)
    many = [BSpline(b.t, b.c + rng.normal(0, 0.05, len(b.c)), 3) for _ in range(1000)]
    def alone():
        return pandas.concat([splinescan.analyse(m, peaks=True, table=False, threads=1).peaks.to_frame()
                              for m in many], ignore_index=True)
    pooled, one_by_one = medians(lambda: splinescan.peaks_frame(many), alone, max(3, rep))
    cpus = splinescan._api._engine.default_threads()
    print(f"peaks_frame, 1000 splines, {cpus} processors: {pooled * 1e3:.0f} ms against "
          f"{one_by_one * 1e3:.0f} ms one by one (analyse, .peaks.to_frame(), concat): "
          f"{one_by_one / pooled:.2f}x (target at least {0.6 * cpus:.1f}x)")


if __name__ == "__main__":
    main()
