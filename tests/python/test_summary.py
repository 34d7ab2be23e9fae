"""The JSON summary (--json): valid against doc/summary.schema.json, the same
findings as the report lines, and values known independently of the tool.

The tool is the binary named by the environment variable SPLINESCAN."""
import json
import math
import os
import pathlib
import shutil
import subprocess

import pytest

jsonschema = pytest.importorskip("jsonschema")

ROOT = pathlib.Path(__file__).resolve().parents[2]
CASES = ROOT / "tests" / "cases"
SCHEMA = json.loads((ROOT / "doc" / "summary.schema.json").read_text())
BINARY = os.environ.get("SPLINESCAN")
LINE = "2 1\n0 1\n0 1\n"  # S = x on [0, 1] (tests/cases/fixtures/line.spl)

pytestmark = pytest.mark.skipif(not BINARY, reason="SPLINESCAN names no splinescan binary")

LABELS = {
    " root...": "crossing",
    " max....": "maximum",
    " min....": "minimum",
    " iflp...": "inflection",
    " 1/2w.pt": "half-width",
}


def run(args, folder, stdin=b""):
    """Runs the tool in folder with a summary; returns (process, summary)."""
    proc = subprocess.run([BINARY, *args, "--json", "summary.json"], cwd=folder, input=stdin,
                          capture_output=True, timeout=60)
    path = pathlib.Path(folder) / "summary.json"
    summary = json.loads(path.read_text()) if path.exists() else None
    if summary is not None:
        jsonschema.Draft202012Validator(SCHEMA).validate(summary)
    return proc, summary


def number(v):
    return float(v) if isinstance(v, str) else v


def g(v):
    """The report lines' %g text of a summary number."""
    return "%g" % number(v)


def report_values(line):
    """The numbers of a report line, as printed."""
    return [part.split("=")[1].strip().split()[0] for part in line.split("\t") if "=" in part]


def cases_with_findings():
    """The golden cases (tests/cases/AREA/CASE) whose run reports findings, as AREA/CASE."""
    for area in sorted(p for p in CASES.iterdir() if p.is_dir() and p.name != "fixtures"):
        for case in sorted(p for p in area.iterdir() if (p / "expected").is_dir()):
            stdout = case / "expected" / "stdout"
            status = (case / "expected" / "status").read_text().strip()
            if status == "0" and stdout.exists() and any(
                    key in stdout.read_text() for key in (*LABELS, " area...", " xtremes", " bckgrnd", " half-height")):
                yield "%s/%s" % (area.name, case.name)


def seed(case, folder):
    """Puts the input files of a golden case into folder: its files/ and the
    shared fixtures its fixtures file names (NAME, or NAME as TARGET)."""
    if (case / "files").exists():
        shutil.copytree(case / "files", folder, dirs_exist_ok=True)
    if (case / "fixtures").exists():
        for words in (line.split() for line in (case / "fixtures").read_text().splitlines()):
            if words:
                shutil.copyfile(CASES / "fixtures" / words[0], pathlib.Path(folder) / words[-1])


@pytest.mark.parametrize("name", list(cases_with_findings()))
def test_golden_case_summary_matches_its_report(name, tmp_path):
    case = CASES / name
    args = (case / "args").read_text().split("\n")[:-1] if (case / "args").exists() else []
    seed(case, tmp_path)
    stdin = (case / "stdin").read_bytes() if (case / "stdin").exists() else b""
    proc, summary = run(args, tmp_path, stdin)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.decode() == (case / "expected" / "stdout").read_text()  # the report does not change
    assert summary["status"] == 0

    # The numbers of the lines: %g, or with --full-precision texts that read
    # back to the summary's doubles.
    if "--full-precision" in args:
        def same(printed, values):
            return [float(p) for p in printed] == [number(v) for v in values]
    else:
        def same(printed, values):
            return printed == [g(v) for v in values]

    lines = proc.stdout.decode().splitlines()
    events = [line for line in lines if line[:8] in LABELS]
    assert len(events) == len(summary["events"])
    for line, event in zip(events, summary["events"]):
        assert LABELS[line[:8]] == event["kind"]
        assert event["pass"] == (2 if event["kind"] == "half-width" else 1)
        values = [event["x"], event["S"]] + ([event["dS"]] if "dS" in event else [])
        assert same(report_values(line), values), line

    area = [line for line in lines if line.startswith(" area...")]
    assert ("area" in summary) == bool(area)
    if area:
        a = summary["area"]
        assert same(report_values(area[0]), [a["xmin"], a["xmax"], a["A"]])
    count = [line for line in lines if line.startswith(" xtremes")]
    assert ("extrema" in summary) == bool(count)
    if count:
        assert report_values(count[0]) == [str(summary["extrema"])]
    background = [line for line in lines if line.startswith(" bckgrnd")]
    if background:
        assert same(report_values(background[0])[:1], [summary["background"]["S"]])
        how = "specified" if "specified" in background[0] else (
            "very uncertain" if "very uncertain" in background[0] else "estimated")
        assert summary["background"]["how"] == how
        half = [line for line in lines if line.startswith(" 1/2hght")]
        assert same(report_values(half[0])[:1], [summary["halfheight"]])
    if " half-height points cannot be determined" in lines:
        assert summary["halfheight"] is None and summary["halfheight_reason"]


