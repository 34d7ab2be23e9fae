"""Tests of the tables as data: Table.to_frame, Result.events_frame,
peaks_frame (the engine's batch, an executor, Dask) and the README's
recipes, against the executable's evlpeaks and summary
(tests/python/oracle.py) and against the mathematics of the curves."""

import concurrent.futures
import os
import re
import sys

import pytest

np = pytest.importorskip("numpy")
pd = pytest.importorskip("pandas")
interpolate = pytest.importorskip("scipy.interpolate")

sys.path.insert(0, os.environ.get("SPLINESCAN_PYTHON_DIR") or
                os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python"))
import splinescan  # noqa: E402
import oracle  # noqa: E402

if splinescan._api._engine is None:
    if os.environ.get("SPLINESCAN_ENGINE_REQUIRED"):
        raise ImportError(f"splinescan._engine does not import: {splinescan._api._engine_missing}")
    pytest.skip("splinescan._engine is not built", allow_module_level=True)

TOOL = os.environ.get("SPLINESCAN") or None
needs_tool = pytest.mark.skipif(TOOL is None, reason="SPLINESCAN does not name the executable")
README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python", "README.md")


def _lines(n):
    """Gaussian lines of known centre and width, fitted by least squares:
    (spline, centre, sigma) each."""
    x = np.linspace(0.0, 10.0, 161)
    t = np.r_[[0.0] * 4, np.linspace(0.0, 10.0, 41)[1:-1], [10.0] * 4]
    out = []
    for i in range(n):
        centre, sigma = 3.0 + 4.0 * i / max(n - 1, 1), 0.5 + 0.05 * (i % 5)
        y = 0.5 + 4.0 * np.exp(-0.5 * ((x - centre) / sigma) ** 2)
        out.append((interpolate.make_lsq_spline(x, y, t, k=3), centre, sigma))
    return out


def _same_frames(a, b):
    assert list(a.columns) == list(b.columns)
    assert len(a) == len(b)
    for name in a.columns:
        u, v = a[name].to_numpy(), b[name].to_numpy()
        if u.dtype.kind == "f":
            assert np.array_equal(u, v, equal_nan=True), name
        else:
            assert list(u) == list(v), name


@needs_tool
def test_frames_are_the_executables_tables():
    fits = [f for f, _, _ in _lines(3)]
    keywords = dict(peaks=True, extrema=True, exact=True, min_prominence=0.1)
    frames = []
    for fit in fits:
        mine = splinescan.analyse(fit, **keywords)
        theirs = oracle.analyse(fit, TOOL, **keywords)
        assert mine.peaks is mine.peaks                         # made once
        frame = mine.peaks.to_frame()
        _same_frames(frame, theirs.peaks.to_frame())
        _same_frames(mine.events_frame(), theirs.events_frame())
        assert list(mine.events_frame("maximum").kind) == ["maximum"] * len(mine.events("maximum"))
        frames.append(frame)
    # The columns are evlpeaks' header, as the executable writes it.
    with open(os.path.join(os.path.dirname(__file__), "..", "..", "output", "tables.cpp")) as f:
        header = re.search(r'kHeader\[\] =\s*((?:"[^"]*"\s*)+);', f.read()).group(1)
    columns = "".join(re.findall(r'"([^"]*)"', header)).replace("\\t", "\t").replace("\\n", "").split("\t")
    assert list(frames[0].columns) == columns
    # peaks_frame is the tables one after the other, with the curve's id.
    many = splinescan.peaks_frame(fits, ids=["a", "b", "c"], min_prominence=0.1)
    assert list(many.columns) == ["curve", *columns]
    _same_frames(many.drop(columns="curve"), pd.concat(frames, ignore_index=True))
    assert list(many.curve) == [c for c, f in zip("abc", frames) for _ in range(len(f))]


def test_peaks_frame_finds_the_lines():
    lines = _lines(12)
    frame = splinescan.peaks_frame([f for f, _, _ in lines], min_prominence=1.0)
    assert list(frame.curve) == list(range(12))          # one line each
    for (_, centre, sigma), row in zip(lines, frame.itertuples()):
        assert abs(row.x - centre) < 0.01
        assert abs(row.fwhm - 2.0 * np.sqrt(2.0 * np.log(2.0)) * sigma) < 0.02
    # The same frame on an executor, and with a table of S kept.
    with concurrent.futures.ThreadPoolExecutor(3) as pool:
        _same_frames(frame, splinescan.peaks_frame([f for f, _, _ in lines], executor=pool, min_prominence=1.0))
    _same_frames(frame, splinescan.peaks_frame([f for f, _, _ in lines], min_prominence=1.0, table=True))


def test_peaks_frame_edges():
    empty = splinescan.peaks_frame([])
    assert len(empty) == 0 and list(empty.columns) == ["curve", *splinescan._result.PEAK_COLUMNS]
    flat = splinescan.Spline(order=1, breakpoints=[0, 1], coefficients=[1.0])
    with pytest.warns(splinescan.SplinescanWarning):
        assert len(splinescan.peaks_frame([flat])) == 0
    with pytest.raises(ValueError, match="one per spline"):
        splinescan.peaks_frame([flat], ids=[1, 2])
    with pytest.raises(ValueError, match="peaks=False"):
        splinescan.peaks_frame([flat], peaks=False)
    with pytest.raises(splinescan.SplinescanError, match="--split"):
        splinescan.peaks_frame([flat], split="tangent")


def test_dask_frame_is_lazy_and_the_same():
    dd = pytest.importorskip("dask.dataframe")
    import splinescan.dask
    fits = [f for f, _, _ in _lines(7)]
    names = [f"line{i}" for i in range(7)]
    lazy = splinescan.dask.peaks_frame(fits, ids=names, partition_size=3, min_prominence=1.0)
    assert isinstance(lazy, dd.DataFrame) and lazy.npartitions == 3
    meta = splinescan._frames.peaks_meta(np.asarray(names).dtype)
    assert list(lazy.columns) == list(meta.columns) and (lazy.dtypes == meta.dtypes).all()
    got = lazy.compute().reset_index(drop=True)
    assert (got.dtypes == meta.dtypes).all()
    _same_frames(got, splinescan.peaks_frame(fits, ids=names, min_prominence=1.0))


@pytest.mark.parametrize("processes", [True, False], ids=["worker-process", "in-process"])
def test_dask_client_as_executor(processes):
    distributed = pytest.importorskip("distributed")
    fits = [f for f, _, _ in _lines(5)]
    with distributed.LocalCluster(n_workers=1, threads_per_worker=2, processes=processes,
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        lazy = splinescan.peaks_frame(fits, executor=client, min_prominence=1.0)
        assert type(lazy).__module__.startswith("dask.dataframe")
        got = lazy.compute().reset_index(drop=True)
    _same_frames(got, splinescan.peaks_frame(fits, min_prominence=1.0))


def _readme_block(starting):
    """The README's Python block whose text contains `starting`."""
    with open(README, encoding="utf-8") as f:
        blocks = re.findall(r"```python\n(.*?)```", f.read(), re.S)
    block, = [b for b in blocks if starting in b]
    return block


def test_readme_first_example_runs():
    pytest.importorskip("matplotlib")
    import matplotlib
    matplotlib.use("Agg")
    space = {}
    exec(compile(_readme_block("frame = peaks.to_frame()"), "README.md", "exec"), space)
    frame = space["frame"]
    # Two Gaussian lines whose tails overlap: each apex a little towards the other.
    assert np.allclose(frame.x, [4.0, 7.0], atol=0.03)
    assert np.allclose(frame.fwhm, [2.3548 * 0.8, 2.3548 * 0.5], atol=0.05)


def test_readme_xarray_recipe_runs():
    pytest.importorskip("xarray")
    space = {}
    exec(compile(_readme_block("xr.apply_ufunc"), "README.md", "exec"), space)
    x0, fwhm, centre = space["x0"], space["fwhm"], space["centre"]
    assert x0.dims == ("y", "x") and x0.shape == (3, 4)
    assert float(abs(x0 - centre).max()) < 0.01
    assert float(abs(fwhm - 2.0 * np.sqrt(2.0 * np.log(2.0)) * 0.6).max()) < 0.02
