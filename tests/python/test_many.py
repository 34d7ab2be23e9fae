"""analyse_many: the results of many splines in order and the same as runs
made one by one, on the default pool of threads, on a process pool, and on a
local Dask cluster of two worker processes.

The default pool is the engine's own: it takes SciPy's (t, c, k) of a
clamped knot vector itself and gives the B-form to the run as values, and
builds the summary dict itself.  Each of these is checked against the run of
the executable (tests/python/oracle.py) on the input text write_spline
writes: the same summary as json.loads reads its --json, the same report,
warnings and evlres text.
"""

import concurrent.futures
import json
import os
import sys

import math
import warnings

import pytest

np = pytest.importorskip("numpy")
interpolate = pytest.importorskip("scipy.interpolate")

sys.path.insert(0, os.environ.get("SPLINESCAN_PYTHON_DIR") or
                os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python"))
import splinescan  # noqa: E402
import oracle  # noqa: E402
from test_splinescan import SPLINES  # noqa: E402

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


def test_tables_made_in_the_memory_of_dropped_ones(alone):
    """The engine keeps the memory of dropped tables for later ones: a batch
    after a batch of larger tables was dropped, and one of larger tables
    after it, give exactly the tables of runs made alone."""
    import gc
    larger = dict(KEYWORDS, grid=(0.0, 10.0, 10.0 / 4096))
    expected = [splinescan.analyse(s, **larger) for s in _splines(24)]
    for keywords, wanted in ((larger, expected), (KEYWORDS, alone), (larger, expected)):
        many = splinescan.analyse_many(_splines(24), **keywords)
        for a, b in zip(wanted, many):
            _same(a, b)
        del many
        gc.collect()  # the tables' memory goes back for the next batch


def test_batches_at_once_on_python_threads_and_in_a_forked_child(alone):
    """The engine keeps its batch threads between calls: batches made at once
    on several Python threads each get their own results, and a child forked
    after batches (which has none of the parent's threads) runs its batch on
    threads of its own instead of waiting for the parent's."""
    import threading
    engine = splinescan._api._engine
    splines = _splines(24)
    got = {}

    def batch(n):
        got[n] = splinescan.analyse_many(splines, **KEYWORDS)

    threads = [threading.Thread(target=batch, args=(n,)) for n in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(120)
    assert sorted(got) == [0, 1, 2, 3]
    for many in got.values():
        for a, b in zip(alone, many):
            _same(a, b)

    expected = json.dumps([r.summary for r in alone], sort_keys=True).encode()
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:  # the child: its batch on several threads, the summaries to the pipe
        try:
            os.close(read_end)
            raws = engine.analyse_many([splinescan._api._engine_spline(s) for s in splines],
                                       engine.Keywords(splinescan._api._keywords(dict(KEYWORDS, threads=1))), 4)
            text = json.dumps([raw[3] for raw in raws], sort_keys=True).encode()
            with os.fdopen(write_end, "wb") as w:
                w.write(text)
        finally:
            os._exit(0)
    os.close(write_end)
    with os.fdopen(read_end, "rb") as r:
        import select
        ready, _, _ = select.select([r], [], [], 60)
        if not ready:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
            pytest.fail("the forked child's batch did not end in 60 s")
        text = r.read()
    os.waitpid(pid, 0)
    assert text == expected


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


# --------------------------------------------------------------------------
# The engine's batch against the executable

TOOL = os.environ.get("SPLINESCAN") or None
needs_tool = pytest.mark.skipif(TOOL is None, reason="SPLINESCAN does not name the executable")


def _evlres(table):
    return "".join("".join(" %.16g" % v for v in row) + "\n" for row in table)


def _is_the_executables(r, spline, **keywords):
    """The in-process result r is the executable's run of the same spline and
    keywords: the summary as json.loads reads its --json (but the outputs
    it names), the report, standard error and the evlres text."""
    expected = oracle.analyse(spline, TOOL, **keywords)
    summary = dict(expected.summary)
    summary.pop("outputs")
    assert repr(r.summary) == repr(summary)
    assert (r.report, r.warnings, r.stderr) == (expected.report, expected.warnings, expected.stderr)
    assert _evlres(r.table) == _evlres(expected.table)


def _identical(a, b):
    """Every number the same double (-0.0 and NaN by their bits), the same types."""
    dump = lambda d: json.dumps(d, sort_keys=True)      # floats by repr, ints as ints
    assert dump(a.summary) == dump(b.summary)
    for x, y in ((a.table, b.table), (a.fourier, b.fourier)):
        assert x.shape == y.shape and x.dtype == y.dtype and x.tobytes() == y.tobytes()
    assert (a.report, a.warnings, a.stderr) == (b.report, b.warnings, b.stderr)


def _awkward():
    """A clamped cubic whose coefficients and knots are awkward to write as
    text: the smallest subnormal, -0.0, numbers near the overflow, thirds,
    0.1 + 0.2, and 1.2345678901234568e20 (its shortest text has no exponent)."""
    t = np.r_[[-1 / 3] * 4, 0.1 + 0.2, 0.7, 1 / 0.7, [2.0 + 2 ** -51] * 4]
    c = np.array([5e-324, -0.0, 1e-300, 0.1 + 0.2, 1.2345678901234568e20, -1 / 3, 1e300])
    return t, c, 3


def _spline_table(tmp_path):
    """Splines of every kind analyse takes, with the route the batch gives each."""
    lsq = SPLINES["lsq"]()
    (tmp_path / "file.spl").write_text("3 2\n0 1 2\n0 2 -1 1\n")
    return {
        "BSpline": interpolate.BSpline(*lsq),                      # taken by the engine
        "splrep, padded c": SPLINES["splrep"](),                   # taken: c longer than n
        "double knot": SPLINES["double-knot"](),                   # taken: a knot twice
        "degree 0": (np.array([0.0, 0.5, 1.0, 3.0]), np.array([1.0, -2.0, 0.25]), np.int64(0)),
        "awkward numbers": _awkward(),
        "periodic": SPLINES["periodic"](),                         # clamped by to_bform
        "unclamped": SPLINES["unclamped"](),
        "lists": ([0, 0, 1, 2, 2], [1, 3, 2], 1),                  # to_bform converts
        "Spline": splinescan.Spline(lsq),                          # its own text
        "PPoly": interpolate.CubicSpline([0.0, 1.0, 2.5, 4.0], [1.0, -1.0, 2.0, 0.5]),
        "file": str(tmp_path / "file.spl"),
    }


RUN_KEYWORDS = {
    "halfwidth": dict(halfwidth=True, area=True, threads=1),
    "every detector": dict(level=0.5, extrema=True, inflections=True, fourier=(0.0, 2.0, 0.5)),
    # A background of -inf: the half height is NaN, the peak height and area inf.
    "non-finite summary": dict(halfwidth=True, background=-math.inf, peaks=True),
    "abscissae": dict(extrema=True, abscissae=[2.0, 0.0, 1.0, 1.5, 3.0], strict=False),
}


@needs_tool
@pytest.mark.parametrize("run", list(RUN_KEYWORDS))
def test_batch_is_the_executables_run_and_analyse_alone(tmp_path, run):
    splines = _spline_table(tmp_path)
    kw = RUN_KEYWORDS[run]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", splinescan.SplinescanWarning)
        many = splinescan.analyse_many(list(splines.values()), **kw)
        for (name, spline), r in zip(splines.items(), many):
            _is_the_executables(r, spline, **dict(kw, threads=kw.get("threads", 1)))
            _identical(r, splinescan.analyse(spline, **dict(kw, threads=1)))
    if run == "non-finite summary":
        s = many[0].summary
        assert s["background"] == {"S": -math.inf, "how": "specified"}
        assert math.isnan(s["halfheight"]) and s["peaks"][0]["height"] == math.inf


def test_the_engines_bform_is_the_doubles_of_the_text():
    # The engine takes the B-form of a clamped (t, c, k) itself, as values:
    # the run is that of the text write_spline writes of to_bform's B-form,
    # which reads back to the same doubles.
    t, c, k = _awkward()
    kw = dict(extrema=True, area=True, grid=(0.3, 2.1, 0.05), threads=1)    # 37 points
    keywords = splinescan._engine.Keywords(splinescan._api._keywords(kw))
    raw, = splinescan._engine.analyse_many([(t, c, k)], keywords, 1)
    assert raw is not None and raw[0] == 0
    r = splinescan._api._outcome(raw)
    assert r.table.shape == (37, 5)
    if TOOL is not None:
        _is_the_executables(r, (t, c, k), **kw)
    # The same doubles as the Spline of the B-form to_bform gives.
    order, brk, coef = splinescan.to_bform(t, c, k)
    _identical(r, splinescan.analyse(splinescan.Spline(order=order, breakpoints=brk, coefficients=coef), **kw))


@pytest.mark.parametrize("tck", [
    ([0.0, 0.0, 0.0, 1.0, 1.0], [1.0, 2.0, 3.0], 1),               # an end three times
    ([0.0, 0.0, 1.0, 1.0, 1.0], [1.0, 2.0, 3.0], 1),
    ([0.0, 0.0, 1.0, 1.0, 1.0, 2.0, 2.0], [1.0, 2.0, 3.0, 4.0, 5.0], 1),  # interior knot 3 times
    ([0.0, 1.0, 2.0, 3.0], [1.0, 2.0], 1),                          # unclamped
], ids=["left end repeated", "right end repeated", "interior multiplicity", "unclamped"])
def test_knot_vectors_the_engine_leaves_to_to_bform(tck):
    # Each is either clamped by to_bform (the ends) or refused by it (a
    # multiplicity above the degree): the batch gives the same.
    t, c, k = (np.array(tck[0]), np.array(tck[1]), tck[2])
    engine = splinescan._api._engine
    assert engine.analyse_many([(t, c, k)], engine.Keywords(splinescan._api._keywords({})), 1) == [None]
    try:
        form = splinescan.to_bform(t, c, k)
    except ValueError as error:
        assert "multiplicity" in str(error)
        with pytest.raises(ValueError, match=str(error)):
            splinescan.analyse_many([(t, c, k)])
    else:
        expected = splinescan.analyse(splinescan.Spline(order=form[0], breakpoints=form[1], coefficients=form[2]))
        _identical(splinescan.analyse_many([(t, c, k)])[0], expected)


def test_warnings_in_order_and_the_first_refusal_raised(tmp_path):
    # Numbers after the last coefficient: a warning, refused under strict.
    for name, extra in (("a.spl", "7"), ("b.spl", "8 9")):
        (tmp_path / name).write_text("2 1\n0 1\n0 1\n" + extra + "\n")
    (tmp_path / "bad.spl").write_text("0 1\n0 1\n1\n")               # order 0
    a, b, bad = (str(tmp_path / n) for n in ("a.spl", "b.spl", "bad.spl"))
    good = SPLINES["lsq"]()
    decreasing = (np.array([0.0, 0.0, 2.0, 1.0, 3.0, 3.0]), np.ones(4), 1)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        alone = [splinescan.analyse(s, strict=False).warnings for s in (a, good, b)]
        del caught[:]
        many = splinescan.analyse_many([a, good, b], strict=False)
    assert [str(w.message) for w in caught] == alone[0] + alone[1] + alone[2]
    assert all(w.category is splinescan.SplinescanWarning for w in caught)
    assert len(alone[0]) == 1 and alone[1] == [] and [r.warnings for r in many] == alone
    with pytest.raises(splinescan.SplinescanError, match="refused under --strict") as e:
        splinescan.analyse_many([good, a, bad, decreasing])
    assert e.value.status == 2 and e.value.message == _message_of(a)
    with pytest.raises(splinescan.SplinescanError) as e:
        splinescan.analyse_many([good, bad, decreasing])
    assert e.value.status == 2 and e.value.message == _message_of(bad)
    with pytest.raises(ValueError, match="the knots decrease"):
        splinescan.analyse_many([good, decreasing, bad])
    with pytest.raises(TypeError, match="got dict"):
        splinescan.analyse_many([good, {}, bad])


def _message_of(path):
    try:
        splinescan.analyse(path)
    except splinescan.SplinescanError as error:
        return error.message
    raise AssertionError(f"{path} was not refused")


def test_errors_return_keeps_every_good_result(tmp_path):
    (tmp_path / "bad.spl").write_text("0 1\n0 1\n1\n")                 # order 0
    (tmp_path / "extra.spl").write_text("2 1\n0 1\n0 1\n7\n")          # a warning
    good = _splines(3)
    decreasing = (np.array([0.0, 0.0, 2.0, 1.0, 3.0, 3.0]), np.ones(4), 1)
    batch = [good[0], str(tmp_path / "bad.spl"), good[1], {}, str(tmp_path / "extra.spl"), decreasing, good[2]]
    kinds = [splinescan.Result, splinescan.SplinescanError, splinescan.Result, TypeError,
             splinescan.Result, ValueError, splinescan.Result]
    alone = {i: splinescan.analyse(batch[i], strict=False, **KEYWORDS) for i in (0, 2, 4, 6)}
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        for executor in (None, pool):
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                out = splinescan.analyse_many(batch, executor=executor, errors="return", strict=False,
                                              **KEYWORDS)
            assert [type(r) for r in out] == kinds
            assert out[1].status == 2 and "order" in out[1].message
            for i, r in alone.items():
                _same(r, out[i])
            # The warnings of the results, in order; none of the refusals.
            assert [str(w.message) for w in caught] == alone[4].warnings != []
            with pytest.raises(splinescan.SplinescanError, match="order"):     # the default
                splinescan.analyse_many(batch, executor=executor, strict=False)
    with pytest.raises(ValueError, match="errors='skip': give \"raise\" or \"return\""):
        splinescan.analyse_many(batch, errors="skip")


def test_a_misspelled_keyword_is_a_type_error():
    good = _splines(1)
    with pytest.raises(TypeError, match=r"analyse_many\(\) got an unexpected keyword argument "
                                        r"'peak' \(did you mean 'peaks'\?\)"):
        splinescan.analyse_many(good, peak=True)
    with pytest.raises(TypeError, match=r"'min_prominance' \(did you mean 'min_prominence'\?\)"):
        splinescan.analyse_many(good, executor=concurrent.futures.ThreadPoolExecutor(1), min_prominance=0.5)
    with pytest.raises(TypeError, match="unexpected keyword argument 'peak'"):
        splinescan.analyse(good[0], peak=True)


# A child process that runs a batch, or one long run, and says how it ended.
INTERRUPTED_CHILD = """
import os, signal, sys, time
sys.path.insert(0, sys.argv[1])
what, cpus, handler = sys.argv[2:5]
if cpus == "one":
    os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
if handler == "ignore":
    signal.signal(signal.SIGINT, lambda number, frame: None)
else:   # Python's own, also where the test runner was started with SIGINT ignored
    signal.signal(signal.SIGINT, signal.default_int_handler)
import numpy as np, splinescan
small = (np.r_[[0.0] * 4, np.linspace(0, 10, 200)[1:-1], [10.0] * 4], np.cos(np.arange(202.0)), 3)
t = np.r_[[0.0] * 4, np.arange(1.0, 20000.0), [20000.0] * 4]
big = (t, np.sin(0.1 * np.arange(len(t) - 4.0)), 3)
count = int(os.environ.get("CHILD_RUNS", "2000"))
print("go", flush=True)
start = time.monotonic()
try:
    if what == "many":
        out = splinescan.analyse_many([small] * count, grid=(0.0, 10.0, 1e-5), table=False)
        print("finished", len(out), flush=True)
    else:
        splinescan.analyse(big, fourier=(0.0, 1e4, 1e-3))
        print("finished", flush=True)
except KeyboardInterrupt:
    print("interrupted after %.2f s" % (time.monotonic() - start), flush=True)
# The engine is as before: the next run is whole.
r = splinescan.analyse(small, area=True)
print("then", r.summary["status"], r.summary.get("interrupted"), flush=True)
"""


@pytest.mark.parametrize("what, cpus, handler, runs", [
    ("many", "one", "default", 2000),          # some 30 s of runs of 10^6 grid points in this thread
    ("many", "all", "default", 20000),         # on the engine's pool
    ("one", "one", "default", 0),              # one run whose Fourier table has 10^7 rows
    ("many", "one", "ignore", 60),             # the program's own handler: the runs go on
])
def test_ctrl_c_stops_the_runs(tmp_path, what, cpus, handler, runs):
    import signal
    import subprocess
    import time
    child = tmp_path / "child.py"
    child.write_text(INTERRUPTED_CHILD)
    env = dict(os.environ, CHILD_RUNS=str(runs))
    proc = subprocess.Popen([sys.executable, str(child), os.path.dirname(splinescan.__path__[0]), what, cpus,
                             handler], stdout=subprocess.PIPE, text=True, env=env)
    try:
        assert proc.stdout.readline() == "go\n"
        time.sleep(1.0)
        proc.send_signal(signal.SIGINT)
        sent = time.monotonic()
        out, _ = proc.communicate(timeout=60)
    finally:
        proc.kill()
    lines = out.splitlines()
    if handler == "ignore":
        assert lines == [f"finished {runs}", "then 0 None"]
        return
    assert len(lines) == 2 and lines[0].startswith("interrupted after "), out
    assert float(lines[0].split()[2]) >= 1.0          # the signal came while the runs went on
    assert time.monotonic() - sent < 10.0              # not at their end
    assert lines[1] == "then 0 None"
