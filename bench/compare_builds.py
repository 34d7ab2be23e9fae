#!/usr/bin/python3
"""Compares two builds of splinescan byte for byte on many varied runs.

    bench/compare_builds.py OLD_BUILD NEW_BUILD [--work DIR] [--quick]

OLD_BUILD and NEW_BUILD are CMake build folders (driver/splinescan,
plot/splinescan-plot and, when built, python/splinescan with its engine).
Every run is made with both executables in scratch folders of their own and
everything it leaves is compared: standard output, standard error (the
executable's path replaced), the exit status and every file of the folder
(evlres, evlsum, evlfour, evlpeaks, the JSON summary).  The runs:

- splines of orders 1 to 20 made here from a fixed seed: random
  B-coefficients on uneven and repeated breakpoints, waves, bumps on a
  sloped baseline, plateaus and flat pieces, large and small scales;
- every flag and long option in many combinations (reports, grids, an
  abscissa file, -b, -F, --exact, --peaks, --min-prominence,
  --full-precision, --strict, --threads 1 and 3, --json);
- bad inputs: truncated, text, decreasing breakpoints, inf and nan, numbers
  after the last coefficient, byte-order marks, decimal commas, bad flags;
- every golden case of tests/cases with its own arguments, files and fixtures;
- the peak table's split: its modes, filters, warnings and refusals;
- the picture of a run (splinescan-plot) where both builds have it;
- the Python module's analyse(), analyse_many() and Spline calls where both
  builds have the engine, compared value for value (the same doubles, NaN
  where NaN, the same types): splines as B-forms, SciPy's (t, c, k), files
  and bad inputs, every keyword, abscissae, values that are refused, and
  the exceptions and warnings they give.

With --bases the new build's peak table is compared in its bases mode with
the old build's: every run with --peaks gets --split bases on the new build
(split="bases" for the Python calls), and what the old build has no place
for is dropped from both sides before the comparison: the evlpeaks columns
after area, the peaks' below_baseline and integration, the peaks_table's
keys other than file and min_prominence, the part of a peak's report line
from " \tarea = " on, the sizes and fingerprints of evlsum and evlpeaks in
the summary, the picture, and the columns of Result.peaks and Spline.peaks
that the split added.  A Python call with a keyword the old build's analyse
or Spline.peaks does not take is skipped on both sides (and counted).

Prints one line per run that differs and a count; exits 1 when any differs.
"""
import argparse
import json
import os
import pickle
import random
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)


# ---------------------------------------------------------------- inputs

def spline_text(k, brek, coefs):
    return "%d %d\n%s\n%s\n" % (k, len(brek) - 1, " ".join(repr(float(b)) for b in brek),
                                 " ".join(repr(float(c)) for c in coefs))


