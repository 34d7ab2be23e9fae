"""Tests of the compiled engine of the Python package: in-process runs against
runs of the executable (tests/python/oracle.py), Spline against SciPy and
against the runs, errors and warnings.

A run in-process must give what the executable gives for the same input: the
same summary (every number the same double), the same report, and tables
whose evlres and evlfour texts are the executable's files.  The values
themselves are checked against SciPy's evaluation of the same spline.
"""

import concurrent.futures
import inspect
import json
import math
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
from test_splinescan import (MISTAKES, SPLINES, _base, _continuous, _gauss_data,  # noqa: E402
                             _gauss_splrep, _lsq, _tolerance)
import oracle  # noqa: E402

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
        (tmp_path / "abscissae").write_text(oracle.abscissa_text(abscissae))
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
    status, out, err, summary, evlres, evlfour = _tool_run(tmp_path, text, oracle.command_line(kw), xs)
    assert status == 0, err
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        r = splinescan.analyse(tck, abscissae=xs, **kw)
    # json.dumps writes every float by repr (NaN as NaN): equal texts, equal doubles.
    dump = lambda d: json.dumps(d, sort_keys=True)
    summary.pop("outputs")  # the fingerprints of the executable's files: the in-process run writes none
    assert dump(oracle.numbers(summary)) == dump(r.summary)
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
# The keywords of analyse: the rows of the command line's option table


def test_the_option_keywords_are_those_of_analyse():
    rows = splinescan._engine.options()
    keywords = [row["keyword"] for row in rows if row["keyword"] is not None]
    assert len(set(keywords)) == len(keywords)
    # Every keyword of analyse is an option but the spline.
    parameters = inspect.signature(splinescan.analyse).parameters
    assert set(keywords) == {name for name, p in parameters.items() if p.kind is p.KEYWORD_ONLY}


@needs_tool
def test_dip_table_and_extras_in_process_are_the_executables(tmp_path):
    # A peak at -3 and a dip at 3, each with a shoulder on its tail.
    from scipy import interpolate
    x = np.linspace(-8, 8, 801)
    def g(c, s, a):
        return a / (s * math.sqrt(2 * math.pi)) * np.exp(-0.5 * ((x - c) / s) ** 2)
    b = interpolate.make_interp_spline(x, 1 + g(-3, 1, 1) + g(-1.5, 0.5, 0.2) - g(3, 1, 1) - g(4.5, 0.5, 0.2), k=3)
    tck = (b.t, b.c, b.k)
    text = splinescan.spline_text(*splinescan.to_bform(*tck))
    keywords = dict(peaks=True, dips=True, shoulders=True, moments=True, merit=True, resolution="tangent", t0=-1.0,
                    min_prominence=0.01)
    args = oracle.command_line(keywords)
    assert args == ["--strict", "--peaks", "--min-prominence", "0.01", "--dips", "--shoulders", "--moments", "--merit",
                    "--resolution", "tangent", "--t0", "-1.0"]
    status, out, err, summary, evlres, evlfour = _tool_run(tmp_path, text, args)
    assert status == 0, err
    r = splinescan.analyse(tck, **keywords)
    assert r.summary["dips"] == summary["dips"] and r.summary["peaks"] == summary["peaks"]
    # Result.dips and Result.peaks hold the columns of evldips and evlpeaks.
    for table, columns in (("evldips", r.dips), ("evlpeaks", r.peaks)):
        rows = (tmp_path / table).read_text().splitlines()
        header = rows[0].split("\t")
        assert list(columns) == header
        for n, row in enumerate(rows[1:]):
            for name, field in zip(header, row.split("\t")):
                if name in ("integration_mode", "kind"):
                    assert columns[name][n] == field
                elif name == "below_baseline":
                    assert columns[name][n] == (field == "1")
                else:
                    assert np.array_equal(columns[name][n], float(field) if field else np.nan, equal_nan=True), name
    # Result.shoulders: those of every peak, then of every dip.
    sh = r.shoulders
    found = [(t, n, s) for t in ("peaks", "dips") for n, p in enumerate(summary[t]) for s in p["shoulders"]]
    assert sh["table"].tolist() == [t for t, _, _ in found] and sh["index"].tolist() == [n for _, n, _ in found]
    assert sh["x"].tolist() == [s["x"] for _, _, s in found] and sh["side"].tolist() == [s["side"] for _, _, s in found]
    assert {t for t, _, _ in found} == {"peaks", "dips"}
    assert splinescan.analyse(tck, peaks=True).shoulders is None
    # Spline.dips: the same table on the spline's own range.
    s = splinescan.Spline(tck)
    d = s.dips(min_prominence=0.01, moments=True)
    assert d["x"].tolist() == r.dips["x"].tolist() and d["m0"].tolist() == r.dips["m0"].tolist()
    # Made once per set of keywords, apart from the peak table of the same ones.
    assert s.dips(min_prominence=0.01, moments=True) is d
    assert s.peaks(min_prominence=0.01, moments=True)["x"].tolist() == r.peaks["x"].tolist()
    assert r.dips.to_frame().columns.tolist() == list(r.dips)


