"""Tests of Spline used as SciPy's BSpline and PPoly are: s(x, nu),
derivatives, integrate, derivative, antiderivative, and the exact zeros as
arrays (roots, solve, extrema, inflections), with the deprecated names.

The values are checked against polynomials that the splines reproduce
exactly (Marsden's identity; a polynomial of known roots put into B-form
with exact rational arithmetic) and against SciPy's evaluation of the same
spline; never against what the package printed once.
"""

import math
import os
import pickle
import sys
import warnings
from fractions import Fraction
from math import comb

import pytest

np = pytest.importorskip("numpy")
interpolate = pytest.importorskip("scipy.interpolate")
BSpline, PPoly = interpolate.BSpline, interpolate.PPoly

sys.path.insert(0, os.environ.get("SPLINESCAN_PYTHON_DIR") or
                os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python"))
import splinescan  # noqa: E402
from test_splinescan import SPLINES, _base, _continuous, _tolerance  # noqa: E402

if splinescan._api._engine is None:
    if os.environ.get("SPLINESCAN_ENGINE_REQUIRED"):
        raise ImportError(f"splinescan._engine does not import: {splinescan._api._engine_missing}")
    pytest.skip("splinescan._engine is not built", allow_module_level=True)


# --------------------------------------------------------------------------
# Splines that are known polynomials

def _marsden(order, breakpoints, y):
    """The spline of the order on the breakpoints that is (x - y)^(order-1):
    by Marsden's identity its i-th B-spline coefficient is
    prod_{r=1..k-1} (t[i+r] - y) on the clamped knots t.  With dyadic
    breakpoints and y the products are exact doubles."""
    k = order
    t = [breakpoints[0]] * (k - 1) + list(breakpoints) + [breakpoints[-1]] * (k - 1)
    n = len(breakpoints) - 1 + k - 1
    c = [math.prod(t[i + r] - y for r in range(1, k)) for i in range(n)]
    return splinescan.Spline(order=k, breakpoints=breakpoints, coefficients=c), np.array(t), np.array(c)


def _power_derivative(x, p, y, nu):
    """d^nu/dx^nu (x - y)^p."""
    if nu > p:
        return np.zeros_like(x)
    return math.perm(p, nu) * (x - y) ** (p - nu)


MARSDEN = [(1, [0.0, 2.0], 0.0), (2, [-1.0, 0.5, 3.0], 0.25), (4, [0.0, 0.5, 1.0, 1.5, 2.0, 3.0], 0.75),
           (5, [-2.0, -0.5, 0.0, 1.25, 2.0], -1.0), (7, [0.0, 0.25, 1.0], 0.5)]


@pytest.mark.parametrize("order, brk, y", MARSDEN)
def test_values_and_derivatives_are_the_polynomial_and_scipys(order, brk, y):
    s, t, c = _marsden(order, brk, y)
    x = np.linspace(brk[0] - 0.5, brk[-1] + 0.5, 301).reshape(7, 43)   # outside too: the end pieces continue
    b = BSpline(t, c, order - 1)
    scale = max(1.0, float(np.max(np.abs(x - y)))) ** (order - 1) * math.factorial(order)
    for nu in range(order + 2):
        v = s(x, nu=nu)
        assert v.shape == x.shape
        known = _power_derivative(x, order - 1, y, nu)
        assert np.max(np.abs(v - known)) <= 1e-13 * scale, nu
        if nu < order:
            assert np.max(np.abs(v - b(x, nu=nu))) <= 1e-13 * scale, nu
    all_of = s.derivatives(x)
    assert all_of.shape == x.shape + (order,)
    for nu in range(order):
        assert np.array_equal(all_of[..., nu], s(x, nu=nu))
    # A scalar gives a 0-d array, as BSpline gives it.
    assert s(brk[0]).shape == () and s.derivatives(brk[0]).shape == (order,)


@pytest.mark.parametrize("name", list(SPLINES))
def test_values_are_scipys_on_scipys_splines(name):
    t, c, k = SPLINES[name]()
    n, a, b, spline = _base(t, c, k)
    s = splinescan.Spline((t, c, k))
    xs = np.linspace(a, b, 997)
    rows = s.derivatives(xs)
    for nu in range(k + 1):
        ok = _continuous(spline, nu, xs)
        ref = spline(xs, nu=nu)
        assert np.all(np.abs(rows[ok, nu] - ref[ok]) <= _tolerance(spline, nu)(ref[ok])), nu


def test_values_are_the_runs_table():
    # The same walk as a run's table at these abscissae: the same doubles,
    # the points in their order (some exactly on breakpoints, some twice).
    s = splinescan.Spline(SPLINES["double-knot"]())
    x = np.r_[np.linspace(10.0, 0.0, 41), [4.0, 4.0, 6.5], np.linspace(0.0, 10.0, 17)]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", splinescan.SplinescanWarning)   # abscissae that go back
        r = s.analyse(abscissae=x, strict=False)
    assert np.array_equal(s.derivatives(x), r.table[:, 1:])
    for nu in range(s.order):
        assert np.array_equal(s(x, nu=nu), r.table[:, nu + 1])


def test_values_refuse_a_negative_derivative():
    s, _, _ = _marsden(3, [0.0, 1.0], 0.0)
    with pytest.raises(ValueError, match="antiderivative"):
        s([0.5], nu=-1)
    with pytest.raises(ValueError, match="threads"):
        s([0.5], threads=0)


# --------------------------------------------------------------------------
# integrate, derivative, antiderivative

@pytest.mark.parametrize("order, brk, y", MARSDEN)
def test_derivative_and_antiderivative_are_the_polynomials(order, brk, y):
    s, t, c = _marsden(order, brk, y)
    p = order - 1
    x = np.linspace(brk[0] - 0.25, brk[-1] + 0.25, 211)
    scale = max(1.0, float(np.max(np.abs(x - y)))) ** (p + 2) * math.factorial(order + 1)
    for nu in range(order + 1):
        d = s.derivative(nu)
        assert d.order == max(order - nu, 1)
        assert np.max(np.abs(d(x) - _power_derivative(x, p, y, nu))) <= 1e-13 * scale, nu
    a0 = brk[0]
    for nu in (1, 2):
        anti = s.antiderivative(nu)
        assert anti.order == order + nu
        # The nu-fold integral from a0 of (x - y)^p: ((x - y)^(p+nu) - Taylor part at a0) / (p+1)...(p+nu).
        known = (x - y) ** (p + nu) / math.prod(range(p + 1, p + nu + 1))
        taylor = sum((a0 - y) ** (p + nu - j) / math.prod(range(p + 1, p + nu + 1)) * math.perm(p + nu, j)
                     / math.factorial(j) * (x - a0) ** j for j in range(nu))
        assert np.max(np.abs(anti(x) - (known - taylor))) <= 1e-13 * scale, nu
        assert np.max(np.abs(anti(x, nu=nu) - s(x))) <= 1e-13 * scale
    # The integral by hand: int_a^b (x - y)^p dx.
    a, b = brk[0] + 0.125, brk[-1] - 0.25
    exact = ((b - y) ** (p + 1) - (a - y) ** (p + 1)) / (p + 1)
    assert abs(s.integrate(a, b) - exact) <= 1e-14 * scale
    assert s.integrate(b, a) == -s.integrate(a, b)


@pytest.mark.parametrize("name", ["lsq", "double-knot", "interp-k2", "interp-k5"])
def test_derivative_and_antiderivative_are_scipys(name):
    t, c, k = SPLINES[name]()
    n, a, b, spline = _base(t, c, k)
    s = splinescan.Spline((t, c, k))
    xs = np.linspace(a, b, 613)
    for nu in range(1, k + 1):
        try:
            ref = spline.derivative(nu)
        except ValueError:      # SciPy's differencing refuses a derivative that jumps at a double knot
            continue
        ok = _continuous(spline, nu, xs)
        d = s.derivative(nu)
        assert np.all(np.abs(d(xs)[ok] - ref(xs)[ok]) <= _tolerance(spline, nu)(ref(xs)[ok])), nu
        # Its B-form, on which its runs go, is the same spline.
        order, brk, coef = d.bform()
        bd = BSpline(np.r_[[brk[0]] * (order - 1), brk, [brk[-1]] * (order - 1)], np.array(coef), order - 1)
        assert np.all(np.abs(bd(xs)[ok] - ref(xs)[ok]) <= _tolerance(spline, nu)(ref(xs)[ok])), nu
    anti = spline.antiderivative()                      # 0 at t[k], as ours is 0 at the first breakpoint
    tol = 1e-12 * (b - a) * np.max(np.abs(spline.c))
    assert np.max(np.abs(s.antiderivative()(xs) - anti(xs))) <= tol
    assert abs(s.antiderivative()(b) - s.integrate(a, b)) <= tol
    order, brk, coef = s.antiderivative().bform()
    banti = BSpline(np.r_[[brk[0]] * (order - 1), brk, [brk[-1]] * (order - 1)], np.array(coef), order - 1)
    assert np.max(np.abs(banti(xs) - anti(xs))) <= tol


def test_derived_splines_pickle_and_refuse_what_they_cannot_be():
    s = splinescan.Spline(SPLINES["lsq"]())
    d = s.derivative(2).antiderivative(1)
    back = pickle.loads(pickle.dumps(d))
    x = np.linspace(0.0, 10.0, 101)
    assert back.order == d.order and np.array_equal(back(x), d(x))
    with pytest.raises(ValueError, match="highest order"):
        s.antiderivative(20)
    with pytest.raises(ValueError):
        s.derivative(-1)
    # The peak table of a derivative runs on its B-form: the apexes of S'
    # are where S'' changes sign from + to -.
    p = s.derivative().peaks()
    x2, kinds = s.inflections()
    falling = x2[kinds == "convex-concave"]
    assert p.rows > 0 and all(np.min(np.abs(falling - xp)) < 1e-9 for xp in p["x"])


def test_integrate_is_the_area_of_the_range():
    s = splinescan.Spline(SPLINES["splrep"]())
    a, b = s.interval
    with pytest.warns(DeprecationWarning, match="Spline.integrate"):
        assert s.area() == s.integrate(a, b)


# --------------------------------------------------------------------------
# Exact zeros

def _poly_of_roots(roots):
    """Coefficients c[i] of x^i of prod (x - r), as Fractions."""
    c = [Fraction(1)]
    for r in roots:
        c = [Fraction(0)] + c
        for i in range(len(c) - 1):
            c[i] -= r * c[i + 1]
    return c


def _bernstein(c):
    """The Bernstein coefficients on [0, 1] of sum c[i] x^i (exact)."""
    n = len(c) - 1
    return [sum(Fraction(comb(j, i), comb(n, i)) * c[i] for i in range(j + 1)) for j in range(n + 1)]


def _insert(t, c, k, x):
    """Boehm's knot insertion of x into the spline of degree k, exactly."""
    mu = max(i for i in range(len(t) - 1) if t[i] <= x < t[i + 1])
    out = []
    for i in range(len(c) + 1):
        if i <= mu - k:
            out.append(c[i])
        elif i > mu:
            out.append(c[i - 1])
        else:
            w = (x - t[i]) / (t[i + k] - t[i])
            out.append(w * c[i] + (1 - w) * c[i - 1])
    return sorted(t + [x]), out


def _spline_of_roots(roots, inserted):
    """prod (x - r) on [0, 1] as a Spline with the inserted breakpoints,
    scaled to integer coefficients so that its B-form is exact in doubles."""
    c = _bernstein(_poly_of_roots(roots))
    k = len(c) - 1
    t = [Fraction(0)] * (k + 1) + [Fraction(1)] * (k + 1)
    for x in inserted:
        t, c = _insert(t, c, k, x)
    scale = math.lcm(*[v.denominator for v in c])
    coefs = [v * scale for v in c]
    assert all(v.denominator == 1 and abs(v) < 2 ** 53 for v in coefs)
    brk = [0.0] + [float(x) for x in inserted] + [1.0]
    return splinescan.Spline(order=k + 1, breakpoints=brk, coefficients=[float(v) for v in coefs])


def test_roots_of_a_polynomial_with_multiple_roots():
    # (x - 1/4)^2 (x - 1/2) (x - 3/4)^3 with breakpoints 1/8, 1/2 (a root) and 5/8.
    F = Fraction
    s = _spline_of_roots([F(1, 4)] * 2 + [F(1, 2)] + [F(3, 4)] * 3, [F(1, 8), F(1, 2), F(5, 8)])
    x, m = s.roots(return_multiplicity=True)
    assert np.allclose(x, [0.25, 0.5, 0.75], rtol=0, atol=1e-12) and x[1] == 0.5
    assert m.tolist() == [2, 1, 3]
    assert np.array_equal(s.roots(), x) and np.array_equal(s.solve(0.0), x)
    # p' = (x - 1/4)(x - 3/4)^2 (6x^2 - 23/4 x + 21/16): its sign changes at
    # 1/4, 3/8 and 7/12 (3/4 is a double zero of p'); p is >= 0 at 1/4.
    xe, kind = s.extrema()
    assert np.allclose(xe, [0.25, 0.375, 7 / 12], rtol=0, atol=1e-12)
    assert kind.tolist() == ["minimum", "maximum", "minimum"]
    # S' on its own: the zeros of p' with their multiplicities.
    x1, m1 = s.roots(nu=1, return_multiplicity=True)
    assert np.allclose(x1, [0.25, 0.375, 7 / 12, 0.75], rtol=0, atol=1e-6) and m1.tolist() == [1, 1, 1, 2]
    # The triple root is an inflection point (p'' changes sign there).
    xi, _ = s.inflections()
    assert np.min(np.abs(xi - 0.75)) <= 1e-6
    # A sub-range, and a level: p(x) = p(1/8) again where it comes back.
    assert np.allclose(s.roots(interval=(0.3, 1.0)), [0.5, 0.75], atol=1e-12)
    level = float(s(0.125))
    assert 0.125 in s.roots(level=level).tolist() or np.min(np.abs(s.roots(level=level) - 0.125)) < 1e-12


def test_roots_are_scipys_simple_roots():
    for name in ("splrep", "lsq", "interp-k3", "interp-k5", "double-knot"):
        t, c, k = SPLINES[name]()
        n, a, b, spline = _base(t, c, k)
        s = splinescan.Spline((t, c, k))
        for level in (0.0, 0.3):
            theirs = PPoly.from_spline(spline).solve(level, extrapolate=False)
            theirs = np.unique(theirs[(theirs >= a) & (theirs <= b)].round(9))
            mine = s.roots(level=level)
            assert np.all(np.diff(mine) > 0), name
            assert mine.size == theirs.size and np.allclose(mine, theirs, atol=1e-9), name


def test_inflections_of_a_cubic_and_extrema_at_kinks():
    # (x - 1/2)^3 on [-1, 2]: S'' changes sign at 1/2 only; S' touches 0 there: no extremum.
    s, _, _ = _marsden(4, [-1.0, 0.0, 2.0], 0.5)
    x, kind = s.inflections()
    assert np.allclose(x, [0.5], atol=1e-12) and kind.tolist() == ["concave-convex"]
    assert s.extrema()[0].size == 0
    # A broken line: its extrema are the kinks, where S' jumps across 0.
    w = splinescan.Spline(order=2, breakpoints=[0, 1, 2, 3, 4], coefficients=[0, 2, 1, 3, 0])
    x, kind = w.extrema()
    assert x.tolist() == [1.0, 2.0, 3.0] and kind.tolist() == ["maximum", "minimum", "maximum"]
    assert w.extrema(interval=(1.5, 4.0))[0].tolist() == [2.0, 3.0]


def test_a_flat_stretch_is_one_root_followed_by_nan():
    # 0 on [1, 2], x-shaped ramps on either side (order 2).
    s = splinescan.Spline(order=2, breakpoints=[0, 1, 2, 3], coefficients=[-1, 0, 0, 1])
    x, m = s.roots(return_multiplicity=True)
    assert x[0] == 1.0 and np.isnan(x[1]) and x.size == 2 and m.tolist() == [1, 0]
    # S' of a line is constant: no zero, or the whole range for the level it has.
    line = splinescan.Spline(order=2, breakpoints=[0, 1], coefficients=[0, 3])
    assert line.roots(nu=1).size == 0
    assert line.roots(nu=2).tolist()[0] == 0.0


# --------------------------------------------------------------------------
# Old names and warnings

def test_old_names_warn_at_the_callers_line_and_give_the_new_values():
    s = splinescan.Spline(SPLINES["lsq"]())
    x = np.linspace(0.0, 10.0, 21)
    cases = [
        (lambda: s.table(x), lambda: np.column_stack((x, s.derivatives(x))), "Spline.derivatives"),
        (lambda: s.area(1.0, 2.0), lambda: s.integrate(1.0, 2.0), "Spline.integrate"),
        (lambda: s.fourier([0.5], range=(1, 3)), lambda: s.fourier([0.5], interval=(1, 3)), "interval="),
        (lambda: s.peaks(range=(1, 9)), lambda: s.peaks(interval=(1, 9)), "interval="),
        (lambda: s.events(extrema=True, range=(1, 9)), lambda: s.events(extrema=True, interval=(1, 9)), "interval="),
    ]
    for old, new, named in cases:
        with warnings.catch_warnings(record=True) as seen:
            warnings.simplefilter("always")
            got = old()
        assert [w.category for w in seen] == [DeprecationWarning], named
        assert named in str(seen[0].message) and seen[0].filename == __file__, named
        with warnings.catch_warnings():
            warnings.simplefilter("error", DeprecationWarning)
            want = new()
        if isinstance(want, dict):
            assert want.keys() == got.keys()
            assert all(np.array_equal(want[k], got[k], equal_nan=True) if want[k].dtype.kind == "f"
                       else np.array_equal(want[k], got[k]) for k in want)
        elif isinstance(want, list):
            assert got == want and want, named
        else:
            assert np.array_equal(np.asarray(got), np.asarray(want), equal_nan=True), named


def test_run_warnings_point_at_the_callers_line():
    s = splinescan.Spline(SPLINES["lsq"]())
    calls = [lambda: splinescan.analyse(s, grid=(0.0, 10.0, 2.0), extrema=True),
             lambda: s.events(extrema=True, exact=True, interval=(-1.0, 11.0)),
             lambda: splinescan.analyse_many([s], min_prominence=0.5)]
    for call in calls:
        with warnings.catch_warnings(record=True) as seen:
            warnings.simplefilter("always")
            call()
        assert seen and all(w.category is splinescan.SplinescanWarning and w.filename == __file__ for w in seen)


def test_the_error_is_a_plain_value_error():
    assert splinescan.SplinescanError.__mro__[1:] == (ValueError, Exception, BaseException, object)
    with pytest.raises(ValueError, match="status 2"):
        splinescan.Spline(order=2, breakpoints=[1.0, 1.0], coefficients=[0.0, 1.0])
