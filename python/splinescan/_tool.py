"""The B-form of a spline, its input text, the results of a run, and the
route that runs the splinescan executable.

splinescan analyses a curve S given as a polynomial spline in B-form: the
order (degree + 1), the breakpoints and the B-spline coefficients on the knot
sequence that repeats the first and the last breakpoint `order` times and
each interior breakpoint as often as it is given.  This module

- converts a spline in SciPy's knot-vector form ``(t, c, k)``, with ``k`` the
  degree, into that B-form (`to_bform`), clamping unclamped and periodic knot
  vectors at their base interval ``[t[k], t[n]]`` by knot insertion;
- writes the input text (`write_spline`), every number exactly;
- runs the executable once in a temporary folder and brings its results back
  as NumPy arrays and the parsed JSON summary (`analyse_with_binary`, which
  ``analyse(..., binary=...)`` calls).

Examples
--------
>>> import numpy as np
>>> order, brk, coef = to_bform([0, 0, 0, 1, 2, 2, 2], [1.0, 3.0, 2.0, 5.0], 2)
>>> order, brk.tolist(), coef.tolist()
(3, [0.0, 1.0, 2.0], [1.0, 3.0, 2.0, 5.0])
"""

from __future__ import annotations

import dataclasses
import json
import math
import operator
import os
import shutil
import subprocess
import tempfile
import warnings

import numpy as np

from . import _plot

__all__ = ["to_bform", "write_spline", "spline_text", "analyse_with_binary", "Result",
           "SplinescanError", "SplinescanWarning", "find_binary", "from_ppoly", "bform_of"]

# splinescan accepts orders 1..23, that is degrees 0..22.
_MAX_ORDER = 23


class SplinescanError(ValueError, RuntimeError):
    """splinescan refused its input or its command line.

    A ValueError (the input or a value was refused); also a RuntimeError, as
    the executable's route raised it before.

    Attributes
    ----------
    status : int
        The exit status of the run (2 for a refused command line or input,
        1 for a file that could not be opened or written; negative when the
        run was ended by a signal).
    message : str
        What the tool wrote on standard error.
    """

    def __init__(self, status, message):
        self.status = status
        self.message = message
        text = message.strip() or "no message on standard error"
        super().__init__(f"splinescan ended with status {status}: {text}")

    def __reduce__(self):   # for results that come back from other processes
        return type(self), (self.status, self.message)


class SplinescanWarning(UserWarning):
    """A warning of a run: the text the tool writes after "splinescan: warning: "."""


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
    brk, coef = _check_bform(order, breakpoints, coefficients)
    with open(path, "w", encoding="ascii") as f:
        f.write(spline_text(order, brk, coef))


def _check_bform(order, breakpoints, coefficients):
    """The breakpoints and coefficients as lists of floats, once the counts
    are checked (as `write_spline` says)."""
    if isinstance(order, bool) or not isinstance(order, (int, np.integer)) \
            or not 1 <= order <= _MAX_ORDER:
        raise ValueError(f"order {order!r} is not an integer from 1 to {_MAX_ORDER}")
    brk = [float(v) for v in np.ravel(breakpoints)]
    coef = [float(v) for v in np.ravel(coefficients)]
    if len(brk) < 2:
        raise ValueError(f"a spline needs at least 2 breakpoints, got {len(brk)}")
    pieces = len(brk) - 1
    if len(coef) != pieces + order - 1:
        raise ValueError(f"{len(coef)} coefficients for order {order} and {pieces} "
                         f"pieces: {pieces + order - 1} are needed")
    return brk, coef


def spline_text(order, breakpoints, coefficients):
    """The input text of a spline, as `write_spline` writes it (unchecked)."""
    brk = [float(v) for v in np.ravel(breakpoints)]
    coef = [float(v) for v in np.ravel(coefficients)]
    return (f"{int(order)} {len(brk) - 1}\n" + " ".join(map(repr, brk)) + "\n"
            + " ".join(map(repr, coef)) + "\n")


# --------------------------------------------------------------------------
# Running the tool


def find_binary(binary=None):
    """The splinescan executable to run.

    Parameters
    ----------
    binary : str or os.PathLike, optional
        Path or name of the executable.  When None, the environment variable
        ``SPLINESCAN`` is used, and when that is unset or empty, the program
        ``splinescan`` on PATH.

    Returns
    -------
    str
        Path of the executable.

    Raises
    ------
    FileNotFoundError
        When no executable is found.
    """
    where = "the binary argument"
    if binary is None:
        binary = os.environ.get("SPLINESCAN") or None
        where = "the environment variable SPLINESCAN"
    if binary is None:
        found = shutil.which("splinescan")
        if found is None:
            raise FileNotFoundError(
                "splinescan not found: pass binary=..., set the environment variable "
                "SPLINESCAN to the executable, or put splinescan on PATH")
        return found
    binary = os.fspath(binary)
    found = shutil.which(binary)
    if found is None:
        raise FileNotFoundError(f"splinescan executable {binary!r} (from {where}) "
                                f"not found or not executable")
    return os.path.abspath(found)