# Keywords and the flags of the executable's run that the engine's run of
# them must be: strict unless told otherwise, a value 0 of level written, a
# min_prominence of 0 not, threads as int(), table=False as --no-table.
KEYWORD_RUNS = [
    (dict(grid=(0, 1, 0.1)), ["-x", "0.0", "1.0", "0.1", "--strict"]),
    (dict(grid=(-1, 11, 0.5)), ["-x", "-1.0", "11.0", "0.5", "--strict"]),   # warned of, quoting the values
    (dict(level=0, extrema=True), ["-v", "0.0", "-e", "--strict"]),
    (dict(background=-math.inf, halfwidth=True, threads=2.9), ["-b", "-inf", "-h", "--threads", "2", "--strict"]),
    (dict(min_prominence=0.0, peaks=True), ["--strict", "--peaks"]),
    (dict(min_prominence=1e-3), ["--strict", "--min-prominence", "0.001"]),  # the run warns
    (dict(table=False, strict=False, exact=True, extrema=True), ["-e", "--exact", "--no-table"]),
    (dict(halfwidth=True, extrema=1, area=0, inflections=True, fourier=(0, 2, 0.5)),
     ["-e", "-i", "-F", "0.0", "2.0", "0.5", "-h", "--strict"]),
]


@needs_tool
@pytest.mark.parametrize("keywords, args", KEYWORD_RUNS)
def test_keywords_are_the_flags_of_the_executable(tmp_path, keywords, args):
    tck = SPLINES["lsq"]()
    text = splinescan.spline_text(*splinescan.to_bform(*tck))
    status, out, err, summary, evlres, _ = _tool_run(tmp_path, text, args)
    assert status == 0, err
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", splinescan.SplinescanWarning)
        r = splinescan.analyse(tck, **keywords)
    summary.pop("outputs")
    assert json.dumps(oracle.numbers(summary), sort_keys=True) == json.dumps(r.summary, sort_keys=True)
    assert (r.report, r.stderr) == (out, err)
    assert _evlres(r.table) == (evlres or "")


@needs_tool
def test_summary_dict_is_the_executables_json(tmp_path):
    """The summary dict is built without a JSON text in between: it must be
    what json.loads makes of the executable's --json, every type the same
    (an integral double without an exponent in its shortest text an int, a
    negative zero -0.0, "inf" and "nan" as floats, a file name that is not
    UTF-8 with U+FFFD)."""
    big = 1.2345678901234568e20          # shortest text 123456789012345680000: an int
    odd = os.fsdecode(b"sp\xff\xfe.spl")
    files = {"big.spl": f"1 1\n0 1\n{big!r}\n",
             odd: "2 2\n0 1 3\n-0.0 1e20 -2.5\n7\n",                     # a number after the last
             "peak.spl": "4 4\n0 1 2 3 4\n0 0 1 3 1 0 0\n"}
    runs = [("big.spl", dict(area=True, extrema=True)),
            (odd, dict(strict=False, level=-0.0, extrema=True, area=True, peaks=True)),
            ("peak.spl", dict(halfwidth=True, background=-math.inf, peaks=True, exact=True, fourier=(0.0, 1.0, 0.5)))]
    for name, text in files.items():
        with open(os.path.join(os.fsencode(tmp_path), os.fsencode(name)), "w") as f:
            f.write(text)
    for name, kw in runs:
        path = os.path.join(str(tmp_path), name)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", splinescan.SplinescanWarning)
            r = splinescan.analyse(path, **kw)
        expected = oracle.analyse(path, TOOL, **kw).summary
        expected.pop("outputs")
        assert repr(r.summary) == repr(expected), name
        if name == odd:
            assert "\ufffd\ufffd" in r.summary["input"]["file"] and "\ufffd\ufffd" in r.summary["warnings"][0]
            assert [repr(e["S"]) for e in r.events("crossing")] == ["-0.0"] * len(r.events("crossing")) != []
        if name == "big.spl":
            assert type(r.summary["area"]["A"]) is int and r.summary["area"]["A"] == int(big)
        if name == "peak.spl":
            assert math.isnan(r.summary["halfheight"]) and r.summary["background"]["S"] == -math.inf