def make_splines(rng):
    """Named spline texts of orders 1 to 20 and of many shapes."""
    out = {}
    for k in range(1, 21):
        for shape in ("random", "wave", "bumps", "plateau", "repeated", "scaled"):
            l = rng.choice((1, 2, 5, 17, 40)) if shape != "bumps" else 60
            brek = [0.0]
            for _ in range(l):
                brek.append(brek[-1] + (1.0 if shape in ("wave", "bumps") else rng.choice((0.25, 0.5, 1.0, 1.7, 3.0))))
            if shape == "repeated" and l >= 5 and k >= 2:
                for i in rng.sample(range(1, l), min(3, l - 1)):
                    brek[i] = brek[i - 1]  # a breakpoint given twice
                brek.sort()
            n = l + k - 1
            if shape == "random" or shape == "repeated":
                coefs = [rng.uniform(-1, 1) for _ in range(n)]
            elif shape == "wave":
                coefs = [1.0 if i % 2 == 0 else -1.0 for i in range(n)]
            elif shape == "bumps":
                bump = (0, 0.02, 0.1, 0.4, 1, 0.4, 0.1, 0.02, 0, 0)
                coefs = [0.5 + 0.002 * i + rng.uniform(1, 3) * bump[i % 10] for i in range(n)]
            elif shape == "plateau":
                coefs = [2.0 if n // 4 <= i < 3 * n // 4 else 0.0 for i in range(n)]
            else:
                scale = rng.choice((1e-200, 1e-9, 1e7, 1e150))
                coefs = [scale * rng.uniform(-1, 1) for _ in range(n)]
            out["k%02d-%s" % (k, shape)] = spline_text(k, brek, coefs)
    return out


BAD_INPUTS = {
    "empty": "",
    "truncated": "4 3\n0 1 2 3\n1 2 3\n",
    "text-inside": "3 2\n0 1 2\n1 x 3 4\n",
    "decreasing": "3 2\n0 2 1\n1 2 3 4\n",
    "inf-coef": "3 2\n0 1 2\n1 inf 3 4\n",
    "nan-brek": "3 2\n0 nan 2\n1 2 3 4\n",
    "after-last": "3 2\n0 1 2\n1 2 3 4\n5 6 7\n",
    "bom": "\ufeff3 2\n0 1 2\n1 2 3 4\n",
    "decimal-comma": "3 2\n0 1 2\n1,5 2 3 4\n",
    "glued-last": "3 2\n0 1 2\n1 2 3 4junk\n",
    "order-zero": "0 2\n0 1 2\n1 2\n",
    "order-24": "24 1\n0 1\n" + " ".join(["1"] * 24) + "\n",
    "pieces-zero": "3 0\n0\n1 2\n",
    "knots-as-breakpoints": "4 7\n0 0 0 0 1 1 1 1\n1 2 3 4 5 6 7 8 9 10\n",
    "all-equal": "3 2\n1 1 1\n1 2 3 4\n",
    "hex-and-inf-words": "2 2\n0x0p0 0x1p0 2\n1 infinity 2\n",
}

REPORTS = [
    [], ["-e"], ["-e", "-i"], ["-v", "0.1"], ["-a"], ["-h"], ["-h", "-b", "0.2"],
    ["-e", "-i", "-v", "-0.25", "-a", "-h"], ["-F", "0", "2", "0.25"], ["-F", "-1", "1", "0.37", "-a"],
    ["-i", "-v", "0"], ["--exact", "-e", "-i"], ["--exact", "-v", "0.3", "-h"], ["--exact", "-h", "-b", "0.1"],
    ["--peaks"], ["--peaks", "--min-prominence", "0.05"], ["--peaks", "-b", "0.5", "-e"],
    ["--full-precision", "-e", "-i", "-a", "-F", "0", "1", "0.5"], ["--strict", "-e"],
    ["-h", "--exact", "--peaks", "--full-precision"],
]
GRIDS = [[], ["-x", "-0.5", "9.25", "0.0371"], ["-x", "5", "0", "-0.01"], ["FILE"]]
BAD_FLAGS = [
    ["-q"], ["--nope"], ["-"], ["-x", "0", "1"], ["-x", "0", "1", "0"], ["-v", "abc"], ["-F", "0", "1", "0"],
    ["--threads", "0"], ["--threads"], ["--json", "-"], ["--min-prominence", "x", "--peaks"], ["-b"],
    ["-x", "inf", "inf", "1"], ["-v", "1e5e5"],
]
# The split of the peak table: its modes and filters, the warnings of its
# options (their order and repeats) and its refusals.
SPLIT_FLAGS = [
    ["--peaks", "--split", "valley"], ["--peaks", "--split", "skim", "--skim-ratio", "0.5"],
    ["--peaks", "--split=bases", "--exact", "-h"],
    ["--peaks", "--window", "0.5", "--min-height", "0.01", "--min-distance", "0.2", "--min-width", "0.01", "--threads", "3"],
    ["--window", "1", "--min-prominence", "0.2", "--split", "drop", "--window", "2", "-e"],
    ["--peaks", "--skim-ratio", "0.2", "--skim-ratio", "0.3"], ["--skim-ratio", "0.2", "--split", "skim"],
    ["--peaks", "--split", "bogus"], ["--peaks", "--split="], ["--peaks", "--split"], ["--peaks", "--window", "0"],
    ["--peaks", "--window", "nan"], ["--peaks", "--window", "1x"], ["--peaks", "--min-height", "nan"],
    ["--peaks", "--min-height", "-inf", "--window", "inf"], ["--peaks", "--skim-ratio", "-1"],
    ["--peaks", "--min-distance", ""], ["--peaks", "--min-width", " 1"], ["--peaks", "--min-width", "1 "],
    ["--min-prominence", "abc"], ["--peaks", "--min-prominence", "nan"], ["--peaks", "--min-distance", "0x10"],
]


# ---------------------------------------------------------------- the peak table's bases mode

PEAK_COLUMNS = 26  # the evlpeaks columns up to area


def bases_report(text):
    """Report lines without the part of a peak's line from " \tarea = " on."""
    return re.sub(rb"( peak\.\.\.:[^\n]*?) \tarea = [^\n]*", rb"\1", text)


def bases_summary(summary):
    """The summary without what the bases mode adds to it."""
    for p in summary.get("peaks") or []:
        p.pop("below_baseline", None)
        p.pop("integration", None)
    table = summary.get("peaks_table")
    if isinstance(table, dict):
        for key in list(table):
            if key not in ("file", "min_prominence"):
                del table[key]
    outputs = summary.get("outputs")
    if isinstance(outputs, dict):
        for name in ("evlsum", "evlpeaks"):
            if isinstance(outputs.get(name), dict):
                outputs[name] = "written"
    return summary


def bases_files(result):
    """A run's outputs without what the bases mode adds to them."""
    out = {}
    for key, data in result.items():
        name = os.path.basename(key[len("file:"):]) if key.startswith("file:") else key
        if name.endswith(".svg"):
            continue
        if key == "stdout" or name == "evlsum":
            data = bases_report(data)
        elif name == "evlpeaks":
            data = b"".join(b"\t".join(line.split(b"\t")[:PEAK_COLUMNS]).rstrip(b"\n") + b"\n"
                            for line in data.splitlines(keepends=True))
        elif name.endswith(".json"):
            try:
                data = json.dumps(bases_summary(json.loads(data)), sort_keys=True).encode()
            except ValueError:
                pass
        out[key] = data
    return out


# ---------------------------------------------------------------- runs

class Builds:
    def __init__(self, old, new, work, bases=False):
        self.bases = bases
        self.dirs = {"old": old, "new": new}
        self.exe = {s: os.path.join(d, "driver", "splinescan") for s, d in self.dirs.items()}
        self.plot = {s: os.path.join(d, "plot", "splinescan-plot") for s, d in self.dirs.items()}
        self.work = work
        self.runs = 0
        self.differ = 0

    def folder(self, side):
        path = os.path.join(self.work, side)
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
        return path

    def one(self, name, args, files=None, stdin=None, plot=False):
        """One run with both builds; files: name -> bytes to put in the folder first."""
        seen = {}
        for side in ("old", "new"):
            run = self.folder(side)
            for fname, data in (files or {}).items():
                path = os.path.join(run, fname)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "wb") as f:
                    f.write(data)
            peaks = self.bases and "--peaks" in args
            extra = ["--split", "bases"] if peaks and side == "new" else []
            p = subprocess.run([self.exe[side]] + extra + args, cwd=run, input=stdin or b"", capture_output=True)
            result = {"status": str(p.returncode).encode(), "stdout": p.stdout,
                      "stderr": p.stderr.replace(self.exe[side].encode(), b"SPLINESCAN")}
            if plot and os.path.exists(self.plot[side]) and p.returncode == 0:
                q = subprocess.run([self.plot[side], "."], cwd=run, capture_output=True)
                result["plot.status"] = str(q.returncode).encode()
                result["plot.stderr"] = q.stderr.replace(self.plot[side].encode(), b"PLOT")
            for root, _, names in os.walk(run):
                for fname in names:
                    path = os.path.join(root, fname)
                    with open(path, "rb") as f:
                        result["file:" + os.path.relpath(path, run)] = f.read()
            seen[side] = bases_files(result) if peaks else result
        self.compare(name, seen["old"], seen["new"])

    def compare(self, name, old, new):
        self.runs += 1
        bad = sorted(key for key in set(old) | set(new) if old.get(key) != new.get(key))
        if bad:
            self.differ += 1
            print("DIFFERS: %s: %s" % (name, " ".join(bad)), flush=True)


