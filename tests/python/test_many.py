"""analyse_many: the results of many splines in order and the same as runs
made one by one, on the default pool of threads, on a process pool, and on a
local Dask cluster of two worker processes."""

import concurrent.futures
import json
import os
import sys

import pytest

np = pytest.importorskip("numpy")

sys.path.insert(0, os.environ.get("SPLINESCAN_PYTHON_DIR") or
                os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python"))
import splinescan  # noqa: E402

if splinescan._api._engine is None:
    if os.environ.get("SPLINESCAN_ENGINE_REQUIRED"):
        raise ImportError(f"splinescan._engine does not import: {splinescan._api._engine_missing}")
    pytest.skip("splinescan._engine is not built", allow_module_level=True)

KEYWORDS = dict(extrema=True, area=True, halfwidth=True, fourier=(0.0, 1.0, 0.25))


def _splines(count):
    """Cubic splines with random coefficients on random knots; the second a
    Spline object."""
    rng = np.random.default_rng(11)
    out = []
    for i in range(count):
        inner = np.sort(rng.uniform(0.0, 10.0, 6))
        t = np.r_[[0.0] * 4, inner, [10.0] * 4]
        out.append((t, rng.normal(0.0, 1.0, len(t) - 4), 3))
    if count > 1:
        out[1] = splinescan.Spline(out[1])
    return out


def _same(a, b):
    assert json.dumps(a.summary, sort_keys=True) == json.dumps(b.summary, sort_keys=True)
    assert np.array_equal(a.table, b.table) and np.array_equal(a.fourier, b.fourier)
    assert a.report == b.report


@pytest.fixture(scope="module")
def alone():
    return [splinescan.analyse(s, **KEYWORDS) for s in _splines(24)]


@pytest.mark.parametrize("how", ["threads", "processes"])
def test_results_in_order_and_as_alone(alone, how):
    if how == "threads":
        many = splinescan.analyse_many(_splines(24), **KEYWORDS)
    else:
        with concurrent.futures.ProcessPoolExecutor(2) as pool:
            many = splinescan.analyse_many(_splines(24), executor=pool, **KEYWORDS)
    assert len(many) == len(alone)
    for a, b in zip(alone, many):
        _same(a, b)


def test_refusal_and_warnings_come_back():
    good = _splines(1)[0]
    with pytest.warns(splinescan.SplinescanWarning, match="no point"):
        r = splinescan.analyse_many([good, good], grid=(1.0, 0.0, 0.1))
    assert [x.table.shape for x in r] == [(0, 5), (0, 5)]
    with pytest.raises(splinescan.SplinescanError, match="never end") as e:
        splinescan.analyse_many([good, good], fourier=(0.0, 1.0, 0.0))
    assert e.value.status == 2


def test_dask_cluster_of_two_processes(alone):
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=2, processes=True,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        many = splinescan.analyse_many(_splines(24), executor=client, **KEYWORDS)
        # Every run went to a worker process, not this one.
        pids = set(client.run(os.getpid).values())
        assert os.getpid() not in pids and len(pids) == 2
    for a, b in zip(alone, many):
        _same(a, b)
