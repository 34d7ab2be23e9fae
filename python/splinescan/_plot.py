"""Pictures of a Result: on a matplotlib Axes, and as the HTML page that
``splinescan-plot --html`` writes (the same template, style and script, the
same data), for a notebook or a file.

The page draws S(x) from the spline's pp form, evaluated in the page at the
resolution of each view.  The Result keeps the spline it was run on; when it
has none (a Result built by hand) or the spline is not the run's input, the
page draws the rows of ``Result.table`` and says why.
"""

from __future__ import annotations

import base64
import html
import json
import math
import os
from typing import Any, Optional

import numpy as np

# The limits of the page, as splinescan-plot has them (plot/html.h).
MAX_PP_NUMBERS = 600000
MAX_EVENTS = 200000
MAX_POINTS = 100000
COLUMNS = 16384

# The kinds of event in the legend's order: label, colour, matplotlib marker.
STYLES = {
    "crossing": ("crossing", "#1f77b4", "o"),
    "maximum": ("maximum", "#d62728", "^"),
    "minimum": ("minimum", "#2ca02c", "v"),
    "inflection": ("inflection", "#9467bd", "D"),
    "half-width": ("half-width point", "#ff7f0e", "s"),
}


def keep(spline):
    """What a Result keeps of the spline it was run on: a file by its absolute
    name (the working directory may change), anything else as it is."""
    if isinstance(spline, (str, os.PathLike)):
        return os.path.abspath(os.fspath(spline))
    return spline


# ---- numbers ------------------------------------------------------------------

def _f(v):
    """A float of the summary (None for null)."""
    if v is None:
        return math.nan
    return float(v)


def _b64(values):
    return base64.b64encode(np.ascontiguousarray(values, dtype="<f8").tobytes()).decode("ascii")


def _g(v):
    """printf's %g, as the picture's notes write numbers."""
    return "%g" % v


def _plural(n, one, many):
    return "%d %s" % (n, one if n == 1 else many)


# ---- the spline's pp form ------------------------------------------------------------