@pytest.mark.parametrize("keywords, error, match", [
    (dict(grid=(0, 1)), ValueError, r"not enough values to unpack \(expected 3, got 2\)"),
    (dict(grid=(0, 1, 2, 3)), ValueError, r"too many values to unpack \(expected 3\)"),
    (dict(fourier=0.5), TypeError, "cannot unpack non-iterable float"),
    (dict(level="high"), ValueError, "could not convert string to float: 'high'"),
    (dict(threads="two"), ValueError, "invalid literal for int"),
    (dict(abscissae=[1.0, "x"]), ValueError, "could not convert string to float"),
    (dict(extrema=np.array([1, 0])), ValueError, "truth value of an array"),
])
def test_keyword_values_that_are_refused(keywords, error, match):
    with pytest.raises(error, match=match):
        splinescan.analyse(_lsq(), **keywords)
    with pytest.raises(error, match=match):
        splinescan.analyse_many([_lsq()], **keywords)


def test_the_executables_route_is_gone():
    # binary= ran the executable: gone, with a TypeError that says what to do.
    for call in (lambda: splinescan.analyse(_lsq(), binary="splinescan"),
                 lambda: splinescan.analyse_many([_lsq()], binary="splinescan")):
        with pytest.raises(TypeError, match="binary= was removed: the package runs the engine in-process"):
            call()
    for name in ("analyse_with_binary", "find_binary"):
        with pytest.raises(AttributeError, match=f"splinescan.{name} was removed"):
            getattr(splinescan, name)
    with pytest.raises(TypeError, match=r"analyse\(\) got an unexpected keyword argument 'grids' "
                                        r"\(did you mean 'grid'\?\)"):
        splinescan.analyse(_lsq(), grids=(0, 1, 0.1))


# --------------------------------------------------------------------------
# Spline


@pytest.mark.parametrize("name", list(SPLINES))
def test_spline_table_is_scipy_on_any_thread_count(name):
    t, c, k = tck = SPLINES[name]()
    n, a, b, spl = _base(t, c, k)
    s = splinescan.Spline(tck)
    assert s.order == k + 1 and s.interval == (a, b)
    rng = np.random.default_rng(3)
    xs = np.r_[rng.uniform(a, b, 40000), _on_knots(tck)]
    one = s.table(xs, threads=1)
    assert one.shape == (len(xs), k + 2) and one[:, 0].tolist() == xs.tolist()
    # The same doubles on one thread or many.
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
# SciPy's other kinds, and (t, c, k) that do not fit the degree


def _as_arrays(tck):
    t, c, k = tck
    return np.asarray(t, dtype=float), np.asarray(c, dtype=float), k


@pytest.mark.parametrize("case", list(MISTAKES))
def test_mistakes_are_refused_by_every_route(case):
    # One rule: the engine's batch takes only knot vectors whose ends repeat
    # k + 1 times, and leaves these to to_bform, whose message every route gives.
    tck = _as_arrays(MISTAKES[case][0]())
    with pytest.raises(ValueError) as expected:
        splinescan.to_bform(*tck)
    routes = {"analyse": lambda: splinescan.analyse(tck, peaks=True),
              "analyse_many": lambda: splinescan.analyse_many([tck, tck]),
              "Spline": lambda: splinescan.Spline(tck)}
    for name, route in routes.items():
        with pytest.raises(ValueError) as e:
            route()
        assert str(e.value) == str(expected.value), name
    out = splinescan.analyse_many([SPLINES["lsq"](), tck], errors="return")
    assert str(out[1]) == str(expected.value)