def cli_runs(b, rng, quick):
    splines = make_splines(rng)
    names = sorted(splines)
    if quick:
        names = names[::4]
    abscissae = "\n".join(repr(rng.uniform(-1, 12)) for _ in range(40)) + "\n"
    sorted_abscissae = "\n".join(repr(v) for v in sorted(rng.uniform(-1, 12) for _ in range(300))) + "\n"
    for name in names:
        text = splines[name].encode()
        reports = rng.sample(REPORTS, 6 if not quick else 3)
        for r in reports:
            grid = rng.choice(GRIDS)
            threads = rng.choice(("1", "3"))
            files = {"s.spl": text}
            args = list(r)
            if grid == ["FILE"]:
                files["xs"] = (abscissae if rng.random() < 0.3 else sorted_abscissae).encode()
                args += ["-f", "xs"]
            else:
                args += grid
            args += ["--threads", threads, "--json", "summary.json", "s.spl"]
            b.one("%s %s" % (name, " ".join(args)), args, files, plot=rng.random() < 0.1)
        # from standard input, no --json
        b.one("%s stdin -e -a" % name, ["-e", "-a", "--threads", "1"], stdin=text)
    for name, text in sorted(BAD_INPUTS.items()):
        for r in (["-e", "-a"], ["--strict", "-e"], ["--peaks", "--exact", "-h"]):
            args = r + ["--json", "summary.json", "s.spl"]
            b.one("bad %s %s" % (name, " ".join(r)), args, {"s.spl": text.encode()})
    good = splines["k04-bumps"].encode()
    for flags in BAD_FLAGS:
        args = flags + ["--json", "summary.json", "s.spl"]
        b.one("flags %s" % " ".join(flags), args, {"s.spl": good})
    for flags in SPLIT_FLAGS:
        args = flags + ["--json", "summary.json", "s.spl"]
        b.one("split %s" % " ".join(flags), args, {"s.spl": good})
    # the outputs' own refusals and folders
    b.one("output-dir", ["-e", "--output-dir", "out", "--json", "summary.json", "s.spl"], {"s.spl": good})
    b.one("json over evlres", ["-e", "--json", "evlres", "s.spl"], {"s.spl": good})
    b.one("help", ["--help"])
    b.one("version", ["--version"])
    b.one("missing file", ["-e", "nothere.spl"])


