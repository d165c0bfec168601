"""corrsum.surrogates, surrogate_series and rank_test: the surrogates are
counted exactly as corrsum.count counts a series, the same bits for a seed
on every run and thread count, and as corrsum-count --surrogates counts
them; and corrsum.d2's surrogate test is corrsum-d2's, on a count file with
surrogates read by corrsum.read and on corrsum.surrogates' own counts."""

import _thread
import json
import subprocess
import threading
import time

import numpy as np
import pytest

import corrsum


def red_noise(n, seed, a=0.9):
    e = np.random.default_rng(seed).standard_normal(n)
    x = np.empty(n)
    x[0] = e[0]
    for i in range(1, n):
        x[i] = a * x[i - 1] + e[i]
    return x


@pytest.fixture(scope="module")
def series():
    return red_noise(700, seed=3) + 5.0  # an offset: the centred scale matters


def assert_same_counts(a, b):
    for field in ("counts", "pairs", "vectors", "scale"):
        np.testing.assert_array_equal(getattr(a, field), getattr(b, field), err_msg=field)
    assert (a.dims, a.n, a.lag, a.theiler, a.norm, a.scale_rule) == \
        (b.dims, b.n, b.lag, b.theiler, b.norm, b.scale_rule)


OPTIONS = [
    dict(method="iaaft", dims=(1, 4)),
    dict(method="ft", lag=3, dims=(2, 5), theiler=7, norm="max"),
    dict(method="shuffle", dims=3, scale=[4.0]),
    dict(method="iaaft", dims=(1, 2), scale=2.5, threads=1),
]


@pytest.mark.parametrize("options", OPTIONS, ids=repr)
def test_each_surrogate_is_counted_like_the_data(series, options):
    # The surrogate series, counted by corrsum.count with the same options
    # (and so the same scale rule), give the counts of corrsum.surrogates.
    options = dict(options)
    method = options.pop("method")
    s = corrsum.surrogates(series, 3, 11, method=method, **options)
    values = corrsum.surrogate_series(series, 3, 11, method=method)
    assert len(s) == 3 and values.shape == (3, series.size)
    assert s.method == method and s.seed == 11 and s.counts.shape[0] == 3
    for i, counted in enumerate(s):
        own = corrsum.count(values[i], **options)
        if method == "ft" and "scale" not in options:
            # Centred about the data's mean, as corrsum-count: ft keeps the
            # mean only to rounding, so the surrogate's own centring may move
            # the scale by an ulp; at its scale the counts are the same.
            np.testing.assert_allclose(counted.scale, own.scale, rtol=1e-13)
            at = corrsum.count(values[i], scale=list(counted.scale), **options)
            np.testing.assert_array_equal(counted.counts, at.counts)
            continue
        assert_same_counts(counted, own)
    if method != "ft":  # iaaft and shuffle keep the values exactly
        for v in values:
            np.testing.assert_array_equal(np.sort(v), np.sort(series))
    assert (s.iterations > 0).all() == (method == "iaaft")
    assert s.converged.all()


def test_a_seed_gives_the_same_bits(series):
    a = corrsum.surrogates(series, 4, 2**64 - 1, dims=(1, 3), threads=1)
    b = corrsum.surrogates(series, 4, 2**64 - 1, dims=(1, 3), threads=4)
    np.testing.assert_array_equal(a.counts, b.counts)
    np.testing.assert_array_equal(a.iterations, b.iterations)
    # Surrogate i depends on (seed, i) only, not on how many are made.
    fewer = corrsum.surrogates(series, 2, 2**64 - 1, dims=(1, 3))
    for i in range(2):
        assert_same_counts(fewer[i], a[i])
    # Another seed, other surrogates; distinct surrogates of one seed.
    other = corrsum.surrogate_series(series, 2, 0)
    assert not np.array_equal(other, corrsum.surrogate_series(series, 2, 1))
    assert not np.array_equal(other[0], other[1])


def test_henon_is_rejected(henon):
    # D2 of dimension 2 over one range: Henon's about 1.2, its IAAFT
    # surrogates' near 1.9; the data ranks first of 20.
    fit = dict(range=(0.02, 0.2), dims=(2, 2))
    data = corrsum.d2(corrsum.count(henon, dims=(1, 3)), **fit)["d2"]["value"]
    s = corrsum.surrogates(henon, 19, 5, dims=(1, 3))
    values = [corrsum.d2(c, **fit)["d2"]["value"] for c in s]
    values = [np.nan if v is None else v for v in values]
    test = corrsum.rank_test(data, values)
    assert test == dict(side="lower", alpha=0.05, count=19, rank=1, p=0.05, rejected=True,
                        undefined=int(np.isnan(values).sum()))


