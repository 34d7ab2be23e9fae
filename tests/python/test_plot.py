"""Tests of splinescan-plot, the SVG picture of a run.

The binaries come from the environment: SPLINESCAN_PLOT (the picture program)
and SPLINESCAN_EXE (the tool, used to make real evlres/evlfour tables).
"""
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
import zlib
from collections import Counter
from pathlib import Path

import pytest

PLOT = os.environ.get("SPLINESCAN_PLOT")
TOOL = os.environ.get("SPLINESCAN_EXE")
EXAMPLES = Path(__file__).resolve().parents[2] / "examples"
SVG = "{http://www.w3.org/2000/svg}"
KINDS = ["crossing", "maximum", "minimum", "inflection", "half-width"]

pytestmark = pytest.mark.skipif(not PLOT, reason="SPLINESCAN_PLOT is not set (run through ctest)")


def run_plot(*args, cwd=None):
    return subprocess.run([PLOT, *map(str, args)], cwd=cwd, capture_output=True, text=True, timeout=300)


def run_tool(folder, *args):
    assert TOOL, "SPLINESCAN_EXE is not set (run through ctest)"
    return subprocess.run([TOOL, *map(str, args)], cwd=folder, capture_output=True, text=True, timeout=60)


# The report lines of the tool, as events of the summary.
REPORT = [
    (re.compile(r"^ root\.\.\.: x = (\S+) \tS\(x\) = (\S+)$"), "crossing"),
    (re.compile(r"^ max\.\.\.\.: x = (\S+) \tS\(x\) = (\S+)$"), "maximum"),
    (re.compile(r"^ min\.\.\.\.: x = (\S+) \tS\(x\) = (\S+)$"), "minimum"),
    (re.compile(r"^ iflp\.\.\.: x = (\S+) \tS\(x\) = (\S+) \tS'\(x\) = (\S+)$"), "inflection"),
    (re.compile(r"^ 1/2w\.pt: x = (\S+) \tS\(x\) = (\S+)$"), "half-width"),
]


def summary_from_report(stdout, input_file):
    """A summary in the form --json writes, built from the report lines."""
    events, passno = [], 1
    halfheight = background = None
    for line in stdout.splitlines():
        if line.startswith(" 1/2hght:"):
            halfheight = float(re.search(r"= (\S+)", line).group(1))
            passno = 2
        if line.startswith(" bckgrnd:"):
            background = float(re.search(r"= (\S+)", line).group(1))
        for pattern, kind in REPORT:
            m = pattern.match(line)
            if m:
                e = {"pass": passno, "kind": kind, "x": float(m.group(1)), "S": float(m.group(2))}
                if kind == "inflection":
                    e["dS"] = float(m.group(3))
                events.append(e)
    s = {"splinescan": "0.2", "status": 0, "warnings": [], "input": {"file": input_file, "order": 4, "pieces": 8},
         "events": events}
    if halfheight is not None:
        hw = [e["x"] for e in events if e["kind"] == "half-width"]
        s.update({"background": {"S": background, "how": "estimated"}, "halfheight": halfheight,
                  "fwhm": {"left": hw[0], "right": hw[-1], "width": hw[-1] - hw[0]}})
    return s


def marker_centre(el):
    """The centre of a marker's box: its circle's centre, or the middle of its path's or rect's extent."""
    if el.tag == SVG + "circle":
        return float(el.get("cx")), float(el.get("cy"))
    if el.tag == SVG + "rect":
        return float(el.get("x")) + float(el.get("width")) / 2, float(el.get("y")) + float(el.get("height")) / 2
    nums = [float(v) for v in re.findall(r"-?\d+(?:\.\d+)?", el.get("d"))]
    xs, ys = nums[0::2], nums[1::2]
    return (min(xs) + max(xs)) / 2, (min(ys) + max(ys)) / 2


def events_of(svg_root):
    return [el for el in svg_root.iter() if "event" in el.get("class", "").split()]


def parse(path):
    return ET.parse(path).getroot()


def write(folder, name, text):
    (Path(folder) / name).write_text(text)


def write_summary(folder, summary):
    write(folder, "summary.json", json.dumps(summary))


@pytest.fixture
def folder():
    with tempfile.TemporaryDirectory(prefix="plot-") as d:
        yield Path(d)


@pytest.fixture
def peak_run(folder):
    """A real run of the example (-e -i -a -h -v 3 -F 0 1 0.25) with a summary made from its report."""
    r = run_tool(folder, "-e", "-i", "-a", "-h", "-v", "3", "-F", "0", "1", "0.25", EXAMPLES / "peak.spl")
    assert r.returncode == 0, r.stderr
    summary = summary_from_report(r.stdout, "examples/peak.spl")
    summary["fourier"] = {"file": "evlfour", "rows": 5}
    write_summary(folder, summary)
    return folder, summary


def shortest(x):
    """Python's repr is the shortest round-trip text; drop its '.0' for whole numbers."""
    r = repr(float(x))
    return r[:-2] if r.endswith(".0") else r


# ---- a known run -----------------------------------------------------------

def test_known_run_has_one_marker_per_event_with_exact_title(peak_run):
    folder, summary = peak_run
    # A 17-digit x must come back in its shortest form.
    summary["events"][1]["x"] = 2.7619047619047619
    write_summary(folder, summary)
    r = run_plot(folder)
    assert r.returncode == 0, r.stderr
    assert r.stderr == ""
    root = parse(folder / "evlplot.svg")

    markers = events_of(root)
    want = Counter(e["kind"] for e in summary["events"])
    assert want == {"crossing": 2, "maximum": 1, "minimum": 1, "inflection": 2, "half-width": 2}
    got = Counter(m.get("class").split()[1] for m in markers)
    assert got == want

    # In report order, each with its exact x and S.
    for marker, event in zip(markers, summary["events"]):
        assert marker.get("class") == "event " + event["kind"]
        title = marker.find(SVG + "title").text
        x = re.search(r"x = (\S+)", title).group(1)
        S = re.search(r"\nS = (\S+)", title).group(1)
        assert float(x) == event["x"] and float(S) == event["S"], title
    assert "x = 2.761904761904762\n" in markers[1].find(SVG + "title").text

    # Markers of different kinds differ in shape (element or outline) and in colour.
    def outline(m):
        if m.get("d") is None:
            return m.tag
        pts = path_points(m.get("d"))
        cx, cy = sum(x for x, _ in pts) / len(pts), sum(y for _, y in pts) / len(pts)
        return tuple((round(x - cx), round(y - cy)) for x, y in pts)
    shapes = {m.get("class"): (outline(m), m.get("fill")) for m in markers}
    assert len({s for s, _ in shapes.values()}) == len(KINDS)
    assert len({f for _, f in shapes.values()}) == len(KINDS)

    # Level, background and half height as dashed lines; the FWHM bar with its label.
    hlines = {el.get("class"): el for el in root.iter(SVG + "line") if el.get("class", "").startswith("hline")}
    assert set(hlines) == {"hline level", "hline background", "hline halfheight"}
    assert all(el.get("stroke-dasharray") for el in hlines.values())
    fwhm = [g for g in root.iter(SVG + "g") if g.get("class") == "fwhm"]
    assert len(fwhm) == 1
    assert any(t.text.startswith("FWHM ") for t in fwhm[0].iter(SVG + "text"))

    # One curve; the legend names every kind; the title names the input; a Fourier panel.
    assert len([p for p in root.iter(SVG + "path") if p.get("class") == "curve"]) == 1
    legend = " ".join(t.text for g in root.iter(SVG + "g") if g.get("class") == "legend" for t in g.iter(SVG + "text"))
    for label in ["crossing (2)", "maximum (1)", "minimum (1)", "inflection (2)", "half-width point (2)"]:
        assert label in legend
    title = [t for t in root.iter(SVG + "text") if t.get("class") == "title"]
    assert "examples/peak.spl" in title[0].text
    panel = [g for g in root.iter(SVG + "g") if g.get("id") == "fourier-panel"]
    assert len(panel) == 1
    assert len([p for p in panel[0].iter(SVG + "path") if p.get("class") == "fourier"]) == 1
    assert len([c for c in panel[0].iter(SVG + "circle") if c.get("class") == "fourier-point"]) == 5


