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
import os
import sys
from typing import Any, Iterable, Optional, Sequence, Tuple, Union

import numpy as np

from . import _plot
from ._bform import _is_univariate, _path_of, _univariate_tck, bform_of, to_bform
from ._result import Result, SplinescanError, warn_of

try:
    from . import _engine
except ImportError as error:  # a source tree without the compiled engine
    _engine = None
    _engine_missing = error

__all__ = ["analyse", "analyse_many", "Spline"]

SplineLike = Any  # a path, a Spline, a BSpline, a UnivariateSpline, a PPoly or a (t, c, k) tuple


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
    warn_of(result.warnings, stacklevel=3)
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


def analyse_many(splines: Iterable[SplineLike], executor=None, errors: str = "raise",
                 **keywords) -> list:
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
            warn_of(r.warnings, stacklevel=3)
    return results


# The parameters of analyse, and its keywords (all but the spline), which
# analyse_many passes on.
_PARAMETERS = inspect.signature(analyse).parameters
_KEYWORDS = frozenset(name for name, p in _PARAMETERS.items() if p.kind is inspect.Parameter.KEYWORD_ONLY)


class Spline:
    """A spline converted once to the engine's piecewise-polynomial form.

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
    >>> s.table([0.5, 2.0]).tolist()
    [[0.5, 0.25, 1.0, 2.0], [2.0, 4.0, 4.0, 2.0]]
    >>> s.area(0, 2) == 8 / 3
    True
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
        self._bform = _need_engine().BForm(*form)
        self._order = int(form[0])
        self._breakpoints = np.array(form[1], dtype=float)
        self._coefficients = np.array(form[2], dtype=float)
        self._breakpoints.flags.writeable = False
        self._coefficients.flags.writeable = False
        curve, status, err, texts = _engine.make_curve(self._bform)
        if curve is None:
            raise SplinescanError(status, _decode(err))
        warn_of(texts, stacklevel=3)
        self._curve = curve

    # Pickled as its B-form: the engine's form is made again where it arrives.
    def __reduce__(self):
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

    def bform(self):
        """(order, breakpoints, coefficients), as `to_bform` returns them."""
        return self._order, self._breakpoints, self._coefficients

    def table(self, x, threads: Optional[int] = None) -> np.ndarray:
        """The values of S and its derivatives at the points x.

        The rows are those of the evlres table of a run with these abscissae
        (``analyse(..., abscissae=x).table``), the same doubles: the points
        are taken in the given order, each search starting from the bracket
        the previous point left, so a point exactly on a breakpoint gets the
        piece the run gives it.

        Parameters
        ----------
        x : array_like
            The abscissae, in any order (flattened).
        threads : int, optional
            Threads to use; default all processors.  Below some 30,000
            points one thread does it all.

        Returns
        -------
        ndarray, shape (n, order + 1)
            x, S(x), S'(x), ..., S^(order-1)(x).

        Examples
        --------
        >>> Spline(order=2, breakpoints=[0, 1], coefficients=[1, 3]).table([0.25]).tolist()
        [[0.25, 1.5, 2.0]]
        """
        xs = np.ascontiguousarray(np.ravel(np.asarray(x, dtype=float)))
        if threads is None:
            threads = _engine.default_threads()
        threads = int(threads)
        if threads < 1:
            raise ValueError(f"threads = {threads}: give at least 1")
        return self._curve.table(xs, threads)

    def events(self, level: Optional[float] = None, extrema: bool = False,
               inflections: bool = False, exact: bool = False,
               range: Optional[Tuple[float, float]] = None) -> list:
        """The crossings, extrema and inflection points a run reports.

        A run on the grid of `range` in 2000 steps (default: the breakpoint
        range) with the detectors asked for; an event is a sign change
        between neighbouring grid points, refined by Brent's method.

        Parameters
        ----------
        level : float, optional
            Crossings of this level.
        extrema, inflections : bool
            Maxima and minima; inflection points.
        exact : bool
            Every root of the pp form on each piece (``--exact``) rather
            than the sign changes between grid points.
        range : (a, b), optional
            The range of the grid.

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
        a, b = (float(v) for v in range) if range is not None else (self.breakpoints[0], self.breakpoints[-1])
        keywords = dict(level=level, extrema=extrema, inflections=inflections)
        if exact:
            # Every root on each piece (--exact); the grid then only
            # tabulates, so two points, the ends of the range, are enough.
            r = _run_quiet(self, grid=(a, b, b - a), exact=True, **keywords)
            warn_of(r.warnings, stacklevel=2)
        else:
            r = analyse(self, grid=(a, b, (b - a) / 2000.0), **keywords)
        return [e for e in r.events() if e.get("kind") != "half-width"]

    def peaks(self, min_prominence: float = 0.0, background: Optional[float] = None,
              range: Optional[Tuple[float, float]] = None, split: str = "drop",
              window: Optional[float] = None, min_height: Optional[float] = None,
              min_distance: float = 0.0, min_width: float = 0.0,
              skim_ratio: Optional[float] = None, shoulders: bool = False, moments: bool = False,
              merit: bool = False, resolution: Optional[str] = None, t0: Optional[float] = None) -> dict:
        """The table of every peak of the curve (``--peaks``), exact on the spline.

        Parameters
        ----------
        min_prominence : float
            Leave out peaks of smaller prominence.
        background : float, optional
            A constant baseline (``-b``) in place of the straight lines.
        range : (a, b), optional
            The range searched (default: the breakpoint range).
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
        dict of ndarray
            One array per column of the peak table (see `Result.peaks`).

        Examples
        --------
        >>> s = Spline(order=2, breakpoints=[0, 1, 2, 3, 4], coefficients=[0, 2, 1, 3, 0])
        >>> p = s.peaks()
        >>> p["x"].tolist(), p["prominence"].tolist()
        ([1.0, 3.0], [1.0, 3.0])
        """
        a, b = (float(v) for v in range) if range is not None else (self.breakpoints[0], self.breakpoints[-1])
        r = _run_quiet(self, grid=(a, b, b - a), peaks=True, min_prominence=min_prominence,
                       background=background, split=split, window=window, min_height=min_height,
                       min_distance=min_distance, min_width=min_width, skim_ratio=skim_ratio,
                       shoulders=shoulders, moments=moments, merit=merit, resolution=resolution, t0=t0)
        warn_of(r.warnings, stacklevel=2)
        return r.peaks

    def dips(self, min_prominence: float = 0.0, background: Optional[float] = None,
             range: Optional[Tuple[float, float]] = None, split: str = "drop",
             window: Optional[float] = None, min_height: Optional[float] = None,
             min_distance: float = 0.0, min_width: float = 0.0,
             skim_ratio: Optional[float] = None, shoulders: bool = False, moments: bool = False,
             merit: bool = False, resolution: Optional[str] = None, t0: Optional[float] = None) -> dict:
        """The table of every dip of the curve (``--dips``), exact on the
        spline: the peak table of -S with the signs of S.

        The parameters are those of `Spline.peaks`, for the dips:
        `min_prominence` the least depth, `background` a constant continuum,
        `min_height` the least depth below the continuum.

        Returns
        -------
        dict of ndarray
            One array per column of the dip table (see `Result.dips`).

        Examples
        --------
        >>> s = Spline(order=2, breakpoints=[0, 1, 2, 3, 4], coefficients=[2, 0, 1, -1, 2])
        >>> d = s.dips()
        >>> d["x"].tolist(), d["depth"].tolist()
        ([1.0, 3.0], [1.0, 3.0])
        """
        a, b = (float(v) for v in range) if range is not None else (self.breakpoints[0], self.breakpoints[-1])
        r = _run_quiet(self, grid=(a, b, b - a), dips=True, min_prominence=min_prominence,
                       background=background, split=split, window=window, min_height=min_height,
                       min_distance=min_distance, min_width=min_width, skim_ratio=skim_ratio,
                       shoulders=shoulders, moments=moments, merit=merit, resolution=resolution, t0=t0)
        warn_of(r.warnings, stacklevel=2)
        return r.dips

    def area(self, a: Optional[float] = None, b: Optional[float] = None) -> float:
        """The integral of S from a to b (default: the breakpoint range).

        For a > b, minus the integral from b to a.  Outside the breakpoints
        the first and the last piece continue.

        Examples
        --------
        >>> Spline(order=2, breakpoints=[0, 2], coefficients=[0, 2]).area()
        2.0
        """
        lo, hi = self.interval
        return self._curve.area(lo if a is None else float(a), hi if b is None else float(b))

    def fourier(self, f, range: Optional[Tuple[float, float]] = None) -> np.ndarray:
        """The integral of S(x) exp(-2 pi i f x) over the range at each f.

        The same doubles as the rows of a run's Fourier table (``analyse(...,
        fourier=...).fourier``) at the same frequencies; at f = 0 exactly the
        area.

        Parameters
        ----------
        f : array_like
            Frequencies (flattened).
        range : (a, b), optional
            Limits of the integral; default the breakpoint range.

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
        lo, hi = self.interval if range is None else (float(range[0]), float(range[1]))
        fs = np.ascontiguousarray(np.ravel(np.asarray(f, dtype=float)))
        return self._curve.fourier(fs, lo, hi)

    def analyse(self, **keywords) -> Result:
        """`analyse` of this spline with the given keywords."""
        return analyse(self, **keywords)


def _rebuild(order, breakpoints, coefficients):
    return Spline(order=order, breakpoints=breakpoints, coefficients=coefficients)