def golden_runs(b):
    """Every case of tests/cases/AREA/CASE, with its files/ and the shared
    fixtures it names (NAME or "NAME as TARGET") in the scratch folder."""
    cases = os.path.join(SOURCE, "tests", "cases")
    for area in sorted(os.listdir(cases)):
        if area == "fixtures" or not os.path.isdir(os.path.join(cases, area)):
            continue
        for case in sorted(os.listdir(os.path.join(cases, area))):
            folder = os.path.join(cases, area, case)
            if os.path.isdir(os.path.join(folder, "expected")):
                golden_run(b, cases, folder)


def golden_run(b, cases, folder):
    args = []
    if os.path.exists(os.path.join(folder, "args")):
        with open(os.path.join(folder, "args"), encoding="utf-8", errors="surrogateescape") as f:
            args = f.read().splitlines()
    stdin = None
    if os.path.exists(os.path.join(folder, "stdin")):
        with open(os.path.join(folder, "stdin"), "rb") as f:
            stdin = f.read()
    files = {}
    seed = os.path.join(folder, "files")
    if os.path.isdir(seed):
        for root, _, names in os.walk(seed):
            for fname in names:
                path = os.path.join(root, fname)
                with open(path, "rb") as f:
                    files[os.path.relpath(path, seed)] = f.read()
    if os.path.exists(os.path.join(folder, "fixtures")):
        with open(os.path.join(folder, "fixtures"), encoding="utf-8") as f:
            for line in f.read().splitlines():
                words = line.split()
                if not words:
                    continue
                with open(os.path.join(cases, "fixtures", words[0]), "rb") as fixture:
                    files[words[2] if len(words) == 3 else words[0]] = fixture.read()
    b.one("case %s" % os.path.relpath(folder, cases), args + ["--json", "summary.json"], files, stdin)