def tick_map(root, panel_id="main-panel", axis="y"):
    """The data-to-pixel map of an axis, read off its tick labels."""
    panel = next(g for g in root.iter(SVG + "g") if g.get("id") == panel_id)
    ticks = [(float(t.text), float(t.get(axis))) for t in panel.iter(SVG + "text")
             if t.get("class") == "tick-label " + axis]
    assert len(ticks) >= 2
    (v0, p0), (v1, p1) = ticks[0], ticks[-1]
    # Ticks are at round values: 1, 2 or 5 times a power of ten apart, evenly spaced.
    step = (v1 - v0) / (len(ticks) - 1)
    mantissa = step / 10 ** __import__("math").floor(__import__("math").log10(step))
    assert min(abs(mantissa - m) for m in (1, 2, 5, 10)) < 1e-9
    return lambda v: p0 + (v - v0) * (p1 - p0) / (v1 - v0)


def path_points(d):
    return [(float(a), float(b)) for a, b in re.findall(r"(-?[\d.]+),(-?[\d.]+)", d)]


def test_axes_ticks_place_events_where_their_values_are(peak_run):
    folder, summary = peak_run
    assert run_plot(folder).returncode == 0
    root = parse(folder / "evlplot.svg")
    ymap, xmap = tick_map(root, axis="y"), tick_map(root, axis="x")
    top = next(m for m in events_of(root) if m.get("class") == "event maximum")
    tip = path_points(top.get("d"))[0]  # the triangle's first corner is its point, 1.3 r above the centre
    assert abs(tip[0] - xmap(4)) < 0.01 and abs(tip[1] + 1.3 * 5.5 - ymap(8)) < 0.01


# ---- thinning --------------------------------------------------------------

def make_evlres(path, xs, spikes):
    """evlres rows x S S' for the abscissae xs; S is a gentle wave except at the spikes {row: S}."""
    with open(path, "w") as f:
        rows = []
        for i, x in enumerate(xs):
            s = spikes.get(i, 0.5 + 0.25 * ((i % 1000) / 1000.0))
            rows.append(" %.16g %.16g 0\n" % (x, s))
            if len(rows) == 10000:
                f.write("".join(rows))
                rows = []
        f.write("".join(rows))


def rss_kib(*args):
    """Peak resident memory (KiB) of one run of the picture program."""
    code = ("import resource, subprocess, sys\n"
            "r = subprocess.run(sys.argv[1:], capture_output=True)\n"
            "assert r.returncode == 0, r.stderr\n"
            "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n")
    # Under AddressSanitizer the freed blocks it keeps in quarantine (256 MB by
    # default) would count as memory the program holds: keep that small.
    env = dict(os.environ)
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"),
                                                 "quarantine_size_mb=1:thread_local_quarantine_size_kb=64"]))
    out = subprocess.run([sys.executable, "-c", code, PLOT, *map(str, args)], capture_output=True, text=True, env=env)
    assert out.returncode == 0, out.stderr
    return int(out.stdout)


def test_million_rows_keep_spike_and_dip_in_flat_memory(folder):
    n = 10 ** 6
    spike, dip = 654321, 123457
    make_evlres(folder / "evlres", (i * 1e-6 for i in range(n)), {spike: 50.0, dip: -20.0})
    write_summary(folder, {"events": []})
    kib = rss_kib(folder)
    root = parse(folder / "evlplot.svg")
    curve = [p for p in root.iter(SVG + "path") if p.get("class") == "curve"]
    assert len(curve) == 1
    pts = path_points(curve[0].get("d"))
    ymap, xmap = tick_map(root, axis="y"), tick_map(root, axis="x")
    ys = [y for _, y in pts]
    assert abs(min(ys) - ymap(50.0)) < 0.01     # the spike's top (pixel y grows downwards)
    assert abs(max(ys) - ymap(-20.0)) < 0.01    # the dip's bottom
    top = pts[ys.index(min(ys))]
    assert abs(top[0] - xmap(spike * 1e-6)) < 0.01
    # Thinned to at most four points per pixel column, in x order.
    assert len(pts) <= 4 * 680
    assert all(a[0] <= b[0] for a, b in zip(pts, pts[1:]))
    # The table (about 23 MB) is streamed, not held.
    assert (folder / "evlres").stat().st_size > 20e6
    write(folder, "evlres", " 0 1 0\n 1 2 0\n")
    assert kib < rss_kib(folder) + 16 * 1024


def test_grid_going_back_and_forth_is_kept_in_file_order(folder):
    # Three sweeps over [0, 1]: forward, back, forward; the spike is on the way back.
    sweep = [i / 9999 for i in range(10000)]
    xs = sweep + sweep[::-1] + sweep
    n = len(xs)
    make_evlres(folder / "evlres", xs, {15000: 9.0})
    write_summary(folder, {"events": []})
    assert run_plot(folder).returncode == 0
    root = parse(folder / "evlplot.svg")
    pts = path_points(next(p for p in root.iter(SVG + "path") if p.get("class") == "curve").get("d"))
    assert len(pts) < n
    xs_px = [x for x, _ in pts]
    steps = [(i, b - a) for i, (a, b) in enumerate(zip(xs_px, xs_px[1:])) if b != a]
    turns = [i for (_, d0), (i, d1) in zip(steps, steps[1:]) if d0 * d1 < 0]
    assert len(turns) == 2
    ymap = tick_map(root)
    top = min(range(len(pts)), key=lambda i: pts[i][1])
    assert abs(pts[top][1] - ymap(9.0)) < 0.01
    assert turns[0] < top < turns[1]  # drawn on the way back


# ---- what the summary reports ----------------------------------------------

BASE = {"events": [{"pass": 1, "kind": "maximum", "x": 4, "S": 8},
                   {"pass": 2, "kind": "half-width", "x": 2.6, "S": 4.5}],
        "background": {"S": 1, "how": "estimated"}, "halfheight": 4.5, "peak": {"x": 4, "S": 8}}


