"""--exact and --peaks on constructed multiple roots, plateaus and
near-degenerate pieces, against an exact reference: the real roots of the
tool's own pp coefficients in rational arithmetic (Fractions).

Each piece's polynomial S^(j)(x) - level = sum c[m] h^(m-1-j) / (m-1-j)!,
h = x - brek[i], is taken with the coefficients the engine holds, exactly as
rationals.  Its roots on the piece come from a square-free factorisation
(their multiplicities) and Sturm sequences (their places, bisected far below
a unit of a double); the signs between them are exact.  What the tool must
give against that reference:

- a root of multiplicity m where the pp form has one exactly: one event of
  multiplicity m, within the rounding bound of S^(j+m-1) over |S^(j+m)| of
  the root (the simple root of the highest derivative that vanishes there),
  and on the root itself where the tool's own evaluation of those
  derivatives vanishes there;
- a plateau (pieces on which S is constant): one event, the interval of the
  plateau, for every detector that sees one there, and one peak at its
  middle when it is a maximum;
- a pair of roots, or none, within the rounding bound of a critical point:
  one touch there, marked within_rounding; farther from 0 than rounding can
  take it, the roots the reference has;
- a root of S'' at a range end is no inflection point;
- no peak whose prominence is within rounding of 0.
"""
import math
import os
import random
import sys
import warnings
from fractions import Fraction

import pytest

pytest.importorskip("numpy")  # the package needs it

