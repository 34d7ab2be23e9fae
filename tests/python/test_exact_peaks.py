"""--exact and --peaks against SciPy: the exact events against the roots of
SciPy's piecewise polynomials, the peak table against find_peaks,
peak_prominences and peak_widths on dense samples and against exact
integrals of the pieces.

The tool is the binary named by the environment variable SPLINESCAN."""
import json
import os
import pathlib
import subprocess

import pytest

np = pytest.importorskip("numpy")
interpolate = pytest.importorskip("scipy.interpolate")
signal = pytest.importorskip("scipy.signal")
jsonschema = pytest.importorskip("jsonschema")

ROOT = pathlib.Path(__file__).resolve().parents[2]
SCHEMA = json.loads((ROOT / "doc" / "summary.schema.json").read_text())
BINARY = os.environ.get("SPLINESCAN")

pytestmark = pytest.mark.skipif(not BINARY, reason="SPLINESCAN names no splinescan binary")


def write_bspline(path, b):
    """A clamped SciPy BSpline in the tool's B-form: order, pieces, the base
    interval's knots (interior ones as often as they repeat), coefficients."""
    k = b.k
    t = np.asarray(b.t)
    n = len(t) - k - 1
    brk = t[k:n + 1]
    c = np.asarray(b.c)[:n]
    with open(path, "w") as f:
        f.write(f"{k + 1} {len(brk) - 1}\n")
        f.write(" ".join(repr(float(v)) for v in brk) + "\n")
        f.write(" ".join(repr(float(v)) for v in c) + "\n")


def run(folder, *args):
    proc = subprocess.run([BINARY, *args, "--json", "s.json", "spline.spl"], cwd=folder, capture_output=True,
                          timeout=120, text=True)
    assert proc.returncode == 0, proc.stderr
    summary = json.loads((pathlib.Path(folder) / "s.json").read_text())
    jsonschema.Draft202012Validator(SCHEMA).validate(summary)
    return proc, summary


def spectrum(seed=3):
    """Four Gaussians (widths 1, 3, 0.6, 1.5) on a baseline rising from 0.5
    to 2.5, sampled with a little noise and fitted by least squares."""
    rng = np.random.default_rng(seed)
    x = np.linspace(0, 60, 1201)
    centres, widths, heights = [10, 24, 38, 50], [1, 3, 0.6, 1.5], [5, 3, 4, 2]
    y = 0.5 + 2 * x / 60
    for c, w, h in zip(centres, widths, heights):
        y = y + h * np.exp(-0.5 * ((x - c) / w) ** 2)
    y = y + rng.normal(0, 0.002, x.size)
    knots = np.linspace(0, 60, 241)[1:-1]
    t = np.r_[[0] * 4, knots, [60] * 4]
    return interpolate.make_lsq_spline(x, y, t, k=3)


def test_exact_crossings_and_extrema_are_scipys_roots(tmp_path):
    b = spectrum()
    write_bspline(tmp_path / "spline.spl", b)
    level = 3.0
    _, s = run(tmp_path, "--exact", "-v", str(level), "-e")
    assert s["grid"]["exact"] is True
    pp = interpolate.PPoly.from_spline(b)
    for kind, poly, lev in (("crossing", pp, level), ("extremum", pp.derivative(), 0.0)):
        want = poly.solve(lev, extrapolate=False)
        want = np.unique(want[(want >= 0) & (want <= 60)])
        if kind == "crossing":
            got = np.array([e["x"] for e in s["events"] if e["kind"] == "crossing"])
        else:
            got = np.array([e["x"] for e in s["events"] if e["kind"] in ("maximum", "minimum")])
            # SciPy's roots of S' include the range ends where S' is 0; the tool
            # reports those as extrema too.
        assert len(got) == len(want), (kind, got, want)
        assert np.allclose(got, want, rtol=0, atol=1e-9), kind
        assert all(e["multiplicity"] == 1 for e in s["events"])


