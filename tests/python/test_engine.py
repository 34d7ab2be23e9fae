"""Tests of the compiled engine of the Python package: in-process runs against
runs of the executable, Spline against SciPy and against the runs, errors and
warnings.

A run in-process must give what the executable gives for the same input: the
same summary (every number the same double), the same report, and tables
whose evlres and evlfour texts are the executable's files.  The values
themselves are checked against SciPy's evaluation of the same spline.
"""

import json
import os
import subprocess
import sys
import warnings

import pytest

np = pytest.importorskip("numpy")
interpolate = pytest.importorskip("scipy.interpolate")
BSpline, PPoly = interpolate.BSpline, interpolate.PPoly

sys.path.insert(0, os.environ.get("SPLINESCAN_PYTHON_DIR") or
                os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python"))
import splinescan  # noqa: E402
from test_splinescan import SPLINES, _base, _continuous, _lsq, _tolerance  # noqa: E402

if splinescan._api._engine is None:
    if os.environ.get("SPLINESCAN_ENGINE_REQUIRED"):
        raise ImportError("the build made splinescan._engine but it does not import: "
                          f"{splinescan._api._engine_missing}")
    pytest.skip("splinescan._engine is not built", allow_module_level=True)

TOOL = os.environ.get("SPLINESCAN") or None
needs_tool = pytest.mark.skipif(TOOL is None, reason="SPLINESCAN does not name the executable")


def _tool_run(tmp_path, text, args, abscissae=None):
    """The executable on the spline text (standard input), with --json:
    (status, stdout, stderr, summary as parsed, evlres text, evlfour text)."""
    args = list(args)
    if abscissae is not None:
        (tmp_path / "abscissae").write_text(splinescan._tool._abscissa_text(abscissae))
        args += ["-f", "abscissae"]     # the name the in-process run gives the table
    run = subprocess.run([TOOL, *args, "--json", "s.json"], cwd=tmp_path,
                         input=text, capture_output=True, text=True)
    read = lambda name: (tmp_path / name).read_text() if (tmp_path / name).exists() else None
    summary = read("s.json")
    return (run.returncode, run.stdout, run.stderr, summary and json.loads(summary),
            read("evlres"), read("evlfour"))


def _evlres(table):
    return "".join("".join(" %.16g" % v for v in row) + "\n" for row in table)


def _evlfour(rows):
    return "".join("%g %g %g\n" % tuple(row) for row in rows)


def _on_knots(tck):
    """Abscissae in an awkward order: every breakpoint, points between them,
    backwards and forwards, and the ends."""
    t, c, k = tck
    n, a, b, _ = _base(t, c, k)
    knots = np.unique(t[(t >= a) & (t <= b)])
    mid = (knots[:-1] + knots[1:]) / 2
    return np.r_[knots, mid[::-1], knots[::-1], a - 0.5, b + 0.5, mid]


RUNS = {
    "default": {},
    "detectors": {"level": 0.25, "extrema": True, "inflections": True},
    "area-fourier": {"area": True, "fourier": (0.0, 2.0, 0.125)},
    "halfwidth": {"halfwidth": True, "area": True},
    "background-grid": {"halfwidth": True, "background": -0.5, "grid": (9.0, 1.0, -0.01)},
    "threads": {"threads": 3, "extrema": True, "grid": (0.0, 10.0, 1e-4), "fourier": (0.5, 40.0, 0.25)},
    "knots": {"extrema": True, "level": 0.0, "abscissae": "knots", "strict": False},
}


@needs_tool
@pytest.mark.parametrize("spline", ["lsq", "double-knot", "periodic", "interp-k1", "interp-k4"])
@pytest.mark.parametrize("run", list(RUNS))
def test_run_in_process_is_the_executable_run(tmp_path, spline, run):
    tck = SPLINES[spline]()
    kw = dict(RUNS[run])
    if kw.get("abscissae") == "knots":
        kw["abscissae"] = _on_knots(tck)
    if "grid" in kw and spline == "periodic":
        kw["grid"] = (6.0, 0.5, -0.01)
    text = splinescan.spline_text(*splinescan.to_bform(*tck))
    xs = kw.pop("abscissae", None)
    status, out, err, summary, evlres, evlfour = _tool_run(
        tmp_path, text, splinescan._tool._flags(**kw), xs)
    assert status == 0, err
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        r = splinescan.analyse(tck, abscissae=xs, **kw)
    # json.dumps writes every float by repr (NaN as NaN): equal texts, equal doubles.
    dump = lambda d: json.dumps(d, sort_keys=True)
    assert dump(splinescan._tool._numbers(summary)) == dump(r.summary)
    assert r.report == out and r.stderr == err
    assert [str(w.message) for w in caught] == summary["warnings"]
    assert _evlres(r.table) == evlres
    assert _evlfour(r.fourier) == (evlfour or "")
    assert r.table.shape == (summary["grid"]["points"], tck[2] + 2)


@needs_tool
def test_version_is_the_executable_version():
    out = subprocess.run([TOOL, "--version"], capture_output=True, text=True).stdout
    assert out == f"splinescan {splinescan.__version__}\n"


# --------------------------------------------------------------------------
# Spline


@pytest.mark.parametrize("name", list(SPLINES))
def test_spline_table_is_scipy_and_the_run(name):
    t, c, k = tck = SPLINES[name]()
    n, a, b, spl = _base(t, c, k)
    s = splinescan.Spline(tck)
    assert s.order == k + 1 and s.interval == (a, b)
    rng = np.random.default_rng(3)
    xs = np.r_[rng.uniform(a, b, 40000), _on_knots(tck)]
    one = s.table(xs, threads=1)
    assert one.shape == (len(xs), k + 2) and one[:, 0].tolist() == xs.tolist()
    # The run's walk gives the same doubles, on one thread or many.
    assert np.array_equal(one, splinescan.analyse(tck, abscissae=xs, strict=False).table)
    assert np.array_equal(one, s.table(xs, threads=4))
    inside = (xs >= a) & (xs <= b)
    for nu in range(k + 1):
        ok = inside & _continuous(spl, nu, xs)
        ref = spl(xs[ok], nu)
        err = np.abs(one[ok, nu + 1] - ref)
        assert np.all(err <= _tolerance(spl, nu)(ref)), (nu, err.max())


def test_spline_from_ppoly_and_from_bform():
    t, c, k = _lsq(double_knot=True)
    spl = BSpline(t, c, k)
    pp = PPoly.from_spline(spl)
    keep = np.r_[True, np.diff(pp.x) > 0]          # PPoly keeps empty intervals of repeated knots
    pp = PPoly(pp.c[:, keep[1:]], pp.x[keep])
    s = splinescan.Spline(pp)
    xs = np.linspace(0.0, 10.0, 1001)
    for nu in range(4):
        ok = ~np.isin(xs, pp.x) if nu >= 2 else np.ones(len(xs), bool)  # S'' jumps at a double knot
        ref = pp(xs[ok], nu)
        assert np.allclose(s.table(xs)[ok, nu + 1], ref, rtol=1e-12,
                           atol=1e-12 * np.max(np.abs(ref))), nu
    same = splinescan.Spline(order=s.order, breakpoints=s.breakpoints, coefficients=s.coefficients)
    assert np.array_equal(same.table(xs), s.table(xs))
    with pytest.raises(ValueError, match="jumps at x = 1.0"):
        splinescan.Spline(PPoly([[1.0, 1.0], [0.0, 5.0]], [0.0, 1.0, 2.0]))


@pytest.mark.parametrize("name", ["lsq", "double-knot", "unclamped", "interp-k5"])
def test_area_and_fourier_are_the_run(name):
    t, c, k = tck = SPLINES[name]()
    n, a, b, spl = _base(t, c, k)
    s = splinescan.Spline(tck)
    r = splinescan.analyse(tck, area=True, fourier=(0.0, 3.0, 0.375))
    run_area = lambda x1, x2: splinescan.analyse(tck, area=True, abscissae=[x1, x2],
                                                 strict=False).summary["area"]["A"]
    tolerance = 1e-12 * np.max(np.abs(c[:n])) * (b - a)
    # The ends of the range have one piece each, and so has a point off the
    # breakpoints whatever the bracket the search starts from: there both
    # routes do the same arithmetic, the same double.
    assert s.area() == r.summary["area"]["A"]
    lo, hi = a + 0.3137 * (b - a), a + 0.8123 * (b - a)
    assert not np.isin([lo, hi], t).any()
    assert s.area(hi, lo) == run_area(hi, lo)
    assert abs(s.area(lo, hi) - spl.integrate(lo, hi)) <= tolerance
    # On an interior breakpoint the piece is the one each route's bracket
    # picks (the two polynomials meet there to rounding, not to the bit):
    # both are the integral.
    knots = np.unique(t[(t > a) & (t < b)])
    k1, k2 = knots[len(knots) // 3], knots[-1]
    for value in (s.area(k2, k1), run_area(k2, k1)):
        assert abs(value + spl.integrate(k1, k2)) <= tolerance
    z = s.fourier(r.fourier[:, 0])
    assert np.array_equal(z.real, r.fourier[:, 1]) and np.array_equal(z.imag, r.fourier[:, 2])
    # The transform by quadrature on a fine grid.
    x = np.linspace(a, b, 200001)
    for f, value in zip(r.fourier[1:4, 0], z[1:4]):
        y = spl(x) * np.exp(-2j * np.pi * f * x)
        ref = np.sum((y[1:] + y[:-1]) / 2 * np.diff(x))
        assert abs(value - ref) <= 1e-6 * np.max(np.abs(c[:n])) * (b - a)


def test_events_of_a_spline():
    # S(x) = x^2 - 1 = h^2 - 4h + 3 with h = x + 2 on [-2, 2]: a minimum at 0,
    # crossings of 0 at -1 and 1.
    s = splinescan.Spline(PPoly([[1.0], [-4.0], [3.0]], [-2.0, 2.0]))
    ev = s.events(level=0.0, extrema=True)
    assert [e["kind"] for e in ev] == ["crossing", "minimum", "crossing"]
    assert np.allclose([e["x"] for e in ev], [-1.0, 0.0, 1.0], atol=1e-7, rtol=0)
    assert s.events(extrema=True, range=(0.5, 2.0)) == []
    exact = s.events(level=0.0, extrema=True, exact=True)
    assert sorted(e["x"] for e in exact if e["kind"] == "crossing") == [-1.0, 1.0]
    assert [e["x"] for e in exact if e["kind"] == "minimum"] == [0.0]


def test_spline_survives_pickling():
    import pickle
    s = splinescan.Spline(_lsq())
    back = pickle.loads(pickle.dumps(s))
    assert np.array_equal(back.table([0.5, 4.0]), s.table([0.5, 4.0]))


# --------------------------------------------------------------------------
# Refusals and warnings


@pytest.mark.parametrize("text, kw, status, match", [
    ("24 1\n0 1\n" + "1 " * 24 + "\n", {}, 2, "order"),
    ("2 1\n0 1\n0 1\n", {"fourier": (0.0, 1.0, 0.0)}, 2, "never end"),
    ("2 2\n0 2 1\n0 1 2\n", {}, 2, "must not decrease"),
    ("2 1\n0 1\n0 1\n", {"threads": 0}, 2, "--threads 0"),
    (None, {}, 1, "cannot open"),
])
def test_refusals_raise(tmp_path, text, kw, status, match):
    path = tmp_path / "s.spl"
    if text is not None:
        path.write_text(text)
    with pytest.raises(splinescan.SplinescanError, match=match) as e:
        splinescan.analyse(path, **kw)
    assert isinstance(e.value, ValueError) and e.value.status == status


@pytest.mark.parametrize("form, match", [
    ({"order": 2, "breakpoints": [1.0, 1.0], "coefficients": [0.0, 1.0]}, "no piece"),
    ({"order": 2, "breakpoints": [0.0, np.nan], "coefficients": [0.0, 1.0]}, "not a number|finite"),
])
def test_spline_refusals(form, match):
    with pytest.raises(splinescan.SplinescanError, match=match) as e:
        splinescan.Spline(**form)
    assert e.value.status == 2 and e.value.message.startswith("splinescan: ")


def test_warnings_of_the_run():
    with pytest.warns(splinescan.SplinescanWarning, match="the grid has no point") as caught:
        r = splinescan.analyse(_lsq(), grid=(1.0, 0.0, 0.1))
    assert r.table.shape == (0, 5)
    assert [str(w.message) for w in caught] == r.warnings
    with pytest.warns(splinescan.SplinescanWarning, match="wider than the shortest piece"):
        splinescan.analyse(_lsq(), extrema=True, grid=(0.0, 10.0, 2.0))


@pytest.mark.parametrize("obj", [
    splinescan.Spline, splinescan.Spline.table, splinescan.Spline.events, splinescan.Spline.area,
    splinescan.Spline.fourier, splinescan.Spline.peaks, splinescan.analyse, splinescan.analyse_many, splinescan.from_ppoly,
    splinescan])
def test_docstring_examples_run(obj):
    import doctest
    tests = doctest.DocTestFinder(recurse=False).find(obj, globs={**vars(splinescan), "np": np})
    results = [doctest.DocTestRunner().run(t) for t in tests]
    assert sum(r.attempted for r in results) > 0 and sum(r.failed for r in results) == 0


@needs_tool
def test_peak_table_in_process_is_the_executables(tmp_path):
    tck = SPLINES["lsq"]()
    text = splinescan.spline_text(*splinescan.to_bform(*tck))
    args = splinescan._tool._flags(peaks=True, min_prominence=0.01)
    status, out, err, summary, evlres, evlfour = _tool_run(tmp_path, text, args)
    assert status == 0, err
    r = splinescan.analyse(tck, peaks=True, min_prominence=0.01)
    assert r.summary["peaks"] == summary["peaks"]
    # Result.peaks holds the columns of evlpeaks, a censored field as NaN.
    rows = (tmp_path / "evlpeaks").read_text().splitlines()
    header = rows[0].split("\t")
    assert list(r.peaks) == header
    for n, row in enumerate(rows[1:]):
        for name, field in zip(header, row.split("\t")):
            want = float(field) if field else np.nan
            assert np.array_equal(r.peaks[name][n], want, equal_nan=True), name
    # Spline.peaks: the same table on the spline's own range.
    p = splinescan.Spline(tck).peaks(min_prominence=0.01)
    assert p["x"].tolist() == r.peaks["x"].tolist()