def _univariates():
    x, y = _gauss_data()
    return {"UnivariateSpline": interpolate.UnivariateSpline(x, y, s=0.001),
            "InterpolatedUnivariateSpline": interpolate.InterpolatedUnivariateSpline(x, y, k=2),
            "LSQUnivariateSpline": interpolate.LSQUnivariateSpline(x, y, [2.0, 3.5, 4.0, 4.5, 6.0], k=3)}


def _same_run(a, b):
    assert json.dumps(a.summary, sort_keys=True) == json.dumps(b.summary, sort_keys=True)
    assert np.array_equal(a.table, b.table) and a.report == b.report


@pytest.mark.parametrize("kind", list(_univariates()))
def test_univariate_splines_are_taken_as_they_are(kind):
    us = _univariates()[kind]
    t, c, k = us._eval_args                  # FITPACK's full knot vector
    n, a, b, spl = _base(t, c, k)
    r = splinescan.analyse(us, extrema=True)
    assert r.summary["input"]["order"] == k + 1 and r.summary["input"]["breakpoints"] == [a, b]
    xs = r.table[:, 0]
    assert np.all(np.abs(r.table[:, 1] - us(xs)) <= _tolerance(spl, 0)(us(xs)))
    for nu in range(1, k + 1):
        ok = _continuous(spl, nu, xs)
        ref = us(xs[ok], nu)
        assert np.all(np.abs(r.table[ok, nu + 1] - ref) <= _tolerance(spl, nu)(ref)), nu
    # The run of its full knot vector, on every route.
    _same_run(r, splinescan.analyse((t, c, k), extrema=True))
    for one in splinescan.analyse_many([us, us], extrema=True):
        _same_run(r, one)

    # From get_knots and get_coeffs alone, the same B-form.
    class Public:
        get_knots, get_coeffs = us.get_knots, us.get_coeffs
    left, right = splinescan.Spline(Public()).bform(), splinescan.Spline(us).bform()
    assert left[0] == right[0] and np.array_equal(left[1], right[1]) and np.array_equal(left[2], right[2])


def _ppolys():
    x, y = _gauss_data()
    return {"from_spline": PPoly.from_spline(_gauss_splrep()),
            "CubicSpline": interpolate.CubicSpline(x, y),
            "Akima1DInterpolator": interpolate.Akima1DInterpolator(x, y),
            "PchipInterpolator": interpolate.PchipInterpolator(x, y)}


@pytest.mark.parametrize("kind", list(_ppolys()))
def test_ppoly_kinds_are_taken_without_their_empty_intervals(kind):
    pp = _ppolys()[kind]
    full = np.unique(pp.x)
    if kind == "from_spline":
        assert len(full) < len(pp.x)         # the repeated end knots: empty intervals
    s = splinescan.Spline(pp)
    assert s.interval == (full[0], full[-1]) and np.unique(s.breakpoints).tolist() == full.tolist()
    # Off the breakpoints, where S'' of the C1 kinds may jump.
    xs = np.linspace(full[0], full[-1], 2001)
    xs = xs[~np.isin(xs, full)]
    table = s.table(xs)
    for nu in range(3):
        ref = pp(xs, nu)
        assert np.max(np.abs(table[:, nu + 1] - ref)) <= 1e-12 * np.max(np.abs(pp.c)) * 10.0 ** nu, nu
    r = splinescan.analyse(pp, area=True)
    assert abs(r.summary["area"]["A"] - pp.integrate(full[0], full[-1])) <= 1e-12


def test_one_curve_in_each_form_has_its_peak_where_scipy_has_it():
    # exp(-(x - 4)^2) fitted by splrep: its peak is at 3.9865, where S' = 0.
    tck = _gauss_splrep()
    x, y = _gauss_data()
    forms = {"(t, c, k)": tck, "BSpline": BSpline(*tck), "PPoly.from_spline": PPoly.from_spline(tck),
             "UnivariateSpline": interpolate.UnivariateSpline(x, y, s=0.001)}
    for name, form in forms.items():
        p = splinescan.analyse(form, peaks=True).peaks
        top = p["x"][np.argmax(p["S"])]
        t, c, k = form._eval_args if name == "UnivariateSpline" else tck
        roots = PPoly.from_spline((t, c, k)).derivative().roots(extrapolate=False)
        assert abs(top - roots[np.argmin(np.abs(roots - top))]) <= 1e-9, name
        assert abs(top - 3.9865) < 5e-5, name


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