@pytest.mark.parametrize("extra, fwhm_class, label", [
    ({"fwhm": {"left": 2.6, "right": 5.4, "width": 2.8}}, "fwhm", "FWHM 2.8"),
    ({"fwhm": {"left": 2.6, "right": None, "width": None}}, "fwhm censored", "censored"),
    ({"fwhm": {"left": None, "right": 5.4, "width": None}}, "fwhm censored", "censored"),
    ({"fwhm": {"left": None, "right": None, "width": None}}, None, None),
    ({"halfheight": None, "halfheight_reason": "no maximum", "background": None, "peak": None}, None, None),
], ids=["both-sides", "no-right", "no-left", "neither", "no-halfheight"])
def test_fwhm_bar_and_censoring(folder, extra, fwhm_class, label):
    make_evlres(folder / "evlres", [i / 100 for i in range(801)], {})
    summary = {**BASE, **extra}
    write_summary(folder, summary)
    r = run_plot(folder)
    assert r.returncode == 0, r.stderr
    root = parse(folder / "evlplot.svg")
    groups = [g for g in root.iter(SVG + "g") if g.get("class", "").startswith("fwhm")]
    if fwhm_class is None:
        assert groups == []
    else:
        assert [g.get("class") for g in groups] == [fwhm_class]
        assert label in " ".join(t.text for t in groups[0].iter(SVG + "text"))
        bar = next(groups[0].iter(SVG + "line"))
        xmap = tick_map(root, axis="x")
        left = summary["fwhm"]["left"] if summary["fwhm"]["left"] is not None else 0.0
        right = summary["fwhm"]["right"] if summary["fwhm"]["right"] is not None else 8.0
        assert abs(float(bar.get("x1")) - xmap(left)) < 0.01 and abs(float(bar.get("x2")) - xmap(right)) < 0.01
    has_half = any(el.get("class") == "hline halfheight" for el in root.iter(SVG + "line"))
    assert has_half == (summary["halfheight"] is not None)


def test_empty_grid_draws_axes_and_events(folder):
    write(folder, "evlres", "")
    write_summary(folder, {"events": [{"pass": 1, "kind": "minimum", "x": "-inf", "S": 1},
                                      {"pass": 1, "kind": "crossing", "x": 2, "S": "nan"}],
                           "grid": {"from": "-x", "points": 0, "xmin": 0, "xmax": 3}})
    r = run_plot(folder, "-o", folder / "pic.svg")
    assert r.returncode == 0, r.stderr
    root = parse(folder / "pic.svg")
    assert not any(p.get("class") == "curve" for p in root.iter(SVG + "path"))
    assert [m.get("class") for m in events_of(root)] == ["event minimum", "event crossing"]
    assert "S = nan" in events_of(root)[1].find(SVG + "title").text
    assert not (folder / "evlplot.svg").exists()


def test_unknown_keys_and_kinds_are_accepted(folder):
    write(folder, "evlres", " 0 1\n 1 2\n 2 1\n")
    write_summary(folder, {"future": {"nested": [1, {"a": None}]}, "status": 0,
                           "events": [{"pass": 1, "kind": "maximum", "x": 1, "S": 2, "note": "x"},
                                      {"pass": 1, "kind": "saddle <&>", "x": 1.5, "S": 1.5}]})
    r = run_plot(folder)
    assert r.returncode == 0, r.stderr
    classes = [m.get("class") for m in events_of(parse(folder / "evlplot.svg"))]
    assert classes == ["event maximum", "event saddle____"]


# ---- refusals ----------------------------------------------------------------

GOOD_EVLRES = " 0 1 0.5\n 0.5 1.2 0.3\n 1 1.1 -0.2\n"
GOOD_SUMMARY = json.dumps({"events": [{"pass": 1, "kind": "maximum", "x": 0.5, "S": 1.2}]})


@pytest.mark.parametrize("files, args, status, message", [
    ({"summary.json": GOOD_SUMMARY}, [], 2, r"/evlres does not exist; run splinescan"),
    ({"evlres": GOOD_EVLRES}, [], 2, r"/summary.json does not exist; run splinescan with --output-dir \S+ --json summary.json"),
    ({"evlres": GOOD_EVLRES, "summary.json": '{"events": [}'}, [], 2, r"summary\.json:1:13: not JSON: unexpected '\}'"),
    ({"evlres": GOOD_EVLRES, "summary.json": '{"events": {}}'}, [], 2, r'summary\.json: "events" is not an array'),
    ({"evlres": GOOD_EVLRES, "summary.json": '{"events": [{"kind": "maximum", "S": 1}]}'}, [], 2,
     r"summary\.json: events\[0\]\.x is missing"),
    ({"evlres": GOOD_EVLRES, "summary.json": '{"events": [{"kind": "maximum", "x": "4", "S": 1}]}'}, [], 2,
     r"events\[0\]\.x is not a number"),
    ({"evlres": GOOD_EVLRES, "summary.json": "[1, 2]"}, [], 2, r"the top level is not an object"),
    ({"evlres": " 0 1 0\n 1 2\n", "summary.json": GOOD_SUMMARY}, [], 2,
     r"/evlres line 2 has 2 numbers where line 1 has 3; every row must hold the same count"),
    ({"evlres": " 0 1 0\n\n 1 2 0\n", "summary.json": GOOD_SUMMARY}, [], 2, r"/evlres line 2 has 0 numbers"),
    ({"evlres": " 0 1 0\n 1 abc 0\n", "summary.json": GOOD_SUMMARY}, [], 2,
     r"/evlres line 2, number 2: 'abc' is not a number"),
    ({"evlres": " 0\n", "summary.json": GOOD_SUMMARY}, [], 2, r"/evlres line 1 has 1 number; evlres rows hold x, S"),
    ({"evlres": GOOD_EVLRES + " 1" * 40000, "summary.json": GOOD_SUMMARY}, [], 2,
     r"/evlres line 4 is longer than 65536 bytes; this is not a table splinescan writes"),
    ({"evlres": GOOD_EVLRES, "summary.json": GOOD_SUMMARY, "evlfour": "0 28.3\n"}, [], 2,
     r"/evlfour line 1 has 2 numbers; evlfour rows hold f, Re and Im"),
    ({"evlres": GOOD_EVLRES, "summary.json": '{"fourier": {"file": "evlfour", "rows": 3}}'}, [], 2,
     r"reports a Fourier table of 3 rows, but .*/evlfour does not exist"),
    ({"evlres": GOOD_EVLRES, "summary.json": GOOD_SUMMARY}, ["--colour"], 2, r"unknown option '--colour'"),
    ({"evlres": GOOD_EVLRES, "summary.json": GOOD_SUMMARY}, ["-o"], 2, r"-o needs a file name after it"),
    ({"evlres": GOOD_EVLRES, "summary.json": GOOD_SUMMARY}, ["elsewhere"], 2, r"two folders named"),
    ({"evlres/": None, "summary.json": GOOD_SUMMARY}, [], 1, r"cannot read .*/evlres: Is a directory"),
    ({"evlres": GOOD_EVLRES, "summary.json/": None}, [], 1, r"cannot read .*/summary\.json: Is a directory"),
    ({"evlres": GOOD_EVLRES, "summary.json": GOOD_SUMMARY}, ["-o", "/nonexistent-dir/p.svg"], 1,
     r"cannot write /nonexistent-dir/p\.svg: No such file or directory; choose another file with -o"),
], ids=["no-evlres", "no-summary", "summary-syntax", "events-not-array", "event-without-x", "event-x-text",
        "summary-not-object", "ragged-row", "blank-row", "not-a-number", "one-column", "line-too-long", "evlfour-two-columns",
        "evlfour-missing", "unknown-option", "option-without-value", "two-folders", "evlres-is-folder",
        "summary-is-folder", "output-not-writable"])
def test_refusals(folder, files, args, status, message):
    for name, text in files.items():
        if name.endswith("/"):
            (folder / name).mkdir()
        else:
            write(folder, name, text)
    r = run_plot(folder, *args)
    assert r.returncode == status, r.stderr
    assert r.stderr.startswith("splinescan-plot: ")
    assert re.search(message, r.stderr), r.stderr
    assert r.stderr.count("\n") == 1
    assert not (folder / "evlplot.svg").exists()