@pytest.mark.parametrize("data, values, side, rank, p, rejected, undefined", [
    (1.2, [1.5] * 19, "lower", 1, 0.05, True, 0),
    (1.2, [1.5] * 19, "upper", 20, 1.0, False, 0),
    (1.5, [1.5] * 19, "lower", 20, 1.0, False, 0),  # ties count against rejection
    (1.2, [1.5] * 18 + [float("nan")], "lower", 2, 0.1, False, 1),
    (1.2, [1.5] * 18 + [None], "lower", 2, 0.1, False, 1),  # corrsum.d2's "no value"
    (1.2, [1.5] * 39, "two-sided", 1, 0.05, True, 0),
    (2.0, [1.0, 3.0, 3.0], "upper", 3, 0.75, False, 0),
])
def test_rank_test(data, values, side, rank, p, rejected, undefined):
    t = corrsum.rank_test(data, values, side=side)
    assert (t["rank"], t["rejected"], t["undefined"], t["count"]) == \
        (rank, rejected, undefined, len(values))
    assert t["p"] == pytest.approx(p)


@pytest.mark.parametrize("call, error, message", [
    (lambda x: corrsum.surrogates(x, 0, 1), ValueError, "k: must be at least 1"),
    (lambda x: corrsum.surrogates(x, 2.0, 1), TypeError, "k: expected an integer"),
    (lambda x: corrsum.surrogates(x, 2, -1), ValueError, "seed:"),
    (lambda x: corrsum.surrogates(x, 2, 2**64), ValueError, "seed:"),
    (lambda x: corrsum.surrogates(x, 2, "1"), TypeError, "seed:"),
    (lambda x: corrsum.surrogates(x, 2, 1, method="aaft"), ValueError, "method:"),
    (lambda x: corrsum.surrogates(x, 2, 1, method=None), TypeError, "method:"),
    (lambda x: corrsum.surrogates(x, 2, 1, dims=(0, 3)), ValueError, "dims:"),
    (lambda x: corrsum.surrogates(x, 2, 1, lag=0), ValueError, "lag:"),
    (lambda x: corrsum.surrogates(x, 2, 1, theiler=-1), ValueError, "theiler:"),
    (lambda x: corrsum.surrogates(x, 2, 1, norm="l1"), ValueError, "norm:"),
    (lambda x: corrsum.surrogates(x, 2, 1, scale=-1.0), ValueError, "scale:"),
    (lambda x: corrsum.surrogates(x, 2, 1, threads=0), ValueError, "threads:"),
    (lambda x: corrsum.surrogates(x[:5], 2, 1, dims=(1, 10)), ValueError,
     "x: too short for a pair of dimension 5"),
    (lambda x: corrsum.surrogates(np.r_[x, np.nan], 2, 1), ValueError, "x: value 700"),
    (lambda x: corrsum.surrogates(np.ones(50), 2, 1), ValueError,
     "x: every delay vector of dimension 1 has norm 0 about the mean"),
    (lambda x: corrsum.surrogates([[1.0, 2.0]], 2, 1), ValueError, "x: expected a 1-D"),
    (lambda x: corrsum.surrogate_series(x, 0, 1), ValueError, "k:"),
    (lambda x: corrsum.surrogate_series(x, 1, 1, method="x"), ValueError, "method:"),
    (lambda x: corrsum.surrogate_series([1.0, np.inf], 1, 1), ValueError, "x: value 1"),
    (lambda x: corrsum.surrogate_series([1e308, -1e308] * 8, 1, 1, "ft"), ValueError,
     "x: the Fourier transform"),
    (lambda x: corrsum.rank_test(np.nan, [1.0]), ValueError, "data:"),
    (lambda x: corrsum.rank_test("1", [1.0]), TypeError, "data:"),
    (lambda x: corrsum.rank_test(1.0, []), ValueError, "surrogates:"),
    (lambda x: corrsum.rank_test(1.0, [1.0], side="both"), ValueError, "side:"),
    (lambda x: corrsum.rank_test(1.0, [1.0], alpha=1.0), ValueError, "alpha:"),
])
def test_bad_arguments(series, call, error, message):
    with pytest.raises(error, match=message):
        call(series)


