"""corrsum.count: the pairs, the scales and the levels against an oracle,
corrsum's own results, the arguments it refuses."""

import _thread
import math
import os
import subprocess
import threading
import time

import numpy as np
import pytest

import corrsum
import oracle
from conftest import DATA, ROOT


def noise(n, seed=1):
    return np.random.default_rng(seed).standard_normal(n)


# The pairs of every option: vectors, theiler window, lag, norm, scale rule.
#  n    lag  dims     theiler norm         like_corrsum
ORACLE_CASES = [
    (60, 1, (1, 3), 0, "euclidean", False),
    (61, 3, (2, 4), 0, "euclidean", False),
    (50, 2, (1, 2), 5, "euclidean", False),
    (45, 1, (3, 3), 0, "max", False),
    (40, 4, (1, 5), 2, "max", False),
    (60, 1, (1, 3), 0, "euclidean", True),
    (33, 5, (4, 6), 0, "euclidean", True),
]


@pytest.mark.parametrize("n,lag,dims,theiler,norm,like", ORACLE_CASES)
def test_counts_equal_the_oracle(n, lag, dims, theiler, norm, like):
    x = noise(n) * 3 + 1.5
    c = corrsum.count(x, lag=lag, dims=dims, theiler=theiler, norm=norm,
                      like_corrsum=like)
    assert c.dims == tuple(range(dims[0], dims[1] + 1))
    assert c.counts.dtype == np.int64 and c.counts.shape == (len(c.dims), 100)
    assert c.n == n and c.lag == lag and c.theiler == theiler and c.norm == norm
    assert c.like_corrsum == like
    for row, m in enumerate(c.dims):
        vectors = n - m * lag if like else n - (m - 1) * lag
        assert c.vectors[row] == vectors
        if like:
            assert c.scale[row] == corrsum._engine.find_zmax(x, lag, m, vectors - 1)
        else:
            assert c.scale[row] == oracle.centred_scale(x, lag, m, vectors, norm)
        expected = oracle.level_counts(x, lag, m, vectors, theiler, norm, c.scale[row])
        np.testing.assert_array_equal(c.counts[row], expected, err_msg=f"dim {m}")
        k = vectors - theiler - 1
        assert c.pairs[row] == k * (k + 1) // 2 == c.counts[row].sum()


def test_result_fields():
    c = corrsum.count(noise(100), dims=(2, 4))
    np.testing.assert_array_equal(c.edges, corrsum._engine.level_upper_edges())
    assert c.edges[-1] == math.inf and np.all(np.diff(c.edges) > 0)
    assert c.scale_rule == "centred" and c.source is None and not c.rounded
    np.testing.assert_array_equal(c.row(3), c.counts[1])
    sums = c.sums()
    assert np.all(np.diff(sums, axis=1) >= 0) and np.all(sums[:, -1] == 1.0)
    with pytest.raises(ValueError, match="dim"):
        c.row(5)
    with pytest.raises(ValueError):
        c.counts[0, 0] = 1  # results are read-only
    assert "dims=(2, 3, 4)" in repr(c)
    assert corrsum.__version__ == next(
        line.split()[2] for line in (ROOT / "CMakeLists.txt").read_text().splitlines()
        if line.startswith("project(corrsum VERSION "))


def test_centred_scale_ignores_the_offset_and_follows_the_norm():
    x = noise(200)
    a = corrsum.count(x, dims=(1, 3))
    b = corrsum.count(x + 1000.0, dims=(1, 3))
    np.testing.assert_allclose(a.scale, b.scale, rtol=1e-9)
    np.testing.assert_array_equal(a.scale, [oracle.centred_scale(x, 1, m, 200 - m + 1,
                                                                  "euclidean")
                                            for m in (1, 2, 3)])
    m = corrsum.count(x, dims=(1, 3), norm="max")
    assert m.scale[0] == a.scale[0] and np.all(m.scale[1:] < a.scale[1:])


def test_given_scale():
    x = noise(80)
    c = corrsum.count(x, dims=(1, 3))
    same = corrsum.count(x, dims=(1, 3), scale=list(c.scale))
    np.testing.assert_array_equal(same.counts, c.counts)
    assert same.scale_rule == "given"
    one = corrsum.count(x, dims=(1, 3), scale=4.0)
    np.testing.assert_array_equal(one.scale, [4.0] * 3)
    expected = oracle.level_counts(x, 1, 2, 79, 0, "euclidean", 4.0)
    np.testing.assert_array_equal(one.counts[1], expected)


