"""splinescan: the analysis of a polynomial spline in B-form, from Python.

The engine of the splinescan executable is compiled into this package
(``splinescan._engine``, from the same C++ sources with the same
floating-point flags), so a run takes place in-process and in memory, with
the same results as the executable:

- `analyse` runs the tool's sequence once: the table of S and its
  derivatives on a grid, crossings of a level, extrema, inflection points,
  the area, a Fourier table, the half-height points and the peak table,
  with the JSON summary of ``--json`` as a dict;
- `analyse_many` runs many splines on a pool of threads or on any executor
  (a ``dask.distributed.Client`` too), and `peaks_frame` gives their peak
  tables as one pandas DataFrame with a ``curve`` column
  (`splinescan.dask.peaks_frame` a Dask DataFrame, computed lazily);
- `Spline` converts a spline once and is used as SciPy's ``BSpline``:
  ``s(x, nu)``, `Spline.derivatives`, `Spline.integrate`,
  `Spline.derivative`, `Spline.antiderivative`, and the exact zeros as
  arrays (`Spline.roots`, `Spline.solve`, `Spline.extrema`,
  `Spline.inflections`), without a run; `Spline.peaks` the peak table;
- `to_bform`, `from_ppoly` and `write_spline` turn SciPy's forms into
  splinescan's B-form and its input text.

A spline is S = sum_i c_i B_i with B_i the B-splines of order k (degree
k - 1) on the knots that repeat the first and the last breakpoint k times
and every interior breakpoint as often as it is given.

Examples
--------
>>> import splinescan
>>> tck = ([0.0, 0.0, 0.0, 1.0, 2.0, 2.0, 2.0], [0.0, 2.0, 0.0, 1.0], 2)
>>> r = splinescan.analyse(tck, extrema=True)
>>> [(e["kind"], round(e["x"], 6)) for e in r.events()]
[('maximum', 0.666667), ('minimum', 1.5)]

On [0, 1] the spline is 4x - 3x^2, highest at x = 2/3.
"""

from ._bform import from_ppoly, spline_text, to_bform, write_spline
from ._result import Result, SplinescanError, SplinescanWarning, Table
from ._api import Spline, SplineLike, analyse, analyse_many
from ._frames import peaks_frame

try:
    from ._engine import version as __version__
except ImportError:  # a source tree without the compiled engine
    __version__ = "unknown"

__all__ = ["analyse", "analyse_many", "peaks_frame", "Spline", "SplineLike", "Result", "Table",
           "SplinescanError", "SplinescanWarning", "to_bform", "from_ppoly", "write_spline",
           "spline_text", "__version__"]

# The route that ran the executable, which the package no longer has.
_REMOVED = {"analyse_with_binary": "analyse", "find_binary": "analyse"}


def __getattr__(name):
    if name == "dask":          # splinescan.dask, imported when first used (it needs python3-dask)
        import importlib
        return importlib.import_module(".dask", __name__)
    if name in _REMOVED:
        raise AttributeError(f"splinescan.{name} was removed: the package runs the engine in-process "
                             f"with the executable's results; use splinescan.{_REMOVED[name]}, or run "
                             f"the executable itself with subprocess where its files are wanted")
    raise AttributeError(f"module 'splinescan' has no attribute {name!r}")
