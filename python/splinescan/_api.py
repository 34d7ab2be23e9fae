"""analyse, analyse_many and Spline: the engine in-process.

Every run is a request of the tool's typed entry point (driver/api.h in the
sources): the spline as a file path or as its B-form, the keywords set into
it by the command line's option table, run on a memory sink; the results
come back as NumPy arrays and Python objects, the summary dict the one the
executable's ``--json`` writes.
"""

from __future__ import annotations

import difflib
import inspect
import operator
import os
import sys
from typing import Any, Iterable, List, Optional, Protocol, Sequence, Tuple, Union

import numpy as np

from . import _plot
from ._bform import _MAX_ORDER, _is_univariate, _path_of, _univariate_tck, bform_of, to_bform
from ._result import Result, SplinescanError, Table, warn_of
from ._warn import deprecated

try:
    from . import _engine
except ImportError as error:  # a source tree without the compiled engine
    _engine = None
    _engine_missing = error

__all__ = ["analyse", "analyse_many", "Spline", "SplineLike"]

ArrayLike = Union[float, Sequence[float], np.ndarray]



class KnotSpline(Protocol):
    """A spline on a knot vector, as SciPy's ``BSpline``: t, c and the degree k."""
    t: np.ndarray
    c: np.ndarray
    k: int


class PiecewisePolynomial(Protocol):
    """A piecewise polynomial of one curve, as SciPy's ``PPoly``
    (``CubicSpline``, ``Akima1DInterpolator``, ...)."""
    x: np.ndarray
    c: np.ndarray
    extrapolate: Any


class FitpackSpline(Protocol):
    """A FITPACK spline, as SciPy's ``UnivariateSpline``."""
    def get_knots(self) -> np.ndarray: ...
    def get_coeffs(self) -> np.ndarray: ...


# What analyse, analyse_many, Spline and peaks_frame take as a spline: a
# splinescan input file, a Spline, SciPy's splines, a (t, c, k) tuple (k the
# degree), or anything with a ``bform()`` of (order, breakpoints, coefficients).
SplineLike = Union[str, "os.PathLike[str]", "Spline", KnotSpline, PiecewisePolynomial, FitpackSpline,
                   Tuple[ArrayLike, ArrayLike, int]]


def _need_engine():
    if _engine is None:
        raise ImportError("splinescan._engine is not built: install the package with "
                          "pip install --no-build-isolation --no-index ./python "
                          f"({_engine_missing})")
    return _engine


def _decode(data: bytes) -> str:
    return data.decode("utf-8", errors="replace")


def _scipy_bspline():
    """scipy.interpolate.BSpline when SciPy is imported, else None."""
    module = sys.modules.get("scipy.interpolate")
    return getattr(module, "BSpline", None)


def _engine_spline(spline: SplineLike):
    """A spline as the engine's batch takes it: SciPy's (t, c, k) as they are
    when t and c are float64 arrays (the engine takes a clamped knot vector
    itself and leaves any other to `to_bform`, which clamps it or refuses
    it: a knot vector that `to_bform` takes for a mistake never has both
    ends exactly k + 1 times, so its rule is the only one), a file path, or
    the B-form (the engine's BForm).  Goes by the kinds in `bform_of`'s
    order and raises what it raises."""
    if type(spline) is _scipy_bspline():
        # SciPy's own BSpline, the usual kind in a batch: no bform, not a
        # PPoly, so the checks below would take its (t, c, k); taken at once.
        t, c, k = spline.t, spline.c, spline.k
        if type(t) is np.ndarray and type(c) is np.ndarray and t.dtype == np.float64 and c.dtype == np.float64:
            return (t, c, int(k) if isinstance(k, np.integer) else k)
    if isinstance(spline, (str, os.PathLike)):
        return _path_of(spline)       # the engine passes it on in the file system's encoding
    if type(spline) is Spline:
        return spline._bform
    tck = None
    if hasattr(spline, "bform"):
        pass                                                    # its own B-form
    elif _is_univariate(spline):                               # FITPACK's kinds
        tck = _univariate_tck(spline)
    elif all(hasattr(spline, a) for a in ("t", "c", "k")):     # a BSpline
        tck = (spline.t, spline.c, spline.k)
    elif all(hasattr(spline, a) for a in ("x", "c")) and hasattr(spline, "extrapolate"):
        pass                                                    # a PPoly
    elif isinstance(spline, (tuple, list)) and len(spline) == 3:
        tck = tuple(spline)
    if tck is not None:
        t, c, k = tck
        if isinstance(t, np.ndarray) and isinstance(c, np.ndarray) \
                and t.dtype == np.float64 and c.dtype == np.float64:
            if isinstance(k, np.integer):
                k = int(k)
            return (t, c, k)
    return _need_engine().BForm(*bform_of(spline))


def _outcome(raw) -> Union[Result, SplinescanError]:
    """The Result of one run of the engine's batch, or the refusal of its input."""
    status, out, err, summary, table, fourier = raw
    if status != 0:
        return SplinescanError(status, err if err.strip() else out.strip() + "\n")
    return Result(summary=summary, table=table, fourier=fourier, report=out,
                  warnings=list(summary.get("warnings", [])), stderr=err)


def _keywords(given: dict) -> dict:
    """The keywords of analyse for the engine: each with analyse's default
    where it is not given, in the order of analyse's signature, the
    abscissae last (a table of points is converted after the settings).
    The engine sets each into the run's request by the command line's
    option table, whose rows name the keywords."""
    keywords = {name: given.get(name, parameter.default) for name, parameter in _PARAMETERS.items()
                if parameter.kind is inspect.Parameter.KEYWORD_ONLY}
    keywords["abscissae"] = keywords.pop("abscissae")
    return keywords