def test_inputs_that_convert_exactly_count_alike():
    ints = np.random.default_rng(5).integers(-1000, 1000, 70)
    reference = corrsum.count(ints.astype(np.float64), dims=(1, 2))
    for x in (ints, ints.tolist(), ints.astype(np.float32), ints.astype(np.int16),
              ints.astype(np.longdouble), ints.astype(">f8"),
              ints.astype(np.float64)[::-1][::-1], np.asfortranarray(ints)):
        np.testing.assert_array_equal(corrsum.count(x, dims=(1, 2)).counts,
                                      reference.counts)
    strided = np.repeat(ints.astype(np.float64), 2)[::2]
    np.testing.assert_array_equal(corrsum.count(strided, dims=(1, 2)).counts,
                                  reference.counts)


def test_threads_do_not_change_the_counts():
    x = noise(400)
    one = corrsum.count(x, dims=(1, 4), threads=1)
    for threads in (2, 7, None):
        np.testing.assert_array_equal(corrsum.count(x, dims=(1, 4), threads=threads).counts,
                                      one.counts)


# CORRSUM_THREADS is read as corrsum-count reads it: a value a count cannot
# use is refused in the same words, not passed over for every core.
@pytest.mark.parametrize("value, message", [
    (" 4x", "CORRSUM_THREADS: not a whole number: ' 4x'"),
    ("0x4", "CORRSUM_THREADS: not a whole number: '0x4'"),
    ("0", "CORRSUM_THREADS: outside 1 .. 4096: '0'"),
    ("99999999999999999999", "CORRSUM_THREADS: too large: '99999999999999999999'"),
])
def test_corrsum_threads_refused_as_corrsum_count_refuses_it(monkeypatch, tmp_path,
                                                             value, message):
    x = noise(300)
    monkeypatch.setenv("CORRSUM_THREADS", value)
    for call in (lambda: corrsum.count(x, dims=(1, 2)),
                 lambda: corrsum.count(np.column_stack([x, x]), dims=1),
                 lambda: corrsum.surrogates(x, 2, 1, dims=(1, 2)),
                 lambda: corrsum.embedding(x, dims=(1, 2))):
        with pytest.raises(ValueError) as raised:
            call()
        assert str(raised.value) == message
    # threads= wins over it, as --threads does.
    assert corrsum.count(x, dims=(1, 2), threads=2).pairs[0] > 0
    program = os.environ.get("CORRSUM_COUNT_BINARY")
    if program:
        path = tmp_path / "x.dat"
        np.savetxt(path, x)
        r = subprocess.run([program, str(path), "-m", "1", "2"], capture_output=True,
                           check=False)
        assert (r.returncode, r.stderr.decode()) == (2, f"corrsum-count: {message}\n")


def test_single_dimension_and_shortest_series():
    c = corrsum.count([0.0, 1.0], dims=1)
    assert c.dims == (1,) and c.pairs.tolist() == [1]
    c = corrsum.count([0.0, 1.0, 3.0], lag=1, dims=(2, 2))
    assert c.pairs.tolist() == [1]
    c = corrsum.count([2.0, 1.0, 3.0], dims=1, like_corrsum=True)
    assert c.pairs.tolist() == [1]


def test_gil_is_released_while_counting():
    # While another thread counts, this one keeps running Python code: the
    # longest pause between its steps is far below the count's duration. The
    # series grows until one count takes a while, whatever the engine's speed.
    for n in (4000, 8000, 16000, 32000, 64000):
        x = noise(n)
        start = time.perf_counter()
        corrsum.count(x, dims=1, threads=1)
        if time.perf_counter() - start > 0.2:
            break
    worker = threading.Thread(target=corrsum.count, args=(x,),
                              kwargs={"dims": 1, "threads": 1})
    longest, last = 0.0, time.perf_counter()
    start = last
    worker.start()
    while worker.is_alive():
        now = time.perf_counter()
        longest, last = max(longest, now - last), now
    worker.join()
    duration = time.perf_counter() - start
    assert longest < 0.5 * duration, (longest, duration)


def test_an_interrupt_ends_the_count_after_the_current_dimension():
    for n in (4000, 8000, 16000, 32000, 64000):
        x = noise(n)
        start = time.perf_counter()
        corrsum.count(x, dims=1, threads=1)
        one_dim = time.perf_counter() - start
        if one_dim > 0.2:
            break
    timer = threading.Timer(0.25 * one_dim, _thread.interrupt_main)
    start = time.perf_counter()
    timer.start()
    with pytest.raises(KeyboardInterrupt):
        corrsum.count(x, dims=(1, 8), threads=1)
    timer.join()
    assert time.perf_counter() - start < 4 * one_dim


