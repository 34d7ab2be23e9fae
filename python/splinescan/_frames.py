"""Many curves as one table: the peaks of many splines as one DataFrame
with a ``curve`` column (`peaks_frame`)."""

from __future__ import annotations

from typing import Any, Iterable, List, Optional, Sequence

import numpy as np

from ._api import SplineLike, analyse_many
from ._result import PEAK_COLUMNS, Result, column_arrays, peak_columns

__all__ = ["peaks_frame", "peaks_meta"]


def _is_dask_client(executor: Any) -> bool:
    """Whether the executor is a dask.distributed Client (by its class, so
    that distributed need not be imported)."""
    return any(c.__name__ == "Client" and c.__module__.split(".")[0] == "distributed"
               for c in type(executor).__mro__)


def _ids(ids: Optional[Sequence[Any]], count: int) -> np.ndarray:
    if ids is None:
        return np.arange(count)
    ids = np.asarray(list(ids) if not isinstance(ids, np.ndarray) else ids)
    if ids.ndim != 1 or ids.size != count:
        raise ValueError(f"ids: {ids.size} given for {count} splines; give one per spline")
    return ids


def _peak_keywords(keywords: dict) -> dict:
    """analyse's keywords for a peak table: peaks=True, and no table of S
    unless one is asked for."""
    keywords = dict(keywords)
    if keywords.get("peaks") is False:
        raise ValueError("peaks_frame makes the peak table: give no peaks=False")
    keywords["peaks"] = True
    keywords.setdefault("table", False)
    return keywords


def peaks_meta(ids_dtype: Any = np.int64):
    """The empty DataFrame whose columns and dtypes those of `peaks_frame`
    are: ``curve`` (of the ids' dtype), then the peak table's columns."""
    import pandas
    columns = {"curve": pandas.Series([], dtype=ids_dtype if np.dtype(ids_dtype).kind != "U" else object)}
    for name, values in column_arrays({name: [] for name in PEAK_COLUMNS}).items():
        columns[name] = pandas.Series(values, dtype=object if values.dtype.kind == "U" else values.dtype)
    return pandas.DataFrame(columns)


def _frame(results: List[Result], ids: np.ndarray):
    """One DataFrame of the peak tables of the results, each row with its curve's id."""
    import pandas
    columns = {name: [] for name in PEAK_COLUMNS}
    counts = []
    for r in results:
        rows = r.summary.get("peaks") or []
        counts.append(len(rows))
        for name, values in peak_columns(rows).items():
            columns[name].extend(values)
    table = column_arrays(columns)
    curve = np.repeat(ids, counts) if ids.size else ids
    frame = {"curve": curve}
    frame.update(table)
    out = pandas.DataFrame(frame, columns=["curve", *PEAK_COLUMNS])
    if ids.dtype.kind == "U":
        out["curve"] = out["curve"].astype(object)
    return out


def peaks_frame(splines: Iterable[SplineLike], ids: Optional[Sequence[Any]] = None,
                executor: Any = None, **keywords: Any):
    """The peak tables of many splines as one pandas DataFrame.

    One row per peak, the curve's id in the column ``curve``, then the
    columns of evlpeaks (those of `Result.peaks`), in the order of the
    splines and, within a curve, of the peaks.

    Parameters
    ----------
    splines : iterable
        The splines, each as `analyse` takes it.
    ids : sequence, optional
        One id per spline for the ``curve`` column; default 0, 1, 2, ...
    executor : concurrent.futures.Executor or dask.distributed.Client, optional
        Where the runs go (see `analyse_many`); default the engine's own
        pool on every processor.  With a ``dask.distributed.Client`` the
        result is a Dask DataFrame, as `splinescan.dask.peaks_frame` makes it.
    **keywords
        The keywords of `analyse` for every run (``min_prominence``,
        ``split``, ``background``, ...); ``peaks=True`` and, unless given,
        ``table=False``.

    Returns
    -------
    pandas.DataFrame (dask.dataframe.DataFrame with a Client)

    Raises
    ------
    What `analyse_many` raises for a spline that is refused.

    Examples
    --------
    >>> import numpy as np
    >>> lines = [(np.r_[0.0, 0, 1, 2, 2], np.array([0.0, h, 0.0]), 1) for h in (1.0, 2.0)]
    >>> f = peaks_frame(lines, ids=["a", "b"])
    >>> f[["curve", "x", "S"]].values.tolist()
    [['a', 1.0, 1.0], ['b', 1.0, 2.0]]
    """
    splines = list(splines)
    ids = _ids(ids, len(splines))
    if executor is not None and _is_dask_client(executor):
        from . import dask as _dask
        return _dask.peaks_frame(splines, ids=ids, **keywords)
    results = analyse_many(splines, executor=executor, **_peak_keywords(keywords))
    return _frame(results, ids)
