"""The B-form of a spline: from SciPy's forms, checked, and as input text.

splinescan analyses a curve S given as a polynomial spline in B-form: the
order (degree + 1), the breakpoints and the B-spline coefficients on the knot
sequence that repeats the first and the last breakpoint `order` times and
each interior breakpoint as often as it is given.  This module

- converts a spline in SciPy's knot-vector form ``(t, c, k)``, with ``k`` the
  degree, into that B-form (`to_bform`), clamping unclamped and periodic knot
  vectors at their base interval ``[t[k], t[n]]`` by knot insertion, and a
  PPoly (`from_ppoly`);
- checks a B-form given as values by the tool's own rule (the engine's
  ``BForm``);
- writes the input text (`write_spline`, `spline_text`), every number exactly.

Examples
--------
>>> import numpy as np
>>> order, brk, coef = to_bform([0, 0, 0, 1, 2, 2, 2], [1.0, 3.0, 2.0, 5.0], 2)
>>> order, brk.tolist(), coef.tolist()
(3, [0.0, 1.0, 2.0], [1.0, 3.0, 2.0, 5.0])
"""

from __future__ import annotations

import math
import operator
import os

import numpy as np

try:
    from . import _engine
except ImportError as error:  # a source tree without the compiled engine
    _engine = None
    _engine_missing = error

__all__ = ["to_bform", "from_ppoly", "write_spline", "spline_text", "bform_of"]

# splinescan accepts orders 1..23, that is degrees 0..22.
_MAX_ORDER = 23

# --------------------------------------------------------------------------
# Knot-vector form to B-form


def _insert_knot(t, c, k, x, left_closed):
    """Insert the knot `x` once into the spline (t, c, k) (Boehm's algorithm).

    The spline is unchanged; the knot vector gains `x` and the coefficient
    vector one entry.  `mu` is the interval that holds `x`: t[mu] <= x <
    t[mu+1] when `left_closed`, t[mu] < x <= t[mu+1] otherwise.  Either way
    the k coefficients c[mu-k+1 .. mu] are replaced by the k + 1 convex
    combinations
        c'[i] = a[i] c[i] + (1 - a[i]) c[i-1],  a[i] = (x - t[i]) / (t[i+k] - t[i]),
    whose denominators are at least t[mu+1] - t[mu] > 0.  The caller makes
    sure that mu - k >= 0 and mu < len(c).
    """
    side = "right" if left_closed else "left"
    mu = int(np.searchsorted(t, x, side=side)) - 1
    i = np.arange(mu - k + 1, mu + 1)
    a = (x - t[i]) / (t[i + k] - t[i])
    mixed = a * c[i] + (1.0 - a) * c[i - 1]
    c_new = np.concatenate([c[:mu - k + 1], mixed, c[mu:]])
    t_new = np.concatenate([t[:mu + 1], [x], t[mu + 1:]])
    return t_new, c_new


def _clamp(t, c, k):
    """The same spline on [t[k], t[n]] with both ends repeated k + 1 times.

    Each end is raised to multiplicity k + 1 by knot insertion; the B-splines
    whose support then lies outside [t[k], t[n]] are zero there and are
    dropped, with their knots.  A knot vector that is clamped already comes
    back unchanged (up to a B-spline that is identically zero, which an end
    knot of multiplicity above k + 1 makes).
    """
    n = len(t) - k - 1
    a, b = t[k], t[n]
    while np.count_nonzero(t == a) < k + 1:
        # The interval [a, next knot) is inside the base interval, so mu >= k
        # and mu < n: the coefficients the insertion reads exist.
        t, c = _insert_knot(t, c, k, a, left_closed=True)
    while np.count_nonzero(t == b) < k + 1:
        # Here the interval (previous knot, b] is used, for the same reason.
        t, c = _insert_knot(t, c, k, b, left_closed=False)
    first = int(np.searchsorted(t, a, side="right")) - 1 - k   # last a, minus k
    last = int(np.searchsorted(t, b, side="left"))             # first b
    return t[first:last + k + 1], c[first:last]


def _fits_clamped(t, c, d):
    """Whether the coefficients c are those of a clamped spline of degree d on
    the knot vector t: exactly n = len(t) - d - 1 of them (BSpline.c,
    UnivariateSpline.get_coeffs()), or as many as there are knots with the
    last d + 1 zero (splrep pads c so)."""
    n = len(t) - d - 1
    return n >= d + 1 and (len(c) == n or (len(c) == len(t) and not np.any(c[n:])))


