"""Tests of Result.plot (matplotlib, Agg backend) and Result.html / _repr_html_.

The artists are checked against the summary of the run they draw; the page
of a Result against the page splinescan-plot writes for the same run (the
same data element) and, in headless Chromium when it is there, against
SciPy's evaluation of the spline.
"""
import base64
import json
import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest

np = pytest.importorskip("numpy")
matplotlib = pytest.importorskip("matplotlib", reason="python3-matplotlib is not installed")
matplotlib.use("Agg")
from matplotlib.collections import LineCollection, PolyCollection  # noqa: E402
from matplotlib.lines import Line2D  # noqa: E402

sys.path.insert(0, os.environ.get("SPLINESCAN_PYTHON_DIR") or
                os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python"))
import splinescan  # noqa: E402

HERE = Path(__file__).resolve().parent
EXAMPLES = HERE.parents[1] / "examples"
PLOT = os.environ.get("SPLINESCAN_PLOT")
TOOL = os.environ.get("SPLINESCAN")
try:
    splinescan.Spline(order=2, breakpoints=[0, 1], coefficients=[0, 1])
    engine = True
except ImportError:
    engine = False
pytestmark = pytest.mark.skipif(not engine, reason="splinescan._engine is not built")


@pytest.fixture(scope="module")
def spectrum():
    return splinescan.analyse(str(EXAMPLES / "spectrum.spl"), extrema=True, inflections=True, level=3.0,
                              peaks=True, min_prominence=0.5)


def lines_by_gid(ax):
    return {l.get_gid(): l for l in ax.get_lines()}


# ---- matplotlib -------------------------------------------------------------------

def test_plot_draws_one_curve_and_one_marker_per_event(spectrum):
    import matplotlib.pyplot as plt
    r = spectrum
    ax = r.plot()
    lines = lines_by_gid(ax)
    curves = [l for l in ax.get_lines() if l.get_gid() == "curve"]
    assert len(curves) == 1
    assert np.array_equal(curves[0].get_xdata(), r.table[:, 0]) and np.array_equal(curves[0].get_ydata(), r.table[:, 1])
    kinds = sorted({e["kind"] for e in r.events()})
    assert kinds == ["crossing", "inflection", "maximum", "minimum"]
    for kind in kinds:
        marks = lines["events-" + kind]
        events = r.events(kind)
        assert marks.get_linestyle() == "None" and marks.get_marker() != "None"
        assert list(marks.get_xdata()) == [e["x"] for e in events]
        assert list(marks.get_ydata()) == [e["S"] for e in events]
        assert marks.get_label() == "%s (%d)" % ("inflection" if kind == "inflection" else kind, len(events))
    # The level of -v as a dashed line across.
    level = lines["level-level"]
    assert list(level.get_ydata()) == [3.0, 3.0]
    # Only the kinds asked for; on the Axes given.
    fig, ax2 = plt.subplots()
    assert r.plot(ax=ax2, kinds=["maximum"], peaks=False) is ax2
    gids = {l.get_gid() for l in ax2.get_lines()}
    assert "events-maximum" in gids and "events-minimum" not in gids and "events-inflection" not in gids
    assert not ax2.collections and not ax2.texts
    plt.close("all")


def test_plot_numbers_peaks_and_shades_their_areas(spectrum):
    import matplotlib.pyplot as plt
    r = spectrum
    peaks = r.summary["peaks"]
    ax = r.plot(data=(r.table[::50, 0], r.table[::50, 1] + 0.1))
    texts = [t for t in ax.texts if (t.get_gid() or "").startswith("peak-")]
    assert [t.get_text() for t in texts] == [str(n) for n in range(1, len(peaks) + 1)]
    assert [t.xy for t in texts] == [(p["x"], p["S"]) for p in peaks]
    areas = next(c for c in ax.collections if c.get_gid() == "peak-areas")
    assert isinstance(areas, PolyCollection) and len(areas.get_paths()) == len(peaks)
    for path, p in zip(areas.get_paths(), peaks):
        v = path.vertices
        if np.array_equal(v[0], v[-1]):
            v = v[:-1]  # the closing vertex
        # From limit to limit, closed down the baseline segment under them.
        integ = p["integration"]
        assert v[:, 0].min() == integ["start"] and v[:, 0].max() == integ["end"]
        assert v[-2, 1] == pytest.approx(integ["baseline"]["S1"], abs=1e-12)
        assert v[-1, 1] == pytest.approx(integ["baseline"]["S0"], abs=1e-12)
    bars = next(c for c in ax.collections if c.get_gid() == "peak-fwhm")
    assert isinstance(bars, LineCollection)
    for seg, p in zip(bars.get_segments(), peaks):
        assert seg[0][0] == p["fwhm"]["left"] and seg[1][0] == p["fwhm"]["right"]
        assert seg[0][1] == pytest.approx(p["S"] - p["height"] / 2, abs=1e-12)
    prom = next(c for c in ax.collections if c.get_gid() == "peak-prominence")
    for seg, p in zip(prom.get_segments(), peaks):
        assert tuple(seg[0]) == (p["x"], p["S"]) and seg[1][1] == pytest.approx(p["S"] - p["prominence"], abs=1e-12)
    assert len(lines_by_gid(ax)["data"].get_xdata()) == len(r.table[::50])
    ax.figure.canvas.draw()  # renders in the Agg backend
    plt.close("all")


def test_plot_marks_dips_upside_down_and_shoulders(spectrum):
    import matplotlib.pyplot as plt
    r = splinescan.analyse(str(EXAMPLES / "spectrum.spl"), peaks=True, dips=True, shoulders=True, min_prominence=0.5)
    peaks, dips = r.summary["peaks"], r.summary["dips"]
    assert peaks and dips
    ax = r.plot()
    texts = {t.get_text(): t for t in ax.texts}
    # Peaks numbered 1.. above their apexes, dips d1.. below their minima.
    assert sorted(k for k in texts if not k.startswith("d")) == sorted(str(n) for n in range(1, len(peaks) + 1))
    for n, d in enumerate(dips, 1):
        assert texts["d%d" % n].xy == (d["x"], d["S"]) and texts["d%d" % n].get_va() == "top"
    # A dip's depth line goes up from its minimum, its FWHM bar is at half its continuum depth above it.
    rows = sorted([(p["x"], 1, p) for p in peaks] + [(d["x"], -1, d) for d in dips], key=lambda t: t[0])
    prom = next(c for c in ax.collections if c.get_gid() == "peak-prominence").get_segments()
    for seg, (_, sign, p) in zip(prom, rows):
        depth = p["prominence"] if sign > 0 else p["depth"]
        assert tuple(seg[0]) == (p["x"], p["S"]) and seg[1][1] == pytest.approx(p["S"] - sign * depth, abs=1e-12)
    shoulders = [q for p in peaks + dips for q in p.get("shoulders") or []]
    line = lines_by_gid(ax).get("shoulders")
    assert (line is not None) == bool(shoulders)
    if shoulders:
        assert list(line.get_xdata()) == [q["x"] for q in shoulders]
    plt.close("all")


def test_plot_refuses_what_it_cannot_draw(spectrum):
    with pytest.raises(ValueError, match="unknown event kind 'saddle'"):
        spectrum.plot(kinds=["saddle"])
    with pytest.raises(ValueError, match=r"shape \(3, 3\)"):
        spectrum.plot(data=np.zeros((3, 3)))


# ---- the page -------------------------------------------------------------------

def data_of(page):
    m = re.search(r'<script type="application/json" id="splinescan-data">(.*?)</script>', page, re.S)
    return json.loads(m.group(1))


@pytest.mark.skipif(not PLOT or not TOOL, reason="SPLINESCAN_PLOT and SPLINESCAN are not set")
@pytest.mark.parametrize("args, flags", [
    (dict(peaks=True), ["--peaks"]),
    (dict(peaks=True, dips=True, shoulders=True), ["--peaks", "--dips", "--shoulders"]),
    (dict(dips=True), ["--dips"]),
], ids=["peaks", "peaks-dips-shoulders", "dips"])
def test_page_of_a_result_is_the_page_of_the_program(tmp_path, args, flags):
    spl = str(EXAMPLES / "spectrum.spl")
    args = dict(extrema=True, inflections=True, halfwidth=True, min_prominence=0.5, **args)
    r = splinescan.analyse(spl, **args)
    mine = data_of(r.html())
    run = subprocess.run([TOOL, "-e", "-i", "-h", *flags, "--min-prominence", "0.5", "--json", "summary.json", spl],
                         cwd=tmp_path, capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    out = subprocess.run([PLOT, "--html", "page.html"], cwd=tmp_path, capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    theirs = data_of((tmp_path / "page.html").read_text())
    assert mine["curve"]["from"] == theirs["curve"]["from"] == "pp"
    # The same doubles everywhere: the pp form, the events, the peaks, the levels, the range.
    for key in ("curve", "kinds", "peaks", "levels", "fwhm", "full", "subtitle"):
        if key == "curve":
            for k in ("order", "pieces", "brek", "coef"):
                assert mine[key][k] == theirs[key][k], k
        else:
            assert mine[key] == theirs[key], key
    assert mine["title"] == theirs["title"] == "S(x) of " + spl


def test_page_without_the_spline_draws_the_table_and_says_why(spectrum):
    r = spectrum
    bare = splinescan.Result(summary=r.summary, table=r.table, fourier=r.fourier, report=r.report, warnings=[])
    data = data_of(bare.html())
    assert data["curve"]["from"] == "table" and data["curve"]["points"] == len(r.table)
    assert any("does not hold the spline" in n for n in data["notes"])
    x = np.frombuffer(base64.b64decode(data["curve"]["x"]), dtype="<f8")
    assert np.array_equal(x, r.table[:, 0])
    frame = r._repr_html_()
    assert frame.startswith("<iframe srcdoc=\"&lt;!DOCTYPE html&gt;") and "splinescan-data" in frame
    # In-memory splines keep their pp form; so does a Spline's analyse.
    from scipy.interpolate import make_interp_spline
    xs = np.linspace(0.0, 10.0, 30)
    b = make_interp_spline(xs, np.sin(xs))
    for spline in (b, splinescan.Spline(b)):
        d = data_of(splinescan.analyse(spline, extrema=True).html(xrange=(2.0, 4.0)))
        assert d["curve"]["from"] == "pp" and d["curve"]["pieces"] == 27 and d["xrange"] == [2.0, 4.0]
        coef = np.frombuffer(base64.b64decode(d["curve"]["coef"]), dtype="<f8").reshape(27, 4)
        brk = np.frombuffer(base64.b64decode(d["curve"]["brek"]), dtype="<f8")
        # coef(m, i) = S^(m)(brek[i]+): against SciPy's derivatives at the left breakpoints.
        for m in range(4):
            assert np.allclose(coef[:, m], b(brk[:-1], nu=m), rtol=1e-9, atol=1e-9)


def test_page_of_a_result_in_the_browser(spectrum, tmp_path):
    pytest.importorskip("websocket", reason="python3-websocket is not installed")
    sys.path.insert(0, str(HERE))
    from browser import Browser, BrowserError, find_chromium
    if find_chromium() is None:
        pytest.skip("chromium is not installed")
    from scipy.interpolate import BSpline
    words = (EXAMPLES / "spectrum.spl").read_text().split()
    k, l = int(words[0]), int(words[1])
    brk = np.array(words[2:3 + l], dtype=float)
    s = BSpline(np.r_[[brk[0]] * (k - 1), brk, [brk[-1]] * (k - 1)], np.array(words[3 + l:], dtype=float), k - 1)
    page = tmp_path / "result.html"
    page.write_text(spectrum.html())
    try:
        with Browser() as b:
            b.open(page.as_uri())
            rows = b.eval("Array.from(document.querySelectorAll('tr[data-peak]')).map(r => Number(r.cells[1].dataset.value))")
            assert rows == [p["x"] for p in spectrum.summary["peaks"]]
            xs = np.linspace(0.0, 60.0, 41)
            got = np.array(b.eval("%s.map(x => window.splinescanPage.S(x, 0))" % json.dumps(xs.tolist())))
            assert np.allclose(got, s(xs), rtol=1e-12, atol=1e-12)
            assert b.requests() == [page.as_uri()]
    except BrowserError as e:
        pytest.skip(str(e))


def test_plot_of_a_run_without_a_table_draws_the_spline():
    import matplotlib.pyplot as plt
    from scipy.interpolate import make_interp_spline
    xs = np.linspace(0.0, 10.0, 30)
    b = make_interp_spline(xs, np.sin(xs))
    r = splinescan.analyse(b, extrema=True, table=False)
    assert r.table.size == 0
    ax = r.plot()
    curve = lines_by_gid(ax)["curve"]
    x, y = np.asarray(curve.get_xdata()), np.asarray(curve.get_ydata())
    assert len(x) == 2001 and x[0] == 0.0 and x[-1] == 10.0
    assert np.allclose(y, b(x), rtol=1e-12, atol=1e-12)
    assert len(lines_by_gid(ax)["events-maximum"].get_xdata()) == len(r.events("maximum")) == 2
    plt.close("all")
