"""The results of a splinescan run: `Result`, its tables (`Table`), and
the error and warning a run gives (`SplinescanError`, `SplinescanWarning`,
`warn_of`)."""

from __future__ import annotations

import dataclasses
import functools
import math
from typing import Dict, List, Optional

import numpy as np

from ._warn import warn

__all__ = ["Result", "Table", "SplinescanError", "SplinescanWarning", "warn_of", "PEAK_COLUMNS"]

# The columns of the peak table, as evlpeaks' header names them: the nested
# members of a peak in the summary flattened with "_".
PEAK_COLUMNS = (
    "x", "S", "prominence", "left_base", "right_base",
    "width_prominence_left", "width_prominence_right", "width_prominence",
    "baseline_x0", "baseline_S0", "baseline_x1", "baseline_S1", "baseline_constant", "height",
    "fwhm_left", "fwhm_right", "fwhm", "w10_left", "w10_right", "w10", "w5_left", "w5_right", "w5",
    "asymmetry", "tailing", "area", "below_baseline", "integration_mode", "integration_start",
    "integration_end", "integration_S0", "integration_S1", "cluster", "area_percent", "valley_ratio")


class Table(dict):
    """A table of the run as columns: a dict of equally long NumPy arrays,
    one per column, in the order of the table's file.

    Any table of rows (peaks, events, ...) is one of these; `to_frame` makes
    it a pandas DataFrame of one row per entry.
    """

    def to_frame(self):
        """The table as a pandas ``DataFrame``: one row per entry, the columns
        in order (Debian's ``python3-pandas``)."""
        import pandas
        return pandas.DataFrame({name: column for name, column in self.items()}, columns=list(self))

    @property
    def rows(self) -> int:
        """The number of rows."""
        return len(next(iter(self.values()))) if self else 0


def _number(v) -> float:
    return math.nan if v is None else float(v)


# The columns that --shoulders, --moments and --merit add, after the others.
SHOULDER_COLUMNS = ("kind", "shoulders")
MOMENT_COLUMNS = ("m0", "centroid", "variance", "skewness", "excess")
MERIT_COLUMNS = ("resolution", "plates", "retention_factor", "selectivity", "tangent_left", "tangent_right",
                 "tangent_width", "w4_4_left", "w4_4_right", "w4_4")


def _dip_name(name: str) -> str:
    """A dip's column for a peak's: depth for prominence, continuum_depth for height."""
    return {"prominence": "depth", "height": "continuum_depth"}.get(name, name)


def peak_columns(rows: List[dict], dips: bool = False, table: Optional[dict] = None) -> Dict[str, list]:
    """The peak table's columns (PEAK_COLUMNS) of the summary's peaks, as
    lists: a censored or missing value None, below_baseline a bool,
    integration_mode and kind a str.  With dips, the dip table's (depth,
    continuum_depth, and equivalent_width after valley_ratio); with the
    summary's peaks_table or dips_table as `table`, the columns of the
    extras it names (shoulders: kind and the count; moments; merit), after
    the others, as evlpeaks and evldips have them."""
    names = [_dip_name(name) for name in PEAK_COLUMNS] if dips else list(PEAK_COLUMNS)
    if dips:
        names.append("equivalent_width")
    table = table or {}
    if table.get("shoulders"):
        names += SHOULDER_COLUMNS
    if table.get("moments"):
        names += MOMENT_COLUMNS
    if table.get("merit"):
        names += MERIT_COLUMNS
    columns: Dict[str, list] = {name: [] for name in names}
    # A peak's names, for a dip the columns of its own names.
    add = {name: columns[_dip_name(name) if dips else name].append for name in PEAK_COLUMNS}
    for p in rows:
        if dips:
            p = dict(p, prominence=p["depth"], height=p["continuum_depth"])
        for name in ("x", "S", "prominence", "left_base", "right_base"):
            add[name](p[name])
        for width in ("width_prominence",):
            w = p[width]
            add[width + "_left"](w["left"])
            add[width + "_right"](w["right"])
            add[width](w["width"])
        baseline = p["baseline"]
        for name in ("x0", "S0", "x1", "S1", "constant"):
            add["baseline_" + name](baseline.get(name))
        add["height"](p["height"])
        for width in ("fwhm", "w10", "w5"):
            w = p[width]
            add[width + "_left"](w["left"])
            add[width + "_right"](w["right"])
            add[width](w["width"])
        for name in ("asymmetry", "tailing", "area"):
            add[name](p[name])
        add["below_baseline"](bool(p.get("below_baseline")))
        i = p.get("integration") or {}
        add["integration_mode"](i.get("mode", ""))
        add["integration_start"](i.get("start"))
        add["integration_end"](i.get("end"))
        base = i.get("baseline") or {}
        add["integration_S0"](base.get("S0"))
        add["integration_S1"](base.get("S1"))
        for name in ("cluster", "area_percent", "valley_ratio"):
            add[name](i.get(name))
        if dips:
            columns["equivalent_width"].append(p.get("equivalent_width"))
        if table.get("shoulders"):
            columns["kind"].append(p["kind"])
            columns["shoulders"].append(len(p["shoulders"]))
        if table.get("moments"):
            for name in MOMENT_COLUMNS:
                columns[name].append(p["moments"][name])
        if table.get("merit"):
            for name in ("resolution", "plates", "retention_factor", "selectivity"):
                columns[name].append(p[name])
            for name, key in (("tangent", "tangent_width"), ("w4_4", "w4_4")):
                w = p[key]
                columns[name + "_left"].append(w["left"])
                columns[name + "_right"].append(w["right"])
                columns[key].append(w["width"])
    return columns