# Summary fields that hold text; every other string "inf", "-inf" or "nan" is
# a number the JSON could not write as one.
_TEXT_KEYS = frozenset({"splinescan", "file", "kind", "how", "from", "signal",
                        "halfheight_reason", "warnings", "mode", "split", "side"})
_NONFINITE = {"inf": math.inf, "-inf": -math.inf, "nan": math.nan}


def _numbers(value, key=None):
    if isinstance(value, dict):
        return {k: _numbers(v, k) for k, v in value.items()}
    if isinstance(value, list):
        return [_numbers(v, key) for v in value]
    if isinstance(value, str) and key not in _TEXT_KEYS and value in _NONFINITE:
        return _NONFINITE[value]
    return value


def _table(path, columns):
    """The numbers of a text table as an array of `columns` columns."""
    try:
        with open(path, encoding="ascii") as f:
            words = f.read().split()
    except FileNotFoundError:
        words = []
    data = np.array(words, dtype=float)
    if data.size % columns:
        raise RuntimeError(f"{path}: {data.size} numbers do not make rows of {columns}")
    return data.reshape(-1, columns)


def _peak_columns(rows, dips):
    """The peak (or dip) table of the summary's records as a dict of NumPy
    arrays, one per column of evlpeaks (evldips); None without the table."""
    if rows is None:
        return None
    def value(v):
        return math.nan if v is None else float(v)
    columns = {}
    def put(name, values):
        columns[name] = np.array([value(v) for v in values], dtype=float)
    for name in ("x", "S", "depth" if dips else "prominence", "left_base", "right_base"):
        put(name, [p[name] for p in rows])
    def width(name, key=None):
        put(name + "_left", [p[key or name]["left"] for p in rows])
        put(name + "_right", [p[key or name]["right"] for p in rows])
        put(name, [p[key or name]["width"] for p in rows])
    width("width_prominence")
    for name in ("x0", "S0", "x1", "S1"):
        put("baseline_" + name, [p["baseline"].get(name) for p in rows])
    put("baseline_constant", [p["baseline"].get("constant") for p in rows])
    height = "continuum_depth" if dips else "height"
    put(height, [p[height] for p in rows])
    for name in ("fwhm", "w10", "w5"):
        width(name)
    for name in ("asymmetry", "tailing", "area"):
        put(name, [p[name] for p in rows])
    columns["below_baseline"] = np.array([bool(p.get("below_baseline")) for p in rows], dtype=bool)
    integration = [p.get("integration") or {} for p in rows]
    columns["integration_mode"] = np.array([i.get("mode", "") for i in integration], dtype=str)
    put("integration_start", [i.get("start") for i in integration])
    put("integration_end", [i.get("end") for i in integration])
    put("integration_S0", [(i.get("baseline") or {}).get("S0") for i in integration])
    put("integration_S1", [(i.get("baseline") or {}).get("S1") for i in integration])
    for name in ("cluster", "area_percent", "valley_ratio"):
        put(name, [i.get(name) for i in integration])
    if dips:
        put("equivalent_width", [p.get("equivalent_width") for p in rows])
    if rows and "kind" in rows[0]:                                   # shoulders=True
        columns["kind"] = np.array([p["kind"] for p in rows], dtype=str)
        put("shoulders", [len(p["shoulders"]) for p in rows])
    if rows and "moments" in rows[0]:                                # moments=True
        for name in ("m0", "centroid", "variance", "skewness", "excess"):
            put(name, [p["moments"][name] for p in rows])
    if rows and "plates" in rows[0]:                                 # merit=True
        for name in ("resolution", "plates", "retention_factor", "selectivity"):
            put(name, [p[name] for p in rows])
        put("tangent_left", [p["tangent_width"]["left"] for p in rows])
        put("tangent_right", [p["tangent_width"]["right"] for p in rows])
        put("tangent_width", [p["tangent_width"]["width"] for p in rows])
        width("w4_4")
    return columns


