"""--peaks with --split on curves fitted with SciPy: two Gaussians of known
areas at several resolutions, an X-ray powder pattern made here (peaks of
known areas, a shoulder, a sloped background, noise; fitted with splrep)
and the electrocardiogram shipped with SciPy.  The limits are checked
against SciPy's own roots of S' on the pieces, the areas against SciPy's
integrals of the pieces and, where the peaks are resolved, the true areas.

The tool is the binary named by the environment variable SPLINESCAN."""
import json
import os
import pathlib
import subprocess
import warnings

import pytest

np = pytest.importorskip("numpy")
interpolate = pytest.importorskip("scipy.interpolate")
jsonschema = pytest.importorskip("jsonschema")

ROOT = pathlib.Path(__file__).resolve().parents[2]
SCHEMA = json.loads((ROOT / "doc" / "summary.schema.json").read_text())
BINARY = os.environ.get("SPLINESCAN")

pytestmark = pytest.mark.skipif(not BINARY, reason="SPLINESCAN names no splinescan binary")


def write_tck(path, tck):
    """SciPy's (t, c, k) of a clamped spline in the tool's B-form."""
    t, c, k = tck
    n = len(t) - k - 1
    brk = np.unique(t[k:n + 1])
    with open(path, "w") as f:
        f.write(f"{k + 1} {len(brk) - 1}\n")
        f.write(" ".join(repr(float(v)) for v in brk) + "\n")
        f.write(" ".join(repr(float(v)) for v in np.asarray(c)[:n]) + "\n")