# ---------------------------------------------------------------- Python

PY_CHILD = r'''
import inspect, os, pickle, sys, tempfile, warnings
import numpy as np
import splinescan
calls, extra, peaks_split = pickle.load(sys.stdin.buffer)
# The keywords this build takes: a call with another one is skipped (an
# older build without the peak table's split).
TAKES = set(inspect.signature(splinescan.analyse).parameters)
PEAKS_TAKES = set(inspect.signature(splinescan.Spline.peaks).parameters)
SKIPPED = {"skipped": True}


def lacks(keywords, takes=TAKES):
    return any(k not in takes for k in keywords)


def error_of(error):
    return {"error": repr(error), "type": type(error).__name__, "status": getattr(error, "status", None),
            "message": getattr(error, "message", None)}


def result_of(r):
    return {"summary": r.summary, "table": r.table, "fourier": r.fourier, "report": r.report,
            "warnings": list(r.warnings), "stderr": r.stderr}


def caught(fn):
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        try:
            item = fn()
        except Exception as error:
            item = error_of(error)
    # The package's own DeprecationWarnings (a method's old name) are not
    # what a run gives: the runs' warnings are compared.
    item["caught"] = [(w.category.__name__, str(w.message)) for w in seen
                      if not issubclass(w.category, DeprecationWarning)]
    return item


def unfold(value, folder):
    if isinstance(value, str):
        return value.replace(folder, "FOLDER")
    if isinstance(value, dict):
        return {k: unfold(v, folder) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return type(value)(unfold(v, folder) for v in value)
    return value


out = []
for text, keywords in calls:
    order, l, *rest = text.split()
    l = int(l)
    brek = [float(v) for v in rest[:l + 1]]
    coefs = [float(v) for v in rest[l + 1:]]
    def one():
        s = splinescan.Spline(order=int(order), breakpoints=brek, coefficients=coefs)
        r = splinescan.analyse(s, **keywords)
        x = np.linspace(brek[0] - 0.5, brek[-1] + 0.5, 257)
        item = result_of(r)
        item.update({"spline_table": s.table(x), "area": s.area(),
                     "events": s.events(level=0.1, extrema=True, inflections=True)})
        return item
    out.append(caught(one))

folder = tempfile.mkdtemp(prefix="compare-builds-py-")
for kind, args in extra:
    keywords = args[-1] if kind in ("file", "tck", "many") else {}
    if lacks(keywords):
        out.append(SKIPPED)
    elif kind == "file":             # a spline file: (name, text, keywords)
        name, text, keywords = args
        path = os.path.join(folder, name)
        if text is not None:
            with open(path, "w", encoding="utf-8", errors="surrogateescape") as f:
                f.write(text)
        # The folder differs between the two sides: named FOLDER in every text.
        out.append(unfold(caught(lambda: result_of(splinescan.analyse(path, **keywords))), folder))
    elif kind == "tck":              # analyse of SciPy's (t, c, k): (t, c, k, keywords)
        t, c, k, keywords = args
        out.append(caught(lambda: result_of(splinescan.analyse((np.array(t), np.array(c), k), **keywords))))
    elif kind == "many":             # analyse_many of (t, c, k) items: (items, keywords)
        items, keywords = args
        splines = [(np.array(t), np.array(c), k) for t, c, k in items]
        def many():
            got = splinescan.analyse_many(splines, errors="return", **keywords)
            return {"results": [error_of(g) if isinstance(g, Exception) else result_of(g) for g in got]}
        out.append(caught(many))
    elif kind == "bform":            # Spline of a B-form, and its methods: (order, brek, coefs)
        order, brek, coefs = args
        def spline():
            s = splinescan.Spline(order=order, breakpoints=brek, coefficients=coefs)
            return {"table": s.table(np.linspace(brek[0], brek[-1], 33)), "area": s.area(),
                    "fourier": s.fourier([0.0, 0.5, 1.25]),
                    "peaks": s.peaks(**({"split": peaks_split} if peaks_split else {})),
                    "exact": s.events(extrema=True, inflections=True, exact=True)}
        out.append(caught(spline))
    elif kind == "peaks":            # Spline.peaks with keywords: (order, brek, coefs, keywords)
        order, brek, coefs, keywords = args
        if lacks(keywords, PEAKS_TAKES):
            out.append(SKIPPED)
            continue
        s = splinescan.Spline(order=order, breakpoints=brek, coefficients=coefs)
        out.append(caught(lambda: {"peaks": s.peaks(**keywords)}))
def plain(value):
    """Dicts of the package's own kinds (its tables) as plain dicts, for the
    process that reads the pickle without the package."""
    if isinstance(value, dict):
        return {k: plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return type(value)(plain(v) for v in value)
    return value


pickle.dump(plain(out), sys.stdout.buffer)
'''