def test_example_half_width_points_are_the_roots_of_s_minus_the_half_height(tmp_path):
    """examples/peak.spl: S = 4.5 solved on the B-form with SciPy, independently of the tool."""
    interpolate = pytest.importorskip("scipy.interpolate")
    import numpy as np

    proc, s = run(["-h", str(ROOT / "examples" / "peak.spl")], tmp_path)
    assert proc.returncode == 0
    k, _, *rest = (ROOT / "examples" / "peak.spl").read_text().split()
    k = int(k)
    brek = [float(v) for v in rest[:9]]
    coef = [float(v) for v in rest[9:]]
    knots = [brek[0]] * k + brek[1:-1] + [brek[-1]] * k
    pp = interpolate.PPoly.from_spline(interpolate.BSpline(np.array(knots), np.array(coef), k - 1))
    roots = sorted(r for r in pp.solve(4.5) if 0 <= r <= 8)
    assert s["background"] == {"S": 1, "how": "estimated"} or math.isclose(s["background"]["S"], 1, abs_tol=1e-12)
    assert s["halfheight"] == pytest.approx(4.5, abs=1e-12)
    assert s["peak"]["x"] == 4 and s["peak"]["S"] == 8
    assert len(roots) == 2
    tol = 4 * 2e-8 * 8  # twice the root finder's tolerance, at the farthest abscissa
    assert s["fwhm"]["left"] == pytest.approx(roots[0], abs=tol)
    assert s["fwhm"]["right"] == pytest.approx(roots[1], abs=tol)
    assert s["fwhm"]["width"] == s["fwhm"]["right"] - s["fwhm"]["left"]


# S(x) = 1 - x^2 on [-1, 1]: order 3, Bernstein coefficients 0, 2, 0.
PARABOLA = "3 1\n-1 1\n0 2 0\n"


def test_fwhm_of_a_parabola_is_root_two(tmp_path):
    (tmp_path / "p.spl").write_text(PARABOLA)
    proc, s = run(["-h", "p.spl"], tmp_path)
    assert proc.returncode == 0
    # One extremum, the maximum 1 at 0: background 0 (very uncertain), half height 1/2,
    # half-width points at -+1/sqrt(2).
    assert s["background"] == {"S": 0, "how": "very uncertain"}
    assert s["halfheight"] == 0.5
    assert s["peak"] == {"x": 0, "S": 1}
    assert s["fwhm"]["left"] == pytest.approx(-math.sqrt(0.5), abs=4e-8)
    assert s["fwhm"]["right"] == pytest.approx(math.sqrt(0.5), abs=4e-8)
    assert s["fwhm"]["width"] == pytest.approx(math.sqrt(2), abs=8e-8)
    assert s["input"] == {"file": "p.spl", "order": 3, "pieces": 1, "breakpoints": [-1, 1], "repeated_breakpoints": 0,
                          "size": len(PARABOLA), "fingerprint": s["input"]["fingerprint"]}
    assert s["grid"] == {"from": "default", "points": 2001, "xmin": -1, "xmax": 1, "step": 0.001}