def test_help_and_default_folder(folder):
    r = run_plot("--help")
    assert r.returncode == 0 and r.stdout.startswith("Usage: splinescan-plot [--json FILE] [DIR] [-o FILE.svg]")
    assert "--hide KINDS" in r.stdout and "--data FILE" in r.stdout
    assert run_plot("-help").stdout == r.stdout and run_plot("--he").stdout == r.stdout
    write(folder, "evlres", GOOD_EVLRES)
    write(folder, "other.json", GOOD_SUMMARY)
    r = run_plot("--json", "other.json", cwd=folder)
    assert r.returncode == 0, r.stderr
    assert len(events_of(parse(folder / "evlplot.svg"))) == 1


@pytest.mark.skipif(not TOOL, reason="SPLINESCAN_EXE is not set")
def test_summary_written_by_the_tool(folder):
    r = run_tool(folder, "--json", "summary.json", "-e", "-i", "-a", "-h", "-v", "3", EXAMPLES / "peak.spl")
    if not (folder / "summary.json").exists():
        pytest.skip("this splinescan does not write --json yet")
    assert r.returncode == 0, r.stderr
    summary = json.loads((folder / "summary.json").read_text())
    assert run_plot(folder).returncode == 0
    got = Counter(m.get("class").split()[1] for m in events_of(parse(folder / "evlplot.svg")))
    assert got == Counter(e["kind"] for e in summary["events"]) and sum(got.values()) > 0


@pytest.mark.skipif(not TOOL, reason="SPLINESCAN_EXE is not set")
def test_summary_and_tables_of_two_runs_are_refused(folder):
    """A run without --json in the folder of one with it leaves the earlier
    summary beside its own tables: the picture would title one spline and
    draw another's curve under the first one's markers."""
    good = folder / "good.spl"
    good.write_text((EXAMPLES / "peak.spl").read_text())
    assert run_tool(folder, "--peaks", "-e", "--json", "summary.json", "--output-dir", "s", good).returncode == 0
    assert run_plot(folder / "s").returncode == 0
    picture = (folder / "s" / "evlplot.svg").read_text()
    assert run_tool(folder, "-e", "--output-dir", "s", EXAMPLES / "spectrum.spl").returncode == 0
    assert (folder / "s" / "evlpeaks").read_text() == ""  # the first run's peak table is emptied, not left
    r = run_plot(folder / "s")
    assert r.returncode == 2
    assert re.fullmatch(r"splinescan-plot: \S+/s/evlres and \S+/s/summary\.json are not of one run: the summary's run "
                        r"wrote \d+ bytes to evlres \(fingerprint [0-9a-f]{16}\), \S+/s/evlres holds \d+ bytes "
                        r"\(fingerprint [0-9a-f]{16}\); run splinescan again with --json in that folder, or draw the "
                        r"folder of the run that wrote the summary\n", r.stderr), r.stderr
    assert (folder / "s" / "evlplot.svg").read_text() == picture  # the picture of the one run, untouched

    # The same for the Fourier table alone: a run with -F, then one without it.
    assert run_tool(folder, "-e", "-F", "0", "1", "0.25", "--json", "summary.json", "--output-dir", "f", good).returncode == 0
    assert run_tool(folder, "-e", "--output-dir", "f", good).returncode == 0
    r = run_plot(folder / "f")
    assert r.returncode == 2
    assert "/f/evlfour and " in r.stderr and "/f/evlfour holds 0 bytes" in r.stderr, r.stderr

    # A run with --no-table has no curve to draw, and says why.
    assert run_tool(folder, "-e", "--no-table", "--json", "summary.json", "--output-dir", "n", good).returncode == 0
    r = run_plot(folder / "n")
    assert r.returncode == 2
    assert r.stderr.endswith("/n/summary.json is of a run that wrote no evlres (--no-table, or it could not create it), so "
                             "it has no curve to draw; run splinescan again without --no-table\n"), r.stderr


# ---- what -o names -----------------------------------------------------------

def good_run(folder):
    write(folder, "evlres", GOOD_EVLRES)
    write(folder, "summary.json", GOOD_SUMMARY)


def leftovers(folder):
    """Temporary files of the picture program left in a folder."""
    return [p.name for p in Path(folder).iterdir() if p.name.startswith(".") and ".svg." in p.name]


def test_output_replaces_a_file_whole_and_keeps_a_link(folder):
    good_run(folder)
    # A link to a regular file: the file it leads to gets the picture, the link stays.
    (folder / "pics").mkdir()
    target = folder / "pics" / "real.svg"
    target.write_text("old")
    target.chmod(0o640)
    (folder / "link.svg").symlink_to("pics/real.svg")
    r = run_plot(folder, "-o", folder / "link.svg")
    assert r.returncode == 0, r.stderr
    assert (folder / "link.svg").is_symlink() and os.readlink(folder / "link.svg") == "pics/real.svg"
    assert len(events_of(parse(target))) == 1
    assert target.stat().st_mode & 0o777 == 0o640
    assert leftovers(folder) == [] and leftovers(folder / "pics") == []


def run_plot_limited(args, file_limit):
    """The picture program with files limited to file_limit bytes (a write beyond fails with EFBIG)."""
    import resource
    import signal

    def limit():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (file_limit, file_limit))
    return subprocess.run([PLOT, *map(str, args)], capture_output=True, text=True, timeout=60, preexec_fn=limit)


def test_failed_write_keeps_the_target_and_leaves_nothing(folder):
    good_run(folder)
    old = folder / "old.svg"
    old.write_text("the picture of an earlier run")
    r = run_plot_limited([folder, "-o", old], 2000)
    assert r.returncode == 1
    assert re.fullmatch(r"splinescan-plot: cannot write \S+/old\.svg: File too large; choose another file with -o\n",
                        r.stderr), r.stderr
    assert old.read_text() == "the picture of an earlier run"
    assert leftovers(folder) == []


def test_output_that_is_not_a_regular_file_is_written_in_place(folder):
    good_run(folder)
    # A link to standard output: the picture arrives on the pipe and the link stays.
    (folder / "out.svg").symlink_to("/proc/self/fd/1")
    r = subprocess.run([PLOT, folder, "-o", folder / "out.svg"], capture_output=True, timeout=60)
    assert r.returncode == 0, r.stderr
    assert r.stdout.startswith(b"<?xml") and r.stdout.rstrip().endswith(b"</svg>")
    assert (folder / "out.svg").is_symlink()
    # A pipe whose reader has gone: the write fails, the link stays.
    read_end, write_end = os.pipe()
    os.close(read_end)
    r = subprocess.run([PLOT, folder, "-o", folder / "out.svg"], stdout=write_end, stderr=subprocess.PIPE, timeout=60)
    os.close(write_end)
    assert r.returncode == 1 and b"Broken pipe" in r.stderr, r.stderr
    assert (folder / "out.svg").is_symlink()
    assert leftovers(folder) == []


@pytest.mark.skipif(os.geteuid() != 0, reason="mknod needs root")
def test_device_that_fails_is_never_removed(folder):
    good_run(folder)
    full = folder / "myfull"
    os.mknod(full, 0o666 | __import__("stat").S_IFCHR, os.makedev(1, 7))  # /dev/full
    r = run_plot(folder, "-o", full)
    assert r.returncode == 1
    assert "cannot write " + str(full) + ": No space left on device" in r.stderr
    assert __import__("stat").S_ISCHR(os.lstat(full).st_mode)