def _knot_vector_mistake(t, c, k):
    """The likely mistake when the knot vector t and the coefficients c do not
    fit the degree k although they fit another reading, as the message of the
    refusal; None when they fit k (or when what is wrong is for the checks of
    to_bform to say).

    Read as they are, such a knot vector is unclamped and its spline is
    another curve on another base interval.  Three readings are recognised,
    each with both ends of t repeated the same m times:
    - m = k (k >= 2) and c fits a clamped spline of degree k - 1: k is the
      order (degree + 1), not SciPy's degree;
    - m = k + 2 and c fits a clamped spline of degree k + 1: k is one less
      than the degree;
    - m = 1 (k >= 1) and len(c) = len(t) + k - 1, the coefficient count of a
      clamped spline on the breakpoints t: t holds the knots without their
      repetition, as UnivariateSpline.get_knots() gives them (a padded c of
      splrep, as long as t with its last k + 1 zero, is not this reading).
    A knot vector so repeated with exactly n = len(t) - k - 1 coefficients is
    none of these and is read as it is.
    """
    if len(t) < 2 or not (np.all(np.isfinite(t)) and np.all(np.diff(t) >= 0) and t[0] < t[-1]):
        return None                     # the checks that follow say what is wrong
    try:
        if np.iscomplexobj(c) or np.ndim(c) != 1:
            return None
        c = np.asarray(c, dtype=float)
    except (TypeError, ValueError):
        return None
    m = int(np.searchsorted(t, t[0], side="right"))
    if len(t) - int(np.searchsorted(t, t[-1], side="left")) != m:
        return None
    if m == k and k >= 2 and _fits_clamped(t, c, k - 1):
        return (f"the ends of the knot vector repeat {m} times, as those of a clamped spline "
                f"of degree {k - 1} do (degree k = {k} would repeat them {k + 1} times), and "
                f"the {len(c)} coefficients fit degree {k - 1}: is {k} the order? SciPy's k "
                f"is the degree, {k - 1} here: pass (t, c, {k - 1})")
    if m == k + 2 and k + 1 <= _MAX_ORDER - 1 and _fits_clamped(t, c, k + 1):
        return (f"the ends of the knot vector repeat {m} times, as those of a clamped spline "
                f"of degree {k + 1} do (degree k = {k} would repeat them {k + 1} times), and "
                f"the {len(c)} coefficients fit degree {k + 1}: the spline's degree is "
                f"{k + 1}, not {k}: pass (t, c, {k + 1})")
    if m == 1 and k >= 1 and len(c) == len(t) + k - 1 \
            and not (len(c) == len(t) and not np.any(c[-(k + 1):])):
        return (f"the knots are not repeated at the ends and the {len(c)} coefficients are "
                f"those of a clamped spline of degree {k} on these {len(t)} breakpoints: these "
                f"are the knots without repetition, as UnivariateSpline.get_knots() gives: "
                f"pass the spline object itself (or repeat each end knot {k} more times)")
    return None