def _runs(splines: Sequence[SplineLike], pool: int, **keywords) -> list:
    """In-process runs of the splines with the same keywords, on up to `pool`
    threads of the engine: per spline its Result (its warnings not yet
    warned), or the exception that refused it (a SplinescanError of the run,
    or what the conversion to B-form raised)."""
    engine = _need_engine()
    settings = engine.Keywords(_keywords(keywords))
    outcomes: list = [None] * len(splines)
    todo = []                                  # (index, what the engine takes)
    for i, spline in enumerate(splines):
        try:
            todo.append((i, _engine_spline(spline)))
        except Exception as error:  # raised in the order of the splines
            outcomes[i] = error
    while todo:
        raws = engine.analyse_many([item for _, item in todo], settings, pool)
        again = []
        for (i, item), raw in zip(todo, raws):
            if raw is not None:
                outcomes[i] = _outcome(raw)
                if isinstance(outcomes[i], Result):
                    outcomes[i]._spline = _plot.keep(splines[i])  # for the page's pp form
                continue
            # A knot vector the engine did not take: to_bform clamps or refuses it.
            try:
                again.append((i, engine.BForm(*to_bform(*item))))
            except Exception as error:
                outcomes[i] = error
        todo = again
    return outcomes


def _run_quiet(spline: SplineLike, **keywords) -> Result:
    """One in-process run; its warnings are in the result, not yet warned."""
    outcome = _runs([spline], 1, **keywords)[0]
    if isinstance(outcome, Exception):
        raise outcome
    return outcome


def analyse(spline: SplineLike, *, grid: Optional[Tuple[float, float, float]] = None,
            abscissae=None, level: Optional[float] = None, extrema: bool = False,
            inflections: bool = False, area: bool = False,
            fourier: Optional[Tuple[float, float, float]] = None, halfwidth: bool = False,
            background: Optional[float] = None,
            threads: Optional[int] = None, strict: bool = True, exact: bool = False,
            peaks: bool = False, min_prominence: float = 0.0, split: Optional[str] = None,
            skim_ratio: Optional[float] = None, window: Optional[float] = None,
            min_height: Optional[float] = None, min_distance: float = 0.0, min_width: float = 0.0,
            dips: bool = False, shoulders: bool = False, moments: bool = False, merit: bool = False,
            resolution: Optional[str] = None, t0: Optional[float] = None,
            table: bool = True, **unknown) -> Result:
    """Run splinescan once on a spline and return its results.

    The run takes place in this process, in memory: the engine of the
    executable, compiled into the module, runs the same steps on the same
    spline and gives the same results (the summary is the one ``--json``
    writes, every number the same double; the tables are the doubles of
    evlres and evlfour).  No file is written.

    Parameters
    ----------
    spline : str, os.PathLike, Spline, BSpline, UnivariateSpline, PPoly or tuple
        A splinescan input file, a `Spline`, a ``scipy.interpolate.BSpline``,
        ``UnivariateSpline`` (``InterpolatedUnivariateSpline``,
        ``LSQUnivariateSpline``) or ``PPoly`` (one curve; ``CubicSpline``,
        ``Akima1DInterpolator``, ``PchipInterpolator`` and
        ``PPoly.from_spline`` too, intervals of zero length dropped), or a
        ``(t, c, k)`` tuple with k the degree (as `to_bform` takes it, which
        refuses a knot vector that fits another degree or is a list of
        breakpoints, and names the likely mistake).
    grid : (x1, x2, dx), optional
        The grid x1, x1 + dx, ... over the range x1 to x2 (``-x``).  Default:
        the breakpoint range in 2000 steps.
    abscissae : array_like, optional
        The grid points themselves, in the given order (``-f``); the range
        runs from the first to the last of them.
    level : float, optional
        Report the crossings of this level (``-v``).
    extrema : bool
        Report maxima and minima and their count (``-e``).
    inflections : bool
        Report inflection points (``-i``).
    area : bool
        Report the integral of S over the range (``-a``).
    fourier : (f1, f2, df), optional
        Fourier table for f = f1, f1 + df, ... while f <= f2 (``-F``).
    halfwidth : bool
        Extrema, background, half height and half-width points (``-h``).
    background : float, optional
        Background level for the half height instead of the estimate (``-b``).
    threads : int, optional
        Number of threads the run may use (``--threads``).
    strict : bool
        Refuse a spline or abscissa table the tool would warn of (entries
        that cannot be read or are missing, numbers after the last
        coefficient, a knot vector given as breakpoints, abscissae that go
        back) with `SplinescanError` (``--strict``, the default).  With
        False such a run goes on and its warnings are warned.
    exact : bool
        Find every crossing, extremum, inflection and half-width point by
        algebra on each piece (``--exact``).
    peaks : bool
        The table of every peak (``--peaks``): ``Result.peaks``.
    min_prominence : float
        With `peaks`, leave out peaks of smaller prominence
        (``--min-prominence``); without `peaks` it has no effect, and the
        run warns so (as do the peak table's other keywords).
    split : {"drop", "valley", "skim", "bases"}, optional
        With `peaks`, how overlapping peaks are split and integrated
        (``--split``): a perpendicular drop at each valley over one baseline
        a cluster (the default), valley to valley, drop with a tangent skim
        of small peaks on the flank of larger ones, or between the
        prominence bases.  ``Result.peaks`` has each peak's limits and
        baseline (``integration_*``).
    skim_ratio : float, optional
        With ``split="skim"``, a peak is skimmed off its higher neighbour
        when its height above the valley between is below this fraction of
        the neighbour's height (``--skim-ratio``, default 0.1).
    window : float, optional
        With `peaks`, no integration limit further than this from its apex
        (``--window``, in x units).
    min_height : float, optional
        With `peaks`, leave out peaks lower than this above their baseline
        (``--min-height``).
    min_distance : float
        With `peaks`, of two apexes closer than this keep the higher
        (``--min-distance``, in x units).
    min_width : float
        With `peaks`, leave out peaks whose FWHM is smaller (``--min-width``;
        a censored side counts at its limit).
    dips : bool
        The table of every dip, the minima of S (``--dips``):
        ``Result.dips``, the peak table of -S with the signs of S, each
        dip's ``depth``, ``continuum_depth`` and ``equivalent_width``.  The
        filters and `split` above apply to it too.
    shoulders : bool
        With `peaks` or `dips`, the shoulders on their flanks
        (``--shoulders``): ``Result.shoulders``, and each one's count and
        kind (``"rider"`` by the skim's test) in the tables.
    moments : bool
        With `peaks` or `dips`, the moments of each one above its baseline
        (``--moments``): ``m0``, ``centroid``, ``variance``, ``skewness``,
        ``excess``.
    merit : bool
        With `peaks` or `dips`, the figures of merit (``--merit``):
        ``resolution`` (to the next one), ``plates``, ``tangent_width``,
        ``w4_4`` and, with `t0`, ``retention_factor`` and ``selectivity``.
    resolution : {"half", "tangent"}, optional
        With `merit`, the resolution from the FWHMs (default) or from the
        tangent widths (``--resolution``).
    t0 : float, optional
        With `merit`, the dead time the plates and retention factors count
        from (``--t0``).
    table : bool
        Keep the table of S and its derivatives at the grid points.  With
        False no row is kept (``--no-table``) and ``Result.table`` is empty:
        the events, peaks, area, Fourier table and summary are those of the
        run with it.  For batches that want no table.

    Returns
    -------
    Result
        ``table`` holds the rows of evlres and ``fourier`` those of evlfour,
        as the doubles the engine computed.

    Raises
    ------
    SplinescanError
        When the run ends with a status other than 0 (a refused input or
        value: 2; a file that cannot be read: 1).
    ValueError, TypeError
        When the spline cannot be converted (see `to_bform`), a file name
        holds a null byte, or a value is not what its keyword takes (as
        ``float(v)``, ``int(v)`` or the unpacking ``x1, x2, dx = grid``
        refuse it).  TypeError also for a keyword `analyse` does not take:
        ``binary=``, which ran the executable, is gone (the run in-process
        gives the executable's results).
    KeyboardInterrupt
        On Ctrl-C: the run stops as the executable's does (at its next grid
        point, Fourier row or block of pieces) and gives no result.

    Warns
    -----
    SplinescanWarning
        Each warning of the run, with its text (as the executable writes it
        after ``splinescan: warning:``): a grid beyond the breakpoints,
        where the end pieces are extrapolated; `min_prominence` without
        `peaks`; a peak table with no peak; ...

    Examples
    --------
    >>> import numpy as np
    >>> tck = (np.r_[[0.0] * 4, 1, 2, [3.0] * 4], [0, 0, 3, 3, 0, 0], 3)
    >>> r = analyse(tck, extrema=True, area=True)
    >>> [(e["kind"], e["x"]) for e in r.events()]
    [('maximum', 1.5), ('minimum', 3)]
    >>> r.summary["area"]["A"], r.table.shape
    (4.5, (2001, 5))

    The minimum is the flat right end, where S' is exactly 0.
    """
    _check_keywords("analyse", unknown)
    keywords = {name: value for name, value in locals().items()  # the options, as given
                if name not in ("spline", "unknown")}
    result = _run_quiet(spline, **keywords)
    warn_of(result.warnings)
    return result