BAD_ARGUMENTS = [
    # (keyword arguments, exception, text of the message)
    (dict(x="1 2 3"), TypeError, "x:"),
    (dict(x=[1.0, "a", 2.0]), TypeError, "x:"),
    (dict(x=[[1.0, 2.0], [3.0]]), TypeError, "x:"),
    (dict(x=np.array([1 + 2j, 3j])), TypeError, "x:"),
    (dict(x=np.array([True, False, True])), TypeError, "x:"),
    (dict(x=np.zeros((10, 2, 2))), ValueError, "x: expected a 1-D"),
    (dict(x=np.float64(3.0)), ValueError, "x: expected a 1-D"),
    (dict(x=[]), ValueError, "x: empty"),
    (dict(x=[1.0, math.nan, 2.0, 3.0]), ValueError, "x: value 1 .* NaN"),
    (dict(x=[1.0, 2.0, -math.inf, 3.0]), ValueError, "x: value 2 .* infinite"),
    (dict(x=np.array([2**60, 1, 2])), ValueError, "x: integers beyond"),
    (dict(x=np.zeros(20)), ValueError,
     "x: every delay vector of dimension 1 has norm 0 about the mean \\(a constant series\\)"),
    (dict(x=np.zeros(20), like_corrsum=True, dims=1), ValueError,
     "x: every delay vector of dimension 1 has norm 0 \\(every value is 0\\)"),
    (dict(x=np.array([1e-200, 3e-200, 2e-200, 5e-200])), ValueError,
     "x: values too small: the squared norms .* dimension 1 about the mean underflow"),
    (dict(x=np.array([1e200, -1e200] * 10)), ValueError, "x: a squared norm overflows binary64"),
    (dict(x=np.full(20, 1e30), like_corrsum=True), ValueError, "x: a squared norm overflows binary32"),
    (dict(x=np.array([0.0, 1e300, -1e300, 0.0]), dims=1, scale=1.0), ValueError,
     "x: a squared distance overflows"),
    (dict(lag=0), ValueError, "lag: must be at least 1"),
    (dict(lag=-1), ValueError, "lag:"),
    (dict(lag=1.0), TypeError, "lag:"),
    (dict(lag=True), TypeError, "lag:"),
    (dict(lag=2**70), ValueError, "lag: must be at most"),
    (dict(lag=2**70, dims=1), ValueError, "lag: must be at most"),
    (dict(lag="automatic"), ValueError, "lag: expected an integer or 'auto'"),
    (dict(lag=0, theiler="auto"), ValueError, "lag: must be at least 1"),
    (dict(theiler="auto", like_corrsum=True), ValueError, "theiler: must be 0"),
    (dict(below=0.1, stationarity=True), ValueError, "stationarity: not with below"),
    (dict(stationarity=1), TypeError, "stationarity:"),
    (dict(x=np.longdouble(1) + np.longdouble(2) ** -np.arange(0, 61, 5)), ValueError,
     "x: values of dtype .* do not convert exactly"),
    (dict(dims=(0, 3)), ValueError, "dims: expected 1 <= first"),
    (dict(dims=(1, 33)), ValueError, "dims:"),
    (dict(dims=(4, 2)), ValueError, "dims:"),
    (dict(dims=0), ValueError, "dims:"),
    (dict(dims=(1, 2, 3)), TypeError, "dims:"),
    (dict(dims="12"), TypeError, "dims:"),
    (dict(dims=(1.0, 2)), TypeError, "dims:"),
    (dict(dims=None), TypeError, "dims:"),
    (dict(theiler=-1), ValueError, "theiler: must not be negative"),
    (dict(theiler=0.5), TypeError, "theiler:"),
    (dict(norm="manhattan"), ValueError, "norm: expected 'euclidean' or 'max'"),
    (dict(norm=2), TypeError, "norm:"),
    (dict(scale=0.0), ValueError, "scale: must be positive"),
    (dict(scale=-1.0), ValueError, "scale:"),
    (dict(scale=math.nan), ValueError, "scale:"),
    (dict(scale=math.inf), ValueError, "scale:"),
    (dict(scale="centred"), TypeError, "scale:"),
    (dict(scale=[1.0, 2.0]), ValueError, "scale: expected 10 values"),
    (dict(scale=[1.0] * 9 + [None]), TypeError, "scale:"),
    (dict(like_corrsum=1), TypeError, "like_corrsum:"),
    (dict(like_corrsum=True, theiler=1), ValueError, "theiler: must be 0 with like_corrsum"),
    (dict(like_corrsum=True, norm="max"), ValueError, "norm: must be 'euclidean'"),
    (dict(like_corrsum=True, scale=1.0), ValueError, "scale: must be None"),
    (dict(threads=0), ValueError, r"threads: must lie in 1\.\.4096, got 0"),
    (dict(threads=-3), ValueError, "threads:"),
    (dict(threads=2**40), ValueError, "threads:"),
    (dict(threads=1.5), TypeError, "threads:"),
]


