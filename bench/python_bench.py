#!/usr/bin/python3
"""Speed and memory of the Python package against SciPy and against itself.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_bench.py [--quick]

Prints one line per figure: the best of several repetitions (wall time), and
for the table the memory the call allocates (tracemalloc peak) beside the
size of the result.  Not a test: the figures depend on the machine.
"""

import argparse
import os
import time
import tracemalloc

import numpy as np
from scipy.interpolate import BSpline, PPoly

import splinescan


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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quick", action="store_true", help="fewer repetitions")
    quick = ap.parse_args().quick
    rep = 3 if quick else 7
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


if __name__ == "__main__":
    main()
