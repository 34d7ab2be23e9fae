"""Tests of the HTML page of splinescan-plot, in headless Chromium.

The page is opened from disk and driven through the DevTools protocol
(tests/python/browser.py): its table against the summary, its curve against
SciPy's evaluation of the spline file, a drag, the wheel, a double click, a
row's click, a legend entry, the pointer over the curve, and a screenshot.
The binaries come from the environment: SPLINESCAN_PLOT and SPLINESCAN_EXE.
SPLINESCAN_PAGE_SHOTS, when set, names a folder that keeps the screenshots.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browser import Browser, BrowserError, find_chromium  # noqa: E402
from test_plot import png_pixels  # noqa: E402

PLOT = os.environ.get("SPLINESCAN_PLOT")
TOOL = os.environ.get("SPLINESCAN_EXE")
EXAMPLES = Path(__file__).resolve().parents[2] / "examples"

pytestmark = [
    pytest.mark.skipif(not PLOT or not TOOL, reason="SPLINESCAN_PLOT and SPLINESCAN_EXE are not set (run through ctest)"),
    pytest.mark.skipif(find_chromium() is None, reason="chromium is not installed (apt-get install chromium)"),
]
websocket = pytest.importorskip("websocket", reason="python3-websocket is not installed")


def run(cmd, cwd=None, stdin=None):
    return subprocess.run([str(c) for c in cmd], cwd=cwd, capture_output=True, text=True, timeout=300,
                          input=stdin)


@pytest.fixture(scope="module")
def browser():
    try:
        with Browser(width=1200, height=900) as b:
            yield b
    except BrowserError as e:
        pytest.skip(str(e))


@pytest.fixture(scope="module")
def spectrum():
    """A --peaks run of examples/spectrum.spl made in its folder (the summary names examples/spectrum.spl)."""
    with tempfile.TemporaryDirectory(prefix="page-") as d:
        folder = Path(d)
        (folder / "examples").symlink_to(EXAMPLES)
        r = run([TOOL, "--peaks", "--min-prominence", "0.5", "-e", "-i", "-h", "--json", "summary.json",
                 "examples/spectrum.spl"], cwd=folder)
        assert r.returncode == 0, r.stderr
        r = run([PLOT, "--html", "page.html"], cwd=folder)
        assert r.returncode == 0 and r.stderr == "", r.stderr
        yield folder, json.loads((folder / "summary.json").read_text())


def shot(browser, folder, name):
    """A screenshot of the page as PNG bytes, kept in SPLINESCAN_PAGE_SHOTS when that is set."""
    path = folder / name
    data = browser.screenshot(path)
    keep = os.environ.get("SPLINESCAN_PAGE_SHOTS")
    if keep:
        os.makedirs(keep, exist_ok=True)
        shutil.copy(path, os.path.join(keep, name))
    return data


def colours_in(png, box):
    """How many pixels of each RGB colour lie inside box (x, y, w, h)."""
    width, height, bpp, rows = png_pixels(png)
    x0, y0, w, h = [int(round(v)) for v in box]
    count = {}
    for y in range(max(0, y0), min(height, y0 + h)):
        row = rows[y]
        for x in range(max(0, x0), min(width, x0 + w)):
            c = bytes(row[x * bpp:x * bpp + 3])
            count[c] = count.get(c, 0) + 1
    return count


def view(b):
    return {k: float(b.eval("document.getElementById('plot').dataset.%s" % k)) for k in ("x0", "x1", "y0", "y1")}


def frame(b):
    return b.box("svg#plot rect.frame")


def pixel_of(b, x):
    v, (fx, _, fw, _) = view(b), frame(b)
    return fx + (x - v["x0"]) / (v["x1"] - v["x0"]) * fw


def bspline_of(path):
    """SciPy's BSpline of a splinescan input file: the breakpoints repeated k times at the ends."""
    interpolate = pytest.importorskip("scipy.interpolate")
    np = pytest.importorskip("numpy")
    words = Path(path).read_text().split()
    k, l = int(words[0]), int(words[1])
    brk = np.array(words[2:3 + l], dtype=float)
    coef = np.array(words[3 + l:3 + l + l + k - 1], dtype=float)
    t = np.r_[[brk[0]] * (k - 1), brk, [brk[-1]] * (k - 1)]
    return interpolate.BSpline(t, coef, k - 1)


