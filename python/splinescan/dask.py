"""The peaks of many splines as one Dask DataFrame (Debian's python3-dask):
`peaks_frame` makes it lazily with ``dask.dataframe.from_map``, a partition
of splines per task, so that a cluster (``dask.distributed.Client``)
computes the partitions where its workers are."""

from __future__ import annotations

from typing import Any, Optional, Sequence

import numpy as np

from ._api import SplineLike, analyse_many
from ._frames import _frame, _ids, _peak_keywords, peaks_meta

__all__ = ["peaks_frame"]


class _Partitions:
    """The function of the partitions: partition i is the DataFrame of
    splines i * size, ..., on the engine's pool of the process that computes
    it.  The tasks carry only their index (the splines come with the
    function, once).  distributed's in-process transport (``Client(processes=
    False)``) hands a task's argument over still wrapped for the network (a
    ``Serialize`` holding it in ``.data``): it is unwrapped here."""

    def __init__(self, splines, ids, size, keywords):
        self.splines, self.ids, self.size, self.keywords = splines, ids, size, keywords

    def __call__(self, i):
        if type(i).__name__ == "Serialize" and hasattr(i, "data"):
            i = i.data
        part = slice(i * self.size, (i + 1) * self.size)
        return _frame(analyse_many(self.splines[part], **self.keywords), self.ids[part])


def peaks_frame(splines: Sequence[SplineLike], ids: Optional[Sequence[Any]] = None,
                partition_size: int = 100, **keywords: Any):
    """The peak tables of the splines as one Dask DataFrame, computed lazily.

    The same rows and columns as `splinescan.peaks_frame` (``curve``, then
    the columns of evlpeaks), declared by ``meta`` so that nothing is
    computed before ``.compute()`` (or ``.persist()``, ``to_parquet``, ...):
    one task per `partition_size` splines, each the engine's batch on the
    processors of the worker that runs it.  With a ``dask.distributed``
    Client made before (the default scheduler then), the workers of its
    cluster compute them.

    Parameters
    ----------
    splines : sequence
        The splines, each as `analyse` takes it (sent to the workers: a
        Spline or SciPy's splines pickle as their B-form; a file must be
        readable where it runs).
    ids : sequence, optional
        One id per spline for the ``curve`` column; default 0, 1, 2, ...
    partition_size : int
        Splines per partition.
    **keywords
        The keywords of `analyse` (``peaks=True`` and ``table=False`` unless given).

    Returns
    -------
    dask.dataframe.DataFrame
    """
    import dask.dataframe as dd
    splines = list(splines)
    ids = _ids(ids, len(splines))
    size = int(partition_size)
    if size < 1:
        raise ValueError(f"partition_size = {size}: give at least 1")
    keywords = _peak_keywords(keywords)
    count = -(-len(splines) // size)
    meta = peaks_meta(ids.dtype)
    if count == 0:
        return dd.from_pandas(meta, npartitions=1)
    return dd.from_map(_Partitions(splines, ids, size, keywords), list(range(count)), meta=meta,
                       label="splinescan-peaks", enforce_metadata=False)