def test_ctrl_c_ends_the_count_after_the_surrogates_in_hand(henon):
    start = time.perf_counter()
    corrsum.surrogates(henon, 2, 1, dims=(1, 6), threads=1)
    one = (time.perf_counter() - start) / 2
    timer = threading.Timer(0.5 * one, _thread.interrupt_main)
    start = time.perf_counter()
    timer.start()
    with pytest.raises(KeyboardInterrupt):
        corrsum.surrogates(henon, 40, 1, dims=(1, 6), threads=1)
    timer.join()
    assert time.perf_counter() - start < 10 * one  # not the 40 asked for


def test_short_and_constant_series():
    # A constant series is its own surrogate; n = 2 has two orders.
    np.testing.assert_array_equal(corrsum.surrogate_series(np.full(9, 2.5), 2, 1),
                                  np.full((2, 9), 2.5))
    two = corrsum.surrogate_series([1.0, 2.0], 8, 3, "shuffle")
    assert {tuple(r) for r in two} <= {(1.0, 2.0), (2.0, 1.0)}
    s = corrsum.surrogates([1.0, 2.0, 4.0], 2, 1, dims=1)
    assert s.counts.shape == (2, 1, 100) and (s.counts.sum(axis=2) == 3).all()


# ------------------------------------------------ corrsum-count --surrogates

def write_series(path, x):
    path.write_text("".join(f"{v:.17g}\n" for v in x))
    return path