# ---- what the page shows of the summary ----------------------------------------

def test_rows_are_the_peaks_of_the_summary_and_sort(browser, spectrum):
    folder, summary = spectrum
    peaks = summary["peaks"]
    browser.open((folder / "page.html").as_uri())
    rows = browser.eval("Array.from(document.querySelectorAll('table#peaks tbody tr')).map(r => [r.dataset.peak,"
                        " Object.fromEntries(Array.from(r.cells).map(c => [c.dataset.col, c.dataset.value]))])")
    assert [int(n) for n, _ in rows] == list(range(1, len(peaks) + 1))
    total = sum(p["area"] for p in peaks)
    for (n, cells), p in zip(rows, peaks):
        # The exact doubles of the summary, as the page holds them.
        for col in ("x", "height", "area", "asymmetry"):
            assert float(cells[col]) == p[col], (n, col)
        assert float(cells["fwhm"]) == p["fwhm"]["width"]
        assert float(cells["area_percent"]) == pytest.approx(100 * p["area"] / total, rel=1e-12)
        assert "resolution" not in cells  # no peak of this run has one
    # A click on "area" sorts by area, ascending; a second click, descending.
    by_area = sorted(range(1, len(peaks) + 1), key=lambda n: peaks[n - 1]["area"])
    for want in (by_area, by_area[::-1]):
        browser.click_element("table#peaks th[data-col=area]")
        got = browser.eval("Array.from(document.querySelectorAll('table#peaks tbody tr')).map(r => Number(r.dataset.peak))")
        assert got == want


def test_page_is_one_file_that_fetches_nothing(browser, spectrum):
    folder, _ = spectrum
    text = (folder / "page.html").read_text()
    assert not re.search(r"<(script|link|img|iframe)[^>]*\s(src|href)=", text)
    assert not re.search(r"url\((?!#)", text) and "@import" not in text  # only references within the page
    browser.open((folder / "page.html").as_uri())
    assert browser.requests() == [(folder / "page.html").as_uri()]
    assert browser.eval("document.title") == "S(x) of examples/spectrum.spl"


def test_curve_is_the_spline_at_every_zoom(browser, spectrum):
    np = pytest.importorskip("numpy")
    folder, _ = spectrum
    s = bspline_of(EXAMPLES / "spectrum.spl")
    browser.open((folder / "page.html").as_uri())
    assert browser.eval("JSON.parse(document.getElementById('splinescan-data').textContent).curve.from") == "pp"
    xs = np.r_[np.linspace(0.0, 60.0, 97), 38.0 + np.linspace(-1e-3, 1e-3, 11)]
    for j in (0, 1, 2):
        got = np.array(browser.eval("%s.map(x => window.splinescanPage.S(x, %d))" % (json.dumps(xs.tolist()), j)))
        want = s(xs, nu=j)
        assert np.allclose(got, want, rtol=1e-12, atol=1e-12 * np.max(np.abs(want))), j
    # The drawn line of a deep zoom follows the spline: every point of the path on it.
    browser.eval("window.splinescanPage.setView(37.999, 38.001)")
    v, (fx, fy, fw, fh) = view(browser), frame(browser)
    pts = browser.eval("document.querySelector('svg#plot path.curve').getAttribute('d')")
    pairs = [tuple(map(float, p.split(","))) for p in re.findall(r"[-\d.]+,[-\d.]+", pts)]
    assert len(pairs) > 100
    box = browser.eval("(() => { const r = document.querySelector('svg#plot').getBoundingClientRect(); return [r.x, r.y]; })()")
    for X, Y in pairs[::7]:
        x = v["x0"] + (X + box[0] - fx) / fw * (v["x1"] - v["x0"])
        y = v["y1"] - (Y + box[1] - fy) / fh * (v["y1"] - v["y0"])
        assert abs(y - s(x)) <= 0.02 * (v["y1"] - v["y0"]) / fh * 100, (x, y, s(x))