sys.path.insert(0, os.environ.get("SPLINESCAN_PYTHON_DIR") or
                os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python"))
import splinescan  # noqa: E402

if splinescan._api._engine is None:
    if os.environ.get("SPLINESCAN_ENGINE_REQUIRED"):
        raise ImportError("the build made splinescan._engine but it does not import: "
                          f"{splinescan._api._engine_missing}")
    pytest.skip("splinescan._engine is not built", allow_module_level=True)
engine = splinescan._api._engine

U = Fraction(1, 2 ** 53)  # unit roundoff


# --------------------------------------------------------------------------
# Polynomials with rational coefficients, lowest degree first.

def trim(p):
    p = list(p)
    while p and p[-1] == 0:
        p.pop()
    return p


def evaluate(p, x):
    v = Fraction(0)
    for c in reversed(p):
        v = v * x + c
    return v


def derivative(p):
    return trim([i * p[i] for i in range(1, len(p))])


def divmod_poly(a, b):
    a, q = trim(a), [Fraction(0)] * max(len(a) - len(b) + 1, 1)
    while len(a) >= len(b) and a:
        f = a[-1] / b[-1]
        d = len(a) - len(b)
        q[d] = f
        for i, c in enumerate(b):
            a[i + d] -= f * c
        a = trim(a)
    return trim(q), a


def gcd_poly(a, b):
    a, b = trim(a), trim(b)
    while b:
        a, b = b, divmod_poly(a, b)[1]
    return [c / a[-1] for c in a]


def squarefree(p):
    """Yun's factorisation: [(factor, multiplicity)] with p = c * prod factor^multiplicity."""
    out = []
    d = derivative(p)
    if not d:
        return out
    a = gcd_poly(p, d)
    b = divmod_poly(p, a)[0]
    c = divmod_poly(d, a)[0]
    m = 1
    while len(b) > 1:
        e = trim([ci - di for ci, di in zip(c + [Fraction(0)] * len(b), derivative(b) + [Fraction(0)] * len(c))])
        g = gcd_poly(b, e) if e else b
        if len(g) > 1:
            out.append((g, m))
        b = divmod_poly(b, g)[0]
        c = divmod_poly(e, g)[0] if e else []
        m += 1
    return out


def sturm(p):
    seq = [p, derivative(p)]
    while len(seq[-1]) > 1:
        r = divmod_poly(seq[-2], seq[-1])[1]
        if not r:
            break
        seq.append([-c for c in r])
    return seq


def variations(seq, x):
    signs = [s for s in (sgn(evaluate(q, x)) for q in seq) if s != 0]
    return sum(1 for u, w in zip(signs, signs[1:]) if u != w)


def sgn(v):
    return (v > 0) - (v < 0)


def real_roots(p, lo, hi, offset):
    """The roots of a square-free p in [lo, hi], each as a bracket [u, w]
    no wider than 2^-64 of |offset + u| (u == w for a root found exactly):
    far below a unit of the double x = offset + h."""
    roots = []
    if evaluate(p, lo) == 0:
        roots.append((lo, lo))
    if evaluate(p, hi) == 0 and hi != lo:
        roots.append((hi, hi))
    seq = sturm(p)
    todo = [(lo, hi)]
    while todo:
        u, w = todo.pop()
        n = variations(seq, u) - variations(seq, w)  # roots in (u, w]
        if evaluate(p, w) == 0:
            n -= 1
        if n == 0:
            continue
        if n == 1:
            # One root strictly inside: first ends where p is not 0 (by the
            # counts), then halving by the sign.
            while evaluate(p, u) == 0 or evaluate(p, w) == 0:
                mid = (u + w) / 2
                if evaluate(p, mid) == 0:
                    u = w = mid
                    break
                if variations(seq, u) - variations(seq, mid) == 1:
                    w = mid
                else:
                    u = mid
            sw = sgn(evaluate(p, w))
            while w - u > Fraction(1, 2 ** 64) * max(abs(offset + u), abs(offset + w), Fraction(1, 2 ** 1000)):
                mid = (u + w) / 2
                sm = sgn(evaluate(p, mid))
                if sm == 0:
                    u = w = mid
                    break
                if sm == sw:
                    w = mid
                else:
                    u = mid
            roots.append((u, w))
            continue
        mid = (u + w) / 2
        if evaluate(p, mid) == 0:
            roots.append((mid, mid))
        todo += [(u, mid), (mid, w)]
    return sorted(roots)


# --------------------------------------------------------------------------
# The pp form the engine holds, and the reference on it.

class Spline:
    def __init__(self, text):
        curve, status, err, _ = engine.make_curve(text.encode("ascii"))
        assert curve is not None, err
        self.text = text
        self.k = curve.order
        self.brek = [float(v) for v in curve.breakpoints()]
        self.coefs = [[float(v) for v in row] for row in curve.derivatives()]
        self.l = len(self.coefs)

    def poly(self, i, j, level=0):
        """S^(j) - level on piece i (0-based) in h = x - brek[i], exactly."""
        c = self.coefs[i]
        p = [Fraction(c[m]) / math.factorial(m - j) for m in range(j, self.k)]
        if p:
            p[0] -= Fraction(level)
        return trim(p)

    def bound(self, i, j, x, level=0.0):
        """The tool's bound on the rounding of S^(j)(x) - level on piece i,
        and what underflow can add to it (half the least subnormal a step)."""
        h = abs(Fraction(x) - Fraction(self.brek[i]))
        c = self.coefs[i]
        s = sum(abs(Fraction(c[m])) * h ** (m - j) / math.factorial(m - j) for m in range(j, self.k))
        return (4 * (self.k - 1 - j) + 6) * (U * (s + abs(Fraction(level))) + Fraction(1, 2 ** 1075))

    def computed(self, i, j, x, level=0.0):
        """S^(j)(x) - level as the tool computes it (the Horner chain in doubles)."""
        c, h, v = self.coefs[i], x - self.brek[i], 0.0
        for d in range(self.k - j, 0, -1):
            v = (v / d) * h + c[j + d - 1]
        return v - level


def ulp(x):
    return math.ulp(abs(float(x))) if x != 0 else 2.0 ** -1074


def spread(sp, i, j, level, x, factor, floor=0):
    """How far from x the polynomial of piece i, S^(j) - level, stays within
    factor times the tool's rounding bound (or floor) of 0: the least w = 2^n ulp(x)
    at which it is beyond that on both sides (exact values), within a factor
    2 of the truth.  Rounding can put a zero of the computed values, or
    merge zeros, anywhere in that stretch."""
    p, b = sp.poly(i, j, level), Fraction(sp.brek[i])
    lvl = level if j == 0 else 0.0
    x, w = Fraction(x), Fraction(ulp(x))
    limit = 4 * (Fraction(sp.brek[i + 1]) - b) + 1
    while w < limit:
        if all(abs(evaluate(p, y - b)) > factor * max(floor, sp.bound(i, j, float(y), lvl)) for y in (x - w, x + w)):
            return float(w)
        w *= 2
    return float(limit)


def band(sp, i, j, level, x, first):
    """How far from x (on piece i) the computed S^(j) - level may stay within
    rounding of 0, and how far the simple zero of S^(j+first-1) may sit
    from x (first: the multiplicity of the zero at x)."""
    top = j + first - 1
    return spread(sp, i, j, level, x, 2), spread(sp, i, top, level if top == 0 else 0, x, 2)


def gap_sign(p, a, b, found, n):
    """The sign of p(x - a) on the gap before root n of found (after the
    last for n = len(found)), each root known within its bracket [u, w]:
    taken between the brackets, or at the piece's end when a bracket
    reaches it (p is not 0 there: the root is inside the bracket)."""
    lo = found[n - 1][3] if n > 0 else a
    hi = found[n][2] if n < len(found) else b
    t = (lo + hi) / 2 if lo < hi else lo
    if evaluate(p, t - a) == 0:  # a bracket reaching the end: the sign just inside it
        t = a if n == 0 else b
    return sgn(evaluate(p, t - a))


def features(sp, j, level, margin=2.0):
    """The exact zeros of f = S^(j) - level over the breakpoint range, in
    increasing x, with the places where rounding may make the computed f
    vanish: dicts with x (rational), mult (0 for a critical point where f is
    within 4 rounding bounds of 0 but not 0), before/after (the exact signs
    of f on either side; 0 beyond a range end), interval and x_end for a
    piece on which f is the zero polynomial, lo/hi (where the computed f may
    be within rounding of 0 around it), tight (the tolerance of the place of
    a zero of known multiplicity)."""
    out = []
    last = 0
    pending = None
    lvl = level if j == 0 else 0
    for i in range(sp.l):
        a, b = Fraction(sp.brek[i]), Fraction(sp.brek[i + 1])
        p = sp.poly(i, j, lvl)
        # The zero polynomial on the piece, or a constant within rounding of
        # the level (a plateau whose pieces rounding left a unit apart).
        if not p or (len(p) == 1 and abs(p[0]) <= sp.bound(i, j, sp.brek[i], float(lvl))):
            if pending is not None:
                pending.update(interval=True, x_end=b, hi=float(b))
            else:
                pending = {"x": a, "x_end": b, "interval": True, "mult": 0, "before": last, "lo": float(a), "hi": float(b)}
            continue
        found = []
        if len(p) > 1:
            for factor, mult in squarefree(p):
                for u, w in real_roots(factor, Fraction(0), b - a, a):
                    found.append(((u + w) / 2 + a, mult, u + a, w + a))
        found.sort()
        # Critical points within rounding of 0 that are no zero: touches the computed f may make.
        near = []
        dp = derivative(p)
        if len(dp) > 1:
            for factor, mult in squarefree(dp):
                for u, w in real_roots(factor, Fraction(0), b - a, a):
                    xc = (u + w) / 2 + a
                    v = evaluate(p, xc - a)
                    if v != 0 and any(abs(z[0] - xc) <= Fraction(1, 2 ** 60) * abs(xc) for z in found):
                        continue
                    bound = sp.bound(i, j, float(xc), float(lvl))
                    if v != 0 and abs(v) <= 4 * bound:
                        near.append((xc, abs(v) / bound, mult))
        for xc, ratio, mult in near:
            wd = spread(sp, i, j, lvl, xc, 8)
            s = sgn(evaluate(p, xc - a))
            out.append({"x": xc, "mult": 0, "before": s, "after": s, "lo": float(xc) - margin * wd, "hi": float(xc) + margin * wd,
                        "ratio": ratio, "critical": mult, "inside": a < xc < b})
        edges = [a] + [z[0] for z in found] + [b]
        for n in range(len(found) + 1):
            lo, hi = edges[n], edges[n + 1]
            if lo < hi:
                s = gap_sign(p, a, b, found, n)
                if pending is not None:
                    pending["after"] = s
                    out.append(pending)
                    pending = None
                elif i > 0 and n == 0 and last != 0 and s != last:  # f jumps across 0 at the breakpoint
                    out.append({"x": a, "mult": 1, "before": last, "after": s, "jump": True, "lo": float(a), "hi": float(a),
                                "tight": 0.0})
                last = s
            if n < len(found):
                x, mult = found[n][:2]
                wd, tight = band(sp, i, j, lvl, x, mult)
                lo_x, hi_x = float(x) - margin * wd - 4 * ulp(x), float(x) + margin * wd + 4 * ulp(x)
                if pending is not None and pending.get("x_end", pending["x"]) == x:  # a breakpoint seen from both sides
                    pending["mult"] = max(pending["mult"], mult)
                    pending["lo"], pending["hi"] = min(pending["lo"], lo_x), max(pending["hi"], hi_x)
                    pending["tight"] = max(pending.get("tight", 0), tight)
                    continue
                pending = {"x": x, "mult": mult, "before": last, "lo": lo_x, "hi": hi_x,
                           "tight": margin * tight + 4 * ulp(x), "piece": i}
    if pending is not None:
        pending["after"] = 0
        out.append(pending)
    # The breakpoints where f is within rounding of 0 (the bound of either
    # piece there, the larger; the one to the left evaluates over its whole
    # length): the tool places what is within rounding of them on them.
    for n in range(sp.l + 1):
        x = Fraction(sp.brek[n])
        sides = [i for i in (n - 1, n) if 0 <= i < sp.l]
        bound = max(sp.bound(i, j, sp.brek[n], float(lvl)) for i in sides)
        values = {i: evaluate(sp.poly(i, j, lvl), x - Fraction(sp.brek[i])) for i in sides}
        if not any(abs(v) <= 4 * bound for v in values.values()):
            continue
        lo = hi = float(x)
        for i in sides:
            w = spread(sp, i, j, lvl, x, 8, bound) if sp.poly(i, j, lvl) else 0.0  # the larger bound of the two
            if i == n - 1:
                lo = min(lo, float(x) - margin * w - 4 * ulp(x))
            else:
                hi = max(hi, float(x) + margin * w + 4 * ulp(x))
        out.append({"x": x, "mult": 0, "before": 0, "after": 0, "lo": lo, "hi": hi})
    for z in out:
        odd = z["before"] != z["after"]
        if z["mult"] and not z.get("interval") and z["before"] and z["after"] and (z["mult"] % 2 == 1) != odd:
            z["mult"] = max(1, z["mult"] - 1) if odd else z["mult"] + 1
    out.sort(key=lambda z: z["lo"])
    return out


def clusters(feats):
    """The features whose places within rounding overlap, merged: each a
    list of features, in increasing x."""
    groups = []
    for z in feats:
        if groups and z["lo"] <= max(g["hi"] for g in groups[-1]):
            groups[-1].append(z)
        else:
            groups.append([z])
    return groups


def run(sp, **keywords):
    """The summary of a run of the spline with these keywords (not strict:
    its warnings are not the point here)."""
    k, l, *numbers = sp.text.split()
    values = [float(v) for v in numbers]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", splinescan.SplinescanWarning)
        spline = splinescan.Spline(order=int(k), breakpoints=values[:int(l) + 1], coefficients=values[int(l) + 1:])
        return splinescan.analyse(spline, strict=False, **keywords).summary


def events(summary, kinds):
    return [e for e in summary["events"] if e["kind"] in kinds]


def monotone_at(sp, i, j, x):
    """The tool's values of S^(j) on the 16 doubles on either side of x have
    the sign of S^(j+1)(x) above x and the other below: no other double
    near x where the search for the zero of S^(j) could stop."""
    s = sgn(evaluate(sp.poly(i, j + 1), Fraction(x) - Fraction(sp.brek[i])))
    below = above = x
    for _ in range(16):
        below, above = math.nextafter(below, -math.inf), math.nextafter(above, math.inf)
        if sgn(sp.computed(i, j, below)) != -s or sgn(sp.computed(i, j, above)) != s:
            return False
    return s != 0


def vanish(sp, x, j, level, mult):
    """The tool's values of S^(j) - level, ..., S^(j+mult-1) at x are all
    within their rounding bounds (on a piece that holds x)."""
    for i in range(sp.l):
        if sp.brek[i] <= x <= sp.brek[i + 1] and all(
                abs(Fraction(sp.computed(i, j + q, x, level if j + q == 0 else 0.0))) <=
                sp.bound(i, j + q, x, level if j + q == 0 else 0.0) for q in range(mult)):
            return True
    return False


def changes_sign(before, after, kind):
    """Whether the zero record is an event of the detector of kind: every
    zero for crossings, a sign change for extrema (a zero at a range end
    counts), a sign change inside the range for inflection points."""
    if kind == "crossing":
        return True
    if kind == "extremum":
        return before != after and (before != 0 or after != 0)
    return before != 0 and after != 0 and before != after


class Tally:
    """How many of each check ran: the cases must reach what they test."""

    def __init__(self):
        self.counts = {}

    def add(self, what):
        self.counts[what] = self.counts.get(what, 0) + 1


def check(sp, j, level, summary, tally, name):
    """The tool's events of the detector that reads S^(j) against the
    reference on the pp form: one list of failures (empty when right)."""
    kind = ("crossing", "extremum", "inflection")[j]
    kinds = {"crossing": ("crossing",), "extremum": ("maximum", "minimum"), "inflection": ("inflection",)}[kind]
    got = [e for e in summary["events"] if e["kind"] in kinds and e["pass"] == 1]
    lo_end, hi_end = sp.brek[0], sp.brek[-1]
    breakpoints = set(sp.brek)
    failures = []
    seen = set()
    for g in clusters(features(sp, j, level)):
        glo, ghi = min(z["lo"] for z in g), max(z["hi"] for z in g)
        zs = sorted((z for z in g if z["mult"] or z.get("interval")), key=lambda z: z["x"])
        before, after = (zs[0]["before"], zs[-1]["after"]) if zs else (g[0]["before"], g[0]["after"])
        at_end = glo <= lo_end or ghi >= hi_end
        mine = [n for n, e in enumerate(got) if glo <= e["x"] <= ghi]
        seen.update(mine)
        evs = [got[n] for n in mine]
        where = f"{name}: S^({j}) near {float(g[0]['x'])!r}: "
        expected = changes_sign(before, after, kind)
        if len(zs) == 1 and len(g) == 1 and zs[0].get("interval"):
            z = zs[0]
            if expected:
                tally.add("interval")
                if len(evs) != 1 or "x_end" not in evs[0] or \
                        sorted([evs[0]["x"], evs[0]["x_end"]]) != [float(z["x"]), float(z["x_end"])]:
                    failures.append(where + f"the interval [{float(z['x'])}, {float(z['x_end'])}] gives {evs}")
            elif evs:
                failures.append(where + f"no sign change across the interval, but {evs}")
            continue
        if len(zs) == 1 and len(g) == 1:  # one zero, nothing else within rounding of it
            z = zs[0]
            if not expected:
                if evs:
                    failures.append(where + f"no event expected, got {evs}")
                continue
            if len(evs) != 1:
                if not (at_end and kind != "crossing" and not evs):
                    failures.append(where + f"one event of multiplicity {z['mult']} expected, got {evs}")
                continue
            e = evs[0]
            tally.add(f"simple" if z["mult"] == 1 else "multiple")
            x = float(z["x"])
            on_break = e["x"] in breakpoints and glo <= e["x"] <= ghi
            if abs(e["x"] - x) > z["tight"] and not on_break:
                failures.append(where + f"x = {e['x']!r}, the root is {x!r} (tolerance {z['tight']:.3g})")
            # A simple root of the pp form may be a multiple one within
            # rounding (complex roots of the pp form next to it): said so,
            # or the tool's values of the derivatives all vanish there.
            if e["multiplicity"] != z["mult"] and not (
                    z["mult"] == 1 and e["multiplicity"] % 2 == 1 and
                    (e.get("within_rounding") or vanish(sp, e["x"], j, level, e["multiplicity"]))):
                failures.append(where + f"multiplicity {e['multiplicity']}, the root has {z['mult']}")
            if kind == "extremum":
                maximum = before > 0 if before != 0 else after < 0
                if (e["kind"] == "maximum") != maximum:
                    failures.append(where + f"a {e['kind']} where S' goes from {before} to {after}")
            # Where the tool's own values of S^(j), ..., S^(j+m-1) all vanish
            # at a double inside a piece, and those of S^(j+m-1) on the
            # doubles next to it have the signs its slope gives them, the
            # event is on it, certain.
            i = z.get("piece")
            top = j + z["mult"] - 1
            if z["mult"] > 1 and Fraction(x) == z["x"] and i is not None and sp.brek[i] < x < sp.brek[i + 1] and \
                    all(sp.computed(i, j + q, x, level if j + q == 0 else 0.0) == 0 for q in range(z["mult"])) and \
                    monotone_at(sp, i, top, x):
                tally.add("exact multiple")
                if e["x"] != x or e.get("within_rounding", False):
                    failures.append(where + f"the root {x!r} is exact in the tool's values, got {e}")
            continue
        intervals = [z for z in zs if z.get("interval")]
        if len(intervals) == len(zs) == 1:
            # A plateau (with what rounding does at its ends): one event, an
            # interval holding the reference's, when the detector takes it.
            lo, hi = float(intervals[0]["x"]), float(intervals[0]["x_end"])
            if expected or kind == "crossing":
                tally.add("interval")
                # One event holds the interval; others only where the curve is
                # within rounding of the level on more of the stretch.
                main = [e for e in evs if "x_end" in e and glo <= min(e["x"], e["x_end"]) <= lo and
                        hi <= max(e["x"], e["x_end"]) <= ghi]
                if len(main) != 1 or len(evs) > len(g):
                    failures.append(where + f"the interval [{lo}, {hi}] gives {evs}")
                elif kind == "crossing" and len(evs) == 1 and not at_end and evs[0]["multiplicity"] % 2 != (before != after):
                    failures.append(where + f"the parity of {evs[0]} against the signs {before}, {after}")
            elif evs and not at_end:
                failures.append(where + f"no sign change across the interval [{lo}, {hi}], but {evs}")
            continue
        # Several zeros within rounding of each other, or a critical point
        # within rounding of 0: some zeros resolved, the others merged, but
        # never more events than places where the computed f may vanish
        # (zeros, critical points and breakpoints within rounding of 0), one
        # at least where there is a zero, and the parities adding up to
        # whether f changes sign across them.
        most = max(1, len(g))
        if kind == "crossing":
            if len(evs) > most or (zs and not evs):
                failures.append(where + f"{len(evs)} events for {[(float(z['x']), z['mult']) for z in g]}: {evs}")
            elif evs and before and after and not at_end and sum(e["multiplicity"] for e in evs) % 2 != (before != after):
                failures.append(where + f"the parities of {evs} against the signs {before}, {after}")
        elif len(evs) > most or (not at_end and len(evs) % 2 != expected):
            failures.append(where + f"{len(evs)} events for {[(float(z['x']), z['mult']) for z in g]}, "
                                    f"signs {before}, {after}: {evs}")
        if evs:
            tally.add("cluster")
    for n, e in enumerate(got):
        if n not in seen:
            failures.append(f"{name}: S^({j}): an event no zero of the reference is near: {e}")
        if kind == "inflection" and e["x"] in (lo_end, hi_end):
            failures.append(f"{name}: an inflection point at a range end: {e}")
        if e.get("jump") and "x_end" in e:
            failures.append(f"{name}: S^({j}): an interval with a jump: {e}")
        elif e.get("jump"):
            # The tool's one-sided values at the breakpoint lie on opposite sides of the level.
            n_b = sp.brek.index(e["x"]) if e["x"] in sp.brek else -1
            lvl = level if j == 0 else 0.0
            if not 0 < n_b < sp.l or sgn(sp.computed(n_b - 1, j, e["x"], lvl)) * sgn(sp.computed(n_b, j, e["x"], lvl)) >= 0:
                failures.append(f"{name}: S^({j}): a jump where the one-sided values are not on either side of the level: {e}")
    return failures


def check_touches(sp, level, summary, tally, name):
    """A simple critical point of S - level within a sixteenth of the
    rounding bound of 0, away from the breakpoints, with at most a pair of
    simple zeros around it: one touch there, marked within_rounding."""
    failures = []
    got = [e for e in summary["events"] if e["kind"] == "crossing" and e["pass"] == 1]
    for g in clusters(features(sp, 0, level)):
        touch = [z for z in g if z["mult"] == 0 and z.get("critical") == 1 and z.get("inside") and z["ratio"] <= Fraction(1, 16)]
        others = [z for z in g if z not in touch]
        if len(touch) != 1 or not all(z["mult"] == 1 and not z.get("jump") for z in others) or len(others) not in (0, 2):
            continue
        glo, ghi = min(z["lo"] for z in g), max(z["hi"] for z in g)
        if any(glo <= b <= ghi for b in sp.brek):
            continue
        evs = [e for e in got if glo <= e["x"] <= ghi]
        tally.add("touch")
        x = float(touch[0]["x"])
        i = next(n for n in range(sp.l) if sp.brek[n] < x < sp.brek[n + 1])
        if len(evs) != 1 or evs[0]["multiplicity"] != 2 or abs(evs[0]["x"] - x) > max(z["hi"] - z["lo"] for z in g):
            failures.append(f"{name}: one touch within rounding at {x!r} expected, got {evs}")
        elif evs[0].get("within_rounding", False) != (sp.computed(i, 0, evs[0]["x"], level) != 0):
            # Marked where the tool's value there is not 0 but within rounding of it.
            failures.append(f"{name}: the touch {evs[0]} where the tool's S - level is {sp.computed(i, 0, evs[0]['x'], level)!r}")
    return failures


def check_peaks(sp, summary, name, plateaus=False):
    """Every peak at a maximum of the reference (S' from + to -, inside the
    range), one at most for each; a plateau's at its middle, and with
    plateaus set every plateau maximum has its peak (their neighbours are
    lower by far more than rounding)."""
    failures = []
    lo_end, hi_end = sp.brek[0], sp.brek[-1]
    peaks = list(summary.get("peaks", []))
    for g in clusters(features(sp, 1, 0.0)):
        glo, ghi = min(z["lo"] for z in g), max(z["hi"] for z in g)
        zs = sorted((z for z in g if z["mult"] or z.get("interval")), key=lambda z: z["x"])
        mine = [p for p in peaks if glo <= p["x"] <= ghi]
        for p in mine:
            peaks.remove(p)
        plateau_max = len(zs) == 1 and zs[0].get("interval") and zs[0]["before"] > 0 and zs[0]["after"] < 0
        if not mine:
            if plateaus and plateau_max:
                failures.append(f"{name}: no peak on the plateau [{float(zs[0]['x'])}, {float(zs[0]['x_end'])}]")
            continue
        where = f"{name}: peak near {float(g[0]['x'])!r}: "
        if len(zs) > 1:  # maxima within rounding of other zeros of S': no more peaks than zeros
            if len(mine) > len(zs):
                failures.append(where + f"{mine} for {len(zs)} zeros of S'")
            continue
        if len(mine) > 1 or not zs or not (zs[0]["before"] > 0 and zs[-1]["after"] < 0):
            failures.append(where + f"{mine} where S' has {[(float(z['x']), z['before'], z['after']) for z in zs]}")
            continue
        if len(zs) == 1 and zs[0].get("interval"):
            middle = 0.5 * (float(zs[0]["x"]) + float(zs[0]["x_end"]))
            if mine[0]["x"] != middle:
                failures.append(where + f"a plateau on [{float(zs[0]['x'])}, {float(zs[0]['x_end'])}] has its peak at {mine[0]['x']!r}")
        if not mine[0]["prominence"] > 0:
            failures.append(where + f"prominence {mine[0]['prominence']!r}")
    for p in peaks:
        failures.append(f"{name}: a peak where the reference has no maximum of S: {p}")
    return failures


# --------------------------------------------------------------------------
# Constructed splines, in B-form.

def knot_sequence(k, brek):
    return [brek[0]] * k + list(brek[1:-1]) + [brek[-1]] * k


def bcoefs_of_polynomial(k, brek, p):
    """The B-coefficients of the polynomial sum p[d] x^d (degree < k) on the
    knots of brek, exactly: its blossom at each run of k - 1 knots."""
    t = [Fraction(v) for v in knot_sequence(k, brek)]
    n = len(brek) - 1 + k - 1
    out = []
    for i in range(n):
        args = t[i + 1:i + k]
        e = [Fraction(1)] + [Fraction(0)] * (k - 1)  # elementary symmetric polynomials of args
        for a in args:
            for d in range(k - 1, 0, -1):
                e[d] += e[d - 1] * a
        out.append(sum(c * e[d] / math.comb(k - 1, d) for d, c in enumerate(p)))
    return out


def times(p, q):
    r = [Fraction(0)] * (len(p) + len(q) - 1)
    for a, u in enumerate(p):
        for b, w in enumerate(q):
            r[a + b] += u * w
    return r


def text_of(k, brek, bcoef):
    return f"{k} {len(brek) - 1}\n" + " ".join(repr(float(v)) for v in brek) + "\n" + \
        " ".join(repr(float(v)) for v in bcoef) + "\n"


def dyadic(rng, lo, hi, bits=4):
    """A random multiple of 2^-bits in [lo, hi]."""
    return Fraction(rng.randint(math.ceil(lo * 2 ** bits), math.floor(hi * 2 ** bits)), 2 ** bits)


def breakpoints(rng, pieces, start, scale):
    brek = [Fraction(start)]
    for _ in range(pieces):
        brek.append(brek[-1] + scale * Fraction(rng.choice([1, 2, 3, 4, 6]), 2))
    return brek


def multiple_root_spline(rng):
    """S = V + C (x - r)^m Q(x), Q without a real root near the range: a
    root of multiplicity m of S - V at r (inside a piece or on a
    breakpoint), m - 1 of S', m - 2 of S''.  Dyadic numbers of a few bits
    keep most conversions to the pp form exact."""
    k = rng.randint(3, 8)
    m = rng.randint(2, k - 1)
    pieces = rng.choice([1, 1, 2, 3, 5])
    scale = Fraction(2) ** rng.choice([-3, -1, 0, 0, 1, 2])
    start = rng.choice([0, 0, -2, 3, 64, 1000]) * scale
    brek = breakpoints(rng, pieces, start, scale)
    if pieces > 1 and rng.random() < 0.35:
        r = brek[rng.randint(1, pieces - 1)]
    else:
        r = dyadic(rng, float(brek[0] + (brek[-1] - brek[0]) / 8), float(brek[-1] - (brek[-1] - brek[0]) / 8),
                   bits=3 + max(0, -int(math.log2(scale))))
    p = [Fraction(1)]
    for _ in range(m):
        p = times(p, [-r, Fraction(1)])
    free = k - 1 - m  # degrees left for Q
    if free >= 2 and rng.random() < 0.5:
        c = dyadic(rng, float(brek[0]), float(brek[-1]))
        q = times([-c, Fraction(1)], [-c, Fraction(1)])
        q[0] += (brek[-1] - brek[0]) ** 2 * Fraction(rng.choice([1, 2, 4]), 4)
        p = times(p, q)
    elif free >= 1 and rng.random() < 0.5:
        # A line without a root on the range.
        span = brek[-1] - brek[0]
        p = times(p, [span * 2 - brek[0], Fraction(rng.choice([-1, 1]))] if rng.random() < 0.5 else [span * 2 + brek[-1], Fraction(-1)])
    C = Fraction(rng.choice([1, -1, 3, -5, 12])) * Fraction(2) ** rng.randint(-4, 4) / scale ** m
    p = [C * v for v in p]
    V = Fraction(rng.choice([0, 0, 1, -3, 2 ** 10])) * Fraction(rng.choice([1, 1, 2, 8]), 8)
    p[0] += V
    if pieces > 1 and rng.random() < 0.3:  # a breakpoint given twice: S^(k-2) may jump there, the polynomial does not
        n = rng.randint(1, pieces - 1)
        brek = brek[:n + 1] + brek[n:]
    bcoef = bcoefs_of_polynomial(k, brek, p)
    if pieces > 2 and rng.random() < 0.4:
        # Other coefficients after the root's piece: S is the polynomial only up to there.
        last = max(n for n in range(len(brek) - 1) if brek[n] <= r)
        for n in range(last + k, len(bcoef)):
            bcoef[n] = V + Fraction(rng.randint(-40, 40), 8)
    return text_of(k, brek, bcoef), V


def plateau_spline(rng):
    """Random B-coefficients with a run of at least k equal ones: S is that
    constant on the pieces the run covers, rising or falling to it on either
    side (or a maximum or minimum there); breakpoints possibly repeated."""
    k = rng.randint(2, 6)
    run = k + rng.randint(0, 3)
    before, after = rng.randint(1, 4), rng.randint(1, 4)
    n = before + run + after
    pieces = n - k + 1
    brek = [Fraction(0)]
    for _ in range(pieces):
        step = Fraction(rng.choice([0, 1, 1, 2, 3]), 4) if len(brek) > 1 and brek[-1] != brek[-2] else Fraction(rng.choice([1, 2, 3]), 4)
        brek.append(brek[-1] + step)
    if brek[-1] == brek[-2]:
        brek[-1] += Fraction(1, 2)
    value = Fraction(rng.choice([2, -1, 7, 1000, 3])) / rng.choice([1, 3, 10])
    shape = rng.choice(["max", "min", "rise", "fall"])
    coefs = []
    for n_ in range(before):
        d = Fraction(rng.randint(1, 9), 4)
        coefs.append(value - d if shape in ("max", "rise") else value + d)
    coefs += [value] * run
    for n_ in range(after):
        d = Fraction(rng.randint(1, 9), 4)
        coefs.append(value - d if shape in ("max", "fall") else value + d)
    return text_of(k, brek, coefs), value


def near_degenerate_spline(rng):
    """S = V + C ((x - r)^2 - delta) Q(x), and (x - r)^3 - delta (x - r):
    a pair of roots of S - V (or of S') whose distance is on either side of
    what rounding resolves, delta = +-2^-e over a wide range of e."""
    k = rng.randint(3, 7)
    pieces = rng.choice([1, 2, 3])
    scale = Fraction(2) ** rng.choice([-2, 0, 0, 1])
    start = rng.choice([0, 1, 10, 100]) * scale
    brek = breakpoints(rng, pieces, start, scale)
    r = dyadic(rng, float(brek[0] + (brek[-1] - brek[0]) / 6), float(brek[-1] - (brek[-1] - brek[0]) / 6), bits=5)
    delta = rng.choice([1, -1]) * Fraction(2) ** -rng.randint(20, 70) * scale ** 2
    if k >= 4 and rng.random() < 0.3:
        p = times(times([-r, Fraction(1)], [-r, Fraction(1)]), [-r, Fraction(1)])
        p = trim([a - b for a, b in zip(p + [0] * 4, times([-r, Fraction(1)], [delta]) + [0] * 4)])
    else:
        p = times([-r, Fraction(1)], [-r, Fraction(1)])
        p[0] -= delta
    if k - 1 - (len(p) - 1) >= 1 and rng.random() < 0.5:
        p = times(p, [Fraction(4) * (abs(brek[0]) + abs(brek[-1]) + 1), Fraction(rng.choice([-1, 1]))])
    C = Fraction(rng.choice([1, -1, 3, 7])) / scale ** 2
    p = [C * v for v in p]
    V = Fraction(rng.choice([0, 1, -2, 100]))
    p[0] += V
    return text_of(k, brek, bcoefs_of_polynomial(k, brek, p)), V


# --------------------------------------------------------------------------
# The campaign.

def campaign(make, count, seed, touches=False, plateaus=False):
    rng = random.Random(seed)
    tally = Tally()
    failures = []
    for n in range(count):
        text, level = make(rng)
        sp = Spline(text)
        name = f"case {n} ({text.strip()!r}, level {float(level)!r})"
        summary = run(sp, exact=True, level=float(level), extrema=True, inflections=True, peaks=True)
        for j in range(min(3, sp.k - 1)):  # the detectors the order allows
            failures += check(sp, j, float(level), summary, tally, name)
        if touches:
            failures += check_touches(sp, float(level), summary, tally, name)
        if sp.k >= 3:
            failures += check_peaks(sp, summary, name, plateaus)
    return tally.counts, failures


def test_multiple_roots_are_one_event_at_their_place():
    counts, failures = campaign(multiple_root_spline, 300, 27)
    assert not failures, "\n".join(failures[:20])
    # The cases reach what they are meant to test.
    assert counts.get("multiple", 0) >= 150 and counts.get("exact multiple", 0) >= 80, counts


def test_plateaus_are_one_interval_and_one_peak_at_the_middle():
    counts, failures = campaign(plateau_spline, 150, 28, plateaus=True)
    assert not failures, "\n".join(failures[:20])
    assert counts.get("interval", 0) >= 100, counts


def test_near_degenerate_pairs_are_a_touch_or_what_the_pp_form_has():
    counts, failures = campaign(near_degenerate_spline, 200, 29, touches=True)
    assert not failures, "\n".join(failures[:20])
    assert counts.get("touch", 0) >= 20 and counts.get("simple", 0) >= 200, counts


def test_a_curve_flat_within_rounding_has_no_peak():
    """B-coefficients 1 plus or minus a few units: S' has its zeros (the pp
    form's), S no maximum higher than rounding can tell."""
    rng = random.Random(30)
    for n in range(20):
        k = rng.randint(2, 6)
        pieces = rng.randint(5, 40)
        coefs = [1.0 + rng.choice([-2, -1, 0, 1, 2]) * 2.0 ** -52 for _ in range(pieces + k - 1)]
        sp = Spline(text_of(k, list(range(pieces + 1)), coefs))
        summary = run(sp, exact=True, extrema=True, peaks=True)
        assert summary["peaks"] == [], (n, summary["peaks"][:3])
        if k >= 3:
            failures = check(sp, 1, 0.0, summary, Tally(), f"flat case {n}")
            assert not failures, "\n".join(failures[:20])