def same(a, b):
    """Equal, with NaN equal to NaN and arrays compared element by element."""
    import numpy as np
    if isinstance(a, np.ndarray) or isinstance(b, np.ndarray):
        a, b = np.asarray(a), np.asarray(b)
        return a.shape == b.shape and a.dtype == b.dtype and (
            a.tobytes() == b.tobytes() or bool(np.array_equal(a, b, equal_nan=True)))
    if isinstance(a, dict) and isinstance(b, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    if isinstance(a, (list, tuple)) and isinstance(b, (list, tuple)):
        return type(a) is type(b) and len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, float) and isinstance(b, float) and a != a and b != b:
        return True
    return type(a) is type(b) and a == b


def py_keywords():
    """Keywords of the extra Python calls: every keyword, and values the run
    refuses or warns of."""
    import numpy as np
    return [
    {}, {"strict": False}, {"extrema": True, "inflections": True, "level": 0.25, "area": True},
    {"halfwidth": True, "background": -0.5, "grid": (9.0, 1.0, -0.01)},
    {"fourier": (0.0, 2.0, 0.125), "area": True, "threads": 3},
    {"peaks": True, "min_prominence": 0.01, "exact": True}, {"peaks": True, "background": 0.2},
    {"table": False, "extrema": True}, {"halfwidth": True, "exact": True, "threads": 2.9},
    {"grid": (-1.0, 12.0, 0.5), "extrema": True},
    {"abscissae": [2.0, 0.0, 1.0, 1.5, 3.0], "strict": False, "extrema": True},
    {"abscissae": [2.0, 0.0, 1.0, 1.5, 3.0], "extrema": True},
    {"abscissae": [0.0, 0.5, float("nan"), 1.0, -0.0, float("inf")], "strict": False, "level": 0.0},
    {"abscissae": [], "extrema": True}, {"abscissae": np.linspace(0.0, 9.0, 7).reshape(7, 1), "area": True},
    {"min_prominence": 0.3}, {"min_prominence": float("nan"), "peaks": True}, {"threads": 0},
    {"threads": 2000}, {"threads": "two"}, {"grid": (0, 1)}, {"fourier": 0.5}, {"level": "high"},
    {"fourier": (0.0, 1.0, 0.0)}, {"grid": (1.0, 0.0, 0.1)}, {"grid": (0.0, float("nan"), 0.1)},
    {"grid": (0, 1, 0), "area": True}, {"level": np.float32(0.1), "extrema": 1, "area": 0},
    {"background": -float("inf"), "halfwidth": True, "peaks": True},
    # the split of the peak table, its filters, and what it refuses or warns of
    {"peaks": True, "split": "valley", "window": 2.0, "min_height": 0.01, "min_distance": 0.1, "min_width": 0.01},
    {"peaks": True, "split": "skim", "skim_ratio": 0.5}, {"peaks": True, "split": "bases", "exact": True},
    {"peaks": True, "skim_ratio": 0.2}, {"window": 1.0, "min_prominence": 0.2, "split": "drop", "min_width": 0.5},
    {"skim_ratio": 0.3, "min_height": -1.0, "min_distance": 0.25}, {"peaks": True, "split": "bogus", "window": -1.0},
    {"peaks": True, "split": ""}, {"peaks": True, "split": 3}, {"peaks": True, "window": float("nan")},
    {"peaks": True, "window": float("inf"), "min_height": -float("inf")}, {"peaks": True, "min_height": float("nan")},
    {"peaks": True, "skim_ratio": -0.1}, {"peaks": True, "min_distance": float("inf")},
    {"peaks": True, "min_width": "wide"},
    ]