# ---- zoom, pan, reset ----------------------------------------------------------------

def test_drag_wheel_double_click_and_log(browser, spectrum):
    folder, _ = spectrum
    browser.open((folder / "page.html").as_uri())
    full = view(browser)
    fx, fy, fw, fh = frame(browser)
    # Drag from a quarter to a half of the frame: the view is that x range.
    a, b = fx + fw * 0.25, fx + fw * 0.5
    browser.drag(a, fy + fh * 0.5, b, fy + fh * 0.6)
    v = view(browser)
    span = full["x1"] - full["x0"]
    assert v["x0"] == pytest.approx(full["x0"] + 0.25 * span, abs=span / fw)
    assert v["x1"] == pytest.approx(full["x0"] + 0.5 * span, abs=span / fw)
    # The wheel zooms in at the pointer: that x stays under it.
    at = fx + fw * 0.3
    x_at = v["x0"] + 0.3 * (v["x1"] - v["x0"])
    browser.wheel(at, fy + fh / 2, -300)
    w = view(browser)
    assert w["x1"] - w["x0"] < 0.9 * (v["x1"] - v["x0"])
    # (the pointer's place is a whole pixel: within one pixel of the view before)
    assert w["x0"] + 0.3 * (w["x1"] - w["x0"]) == pytest.approx(x_at, abs=(v["x1"] - v["x0"]) / fw)
    # Shift and drag pans by what the pointer moved.
    before = view(browser)
    browser.drag(fx + fw * 0.6, fy + fh / 2, fx + fw * 0.4, fy + fh / 2, modifiers=8)
    after = view(browser)
    moved = 0.2 * (before["x1"] - before["x0"])
    assert after["x0"] - before["x0"] == pytest.approx(moved, rel=1e-3)
    assert after["x1"] - after["x0"] == pytest.approx(before["x1"] - before["x0"], rel=1e-9)
    # A double click brings the whole range back; the y axis fits the view each time.
    browser.click(fx + fw / 2, fy + fh / 2, clicks=2)
    assert view(browser) == full
    browser.click_element("#logy")
    assert browser.eval("document.getElementById('plot').dataset.log") == "1"
    lv = view(browser)
    assert 0 < lv["y0"] < 1 < 5 < lv["y1"]
    ticks = browser.eval("Array.from(document.querySelectorAll('svg#plot .ticks text')).map(t => t.textContent)")
    assert "1" in ticks
    browser.click_element("#logy")
    assert browser.eval("document.getElementById('plot').dataset.log") == "0"


def test_xrange_opens_there_and_double_click_shows_all(browser, spectrum):
    folder, _ = spectrum
    r = run([PLOT, "--html", "near38.html", "--xrange", "36", "40"], cwd=folder)
    assert r.returncode == 0, r.stderr
    browser.open((folder / "near38.html").as_uri())
    v = view(browser)
    assert (v["x0"], v["x1"]) == (36.0, 40.0)
    shown = browser.eval("Array.from(document.querySelectorAll('svg#plot g.peak')).map(g => g.dataset.peak)")
    assert shown == ["3"]


# ---- the peaks, the table and the legend ------------------------------------------------------

