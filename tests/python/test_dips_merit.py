"""--dips, --shoulders, --moments and --merit on curves fitted with SciPy,
against closed forms and independent quadratures: the moments of a Gaussian
against the truncated normal distribution's over the same limits, its
widths and tangent width against sigma, the plates and resolution of two
Gaussians by their formulas, the equivalent width of a dip against an
mpmath quadrature at 30 digits of (C - S)/C on the spline's own pieces, a
shoulder from SciPy's roots of S'', and the dips of the X-ray powder
pattern of test_peak_split.py turned upside down (200 - S: its peaks
become absorption lines on a continuum near 150) against the peaks of the
same spline negated.

The tool is the binary named by the environment variable SPLINESCAN."""
import json
import math
import os
import pathlib
import subprocess

import pytest

from test_peak_split import XRAY_PEAKS, xray_pattern

np = pytest.importorskip("numpy")
interpolate = pytest.importorskip("scipy.interpolate")
stats = pytest.importorskip("scipy.stats")
jsonschema = pytest.importorskip("jsonschema")
mpmath = pytest.importorskip("mpmath")

ROOT = pathlib.Path(__file__).resolve().parents[2]
SCHEMA = json.loads((ROOT / "doc" / "summary.schema.json").read_text())
BINARY = os.environ.get("SPLINESCAN")

pytestmark = pytest.mark.skipif(not BINARY, reason="SPLINESCAN names no splinescan binary")


def write_tck(path, tck, sign=1.0):
    """SciPy's (t, c, k) of a clamped spline in the tool's B-form (times sign)."""
    t, c, k = tck
    n = len(t) - k - 1
    brk = np.unique(t[k:n + 1])
    with open(path, "w") as f:
        f.write(f"{k + 1} {len(brk) - 1}\n")
        f.write(" ".join(repr(float(v)) for v in brk) + "\n")
        f.write(" ".join(repr(float(sign * v)) for v in np.asarray(c)[:n]) + "\n")