def _one(spline, keywords):
    """analyse() without warnings, for a pool or a cluster: its warnings come
    back in the result and are warned where the results are collected."""
    return _run_quiet(spline, **keywords)


# The keyword of the route that ran the executable, which the package no
# longer has.
_REMOVED = {"binary": ("the package runs the engine in-process, with the executable's results; "
                       "run the executable itself with subprocess where its files are wanted")}


def _check_keywords(function: str, keywords: dict) -> None:
    """A TypeError, as Python raises it, for a keyword `analyse` does not
    take, with the keyword most likely meant (or why a removed one is gone)."""
    for name in keywords:
        if name in _REMOVED:
            raise TypeError(f"{function}() got an unexpected keyword argument {name!r}: "
                            f"{name}= was removed: {_REMOVED[name]}")
        if name not in _KEYWORDS:
            close = difflib.get_close_matches(name, sorted(_KEYWORDS), n=1)
            hint = f" (did you mean {close[0]!r}?)" if close else ""
            raise TypeError(f"{function}() got an unexpected keyword argument {name!r}{hint}")


def _result_or_error(future, errors: str):
    """The result of a future; with errors="return" the exception it raised
    in its place."""
    try:
        return future.result()
    except Exception as error:
        if errors == "raise":
            raise
        return error