def test_row_click_zooms_to_its_peak_and_hover_marks_its_row(browser, spectrum):
    folder, summary = spectrum
    browser.open((folder / "page.html").as_uri())
    for n, p in enumerate(summary["peaks"], 1):
        browser.click_element('tr[data-peak="%d"]' % n)
        v = view(browser)
        assert v["x0"] < p["x"] < v["x1"], n
        assert v["x1"] - v["x0"] < 60.0
        assert browser.eval("document.querySelector('g.peak.highlight').dataset.peak") == str(n)
        assert browser.eval("document.querySelector('tr.highlight').dataset.peak") == str(n)
        # The shaded area runs from the left to the right base, down to the baseline segment.
        area = browser.eval("document.querySelector('g.peak[data-peak=\"%d\"] path.area') !== null" % n)
        assert area
    # Back to all; the pointer over a peak's number marks its row.
    browser.eval("window.splinescanPage.setView(0, 60)")
    for n in (1, 3):
        x, y, w, h = browser.box('g.peak[data-peak="%d"] text' % n)
        browser.mouse("mouseMoved", x + w / 2, y + h / 2)
        assert browser.eval("document.querySelector('tr.highlight').dataset.peak") == str(n)
        assert browser.eval("document.querySelector('g.peak[data-peak=\"%d\"] text').textContent" % n) == str(n)


def test_numbers_clear_of_the_curve_and_marks_of_least_size(browser, spectrum):
    folder, _ = spectrum
    browser.open((folder / "page.html").as_uri())
    boxes = browser.eval("Array.from(document.querySelectorAll('svg#plot g.peak text')).map(t => { const b = t.getBBox();"
                         " return [b.x, b.y, b.width, b.height]; })")
    assert len(boxes) == 4
    d = browser.eval("document.querySelector('svg#plot path.curve').getAttribute('d')")
    pts = [tuple(map(float, p.split(","))) for p in re.findall(r"[-\d.]+,[-\d.]+", d)]
    for x, y, w, h in boxes:
        assert not any(x <= X <= x + w and y <= Y <= y + h for X, Y in pts), (x, y, w, h)
    for i, a in enumerate(boxes):
        for b in boxes[i + 1:]:
            assert a[0] + a[2] <= b[0] or b[0] + b[2] <= a[0] or a[1] + a[3] <= b[1] or b[1] + b[3] <= a[1]
    lengths = browser.eval("Array.from(document.querySelectorAll('svg#plot g.peak line.bar, svg#plot g.peak line.prominence'))"
                           ".map(l => Math.hypot(l.x2.baseVal.value - l.x1.baseVal.value, l.y2.baseVal.value - l.y1.baseVal.value))")
    assert len(lengths) == 8 and min(lengths) >= 10 - 1e-9


def test_legend_hides_and_shows_a_kind(browser, spectrum):
    folder, summary = spectrum
    browser.open((folder / "page.html").as_uri())
    maxima = sum(1 for e in summary["events"] if e["kind"] == "maximum")
    assert browser.eval("document.querySelector('#legend [data-kind=maximum]').textContent").endswith("(%d)" % maxima)
    assert int(browser.eval("document.querySelector('g.markers[data-kind=maximum]').dataset.shown")) == maxima
    red = bytes.fromhex("d62728")
    plot_box = frame(browser)
    assert colours_in(shot(browser, folder, "page-all.png"), plot_box).get(red, 0) > 50
    browser.click_element("#legend [data-kind=maximum]")
    assert browser.eval("document.querySelector('#legend [data-kind=maximum]').getAttribute('aria-pressed')") == "false"
    assert browser.eval("getComputedStyle(document.querySelector('g.markers[data-kind=maximum]')).display") == "none"
    assert colours_in(shot(browser, folder, "page-no-maxima.png"), plot_box).get(red, 0) == 0
    assert int(browser.eval("document.querySelector('g.markers[data-kind=minimum]').dataset.shown")) > 0
    browser.click_element("#legend [data-kind=maximum]")
    assert browser.eval("getComputedStyle(document.querySelector('g.markers[data-kind=maximum]')).display") != "none"