def test_file_names_as_the_system_has_them(tmp_path):
    import pathlib
    line = "2 1\n0 2\n0 1\n"                         # S(x) = x / 2 on [0, 2]: area 1
    (tmp_path / "a").write_text(line)
    # A null byte ends the name for the system: refused as open() refuses it,
    # not read as the file "a".
    cut = str(tmp_path / "a") + "\x00other.spl"
    with pytest.raises(ValueError, match="embedded null byte"):
        open(cut)
    routes = [lambda p: splinescan.analyse(p), lambda p: splinescan.analyse_many([p]),
              lambda p: splinescan.analyse_many([p], executor=concurrent.futures.ThreadPoolExecutor(1))]
    for route in routes:
        with pytest.raises(ValueError, match="embedded null byte"):
            route(cut)
    # A name that is not UTF-8 is the name of its bytes (os.fsdecode, os.fsencode).
    name = os.path.join(os.fsencode(tmp_path), b"sp\xff.spl")
    with open(name, "w") as f:
        f.write(line)
    path = os.fsdecode(name)
    for route in routes:
        for given in (path, pathlib.Path(path)):
            r = route(given)
            r = r[0] if isinstance(r, list) else r
            assert r.summary["input"]["order"] == 2 and r.table[-1, :2].tolist() == [2.0, 1.0]
    missing = os.fsdecode(os.path.join(os.fsencode(tmp_path), b"no\xfe.spl"))
    with pytest.raises(splinescan.SplinescanError, match="no\ufffd.spl: cannot open") as e:
        splinescan.analyse(missing)
    assert e.value.status == 1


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


# A tent on [0, 8]: S rises from 0 to 1 at x = 4 and falls back to 0 at 8.
TENT = (np.array([0.0, 0.0, 4.0, 8.0, 8.0]), np.array([0.0, 1.0, 0.0]), 1)


def _routes(spline, **kw):
    """The result of each route of a run: analyse, analyse_many and, when the
    executable is named, the executable (whose warnings are warned here)."""
    def executable():
        r = oracle.analyse(spline, TOOL, **kw)
        splinescan._result.warn_of(r.warnings)
        return r
    routes = {"analyse": lambda: splinescan.analyse(spline, **kw),
              "analyse_many": lambda: splinescan.analyse_many([spline], **kw)[0]}
    if TOOL is not None:
        routes["executable"] = executable
    return routes


@pytest.mark.parametrize("kw, match", [
    ({"grid": (20.0, 30.0, 0.01), "area": True},
     "reaches beyond the breakpoints 0 to 8, by 22 above the last; S there is the polynomial of "
     "the last piece extrapolated"),
    ({"min_prominence": 0.5}, "--min-prominence 0.5 has no effect without --peaks"),
    ({"peaks": True, "min_prominence": 5.0}, "no peak of prominence 5 or more"),
], ids=["grid-beyond-the-breakpoints", "min-prominence-without-peaks", "no-peak"])
def test_mistakes_the_run_names_are_warned(kw, match):
    for name, route in _routes(TENT, **kw).items():
        with pytest.warns(splinescan.SplinescanWarning, match=match) as caught:
            r = route()
        assert [str(w.message) for w in caught] == r.warnings, name
        if "grid" in kw:
            # The last piece, (8 - x) / 4, integrated from 20 to 30 by hand.
            assert r.summary["area"]["A"] == -42.5, name
    with warnings.catch_warnings():
        warnings.simplefilter("error", splinescan.SplinescanWarning)
        splinescan.analyse(TENT, peaks=True, min_prominence=0.5)       # one peak, of prominence 1