@dataclasses.dataclass
class Result:
    """The results of one splinescan run.

    Attributes
    ----------
    summary : dict
        The JSON summary, with the numbers written as "inf", "-inf" or "nan"
        turned into floats.
    table : ndarray, shape (points, order + 1)
        One row per grid point: x, S(x), S'(x), ..., S^(order-1)(x); no row
        with ``table=False``.
    fourier : ndarray, shape (rows, 3)
        The Fourier table: f, Re, Im of the integral of S(x) exp(-2 pi i f x)
        over the range.  Empty unless asked for.
    report : str
        The report lines (standard output).
    warnings : list of str
        The warnings of the run, from the summary.
    stderr : str
        What the tool wrote on standard error (warnings, as text).
    """

    summary: dict
    table: np.ndarray
    fourier: np.ndarray
    report: str
    warnings: list
    stderr: str = ""
    # The spline the run analysed (a file by its absolute name), for the page's pp form.
    _spline: object = dataclasses.field(default=None, repr=False, compare=False)

    def plot(self, ax=None, kinds=None, peaks=True, data=None):
        """The picture of the run on a matplotlib Axes.

        S(x) from `table` as one line, each event of the summary as a marker
        of its kind (one line of markers per kind, labelled with its count),
        the level, background and half height as dashed lines and, with
        `peaks`, each peak of the peak table numbered, its area shaded down
        to its baseline segment, its FWHM as a bar and its prominence as a
        line down from the apex.

        Parameters
        ----------
        ax : matplotlib.axes.Axes, optional
            Where to draw; default a new figure's.
        kinds : str or list of str, optional
            The event kinds to mark (default every kind the summary has).
        peaks : bool
            Draw the peaks of the peak table.
        data : (x, y), array of shape (n, 2) or a file of two columns, optional
            Measured points, drawn as dots.

        Returns
        -------
        matplotlib.axes.Axes
        """
        from . import _plot
        return _plot.plot(self, ax=ax, kinds=kinds, peaks=peaks, data=data)

    def html(self, xrange=None, data=None):
        """The run as one HTML page, as ``splinescan-plot --html`` writes it:
        S(x) evaluated in the page from the spline's pp form at every zoom,
        the events, the peaks with their areas shaded and their table.

        Parameters
        ----------
        xrange : (a, b), optional
            The x range the page opens at.
        data : as for `plot`, optional
            Measured points.

        Returns
        -------
        str
        """
        from . import _plot
        return _plot.page(self, xrange=xrange, data=data)

    def _repr_html_(self):
        """The page, in an iframe of its own, for a notebook."""
        from . import _plot
        return _plot.notebook_html(self)

    @property
    def fwhm(self):
        """Full width at half maximum, ``summary["fwhm"]["width"]``.

        None when the half-width analysis was not asked for, or when the
        width could not be determined (no half height, or a half-width point
        missing on one side of the peak).
        """
        f = self.summary.get("fwhm")
        if not isinstance(f, dict):
            return None
        w = f.get("width")
        if w is None or isinstance(w, str) or not math.isfinite(w):
            return None
        return float(w)

    @property
    def peaks(self):
        """The peak table (``peaks=True``) as a dict of NumPy arrays, one per
        column of evlpeaks (``x``, ``S``, ``prominence``, ``left_base``,
        ``right_base``, ``width_prominence_left``, ..., ``fwhm``, ``w10``,
        ``w5``, ``asymmetry``, ``tailing``, ``area``, ``below_baseline``
        (bool), ``integration_mode`` (str: drop, valley, skim or bases),
        ``integration_start``, ``integration_end``, ``integration_S0``,
        ``integration_S1`` (the baseline at the limits), ``cluster``,
        ``area_percent``, ``valley_ratio``; with ``shoulders=True``
        ``kind`` (str: peak or rider) and ``shoulders`` (the count); with
        ``moments=True`` ``m0``, ``centroid``, ``variance``, ``skewness``,
        ``excess``; with ``merit=True`` ``resolution``, ``plates``,
        ``retention_factor``, ``selectivity``, ``tangent_left``,
        ``tangent_right``, ``tangent_width``, ``w4_4_left``, ``w4_4_right``,
        ``w4_4``), a censored or missing value as NaN; None when the table
        was not asked for.
        """
        return _peak_columns(self.summary.get("peaks"), dips=False)

    @property
    def dips(self):
        """The dip table (``dips=True``) as a dict of NumPy arrays, one per
        column of evldips: the columns of `peaks` with ``depth`` for
        ``prominence`` and ``continuum_depth`` for ``height``, and
        ``equivalent_width``; None when the table was not asked for.
        """
        return _peak_columns(self.summary.get("dips"), dips=True)

    @property
    def shoulders(self):
        """The shoulders (``shoulders=True``) of the peaks and then of the
        dips, as a dict of NumPy arrays: ``table`` (str: peaks or dips),
        ``index`` (of the peak or dip in its table, from 0), ``x``, ``S``,
        ``dS``, ``side`` (str: front or tail), ``left_x``, ``left_S``,
        ``left_dS``, ``right_x``, ``right_S``, ``right_dS`` (the inflection
        points that bound it, NaN where missing); None when not asked for.
        """
        if not any((self.summary.get(t) or {}).get("shoulders") for t in ("peaks_table", "dips_table")):
            return None
        tables = [(name, self.summary.get(name)) for name in ("peaks", "dips")]
        found = [(name, n, sh) for name, rows in tables for n, p in enumerate(rows or [])
                 for sh in p.get("shoulders", [])]
        def value(v):
            return math.nan if v is None else float(v)
        columns = {"table": np.array([name for name, _, _ in found], dtype=str),
                   "index": np.array([n for _, n, _ in found], dtype=int)}
        for name in ("x", "S", "dS"):
            columns[name] = np.array([value(sh[name]) for _, _, sh in found], dtype=float)
        columns["side"] = np.array([sh["side"] for _, _, sh in found], dtype=str)
        for bound in ("left", "right"):
            for name in ("x", "S", "dS"):
                columns[f"{bound}_{name}"] = np.array(
                    [value((sh[bound + "_inflection"] or {}).get(name)) for _, _, sh in found], dtype=float)
        return columns

    def events(self, kind=None):
        """The events of the summary, all of them or those of one kind.

        Parameters
        ----------
        kind : str, optional
            "crossing", "maximum", "minimum", "inflection" or "half-width".

        Returns
        -------
        list of dict
        """
        ev = self.summary.get("events", [])
        return [e for e in ev if kind is None or e.get("kind") == kind]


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