def test_screenshot_shows_curve_areas_markers_and_table(browser, spectrum):
    folder, _ = spectrum
    browser.open((folder / "page.html").as_uri())
    png = shot(browser, folder, "page-spectrum.png")
    counts = colours_in(png, frame(browser))
    dark = sum(n for c, n in counts.items() if max(c) < 0x50)
    assert dark > 1500                                     # the curve and the frame
    shaded = sum(n for c, n in counts.items() if c[0] > c[2] + 8 and c[0] > 200 and c[1] > 200)
    assert shaded > 5000                                   # the areas' light brown tint
    for fill in ("d62728", "2ca02c", "9467bd"):            # maxima, minima, inflection points
        assert counts.get(bytes.fromhex(fill), 0) >= 10, fill
    table = browser.box("table#peaks")
    png = shot(browser, folder, "page-table.png")
    assert table[3] > 60 and sum(n for c, n in colours_in(png, table).items() if max(c) < 0x60) > 200  # its text


def test_pointer_on_the_curve_shows_x_S_and_slope(browser, spectrum):
    folder, _ = spectrum
    s = bspline_of(EXAMPLES / "spectrum.spl")
    browser.open((folder / "page.html").as_uri())
    fx, fy, fw, fh = frame(browser)
    X = fx + fw * 0.41
    v = view(browser)
    x = v["x0"] + 0.41 * (v["x1"] - v["x0"])
    Y = fy + (v["y1"] - float(s(x))) / (v["y1"] - v["y0"]) * fh + 30  # below the curve, clear of markers
    browser.mouse("mouseMoved", X, Y)
    text = browser.eval("document.getElementById('tip').hidden ? '' : document.getElementById('tip').textContent")
    m = re.fullmatch(r"x = (\S+)\nS = (\S+)\nS' = (\S+)", text)
    assert m, text
    xt = float(m.group(1))
    assert xt == pytest.approx(x, abs=(v["x1"] - v["x0"]) / fw)
    assert float(m.group(2)) == pytest.approx(float(s(xt)), rel=1e-5)
    assert float(m.group(3)) == pytest.approx(float(s(xt, nu=1)), rel=1e-5, abs=1e-9)
    # Over a marker: its event, exactly as the summary has it.
    d = browser.eval("document.querySelector('g.markers[data-kind=maximum] path').getAttribute('d')")
    apex = [tuple(map(float, q.split(","))) for q in re.findall(r"M([-\d.]+,[-\d.]+)", d)]
    svg = browser.eval("(() => { const r = document.querySelector('svg#plot').getBoundingClientRect(); return [r.x, r.y]; })()")
    maxima = [e for e in summary_events(folder) if e["kind"] == "maximum"]
    X, Y = apex[0]
    browser.mouse("mouseMoved", X + svg[0], Y + 1.3 * 5.5 + svg[1])
    text = browser.eval("document.getElementById('tip').textContent")
    m = re.fullmatch(r"maximum\nx = (\S+)\nS = (\S+)", text)
    assert m, text
    assert any(float(m.group(1)) == e["x"] and float(m.group(2)) == e["S"] for e in maxima)


def summary_events(folder):
    return json.loads((folder / "summary.json").read_text())["events"]


# ---- where the pp form comes from -----------------------------------------------------------------