@pytest.mark.parametrize("name, extra", [
    ("evlres", []),
    ("summary.json", []),
    ("evlfour", []),
    ("points.txt", ["--data", "run/points.txt"]),
    ("link-to-evlres", []),
    ("../run/evlres", []),
], ids=["evlres", "summary", "evlfour", "data", "link-to-input", "other-spelling"])
def test_output_that_is_an_input_is_refused_untouched(folder, name, extra):
    run = folder / "run"
    run.mkdir()
    good_run(run)
    write(run, "evlfour", "0 28.3 0\n0.25 1 2\n")
    write(run, "points.txt", "0 1\n1 1.1\n")
    (run / "link-to-evlres").symlink_to("evlres")
    before = {p.name: p.read_bytes() for p in run.iterdir() if p.is_file()}
    r = run_plot("run", "-o", "run/" + name, *extra, cwd=folder)
    assert r.returncode == 2, r.stderr
    assert re.fullmatch(r"splinescan-plot: the picture run/\S+ would be written over run/\S+, which it is drawn from; "
                        r"name another file with -o\n", r.stderr), r.stderr
    assert {p.name: p.read_bytes() for p in run.iterdir() if p.is_file()} == before
    assert (run / "link-to-evlres").is_symlink() and leftovers(run) == []


# ---- the hint for a missing summary -------------------------------------------

@pytest.mark.skipif(not TOOL, reason="SPLINESCAN_EXE is not set")
@pytest.mark.parametrize("args", [["run_nojson"], ["run with blank"], [], ["--json", "elsewhere/s.json"]],
                         ids=["folder", "folder-with-blank", "working-directory", "named"])
def test_missing_summary_hint_works_as_printed(folder, args):
    import shlex
    run = folder / args[0] if args and not args[0].startswith("-") else folder
    run.mkdir(exist_ok=True)
    (folder / "elsewhere").mkdir()
    assert run_tool(run, "-e", EXAMPLES / "peak.spl").returncode == 0  # evlres, no summary
    r = run_plot(*args, cwd=folder)
    assert r.returncode == 2
    hint = re.search(r"does not exist; run splinescan with (.*?)(, or name the summary with --json FILE)?$", r.stderr.strip())
    assert hint, r.stderr
    # The hint followed as printed, from where the picture program ran, makes the whole run anew.
    for name in ("evlres", "evlsum", "evlfour"):
        (run / name).unlink()
    done = run_tool(folder, *shlex.split(hint.group(1)), "-e", EXAMPLES / "peak.spl")
    assert done.returncode == 0, done.stderr
    r = run_plot(*args, cwd=folder)
    assert r.returncode == 0, r.stderr


# ---- --hide and --data ----------------------------------------------------------

@pytest.mark.parametrize("args, message", [
    (["--hide", "saddle"], r"--hide: unknown event kind 'saddle'; the kinds are crossing, maximum, minimum, "
                           r"inflection, half-width; see splinescan-plot --help"),
    (["--hide", "maximum,,minimum"], r"--hide has an empty kind in 'maximum,,minimum'"),
    (["--hide"], r"--hide needs a list of kinds after it"),
    (["--data"], r"--data needs a file name after it"),
], ids=["unknown-kind", "empty-kind", "hide-without-list", "data-without-file"])
def test_hide_and_data_refusals(folder, args, message):
    good_run(folder)
    r = run_plot(folder, *args)
    assert r.returncode == 2 and re.search(message, r.stderr), r.stderr
    assert r.stderr.count("\n") == 1 and not (folder / "evlplot.svg").exists()


@pytest.mark.parametrize("text, status, message", [
    ("0 1\n1 2 3\n", 2, r"pts line 2 has 3 numbers; a data file holds two numbers per line, x and y"),
    ("0 1\n1,5 2\n", 2, r"pts line 2, number 1: '1,5' is not a number; .*not a comma"),
    (None, 1, r"cannot read \S*pts: No such file or directory"),
], ids=["three-numbers", "decimal-comma", "missing"])
def test_data_file_refusals(folder, text, status, message):
    good_run(folder)
    if text is not None:
        write(folder, "pts", text)
    r = run_plot(folder, "--data", folder / "pts")
    assert r.returncode == status and re.search(message, r.stderr), r.stderr
    assert not (folder / "evlplot.svg").exists()


def test_data_points_are_dots_under_the_curve(peak_run):
    folder, _ = peak_run
    # Samples of the curve; two fall on one pixel and are drawn once; x = 9 widens the range.
    write(folder, "pts", "# x y\n0.5 1.2\n\n2 3.5\n2.0001 3.5\n4 8.1\n9 1\n")
    r = run_plot(folder, "--data", folder / "pts")
    assert r.returncode == 0, r.stderr
    root = parse(folder / "evlplot.svg")
    dots = [c for c in root.iter(SVG + "circle") if c.get("class") == "data"]
    assert len(dots) == 4
    xmap, ymap = tick_map(root, axis="x"), tick_map(root, axis="y")
    for dot, (x, y) in zip(dots, [(0.5, 1.2), (2, 3.5), (4, 8.1), (9, 1)]):
        assert abs(float(dot.get("cx")) - xmap(x)) < 0.01 and abs(float(dot.get("cy")) - ymap(y)) < 0.01
    # Drawn before the curve, so the curve lies over them.
    order = [el.get("class") for el in root.iter() if el.get("class") in ("data", "curve")]
    assert order.index("curve") > order.index("data")
    assert "data (5 points)" in " ".join(t.text for t in root.iter(SVG + "text"))


def test_hidden_kinds_draw_no_markers_and_say_so(peak_run):
    folder, _ = peak_run
    r = run_plot(folder, "--hide", "inflection,crossing")
    assert r.returncode == 0, r.stderr
    root = parse(folder / "evlplot.svg")
    assert Counter(m.get("class").split()[1] for m in events_of(root)) == {"maximum": 1, "minimum": 1, "half-width": 2}
    legend = [t.text for g in root.iter(SVG + "g") if g.get("class") == "legend" for t in g.iter(SVG + "text")]
    notes = [legend[i:i + 2] for i in range(len(legend) - 1)]
    assert ["inflection (2)", "hidden (--hide)"] in notes and ["crossing (2)", "hidden (--hide)"] in notes
    assert any(el.get("class") == "hline level" for el in root.iter(SVG + "line"))  # the level stays


# ---- bounded memory ---------------------------------------------------------------