def analyse_many(splines: Iterable[SplineLike], executor: Any = None, errors: str = "raise",
                 **keywords: Any) -> List[Union[Result, Exception]]:
    """`analyse` of many splines, on a pool of threads or on any executor.

    Parameters
    ----------
    splines : iterable
        The splines, each as `analyse` takes it.
    executor : concurrent.futures.Executor or dask.distributed.Client, optional
        Where the runs go: anything with ``submit(fn, *args)`` whose futures
        have ``result()``, one `analyse` per spline.  Default: the engine's
        own pool of as many threads as this process has processors, the GIL
        released for the whole batch.
    errors : {"raise", "return"}
        What a spline that is refused (or cannot be converted) does:
        ``"raise"`` (the default) raises the first such exception, in the
        order of `splines`, and no result comes back; ``"return"`` puts the
        exception in the list in that spline's place, beside the results of
        the others.
    **keywords
        The keywords of `analyse`, the same for every spline.  Each run uses
        one thread unless `threads` is given.

    Returns
    -------
    list of Result
        In the order of `splines` (with ``errors="return"``, an exception
        where a spline was refused).

    Raises
    ------
    SplinescanError, ValueError, TypeError
        With ``errors="raise"``, the first refusal (or spline that cannot be
        converted, as `analyse` raises it), in the order of `splines`; then
        no warning is given.  TypeError also for a keyword `analyse` does not
        take, ValueError for `errors` neither "raise" nor "return".
    KeyboardInterrupt
        On Ctrl-C: the runs under way stop, as those of the executable do,
        and no other begins.

    Warns
    -----
    SplinescanWarning
        The warnings of every run that gave a result, in the order of
        `splines`, in this process.

    Examples
    --------
    >>> lines = [(np.array([0.0, 0.0, 1.0, 1.0]), np.array([0.0, s]), 1) for s in (1.0, 2.0)]
    >>> [float(r.summary["area"]["A"]) for r in analyse_many(lines, area=True)]
    [0.5, 1.0]

    A spline that is refused, beside the others' results:

    >>> out = analyse_many([lines[0], (np.array([0.0, 1.0]), np.array([1.0]), 1)],
    ...                    area=True, errors="return")
    >>> type(out[0]).__name__, type(out[1]).__name__
    ('Result', 'ValueError')
    """
    if errors not in ("raise", "return"):
        raise ValueError(f"errors={errors!r}: give \"raise\" or \"return\"")
    _check_keywords("analyse_many", keywords)
    splines = list(splines)
    keywords.setdefault("threads", 1)
    if executor is None:
        # The engine's own pool, the GIL released for the whole batch.
        results = _runs(splines, _need_engine().default_threads(), **keywords)
        if errors == "raise":
            for r in results:
                if isinstance(r, Exception):
                    raise r
    else:
        futures = [executor.submit(_one, s, dict(keywords)) for s in splines]
        results = [_result_or_error(f, errors) for f in futures]
    for r in results:
        if not isinstance(r, Exception):
            warn_of(r.warnings)
    return results


# The parameters of analyse, and its keywords (all but the spline), which
# analyse_many passes on.
_PARAMETERS = inspect.signature(analyse).parameters
_KEYWORDS = frozenset(name for name, p in _PARAMETERS.items() if p.kind is inspect.Parameter.KEYWORD_ONLY)


# A sub-range given by the keyword that the built-in's name shadowed.
_NO_RANGE = object()