def test_run_from_standard_input_draws_evlres_and_says_why(browser, tmp_path):
    text = (EXAMPLES / "spectrum.spl").read_text()
    r = run([TOOL, "--peaks", "--json", "summary.json", "-e"], cwd=tmp_path, stdin=text)
    assert r.returncode == 0, r.stderr
    r = run([PLOT, "-o", "page.html"], cwd=tmp_path)
    assert r.returncode == 0
    assert "standard input" in r.stderr and "the page draws evlres instead" in r.stderr
    assert not (tmp_path / "evlplot.svg").exists()
    browser.open((tmp_path / "page.html").as_uri())
    data = json.loads(browser.eval("document.getElementById('splinescan-data').textContent"))
    assert data["curve"]["from"] == "table" and data["curve"]["points"] == 2001
    notes = browser.eval("document.getElementById('notes').textContent")
    assert "evlres" in notes and "standard input" in notes
    # Between rows of evlres the page draws a straight line.
    s = bspline_of(EXAMPLES / "spectrum.spl")
    assert browser.eval("window.splinescanPage.S(24.045, 0)") == pytest.approx(float(s(24.045)), rel=1e-3)
    # --spline names the file: the pp form again.
    r = run([PLOT, "-o", "page.html", "--spline", EXAMPLES / "spectrum.spl"], cwd=tmp_path)
    assert r.returncode == 0 and r.stderr == ""
    browser.open((tmp_path / "page.html").as_uri())
    assert browser.eval("JSON.parse(document.getElementById('splinescan-data').textContent).curve.from") == "pp"