def python_extra(rng, splines, quick):
    """The extra Python calls: (kind, arguments) as PY_CHILD makes them."""
    extra = []
    keywords = py_keywords()
    keywords = keywords if not quick else keywords[::2]
    # SciPy's (t, c, k): clamped (the engine's own), unclamped and wrong (to_bform's).
    tcks = [
        ([0.0] * 4 + [1.0, 2.5, 2.5, 4.0] + [6.0] * 4, [0.1, 0.5, 2.0, 1.5, -0.5, 0.3, 0.2, 0.9], 3),
        ([0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0], [1.0, 3.0, -1.0, 2.0], 3),                # unclamped
        ([0.0] * 3 + [1.0, 2.0] + [3.0] * 3, [0.0, 1.0, 3.0, 1.0, 0.0], 2),
        ([0.0] * 4 + [1.0] + [2.0] * 4, [0.0, 1.0, 3.0, 1.0, 0.0], 4),                      # k one too many
        ([0.0, 0.0, 1.0, 1.0], [5e-324, -0.0], 1),
        ([0.0] * 4 + [2.0, 1.0] + [3.0] * 4, [0.0, 1.0, 2.0, 3.0, 4.0, 5.0], 3),             # decreasing
    ]
    for kw in keywords:
        extra.append(("tck", tcks[0] + (kw,)))
    for t, c, k in tcks[1:]:
        extra.append(("tck", (t, c, k, {"extrema": True, "area": True})))
    for kw in keywords[::3]:
        extra.append(("many", (tcks, dict(kw))))
    for name, text in sorted(BAD_INPUTS.items()):
        for kw in ({}, {"strict": False, "extrema": True}):
            extra.append(("file", (name + ".spl", text, kw)))
    for name in sorted(splines)[::17]:
        extra.append(("file", (name + ".spl", splines[name], {"peaks": True, "halfwidth": True})))
    extra.append(("file", ("missing-dir/none.spl", None, {})))
    for args in [(3, [0.0, 1.0, 2.0], [0.0, 0.0, 2.0, 4.0]), (2, [0.0, 0.0, 1.0, 2.0, 2.0], [0.0, 1.0, 0.5, 2.0, 0.0]),
                 (4, [0.0] * 4 + [1.0] * 4, list(range(10))), (2, [0.0, float("nan")], [1.0, 2.0]),
                 (2, [1.0, 0.0], [1.0, 2.0]), (2, [0.0, 1.0], [1.0]), (0, [0.0, 1.0], []), (2.0, [0.0, 1.0], [1.0, 2.0]),
                 (1, [0.0, 1.0, 1.0, 2.0], [1.0, -1.0, 2.0]), (2, [0.0, 0.0], [1.0, 2.0])]:
        extra.append(("bform", args))
    wave = (4, [0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0], [0.0, 1.0, 0.2, 0.9, 0.1, 1.2, 0.4, 0.8, 0.0])
    for kw in [{"split": "valley"}, {"split": "skim", "skim_ratio": 0.9}, {"split": "bases", "min_prominence": 0.1},
               {"window": 0.5, "min_height": 0.05}, {"min_distance": 2.0, "min_width": 0.1}, {"split": "none"}]:
        extra.append(("peaks", wave + (kw,)))
    return extra


# The columns of Result.peaks and Spline.peaks that the split of the peak table added.
SPLIT_COLUMNS = ("below_baseline", "integration_mode", "integration_start", "integration_end",
                 "integration_S0", "integration_S1", "cluster", "area_percent", "valley_ratio")


def bases_python(item):
    """A Python call's result without what the bases mode adds to it."""
    if "summary" in item:
        item["summary"] = bases_summary(item["summary"])
        item["report"] = bases_report(item["report"].encode()).decode()
    for result in item.get("results", []):
        bases_python(result)
    if isinstance(item.get("peaks"), dict):
        for name in SPLIT_COLUMNS:
            item["peaks"].pop(name, None)