def _spline_file(spline, folder):
    """A path to the spline's input text, written into `folder` if needed."""
    form = bform_of(spline)
    if isinstance(form, str):
        return form
    path = os.path.join(folder, "spline.spl")
    write_spline(path, *form)
    return path


def _num(v):
    return repr(float(v))


def _abscissa_text(abscissae):
    """The abscissa table as text, every number exactly."""
    xs = np.ravel(np.asarray(abscissae, dtype=float))
    return "\n".join(repr(float(v)) for v in xs) + "\n"


def analyse_with_binary(spline, binary, abscissae=None, **keywords):
    """`analyse` by a run of the executable in a temporary folder.

    The spline is written to a file there (unless it is a file already), the
    tool runs with ``--output-dir`` and ``--json`` in that folder, and the
    tables are read back from evlres and evlfour (as their text gives them).
    The keywords become flags as in-process, by the engine's table of the
    command line's options.
    """
    from ._api import _check_keywords, _command_line  # _api imports this module
    exe = find_binary(binary)
    with tempfile.TemporaryDirectory(prefix="splinescan-") as folder:
        def abscissa_file(xs):
            xpath = os.path.join(folder, "abscissae")
            with open(xpath, "w", encoding="ascii") as f:
                f.write(_abscissa_text(xs))
            return xpath

        _check_keywords("analyse_with_binary", keywords)
        args = [exe] + _command_line(dict(keywords, abscissae=abscissae), abscissa_file)
        summary_path = os.path.join(folder, "summary.json")
        args += ["--output-dir", folder, "--json", summary_path,
                 _spline_file(spline, folder)]

        run = subprocess.run(args, cwd=folder, stdin=subprocess.DEVNULL,
                             capture_output=True, text=True)
        if run.returncode != 0:
            raise SplinescanError(run.returncode, run.stderr)
        try:
            with open(summary_path, encoding="utf-8") as f:
                summary = _numbers(json.load(f))
        except FileNotFoundError:
            raise SplinescanError(0, "the run wrote no JSON summary; "
                                     + run.stderr) from None
        order = int(summary["input"]["order"])
        table = _table(os.path.join(folder, "evlres"), order + 1)
        four = _table(os.path.join(folder, "evlfour"), 3)
    result = Result(summary=summary, table=table, fourier=four, report=run.stdout,
                    warnings=list(summary.get("warnings", [])), stderr=run.stderr)
    result._spline = _plot.keep(spline)
    warn_of(result.warnings)
    return result


def warn_of(texts, stacklevel=4):
    """Each warning of a run as a SplinescanWarning."""
    for text in texts:
        warnings.warn(text, SplinescanWarning, stacklevel=stacklevel)
