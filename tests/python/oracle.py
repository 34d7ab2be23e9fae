"""The splinescan executable as a test oracle for the Python package.

`analyse(spline, binary, **keywords)` runs the executable once in a temporary
folder and brings its results back as the package's Result: the spline's
input text on standard input (a file is named by its absolute path), the
keywords of splinescan.analyse made into its flags by the option table the
engine exposes (each keyword's row: when it writes the option, how its
values), the abscissae in the file "abscissae" there, ``--output-dir`` and
``--json`` in the folder, the tables read back from evlres and evlfour (as
their text gives them), and the JSON summary with the numbers it writes as
"inf", "-inf" or "nan" as floats (`numbers`).  So its messages name the
spline and the abscissae as the in-process run names them.

The tests compare the package's in-process runs with these runs of the
executable: the same summary, report, warnings and table texts.
"""

import inspect
import json
import math
import os
import shutil
import subprocess
import tempfile

import numpy as np

import splinescan
from splinescan import _engine
from splinescan._bform import bform_of

# Summary members that hold text; every other string "inf", "-inf" or "nan"
# is a number the JSON could not write as one.
TEXT_KEYS = frozenset({"splinescan", "file", "kind", "how", "from", "signal",
                       "halfheight_reason", "warnings", "mode", "split", "side"})
_NONFINITE = {"inf": math.inf, "-inf": -math.inf, "nan": math.nan}


def numbers(value, key=None):
    """The summary as json.loads reads it, with the non-finite numbers as floats."""
    if isinstance(value, dict):
        return {k: numbers(v, k) for k, v in value.items()}
    if isinstance(value, list):
        return [numbers(v, key) for v in value]
    if isinstance(value, str) and key not in TEXT_KEYS and value in _NONFINITE:
        return _NONFINITE[value]
    return value


def find_binary(binary=None):
    """The executable: `binary`, else $SPLINESCAN, else splinescan on PATH."""
    binary = binary or os.environ.get("SPLINESCAN") or "splinescan"
    found = shutil.which(os.fspath(binary))
    if found is None:
        raise FileNotFoundError(f"splinescan executable {binary!r} not found or not executable")
    return os.path.abspath(found)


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


def abscissa_text(abscissae):
    """The abscissa table as text, every number exactly."""
    xs = np.ravel(np.asarray(abscissae, dtype=float))
    return "\n".join(repr(float(v)) for v in xs) + "\n"


# When a keyword writes its option (the table's "written"), and how its values.
_WRITTEN = {"true": bool, "false": lambda value: not value, "not None": lambda value: value is not None}


def _values(value, row):
    if row["value"] is None:
        return []
    if row["value"] == "count":
        return [str(int(value))]
    if row["value"] == "text":
        return [str(value)]
    values = (value,) if row["count"] == 1 else tuple(value)
    return [repr(float(v)) for v in values]


def command_line(keywords, abscissa_file=None):
    """The flags of analyse's keywords: each keyword of analyse that is an
    option, in the order of analyse's signature (analyse's default where it
    is not given), written when the table says, with its values as the
    table says.  abscissa_file(abscissae) gives the path of the file for -f."""
    rows = {row["keyword"]: row for row in _engine.options() if row["keyword"] is not None}
    args = []
    for name, parameter in inspect.signature(splinescan.analyse).parameters.items():
        row = rows.get(name)
        if row is None:
            continue
        value = keywords.get(name, parameter.default)
        if not _WRITTEN[row["written"]](value):
            continue
        if row["value"] == "abscissae":
            if abscissa_file is not None:
                args += [row["name"], abscissa_file(value)]
            continue
        args.append(row["name"])
        args += _values(value, row)
    return args


def analyse(spline, binary=None, abscissae=None, **keywords):
    """splinescan.analyse by a run of the executable in a temporary folder
    (see the module's text).  Raises SplinescanError when the run ends with
    a status other than 0."""
    exe = find_binary(binary)
    with tempfile.TemporaryDirectory(prefix="splinescan-oracle-") as folder:
        def abscissa_file(xs):
            with open(os.path.join(folder, "abscissae"), "w", encoding="ascii") as f:
                f.write(abscissa_text(xs))
            return "abscissae"          # in the folder, the run's working directory

        form = bform_of(spline)
        summary_path = os.path.join(folder, "summary.json")
        args = [exe] + command_line(dict(keywords, abscissae=abscissae), abscissa_file)
        args += ["--output-dir", folder, "--json", summary_path]
        text = ""
        if isinstance(form, str):
            args.append(form)
        else:
            text = splinescan.spline_text(*form)
        run = subprocess.run(args, cwd=folder, input=text, capture_output=True,
                             encoding="utf-8", errors="replace")
        if run.returncode != 0:
            raise splinescan.SplinescanError(run.returncode, run.stderr)
        with open(summary_path, encoding="utf-8") as f:
            summary = numbers(json.load(f))
        order = int(summary["input"]["order"])
        table = _table(os.path.join(folder, "evlres"), order + 1)
        four = _table(os.path.join(folder, "evlfour"), 3)
    return splinescan.Result(summary=summary, table=table, fourier=four, report=run.stdout,
                             warnings=list(summary.get("warnings", [])), stderr=run.stderr)