def run(folder, tck, *args, sign=1.0):
    write_tck(folder / "s.spl", tck, sign)
    proc = subprocess.run([BINARY, *args, "--json", "s.json", "--no-table", "s.spl"], cwd=folder,
                          capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr
    summary = json.loads((folder / "s.json").read_text())
    jsonschema.Draft202012Validator(SCHEMA).validate(summary)
    return summary


def gaussian(x, centre, sigma, area):
    return area / (sigma * np.sqrt(2 * np.pi)) * np.exp(-0.5 * ((x - centre) / sigma) ** 2)


def interpolated(x, y):
    b = interpolate.make_interp_spline(x, y, k=3)
    return (b.t, b.c, b.k)


def line_at(base, x):
    if "constant" in base:
        return base["constant"]
    return base["S0"] + (base["S1"] - base["S0"]) * (x - base["x0"]) / (base["x1"] - base["x0"])


def mp_integral(pp, base, a, b, over_continuum):
    """The integral from a to b of C - S, or of (C - S)/C, C the baseline
    line, S the polynomial pieces of pp evaluated in 30-digit arithmetic
    from their double coefficients: Gauss-Legendre quadrature in mpmath on
    each piece, where the integrand is smooth (a polynomial, or a
    polynomial over a line that does not vanish)."""
    mpmath.mp.dps = 30
    if "constant" in base:
        x0, S0, slope = mpmath.mpf(0), mpmath.mpf(base["constant"]), mpmath.mpf(0)
    else:
        x0, S0 = mpmath.mpf(base["x0"]), mpmath.mpf(base["S0"])
        slope = (mpmath.mpf(base["S1"]) - S0) / (mpmath.mpf(base["x1"]) - x0)
    cuts = [a] + [float(v) for v in pp.x if a < v < b] + [b]
    total = mpmath.mpf(0)
    for u, v in zip(cuts[:-1], cuts[1:]):
        i = min(max(int(np.searchsorted(pp.x, (u + v) / 2)) - 1, 0), len(pp.x) - 2)
        coef = [mpmath.mpf(float(q)) for q in pp.c[:, i]]
        left = mpmath.mpf(float(pp.x[i]))

        def f(t):
            c = S0 + slope * (t - x0)
            return (c - mpmath.polyval(coef, t - left)) / (c if over_continuum else 1)
        total += mpmath.quad(f, [mpmath.mpf(u), mpmath.mpf(v)], method="gauss-legendre")
    return float(total)


def test_the_moments_and_widths_of_a_gaussian(tmp_path):
    # sigma = 1 on [-8, 8], interpolated at steps of 1/200 (error ~1e-12).
    x = np.linspace(-8, 8, 3201)
    tck = interpolated(x, gaussian(x, 0, 1, 1))
    (p,) = run(tmp_path, tck, "--peaks", "--moments", "--merit", "--min-prominence", "1e-3")["peaks"]
    a, b = p["integration"]["start"], p["integration"]["end"]
    # The truncated normal distribution over the same limits (the baseline
    # there is below 1e-14).
    mean, var, skew, kurt = stats.truncnorm(a, b).stats(moments="mvsk")
    m = p["moments"]
    assert m["m0"] == p["area"]
    assert m["m0"] == pytest.approx(stats.norm.cdf(b) - stats.norm.cdf(a), rel=1e-10)
    assert m["centroid"] == pytest.approx(float(mean), abs=1e-10)
    assert m["variance"] == pytest.approx(float(var), rel=1e-9)
    assert m["skewness"] == pytest.approx(float(skew), abs=1e-8)
    assert m["excess"] == pytest.approx(float(kurt), abs=1e-8)
    # The width at 4.4 % of the height: 2 sqrt(2 ln(1/0.044)) sigma, about 5.
    assert p["w4_4"]["width"] == pytest.approx(2 * math.sqrt(2 * math.log(1 / 0.044)), rel=1e-9)
    # The tangents at the inflection points -+1 meet the baseline at -+2.
    assert p["tangent_width"]["left"] == pytest.approx(-2, abs=1e-9)
    assert p["tangent_width"]["width"] == pytest.approx(4, rel=1e-9)
    # A clean Gaussian has no shoulder.
    (q,) = run(tmp_path, tck, "--peaks", "--shoulders", "--min-prominence", "1e-3")["peaks"]
    assert q["shoulders"] == [] and q["kind"] == "peak"


def test_the_tangent_width_of_a_fitted_gaussian(tmp_path):
    # A Gaussian of sigma 1.5 and height 100 sampled every 0.05 with noise of
    # 0.1, fitted by a smoothing spline: its tangent width 4 sigma to what
    # the fit moves the inflection points and their slopes (a few 1e-3).
    rng = np.random.default_rng(5)
    x = np.linspace(-10, 10, 401)
    y = gaussian(x, 0.3, 1.5, 100 * 1.5 * math.sqrt(2 * math.pi)) + rng.normal(0, 0.1, x.size)
    tck = interpolate.splrep(x, y, k=3, s=x.size * 0.01)
    (p,) = run(tmp_path, tck, "--peaks", "--merit", "--min-prominence", "10")["peaks"]
    assert p["tangent_width"]["width"] == pytest.approx(6.0, abs=0.02)
    assert p["tangent_width"]["left"] + p["tangent_width"]["right"] == pytest.approx(0.6, abs=0.02)


def test_plates_resolution_and_selectivity_of_two_gaussians(tmp_path):
    # sigma 1 at 10 and 16: 6 sigma apart, each FWHM 2 sqrt(2 ln 2).
    x = np.linspace(0, 26, 5201)
    tck = interpolated(x, gaussian(x, 10, 1, 2) + gaussian(x, 16, 1, 1))
    for mode, want in (("half", 1.18 * 6 / (4 * math.sqrt(2 * math.log(2)))), ("tangent", 2 * 6 / 8)):
        first, second = run(tmp_path, tck, "--peaks", "--merit", "--resolution", mode, "--t0", "2",
                            "--min-prominence", "1e-3")["peaks"]
        w = [first["fwhm"]["width"], second["fwhm"]["width"]]
        wt = [first["tangent_width"]["width"], second["tangent_width"]["width"]]
        dx = second["x"] - first["x"]
        # The formulas on the table's own numbers, and the Gaussians' values.
        got = 1.18 * dx / (w[0] + w[1]) if mode == "half" else 2 * dx / (wt[0] + wt[1])
        assert first["resolution"] == pytest.approx(got, rel=1e-15)
        assert first["resolution"] == pytest.approx(want, rel=1e-4)
        assert second["resolution"] is None
        for p, apex, width in ((first, 10, w[0]), (second, 16, w[1])):
            assert p["plates"] == pytest.approx(5.54 * ((p["x"] - 2) / width) ** 2, rel=1e-15)
            assert p["plates"] == pytest.approx(5.54 * ((apex - 2) / (2 * math.sqrt(2 * math.log(2)))) ** 2, rel=1e-4)
            assert p["retention_factor"] == pytest.approx((p["x"] - 2) / 2, rel=1e-15)
            assert p["retention_factor"] == pytest.approx((apex - 2) / 2, rel=1e-6)
        assert first["selectivity"] is None
        assert second["selectivity"] == pytest.approx(second["retention_factor"] / first["retention_factor"], rel=1e-15)
        assert second["selectivity"] == pytest.approx(7 / 4, rel=1e-6)


def test_one_shoulder_on_the_tail(tmp_path):
    # A Gaussian of sigma 1 with one of area 0.2 and sigma 0.5 at 1.5 sigma on
    # its flank: no maximum of its own, one local maximum of S' < 0 after the
    # apex, at a root of S'' between two more.
    x = np.linspace(-8, 8, 3201)
    tck = interpolated(x, gaussian(x, 0, 1, 1) + gaussian(x, 1.5, 0.5, 0.2))
    pp = interpolate.PPoly.from_spline(tck)
    (p,) = run(tmp_path, tck, "--peaks", "--shoulders", "--min-prominence", "1e-3")["peaks"]
    assert p["kind"] == "peak"
    (sh,) = p["shoulders"]
    assert sh["side"] == "tail"
    roots = pp.derivative(2).roots(extrapolate=False)
    roots = np.sort(roots[(roots > p["x"]) & (roots < 4)])
    assert len(roots) == 3  # the inflection point before it, the shoulder, the one after
    assert sh["x"] == pytest.approx(roots[1], abs=1e-9)
    assert sh["left_inflection"]["x"] == pytest.approx(roots[0], abs=1e-9)
    assert sh["right_inflection"]["x"] == pytest.approx(roots[2], abs=1e-9)
    assert sh["dS"] == pytest.approx(float(pp.derivative()(sh["x"])), abs=1e-12) and sh["dS"] < 0
    assert sh["S"] == pytest.approx(float(pp(sh["x"])), abs=1e-14)
    # S' there is a local maximum: lower on both sides.
    d1 = pp.derivative()
    assert d1(sh["x"] - 0.05) < sh["dS"] > d1(sh["x"] + 0.05)


@pytest.mark.parametrize("slope", [0.0, 0.1])
def test_the_equivalent_width_of_a_gaussian_dip(tmp_path, slope):
    # A Gaussian dip of area 1 on the continuum 5 + slope x; with slope 0 the
    # continuum is given (-b 5, a polynomial over a constant), else it is the
    # line through the dip's limits (its bases: the maximum of S where the
    # slope of the Gaussian's flank is that of the continuum, and the range
    # end).
    x = np.linspace(-8, 8, 3201)
    tck = interpolated(x, 5 + slope * x - gaussian(x, 0, 1, 1))
    pp = interpolate.PPoly.from_spline(tck)
    args = ["--dips", "--min-prominence", "1e-3"] + (["-b", "5"] if slope == 0 else [])
    (d,) = run(tmp_path, tck, *args)["dips"]
    a, b = d["integration"]["start"], d["integration"]["end"]
    base = d["baseline"]
    assert ("constant" in base) == (slope == 0)
    assert d["equivalent_width"] == pytest.approx(mp_integral(pp, base, a, b, True), rel=1e-12)
    if slope == 0:
        assert d["equivalent_width"] == pytest.approx(1 / 5, rel=1e-6)  # the line's area over the continuum
    # The area between the continuum and S, and the depth below it.
    assert d["area"] == pytest.approx(mp_integral(pp, base, a, b, False), rel=1e-12)
    assert d["continuum_depth"] == pytest.approx(line_at(base, d["x"]) - d["S"], rel=1e-14)


@pytest.fixture(scope="module")
def absorption():
    """The X-ray pattern upside down, 200 - S: the B-spline coefficients
    200 - c (the B-splines sum to 1)."""
    t, c, k = xray_pattern()
    return (t, 200.0 - np.asarray(c), k)


def test_the_dips_of_a_pattern_upside_down_are_the_peaks_of_its_negation(tmp_path, absorption):
    extras = ["--shoulders", "--moments", "--merit", "--t0", "1", "--min-prominence", "3"]
    for split in ("valley", "skim", "drop"):  # drop last: its table is looked at below
        summary = run(tmp_path, absorption, "--dips", "--split", split, *extras)
        dips = summary["dips"]
        peaks = run(tmp_path, absorption, "--peaks", "--split", split, *extras, sign=-1.0)["peaks"]
        assert len(dips) == len(peaks) > 0

        def signs_of_s(p):
            q = json.loads(json.dumps(p))
            q["depth"] = q.pop("prominence")
            q["continuum_depth"] = q.pop("height")
            q["S"] = -q["S"]
            for key in ("S0", "S1", "constant"):
                if key in q["baseline"]:
                    q["baseline"][key] = -q["baseline"][key]
            for key in ("S0", "S1"):
                q["integration"]["baseline"][key] = -q["integration"]["baseline"][key]
            for sh in q["shoulders"]:
                for point in (sh, sh["left_inflection"], sh["right_inflection"]):
                    if point is not None:
                        point["S"], point["dS"] = -point["S"], -point["dS"]
            return q

        for d, p in zip(dips, peaks):
            assert {k: v for k, v in d.items() if k != "equivalent_width"} == signs_of_s(p)
    dips = summary["dips"]
    # Every line with a minimum of its own (44.0's, on the flank of 43.19, is
    # of depth below 3), every area and equivalent width positive; the small
    # line at 35.67 beside the one at 36.4 a rider by the skim's test.
    for c, _, _ in XRAY_PEAKS:
        if c != 44.0:
            assert min(abs(d["x"] - c) for d in dips) < 0.05, c
    assert all(d["area"] > 0 and d["equivalent_width"] > 0 for d in dips)
    assert [d["kind"] for d in dips if abs(d["x"] - 35.67) < 0.05] == ["rider"]
    assert all(d["kind"] == "peak" for d in dips if abs(d["x"] - 35.67) >= 0.05)
    # Each shoulder: a root of S'' (SciPy's, on its own pp form) where S' has
    # a local extremum of the sign of its side (S falls before a dip's
    # minimum, rises after it), inside its dip's flank.
    pp = interpolate.PPoly.from_spline(absorption)
    d1 = pp.derivative()
    roots = pp.derivative(2).roots(extrapolate=False)
    for d in dips:
        for sh in d["shoulders"]:
            assert np.min(np.abs(roots - sh["x"])) < 1e-9
            assert (sh["side"] == "tail") == (sh["x"] > d["x"])
            assert d["integration"]["start"] < sh["x"] < d["integration"]["end"]
            slope = float(d1(sh["x"]))
            assert sh["dS"] == pytest.approx(slope, rel=1e-9, abs=1e-9)
            assert (sh["dS"] > 0) == (sh["side"] == "tail")
            h = 1e-3
            assert abs(d1(sh["x"] - h)) > abs(sh["dS"]) < abs(d1(sh["x"] + h))
    # The equivalent width of the deepest line, by quadrature.
    d = max(dips, key=lambda d: d["depth"])
    a, b = d["integration"]["start"], d["integration"]["end"]
    assert d["equivalent_width"] == pytest.approx(mp_integral(pp, d["baseline"], a, b, True), rel=1e-12)
    assert d["area"] == pytest.approx(mp_integral(pp, d["baseline"], a, b, False), rel=1e-12)