def _curve_of(result):
    """(breakpoints, coefficients (pieces, order), why_not): the pp form of the
    spline the run analysed, or None and the reason there is none."""
    spline = getattr(result, "_spline", None)
    summary = result.summary
    if spline is None:
        return None, "the result does not hold the spline it was run on"
    try:
        from . import _engine
    except ImportError:
        return None, "splinescan._engine is not built"
    try:
        if isinstance(spline, (str, os.PathLike)):
            with open(spline, "rb") as f:
                text = f.read()
            curve, status, err, _ = _engine.make_curve(text)
            if curve is None:
                return None, "%s cannot be read as a spline: %s" % (spline, err.decode("utf-8", "replace").strip())
        else:
            from ._api import Spline
            s = spline if isinstance(spline, Spline) else Spline(spline)
            curve = s._curve
    except (OSError, ValueError, TypeError) as e:
        return None, "the spline cannot be had again: %s" % e
    brek = np.asarray(curve.breakpoints(), dtype=float)
    coef = np.asarray(curve.derivatives(), dtype=float)
    # The run's input as the summary reports it: the order and the breakpoint range.
    inp = summary.get("input", {})
    if inp.get("order") is not None and int(inp["order"]) != coef.shape[1]:
        return None, "the spline is of order %d, the run's input of order %d" % (coef.shape[1], inp["order"])
    bp = inp.get("breakpoints")
    if bp and (float(bp[0]) != brek[0] or float(bp[1]) != brek[-1]):
        return None, "the spline spans %r to %r, the run's input %r to %r" % (brek[0], brek[-1], bp[0], bp[1])
    table = np.asarray(result.table)
    if table.ndim == 2 and table.shape[0] > 0:
        rows = table[:: max(1, table.shape[0] // 64)]
        rows = rows[np.isfinite(rows[:, 0]) & np.isfinite(rows[:, 1]) & ~np.isin(rows[:, 0], brek)]
        if len(rows):
            got = _evaluate(brek, coef, rows[:, 0])
            scale = max(float(np.max(np.abs(rows[:, 1]))), 1e-300)
            bad = np.flatnonzero(~(np.abs(got - rows[:, 1]) <= 1e-10 * scale))
            if bad.size:
                i = bad[0]
                return None, "the spline gives S(%r) = %r where the table has %r" % (rows[i, 0], got[i], rows[i, 1])
    return (brek, coef), ""


def _evaluate(brek, coef, x):
    """S(x) on the pp form by the tool's Horner chain."""
    pieces, order = coef.shape
    i = np.clip(np.searchsorted(brek[:pieces], x, side="right") - 1, 0, pieces - 1)
    h = x - brek[i]
    v = np.zeros_like(h)
    d = order
    for m in range(order - 1, -1, -1):
        v = (v / d) * h + coef[i, m]
        d -= 1
    return v


# ---- the page's data -------------------------------------------------------------------

def _level_lines(summary):
    """The level of -v, the background and the half height, as the picture draws them."""
    lines = []
    levels = sorted({_f(e["S"]) for e in summary.get("events", [])
                     if e.get("kind") == "crossing" and e.get("pass", 1) == 1 and math.isfinite(_f(e["S"]))})
    for v in levels[:16]:
        lines.append({"cls": "level", "label": "level", "value": v, "colour": "#1f77b4", "dash": "7 4"})
    bg = summary.get("background")
    if isinstance(bg, dict) and bg.get("S") is not None and math.isfinite(_f(bg["S"])):
        lines.append({"cls": "background", "label": "background", "value": _f(bg["S"]), "colour": "#777", "dash": "2 3"})
    hh = summary.get("halfheight")
    if hh is not None and math.isfinite(_f(hh)):
        lines.append({"cls": "halfheight", "label": "half height", "value": _f(hh), "colour": "#ff7f0e",
                      "dash": "9 3 2 3"})
    return lines


def _notes(result):
    """The line under the title, as the picture writes it."""
    s = result.summary
    inp = s.get("input", {})
    notes = []
    if inp.get("order") is not None and inp.get("pieces") is not None:
        notes.append("order %d, %s" % (inp["order"], _plural(inp["pieces"], "piece", "pieces")))
    notes.append(_plural(len(result.table), "grid point", "grid points"))
    area = s.get("area")
    if isinstance(area, dict) and area.get("A") is not None:
        a = "area " + _g(_f(area["A"]))
        if area.get("xmin") is not None and area.get("xmax") is not None:
            a += " on [%s, %s]" % (_g(_f(area["xmin"])), _g(_f(area["xmax"])))
        notes.append(a)
    bg = s.get("background")
    if isinstance(bg, dict) and bg.get("S") is not None and bg.get("how"):
        notes.append("background %s (%s)" % (_g(_f(bg["S"])), bg["how"]))
    if s.get("halfheight") is None and s.get("halfheight_reason"):
        notes.append("no half height: " + s["halfheight_reason"])
    if s.get("interrupted"):
        notes.append("run interrupted")
    if s.get("status", 0):
        notes.append("run status %d" % s["status"])
    if s.get("warnings"):
        notes.append(_plural(len(s["warnings"]), "warning", "warnings"))
    return "  \u00b7  ".join(notes)


def _full_range(result):
    s = result.summary
    xs = []
    table = np.asarray(result.table)
    if table.ndim == 2 and table.shape[0]:
        col = table[:, 0][np.isfinite(table[:, 0])]
        if col.size:
            xs += [float(col.min()), float(col.max())]
    grid = s.get("grid", {})
    xs += [_f(grid.get("xmin")), _f(grid.get("xmax"))]
    xs += [_f(e["x"]) for e in s.get("events", [])]
    f = s.get("fwhm")
    if isinstance(f, dict):
        xs += [_f(f.get("left")), _f(f.get("right"))]
    for p in (s.get("peaks") or []) + (s.get("dips") or []):
        xs.append(_f(p["x"]))
        for w in ("fwhm", "width_prominence"):
            if isinstance(p.get(w), dict):
                xs += [_f(p[w].get("left")), _f(p[w].get("right"))]
    xs = [x for x in xs if math.isfinite(x)]
    if not xs:
        return 0.0, 1.0
    lo, hi = min(xs), max(xs)
    if lo == hi:
        room = 1.0 if lo == 0 else abs(lo) * 0.1
        return lo - room, hi + room
    return lo, hi


def _thinned(xs, ys, lo, hi):
    """Points thinned per column of [lo, hi] as the picture thins a curve: of a
    run of points in one column the first, the lowest, the highest and the last;
    a non-finite point breaks the line (a NaN pair)."""
    out_x, out_y = [], []
    run = []
    col = None

    def flush():
        if not run:
            return
        keep_ = sorted({run[0][0], min(run, key=lambda p: p[2])[0], max(run, key=lambda p: p[2])[0], run[-1][0]})
        byi = {p[0]: p for p in run}
        for i in keep_:
            out_x.append(byi[i][1])
            out_y.append(byi[i][2])
        run.clear()

    width = hi / 2 - lo / 2
    for i, (x, y) in enumerate(zip(xs, ys)):
        if not (math.isfinite(x) and math.isfinite(y)):
            flush()
            if out_x and not math.isnan(out_x[-1]):
                out_x.append(math.nan)
                out_y.append(math.nan)
            col = None
            continue
        c = min(max(math.floor((x / 2 - lo / 2) / width * COLUMNS), 0), COLUMNS - 1) if width > 0 else 0
        if c != col:
            flush()
            col = c
        run.append((i, x, y))
    flush()
    return out_x, out_y


def page_data(result, xrange=None, hidden=(), points=None):
    """The data element of the page, as splinescan-plot writes it (points: the
    measured points, as Result.plot takes them)."""
    s = result.summary
    notes = []
    lo, hi = _full_range(result)
    data: dict = {"version": 1}
    inp = s.get("input", {})
    name = inp.get("file") or ("the spline" if getattr(result, "_spline", None) is not None else "standard input")
    data["title"] = "S(x) of " + name
    data["subtitle"] = _notes(result)
    data["full"] = [lo, hi]
    data["xrange"] = None if xrange is None else [float(xrange[0]), float(xrange[1])]

    pp, why = _curve_of(result)
    table = np.asarray(result.table)
    if pp is not None and pp[1].size + len(pp[0]) <= MAX_PP_NUMBERS:
        brek, coef = pp
        data["curve"] = {"from": "pp", "order": int(coef.shape[1]), "pieces": int(coef.shape[0]),
                         "file": name, "brek": _b64(brek), "coef": _b64(coef.ravel())}
    elif pp is not None:
        brek, coef = pp
        q = (brek[:-1, None] + (brek[1:, None] - brek[:-1, None]) * (np.arange(4)[None, :] / 4.0)).ravel()
        q = np.r_[q, brek[-1]]
        px_, py_ = _thinned(q.tolist(), _evaluate(brek, coef, q).tolist(), lo, hi)
        notes.append("The spline has %s of order %d, more than the page holds as a pp form (%d numbers): the curve "
                     "is a polyline of the values at four points a piece, thinned per 1/%d of the range, so a zoom "
                     "shows no finer detail than that." % (_plural(coef.shape[0], "piece", "pieces"), coef.shape[1],
                                                            MAX_PP_NUMBERS, COLUMNS))
        data["curve"] = {"from": "table", "points": len(px_), "x": _b64(px_), "S": _b64(py_), "dS": None}
    elif table.ndim == 2 and table.shape[0]:
        if table.shape[0] <= MAX_POINTS:
            x, y = table[:, 0], table[:, 1]
            dS = _b64(table[:, 2]) if table.shape[1] >= 3 else None
            notes.append("The curve is drawn from the table (%s, a straight line between rows), not from the pp "
                         "form: %s." % (_plural(table.shape[0], "row", "rows"), why))
        else:
            x, y = _thinned(table[:, 0].tolist(), table[:, 1].tolist(), lo, hi)
            dS = None
            notes.append("The curve is drawn from the table (%s, thinned per 1/%d of the range), not from the pp "
                         "form: %s." % (_plural(table.shape[0], "row", "rows"), COLUMNS, why))
        data["curve"] = {"from": "table", "points": len(x), "x": _b64(x), "S": _b64(y), "dS": dS}
    else:
        notes.append("No curve: %s, and the table has no row." % why)
        data["curve"] = {"from": "none"}

    data["kinds"] = _events(s.get("events", []), lo, hi, hidden, notes)
    shoulders = _shoulders(s)
    if shoulders:
        data["kinds"].append({"kind": "shoulder", "count": len(shoulders), "embedded": len(shoulders),
                              **({"hidden": True} if "shoulder" in hidden else {}),
                              "x": _b64([_f(q["x"]) for q in shoulders]), "S": _b64([_f(q["S"]) for q in shoulders]),
                              "dS": _b64([_f(q.get("dS")) for q in shoulders])})
    data["levels"] = _level_lines(s)
    f = s.get("fwhm")
    hh = s.get("halfheight")
    if isinstance(f, dict) and hh is not None and math.isfinite(_f(hh)) and \
            (f.get("left") is not None or f.get("right") is not None):
        data["fwhm"] = {"left": f.get("left"), "right": f.get("right"), "width": f.get("width"), "level": _f(hh)}
    else:
        data["fwhm"] = None
    data["peaks"] = _peaks(s.get("peaks"), s.get("dips"))
    data["data"] = None
    if points is not None:
        dx, dy = _data_points(points)
        if len(dx) > MAX_POINTS:
            kx, ky = _thinned(dx.tolist(), dy.tolist(), lo, hi)
            notes.append("The data have %s, more than the page holds (%d): per 1/%d of the range the first, the "
                         "lowest, the highest and the last are held." % (_plural(len(dx), "point", "points"),
                                                                         MAX_POINTS, COLUMNS))
        else:
            kx, ky = dx, dy
        data["data"] = {"count": len(dx), "embedded": len(kx), "x": _b64(kx), "y": _b64(ky)}
    data["notes"] = notes
    return data


def _events(events, lo, hi, hidden, notes):
    kinds: dict = {}
    for e in events:
        kinds.setdefault(e["kind"], []).append(e)
    total = sum(len(v) for v in kinds.values())
    out = []
    held = 0
    columns = max(1, MAX_EVENTS // (3 * max(1, len(kinds))))
    for kind, evs in kinds.items():
        if total > MAX_EVENTS:
            # Per column the first, the lowest and the highest, in their order.
            slots: dict = {}
            width = hi / 2 - lo / 2
            for i, e in enumerate(evs):
                x = _f(e["x"])
                c = 0 if not math.isfinite(x) or width <= 0 else min(max(math.floor((x / 2 - lo / 2) / width * columns), 0), columns - 1)
                slot = slots.get(c)
                if slot is None:
                    slots[c] = [i, i, i]
                    continue
                if _f(e["S"]) < _f(evs[slot[1]]["S"]):
                    slot[1] = i
                if _f(e["S"]) > _f(evs[slot[2]]["S"]):
                    slot[2] = i
            picked = sorted({i for slot in slots.values() for i in slot})
            evs = [evs[i] for i in picked]
            held += len(evs)
        entry = {"kind": kind, "count": len(kinds[kind]), "embedded": len(evs)}
        if kind in hidden:
            entry["hidden"] = True
        entry["x"] = _b64([_f(e["x"]) for e in evs])
        entry["S"] = _b64([_f(e["S"]) for e in evs])
        entry["dS"] = _b64([_f(e.get("dS")) for e in evs]) if any("dS" in e for e in evs) else None
        out.append(entry)
    if total > MAX_EVENTS:
        notes.append("The summary has %s, more than the page holds (%d): of each kind the first, the lowest and "
                     "the highest in every 1/%d of the range are held (%d), so a deep zoom may miss some."
                     % (_plural(total, "event", "events"), MAX_EVENTS, columns, held))
    return out


def _shoulders(s):
    """The shoulders of the peaks and then of the dips (--shoulders), a kind of marker of their own."""
    return [q for p in (s.get("peaks") or []) + (s.get("dips") or []) for q in (p.get("shoulders") or [])]


def _peaks(peaks, dips=None):
    """The columns of the page's peak table: the peaks, and the dips among
    them in x order when the run has dips, each with its sign (1 a peak, -1 a
    dip: its prominence is its depth, its height its continuum depth, both
    counted down from S) and its number in its own table."""
    if peaks is None and dips is None:
        return None
    nan = math.nan
    with_dips = dips is not None
    rows = [(p, False, n + 1) for n, p in enumerate(peaks or [])] + [(p, True, n + 1) for n, p in enumerate(dips or [])]
    if with_dips:
        rows.sort(key=lambda r: _f(r[0].get("x")))  # stable: a peak before a dip at the same x
    cols: dict = {name: [] for name in ("x", "S", "prominence", "height", "area", "asymmetry", "tailing", "fwhm",
                                        "fwhm_left", "fwhm_right", "wp", "resolution", "start", "end", "bl_x0",
                                        "bl_S0", "bl_x1", "bl_S1", "area_percent")}
    if with_dips:
        cols["sign"], cols["label"] = [], []
    total = sum(_f(p.get("area")) for p in peaks or [] if math.isfinite(_f(p.get("area"))))
    has = {"resolution": False, "area_percent": False, "integration": False}

    def width(p, key, side):
        w = p.get(key)
        return _f(w.get(side)) if isinstance(w, dict) else nan

    for p, dip, number in rows:
        if with_dips:
            cols["sign"].append(-1.0 if dip else 1.0)
            cols["label"].append(float(number))
        for name in ("x", "S", "area", "asymmetry", "tailing"):
            cols[name].append(_f(p.get(name)))
        cols["prominence"].append(_f(p.get("depth" if dip else "prominence")))
        cols["height"].append(_f(p.get("continuum_depth" if dip else "height")))
        cols["fwhm"].append(width(p, "fwhm", "width"))
        cols["fwhm_left"].append(width(p, "fwhm", "left"))
        cols["fwhm_right"].append(width(p, "fwhm", "right"))
        cols["wp"].append(width(p, "width_prominence", "width"))
        cols["resolution"].append(_f(p.get("resolution")))
        has["resolution"] = has["resolution"] or "resolution" in p
        integ = p.get("integration") if isinstance(p.get("integration"), dict) else None
        split = integ is not None and integ.get("start") is not None and integ.get("end") is not None
        has["integration"] = has["integration"] or split
        a = _f(integ["start"]) if split else _f(p.get("left_base"))
        b = _f(integ["end"]) if split else _f(p.get("right_base"))
        cols["start"].append(a)
        cols["end"].append(b)
        line = integ.get("baseline") if split and isinstance(integ.get("baseline"), dict) else p.get("baseline")
        if isinstance(line, dict) and "constant" in line and line.get("x0") is None:
            c = _f(line["constant"])
            seg = (a, c, b, c)
        elif isinstance(line, dict):
            seg = tuple(_f(line.get(k)) for k in ("x0", "S0", "x1", "S1"))
        else:
            seg = (nan, nan, nan, nan)
        for name, v in zip(("bl_x0", "bl_S0", "bl_x1", "bl_S1"), seg):
            cols[name].append(v)
        if integ is not None and integ.get("area_percent") is not None:
            has["area_percent"] = True
            cols["area_percent"].append(_f(integ["area_percent"]))
        else:
            area = _f(p.get("area"))
            cols["area_percent"].append(area / total * 100.0 if math.isfinite(area) and total != 0 and not dip else nan)
    out = {"count": len(rows), "total": len(rows)}
    if with_dips:
        out["peaks_total"], out["dips_total"] = len(peaks or []), len(dips)
    out["has"] = has
    out["cols"] = {name: _b64(v) for name, v in sorted(cols.items())}
    return out


# ---- the page ----------------------------------------------------------------------------

def _resource(name):
    """A file of the page: in the package, or in the plot/ folder of a source tree."""
    here = os.path.dirname(os.path.abspath(__file__))
    for path in (os.path.join(here, "_page", name), os.path.join(here, "..", "..", "plot", name)):
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                return f.read()
    raise FileNotFoundError("splinescan: the page's %s is missing from the package (reinstall it)" % name)


def _json_for_script(value):
    """JSON that can stand inside a <script> element."""
    text = json.dumps(value, separators=(",", ":"), allow_nan=False, default=_jsonable)
    return (text.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026")
            .replace("\u2028", "\\u2028").replace("\u2029", "\\u2029"))


def _jsonable(v):
    if isinstance(v, (np.floating, np.integer)):
        return v.item()
    raise TypeError("not JSON: %r" % (v,))


def _clean(value):
    """Non-finite floats as the summary writes them: "inf", "-inf", "nan"."""
    if isinstance(value, float) and not math.isfinite(value):
        return "nan" if math.isnan(value) else ("inf" if value > 0 else "-inf")
    if isinstance(value, dict):
        return {k: _clean(v) for k, v in value.items()}
    if isinstance(value, list):
        return [_clean(v) for v in value]
    return value


def page(result, xrange=None, hidden=(), data=None) -> str:
    """The HTML page of the result, as ``splinescan-plot --html`` writes it."""
    data = page_data(result, xrange=xrange, hidden=hidden, points=data)
    parts = {"TITLE": html.escape(data["title"], quote=True), "STYLE": _resource("page.css"),
             "SCRIPT": _resource("page.js"), "DATA": _json_for_script(_clean(data))}
    template = _resource("page.html")
    out, at = [], 0
    while True:
        start = template.find("@@", at)
        end = template.find("@@", start + 2) if start >= 0 else -1
        if start < 0 or end < 0:
            break
        name = template[start + 2:end]
        if name not in parts:
            out.append(template[at:end])
            at = end
            continue
        out.append(template[at:start])
        out.append(parts[name])
        at = end + 2
    out.append(template[at:])
    return "".join(out)


def notebook_html(result) -> str:
    """The page in an iframe of its own (its ids and script kept apart from the notebook's)."""
    return ('<iframe srcdoc="%s" style="width: 100%%; height: 900px; border: 1px solid #ddd;" '
            'title="splinescan"></iframe>' % html.escape(page(result), quote=True))


# ---- matplotlib ---------------------------------------------------------------------------

def plot(result, ax=None, kinds=None, peaks=True, data=None):
    """The picture of the result on a matplotlib Axes; see Result.plot."""
    try:
        import matplotlib
        from matplotlib.collections import LineCollection, PolyCollection
    except ImportError as e:
        raise ImportError("Result.plot needs matplotlib (Debian: apt-get install python3-matplotlib; "
                          "or pip install matplotlib)") from e
    if ax is None:
        import matplotlib.pyplot as plt
        _, ax = plt.subplots(figsize=(10, 5))
    s = result.summary
    line = _line(result)
    if line is not None:
        ax.plot(line[:, 0], line[:, 1], color="#222222", linewidth=1.3, label="S(x)", gid="curve", zorder=3)
    present = []
    for e in s.get("events", []):
        if e["kind"] not in present:
            present.append(e["kind"])
    order = [k for k in STYLES if k in present] + [k for k in present if k not in STYLES]
    if kinds is None:
        shown = order
    else:
        shown = [kinds] if isinstance(kinds, str) else list(kinds)
        unknown = [k for k in shown if k not in STYLES and k not in present and k != "shoulder"]
        if unknown:
            raise ValueError("kinds: unknown event kind %r; the kinds are %s"
                             % (unknown[0], ", ".join(list(STYLES) + [k for k in present if k not in STYLES])))
    for kind in shown:
        if kind == "shoulder":
            continue  # drawn with the peaks' marks below
        evs = [e for e in s.get("events", []) if e["kind"] == kind]
        label, colour, marker = STYLES.get(kind, (kind, "#777777", "x"))
        ax.plot([_f(e["x"]) for e in evs], [_f(e["S"]) for e in evs], linestyle="none", marker=marker,
                markersize=6, markerfacecolor=colour, markeredgecolor="#222222", markeredgewidth=0.6,
                label="%s (%d)" % (label, len(evs)), gid="events-" + kind, zorder=4)
    for h in _level_lines(s):
        ax.axhline(h["value"], color=h["colour"], linewidth=1.0, linestyle=(0, [float(v) for v in h["dash"].split()]),
                   label=h["label"], gid="level-" + h["cls"])
    pk, dp = s.get("peaks") or [], s.get("dips") or []
    if peaks and (pk or dp):
        _peak_marks(ax, result, pk, dp, PolyCollection, LineCollection)
    shoulders = _shoulders(s)
    if shoulders and (kinds is None or "shoulder" in shown):
        ax.plot([_f(q["x"]) for q in shoulders], [_f(q["S"]) for q in shoulders], linestyle="none", marker="p",
                markersize=7, markerfacecolor="#e377c2", markeredgecolor="#222222", markeredgewidth=0.6,
                label="shoulder (%d)" % len(shoulders), gid="shoulders", zorder=4)
    if data is not None:
        dx, dy = _data_points(data)
        ax.plot(dx, dy, linestyle="none", marker="o", markersize=2.5, color="#17becf", label="data (%d)" % len(dx),
                gid="data", zorder=2)
    name = s.get("input", {}).get("file") or "the spline"
    ax.set_title("S(x) of %s" % name)
    ax.set_xlabel("x")
    ax.set_ylabel("S(x)")
    ax.legend(fontsize="small", loc="best")
    _ = matplotlib  # imported for its error above
    return ax


def _line(result):
    """The rows (x, S) of the curve: the run's table, or without one (a run
    with table=False) the spline evaluated at 2001 points of its range."""
    table = np.asarray(result.table)
    if table.ndim == 2 and table.shape[0]:
        return table[:, :2]
    pp, _ = _curve_of(result)
    if pp is None:
        return None
    brek, coef = pp
    x = np.linspace(brek[0], brek[-1], 2001)
    return np.c_[x, _evaluate(brek, coef, x)]


def _data_points(data):
    """(x, y) of data given as a file of two columns, an (n, 2) array or a pair of arrays."""
    if isinstance(data, (str, os.PathLike)):
        rows = []
        with open(data, encoding="utf-8") as f:
            for line in f:
                t = line.strip()
                if t and not t.startswith("#"):
                    rows.append([float(v) for v in t.split()])
        a = np.array(rows, dtype=float).reshape(-1, 2)
        return a[:, 0], a[:, 1]
    if isinstance(data, tuple) and len(data) == 2:
        return np.asarray(data[0], dtype=float), np.asarray(data[1], dtype=float)
    a = np.asarray(data, dtype=float)
    if a.ndim != 2 or a.shape[1] != 2:
        raise ValueError("data: give (x, y), an array of shape (n, 2) or a file of two columns, got shape %s"
                         % (a.shape,))
    return a[:, 0], a[:, 1]


def _peak_marks(ax, result, peaks, dips, PolyCollection, LineCollection):
    """Each peak's (and dip's) area shaded down (up) to its baseline segment,
    its FWHM bar, its prominence (depth) line and its number (a dip's with a
    "d"; the most prominent 100 numbered)."""
    d = _peaks(peaks, dips if dips else None)
    cols = {k: np.frombuffer(base64.b64decode(v), dtype="<f8") for k, v in d["cols"].items()}
    count = d["count"]
    sign = cols["sign"] if "sign" in cols else np.ones(count)
    table = _line(result)
    if table is None:
        table = np.zeros((0, 2))
    polys, bars, lines = [], [], []
    for i in range(count):
        a, b = cols["start"][i], cols["end"][i]
        if table.ndim == 2 and table.shape[0] and math.isfinite(a) and math.isfinite(b) and b > a:
            inside = (table[:, 0] > a) & (table[:, 0] < b)
            xs = np.r_[a, table[inside, 0], b]
            ys = np.r_[np.interp(a, table[:, 0], table[:, 1]), table[inside, 1], np.interp(b, table[:, 0], table[:, 1])]
            x0, s0, x1, s1 = cols["bl_x0"][i], cols["bl_S0"][i], cols["bl_x1"][i], cols["bl_S1"][i]
            if all(math.isfinite(v) for v in (x0, s0, x1, s1)):
                base = lambda x: s0 if x1 == x0 else s0 + (s1 - s0) * ((x - x0) / (x1 - x0))  # noqa: E731
                polys.append(np.c_[np.r_[xs, b, a], np.r_[ys, base(b), base(a)]])
        x, S, prom, height = cols["x"][i], cols["S"][i], cols["prominence"][i], cols["height"][i]
        if math.isfinite(prom):
            lines.append([(x, S), (x, S - sign[i] * prom)])
        fl, fr = cols["fwhm_left"][i], cols["fwhm_right"][i]
        if math.isfinite(height) and (math.isfinite(fl) or math.isfinite(fr)):
            level = S - sign[i] * height / 2
            bars.append([(fl if math.isfinite(fl) else a, level), (fr if math.isfinite(fr) else b, level)])
    if polys:
        ax.add_collection(PolyCollection(polys, facecolors="#8c564b", alpha=0.18, edgecolors="none",
                                         label="peak areas", gid="peak-areas"))
    if lines:
        ax.add_collection(LineCollection(lines, colors="#8c564b", linewidths=1.2, gid="peak-prominence"))
    if bars:
        ax.add_collection(LineCollection(bars, colors="#8c564b", linewidths=2.2, gid="peak-fwhm"))
    numbered = sorted(range(count), key=lambda i: -cols["prominence"][i])[:100]
    for i in sorted(numbered):
        dip = sign[i] < 0
        text = ("d%d" % cols["label"][i]) if dip else str(int(cols["label"][i]) if "label" in cols else i + 1)
        ax.annotate(text, (cols["x"][i], cols["S"][i]), xytext=(0, -7 if dip else 7), textcoords="offset points",
                    ha="center", va="top" if dip else "bottom", fontsize=9, fontweight="bold", color="#5a2d1e",
                    gid=("dip-%d" % cols["label"][i]) if dip else "peak-%s" % text)