def test_million_events_are_thinned_in_bounded_memory(folder):
    import random
    rnd = random.Random(7)
    n = 10 ** 6
    make_evlres(folder / "evlres", [i / 250 for i in range(2001)], {})
    kinds = ["maximum", "minimum", "inflection"]
    spike = 654321  # the highest maximum of all, which must be drawn
    with open(folder / "summary.json", "w") as f:
        f.write('{"status": 0, "events": [')
        f.write(", ".join('{"pass": 1, "kind": "%s", "x": %r, "S": %r}'
                          % (kinds[i % 3], 8.0 * i / n, 30.0 if i == spike else 0.5 + rnd.random()) for i in range(n)))
        f.write("]}")
    assert (folder / "summary.json").stat().st_size > 50e6
    kib = rss_kib(folder)
    svg = folder / "evlplot.svg"
    assert svg.stat().st_size < 3e6
    root = parse(svg)
    markers = events_of(root)
    counts = Counter(m.get("class").split()[1] for m in markers)
    # No two markers of a kind overlap: their centres are a marker's width
    # (11 px) apart in x or in y; the panel of 680 x 560 px holds at most
    # (680 / 11) * (560 / 11) of them, and the random values fill it.
    for kind in kinds:
        at = [marker_centre(m) for m in markers if m.get("class").split()[1] == kind]
        assert 30 <= len(at) <= (680 // 11 + 1) * (560 // 11 + 1), (kind, len(at))
        for i, (x, y) in enumerate(at):
            assert all(abs(x - u) >= 11 - 0.02 or abs(y - v) >= 11 - 0.02 for u, v in at[i + 1:]), (kind, x, y)
    legend = " ".join(t.text for g in root.iter(SVG + "g") if g.get("class") == "legend" for t in g.iter(SVG + "text"))
    for kind in kinds:
        total = sum(1 for i in range(n) if kinds[i % 3] == kind)
        assert "%s (%d) %d drawn, %d hidden: overlap" % (kind, total, counts[kind], total - counts[kind]) in legend
    assert any("\nS = 30\n" in m.find(SVG + "title").text + "\n" for m in markers if "maximum" in m.get("class"))
    write_summary(folder, {"status": 0, "events": []})
    assert kib < rss_kib(folder) + 16 * 1024


# ---- peaks ----------------------------------------------------------------------------

def test_peaks_draw_prominence_and_fwhm_with_titles(folder):
    make_evlres(folder / "evlres", [i / 100 for i in range(801)], {})
    write_summary(folder, {"events": [], "peaks": [
        {"x": 2, "S": 5, "prominence": 4, "left_base": 0, "right_base": 4,
         "width_prominence": {"left": 1.2, "right": 2.8, "width": 1.6},
         "fwhm": {"left": 1.5, "right": 2.5, "width": 1.0}, "baseline": {"x0": 0, "S0": 1, "x1": 4, "S1": 3}},
        {"x": 6, "S": 4, "prominence": 2.5, "width_prominence": {"left": 5.5, "right": None, "width": None},
         "fwhm": {"left": 5.2, "right": None, "width": None}, "baseline": {"constant": 1}}]})
    r = run_plot(folder)
    assert r.returncode == 0, r.stderr
    root = parse(folder / "evlplot.svg")
    peaks = [g for g in root.iter(SVG + "g") if g.get("class") == "peak"]
    assert len(peaks) == 2
    xmap, ymap = tick_map(root, axis="x"), tick_map(root, axis="y")
    first = peaks[0].find(SVG + "title").text
    assert "peak at x = 2\nS = 5\nprominence = 4\n" in first and "FWHM = 1 (from 1.5 to 2.5)" in first
    line = {el.get("class"): el for el in peaks[0].iter(SVG + "line")}
    prom = line["prominence"]
    assert abs(float(prom.get("y1")) - ymap(5)) < 0.01 and abs(float(prom.get("y2")) - ymap(1)) < 0.01
    bar = line["peak-fwhm"]  # half way between the baseline at the apex (2) and the apex (5)
    assert abs(float(bar.get("y1")) - ymap(3.5)) < 0.01
    assert abs(float(bar.get("x1")) - xmap(1.5)) < 0.01 and abs(float(bar.get("x2")) - xmap(2.5)) < 0.01
    second = peaks[1].find(SVG + "title").text
    assert "FWHM = censored (from 5.2 to censored)" in second
    censored = next(el for el in peaks[1].iter(SVG + "line") if "peak-fwhm" in el.get("class"))
    assert censored.get("class") == "peak-fwhm censored" and abs(float(censored.get("y1")) - ymap(2.5)) < 0.01


def test_peak_areas_are_shaded_from_limit_to_limit_down_to_the_baseline(folder):
    # S = 0.5 + x/4 on [0, 8]: a ramp, so S at the limits is known.
    with open(folder / "evlres", "w") as f:
        for i in range(801):
            x = i / 100
            f.write(" %.16g %.16g 0\n" % (x, 0.5 + x / 4))
    write_summary(folder, {"events": [], "peaks": [
        # With an integration: its limits and its baseline segment.
        {"x": 2, "S": 1, "prominence": 0.5, "left_base": 0, "right_base": 8, "area": 0.75,
         "width_prominence": {"left": 1, "right": 3, "width": 2}, "fwhm": {"left": 1, "right": 3, "width": 2},
         "baseline": {"x0": 0, "S0": 0, "x1": 8, "S1": 0},
         "integration": {"mode": "drop", "start": 1, "end": 3, "baseline": {"x0": 1, "S0": 0.25, "x1": 3, "S1": 0.75},
                         "cluster": 1, "area_percent": 50, "valley_ratio": None}},
        # Without one (an older summary): the bases and the baseline there.
        {"x": 6, "S": 2, "prominence": 0.5, "left_base": 5, "right_base": 7,
         "width_prominence": {"left": 5.5, "right": 6.5, "width": 1}, "fwhm": {"left": 5.5, "right": 6.5, "width": 1},
         "baseline": {"constant": 0.5}}]})
    r = run_plot(folder)
    assert r.returncode == 0, r.stderr
    root = parse(folder / "evlplot.svg")
    xmap, ymap = tick_map(root, axis="x"), tick_map(root, axis="y")
    areas = [g for g in root.iter(SVG + "g") if g.get("class") == "peak-area"]
    assert [g.get("data-peak") for g in areas] == ["1", "2"]
    assert "integrated from 1 to 3\narea = 0.75" in areas[0].find(SVG + "title").text
    for g, (a, b, Sa, Sb) in zip(areas, [(1, 3, 0.25, 0.75), (5, 7, 0.5, 0.5)]):
        path = next(el for el in g.iter(SVG + "path") if el.get("class") == "area")
        points = [tuple(map(float, p.split(","))) for p in re.findall(r"-?[\d.]+,-?[\d.]+", path.get("d"))]
        xs = [p[0] for p in points]
        assert abs(min(xs) - xmap(a)) < 0.01 and abs(max(xs) - xmap(b)) < 0.01
        # Down the drop at a from the curve to the baseline, along the curve, and back down at b.
        assert abs(points[0][1] - ymap(Sa)) < 0.01 and abs(points[1][1] - ymap(0.5 + a / 4)) < 0.01
        assert abs(points[-2][1] - ymap(0.5 + b / 4)) < 0.01 and abs(points[-1][1] - ymap(Sb)) < 0.01
        for x, y in points[2:-2]:
            assert a <= (x - xmap(0)) / (xmap(1) - xmap(0)) <= b + 1e-9
        base = next(el for el in g.iter(SVG + "line") if el.get("class") == "peak-baseline")
        assert abs(float(base.get("y1")) - ymap(Sa)) < 0.01 and abs(float(base.get("y2")) - ymap(Sb)) < 0.01
        assert len([el for el in g.iter(SVG + "line") if el.get("class") == "peak-drop"]) == 2
    legend = next(g for g in root.iter(SVG + "g") if g.get("class") == "legend")
    assert "area, baseline" in [t.text for t in legend.iter(SVG + "text")]


def test_dips_drawn_upside_down_and_shoulders_as_markers_of_their_own(folder):
    # S = 2 + x/4 on [0, 8] for the shading; a peak with a shoulder on its
    # tail, a dip with one on its front.
    with open(folder / "evlres", "w") as f:
        for i in range(801):
            f.write(" %.16g %.16g 0\n" % (i / 100, 2 + i / 400))
    shoulder = lambda x, S, dS, side: {"x": x, "S": S, "dS": dS, "side": side,  # noqa: E731
                                       "left_inflection": None, "right_inflection": None}
    write_summary(folder, {"events": [], "peaks": [
        {"x": 2, "S": 5, "prominence": 2, "width_prominence": {"left": 1.5, "right": 2.5, "width": 1},
         "fwhm": {"left": 1.5, "right": 2.5, "width": 1}, "height": 2.5, "baseline": {"x0": 0, "S0": 2, "x1": 8, "S1": 4},
         "shoulders": [shoulder(2.8, 3.9, -1.5, "tail")]}], "dips": [
        {"x": 6, "S": 1, "depth": 2, "width_prominence": {"left": 5.5, "right": 6.5, "width": 1},
         "fwhm": {"left": 5.6, "right": 6.4, "width": 0.8}, "continuum_depth": 2.5, "area": 1.5,
         "baseline": {"x0": 0, "S0": 2, "x1": 8, "S1": 4.5},
         "integration": {"mode": "drop", "start": 5, "end": 7, "baseline": {"x0": 5, "S0": 3.25, "x1": 7, "S1": 3.75},
                         "cluster": 1, "area_percent": 100, "valley_ratio": None},
         "shoulders": [shoulder(5.3, 2.9, -2.0, "front")]}]})
    r = run_plot(folder)
    assert r.returncode == 0, r.stderr
    root = parse(folder / "evlplot.svg")
    xmap, ymap = tick_map(root, axis="x"), tick_map(root, axis="y")
    (dip,) = [g for g in root.iter(SVG + "g") if g.get("class") == "dip"]
    assert dip.get("data-dip") == "1"
    assert "dip at x = 6\nS = 1\ndepth = 2\n" in dip.find(SVG + "title").text
    line = {el.get("class"): el for el in dip.iter(SVG + "line")}
    # The depth up from the minimum, the FWHM bar half way up to the continuum (3.5 there).
    assert abs(float(line["depth"].get("y1")) - ymap(1)) < 0.01 and abs(float(line["depth"].get("y2")) - ymap(3)) < 0.01
    assert abs(float(line["dip-fwhm"].get("y1")) - ymap(2.25)) < 0.01
    assert abs(float(line["dip-fwhm"].get("x1")) - xmap(5.6)) < 0.01
    label = next(t for t in dip.iter(SVG + "text") if t.get("class") == "dip-label")
    assert label.text == "d1"
    (area,) = [g for g in root.iter(SVG + "g") if g.get("class") == "dip-area"]
    assert "dip d1: integrated from 5 to 7\narea = 1.5" in area.find(SVG + "title").text
    # The shoulders: one marker each, in x order, with what they are.
    (group,) = [g for g in root.iter(SVG + "g") if g.get("class") == "shoulders"]
    markers = [el for el in group if el.get("class") == "shoulder"]
    assert len(markers) == 2
    titles = [m.find(SVG + "title").text for m in markers]
    assert titles[0].startswith("shoulder (tail of the peak at x = 2)\nx = 2.8\nS = 3.9\nS' = -1.5")
    assert titles[1].startswith("shoulder (front of the dip at x = 6)\nx = 5.3")
    centre = marker_centre(markers[0])
    assert abs(centre[0] - xmap(2.8)) < 0.01 and abs(centre[1] - ymap(3.9)) < 1  # a pentagon: its box a little high
    legend = [t.text for g in root.iter(SVG + "g") if g.get("class") == "legend" for t in g.iter(SVG + "text")]
    assert "dip (1)" in legend and "shoulder (2)" in legend and "area, continuum" in legend


@pytest.mark.skipif(not TOOL, reason="SPLINESCAN_EXE is not set")
def test_peaks_of_the_tool_each_drawn_with_its_values(folder):
    r = run_tool(folder, "--peaks", "-b", "0.5", "--json", "summary.json", EXAMPLES / "spectrum.spl")
    assert r.returncode == 0, r.stderr
    peaks = json.loads((folder / "summary.json").read_text())["peaks"]
    assert len(peaks) >= 4
    assert run_plot(folder).returncode == 0
    root = parse(folder / "evlplot.svg")
    groups = [g for g in root.iter(SVG + "g") if g.get("class") == "peak"]
    assert len(groups) == len(peaks)
    ymap = tick_map(root)
    for g, p in zip(groups, peaks):
        title = g.find(SVG + "title").text
        assert "peak at x = %s\nS = %s\nprominence = %s\n" % (shortest(p["x"]), shortest(p["S"]), shortest(p["prominence"])) in title
        prom = next(el for el in g.iter(SVG + "line") if el.get("class") == "prominence")
        # Down to the base, and at least 10 px long (a tiny prominence stays visible).
        assert abs(float(prom.get("y1")) - ymap(p["S"])) < 0.01
        assert abs(float(prom.get("y2")) - max(ymap(p["S"] - p["prominence"]), float(prom.get("y1")) + 10)) < 0.01
        bars = [el for el in g.iter(SVG + "line") if "peak-fwhm" in el.get("class")]
        if p["fwhm"]["left"] is not None or p["fwhm"]["right"] is not None:
            # At half the height above the constant baseline of -b.
            assert abs(float(bars[0].get("y1")) - ymap(0.5 + p["height"] / 2)) < 0.01


# ---- the rendered picture ----------------------------------------------------

def png_pixels(data):
    """(width, height, rows of RGB(A) bytes) of an 8-bit truecolour PNG."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and colour in (2, 6)
            bpp = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, prev = [], bytearray(stride)
    for y in range(height):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return width, height, bpp, rows


def chromium():
    for name in ("chromium", "chromium-browser"):
        if shutil.which(name):
            return shutil.which(name)
    return None


def run_chromium(*args):
    """Headless chromium with a scratch profile; its standard output."""
    browser = chromium()
    if browser is None:
        pytest.skip("chromium is not installed: the picture was not rendered (apt-get install chromium)")
    with tempfile.TemporaryDirectory() as profile:
        cmd = [browser, "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
               "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile]
        if os.geteuid() == 0:
            cmd.append("--no-sandbox")
        return subprocess.run(cmd + list(args), capture_output=True, text=True, timeout=120).stdout


def rendered_colours(svg):
    """How many pixels of each RGB colour the picture shows in the browser."""
    png = svg.with_suffix(".png")
    run_chromium("--screenshot=" + str(png), "--window-size=1000,700", svg.as_uri())
    assert png.exists(), "chromium wrote no screenshot"
    width, height, bpp, rows = png_pixels(png.read_bytes())
    assert (width, height) == (1000, 700)
    colours = Counter()
    for row in rows:
        for i in range(0, len(row), bpp):
            colours[row[i:i + 3]] += 1
    return colours


def test_rendered_picture_shows_every_marker_colour(peak_run):
    folder, _ = peak_run
    assert run_plot(folder).returncode == 0
    colours = rendered_colours(folder / "evlplot.svg")
    assert len(colours) > 1
    # The fill of each kind of marker shows as solid pixels.
    for fill in ["1f77b4", "d62728", "2ca02c", "9467bd", "ff7f0e"]:
        assert colours[bytes.fromhex(fill)] >= 10, fill


def test_rendered_hide_and_data(peak_run):
    folder, _ = peak_run
    write(folder, "pts", "".join("%r %r\n" % (0.2 * i, 1 + 0.9 * i * (8 - 0.2 * i) / 4) for i in range(40)))
    assert run_plot(folder, "--hide", "inflection", "--data", folder / "pts").returncode == 0
    colours = rendered_colours(folder / "evlplot.svg")
    assert colours[bytes.fromhex("9467bd")] == 0          # no inflection diamond, in the panel or the legend
    assert colours[bytes.fromhex("d62728")] >= 10         # the other markers are there
    assert colours[bytes.fromhex("17becf")] >= 40         # the measured points


def text_boxes(svg, selector):
    """[text, x, y, width, height] of the elements the browser lays out for selector, and the frame's box."""
    page = svg.with_suffix(".html")
    body = svg.read_text().split("\n", 1)[1]  # without the XML declaration
    page.write_text("<!DOCTYPE html><html><body style='margin:0'>" + body + "<pre id='out'></pre><script>"
                    "const r = [];"
                    "for (const t of document.querySelectorAll(%s)) { const b = t.getBBox();"
                    "  r.push([t.textContent, b.x, b.y, b.width, b.height]); }"
                    "const f = document.querySelector('#main-panel rect.frame').getBBox();"
                    "document.getElementById('out').textContent = JSON.stringify([r, [f.x, f.y, f.width, f.height]]);"
                    "</script></body></html>" % json.dumps(selector))
    dom = run_chromium("--dump-dom", page.as_uri())
    m = re.search(r"<pre id=\"out\">(.*?)</pre>", dom)
    assert m, "chromium ran no script"
    return json.loads(m.group(1).replace("&quot;", '"'))


@pytest.mark.parametrize("fwhm", [{"left": None, "right": 0.5, "width": None}, {"left": 7.6, "right": None, "width": None},
                                  {"left": 0.1, "right": 0.4, "width": 0.3}], ids=["open-left", "open-right", "narrow"])
def test_rendered_labels_stay_inside_the_plot_area(folder, fwhm):
    # A half height near the top and a bar at the edge: the labels that used to run out of the frame.
    make_evlres(folder / "evlres", [i / 100 for i in range(801)], {})
    write_summary(folder, {**BASE, "halfheight": 0.7499, "background": {"S": 0.75, "how": "estimated"}, "fwhm": fwhm})
    assert run_plot(folder).returncode == 0
    boxes, (fx, fy, fw, fh) = text_boxes(folder / "evlplot.svg", "#main-panel g.fwhm text, #main-panel text.hline-label")
    assert len(boxes) == 3
    for text, x, y, w, h in boxes:
        assert fx <= x and x + w <= fx + fw and fy <= y and y + h <= fy + fh, (text, x, y, w, h)


# ---- numbered peaks, --xrange, marks of a least size ----------------------------------

def crosses(box, pts):
    """Whether the polyline pts passes through the box (x, y, w, h): a vertex inside, or a segment across."""
    x, y, w, h = box
    for (a, b), (c, d) in zip(pts, pts[1:]):
        for t in [i / 16 for i in range(17)]:
            X, Y = a + (c - a) * t, b + (d - b) * t
            if x < X < x + w and y < Y < y + h:
                return True
    return False


@pytest.mark.skipif(not TOOL, reason="SPLINESCAN_EXE is not set")
def test_peak_numbers_are_clear_of_the_curve_and_of_each_other(folder):
    r = run_tool(folder, "--peaks", "-e", "--json", "summary.json", EXAMPLES / "spectrum.spl")
    assert r.returncode == 0, r.stderr
    peaks = json.loads((folder / "summary.json").read_text())["peaks"]
    assert run_plot(folder).returncode == 0
    svg = folder / "evlplot.svg"
    root = parse(svg)
    groups = [g for g in root.iter(SVG + "g") if g.get("class") == "peak"]
    assert [g.get("data-peak") for g in groups] == [str(n) for n in range(1, len(peaks) + 1)]
    assert [g.find(SVG + "text").text for g in groups] == [str(n) for n in range(1, len(peaks) + 1)]
    boxes, frame = text_boxes(svg, "#main-panel text.peak-label")
    assert [b[0] for b in boxes] == [str(n) for n in range(1, len(peaks) + 1)]
    curve = path_points(next(p for p in root.iter(SVG + "path") if p.get("class") == "curve").get("d"))
    ymap, xmap = tick_map(root, axis="y"), tick_map(root, axis="x")
    for (text, x, y, w, h), p in zip(boxes, peaks):
        assert not crosses((x, y, w, h), curve), text
        assert y + h <= ymap(p["S"]) and x <= xmap(p["x"]) <= x + w  # above its apex
        assert frame[0] <= x and x + w <= frame[0] + frame[2] and frame[1] <= y
    for i, a in enumerate(boxes):
        for b in boxes[i + 1:]:
            assert a[1] + a[3] <= b[1] or b[1] + b[3] <= a[1] or a[2] + a[4] <= b[2] or b[2] + b[4] <= a[2]


def test_xrange_draws_that_range_only(peak_run):
    folder, summary = peak_run
    r = run_plot(folder, "--xrange", "3", "5", "-o", folder / "near.svg")
    assert r.returncode == 0, r.stderr
    root = parse(folder / "near.svg")
    xmap = tick_map(root, axis="x")
    main = next(g for g in root.iter(SVG + "g") if g.get("id") == "main-panel")
    ticks = [float(t.text) for t in main.iter(SVG + "text") if t.get("class") == "tick-label x"]
    assert min(ticks) >= 3 and max(ticks) <= 5 and abs(xmap(3) - 90) < 0.01 and abs(xmap(5) - 770) < 0.01
    titles = [m.find(SVG + "title").text for m in events_of(root)]
    xs = [float(re.search(r"\nx = (\S+)", t).group(1)) for t in titles]
    inside = [e for e in summary["events"] if 3 <= e["x"] <= 5]
    assert sorted(xs) == sorted(e["x"] for e in inside) and len(inside) < len(summary["events"])
    # The curve: the rows in the range and one neighbour on each side, cut by the frame's clip.
    curve = path_points(next(p for p in root.iter(SVG + "path") if p.get("class") == "curve").get("d"))
    assert all(90 <= x <= 770 for x, _ in curve[1:-1]) and curve[0][0] < 90 and curve[-1][0] > 770
    assert any(el.get("id") == "main-clip" for el in root.iter(SVG + "clipPath"))
    legend = " ".join(t.text for g in root.iter(SVG + "g") if g.get("class") == "legend" for t in g.iter(SVG + "text"))
    for kind in ("crossing", "inflection"):
        outside = sum(1 for e in summary["events"] if e["kind"] == kind and not 3 <= e["x"] <= 5)
        if outside:
            assert "%d outside the x range" % outside in legend
    # The y axis fits what lies in the range.
    ymap = tick_map(root, axis="y")
    ys = [y for _, y in curve[1:-1]]
    assert min(ys) >= 70 and max(ys) <= 630


def test_narrow_bar_and_short_line_are_drawn_at_least_10_px(folder):
    make_evlres(folder / "evlres", [i / 100 for i in range(801)], {})
    write_summary(folder, {**BASE, "fwhm": {"left": 4.0, "right": 4.001, "width": 0.001}, "peaks": [
        {"x": 2, "S": 5, "prominence": 1e-6, "height": 1e-6, "left_base": 1.9, "right_base": 2.1,
         "width_prominence": {"left": 1.9999, "right": 2.0001, "width": 0.0002},
         "fwhm": {"left": 1.9999, "right": 2.0001, "width": 0.0002}, "baseline": {"constant": 5}}]})
    assert run_plot(folder).returncode == 0
    root = parse(folder / "evlplot.svg")
    xmap = tick_map(root, axis="x")
    bar = next(g for g in root.iter(SVG + "g") if g.get("class") == "fwhm").find(SVG + "line")
    x1, x2 = float(bar.get("x1")), float(bar.get("x2"))
    assert abs(x2 - x1 - 10) < 0.02 and abs((x1 + x2) / 2 - xmap(4.0005)) < 0.02  # about its middle
    peak = next(g for g in root.iter(SVG + "g") if g.get("class") == "peak")
    lines = {el.get("class"): el for el in peak.iter(SVG + "line")}
    prom, pbar = lines["prominence"], lines["peak-fwhm"]
    assert abs(float(prom.get("y2")) - float(prom.get("y1")) - 10) < 0.02
    assert abs(float(pbar.get("x2")) - float(pbar.get("x1")) - 10) < 0.02
