"""corrsum.d2 equals corrsum-d2 --json field for field, on corrsum's results
files and on corrsum-count's JSON, with each option of the program; and its
argument checks."""

import dataclasses
import json
import subprocess

import numpy as np
import pytest

import corrsum
from conftest import DATA, HENON

RESULTS = DATA / "d2_henon.M"  # corrsum's run on examples/henon.dat, dims 1..10
COUNT_FILE = DATA / "d2_henon_count.json"  # corrsum-count --corrsum on the same


def program_json(binary, path, *arguments):
    run = subprocess.run([binary, str(path), *map(str, arguments), "--json"],
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    doc = json.loads(run.stdout)
    del doc["run"]  # the program's own options, which corrsum.d2 has not
    return doc


def options_as_arguments(options):
    arguments = []
    for key in ("range", "dims"):
        if key in options:
            arguments += [f"--{key}", *options[key]]
    if "data" in options:
        arguments += ["--data", options["data"], "--theiler", options["theiler"]]
    return arguments


def noise(n, seed):
    return np.random.default_rng(seed).standard_normal(n)


# Each of corrsum-d2's options, and the cases where there is no estimate.
CASES = [
    dict(),
    dict(range=(0.01, 0.1)),
    dict(dims=(3, 6)),
    dict(range=(0.01, 0.1), dims=(2, 2)),
    dict(range=(0.5, 0.6)),  # fewer than two boundaries: no value, a reason
    dict(dims=(1, 1)),
]


@pytest.mark.parametrize("options", CASES, ids=repr)
@pytest.mark.parametrize("path", [RESULTS, COUNT_FILE], ids=lambda p: p.name)
def test_equals_corrsum_d2_on_committed_files(corrsum_d2_binary, path, options):
    expected = program_json(corrsum_d2_binary, path, *options_as_arguments(options))
    got = corrsum.d2(corrsum.read(path), **options)
    assert got == expected
    assert list(got) == list(expected)  # the same keys in the same order


def test_count_file_warnings_carried_on(tmp_path, corrsum_d2_binary):
    doc = json.loads(COUNT_FILE.read_text())
    doc["warnings"] = [{"code": "lag-short", "text": "the lag is short"}]
    path = tmp_path / "warned.json"
    path.write_text(json.dumps(doc))
    counts = corrsum.read(path)
    assert counts.warnings == (("lag-short", "the lag is short"),)
    got = corrsum.d2(counts)
    assert got == program_json(corrsum_d2_binary, path)
    assert got["warnings"][0] == {"code": "lag-short", "text": "the lag is short"}


# A window of 10 takes corrsum-d2 (and so corrsum.d2) about 10 s.
@pytest.mark.parametrize("window", [0, 10])
def test_theiler_window_of_a_results_file(corrsum_d2_binary, window):
    options = dict(data=str(HENON), theiler=window)
    expected = program_json(corrsum_d2_binary, RESULTS, *options_as_arguments(options))
    assert corrsum.d2(corrsum.read(RESULTS), **options) == expected
    if window:
        assert expected != corrsum.d2(corrsum.read(RESULTS))


def test_the_recount_refuses_corrsum_threads_alike(monkeypatch, corrsum_d2_binary):
    # The window recount takes CORRSUM_THREADS: refused before it starts,
    # in the words of corrsum-count, by the program and by the module.
    monkeypatch.setenv("CORRSUM_THREADS", " 4x")
    message = "CORRSUM_THREADS: not a whole number: ' 4x'"
    with pytest.raises(ValueError) as raised:
        corrsum.d2(corrsum.read(RESULTS), data=str(HENON), theiler=1)
    assert str(raised.value) == message
    run = subprocess.run([corrsum_d2_binary, str(RESULTS), "--data", str(HENON),
                          "--theiler", "1"], capture_output=True, text=True, timeout=120)
    assert (run.returncode, run.stdout, run.stderr) == (2, "", f"corrsum-d2: {message}\n")
    # Without the recount the variable is not read.
    assert corrsum.d2(corrsum.read(RESULTS))["d2"]["value"] is not None


# Fresh corrsum-count runs: a window, the max norm, a lag, and white noise
# (no saturation: the estimate is None with corrsum-d2's reason).
COUNT_RUNS = [
    ("henon", ["--dims", "1", "10"]),
    ("henon", ["--dims", "1", "8", "--theiler", "20", "--norm", "max", "--lag", "2"]),
    ("noise", ["--dims", "1", "6"]),
]


@pytest.mark.parametrize("series, arguments", COUNT_RUNS, ids=repr)
def test_equals_corrsum_d2_on_corrsum_count_json(tmp_path, corrsum_count_binary,
                                                 corrsum_d2_binary, series, arguments):
    if series == "henon":
        path = HENON
    else:
        path = tmp_path / "noise.dat"
        path.write_text("".join(f"{v:.17g}\n" for v in noise(3000, seed=4)))
    out = tmp_path / "counts.json"
    run = subprocess.run([corrsum_count_binary, *arguments, "--quiet", "--output", str(out),
                          str(path)], capture_output=True, timeout=120)
    assert run.returncode == 0, run.stderr
    expected = program_json(corrsum_d2_binary, out)
    assert corrsum.d2(corrsum.read(out)) == expected
    # corrsum.count gives the same counts, so the same estimate.
    counts = corrsum.read(out)
    again = corrsum.count(np.loadtxt(path), lag=counts.lag, dims=(counts.dims[0],
                          counts.dims[-1]), theiler=counts.theiler, norm=counts.norm)
    # The same estimate; only a file names the column counted and carries
    # the stationarity evidence (corrsum.count does not count the halves).
    assert expected["series"]["column"] == 1
    assert "stationarity" in expected and "stationarity" in corrsum.d2(counts)
    assert corrsum.d2(again) == {k: v for k, v in expected.items()
                                 if k not in ("series", "stationarity")}
    if series == "noise":
        assert expected["d2"]["value"] is None and expected["d2"]["reason"]


def test_fields(henon):
    e = corrsum.d2(corrsum.count(henon))
    # At least these, in this order; the program may add more.
    assert list(e)[:3] == ["d2", "takens", "per_dimension"]
    assert list(e["d2"])[:5] == ["value", "interval", "range", "dims", "reason"]
    assert list(e["takens"])[:3] == ["value", "interval", "cutoff"]
    assert [row["m"] for row in e["per_dimension"]] == list(range(1, 11))
    lo, hi = e["d2"]["interval"]
    assert 1.0 < lo <= e["d2"]["value"] <= hi < 1.4  # Henon: about 1.2
    assert 1.1 < e["d2"]["value"] < 1.3
    assert e["d2"]["reason"] is None
    # A notebook shows one line: the estimate, not the whole object.
    assert repr(e).startswith("D2Result(D2 = 1.") and "\n" not in repr(e)


def test_no_pairs_and_one_dimension():
    # Counts with no pairs at all go through the estimator without harm.
    c = corrsum.read(RESULTS)
    empty = type(c)(**{**c.__dict__, "counts": np.zeros_like(c.counts),
                       "pairs": np.zeros_like(c.pairs)})
    e = corrsum.d2(empty)
    assert e["d2"]["value"] is None and e["d2"]["reason"]
    assert repr(e).startswith("D2Result(D2 = none: ")
    one = corrsum.d2(corrsum.count(np.sin(np.arange(400) * 0.3), dims=2))
    assert [row["m"] for row in one["per_dimension"]] == [2]


@pytest.mark.parametrize("arguments, error, message", [
    (dict(counts="x.M"), TypeError, r"counts: .*corrsum.read"),
    (dict(counts=np.zeros((10, 100))), TypeError, "counts: expected a CorrelationCounts"),
    (dict(range=0.1), TypeError, "range:"),
    (dict(range=(0.1, "1")), TypeError, "range:"),
    (dict(range=(0.2, 0.1)), ValueError, "range: expected 0 < r1 < r2"),
    (dict(range=(0.0, 0.1)), ValueError, "range:"),
    (dict(range=(0.1, float("inf"))), ValueError, "range:"),
    (dict(range=(float("nan"), 0.1)), ValueError, "range:"),
    (dict(dims=(2.0, 3)), TypeError, "dims:"),
    (dict(dims=(True, 3)), TypeError, "dims:"),
    (dict(dims=(4, 3)), ValueError, "dims: expected a <= b"),
    (dict(dims=(0, 3)), ValueError, r"dims: .*dimensions 1 to 10"),
    (dict(dims=(5, 11)), ValueError, r"dims: .*dimensions 1 to 10"),
    (dict(theiler=5), ValueError, "theiler: theiler and data go together"),
    (dict(data=str(HENON)), ValueError, "theiler: theiler and data go together"),
    (dict(data=str(HENON), theiler=-1), ValueError, "theiler: must not be negative"),
    (dict(data=str(HENON), theiler=2.5), TypeError, "theiler:"),
    (dict(data=HENON.read_bytes(), theiler=1), TypeError, "data:"),
    (dict(data="no/such/file.dat", theiler=1), FileNotFoundError, "data:"),
])
def test_bad_arguments(arguments, error, message):
    arguments = {"counts": corrsum.read(RESULTS), **arguments}
    with pytest.raises(error, match=message):
        corrsum.d2(**arguments)


def test_data_only_for_results_files(henon):
    for counts in (corrsum.read(COUNT_FILE), corrsum.count(henon, dims=(1, 3))):
        with pytest.raises(ValueError, match="data: only for the counts of corrsum's"):
            corrsum.d2(counts, data=str(HENON), theiler=3)


def test_data_of_another_series(tmp_path):
    # The program's own checks of the series, as ValueError naming data.
    short = tmp_path / "short.dat"
    short.write_text("".join(line + "\n" for line in HENON.read_text().split()[:100]))
    with pytest.raises(ValueError, match="data: .*: 100 values .* not the series of this"):
        corrsum.d2(corrsum.read(RESULTS), data=short, theiler=1)
    with pytest.raises(ValueError, match="data: .*: the series cannot be read"):
        corrsum.d2(corrsum.read(RESULTS), data=str(DATA / "driver_small.M"), theiler=1)


def engine_d2(**changes):
    c = corrsum.read(COUNT_FILE)
    arguments = dict(dims=list(c.dims), counts=c.counts, vectors=list(c.vectors),
                     zmax=list(c.scale), theiler=0, norm="euclidean", lag=None, range=None,
                     use_dims=None, data=None, window=None)
    return corrsum._engine.d2_result(**{**arguments, **changes})


@pytest.mark.parametrize("changes, message", [
    (dict(counts=np.zeros((10, 99), dtype=np.int64)), "counts: expected one row"),
    (dict(counts=np.zeros(1000, dtype=np.int64)), "counts: expected one row"),
    (dict(counts=np.full((10, 100), -1)), "counts: a count is negative"),
    (dict(zmax=[1.0]), "counts: one scale"),
    (dict(vectors=[5]), "counts: one scale"),
    (dict(dims=[1, 2, 3, 4, 5, 6, 7, 8, 9, 11]), "counts: the dimensions must follow"),
    (dict(range=(0.2, 0.1)), "range:"),
    (dict(range=(-1.0, 0.1)), "range:"),
    (dict(use_dims=(3, 2)), "dims:"),
    (dict(use_dims=(0, 2)), "dims:"),
    (dict(data="x.dat"), "data: data and theiler go together"),
    (dict(data=str(HENON), window=1), "data: only for the counts of a results file"),
])
def test_the_binding_checks_what_the_estimator_assumes(changes, message):
    # Called directly, past the checks of corrsum.d2: an error, not a crash.
    with pytest.raises(ValueError, match=message):
        engine_d2(**changes)


# ------------------------------------------------ the surrogate test

@pytest.fixture(scope="module")
def small():
    x = noise(300, seed=1)
    return x, corrsum.count(x, dims=(1, 3)), corrsum.surrogates(x, 2, 1, dims=(1, 3))


@pytest.mark.parametrize("arguments, error, message", [
    (lambda x, c, s: dict(surrogates=s.counts), TypeError,
     "surrogates: expected a SurrogateCounts"),
    (lambda x, c, s: dict(surrogates=corrsum.surrogates(x, 2, 1, dims=(1, 2))), ValueError,
     "surrogates: surrogate 0 has dims \\(1, 2\\), the data \\(1, 2, 3\\)"),
    (lambda x, c, s: dict(surrogates=corrsum.surrogates(x[:299], 2, 1, dims=(1, 3))),
     ValueError, "surrogate 0 has n 299"),
    (lambda x, c, s: dict(surrogates=corrsum.surrogates(x, 2, 1, dims=(1, 3), lag=2)),
     ValueError, "surrogate 0 has lag 2"),
    (lambda x, c, s: dict(surrogates=corrsum.surrogates(x, 2, 1, dims=(1, 3), theiler=4)),
     ValueError, "surrogate 0 has theiler 4"),
    (lambda x, c, s: dict(surrogates=corrsum.surrogates(x, 2, 1, dims=(1, 3), norm="max")),
     ValueError, "surrogate 0 has norm 'max'"),
    (lambda x, c, s: dict(surrogates=corrsum.surrogates(x, 2, 1, dims=(1, 3), scale=9.0)),
     ValueError, "surrogate 0 has scale_rule 'given'"),
    (lambda x, c, s: dict(counts=corrsum.read(RESULTS), surrogates=s), ValueError,
     "surrogates: only for counts with their vectors"),
    (lambda x, c, s: dict(counts=dataclasses.replace(c, surrogates=s), surrogates=s),
     ValueError, "surrogates: the counts carry surrogates of their own"),
    (lambda x, c, s: dict(surrogates=s, two_sided="yes"), TypeError, "two_sided:"),
])
def test_bad_surrogate_arguments(small, arguments, error, message):
    x, c, s = small
    arguments = {"counts": c, **arguments(x, c, s)}
    with pytest.raises(error, match=message):
        corrsum.d2(**arguments)


def test_surrogates_carried_or_given_alike(small):
    x, c, s = small
    given = corrsum.d2(c, surrogates=s)
    assert corrsum.d2(dataclasses.replace(c, surrogates=s)) == given
    assert given["surrogates"]["count"] == 2 and "surrogates" not in corrsum.d2(c)


def engine_surrogates(**changes):
    c = corrsum.read(COUNT_FILE)
    # Two surrogates with the data's own counts: ties, so rank 3 of 3.
    arguments = dict(surrogate_method="iaaft", surrogate_seed=2**64 - 1,
                     surrogate_counts=np.stack([c.counts] * 2),
                     surrogate_zmax=np.stack([c.scale] * 2))
    return engine_d2(**{**arguments, **changes})


def test_the_binding_makes_the_surrogate_test():
    test = engine_surrogates()["surrogates"]
    assert (test["seed"], test["count"], test["rank"], test["rejected"]) == \
        (2**64 - 1, 2, 3, False)
    assert test["values"] == [test["data"]] * 2


@pytest.mark.parametrize("changes, message", [
    (dict(surrogate_method="aaft"), "surrogates: method: expected"),
    (dict(surrogate_counts=np.zeros((2, 9, 100), dtype=np.int64)),
     "surrogates: expected for each surrogate one row"),
    (dict(surrogate_counts=np.zeros((0, 10, 100), dtype=np.int64)),
     "surrogates: expected for each surrogate one row"),
    (dict(surrogate_counts=np.zeros((10, 100), dtype=np.int64)),
     "surrogates: expected for each surrogate one row"),
    (dict(surrogate_counts=np.full((2, 10, 100), -1)), "surrogates: a count is negative"),
    (dict(surrogate_zmax=np.ones((3, 10))), "surrogates: one scale per dimension"),
    (dict(surrogate_zmax=None), "surrogates: the method, counts and scales go together"),
    (dict(surrogate_method=None), "surrogates: the method, counts and scales go together"),
    (dict(vectors=None), "surrogates: only for counts with their vectors"),
])
def test_the_binding_checks_the_surrogates(changes, message):
    with pytest.raises(ValueError, match=message):
        engine_surrogates(**changes)


def test_a_drifting_series_is_named_as_corrsum_d2_names_it(tmp_path, corrsum_count_binary,
                                                            corrsum_d2_binary):
    # Hénon plus a ramp of one standard deviation: the halves of the series
    # lie apart, so the estimate is none with the warning, from the file.
    x = np.loadtxt(HENON)
    x = x + np.std(x) * np.linspace(0.0, 1.0, x.size)
    path = tmp_path / "drift.dat"
    path.write_text("".join(f"{v:.17g}\n" for v in x))
    out = tmp_path / "drift.json"
    run = subprocess.run([corrsum_count_binary, "--quiet", "--output", str(out), str(path)],
                         capture_output=True, timeout=120)
    assert run.returncode == 0, run.stderr
    expected = program_json(corrsum_d2_binary, out)
    got = corrsum.d2(corrsum.read(out))
    assert got == expected
    assert "nonstationary" in [w["code"] for w in got["warnings"]]
    assert got["d2"]["value"] is None and "halves" in got["d2"]["reason"]
    assert got["stationarity"]["ratio"] < 0.25


def test_embedding_and_its_warnings(tmp_path, corrsum_count_binary, corrsum_d2_binary):
    # A slow oscillation, many steps a period: a lag of 1 and no window are
    # unsafe, and corrsum.d2 says so as corrsum-d2 does on the program's file.
    t = np.arange(3000) * 0.05
    x = np.sin(t) + 0.5 * np.sin(0.31 * t)
    e = corrsum.embedding(x, dims=(1, 4))
    assert e["autocorrelation"][0] == 1.0 and e["ami_bins"] == 16
    assert e["autocorrelation_time"] > 4 and 2 <= e["lag"]["value"] <= e["autocorrelation_time"]
    assert e["theiler"]["value"] >= 2 * e["autocorrelation_time"]
    assert len(e["stp"]["dt"]) == len(e["stp"]["q10"]) > 0
    assert corrsum.embedding(x, lag=3)["stp"]["dim"] == 10
    with pytest.raises(ValueError):
        corrsum.embedding(x, lag=len(x))
    got = corrsum.d2(corrsum.count(x, dims=(1, 4)))
    # The lag and window first; the estimate may add its own.
    assert [w["code"] for w in got["warnings"]][:2] == ["lag-below-correlation-time",
                                                       "window-below-correlation-time"]
    path = tmp_path / "x.dat"
    path.write_text("".join(f"{v:.17g}\n" for v in x))
    out = tmp_path / "counts.json"
    run = subprocess.run([corrsum_count_binary, "--dims", "1", "4", "--quiet", "--output",
                          str(out), str(path)], capture_output=True, timeout=120)
    assert run.returncode == 0, run.stderr
    expected = program_json(corrsum_d2_binary, out)
    assert expected["warnings"] == got["warnings"]
    assert corrsum.d2(corrsum.read(out))["warnings"] == got["warnings"]