def python_runs(b, rng, quick):
    engines = {s: os.path.join(d, "python") for s, d in b.dirs.items()}
    if not all(os.path.exists(os.path.join(e, "splinescan", "__init__.py")) for e in engines.values()):
        print("compare_builds: no Python engine in both builds; the Python calls are not compared")
        return
    splines = make_splines(rng)
    names = sorted(n for n in splines if not n.startswith("k01"))
    if quick:
        names = names[::5]
    keyword_sets = [
        {}, {"extrema": True, "inflections": True, "area": True}, {"halfwidth": True, "exact": True},
        {"peaks": True}, {"peaks": True, "min_prominence": 0.05, "exact": True, "level": 0.2},
        {"grid": (-0.5, 9.25, 0.0371), "fourier": (0, 2, 0.25), "halfwidth": True, "background": 0.1},
    ]
    calls = [(splines[n], rng.choice(keyword_sets)) for n in names for _ in range(2)]
    extra = python_extra(rng, splines, quick)
    results = {}
    for side, engine in engines.items():
        env = dict(os.environ, PYTHONPATH=engine, PYTHONDONTWRITEBYTECODE="1")
        mine, peaks_split = calls, None
        if b.bases and side == "new":
            mine = [(text, dict(k, split="bases") if k.get("peaks") else k) for text, k in calls]
            peaks_split = "bases"
        theirs = [(kind, args[:-1] + (dict(args[-1], split=peaks_split),)
                   if peaks_split and kind in ("file", "tck", "many") and args[-1].get("peaks") else args)
                  for kind, args in extra]
        p = subprocess.run(["/usr/bin/python3", "-c", PY_CHILD], input=pickle.dumps((mine, theirs, peaks_split)),
                           env=env, capture_output=True)
        if p.returncode != 0:
            print("compare_builds: the Python calls failed with the %s build:\n%s" % (side, p.stderr.decode()))
            b.runs += 1
            b.differ += 1
            return
        results[side] = pickle.loads(p.stdout)
    names = ["%s %s" % (text.split("\n")[0], keywords) for text, keywords in calls]
    names += ["%s %s" % (kind, str(args)[:100]) for kind, args in extra]
    peaky = [bool(keywords.get("peaks")) for _, keywords in calls]
    peaky += [kind in ("bform", "peaks") or (kind in ("file", "tck", "many") and bool(args[-1].get("peaks")))
              for kind, args in extra]
    skipped = 0
    for name, bases, old, new in zip(names, peaky, results["old"], results["new"]):
        if old.get("skipped") or new.get("skipped"):
            skipped += 1
            continue
        if b.bases and bases:
            for item in (old, new):
                bases_python(item)
        b.runs += 1
        bad = sorted(k for k in set(old) | set(new) if k not in old or k not in new or not same(old[k], new[k]))
        if bad:
            b.differ += 1
            print("DIFFERS: python %s: %s" % (name, " ".join(bad)), flush=True)
    if skipped:
        print("compare_builds: %d Python calls skipped: keywords the old build does not take" % skipped)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("old")
    parser.add_argument("new")
    parser.add_argument("--work", default=None)
    parser.add_argument("--quick", action="store_true", help="about a quarter of the runs")
    parser.add_argument("--seed", type=int, default=20270103)
    parser.add_argument("--bases", action="store_true",
                        help="the new build's peak table with --split bases, its new parts left out")
    opts = parser.parse_args()
    work = opts.work or tempfile.mkdtemp(prefix="compare-builds-")
    b = Builds(os.path.abspath(opts.old), os.path.abspath(opts.new), work, opts.bases)
    for side in ("old", "new"):
        if not os.access(b.exe[side], os.X_OK):
            sys.exit("compare_builds: no executable %s" % b.exe[side])
    cli_runs(b, random.Random(opts.seed), opts.quick)
    golden_runs(b)
    python_runs(b, random.Random(opts.seed + 1), opts.quick)
    print("compare_builds: %d runs, %d differ" % (b.runs, b.differ))
    if not opts.work:
        shutil.rmtree(work, ignore_errors=True)
    sys.exit(1 if b.differ else 0)


if __name__ == "__main__":
    main()