def test_peak_cut_by_the_range_end_has_a_censored_width(tmp_path):
    (tmp_path / "p.spl").write_text(PARABOLA)
    proc, s = run(["-h", "-x", "-1", "0.5", "0.001", "p.spl"], tmp_path)
    assert proc.returncode == 0
    assert s["fwhm"]["left"] == pytest.approx(-math.sqrt(0.5), abs=4e-8)
    assert s["fwhm"]["right"] is None
    assert s["fwhm"]["width"] is None
    assert s["grid"]["from"] == "x"


def test_half_height_that_cannot_be_determined_is_null_with_a_reason(tmp_path):
    (tmp_path / "v.spl").write_text("3 1\n-1 1\n1 -1 1\n")  # S = x^2: only a minimum
    proc, s = run(["-h", "v.spl"], tmp_path)
    assert proc.returncode == 0
    assert s["halfheight"] is None
    assert "minima" in s["halfheight_reason"]
    assert "peak" not in s and "fwhm" not in s and "background" not in s
    assert s["extrema"] == 1


def test_warnings_standard_input_file_grid_and_specials(tmp_path):
    (tmp_path / "xs").write_text("0 0.5 1\n")
    proc, s = run(["-v", "abc", "-f", "xs", "-a", "-F", "0", "0.5", "0.25"], tmp_path, LINE.encode())
    assert proc.returncode == 0
    assert s["warnings"] == ['-v abc: "abc" is not a number; the level is 0']
    assert proc.stderr.decode() == "splinescan: warning: " + s["warnings"][0] + "\n"
    assert s["input"]["file"] is None
    assert s["grid"] == {"from": "file", "points": 3, "xmin": 0, "xmax": 1, "step": None}
    assert s["fourier"] == {"file": "evlfour", "rows": 3, "precision": "%g"}
    assert len((tmp_path / "evlfour").read_text().splitlines()) == 3
    assert s["area"] == {"xmin": 0, "xmax": 1, "A": 0.5}
    # The level 0 is touched at the first grid point only: no crossing.
    assert s["events"] == []


def test_summary_goes_to_the_output_folder_and_keeps_inf(tmp_path):
    (tmp_path / "s.spl").write_text(LINE)
    proc, _ = run(["-v", "inf", "--output-dir", "out", "s.spl"], tmp_path)
    assert proc.returncode == 0
    s = json.loads((tmp_path / "out" / "summary.json").read_text())
    jsonschema.Draft202012Validator(SCHEMA).validate(s)
    assert not (tmp_path / "summary.json").exists()
    assert (tmp_path / "out" / "evlres").read_text().count("\n") == 2001


def test_json_to_standard_output_is_refused(tmp_path):
    proc = subprocess.run([BINARY, "--json", "-"], cwd=tmp_path, input=LINE.encode(), capture_output=True)
    assert proc.returncode == 2
    assert b"--json -" in proc.stderr
    assert not (tmp_path / "evlres").exists()


def test_bytes_that_are_not_utf8_read_as_replacement_characters(tmp_path):
    # A file name and an unknown flag in Latin-1: the summary is valid UTF-8
    # and a strict JSON reader takes it; -0 keeps its sign as -0.0.
    name = b"caf\xe9.spl"
    (tmp_path / os.fsdecode(name)).write_bytes(b"2 1\n-1 1\n1 -1\n")   # S = -x
    proc = subprocess.run([BINARY, b"-\xe9", b"-x", b"-0", b"1", b"0.5", b"--json", b"s.json", name],
                          cwd=tmp_path, capture_output=True, timeout=60)
    assert proc.returncode == 0
    s = json.loads((tmp_path / "s.json").read_bytes().decode("utf-8"))     # strict: raises on a bad byte
    jsonschema.Draft202012Validator(SCHEMA).validate(s)
    assert s["input"]["file"] == "caf\ufffd.spl"
    assert s["warnings"][0].startswith('unknown flag "-\ufffd" ignored')
    assert b'unknown flag "-\xe9" ignored' in proc.stderr
    assert s["grid"]["xmin"] == 0.0 and math.copysign(1.0, s["grid"]["xmin"]) == -1.0
    assert isinstance(s["grid"]["xmin"], float)