class Spline:
    """A spline converted once to the engine's piecewise-polynomial form,
    used as SciPy's ``BSpline`` and ``PPoly`` are.

    ``s(x, nu)`` and `derivatives` evaluate it on the engine's walk (on all
    processors), `integrate`, `derivative` and `antiderivative` are the pp
    form's own arithmetic, and `roots`, `solve`, `extrema` and
    `inflections` give every zero exactly, by algebra on each piece (the
    route of ``exact=True``).  `peaks` and `events` are runs of the tool on
    the spline.  Outside the breakpoints the first and the last piece
    continue, as SciPy extrapolates.

    Parameters
    ----------
    spline : BSpline, UnivariateSpline, PPoly, tuple or Spline, optional
        A ``scipy.interpolate.BSpline``, ``UnivariateSpline`` or ``PPoly``
        of one curve, or a ``(t, c, k)`` tuple with k the degree, as
        `analyse` takes them; unclamped and periodic knot vectors are
        clamped at their base interval as `to_bform` does.
    order, breakpoints, coefficients : optional
        Instead of `spline`: splinescan's own B-form (as in its input text;
        a breakpoint given r times is a knot of multiplicity r).

    Raises
    ------
    SplinescanError
        When splinescan refuses the spline (status 2), with its message.
    ValueError, TypeError
        When the spline cannot be converted to B-form.

    Examples
    --------
    The parabola S(x) = x^2 on [0, 2], in two pieces:

    >>> s = Spline(order=3, breakpoints=[0, 1, 2], coefficients=[0, 0, 2, 4])
    >>> s([0.5, 2.0]).tolist(), s(0.5, nu=1)
    ([0.25, 4.0], array(1.))
    >>> s.integrate(0, 2) == 8 / 3
    True
    >>> s.roots(level=1.0).tolist()
    [1.0]
    """

    def __init__(self, spline: SplineLike = None, *, order: Optional[int] = None,
                 breakpoints=None, coefficients=None):
        if spline is None:
            if order is None or breakpoints is None or coefficients is None:
                raise TypeError("give a spline, or order, breakpoints and coefficients")
            form = (order, np.ravel(np.asarray(breakpoints, dtype=float)),
                    np.ravel(np.asarray(coefficients, dtype=float)))
        else:
            if isinstance(spline, (str, os.PathLike)):
                raise TypeError("Spline takes a BSpline, a PPoly, a (t, c, k) tuple or the "
                                "B-form; analyse() takes a file")
            form = bform_of(spline)
        # The B-form as the engine takes it, its counts checked by the tool's rule.
        self._bform_cache = _need_engine().BForm(*form)
        self._set_form(int(form[0]), form[1], form[2])
        self._ops: Tuple[Tuple[str, int], ...] = ()
        self._peak_tables: dict = {}
        curve, status, err, texts = _engine.make_curve(self._bform_cache)
        if curve is None:
            raise SplinescanError(status, _decode(err))
        warn_of(texts)
        self._curve = curve

    def _set_form(self, order, breakpoints, coefficients):
        self._order = int(order)
        self._breakpoints = np.array(breakpoints, dtype=float)
        self._coefficients = np.array(coefficients, dtype=float)
        self._breakpoints.flags.writeable = False
        self._coefficients.flags.writeable = False

    @classmethod
    def _derived(cls, parent: "Spline", op: str, nu: int) -> "Spline":
        """The derivative ("d") or antiderivative ("a") of order nu of parent:
        its pp form by the engine's arithmetic on parent's, its B-form by the
        engine's B-form rule (`_bform_step`), for the runs of the tool."""
        s = cls.__new__(cls)
        s._curve = parent._curve.derivative(nu) if op == "d" else parent._curve.antiderivative(nu)
        order, brek, coefs = parent._order, parent._breakpoints, parent._coefficients
        for _ in range(nu):
            order, brek, coefs = _bform_step(order, brek, coefs, op)
        s._set_form(order, brek, coefs)
        s._bform_cache = None                  # made for the first run
        s._ops = parent._ops + ((op, nu),)
        s._base = getattr(parent, "_base", None) or (parent._order, parent._breakpoints, parent._coefficients)
        s._peak_tables = {}
        return s

    @property
    def _bform(self):
        """The engine's BForm of the B-form, for the runs of the tool."""
        if self._bform_cache is None:
            self._bform_cache = _need_engine().BForm(self._order, self._breakpoints, self._coefficients)
        return self._bform_cache

    # Pickled as its B-form (a derivative or antiderivative as the steps from
    # the spline it came from): the engine's form is made again where it
    # arrives, the same doubles.
    def __reduce__(self):
        if self._ops:
            return (_rebuild_derived, self._base + (self._ops,))
        return (_rebuild, (self._order, self._breakpoints, self._coefficients))

    def __repr__(self) -> str:
        return (f"Spline(order={self._order}, breakpoints=<{len(self._breakpoints)}>, "
                f"coefficients=<{len(self._coefficients)}>)")

    @property
    def order(self) -> int:
        """The order k (degree + 1)."""
        return self._order

    @property
    def breakpoints(self) -> np.ndarray:
        """The breakpoints of the B-form, as given (repeated ones included)."""
        return self._breakpoints

    @property
    def coefficients(self) -> np.ndarray:
        """The B-spline coefficients."""
        return self._coefficients

    @property
    def interval(self) -> Tuple[float, float]:
        """The first and the last breakpoint."""
        return float(self._breakpoints[0]), float(self._breakpoints[-1])

    def bform(self) -> Tuple[int, np.ndarray, np.ndarray]:
        """(order, breakpoints, coefficients), as `to_bform` returns them."""
        return self._order, self._breakpoints, self._coefficients

    # ------------------------------------------------------------ values

    def _rows(self, x, threads: Optional[int]) -> Tuple[np.ndarray, Tuple[int, ...]]:
        """The rows x, S, S', ..., S^(k-1) of the points of x flattened (the
        walk of a run's table, the points in the given order), and x's shape."""
        a = np.asarray(x, dtype=float)
        xs = np.ascontiguousarray(a.ravel())
        if threads is None:
            threads = _engine.default_threads()
        threads = int(threads)
        if threads < 1:
            raise ValueError(f"threads = {threads}: give at least 1")
        return self._curve.table(xs, threads), a.shape

    def __call__(self, x: ArrayLike, nu: int = 0, threads: Optional[int] = None) -> np.ndarray:
        """S^(nu)(x), shaped like x (a 0-d array for a scalar, as SciPy's
        BSpline gives it).

        The values are the columns of a run's table at these abscissae
        (``analyse(..., abscissae=x).table``), the same doubles: the points
        are taken in the given order, each search starting from the bracket
        the one before left, so a point exactly on a breakpoint gets the
        piece the run gives it.

        Parameters
        ----------
        x : array_like
            The abscissae, any shape.
        nu : int
            The derivative, 0 (S) or more; 0 for nu >= order.
        threads : int, optional
            Threads to use; default all processors.  Below some 30,000
            points one thread does it all.

        Examples
        --------
        >>> s = Spline(order=2, breakpoints=[0, 1], coefficients=[1, 3])
        >>> s([[0.25, 0.5]]).tolist(), s([0.25], nu=1).tolist()
        ([[1.5, 2.0]], [2.0])
        """
        nu = operator.index(nu)
        if nu < 0:
            raise ValueError(f"nu = {nu}: give 0 or more (antiderivative() for the other way)")
        if nu >= self._order:
            return np.zeros(np.shape(x))
        rows, shape = self._rows(x, threads)
        return rows[:, nu + 1].copy().reshape(shape)

    def derivatives(self, x: ArrayLike, threads: Optional[int] = None) -> np.ndarray:
        """S(x), S'(x), ..., S^(order-1)(x) at once: an array of shape
        ``x.shape + (order,)``, the last axis the derivative (the same
        doubles as ``s(x, nu)`` for each nu, and as a run's table).

        Examples
        --------
        >>> Spline(order=2, breakpoints=[0, 1], coefficients=[1, 3]).derivatives([0.25]).tolist()
        [[1.5, 2.0]]
        """
        rows, shape = self._rows(x, threads)
        return rows[:, 1:].reshape(tuple(shape) + (self._order,))

    def table(self, x, threads: Optional[int] = None) -> np.ndarray:
        """Deprecated: the rows x, S(x), ..., S^(order-1)(x), shape (n, order
        + 1), x flattened; ``np.column_stack((x, s.derivatives(x)))``."""
        _deprecated("Spline.table(x)", "Spline.derivatives(x) (the same values without the column of x)")
        rows, _ = self._rows(x, threads)
        return rows

    def integrate(self, a: float, b: float) -> float:
        """The integral of S from a to b; for a > b minus the integral from b
        to a.  Outside the breakpoints the first and the last piece continue.

        Examples
        --------
        >>> Spline(order=2, breakpoints=[0, 2], coefficients=[0, 2]).integrate(0, 2)
        2.0
        """
        return self._curve.area(float(a), float(b))

    def area(self, a: Optional[float] = None, b: Optional[float] = None) -> float:
        """Deprecated: `integrate` (a and b default to the breakpoint range)."""
        _deprecated("Spline.area(a, b)", "Spline.integrate(a, b)")
        lo, hi = self.interval
        return self._curve.area(lo if a is None else float(a), hi if b is None else float(b))

    def derivative(self, nu: int = 1) -> "Spline":
        """S^(nu) as a Spline of order ``max(order - nu, 1)`` (0 for nu >=
        order): the pp form's Taylor coefficients shifted, no rounding.

        Its `peaks` and `events` run on its B-form, the differenced
        coefficients on the same breakpoints.
        """
        nu = operator.index(nu)
        if nu < 0:
            raise ValueError(f"nu = {nu}: give 0 or more (antiderivative() for the other way)")
        return Spline._derived(self, "d", nu)

    def antiderivative(self, nu: int = 1) -> "Spline":
        """The nu-fold antiderivative as a Spline of order ``order + nu``, 0
        at the first breakpoint with its derivatives below S: each piece's
        value at its left end the integral from the first breakpoint, its
        whole pieces added as `integrate` adds them.

        Examples
        --------
        >>> s = Spline(order=1, breakpoints=[0, 1, 2], coefficients=[1.0, 3.0])
        >>> s.antiderivative()([0.5, 2.0]).tolist()
        [0.5, 4.0]
        """
        nu = operator.index(nu)
        if nu < 0:
            raise ValueError(f"nu = {nu}: give 0 or more (derivative() for the other way)")
        return Spline._derived(self, "a", nu)

    # ------------------------------------------------------------ exact events

    def _range(self, interval, range=_NO_RANGE, method: str = "") -> Tuple[float, float]:
        """The sub-range (a, b) asked for: `interval`, else the deprecated
        `range`, else the breakpoint range."""
        if range is not _NO_RANGE:
            _deprecated(f"Spline.{method}(range=...)", f"Spline.{method}(interval=...)")
            if interval is None:
                interval = range
        if interval is None:
            return self.interval
        a, b = interval
        return float(a), float(b)

    def _zeros(self, nu: int, level: float, interval):
        """The zero records of S^(nu) - level over the interval (sorted ends)."""
        a, b = self._range(interval)
        lo, hi = min(a, b), max(a, b)
        return self._curve.zeros(nu, float(level), lo, hi), (lo, hi)

    def roots(self, level: float = 0.0, nu: int = 0, return_multiplicity: bool = False,
              interval: Optional[Tuple[float, float]] = None):
        """Every zero of S^(nu) - level in the interval (default the
        breakpoint range), sorted, each once.

        The zeros are found by algebra on each piece (the route of
        ``exact=True``), not on a grid: a double root counts once with
        multiplicity 2, a zero on a breakpoint once from both sides, and
        where S^(nu) jumps across the level at a breakpoint the breakpoint
        is a zero of multiplicity 1 (as SciPy's ``discontinuity=True``).
        Where S^(nu) equals the level on a whole interval, its start comes
        followed by NaN, as in SciPy's ``PPoly.roots``.

        Parameters
        ----------
        level : float
            The value sought.
        nu : int
            The derivative, 0 or more.
        return_multiplicity : bool
            Also give each zero's multiplicity (1 simple, 2 a touch, ...:
            odd where S^(nu) - level changes sign; 0 for the NaN after an
            interval).
        interval : (a, b), optional
            The sub-range searched.

        Returns
        -------
        ndarray, or (ndarray, ndarray of int)

        Examples
        --------
        >>> s = Spline(order=3, breakpoints=[0, 2], coefficients=[1, -1, 1])
        >>> s.roots(return_multiplicity=True)
        (array([1.]), array([2]))
        """
        nu = operator.index(nu)
        if nu < 0:
            raise ValueError(f"nu = {nu}: give 0 or more")
        if nu >= self._order:
            # S^(nu) is 0: the level is met on the whole range or nowhere.
            lo, hi = sorted(self._range(interval))
            x = np.array([lo, np.nan]) if float(level) == 0.0 and lo < hi else np.zeros(0)
            m = np.array([2, 0], dtype=np.intp)[:x.size]
        else:
            (x, _, m, _, _, _, flat), _ = self._zeros(nu, level, interval)
            m = m.astype(np.intp)
            if flat.any():
                at = np.flatnonzero(flat) + 1
                x = np.insert(x, at, np.nan)
                m = np.insert(m, at, 0)
        return (x, m) if return_multiplicity else x

    def solve(self, y: float = 0.0, nu: int = 0, return_multiplicity: bool = False,
              interval: Optional[Tuple[float, float]] = None):
        """Every x with S^(nu)(x) = y, as SciPy's ``PPoly.solve`` names it:
        ``roots(level=y, ...)``."""
        return self.roots(level=y, nu=nu, return_multiplicity=return_multiplicity, interval=interval)

    def extrema(self, interval: Optional[Tuple[float, float]] = None) -> Tuple[np.ndarray, np.ndarray]:
        """Every maximum and minimum of S in the interval (default the
        breakpoint range), exactly: where S' changes sign (through a zero,
        or jumping across 0 at a breakpoint, a kink), as a run with
        ``exact=True`` finds them; a flat stretch counts once, at its start;
        at an end of the interval S' = 0 there and S falling away (maximum)
        or rising (minimum) into the interval.

        Returns
        -------
        x : ndarray
        kind : ndarray of str
            "maximum" or "minimum".

        Examples
        --------
        >>> s = Spline(order=2, breakpoints=[0, 1, 2, 3, 4], coefficients=[0, 2, 1, 3, 0])
        >>> x, kind = s.extrema()
        >>> x.tolist(), kind.tolist()
        ([1.0, 2.0, 3.0], ['maximum', 'minimum', 'maximum'])
        """
        if self._order < 2:
            return np.zeros(0), np.zeros(0, dtype="<U7")
        (x, _, _, before, after, _, _), _ = self._zeros(1, 0.0, interval)
        turns = (before != after) & ((before != 0) | (after != 0))
        maximum = np.where(before != 0, before > 0, after < 0)[turns]
        return x[turns], np.where(maximum, "maximum", "minimum")

    def inflections(self, interval: Optional[Tuple[float, float]] = None) -> Tuple[np.ndarray, np.ndarray]:
        """Every inflection point of S inside the interval (default the
        breakpoint range), exactly: where S'' changes sign (through a zero,
        or jumping across 0 at a breakpoint), never at an end of the interval.

        Returns
        -------
        x : ndarray
        kind : ndarray of str
            "convex-concave" where S'' goes from positive to negative,
            "concave-convex" the other way.

        Examples
        --------
        >>> s = Spline(order=4, breakpoints=[-1, 1], coefficients=[-1, 5/3, -5/3, 1])
        >>> x, kind = s.inflections()
        >>> x.tolist(), kind.tolist()
        ([0.0], ['concave-convex'])
        """
        if self._order < 3:
            return np.zeros(0), np.zeros(0, dtype="<U14")
        (x, _, _, before, after, _, _), _ = self._zeros(2, 0.0, interval)
        turns = (before != 0) & (after != 0) & (before != after)
        return x[turns], np.where(before[turns] > 0, "convex-concave", "concave-convex")

    # ------------------------------------------------------------ runs

    def events(self, level: Optional[float] = None, extrema: bool = False,
               inflections: bool = False, exact: bool = False,
               interval: Optional[Tuple[float, float]] = None, range=_NO_RANGE) -> list:
        """The crossings, extrema and inflection points a run reports.

        A run on the grid of `interval` in 2000 steps (default: the
        breakpoint range) with the detectors asked for; an event is a sign
        change between neighbouring grid points, refined by Brent's method.
        (`roots`, `extrema` and `inflections` give the exact ones as arrays.)

        Parameters
        ----------
        level : float, optional
            Crossings of this level.
        extrema, inflections : bool
            Maxima and minima; inflection points.
        exact : bool
            Every root of the pp form on each piece (``--exact``) rather
            than the sign changes between grid points.
        interval : (a, b), optional
            The range of the grid (``range=`` before, deprecated).

        Returns
        -------
        list of dict
            The events of the summary, in report order: ``kind``, ``x``,
            ``S`` (and ``dS`` for an inflection point).

        Examples
        --------
        >>> s = Spline(order=3, breakpoints=[0, 1, 2], coefficients=[0, 0, 2, 4])
        >>> [(e["kind"], e["x"]) for e in s.events(level=1.0)]
        [('crossing', 1)]
        """
        a, b = self._range(interval, range, "events")
        keywords = dict(level=level, extrema=extrema, inflections=inflections)
        if exact:
            # Every root on each piece (--exact); the grid then only
            # tabulates, so two points, the ends of the range, are enough.
            r = _run_quiet(self, grid=(a, b, b - a), exact=True, **keywords)
            warn_of(r.warnings)
        else:
            r = analyse(self, grid=(a, b, (b - a) / 2000.0), **keywords)
        return [e for e in r.events() if e.get("kind") != "half-width"]

    def peaks(self, min_prominence: float = 0.0, background: Optional[float] = None,
              interval: Optional[Tuple[float, float]] = None, split: str = "drop",
              window: Optional[float] = None, min_height: Optional[float] = None,
              min_distance: float = 0.0, min_width: float = 0.0,
              skim_ratio: Optional[float] = None, range=_NO_RANGE, shoulders: bool = False,
              moments: bool = False, merit: bool = False, resolution: Optional[str] = None,
              t0: Optional[float] = None) -> Table:
        """The table of every peak of the curve (``--peaks``), exact on the spline.

        Parameters
        ----------
        min_prominence : float
            Leave out peaks of smaller prominence.
        background : float, optional
            A constant baseline (``-b``) in place of the straight lines.
        interval : (a, b), optional
            The range searched (default: the breakpoint range; ``range=``
            before, deprecated).
        split : {"drop", "valley", "skim", "bases"}
            How overlapping peaks are split and integrated (see `analyse`).
        window : float, optional
            No integration limit further than this from its apex.
        min_height, min_distance, min_width : float, optional
            Leave out peaks lower than `min_height` above their baseline,
            the lower of two apexes closer than `min_distance`, and peaks of
            FWHM below `min_width`.
        skim_ratio : float, optional
            With ``split="skim"``: see `analyse`.
        shoulders, moments, merit, resolution, t0 : optional
            The extras of the table (see `analyse`); the shoulders
            themselves are in ``analyse(..., shoulders=True).shoulders``.

        Returns
        -------
        Table
            One array per column of the peak table (see `Result.peaks`);
            ``.to_frame()`` a pandas DataFrame.  Made once per set of
            keywords: a second call with the same ones gives the same table
            (its warnings are warned each time).

        Examples
        --------
        >>> s = Spline(order=2, breakpoints=[0, 1, 2, 3, 4], coefficients=[0, 2, 1, 3, 0])
        >>> p = s.peaks()
        >>> p["x"].tolist(), p["prominence"].tolist()
        ([1.0, 3.0], [1.0, 3.0])
        """
        a, b = self._range(interval, range, "peaks")
        return self._table("peaks", a, b, dict(
            min_prominence=min_prominence, background=background, split=split, window=window,
            min_height=min_height, min_distance=min_distance, min_width=min_width, skim_ratio=skim_ratio,
            shoulders=shoulders, moments=moments, merit=merit, resolution=resolution, t0=t0))

    def dips(self, min_prominence: float = 0.0, background: Optional[float] = None,
             interval: Optional[Tuple[float, float]] = None, split: str = "drop",
             window: Optional[float] = None, min_height: Optional[float] = None,
             min_distance: float = 0.0, min_width: float = 0.0,
             skim_ratio: Optional[float] = None, shoulders: bool = False, moments: bool = False,
             merit: bool = False, resolution: Optional[str] = None, t0: Optional[float] = None) -> Table:
        """The table of every dip of the curve (``--dips``), exact on the
        spline: the peak table of -S with the signs of S.

        The parameters are those of `Spline.peaks`, for the dips:
        `min_prominence` the least depth, `background` a constant continuum,
        `min_height` the least depth below the continuum.

        Returns
        -------
        Table
            One array per column of the dip table (see `Result.dips`),
            each dip's ``equivalent_width`` among them; made once per set
            of keywords, as `Spline.peaks` is.

        Examples
        --------
        >>> s = Spline(order=2, breakpoints=[0, 1, 2, 3, 4], coefficients=[2, 0, 1, -1, 2])
        >>> d = s.dips()
        >>> d["x"].tolist(), d["depth"].tolist()
        ([1.0, 3.0], [1.0, 3.0])
        """
        a, b = self._range(interval)
        return self._table("dips", a, b, dict(
            min_prominence=min_prominence, background=background, split=split, window=window,
            min_height=min_height, min_distance=min_distance, min_width=min_width, skim_ratio=skim_ratio,
            shoulders=shoulders, moments=moments, merit=merit, resolution=resolution, t0=t0))

    def _table(self, which: str, a: float, b: float, keywords: dict) -> Table:
        """The peak or dip table of a run on [a, b] with these keywords,
        made once per set of them; its warnings warned at each call."""
        key = repr((which, a, b, sorted(keywords.items())))
        kept = self._peak_tables.get(key)
        if kept is None:
            r = _run_quiet(self, grid=(a, b, b - a), **{which: True}, **keywords)
            kept = self._peak_tables[key] = (getattr(r, which), r.warnings)
        warn_of(kept[1])
        return kept[0]

    def fourier(self, f: ArrayLike, interval: Optional[Tuple[float, float]] = None,
                range=_NO_RANGE) -> np.ndarray:
        """The integral of S(x) exp(-2 pi i f x) over the interval at each f.

        The same doubles as the rows of a run's Fourier table (``analyse(...,
        fourier=...).fourier``) at the same frequencies; at f = 0 exactly the
        integral.

        Parameters
        ----------
        f : array_like
            Frequencies (flattened).
        interval : (a, b), optional
            Limits of the integral; default the breakpoint range (``range=``
            before, deprecated).

        Returns
        -------
        ndarray of complex
            Re + i Im at each frequency.

        Examples
        --------
        >>> s = Spline(order=1, breakpoints=[0, 1], coefficients=[1.0])
        >>> z = s.fourier([0.0, 1.0])
        >>> z[0], abs(z[1]) < 1e-15
        ((1+0j), True)
        """
        lo, hi = self._range(interval, range, "fourier")
        fs = np.ascontiguousarray(np.ravel(np.asarray(f, dtype=float)))
        return self._curve.fourier(fs, lo, hi)

    def analyse(self, **keywords) -> Result:
        """`analyse` of this spline with the given keywords."""
        return analyse(self, **keywords)


def _bform_step(order: int, breakpoints: np.ndarray, coefficients: np.ndarray, op: str):
    """One derivative ("d") or antiderivative ("a") of a B-form, on the same
    breakpoints, by the engine's B-form rule (driver::bform_derivative and
    bform_antiderivative): (order, breakpoints, coefficients)."""
    if op == "a" and order + 1 > _MAX_ORDER:
        raise ValueError(f"the antiderivative of order {order + 1} is beyond the highest order, {_MAX_ORDER}")
    b = _need_engine().BForm(order, breakpoints, coefficients)
    step = b.derivative() if op == "d" else b.antiderivative()
    return step.order, step.breakpoints, step.coefficients


def _deprecated(old: str, new: str) -> None:
    deprecated(old, new)


def _rebuild(order, breakpoints, coefficients):
    return Spline(order=order, breakpoints=breakpoints, coefficients=coefficients)


def _rebuild_derived(order, breakpoints, coefficients, ops):
    s = Spline(order=order, breakpoints=breakpoints, coefficients=coefficients)
    for op, nu in ops:
        s = s.derivative(nu) if op == "d" else s.antiderivative(nu)
    return s