@pytest.mark.parametrize("kwargs,error,message", BAD_ARGUMENTS,
                         ids=[repr(sorted(k))[:60] for k, _, _ in BAD_ARGUMENTS])
def test_bad_arguments_are_refused_by_name(kwargs, error, message):
    kwargs = dict(kwargs)
    x = kwargs.pop("x", noise(50))
    with pytest.raises(error, match=message):
        corrsum.count(x, **kwargs)


def test_the_engine_layer_refuses_what_would_read_outside_the_series():
    # The internal layer checks the engine's preconditions itself.
    e = corrsum._engine
    x = noise(20)
    cases = [
        lambda: e.count(x, 1, [1], [21], 0, "euclidean", [1.0], 1),
        lambda: e.count(x, 2, [5], [13], 0, "euclidean", [1.0], 1),
        lambda: e.count(x, 1, [33], [1], 0, "euclidean", [1.0], 1),
        lambda: e.count(x, 1, [1], [5, 6], 0, "euclidean", [1.0], 1),
        lambda: e.count(x, -1, [1], [5], 0, "euclidean", [1.0], 1),
        lambda: e.count(x, 1, [1], [20], -1, "euclidean", [1.0], 1),
        lambda: e.count(x, 1, [1], [20], 0, "cosine", [1.0], 1),
        lambda: e.count(x, 1, [1], [20], 0, "euclidean", [math.nan], 1),
        lambda: e.count(x, 1, [1], [20], 0, "euclidean", [1.0], -1),
        lambda: e.count(np.zeros((4, 5)), 1, [1], [20], 0, "euclidean", [1.0], 1),
        lambda: e.count_tile(x, 1, 1, 20, 0, "euclidean", 1.0, (0, 21, 0, 20)),
        lambda: e.count_tile(x, 1, 1, 20, 0, "euclidean", 1.0, (5, 4, 0, 20)),
        lambda: e.count_tile(x, 1, 1, 20, 0, "euclidean", 1.0, (-1, 4, 0, 20)),
        lambda: e.split_pairs(20, 1, 1, 20, 0, 0),
        lambda: e.split_pairs(20, 1, 2, 20, 0, 3),
        lambda: e.find_zmax(x, 1, 2, 20),
        lambda: e.rule_scales(np.zeros(0), 1, [1], "euclidean", "centred"),
        lambda: e.rule_scales(x, 1, [1], "euclidean", "raw"),
        lambda: e.pair_count(-1, 0),
        lambda: e.count(x, 1, [1], [20], 0, "euclidean", [0.0], 1),  # log of 0
    ]
    for i, case in enumerate(cases):
        with pytest.raises(ValueError):
            case()
            pytest.fail(f"case {i} was accepted")


def test_tiles_add_up_to_the_whole():
    e = corrsum._engine
    x = noise(300)
    c = corrsum.count(x, dims=(3, 3), theiler=4, norm="max")
    for parts in (1, 2, 7, 1000):
        tiles = e.split_pairs(300, 1, 3, 298, 4, parts)
        total = sum(e.count_tile(x, 1, 3, 298, 4, "max", c.scale[0], t) for t in tiles)
        np.testing.assert_array_equal(total, c.counts[0])


# ------------------------------------------------ against corrsum's own runs

def test_like_corrsum_equals_the_committed_results_file(henon):
    # d2_henon.M: corrsum's run of examples/henon.dat, lag 1, dims 1 to 10.
    expected = corrsum.read(DATA / "d2_henon.M")
    assert not expected.rounded
    c = corrsum.count(henon, lag=1, dims=(1, 10), like_corrsum=True)
    np.testing.assert_array_equal(c.counts, expected.counts)
    assert c.dims == expected.dims


