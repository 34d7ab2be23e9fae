#!/usr/bin/env python3
"""The HTML page of splinescan-plot in headless Chromium: its size, the time
to its first paint and the time the page takes to re-draw a view.

    bench/page_bench.py [BUILD_DIR [BENCH_BUILD_DIR]]   (default: build, build-bench)

Two runs (their inputs from make_inputs of BENCH_BUILD_DIR):
  1. `noisy 4 900000 90 1` with --exact -e -i --peaks --min-prominence 0.3:
     10^4 peaks and about 1.1 * 10^6 events; targets: page under 20 MB,
     first paint under 2 s;
  2. `peaks 4 100000 1` (10^5 pieces, 10^4 peaks) with --exact -e -i --peaks: the pp
     form in the page; target: every re-draw of a view under 50 ms, as the
     page measures it (the whole range, wheel steps, drags, a row's zoom).
The first paint is the time from the navigation's start to the end of the
page's first drawing of the plot (performance.now() in the page; the plot is
painted in the frame that follows, before the table of the peaks is built);
the median of 5 loads is printed, with the browser's own first contentful
paint and the time when the page is complete (the table built).
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "python"))
from browser import Browser  # noqa: E402

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
bench = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else "build-bench")
TOOL = os.path.join(build, "driver", "splinescan")
PLOT = os.path.join(build, "plot", "splinescan-plot")
MAKE = os.path.join(bench, "bench", "make_inputs")


def sh(*cmd, **kw):
    return subprocess.run([str(c) for c in cmd], check=True, **kw)


def make_run(folder, make_args, tool_args):
    os.makedirs(folder, exist_ok=True)
    spl = os.path.join(folder, "input.spl")
    with open(spl, "w") as f:
        sh(MAKE, *make_args, stdout=f)
    sh(TOOL, *tool_args, "--json", "summary.json", "input.spl", cwd=folder, stdout=subprocess.DEVNULL)
    t = time.perf_counter()
    sh(PLOT, "--html", "page.html", cwd=folder)
    return os.path.join(folder, "page.html"), time.perf_counter() - t


def first_paint(b, page, loads=5):
    ready, fcp, complete = [], [], []
    for _ in range(loads):
        b.open("file://" + os.path.abspath(page))
        r = b.eval("[Number(document.getElementById('plot').dataset.readyMs),"
                   " (performance.getEntriesByName('first-contentful-paint')[0] || {startTime: NaN}).startTime,"
                   " performance.now()]")
        ready.append(r[0])
        fcp.append(r[1])
        complete.append(r[2])
    return statistics.median(ready), statistics.median(fcp), statistics.median(complete)


def redraws(b, page):
    b.open("file://" + os.path.abspath(page))
    times = []

    def ms():
        return float(b.eval("document.getElementById('plot').dataset.redrawMs"))

    b.eval("window.splinescanPage.redraw()")
    times.append(("whole range", ms()))
    fx, fy, fw, fh = b.box("svg#plot rect.frame")
    for step in range(8):
        b.wheel(fx + fw * 0.37, fy + fh / 2, -400)
        times.append(("wheel %d" % (step + 1), ms()))
    b.eval("window.splinescanPage.setView(0, 100000)")
    for a, c in ((0.1, 0.9), (0.2, 0.3), (0.4, 0.45)):
        b.drag(fx + fw * a, fy + fh / 2, fx + fw * c, fy + fh / 2)
        times.append(("drag", ms()))
    b.drag(fx + fw * 0.6, fy + fh / 2, fx + fw * 0.3, fy + fh / 2, modifiers=8)
    times.append(("pan", ms()))
    b.click_element('tr[data-peak="5000"]')
    times.append(("row 5000", ms()))
    b.eval("window.splinescanPage.setView(0, 100000)")
    b.click_element("#logy")
    times.append(("log y, whole range", ms()))
    b.click_element("#logy")
    # Each view to the frame after it is painted (two animation frames), in the page.
    framed = b.eval("""(async () => {
        const p = window.splinescanPage, out = [];
        const frame = () => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
        for (const [a, c] of [[0, 100000], [0, 10000], [40000, 41000], [40500, 40510], [0, 100000]]) {
          const t0 = performance.now();
          p.setView(a, c);
          await frame();
          out.push(performance.now() - t0);
        }
        return out; })()""")
    return times, framed


def main():
    with tempfile.TemporaryDirectory(prefix="page-bench-") as d, Browser(width=1400, height=1000) as b:
        page, took = make_run(os.path.join(d, "noisy"), ["noisy", 4, 900000, 90, 1],
                              ["--exact", "-e", "-i", "--peaks", "--min-prominence", "0.3"])
        size = os.path.getsize(page)
        ready, fcp, complete = first_paint(b, page)
        events = b.eval("JSON.parse(document.getElementById('splinescan-data').textContent).kinds"
                        ".reduce((n, k) => n + k.count, 0)")
        peaks = b.eval("document.querySelectorAll('tr[data-peak]').length")
        print("1. %d peaks, %d events: page %.1f MB (target < 20), written in %.2f s; the plot drawn %.0f ms "
              "after the navigation's start (target < 2000; first contentful paint %.0f ms; the table of the "
              "peaks complete after %.0f ms), medians of 5 loads" % (peaks, events, size / 1e6, took, ready, fcp, complete))
        page, took = make_run(os.path.join(d, "peaks"), ["peaks", 4, 100000, 1], ["--exact", "-e", "-i", "--peaks"])
        times, framed = redraws(b, page)
        kind = b.eval("JSON.parse(document.getElementById('splinescan-data').textContent).curve.from")
        ready, _, complete = first_paint(b, page, loads=3)
        worst = max(t for _, t in times)
        print("2. 10^5 pieces (curve from %s), page %.1f MB, the plot drawn after %.0f ms (complete %.0f ms); re-draws (ms): %s; "
              "the slowest %.1f ms (target < 50); a view to its painted frame (ms): %s"
              % (kind, os.path.getsize(page) / 1e6, ready, complete, ", ".join("%s %.1f" % (n, t) for n, t in times), worst,
                 ", ".join("%.1f" % t for t in framed)))


if __name__ == "__main__":
    main()