def column_arrays(columns: Dict[str, list]) -> Table:
    """Lists of the peak table's columns as a Table of arrays: None as NaN."""
    table = Table()
    for name, values in columns.items():
        if name == "below_baseline":
            table[name] = np.array(values, dtype=bool)
        elif name in ("integration_mode", "kind"):
            table[name] = np.array(values, dtype=str)
        else:
            table[name] = np.array([_number(v) for v in values], dtype=float)
    return table


class SplinescanError(ValueError):
    """splinescan refused its input or its command line (a ValueError: the
    input or a value was refused).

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
        line down from the apex; each dip of the dip table likewise upside
        down (numbered d1, d2, ... below its minimum, its depth as a line up
        from it), and the shoulders (--shoulders) as markers of their own.

        Parameters
        ----------
        ax : matplotlib.axes.Axes, optional
            Where to draw; default a new figure's.
        kinds : str or list of str, optional
            The event kinds to mark (default every kind the summary has, and
            "shoulder" for the shoulders).
        peaks : bool
            Draw the peaks and dips of the tables.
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

    @functools.cached_property
    def peaks(self) -> Optional[Table]:
        """The peak table (``peaks=True``) as a `Table`: one NumPy array per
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
        was not asked for.  Made once, on first access; ``.to_frame()``
        gives it as a pandas DataFrame.
        """
        rows = self.summary.get("peaks")
        if rows is None:
            return None
        return column_arrays(peak_columns(rows, table=self.summary.get("peaks_table")))

    @functools.cached_property
    def dips(self) -> Optional[Table]:
        """The dip table (``dips=True``) as a `Table`, one array per column
        of evldips: the columns of `peaks` with ``depth`` for
        ``prominence`` and ``continuum_depth`` for ``height``, and
        ``equivalent_width`` after ``valley_ratio``; None when the table was
        not asked for.
        """
        rows = self.summary.get("dips")
        if rows is None:
            return None
        return column_arrays(peak_columns(rows, dips=True, table=self.summary.get("dips_table")))

    @functools.cached_property
    def shoulders(self) -> Optional[Table]:
        """The shoulders (``shoulders=True``) of the peaks and then of the
        dips, as a `Table`: ``table`` (str: peaks or dips), ``index`` (of
        the peak or dip in its table, from 0), ``x``, ``S``, ``dS``,
        ``side`` (str: front or tail), ``left_x``, ``left_S``, ``left_dS``,
        ``right_x``, ``right_S``, ``right_dS`` (the inflection points that
        bound it, NaN where missing); None when not asked for.
        """
        if not any((self.summary.get(t) or {}).get("shoulders") for t in ("peaks_table", "dips_table")):
            return None
        tables = [(name, self.summary.get(name)) for name in ("peaks", "dips")]
        found = [(name, n, sh) for name, rows in tables for n, p in enumerate(rows or [])
                 for sh in p.get("shoulders", [])]
        columns = Table()
        columns["table"] = np.array([name for name, _, _ in found], dtype=str)
        columns["index"] = np.array([n for _, n, _ in found], dtype=int)
        for name in ("x", "S", "dS"):
            columns[name] = np.array([_number(sh[name]) for _, _, sh in found], dtype=float)
        columns["side"] = np.array([sh["side"] for _, _, sh in found], dtype=str)
        for bound in ("left", "right"):
            for name in ("x", "S", "dS"):
                columns[f"{bound}_{name}"] = np.array(
                    [_number((sh[bound + "_inflection"] or {}).get(name)) for _, _, sh in found], dtype=float)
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

    def events_frame(self, kind=None):
        """The events of the summary as a pandas DataFrame, one row per event
        in report order: ``kind``, ``x``, ``S`` and the members some events
        have (``dS`` of an inflection point; ``multiplicity``, ``jump``,
        ``interval``, ``x_end`` and the like with ``exact=True``), NaN or None
        where an event lacks one.

        Parameters
        ----------
        kind : str, optional
            Only the events of this kind (see `events`).
        """
        import pandas
        rows = self.events(kind)
        names: Dict[str, None] = {"kind": None, "x": None, "S": None}
        for e in rows:
            names.update(dict.fromkeys(e))
        return pandas.DataFrame({name: [e.get(name) for e in rows] for name in names}, columns=list(names))


def warn_of(texts) -> None:
    """Each warning of a run as a SplinescanWarning, at the caller's line."""
    for text in texts:
        warn(text, SplinescanWarning)