@pytest.mark.parametrize("change, said", [
    (lambda w: w[:2] + [repr(float(w[2]) + 0.001)] + w[3:], "spans"),             # the first breakpoint moved
    (lambda w: w[:3 + 240 + 121] + [repr(float(w[3 + 240 + 121]) * 1.01)] + w[3 + 240 + 122:],
     "where evlres has"),                                                           # a coefficient changed
    (lambda w: ["5"] + w[1:] + ["0"], "order 5"),                                   # another order
], ids=["breakpoint", "coefficient", "order"])
def test_spline_changed_since_the_run(tmp_path, change, said):
    spl = tmp_path / "s.spl"
    shutil.copy(EXAMPLES / "spectrum.spl", spl)
    r = run([TOOL, "--json", "summary.json", "-e", "s.spl"], cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    spl.write_text(" ".join(change(spl.read_text().split())) + "\n")
    # The summary's size and fingerprint of the file tell first; without them
    # (a summary of an earlier version) its order, range and values do.
    summary = json.loads((tmp_path / "summary.json").read_text())
    assert set(summary["input"]) >= {"size", "fingerprint"}
    for what in ("bytes (fingerprint", said):
        r = run([PLOT, "--html", "page.html"], cwd=tmp_path)
        assert r.returncode == 0
        assert what in r.stderr and "changed since the run" in r.stderr and "draws evlres instead" in r.stderr
        page = (tmp_path / "page.html").read_text()
        assert '"from":"table"' in page and "changed since the run" in page
        # Named with --spline, such a file is refused.
        r = run([PLOT, "--html", "page2.html", "--spline", "s.spl"], cwd=tmp_path)
        assert r.returncode == 2 and what in r.stderr and not (tmp_path / "page2.html").exists()
        summary["input"].pop("size", None), summary["input"].pop("fingerprint", None)
        (tmp_path / "summary.json").write_text(json.dumps(summary))


@pytest.mark.parametrize("args, message", [
    (["--xrange", "3"], "--xrange needs two finite numbers A and B"),
    (["--xrange", "3", "x"], "--xrange needs two finite numbers A and B, not '3 x'"),
    (["--xrange", "5", "2"], "--xrange 5 2: A must be below B"),
    (["--xrange", "0", "inf"], "--xrange needs two finite numbers"),
    (["--xrange"], "--xrange needs two numbers after it"),
    (["-o", "a.html", "--html", "b.html"], "two pages named ('a.html' and 'b.html')"),
    (["--html", "evlres"], "would be written over"),
    (["--spline", "nothere.spl", "--html", "p.html"], "cannot read nothere.spl"),
])
def test_refusals(tmp_path, args, message):
    r = run([TOOL, "--json", "summary.json", "-e", EXAMPLES / "peak.spl"], cwd=tmp_path)
    assert r.returncode == 0
    r = run([PLOT, *args], cwd=tmp_path)
    assert r.returncode in (1, 2) and message in r.stderr, r.stderr
    assert r.returncode == (1 if "cannot read" in message else 2)


def test_measured_points_and_events_that_are_not_numbers(browser, tmp_path):
    r = run([TOOL, "--json", "summary.json", "-e", "-i", EXAMPLES / "peak.spl"], cwd=tmp_path)
    assert r.returncode == 0
    (tmp_path / "pts").write_text("# x y\n" + "".join("%r %r\n" % (0.2 * i, 1 + 0.9 * i * (8 - 0.2 * i) / 4)
                                                    for i in range(40)))
    summary = json.loads((tmp_path / "summary.json").read_text())
    summary["events"].append({"pass": 1, "kind": "maximum", "x": "nan", "S": 3})
    summary["events"].insert(0, {"pass": 1, "kind": "maximum", "x": 6.5, "S": 2})  # out of x order
    (tmp_path / "summary.json").write_text(json.dumps(summary))
    r = run([PLOT, "--html", "page.html", "--data", "pts"], cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    browser.open((tmp_path / "page.html").as_uri())
    assert browser.eval("document.querySelector('#legend [data-kind=data]').textContent") == "data (40)"
    dots = browser.eval("document.querySelector('g.data-points path').getAttribute('d').split('M').length - 1")
    assert 30 <= dots <= 40  # one a 2 x 2 pixel cell
    # The maximum at nan is held, counted and never drawn; the one out of order is drawn.
    assert browser.eval("Number(document.querySelector('g.markers[data-kind=maximum]').dataset.inView)") == 2
    assert browser.eval("document.querySelector('#legend [data-kind=maximum]').textContent").endswith("(3)")
    browser.click_element("#legend [data-kind=data]")
    assert browser.eval("document.querySelector('g.data-points').getAttribute('display')") == "none"


def test_html_and_svg_both_written(tmp_path):
    r = run([TOOL, "--json", "summary.json", "-e", "-i", EXAMPLES / "peak.spl"], cwd=tmp_path)
    assert r.returncode == 0
    r = run([PLOT, "--html", "p.html", "-o", "p.svg"], cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    assert (tmp_path / "p.svg").read_text().startswith("<?xml")
    assert (tmp_path / "p.html").read_text().startswith("<!DOCTYPE html>")


# ---- a summary with the integration of each peak ------------------------------------------------

def test_integration_limits_and_baseline_are_shaded(browser, tmp_path):
    """A summary whose peaks carry an integration object (limits, baseline segment, area share) and a
    resolution: the shaded area runs from start to end down to that segment, the table shows them."""
    np = pytest.importorskip("numpy")
    (tmp_path / "examples").symlink_to(EXAMPLES)
    r = run([TOOL, "--peaks", "--min-prominence", "0.5", "--json", "summary.json", "examples/spectrum.spl"], cwd=tmp_path)
    assert r.returncode == 0
    summary = json.loads((tmp_path / "summary.json").read_text())
    peaks = summary["peaks"]
    limits = [0.0, 15.0, 32.0, 44.0, 60.0]  # drop lines between the peaks
    for i, p in enumerate(peaks):
        a, b = limits[i], limits[i + 1]
        p["integration"] = {"mode": "drop", "start": a, "end": b, "baseline": {"x0": 0.0, "S0": 0.5, "x1": 60.0, "S1": 2.5},
                            "cluster": 0, "area_percent": 10.0 * (i + 1), "valley_ratio": None}
        p["resolution"] = None if i == len(peaks) - 1 else 1.5 + i
    (tmp_path / "summary.json").write_text(json.dumps(summary))
    r = run([PLOT, "--html", "page.html"], cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    browser.open((tmp_path / "page.html").as_uri())
    cells = browser.eval("Array.from(document.querySelectorAll('table#peaks tbody tr')).map(r =>"
                         " Object.fromEntries(Array.from(r.cells).map(c => [c.dataset.col, c.dataset.value])))")
    assert [float(c["area_percent"]) for c in cells] == [10.0, 20.0, 30.0, 40.0]
    assert [c["resolution"] for c in cells] == ["1.5", "2.5", "3.5", "nan"]
    assert browser.eval("document.querySelector('table#peaks tbody tr:last-child td[data-col=resolution]').textContent") == "\u2014"
    v, (fx, fy, fw, fh) = view(browser), frame(browser)
    box = browser.eval("(() => { const r = document.querySelector('svg#plot').getBoundingClientRect(); return [r.x, r.y]; })()")
    for i in range(len(peaks)):
        d = browser.eval("document.querySelector('g.peak[data-peak=\"%d\"] path.area').getAttribute('d')" % (i + 1))
        pts = np.array([tuple(map(float, q.split(","))) for q in re.findall(r"[-\d.]+,[-\d.]+", d)])
        xs = v["x0"] + (pts[:, 0] + box[0] - fx) / fw * (v["x1"] - v["x0"])
        ys = v["y1"] - (pts[:, 1] + box[1] - fy) / fh * (v["y1"] - v["y0"])
        px_x = (v["x1"] - v["x0"]) / fw
        assert xs.min() == pytest.approx(limits[i], abs=px_x) and xs.max() == pytest.approx(limits[i + 1], abs=px_x)
        # The last two points are the baseline segment, from end back to start.
        base = lambda x: 0.5 + (2.5 - 0.5) * x / 60.0  # noqa: E731
        px_y = (v["y1"] - v["y0"]) / fh
        assert ys[-1] == pytest.approx(base(limits[i]), abs=px_y) and ys[-2] == pytest.approx(base(limits[i + 1]), abs=px_y)


def test_dips_among_the_peaks_and_shoulders_as_markers(browser, tmp_path):
    """A run with --peaks --dips --shoulders: the dips drawn with the peaks, numbered d1, d2, ..., in the
    table as dips; the shoulders a kind of marker of their own in the legend."""
    np = pytest.importorskip("numpy")
    interpolate = pytest.importorskip("scipy.interpolate")
    x = np.linspace(-8, 8, 801)

    def g(c, s, a):
        return a / (s * np.sqrt(2 * np.pi)) * np.exp(-0.5 * ((x - c) / s) ** 2)
    b = interpolate.make_interp_spline(x, 1 + g(-3, 1, 1) + g(-1.5, 0.5, 0.2) - g(3, 1, 1) - g(4.5, 0.5, 0.2), k=3)
    n = len(b.t) - 4
    brk = np.unique(b.t[3:n + 1])
    (tmp_path / "s.spl").write_text("4 %d\n%s\n%s\n" % (len(brk) - 1, " ".join(map(repr, brk.tolist())),
                                                          " ".join(map(repr, b.c[:n].tolist()))))
    r = run([TOOL, "--peaks", "--dips", "--shoulders", "--min-prominence", "0.01", "--json", "summary.json", "s.spl"],
            cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    summary = json.loads((tmp_path / "summary.json").read_text())
    shoulders = sum(len(p["shoulders"]) for t in ("peaks", "dips") for p in summary[t])
    assert len(summary["dips"]) >= 1 and shoulders >= 2
    r = run([PLOT, "--html", "page.html"], cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    browser.open((tmp_path / "page.html").as_uri())
    labels = browser.eval("Array.from(document.querySelectorAll('g.peak.dip text')).map(t => t.textContent)")
    assert sorted(labels) == ["d%d" % (i + 1) for i in range(len(summary["dips"]))]
    kinds = browser.eval("Array.from(document.querySelectorAll('table#peaks tbody td[data-col=kind]')).map(c => c.textContent)")
    assert kinds.count("dip") == len(summary["dips"]) and kinds.count("peak") == len(summary["peaks"])
    assert browser.eval("document.querySelector('#legend [data-kind=shoulder]').textContent").endswith("(%d)" % shoulders)
    assert int(browser.eval("document.querySelector('g.markers[data-kind=shoulder]').dataset.shown")) >= 1