def test_peak_table_against_find_peaks_on_dense_samples(tmp_path):
    b = spectrum()
    write_bspline(tmp_path / "spline.spl", b)
    proc, s = run(tmp_path, "--peaks", "--min-prominence", "0.5")
    peaks = s["peaks"]
    assert [round(p["x"]) for p in peaks] == [10, 24, 38, 50]
    # Dense samples of the same spline: the sampled peaks, prominences and
    # widths at half prominence agree within the sampling error.
    xs = np.linspace(0, 60, 600001)
    ys = b(xs)
    dx = xs[1] - xs[0]
    idx, props = signal.find_peaks(ys, prominence=0.5)
    assert len(idx) == len(peaks)
    widths = signal.peak_widths(ys, idx, rel_height=0.5, prominence_data=(props["prominences"], props["left_bases"],
                                                                           props["right_bases"]))
    for p, i, prom, w in zip(peaks, idx, props["prominences"], widths[0]):
        assert abs(p["x"] - xs[i]) <= dx
        assert abs(p["prominence"] - prom) < 1e-6
        assert abs(p["width_prominence"]["width"] - w * dx) < 2 * dx
    # The four report lines follow the others, one a peak.
    lines = [line for line in proc.stdout.splitlines() if line.startswith(" peak...")]
    assert len(lines) == 4
    # The table file holds the same numbers as the summary, to the last bit.
    rows = (tmp_path / "evlpeaks").read_text().splitlines()
    header = rows[0].split("\t")
    assert header[:3] == ["x", "S", "prominence"]
    for row, p in zip(rows[1:], peaks):
        fields = dict(zip(header, row.split("\t")))
        assert float(fields["x"]) == p["x"]
        assert float(fields["fwhm"]) == p["fwhm"]["width"]
        assert fields["baseline_constant"] == ""


@pytest.mark.parametrize("split", ["bases", "drop", "valley"])
def test_peak_fields_against_exact_pieces(tmp_path, split):
    b = spectrum()
    write_bspline(tmp_path / "spline.spl", b)
    _, s = run(tmp_path, "--peaks", "--min-prominence", "0.5", "--split", split)
    pp = interpolate.PPoly.from_spline(b)
    for p in s["peaks"]:
        base, integ = p["baseline"], p["integration"]
        a, z = integ["start"], integ["end"]
        slope = (base["S1"] - base["S0"]) / (base["x1"] - base["x0"])
        line = lambda x: base["S0"] + slope * (x - base["x0"])
        if split == "bases":
            assert base["x0"] == p["left_base"] == a and base["x1"] == p["right_base"] == z
        elif split == "valley":
            assert (base["x0"], base["x1"]) == (a, z)
        assert integ["mode"] == split
        assert integ["baseline"]["S0"] == pytest.approx(line(a), abs=1e-12)
        assert p["height"] == pytest.approx(p["S"] - line(p["x"]), abs=1e-12)
        # Every width point is where S - baseline is the fraction of the height, inside the limits.
        for name, frac in (("fwhm", 0.5), ("w10", 0.1), ("w5", 0.05)):
            for side in ("left", "right"):
                x = p[name][side]
                if x is None:
                    continue
                assert float(b(x)) - line(x) == pytest.approx(frac * p["height"], abs=1e-9)
                assert a <= x <= z
            assert p["fwhm"]["left"] < p["x"] < p["fwhm"]["right"]
        w10, w5 = p["w10"], p["w5"]
        if p["asymmetry"] is not None:
            assert p["asymmetry"] == pytest.approx((w10["right"] - p["x"]) / (p["x"] - w10["left"]), rel=1e-12)
        if p["tailing"] is not None:
            assert p["tailing"] == pytest.approx((w5["right"] - w5["left"]) / (2 * (p["x"] - w5["left"])), rel=1e-12)
        # The area between the curve and the baseline, from SciPy's integral of the pieces.
        want = pp.integrate(a, z) - (z - a) * (line(a) + line(z)) / 2
        assert p["area"] == pytest.approx(want, rel=1e-11, abs=1e-11)


def test_the_same_events_whatever_the_grid_and_threads(tmp_path):
    b = spectrum()
    write_bspline(tmp_path / "spline.spl", b)
    outs = []
    for args in (["--threads", "1"], ["-x", "0", "60", "7", "--threads", "2"], ["-x", "0", "60", "0.0005", "--threads", "4"]):
        _, s = run(tmp_path, "--exact", "-h", "-i", "-v", "2", "--peaks", *args)
        outs.append((s["events"], s["peaks"], s["fwhm"]))
    assert outs[0] == outs[1] == outs[2]


def test_without_the_new_options_nothing_changes(tmp_path):
    b = spectrum()
    write_bspline(tmp_path / "spline.spl", b)
    _, s = run(tmp_path, "-e")
    assert "exact" not in s["grid"] and "peaks" not in s
    assert all("multiplicity" not in e for e in s["events"])
    assert not (tmp_path / "evlpeaks").exists()