def to_bform(t, c, k):
    """Convert a spline in knot-vector form to splinescan's B-form.

    Parameters
    ----------
    t : array_like, shape (n + k + 1,)
        Knot vector, nondecreasing, as SciPy uses it (``splrep``,
        ``make_interp_spline``, ``make_lsq_spline``, ``BSpline.t``).
    c : array_like, shape (m,)
        B-spline coefficients, m >= n = len(t) - k - 1; only the first n are
        used, so the padded coefficients of ``splrep`` are accepted as they
        are.
    k : int
        Degree of the spline (not its order).

    Returns
    -------
    order : int
        k + 1.
    breakpoints : ndarray
        The knots of the base interval [t[k], t[n]]: its two ends once, and
        each interior knot as often as its multiplicity.  splinescan reads a
        breakpoint given r times as a knot of multiplicity r.
    coefficients : ndarray
        The B-spline coefficients, ``len(breakpoints) - 1 + order - 1`` of
        them.

    Raises
    ------
    ValueError
        When the degree is not an integer from 0 to 22 (splinescan takes
        orders 1 to 23), the knot vector is not one-dimensional, holds fewer
        than 2k + 2 knots, decreases, holds a number that is not finite or has
        an empty base interval, when an interior knot has a multiplicity above
        the degree (above 1 for degree 0), or when `c` is not one-dimensional,
        not real and finite, or shorter than n.  Also when t and c do not fit
        the degree k but fit a likely mistake, which the message names: both
        ends repeated k times with the coefficients of a clamped spline of
        degree k - 1 (k given as the order), or k + 2 times with those of
        degree k + 1, or t the knots without repetition
        (``UnivariateSpline.get_knots()``) with the ``len(t) + k - 1``
        coefficients of a clamped spline on them.

    Notes
    -----
    A knot vector whose ends are not repeated k + 1 times (an unclamped or a
    periodic spline) is clamped at [t[k], t[n]] by knot insertion first, so
    the result is the spline on its base interval; outside it splinescan
    continues the first and the last polynomial piece.  An unclamped knot
    vector that looks like one of the mistakes above is read as it is when
    exactly n coefficients are given (``c[:n]``).

    Examples
    --------
    An unclamped linear spline, clamped at its base interval [1, 3]:

    >>> import numpy as np
    >>> order, brk, coef = to_bform([0, 1, 2, 3, 4], [10.0, 20.0, 40.0], 1)
    >>> order, brk.tolist(), coef.tolist()
    (2, [1.0, 2.0, 3.0], [10.0, 20.0, 40.0])

    A double interior knot of a cubic appears twice:

    >>> to_bform([0]*4 + [1, 1] + [2]*4, np.arange(6.0), 3)[1].tolist()
    [0.0, 1.0, 1.0, 2.0]
    """
    # A bool is an int to operator.index (True would be degree 1): refuse it first.
    if isinstance(k, (bool, np.bool_)):
        raise ValueError(f"the degree k must be an integer, got {k!r}")
    try:
        k = operator.index(k)
    except TypeError:
        raise ValueError(f"the degree k must be an integer, got {k!r}") from None
    if not 0 <= k <= _MAX_ORDER - 1:
        raise ValueError(f"degree k = {k} is outside 0..{_MAX_ORDER - 1}: splinescan "
                         f"accepts orders k + 1 from 1 to {_MAX_ORDER}")
    t = np.asarray(t, dtype=float)
    if t.ndim != 1:
        raise ValueError(f"the knot vector must be one-dimensional, got shape {t.shape}")
    mistake = _knot_vector_mistake(t, c, k)
    if mistake is not None:
        raise ValueError(mistake)
    n = len(t) - k - 1
    if n < k + 1:
        raise ValueError(f"a spline of degree {k} needs at least {2 * k + 2} knots, "
                         f"got {len(t)}")
    if not np.all(np.isfinite(t)):
        bad = int(np.flatnonzero(~np.isfinite(t))[0])
        raise ValueError(f"knot t[{bad}] = {t[bad]!r} is not a finite number")
    down = np.flatnonzero(np.diff(t) < 0)
    if down.size:
        i = int(down[0])
        raise ValueError(f"the knots decrease: t[{i + 1}] = {t[i + 1]!r} is below "
                         f"t[{i}] = {t[i]!r}")
    if not t[k] < t[n]:
        raise ValueError(f"the base interval [t[{k}], t[{n}]] = [{t[k]!r}, {t[n]!r}] "
                         f"is empty")

    if np.iscomplexobj(c):
        raise ValueError("the coefficients must be real, got complex numbers")
    c = np.asarray(c, dtype=float)
    if c.ndim != 1:
        raise ValueError(f"the coefficients must be one-dimensional (one curve), "
                         f"got shape {c.shape}")
    if len(c) < n:
        raise ValueError(f"{len(c)} coefficients for {n} B-splines: a knot vector of "
                         f"{len(t)} knots and degree {k} needs at least {n}")
    c = c[:n]
    if not np.all(np.isfinite(c)):
        bad = int(np.flatnonzero(~np.isfinite(c))[0])
        raise ValueError(f"coefficient c[{bad}] = {c[bad]!r} is not a finite number")

    # Interior multiplicities, checked on the knots strictly inside the base
    # interval (which clamping does not change).
    inner = t[(t > t[k]) & (t < t[n])]
    if inner.size:
        values, counts = np.unique(inner, return_counts=True)
        worst = int(np.argmax(counts))
        allowed = max(k, 1)
        if counts[worst] > allowed:
            raise ValueError(
                f"interior knot {values[worst]!r} has multiplicity {counts[worst]}, "
                f"above {allowed} for degree {k}")

    t, c = _clamp(t, c, k)
    n = len(c)
    return k + 1, t[k:n + 1].copy(), c.copy()


