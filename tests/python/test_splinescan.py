"""Tests of the Python package's B-form conversion and of the executable's
runs of SciPy's splines.

The conversion to B-form is checked against SciPy's own evaluation of the
original spline; runs of the executable (when the environment variable
SPLINESCAN names it; tests/python/oracle.py runs it) are checked against
SciPy's evaluation, roots and integrals of the same spline, never against
earlier output of the tool.
"""

import doctest
import json
import os
import stat
import sys
import textwrap

import pytest

np = pytest.importorskip("numpy")
interpolate = pytest.importorskip("scipy.interpolate")
integrate = pytest.importorskip("scipy.integrate")
BSpline = interpolate.BSpline
PPoly = interpolate.PPoly

# The package built with its engine (SPLINESCAN_PYTHON_DIR), else the sources.
sys.path.insert(0, os.environ.get("SPLINESCAN_PYTHON_DIR") or
                os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python"))
import splinescan  # noqa: E402

TOOL = os.environ.get("SPLINESCAN") or None
# The B-form is checked by the engine's rule, and the oracle turns the
# keywords into flags by the engine's option table.
needs_engine = pytest.mark.skipif(splinescan._api._engine is None,
                                  reason="splinescan._engine is not built: the B-form's rule and the option table are its")


def needs_tool(test):
    return needs_engine(pytest.mark.skipif(TOOL is None, reason="SPLINESCAN does not name the executable")(test))


# --------------------------------------------------------------------------
# Splines made by SciPy, in (t, c, k) form


def _data():
    x = np.linspace(0.0, 10.0, 25)
    return x, np.sin(x) + 0.3 * np.cos(3.0 * x) + 0.05 * x


def _interp(k):
    x, y = _data()
    if k % 2:
        b = interpolate.make_interp_spline(x, y, k=k)       # not-a-knot
    else:
        # Even degree: knots at the midpoints between the data (Schoenberg-Whitney holds).
        mid = (x[:-1] + x[1:]) / 2
        t = np.r_[[x[0]] * (k + 1), mid[k // 2:len(x) - k // 2 - 1], [x[-1]] * (k + 1)]
        b = interpolate.make_interp_spline(x, y, k=k, t=t)
    return b.t, b.c, b.k


def _lsq(double_knot=False):
    x, y = _data()
    inner = [2.0, 4.0, 4.0, 6.5, 8.0] if double_knot else [1.5, 3.0, 4.5, 6.0, 7.5, 9.0]
    t = np.r_[[0.0] * 4, inner, [10.0] * 4]
    b = interpolate.make_lsq_spline(x, y, t, k=3)
    return b.t, b.c, b.k


def _splrep():
    x, y = _data()
    return interpolate.splrep(x, y, k=3, s=0.05)


def _periodic():
    x = np.linspace(0.0, 2.0 * np.pi, 21)
    y = np.sin(x) + 0.4 * np.cos(2.0 * x)
    y[-1] = y[0]
    return interpolate.splrep(x, y, k=3, per=1)


def _unclamped():
    # Uniform knots, nothing repeated: the base interval is [t[3], t[9]] = [-1, 5].
    t = np.arange(-4.0, 9.0)
    c = np.array([0.5, -1.0, 2.0, 3.0, -2.5, 1.0, 4.0, 0.0, 1.5])
    return t, c, 3


SPLINES = {
    "splrep": _splrep,
    **{f"interp-k{k}": (lambda k=k: _interp(k)) for k in range(1, 6)},
    "lsq": _lsq,
    "periodic": _periodic,
    "double-knot": lambda: _lsq(double_knot=True),
    "unclamped": _unclamped,
}


@pytest.fixture(params=list(SPLINES), ids=list(SPLINES))
def tck(request):
    return SPLINES[request.param]()


def _base(t, c, k):
    n = len(t) - k - 1
    return n, t[k], t[n], BSpline(t, np.asarray(c)[:n], k)


def _derivative_coefficients(t, c, k, nu):
    """B-spline coefficients of the nu-th derivative (de Boor's differencing:
    c'[i] = p (c[i+1] - c[i]) / (t[i+p+1] - t[i+1]) for degree p, and 0 over
    a zero-length support)."""
    c = np.asarray(c, dtype=float)[:len(t) - k - 1]
    for p in range(k, k - nu, -1):
        d = t[p + 1:p + len(c)] - t[1:len(c)]
        c = np.where(d > 0, p * np.diff(c) / np.where(d > 0, d, 1.0), 0.0)
        t = t[1:-1]
    return c


def _tolerance(spline, nu):
    """1e-12 relative, plus 1e-12 times the largest B-spline coefficient of
    the nu-th derivative, which bounds that derivative and its rounding."""
    scale = np.max(np.abs(_derivative_coefficients(spline.t, spline.c, spline.k, nu)))
    return lambda ref: 1e-12 * np.abs(ref) + 1e-12 * scale


def _continuous(spline, nu, xs):
    """Mask of the points where the nu-th derivative is continuous, so that
    the piece the tool takes at a knot cannot matter."""
    t, k = spline.t, spline.k
    a, b = t[k], t[len(t) - k - 1]
    knots, mult = np.unique(t[(t > a) & (t < b)], return_counts=True)
    jumps = knots[nu > k - mult]              # S^(nu) jumps at a knot of multiplicity > k - nu
    near = 1e-12 * max(abs(a), abs(b))
    ok = np.ones(len(xs), bool)
    for x0 in jumps:
        ok &= np.abs(xs - x0) > near
    return ok


# --------------------------------------------------------------------------
# to_bform without the tool


def _clamped_bspline(order, brk, coef):
    k = order - 1
    t = np.r_[[brk[0]] * k, brk, [brk[-1]] * k]
    return BSpline(t, coef, k)


def test_bform_is_the_same_spline_on_the_base_interval(tck):
    t, c, k = tck
    n, a, b, spl = _base(t, c, k)
    order, brk, coef = splinescan.to_bform(t, c, k)
    assert order == k + 1
    assert brk[0] == a and brk[-1] == b
    assert len(coef) == len(brk) - 1 + order - 1
    assert np.all(np.diff(brk) >= 0)
    # Interior knots keep their multiplicities.
    inner = t[(t > a) & (t < b)]
    assert brk[1:-1].tolist() == inner.tolist()
    mine = _clamped_bspline(order, brk, coef)
    xs = np.linspace(a, b, 777)
    for nu in range(k + 1):
        ok = _continuous(spl, nu, xs)
        ref = spl(xs[ok], nu)
        assert np.all(np.abs(mine(xs[ok], nu) - ref) <= _tolerance(spl, nu)(ref)), nu


@pytest.mark.parametrize("make", [_splrep, lambda: _interp(3), _lsq, lambda: _lsq(True)],
                         ids=["splrep", "interp", "lsq", "double-knot"])
def test_clamped_knot_vector_is_taken_as_it_is(make):
    t, c, k = make()
    n = len(t) - k - 1
    order, brk, coef = splinescan.to_bform(t, c, k)
    assert brk.tolist() == t[k:n + 1].tolist()
    assert coef.tolist() == np.asarray(c)[:n].tolist()


def test_uniform_quadratic_clamps_to_midpoints():
    # On [2, 3] the uniform quadratic B-splines of knots 0..5 have the Bezier
    # points (c0 + c1)/2, c1, (c1 + c2)/2.
    order, brk, coef = splinescan.to_bform(np.arange(6.0), [1.0, 5.0, 3.0], 2)
    assert (order, brk.tolist(), coef.tolist()) == (3, [2.0, 3.0], [3.0, 5.0, 4.0])


def test_end_knot_above_full_multiplicity_drops_the_zero_bspline():
    # Five zeros for a cubic: the first B-spline is identically zero.
    t = np.r_[[0.0] * 5, 1.0, [2.0] * 4]
    order, brk, coef = splinescan.to_bform(t, [9.0, 1.0, 2.0, 3.0, 4.0, 5.0], 3)
    assert brk.tolist() == [0.0, 1.0, 2.0]
    assert coef.tolist() == [1.0, 2.0, 3.0, 4.0, 5.0]


def test_bspline_object_and_padded_splrep_give_the_same_bform():
    t, c, k = _splrep()
    assert len(c) == len(t)                     # splrep pads with k + 1 zeros
    b = BSpline(t, c, k)
    left, right = splinescan.to_bform(t, c, k), splinescan.to_bform(b.t, b.c, b.k)
    assert left[0] == right[0]
    assert left[1].tolist() == right[1].tolist() and left[2].tolist() == right[2].tolist()


CUBIC_T = np.r_[[0.0] * 4, 1.0, 2.0, [3.0] * 4]          # n = 6


@pytest.mark.parametrize("t, c, k, match", [
    (np.r_[[0.0] * 4, 2.0, 1.0, [3.0] * 4], np.ones(6), 3, "decrease"),
    (np.r_[[0.0] * 4, [1.0] * 4, [3.0] * 4], np.ones(8), 3, "multiplicity 4"),
    (np.r_[[0.0] * 3, [1.0] * 3, [2.0] * 3], np.ones(6), 2, "multiplicity 3"),
    (np.r_[0.0, 1.0, 1.0, 2.0], np.ones(3), 0, "multiplicity 2"),
    (CUBIC_T, np.ones(5), 3, "5 coefficients for 6"),
    (CUBIC_T, np.ones((6, 2)), 3, "one-dimensional"),
    (CUBIC_T, np.ones(6) + 1j, 3, "real"),
    (CUBIC_T, np.r_[1.0, np.nan, 1, 1, 1, 1], 3, r"c\[1\]"),
    (np.r_[CUBIC_T[:-1], np.inf], np.ones(6), 3, "finite"),
    (np.r_[[1.0] * 8], np.ones(4), 3, "empty"),
    (np.r_[[0.0] * 4, [1.0] * 3], np.ones(3), 3, "at least 8 knots"),
    (CUBIC_T.reshape(2, 5), np.ones(6), 3, "one-dimensional"),
    (CUBIC_T, np.ones(6), 3.0, "integer"),
    (np.r_[[0.0] * 2, 1.0, [2.0] * 2], np.ones(3), True, "integer"),
    (np.r_[[0.0] * 24, [1.0] * 24], np.ones(24), 23, "orders"),
    (np.r_[0.0, 1.0], np.ones(2), -1, "outside"),
], ids=["decreasing", "interior-mult-k+1", "interior-mult-k+1-quadratic",
        "degree0-double", "short-c", "2d-c", "complex-c", "nan-c", "inf-knot",
        "empty-base", "too-few-knots", "2d-t", "float-degree", "bool-degree", "degree-23",
        "negative-degree"])
def test_to_bform_refuses(t, c, k, match):
    with pytest.raises(ValueError, match=match):
        splinescan.to_bform(t, c, k)


def test_degree_zero_keeps_simple_knots():
    order, brk, coef = splinescan.to_bform([0.0, 1.0, 2.0, 3.0], [4.0, 5.0, 6.0], 0)
    assert (order, brk.tolist(), coef.tolist()) == (1, [0.0, 1.0, 2.0, 3.0], [4.0, 5.0, 6.0])


# --------------------------------------------------------------------------
# Knot vectors that fit another reading than the degree given


def _gauss_data():
    x = np.linspace(0.0, 10.0, 50)
    return x, np.exp(-(x - 4.0) ** 2)


def _gauss_splrep():
    """splrep of exp(-(x - 4)^2): a clamped cubic, c padded to len(t)."""
    return interpolate.splrep(*_gauss_data(), s=0.001)


def _gauss_interp(k):
    b = interpolate.make_interp_spline(*_gauss_data(), k=k)     # c exactly n long
    return b.t, b.c, b.k


def _gauss_univariate():
    return interpolate.UnivariateSpline(*_gauss_data(), s=0.001)


ORDER_GIVEN = r"the ends of the knot vector repeat {m} times.*: is {k} the order\? SciPy's k is the degree, {d} here: pass \(t, c, {d}\)"
ONE_LESS = r"the ends of the knot vector repeat {m} times.*: the spline's degree is {d}, not {k}: pass \(t, c, {d}\)"
NOT_REPEATED = (r"these are the knots without repetition, as UnivariateSpline.get_knots\(\) gives: "
                r"pass the spline object itself")

# What was passed for (t, c, k), and the message that names the mistake.
MISTAKES = {
    "splrep, the order for k": (lambda: _gauss_splrep()[:2] + (4,), ORDER_GIVEN.format(m=4, k=4, d=3)),
    "splrep, k one less": (lambda: _gauss_splrep()[:2] + (2,), ONE_LESS.format(m=4, k=2, d=3)),
    "BSpline, the order for k": (lambda: _gauss_interp(3)[:2] + (4,), ORDER_GIVEN.format(m=4, k=4, d=3)),
    "quadratic, the order for k": (lambda: _gauss_interp(2)[:2] + (3,), ORDER_GIVEN.format(m=3, k=3, d=2)),
    "BSpline, k one less": (lambda: _gauss_interp(3)[:2] + (2,), ONE_LESS.format(m=4, k=2, d=3)),
    "linear, the order for k": (lambda: ([0.0, 0.0, 1.0, 2.0, 2.0], [1.0, 3.0, 2.0], 2),
                                ORDER_GIVEN.format(m=2, k=2, d=1)),
    "get_knots and get_coeffs": (lambda: (_gauss_univariate().get_knots(),
                                          _gauss_univariate().get_coeffs(), 3), NOT_REPEATED),
    "breakpoints of to_bform": (lambda: splinescan.to_bform(*_lsq())[1:] + (3,), NOT_REPEATED),
}


@pytest.mark.parametrize("case", list(MISTAKES))
def test_to_bform_names_the_likely_mistake(case):
    make, match = MISTAKES[case]
    with pytest.raises(ValueError, match=match):
        splinescan.to_bform(*make())


def test_lookalikes_of_the_mistakes_are_read_as_they_are():
    # Ends repeated k times with exactly n coefficients: an unclamped spline
    # of degree k on its base interval [t[k], t[n]], clamped by to_bform.
    t, c, _ = _gauss_interp(3)
    n = len(t) - 5
    order, brk, coef = splinescan.to_bform(t, c[:n], 4)
    spl = BSpline(t, c[:n], 4)
    xs = np.linspace(t[4], t[n], 301)
    assert order == 5 and brk[0] == t[4] and brk[-1] == t[n]
    assert np.allclose(_clamped_bspline(order, brk, coef)(xs), spl(xs), rtol=0, atol=1e-12)
    # A periodic linear splrep: no end repeated and c padded to len(t) =
    # len(t) + k - 1 with its last k + 1 zero, which get_coeffs never is.
    x = np.linspace(0.0, 1.0, 9)
    t, c, k = interpolate.splrep(x, np.r_[np.sin(2 * np.pi * x[:-1]), 0.0], k=1, per=1)
    assert len(c) == len(t) and not np.any(c[-2:])
    splinescan.to_bform(t, c, k)


# --------------------------------------------------------------------------
# write_spline


@needs_engine
def test_written_numbers_read_back_exactly(tmp_path):
    brk = [0.0, 0.1, 1.0 / 3.0, 1.0 / 3.0, 2.0 ** -1074, 7.0]   # 2**-1074: the smallest double
    brk = sorted(brk)
    coef = [np.pi, -0.0, 1e300, -1.0 / 7.0, 5e-324, 1e-5, 2.0 / 3.0, -1e22]
    path = tmp_path / "s.spl"
    splinescan.write_spline(path, 4, np.array(brk), coef)
    lines = path.read_text().splitlines()
    assert lines[0] == "4 5"
    assert [float(w) for w in lines[1].split()] == brk
    back = [float(w) for w in lines[2].split()]
    assert back == coef and np.signbit(back[1])


@needs_engine
def test_degree_passed_as_order_is_refused_by_the_writer(tmp_path):
    # to_bform returns the order; passing the degree instead cannot match the
    # number of coefficients.
    t, c, k = _lsq()
    order, brk, coef = splinescan.to_bform(t, c, k)
    assert order == k + 1
    with pytest.raises(ValueError, match="coefficients for order 3"):
        splinescan.write_spline(tmp_path / "s.spl", k, brk, coef)


@pytest.mark.parametrize("order, brk, coef, match", [
    (0, [0, 1], [], "order 0"),
    (24, [0, 1], np.ones(24), "order 24"),
    (2.0, [0, 1], [1, 2], "order 2.0"),
    (2, [0], [1], "at least 2 breakpoints"),
    (2, [0, 1, 2], [1, 2], "3 are needed"),
])
@needs_engine
def test_write_spline_refuses(tmp_path, order, brk, coef, match):
    with pytest.raises(ValueError, match=match):
        splinescan.write_spline(tmp_path / "s.spl", order, brk, coef)


# --------------------------------------------------------------------------
# Result

@pytest.mark.parametrize("fwhm, width", [
    (None, None),
    ({"left": 1.0, "right": None, "width": None, "censored": "right"}, None),
    ({"left": 1.0, "right": 2.5, "width": 1.5}, 1.5),
])
def test_fwhm_of_the_summary(fwhm, width):
    summary = {} if fwhm is None else {"fwhm": fwhm}
    r = splinescan.Result(summary, np.empty((0, 2)), np.empty((0, 3)), "", [])
    assert r.fwhm == width


@needs_engine
def test_spline_of_unknown_type_is_refused():
    with pytest.raises(TypeError, match="BSpline"):
        splinescan.analyse(3.0)


# --------------------------------------------------------------------------
# Runs of the tool, checked against SciPy


def _run(spline, **kw):
    import oracle
    return oracle.analyse(spline, TOOL, **kw)


@needs_tool
def test_table_is_the_spline_and_its_derivatives(tck):
    t, c, k = tck
    n, a, b, spl = _base(t, c, k)
    r = _run(tck)
    inner, mult = np.unique(t[(t > a) & (t < b)], return_counts=True)
    assert r.summary["input"]["order"] == k + 1
    assert r.summary["input"]["pieces"] == mult.sum() + 1
    assert r.summary["input"]["repeated_breakpoints"] == np.count_nonzero(mult > 1)
    assert r.summary["input"]["breakpoints"] == [a, b]
    assert r.table.shape == (r.summary["grid"]["points"], k + 2)
    xs = r.table[:, 0]
    # The default grid: 2000 steps from a, the last point b or, when the
    # quotient falls just short, one step before it.
    step = (b - a) / 2000
    assert xs[0] == a and -1.0001 * step <= xs[-1] - b <= 1e-12 * max(abs(a), abs(b))
    for nu in range(k + 1):
        ok = _continuous(spl, nu, xs)
        ref = spl(xs[ok], nu)
        err = np.abs(r.table[ok, nu + 1] - ref)
        assert np.all(err <= _tolerance(spl, nu)(ref)), (nu, err.max())


def _roots(found, expected, scale):
    """Pairs each found abscissa with an expected one within the root tolerance."""
    found, expected = np.sort(found), np.sort(expected)
    assert len(found) == len(expected), (found, expected)
    assert np.all(np.abs(found - expected) <= 1e-7 * scale), (found - expected)


def _inside(roots, xs):
    roots = np.unique(np.asarray(roots)[np.isfinite(roots)])
    # The first grid point opens no event; a jump through zero at a knot may
    # be reported twice by PPoly.roots, once per side.
    roots = roots[(roots > xs[0]) & (roots <= xs[-1])]
    return roots[np.r_[True, np.diff(roots) > 1e-12 * max(1.0, np.abs(roots).max())]] \
        if roots.size else roots


@needs_tool
def test_events_are_the_roots_scipy_finds(tck):
    t, c, k = tck
    n, a, b, spl = _base(t, c, k)
    pp = PPoly.from_spline((t, np.asarray(c)[:n], k))
    level = float(np.mean(spl(np.linspace(a, b, 101))))
    r = _run(tck, level=level, extrema=True, inflections=True)
    xs = r.table[:, 0]
    scale = max(abs(xs[0]), abs(xs[-1]))
    step = xs[1] - xs[0]

    crossings = r.events("crossing")
    _roots([e["x"] for e in crossings], _inside(pp.solve(level, extrapolate=False), xs), scale)
    assert all(e["S"] == level for e in crossings)

    extrema = r.events("maximum") + r.events("minimum")
    if k + 1 >= 3:
        _roots([e["x"] for e in extrema], _inside(pp.derivative().roots(extrapolate=False), xs), scale)
        for e in extrema:
            rising = spl(e["x"] - step / 4, 1) > 0
            assert e["kind"] == ("maximum" if rising else "minimum")
            assert abs(e["S"] - spl(e["x"])) <= 1e-9 * np.max(np.abs(c[:n]))
        assert r.summary["extrema"] == len(extrema)
    else:
        assert extrema == []

    inflections = r.events("inflection")
    if k + 1 >= 4:
        _roots([e["x"] for e in inflections],
               _inside(pp.derivative(2).roots(extrapolate=False), xs), scale)
        slope = np.max(np.abs(_derivative_coefficients(t, c, k, 1)))
        for e in inflections:
            assert abs(e["dS"] - spl(e["x"], 1)) <= 1e-6 * slope
    else:
        assert inflections == []


@needs_tool
@pytest.mark.parametrize("where", ["range", "grid", "reversed"])
def test_area_is_the_integral(tck, where):
    t, c, k = tck
    n, a, b, spl = _base(t, c, k)
    lo, hi = a + 0.3 * (b - a), a + 0.8 * (b - a)
    kw = {"range": {}, "grid": {"grid": (lo, hi, (hi - lo) / 50)},
          "reversed": {"abscissae": np.linspace(hi, lo, 7)}}[where]
    r = _run(tck, area=True, **kw)
    area = r.summary["area"]
    x1, x2 = area["xmin"], area["xmax"]
    assert (x1, x2) == {"range": (a, b), "grid": (lo, hi), "reversed": (hi, lo)}[where]
    ref = spl.integrate(x1, x2) if x1 <= x2 else -spl.integrate(x2, x1)
    assert abs(area["A"] - ref) <= 1e-12 * abs(ref) + 1e-13 * np.max(np.abs(c[:n])) * (b - a)


@needs_tool
def test_grid_and_abscissae_are_the_table_rows():
    tck = _lsq()
    r = _run(tck, grid=(0.0, 1.0, 0.1))
    assert r.table.shape == (11, 5)
    assert np.allclose(r.table[:, 0], np.arange(11) * 0.1, rtol=1e-15, atol=0)
    xs = np.array([7.25, 0.5, np.pi, 9.999])
    # Abscissae that go back and forth are refused unless strict is off.
    with pytest.raises(splinescan.SplinescanError, match="goes up after abscissa 2"):
        _run(tck, abscissae=xs)
    r = _run(tck, abscissae=xs, strict=False)
    assert r.table[:, 0].tolist() == xs.tolist()
    assert np.allclose(r.table[:, 1], BSpline(*tck)(xs), rtol=1e-12, atol=1e-13)
    assert _run(tck, abscissae=xs, threads=2, strict=False).table.tolist() == r.table.tolist()
    r = _run(tck, grid=(1.0, 0.0, 0.1))
    assert r.table.shape == (0, 5)
    assert any("no point" in w for w in r.warnings)


@needs_tool
def test_fourier_table_is_the_transform():
    t, c, k = _lsq()
    spl = BSpline(t, c, k)
    r = _run((t, c, k), fourier=(0.25, 1.0, 0.25))
    assert r.fourier.shape == (4, 3) and r.summary["fourier"]["rows"] == 4
    for f, re, im in r.fourier:
        w = 2 * np.pi * f
        ref_re = integrate.quad(lambda x: spl(x) * np.cos(w * x), 0, 10, limit=400)[0]
        ref_im = -integrate.quad(lambda x: spl(x) * np.sin(w * x), 0, 10, limit=400)[0]
        # Written with %g: six significant digits.
        assert abs(re - ref_re) <= 1e-5 * abs(ref_re) + 1e-6
        assert abs(im - ref_im) <= 1e-5 * abs(ref_im) + 1e-6


def _gaussian_fit():
    rng = np.random.default_rng(7)
    x = np.linspace(0.0, 10.0, 201)
    y = 1.0 + 5.0 * np.exp(-0.5 * ((x - 4.0) / 0.8) ** 2) + rng.normal(0.0, 0.02, x.size)
    t = np.r_[[0.0] * 4, np.linspace(0.0, 10.0, 16)[1:-1], [10.0] * 4]
    return interpolate.make_lsq_spline(x, y, t, k=3)


@needs_tool
def test_half_width_of_a_fitted_peak():
    fit = _gaussian_fit()
    r = _run(fit, halfwidth=True, background=1.0)
    assert r.summary["background"] == {"S": 1.0, "how": "specified"}
    peak = r.summary["peak"]
    half = r.summary["halfheight"]
    assert half == (1.0 + peak["S"]) / 2
    pp = PPoly.from_spline(fit)
    roots = pp.solve(half, extrapolate=False)
    left, right = roots[roots < peak["x"]].max(), roots[roots > peak["x"]].min()
    _roots([r.summary["fwhm"]["left"], r.summary["fwhm"]["right"]], [left, right], 10.0)
    assert abs(r.fwhm - (right - left)) <= 1e-6
    # A Gaussian of sigma 0.8: FWHM = 2 sqrt(2 ln 2) 0.8, up to the noise and the fit.
    assert abs(r.fwhm - 2 * np.sqrt(2 * np.log(2)) * 0.8) < 0.05


@needs_tool
def test_no_maximum_gives_no_width():
    # A straight rising line has no maximum: the half height is undetermined.
    r = _run(([0.0, 0.0, 0.0, 1.0, 1.0, 1.0], [0.0, 1.0, 2.0], 2), halfwidth=True)
    assert r.summary["halfheight"] is None and r.summary["halfheight_reason"]
    assert r.fwhm is None


@needs_tool
@pytest.mark.parametrize("text, kw, match", [
    ("24 1\n0 1\n" + "1 " * 24 + "\n", {}, "order"),
    ("2 1\n0 1\n0 1\n", {"fourier": (0.0, 1.0, 0.0)}, "never end"),
    ("2 2\n0 2 1\n0 1 2\n", {}, "must not decrease"),
    ("3 2\n0 1 2\n1 2\n", {}, "missing and taken as 0; .*; refused under --strict"),
    ("2 1\n0 1\n0 1,5\n", {}, r'"1,5": a decimal comma\? write 1.5; it was read as 1; refused under --strict'),
])
def test_refusal_of_the_tool(tmp_path, text, kw, match):
    path = tmp_path / "s.spl"
    path.write_text(text)
    with pytest.raises(splinescan.SplinescanError, match=match) as e:
        _run(path, **kw)
    assert e.value.status == 2 and e.value.message.startswith("splinescan: ")


@needs_tool
def test_without_strict_the_run_goes_on_with_its_warning(tmp_path):
    path = tmp_path / "s.spl"
    path.write_text("3 2\n0 1 2\n1 2\n")       # two of the four coefficients missing
    r = _run(path, strict=False, area=True)
    assert len(r.warnings) == 1 and "2 of the 9 entries are missing" in r.warnings[0]
    # The missing coefficients are 0: S is the quadratic B-spline sum 1*B1 + 2*B2
    # on the knots 0 0 0 1 2 2 2, whose integral is 1*(1/3) + 2*(2/3) = 5/3.
    assert abs(r.summary["area"]["A"] - 5.0 / 3.0) <= 1e-15


@pytest.mark.parametrize("name", ["to_bform", "write_spline", "analyse"])
def test_docstring_examples_run(name, monkeypatch):
    if name != "to_bform" and splinescan._api._engine is None:
        pytest.skip(f"{name} needs splinescan._engine, which is not built")
    test, = doctest.DocTestFinder().find(getattr(splinescan, name), name, globs={
        **vars(splinescan)})
    result = doctest.DocTestRunner().run(test)
    assert result.failed == 0 and result.attempted > 0