def peaks(folder, tck, *args):
    write_tck(folder / "s.spl", tck)
    proc = subprocess.run([BINARY, "--peaks", *args, "--json", "s.json", "--no-table", "s.spl"], cwd=folder,
                          capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr
    summary = json.loads((folder / "s.json").read_text())
    jsonschema.Draft202012Validator(SCHEMA).validate(summary)
    return summary["peaks"]


def lowest_between(pp, a, b):
    """The lowest point of S on [a, b] among SciPy's roots of S' and the ends."""
    xs = pp.derivative().solve(0.0, extrapolate=False)
    xs = np.concatenate([[a, b], xs[(xs > a) & (xs < b)]])
    return xs[np.argmin(pp(xs))]


def cluster_integrals(pp, found):
    """Per cluster: the integral of S - baseline over it, from SciPy's pieces."""
    out = {}
    for p in found:
        i = p["integration"]
        out.setdefault(i["cluster"], []).append(p)
    sums = {}
    for c, members in out.items():
        a, b = members[0]["integration"]["start"], members[-1]["integration"]["end"]
        line = members[0]["baseline"]
        at = lambda x: line["S0"] + (line["S1"] - line["S0"]) * (x - line["x0"]) / (line["x1"] - line["x0"])  # noqa: E731
        sums[c] = (pp.integrate(a, b) - (b - a) * (at(a) + at(b)) / 2, sum(p["area"] for p in members))
    return sums


def gaussian(x, centre, sigma, area):
    return area / (sigma * np.sqrt(2 * np.pi)) * np.exp(-0.5 * ((x - centre) / sigma) ** 2)


@pytest.mark.parametrize("resolution", [0.8, 1.0, 1.5, 2.5])
def test_two_gaussians_split_at_their_valley(tmp_path, resolution):
    # Areas 3 and 1, sigma 1: the resolution is the distance of the apexes
    # over 4 sigma.  The spline interpolates dense samples on [-10, d + 10].
    d = 4.0 * resolution
    x = np.linspace(-10, d + 10, 4001)
    y = gaussian(x, 0, 1, 3) + gaussian(x, d, 1, 1)
    b = interpolate.make_interp_spline(x, y, k=3)
    pp = interpolate.PPoly.from_spline(b)
    found = peaks(tmp_path, (b.t, b.c, b.k))
    assert len(found) == 2
    first, second = found
    # One cluster; the limit between them is the exact minimum between the apexes.
    assert first["integration"]["cluster"] == second["integration"]["cluster"] == 1
    v = first["integration"]["end"]
    assert v == second["integration"]["start"]
    assert v == pytest.approx(lowest_between(pp, first["x"], second["x"]), abs=1e-9)
    # Each area the integral of the pieces between its limits above the
    # cluster's baseline; the two add up to the cluster's integral.
    for p in found:
        a, z = p["integration"]["start"], p["integration"]["end"]
        base = p["integration"]["baseline"]
        assert p["area"] == pytest.approx(pp.integrate(a, z) - (z - a) * (base["S0"] + base["S1"]) / 2, rel=1e-12, abs=1e-14)
        assert p["area"] > 0 and not p["below_baseline"]
    (want, got), = cluster_integrals(pp, found).values()
    assert got == pytest.approx(want, rel=1e-12)
    assert first["integration"]["area_percent"] + second["integration"]["area_percent"] == pytest.approx(100)
    if resolution >= 1.5:
        # Resolved: the drop areas are the Gaussians' to what crosses the drop
        # line (a tail of erfc(v / sqrt 2) of each).
        from math import erfc, sqrt
        loss = 3 * erfc(v / sqrt(2)) / 2 + 1 * erfc((d - v) / sqrt(2)) / 2
        assert first["area"] == pytest.approx(3, abs=2 * loss + 1e-9)
        assert second["area"] == pytest.approx(1, abs=2 * loss + 1e-9)
    # Against the same valley the valley ratio: the lower peak's height over the valley's.
    assert first["integration"]["valley_ratio"] == pytest.approx(
        min(first["height"], second["height"]) / float(b(v)), rel=1e-6)


def pseudo_voigt(x, centre, fwhm, area, eta=0.5):
    g = np.sqrt(4 * np.log(2) / np.pi) / fwhm * np.exp(-4 * np.log(2) * ((x - centre) / fwhm) ** 2)
    lorentz = (2 / np.pi / fwhm) / (1 + 4 * ((x - centre) / fwhm) ** 2)
    return area * (eta * lorentz + (1 - eta) * g)


# An X-ray powder pattern: 4001 points from 20 to 60 degrees, pseudo-Voigt
# peaks (centre, FWHM, area) on a background falling from 60 to 40, a
# shoulder at 35.67 on the flank of the peak at 36.4, noise of 1 count.
XRAY_PEAKS = [(28.1, 0.5, 30), (35.67, 0.45, 25), (36.4, 0.5, 90), (38.9, 0.6, 60), (43.19, 0.55, 400),
              (44.0, 0.5, 40), (50.7, 0.7, 80), (55.0, 0.6, 10)]


def xray_pattern():
    """The smoothing spline (t, c, k) of the pattern."""
    rng = np.random.default_rng(1)
    x = np.linspace(20, 60, 4001)
    y = 60 - 0.5 * (x - 20) + rng.normal(0, 1.0, x.size)
    for c, w, a in XRAY_PEAKS:
        y = y + pseudo_voigt(x, c, w, a)
    return interpolate.splrep(x, y, k=3, s=x.size * 1.0)


@pytest.fixture(scope="module")
def xray():
    return xray_pattern()


def test_xray_pattern_every_area_positive_and_the_main_peak_between_its_valleys(tmp_path, xray):
    pp = interpolate.PPoly.from_spline(xray)
    by_mode = {}
    for mode in ("drop", "skim", "bases"):
        by_mode[mode] = peaks(tmp_path, xray, "--split", mode, "--min-prominence", "3")
    drop = by_mode["drop"]
    apexes = [p["x"] for p in drop]
    # Every peak of the pattern with a maximum of its own (44.0 is a shoulder
    # without one, on the flank of 43.19).
    for c, _, _ in XRAY_PEAKS:
        if c != 44.0:
            assert min(abs(a - c) for a in apexes) < 0.05, c
    for p in drop:
        assert p["area"] > 0, p["x"]
    # The shoulder has a negative area between the prominence bases, which
    # reach back over the peak at 28.1; not between its valleys.
    shoulder = next(p for p in by_mode["bases"] if abs(p["x"] - 35.67) < 0.05)
    assert shoulder["area"] < 0 and shoulder["below_baseline"]
    # The main peak: its limits are the valleys to its neighbours (the lowest
    # points between the apexes, from SciPy's roots of S').
    n = min(range(len(drop)), key=lambda i: abs(drop[i]["x"] - 43.19))
    main = drop[n]
    assert main["integration"]["start"] == pytest.approx(lowest_between(pp, drop[n - 1]["x"], main["x"]), abs=1e-9)
    assert main["integration"]["end"] == pytest.approx(lowest_between(pp, main["x"], drop[n + 1]["x"]), abs=1e-9)
    assert main["integration"]["end"] - main["integration"]["start"] < 8  # not the 22 degrees of its bases
    # Its area the true one to what overlaps the neighbours' (Lorentzian) tails.
    assert main["area"] == pytest.approx(400, rel=0.1)
    # The drop areas of each cluster add up to its integral.
    for want, got in cluster_integrals(pp, drop).values():
        assert got == pytest.approx(want, rel=1e-12, abs=1e-9)
    # skim: the shoulder, small on the flank of 36.4, is cut off by a tangent;
    # its parent keeps the rest, so the two add up to their drop areas.
    skim = by_mode["skim"]
    rider = next(i for i, p in enumerate(skim) if abs(p["x"] - 35.67) < 0.05)
    assert skim[rider]["integration"]["mode"] == "skim"
    parent = skim[rider + 1]
    assert abs(parent["x"] - 36.4) < 0.05 and parent["integration"]["start"] == drop[rider]["integration"]["start"]
    assert skim[rider]["area"] + parent["area"] == pytest.approx(drop[rider]["area"] + drop[rider + 1]["area"], rel=1e-12)
    assert 0 < skim[rider]["area"] < drop[rider]["area"]


@pytest.fixture(scope="module")
def ecg():
    """The first 10 s of SciPy's electrocardiogram (360 Hz), interpolated."""
    misc = pytest.importorskip("scipy.misc")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # scipy.misc.electrocardiogram is deprecated in favour of scipy.datasets
        y = misc.electrocardiogram()[:3600]
    return interpolate.splrep(np.arange(y.size) / 360.0, y, k=3, s=0)


def test_ecg_every_beat_between_its_valleys(tmp_path, ecg):
    pp = interpolate.PPoly.from_spline(ecg)
    found = peaks(tmp_path, ecg, "--min-prominence", "1.4")
    # The R peaks, about 0.5 s apart (the T waves have prominences near 1).
    assert 15 <= len(found) <= 25
    assert all(0.3 < b["x"] - a["x"] < 0.9 for a, b in zip(found, found[1:]))
    for n, p in enumerate(found):
        assert p["area"] > 0, p["x"]
        i = p["integration"]
        if 0 < n < len(found) - 1:
            assert i["start"] == pytest.approx(lowest_between(pp, found[n - 1]["x"], p["x"]), abs=1e-9)
            assert i["end"] == pytest.approx(lowest_between(pp, p["x"], found[n + 1]["x"]), abs=1e-9)
        # An R peak some 20 ms wide at half its height, not the 100 ms and
        # more its far bases give.
        assert p["fwhm"]["width"] is not None and p["fwhm"]["width"] < 0.05
    tallest = max(found, key=lambda p: p["S"])
    assert tallest["integration"]["end"] - tallest["integration"]["start"] < 1.0
    for want, got in cluster_integrals(pp, found).values():
        assert got == pytest.approx(want, rel=1e-11, abs=1e-12)


def test_window_and_filters_against_their_definitions(tmp_path, xray):
    everything = peaks(tmp_path, xray, "--min-prominence", "3")
    # --window: no limit further than W from its apex; a cut limit is apex -+ W.
    cut = peaks(tmp_path, xray, "--min-prominence", "3", "--window", "0.8")
    assert [p["x"] for p in cut] == [p["x"] for p in everything]
    for p in cut:
        i = p["integration"]
        assert i["start"] >= p["x"] - 0.8 and i["end"] <= p["x"] + 0.8
    assert any(p["integration"]["end"] == p["x"] + 0.8 or p["integration"]["start"] == p["x"] - 0.8 for p in cut)
    # --min-distance: of two apexes closer than D the higher stays.
    apart = peaks(tmp_path, xray, "--min-prominence", "3", "--min-distance", "1.0")
    xs = [p["x"] for p in apart]
    assert all(b - a >= 1.0 for a, b in zip(xs, xs[1:]))
    left_out = [p for p in everything if p["x"] not in xs]
    assert left_out and all(any(abs(p["x"] - q["x"]) < 1.0 and q["S"] >= p["S"] for q in apart) for p in left_out)
    # --min-height and --min-width: every peak left at least that high and wide.
    for flag, value, field in (("--min-height", 50.0, lambda p: p["height"]), ("--min-width", 0.55, None)):
        kept = peaks(tmp_path, xray, "--min-prominence", "3", flag, str(value))
        assert 0 < len(kept) < len(everything)
        for p in kept:
            if field:
                assert field(p) >= value
            else:
                i, w = p["integration"], p["fwhm"]
                left = w["left"] if w["left"] is not None else i["start"]
                right = w["right"] if w["right"] is not None else i["end"]
                assert right - left >= value


def test_the_same_table_whatever_the_grid_and_threads(tmp_path, xray):
    tables = []
    for args in (["--threads", "1"], ["-x", "20", "60", "0.7", "--threads", "3"], ["-x", "20", "60", "0.001", "--threads", "8"]):
        for mode in ("drop", "skim"):
            tables.append((mode, peaks(tmp_path, xray, "--split", mode, *args)))
    for mode in ("drop", "skim"):
        same = [t for m, t in tables if m == mode]
        assert same[0] == same[1] == same[2]