def test_options_of_the_peak_table_are_warned_of_as_given_in_order():
    # Each option of the peak table without peaks, as the keywords write it,
    # in the order of analyse's signature; a skim ratio without the skim.
    without = " has no effect without --peaks; add --peaks for the peak table"
    cases = [
        (dict(min_width=0.5, window=2, split="skim", min_prominence=0.5),
         ["--min-prominence 0.5" + without, "--split skim" + without, "--window 2.0" + without,
          "--min-width 0.5" + without]),
        (dict(peaks=True, skim_ratio=0.2, split="valley"), ["--skim-ratio 0.2 has no effect without --split skim"]),
    ]
    for kw, want in cases:
        for name, route in _routes(TENT, **kw).items():
            with pytest.warns(splinescan.SplinescanWarning) as caught:
                r = route()
            assert r.warnings == want and [str(w.message) for w in caught] == want, name


def test_without_the_table_the_run_is_the_same():
    tck = SPLINES["lsq"]()
    kw = dict(extrema=True, area=True, peaks=True, fourier=(0.0, 1.0, 0.25), halfwidth=True)
    full = splinescan.analyse(tck, **kw)
    assert full.table.shape == (2001, 5)
    for name, route in _routes(tck, table=False, **kw).items():
        r = route()
        assert r.table.shape == (0, 5), name
        if name == "executable":      # the executable's summary also names its files
            assert r.summary["events"] == full.summary["events"] and r.summary["peaks"] == full.summary["peaks"]
            assert r.summary["outputs"]["evlres"] is None
            continue
        assert json.dumps(r.summary, sort_keys=True) == json.dumps(full.summary, sort_keys=True), name
        assert r.report == full.report and np.array_equal(r.fourier, full.fourier), name


@pytest.mark.parametrize("obj", [
    splinescan.Spline, splinescan.Spline.__call__, splinescan.Spline.derivatives, splinescan.Spline.events,
    splinescan.Spline.integrate, splinescan.Spline.antiderivative, splinescan.Spline.roots,
    splinescan.Spline.extrema, splinescan.Spline.inflections,
    splinescan.Spline.fourier, splinescan.Spline.peaks, splinescan.Spline.dips, splinescan.analyse, splinescan.analyse_many, splinescan.from_ppoly,
    splinescan.peaks_frame, splinescan])
def test_docstring_examples_run(obj):
    import doctest
    tests = doctest.DocTestFinder(recurse=False).find(obj, globs={**vars(splinescan), "np": np})
    results = [doctest.DocTestRunner().run(t) for t in tests]
    assert sum(r.attempted for r in results) > 0 and sum(r.failed for r in results) == 0


@needs_tool
def test_peak_table_in_process_is_the_executables(tmp_path):
    tck = SPLINES["lsq"]()
    text = splinescan.spline_text(*splinescan.to_bform(*tck))
    args = oracle.command_line(dict(peaks=True, min_prominence=0.01))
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
            if name == "integration_mode":
                assert r.peaks[name][n] == field
                continue
            if name == "below_baseline":
                assert r.peaks[name][n] == (field == "1")
                continue
            want = float(field) if field else np.nan
            assert np.array_equal(r.peaks[name][n], want, equal_nan=True), name
    # Spline.peaks: the same table on the spline's own range.
    p = splinescan.Spline(tck).peaks(min_prominence=0.01)
    assert p["x"].tolist() == r.peaks["x"].tolist()
    # The split's keywords are its options: the same table as the executable's.
    keywords = dict(peaks=True, min_prominence=0.01, split="skim", skim_ratio=0.5, window=2.0, min_height=0.01,
                    min_distance=0.1, min_width=0.01)
    args = oracle.command_line(keywords)
    assert args[args.index("--split"):args.index("--split") + 2] == ["--split", "skim"]
    status, out, err, summary, evlres, evlfour = _tool_run(tmp_path, text, args)
    assert status == 0, err
    assert splinescan.analyse(tck, **keywords).summary["peaks"] == summary["peaks"]
    s = splinescan.Spline(tck).peaks(min_prominence=0.01, split="bases")
    assert set(s["integration_mode"]) == {"bases"} and s["x"].tolist() == r.peaks["x"].tolist()
    with pytest.raises(splinescan.SplinescanError, match="--split tangent: give drop, valley, skim or bases"):
        splinescan.analyse(tck, peaks=True, split="tangent")