def run_count(binary, path, out, arguments, cwd=None):
    run = subprocess.run([binary, *arguments, "--quiet", "--output", str(out), str(path)],
                         cwd=cwd, capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr
    return out


@pytest.mark.parametrize("method, arguments, options", [
    ("iaaft", ["--dims", "1", "4"], dict(dims=(1, 4))),
    ("ft", ["--dims", "2", "3", "--lag", "2", "--theiler", "5", "--norm", "max"],
     dict(dims=(2, 3), lag=2, theiler=5, norm="max")),
    ("shuffle", ["--dims", "1", "2"], dict(dims=(1, 2))),
])
def test_equals_corrsum_count(tmp_path, corrsum_count_binary, series, method, arguments,
                              options):
    path = write_series(tmp_path / "series.dat", series)
    k, seed = 5, 12345
    out = run_count(corrsum_count_binary, path, tmp_path / "counts.json",
                    [*arguments, "--surrogates", str(k), "--seed", str(seed),
                     "--surrogate", method])
    doc = json.loads(out.read_text())
    top = doc["surrogates"]
    assert (top["method"], top["count"], top["seed"]) == (method, k, seed)
    # iaaft and ft: the program counts the stretch whose ends match best,
    # which corrsum.end_matched gives.
    if method == "shuffle":
        assert "end_matching" not in doc
    else:
        stretch = corrsum.end_matched(series)
        e = doc["end_matching"]
        assert (e["first"] - 1, e["last"], e["of"]) == \
            (stretch.start, stretch.stop, len(series))
        series = np.asarray(series)[stretch]
    s = corrsum.surrogates(series, k, seed, method=method, **options)
    for entry, counted in zip(top["series"], s, strict=True):
        entry = entry["dimensions"]
        assert [d["m"] for d in entry] == list(counted.dims)
        np.testing.assert_array_equal([d["counts"] for d in entry], counted.counts)
        np.testing.assert_array_equal([d["pairs"] for d in entry], counted.pairs)
        np.testing.assert_array_equal([d["vectors"] for d in entry], counted.vectors)
        np.testing.assert_array_equal([d["scale"] for d in entry], counted.scale)
    # corrsum.read gives the data's counts and the surrogates' as the
    # library counts them.
    read = corrsum.read(out)
    assert_same_counts(read, corrsum.count(series, **options))
    r = read.surrogates
    assert (r.method, r.seed, len(r), r.max_iterations) == \
        (method, seed, k, s.max_iterations)
    assert (r.max_iterations is None) == (method != "iaaft")
    np.testing.assert_array_equal(r.iterations, s.iterations)
    np.testing.assert_array_equal(r.converged, s.converged)
    np.testing.assert_array_equal(r.counts, s.counts)
    for a, b in zip(r, s, strict=True):
        assert_same_counts(a, b)
        assert a.source == str(out) and a.surrogates is None
    if method == "iaaft":
        assert [e["rounds"] for e in top["series"]] == r.iterations.tolist()


# Hénon is rejected (at rank 1: its surrogates have no pairs at the foot of
# its scaling range); AR(1) red noise is not, over the default range or one
# given; also with the other methods and two-sided. The surrogate seeds are
# fixed, so the decisions are too.
TEST_RUNS = [
    ("henon", "iaaft", 19, 1, dict(), True),
    ("henon", "iaaft", 39, 2, dict(two_sided=True), True),
    ("henon", "shuffle", 19, 3, dict(), True),
    ("red", "iaaft", 19, 1, dict(), False),
    ("red", "iaaft", 19, 4, dict(range=(0.1, 0.4)), False),
    ("red", "ft", 39, 5, dict(two_sided=True), False),
    ("red", "iaaft", 19, 6, dict(dims=(2, 3)), False),
]


@pytest.mark.parametrize("kind, method, k, seed, options, rejected", TEST_RUNS, ids=repr)
def test_corrsum_d2_on_a_count_file_with_surrogates(
        tmp_path, corrsum_count_binary, corrsum_d2_binary, henon, kind, method, k, seed,
        options, rejected):
    x = henon if kind == "henon" else red_noise(2000, seed=10 + seed, a=0.95)
    path = write_series(tmp_path / "series.dat", x)
    out = run_count(corrsum_count_binary, path, tmp_path / "counts.json",
                    ["--dims", "1", "5", "--surrogates", str(k), "--seed", str(seed),
                     "--surrogate", method])
    arguments = []
    for key in ("range", "dims"):
        if key in options:
            arguments += [f"--{key}", *map(str, options[key])]
    if options.get("two_sided"):
        arguments.append("--two-sided")
    run = subprocess.run([corrsum_d2_binary, str(out), *arguments, "--json"],
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    program = json.loads(run.stdout)
    del program["run"]  # the program's own options
    # The whole object, surrogates included, with its keys in order.
    got = corrsum.d2(corrsum.read(out), **options)
    assert got == program
    assert list(got) == list(program) and list(got["surrogates"]) == \
        list(program["surrogates"])
    test = got["surrogates"]
    assert (test["method"], test["count"], test["seed"], test["rejected"]) == \
        (method, k, seed, rejected)
    assert test["side"] == ("two-sided" if options.get("two_sided") else "lower")
    if rejected:
        assert test["rank"] == 1
    # From the series alone, through the library: the same test, on the
    # stretch the program counted.
    if method != "shuffle":
        x = np.asarray(x)[corrsum.end_matched(x)]
    counted = corrsum.count(x, dims=(1, 5))
    made = corrsum.surrogates(x, k, seed, method=method, dims=(1, 5))
    # (Only a file names the column counted and carries the stationarity
    # evidence.)
    assert corrsum.d2(counted, surrogates=made, **options) == \
        {key: v for key, v in program.items() if key not in ("series", "stationarity")}


def test_no_surrogates_no_test(henon):
    # two_sided without surrogates changes nothing, as in corrsum-d2.
    counted = corrsum.count(henon, dims=(1, 4))
    plain = corrsum.d2(counted)
    assert "surrogates" not in plain and corrsum.d2(counted, two_sided=True) == plain


@pytest.mark.parametrize("changes, message", [
    (dict(method="fourier"), "method:"),
    (dict(k=0), "k:"),
    (dict(lag=0), "lag:"),
    (dict(theiler=-1), "theiler:"),
    (dict(threads=-1), "threads:"),
    (dict(norm="l1"), "norm:"),
    (dict(dims=[0]), "dims:"),
    (dict(dims=[33]), "dims:"),
    (dict(dims=[1, 2], zmax=[1.0]), "scale: one value per dimension"),
    (dict(zmax=[float("nan")]), "scale: must be positive"),
    (dict(x=np.zeros((2, 2))), "x: expected a 1-D array"),
    (dict(x=np.arange(3.0), dims=[3], lag=2), "x: too short"),
])
def test_the_binding_checks_what_the_library_assumes(series, changes, message):
    # Called directly, past the checks of corrsum.surrogates.
    arguments = dict(x=series, method="iaaft", k=1, seed=0, lag=1, dims=[1], theiler=0,
                     norm="euclidean", zmax=[], threads=1)
    with pytest.raises(ValueError, match=message):
        corrsum._engine.count_surrogates(**{**arguments, **changes})