def write_spline(path, order, breakpoints, coefficients):
    """Write a spline as splinescan input text.

    The file holds ``order pieces`` on the first line, the breakpoints on the
    second and the coefficients on the third, every number written as
    ``repr(float(v))`` so that it reads back to the same double.

    Parameters
    ----------
    path : str or os.PathLike
        File to create (an existing file is replaced).
    order : int
        Order of the spline (degree + 1), 1 to 23.
    breakpoints : array_like
        The l + 1 breakpoints, nondecreasing; a value given r times is a knot
        of multiplicity r.
    coefficients : array_like
        The l + order - 1 B-spline coefficients.

    Raises
    ------
    ValueError
        When the order is not an integer from 1 to 23, there are fewer than
        two breakpoints, or the number of coefficients is not
        ``len(breakpoints) - 1 + order - 1``.

    Examples
    --------
    >>> import os, tempfile
    >>> path = os.path.join(tempfile.mkdtemp(), "line.spl")
    >>> write_spline(path, 2, [0, 1], [0.1, 2.5])
    >>> print(open(path).read(), end="")
    2 1
    0.0 1.0
    0.1 2.5
    """
    form = _check_bform(order, breakpoints, coefficients)
    with open(path, "w", encoding="ascii") as f:
        f.write(spline_text(form.order, form.breakpoints, form.coefficients))


def _need_engine():
    if _engine is None:
        raise ImportError("splinescan._engine is not built: install the package with "
                          f"pip install --no-build-isolation --no-index ./python ({_engine_missing})")
    return _engine


def _check_bform(order, breakpoints, coefficients):
    """The B-form as the engine holds it (``_engine.BForm``: order,
    breakpoints, coefficients), once the tool's rule for the counts is
    checked (as `write_spline` says); ValueError otherwise."""
    return _need_engine().BForm(order, breakpoints, coefficients)


def spline_text(order, breakpoints, coefficients):
    """The input text of a spline, as `write_spline` writes it (unchecked)."""
    brk = [float(v) for v in np.ravel(breakpoints)]
    coef = [float(v) for v in np.ravel(coefficients)]
    return (f"{int(order)} {len(brk) - 1}\n" + " ".join(map(repr, brk)) + "\n"
            + " ".join(map(repr, coef)) + "\n")


def from_ppoly(x, c):
    """The B-form of a continuous piecewise polynomial in SciPy's PPoly form.

    On each interval [x[i], x[i+1]] the polynomial sum_j c[d-j, i] h^j,
    h = u - x[i], of degree d is written in the Bernstein basis of the
    interval, b_r = sum_{j<=r} C(r, j) / C(d, j) c[d-j, i] (x[i+1]-x[i])^j,
    r = 0..d; with every interior breakpoint repeated d times the B-splines
    of order d + 1 on the interval are its Bernstein polynomials, and the
    neighbouring intervals share the coefficient at their common breakpoint.

    Parameters
    ----------
    x : array_like, shape (m + 1,)
        Breakpoints, increasing; intervals of zero length (as
        ``PPoly.from_spline`` keeps at repeated knots) are dropped.
    c : array_like, shape (d + 1, m)
        Coefficients, highest power first (``PPoly.c`` of one curve).

    Returns
    -------
    order, breakpoints, coefficients
        As `to_bform` returns them.

    Raises
    ------
    ValueError
        When the shapes do not match, x decreases or has no interval of
        nonzero length, a number is not finite, the degree is above 22, or
        the pieces do not meet (to 1e-9 of the largest coefficient) at an
        interior breakpoint.

    Examples
    --------
    The parabola u^2 on [0, 2] in two pieces:

    >>> order, brk, coef = from_ppoly([0.0, 1.0, 2.0], [[1.0, 1.0], [0.0, 2.0], [0.0, 1.0]])
    >>> order, brk.tolist(), coef.tolist()
    (3, [0.0, 1.0, 1.0, 2.0], [0.0, 0.0, 1.0, 2.0, 4.0])
    """
    x = np.asarray(x, dtype=float)
    c = np.asarray(c, dtype=float)
    if x.ndim != 1 or c.ndim != 2 or c.shape[1] != len(x) - 1 or len(x) < 2:
        raise ValueError(f"a PPoly of one curve needs x of shape (m + 1,) and c of shape "
                         f"(degree + 1, m), got {x.shape} and {c.shape}")
    d = c.shape[0] - 1
    if d > _MAX_ORDER - 1:
        raise ValueError(f"degree {d} is above {_MAX_ORDER - 1}: splinescan accepts orders "
                         f"1 to {_MAX_ORDER}")
    if not (np.all(np.isfinite(x)) and np.all(np.isfinite(c))):
        raise ValueError("the breakpoints and coefficients of the PPoly must be finite")
    if not np.all(np.diff(x) >= 0):
        i = int(np.flatnonzero(np.diff(x) < 0)[0])
        raise ValueError(f"the breakpoints of the PPoly must increase: x[{i + 1}] = {x[i + 1]!r} "
                         f"is below x[{i}] = {x[i]!r}")
    full = np.diff(x) > 0
    if not np.all(full):
        # PPoly.from_spline keeps the empty intervals of repeated knots: they
        # hold no point of the curve and are dropped.
        if not np.any(full):
            raise ValueError(f"every interval of the PPoly is empty (all breakpoints are {x[0]!r})")
        x, c = np.r_[x[:-1][full], x[-1]], c[:, full]
    m = len(x) - 1
    if d == 0:
        return 1, x.copy(), c[0].copy()
    a = c[::-1]                                  # a[j, i]: coefficient of h^j
    width = np.diff(x)
    binom = np.array([[math.comb(r, j) / math.comb(d, j) if j <= r else 0.0
                       for j in range(d + 1)] for r in range(d + 1)])
    scaled = a * width[None, :] ** np.arange(d + 1)[:, None]
    bern = binom @ scaled                        # bern[r, i]
    right, left = bern[d, :-1], bern[0, 1:]
    scale = max(1.0, float(np.max(np.abs(bern))))
    bad = np.flatnonzero(np.abs(right - left) > 1e-9 * scale)
    if bad.size:
        i = int(bad[0])
        raise ValueError(f"the PPoly jumps at x = {x[i + 1]!r} (from {right[i]!r} to "
                         f"{left[i]!r}); the B-form of splinescan is continuous there")
    coef = np.concatenate([bern[:d, :].T.ravel(), bern[d, -1:]])
    brk = np.concatenate([[x[0]], np.repeat(x[1:-1], d), [x[-1]]])
    return d + 1, brk, coef


