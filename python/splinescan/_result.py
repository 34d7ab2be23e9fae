"""The results of a splinescan run: `Result`, and the error and warning a
run gives (`SplinescanError`, `SplinescanWarning`, `warn_of`)."""

from __future__ import annotations

import dataclasses
import math
import warnings

import numpy as np

__all__ = ["Result", "SplinescanError", "SplinescanWarning", "warn_of"]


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


def warn_of(texts, stacklevel=4):
    """Each warning of a run as a SplinescanWarning."""
    for text in texts:
        warnings.warn(text, SplinescanWarning, stacklevel=stacklevel)