def test_full_precision_numbers_read_back_to_the_summary_and_the_mathematics(tmp_path):
    """--full-precision: every number of a report line reads back to the
    double of the summary; the crossings of S = x - x^2 at 0.2 (by algebra)
    are (1 -+ sqrt(0.2))/2 to the last bit, the area 0.9^2/2 - 0.9^3/3 and
    the Fourier rows agree with the integrals done by quadrature to far more
    than the six digits of %g.  Without the option the same run prints %g."""
    np = pytest.importorskip("numpy")
    (tmp_path / "q.spl").write_text("3 1\n0 1\n0 0.5 0\n")  # x - x^2 on [0, 1]
    args = ["--exact", "-v", "0.2", "-e", "-a", "-F", "0.25", "1", "0.25", "-x", "0", "0.9", "0.1", "q.spl"]
    proc, s = run(["--full-precision", *args], tmp_path)
    assert proc.returncode == 0, proc.stderr
    assert s["fourier"] == {"file": "evlfour", "rows": 4, "precision": "shortest"}
    lines = proc.stdout.decode().splitlines()
    events = [line for line in lines if line[:8] in LABELS]
    assert len(events) == len(s["events"]) == 3
    for line, e in zip(events, s["events"]):
        x, S = (float(v) for v in report_values(line))
        assert (x, S) == (number(e["x"]), number(e["S"])), line
    roots = [x for x, e in ((number(e["x"]), e) for e in s["events"]) if e["kind"] == "crossing"]
    assert roots == [(1 - math.sqrt(0.2)) / 2, (1 + math.sqrt(0.2)) / 2]
    area = [line for line in lines if line.startswith(" area")]
    assert float(report_values(area[0])[2]) == number(s["area"]["A"])
    assert abs(number(s["area"]["A"]) - 0.162) <= 2 * math.ulp(0.162)
    rows = [[float(v) for v in row.split()] for row in (tmp_path / "evlfour").read_text().splitlines()]
    assert len(rows) == 4
    # Gauss-Legendre with 20 nodes on [0, 0.9]: for these smooth integrands
    # exact to rounding.
    nodes, weights = np.polynomial.legendre.leggauss(20)
    x, wt = 0.45 * (nodes + 1), 0.45 * weights
    for f, re, im in rows:
        w = 2 * math.pi * f
        want_re = float(np.sum(wt * (x - x * x) * np.cos(w * x)))
        want_im = -float(np.sum(wt * (x - x * x) * np.sin(w * x)))
        assert abs(re - want_re) < 1e-14 and abs(im - want_im) < 1e-14, (f, re, want_re, im, want_im)
    # The default: the same lines with %g, the rows "%g %g %g".
    proc, s = run(args, tmp_path)
    assert s["fourier"]["precision"] == "%g"
    for line, e in zip([l for l in proc.stdout.decode().splitlines() if l[:8] in LABELS], s["events"]):
        assert report_values(line) == [g(e["x"]), g(e["S"])], line
    for row, text in zip(rows, (tmp_path / "evlfour").read_text().splitlines()):
        assert text == "%g %g %g" % tuple(row)


def test_interrupted_fourier_table_summary_is_valid(tmp_path):
    """SIGTERM in a Fourier table of 10^7 rows: the summary, valid against the
    schema, names the step and the rows written, which evlfour holds whole."""
    import signal
    import time
    (tmp_path / "s.spl").write_text(LINE)
    proc = subprocess.Popen([BINARY, "-a", "-F", "0", "1e4", "0.001", "--threads", "1", "--json", "summary.json", "s.spl"],
                            cwd=tmp_path, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    for _ in range(6000):  # the table starts right after the area line
        if (tmp_path / "evlsum").exists() and "area" in (tmp_path / "evlsum").read_text():
            break
        time.sleep(0.005)
    time.sleep(0.1)
    proc.send_signal(signal.SIGTERM)
    out, err = proc.communicate(timeout=60)
    assert proc.returncode == 128 + signal.SIGTERM, err
    s = json.loads((tmp_path / "summary.json").read_text())
    jsonschema.Draft202012Validator(SCHEMA).validate(s)
    rows = (tmp_path / "evlfour").read_text()
    assert rows.endswith("\n") and all(len(r.split()) == 3 for r in rows.splitlines())
    assert s["interrupted"]["step"] == "fourier"
    assert s["interrupted"]["rows_done"] == s["fourier"]["rows"] == rows.count("\n")
    assert s["area"]["A"] == 0.5 and out.decode() == " area...[ x = 0 \tx = 1 ]  \tA = 0.5\n"