@pytest.mark.parametrize("n,lag,dims", [(700, 3, (2, 5)), (333, 7, (1, 3))])
def test_like_corrsum_equals_a_run_of_corrsum(tmp_path, corrsum_binary, n, lag, dims):
    # Values of at most 17 characters with a decimal point read alike in
    # corrsum and numpy.
    x = np.round(noise(n, seed=n) * 40, 6)
    with open(tmp_path / "series.dat", "w") as f:
        f.writelines(f"{v:.6f}\n" for v in x)
    dialogue = f"series.dat\n{lag}\n{dims[0]} {dims[1]}\n"
    run = subprocess.run([corrsum_binary], input=dialogue.encode(), cwd=tmp_path,
                         capture_output=True, timeout=120)
    assert run.returncode == 0, run.stdout + run.stderr
    expected = corrsum.read(tmp_path / "series.M")
    c = corrsum.count(np.loadtxt(tmp_path / "series.dat"), lag=lag, dims=dims,
                      like_corrsum=True)
    assert expected.lag == lag and expected.dims == c.dims
    np.testing.assert_array_equal(c.counts, expected.counts)


# (options of corrsum.count, the same for corrsum-count)
COUNT_PROGRAM_CASES = [
    (dict(lag=1, dims=(1, 4)), []),
    (dict(lag=3, dims=(2, 5), theiler=10), ["--lag", "3", "--dims", "2", "5", "--theiler", "10"]),
    (dict(lag=2, dims=(1, 3), norm="max"), ["--lag", "2", "--dims", "1", "3", "--norm", "max"]),
    (dict(lag=1, dims=(1, 10), like_corrsum=True), ["--dims", "1", "10", "--corrsum"]),
]


# (values, options of corrsum.count, the same for corrsum-count): dimensions
# without pairs are counted alike, 0 pairs at scale 0, with the same warning.
NO_PAIR_CASES = [
    (10, dict(dims=(1, 10)), ["--dims", "1", "10"]),
    (10, dict(dims=(1, 10), like_corrsum=True), ["--dims", "1", "10", "--corrsum"]),
    (10, dict(dims=(1, 2), theiler=9), ["--dims", "1", "2", "--theiler", "9"]),
    (1, dict(dims=(1, 2)), ["--dims", "1", "2"]),
]


@pytest.mark.parametrize("n,options,arguments", NO_PAIR_CASES)
def test_dimensions_without_pairs_as_corrsum_count(tmp_path, corrsum_count_binary, n,
                                                   options, arguments):
    x = noise(n, seed=4)
    with open(tmp_path / "series.dat", "w") as f:
        f.writelines(f"{v:.17g}\n" for v in x)
    run = subprocess.run([corrsum_count_binary, *arguments, "--output", "counts.json",
                          "series.dat"], cwd=tmp_path, capture_output=True, timeout=120)
    assert run.returncode == 0, run.stderr
    expected = corrsum.read(tmp_path / "counts.json")
    with pytest.warns(UserWarning) as caught:
        c = corrsum.count(x, **options)
    assert run.stderr.decode() == f"warning: {caught[0].message}\n"
    for field in ("counts", "pairs", "vectors", "scale"):
        np.testing.assert_array_equal(getattr(c, field), getattr(expected, field),
                                      err_msg=field)
    assert expected.pairs[-1] == 0


@pytest.mark.parametrize("options,arguments", COUNT_PROGRAM_CASES)
def test_equals_corrsum_count(tmp_path, corrsum_count_binary, options, arguments):
    # Values written with 17 significant digits read back to the same binary64.
    x = noise(900, seed=9) * 2 + 0.5
    with open(tmp_path / "series.dat", "w") as f:
        f.writelines(f"{v:.17g}\n" for v in x)
    if not arguments:
        arguments = ["--lag", "1", "--dims", "1", "4"]
    run = subprocess.run([corrsum_count_binary, *arguments, "--output", "counts.json",
                          "series.dat"], cwd=tmp_path, capture_output=True, timeout=120)
    assert run.returncode == 0, run.stderr
    expected = corrsum.read(tmp_path / "counts.json")
    c = corrsum.count(x, **options)
    for field in ("counts", "edges", "pairs", "vectors", "scale"):
        np.testing.assert_array_equal(getattr(c, field), getattr(expected, field),
                                      err_msg=field)
    assert (c.dims, c.n, c.lag, c.theiler, c.norm, c.scale_rule) == \
        (expected.dims, expected.n, expected.lag, expected.theiler, expected.norm,
         expected.scale_rule)