def _is_univariate(spline):
    """Whether the spline is one of SciPy's UnivariateSpline kinds (FITPACK's
    InterpolatedUnivariateSpline and LSQUnivariateSpline too)."""
    return callable(getattr(spline, "get_knots", None)) and callable(getattr(spline, "get_coeffs", None))


def _univariate_tck(spline):
    """(t, c, k) of a UnivariateSpline: the full knot vector, each end k + 1
    times, as FITPACK evaluates the spline (get_knots() gives the knots
    without that repetition, get_coeffs() the n coefficients)."""
    tck = getattr(spline, "_eval_args", None)
    if isinstance(tck, tuple) and len(tck) == 3:
        return tck
    knots = np.asarray(spline.get_knots(), dtype=float)
    coeffs = np.asarray(spline.get_coeffs(), dtype=float)
    k = len(coeffs) - len(knots) + 1
    return np.r_[[knots[0]] * k, knots, [knots[-1]] * k], coeffs, k


def _path_of(spline):
    """The absolute path of a spline file given as str or os.PathLike (a
    name of bytes, from a PathLike, decoded as os.fsdecode does).  Raises
    ValueError for an embedded null byte, as open() does."""
    path = os.fsdecode(os.fspath(spline))
    if "\0" in path:
        raise ValueError(f"embedded null byte in the spline file name {path!r}")
    return os.path.abspath(path)


def bform_of(spline):
    """The spline as splinescan input: a file path (str), or (order, breakpoints,
    coefficients) of a `Spline`, a UnivariateSpline, a BSpline, a PPoly or a
    (t, c, k) tuple."""
    if isinstance(spline, (str, os.PathLike)):
        return _path_of(spline)
    if hasattr(spline, "bform"):                                 # a splinescan.Spline
        return spline.bform()
    if _is_univariate(spline):                                 # FITPACK's kinds
        return to_bform(*_univariate_tck(spline))
    if all(hasattr(spline, a) for a in ("t", "c", "k")):       # a BSpline
        return to_bform(spline.t, spline.c, spline.k)
    if all(hasattr(spline, a) for a in ("x", "c")) and hasattr(spline, "extrapolate"):
        return from_ppoly(spline.x, spline.c)                  # a PPoly
    if isinstance(spline, (tuple, list)) and len(spline) == 3:
        return to_bform(*spline)
    raise TypeError("spline must be a file path, a splinescan.Spline, a BSpline, a "
                    "UnivariateSpline, a PPoly or a (t, c, k) tuple, got "
                    f"{type(spline).__name__}")
