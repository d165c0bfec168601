"""The whole analysis from Python: corrsum.analyse against the command-line
chain, CorrelationCounts.save against corrsum-count's file, the arrays of
corrsum.d2 and corrsum.plot."""

import json
import pathlib
import subprocess
import sys
import warnings

import numpy as np
import pytest

import corrsum

ROOT = pathlib.Path(__file__).resolve().parents[2]
MAKE_SERIES = ROOT / "tools" / "make_series.py"


def run_json(*command):
    return json.loads(subprocess.run(command, check=True, capture_output=True,
                                     text=True).stdout)


def series_file(tmp_path, kind, n):
    """make_series.py's series (every bit) and its values."""
    path = tmp_path / f"{kind}.txt"
    with open(path, "w") as out:
        subprocess.run([sys.executable, str(MAKE_SERIES), kind, str(n), "--full"],
                       check=True, stdout=out)
    return path, np.loadtxt(path)


# corrsum-count's options and the same count from corrsum.count: the
# evidence's record ("embedding"), the warnings (a lag far below a flow's
# autocorrelation time, a dimension without pairs), the halves' evidence
# (stationarity=True as the program's default) and a bound.
SAVED = [
    ("henon", (), dict()),
    ("henon", ("-l", "2", "-w", "3", "--norm", "max"), dict(lag=2, theiler=3, norm="max")),
    ("lorenz-fine", ("--lag", "auto", "--theiler", "auto"), dict(lag="auto", theiler="auto")),
    ("lorenz-fine", ("-l", "1"), dict(lag=1)),
    ("henon", ("--lag", "auto", "--corrsum"), dict(lag="auto", like_corrsum=True)),
    ("henon", ("-w", "auto", "--below", "0.2"), dict(theiler="auto", below=0.2)),
    ("lorenz-fine", ("-l", "500", "-w", "5"), dict(lag=500, theiler=5)),
]


@pytest.mark.parametrize("kind, options, kwargs", SAVED)
@pytest.mark.parametrize("stationarity", [False, True])
def test_save_writes_what_corrsum_count_writes(tmp_path, corrsum_count_binary, kind,
                                               options, kwargs, stationarity):
    if stationarity and "below" in kwargs:
        pytest.skip("no halves below a bound, in either")
    series, x = series_file(tmp_path, kind, 1500)
    program = tmp_path / "program.json"
    subprocess.run([corrsum_count_binary, str(series), "-m", "1", "4", "--quiet",
                    "-o", str(program), *options]
                   + ([] if stationarity else ["--no-stationarity"]), check=True)
    saved = tmp_path / "saved.json"
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # the dimension without pairs
        counts = corrsum.count(x, dims=(1, 4), stationarity=stationarity, **kwargs)
    counts.save(saved, input=str(series))
    assert saved.read_text() == program.read_text()


def test_saved_counts_read_back_and_estimate(tmp_path, henon, corrsum_d2_binary):
    counts = corrsum.count(henon[:2000], dims=(1, 5), stationarity=True)
    path = tmp_path / "counts.json"
    counts.save(path)
    back = corrsum.read(path)
    assert np.array_equal(back.counts, counts.counts)
    program = run_json(corrsum_d2_binary, str(path), "--json")
    module = corrsum.d2(counts)
    for key in ("d2", "takens", "per_dimension", "k2", "noise", "warnings",
                "stationarity"):
        assert program[key] == module[key], key


def test_save_refuses_what_a_count_file_cannot_hold(tmp_path, henon):
    with pytest.raises(ValueError, match="scale rule"):
        corrsum.count(henon[:300], dims=(1, 2), scale=1.0).save(tmp_path / "x.json")


@pytest.mark.parametrize("kind, n", [("lorenz-fine", 3000), ("henon", 2000),
                                     ("lorenz-drift", 2000)])
def test_analyse_equals_the_command_line_chain(tmp_path, corrsum_count_binary,
                                               corrsum_d2_binary, kind, n):
    series, x = series_file(tmp_path, kind, n)
    result = corrsum.analyse(x, dims=(1, 6), surrogates=9, seed=3)
    counts = tmp_path / "counts.json"
    subprocess.run([corrsum_count_binary, str(series), "--lag", "auto", "--theiler",
                    "auto", "-m", "1", "6", "--surrogates", "9", "--seed", "3",
                    "--quiet", "-o", str(counts)], check=True)
    file = json.loads(counts.read_text())
    program = run_json(corrsum_d2_binary, str(counts), "--json")
    assert (result.lag, result.theiler) == (file["lag"], file["theiler"])
    assert result.embedding == file["embedding"]
    del program["series"]  # the file's name, which an array has not
    del program["run"]  # the program's own options
    assert result.d2 == program
    text = str(result)
    for line in (f"lag {result.lag} (auto: ", f"window {result.theiler} (auto: ",
                 "D2 = ", "K2 = ", "noise = ", "surrogates: 9 iaaft", "stationarity: "):
        assert line in text, line
    for w in program["warnings"]:
        assert "warning: " + w["text"] in text
    if kind == "lorenz-drift":
        assert {w["code"] for w in program["warnings"]} >= {"nonstationary"}
        assert "stationarity: not stationary" in text


def test_analyse_with_lag_given_and_no_surrogates(henon):
    result = corrsum.analyse(henon[:1000], lag=1, theiler=0, dims=(1, 4),
                             surrogates=0)
    assert result.surrogates is None and "surrogates" not in result.d2
    assert result.embedding["lag"] == {"value": 1, "chosen": "given", "rule": None}
    assert result.embedding["theiler"]["chosen"] == "default"
    assert result.counts.n == 1000 and result.d2["stationarity"]["dims"]
    assert "surrogates: none counted" in str(result)


def test_d2_arrays(henon):
    r = corrsum.d2(corrsum.count(henon[:2000], dims=(1, 4)))
    assert r.dims == (1, 2, 3, 4)
    assert r.r.shape == (99,) and r.c.shape == (4, 99) and r.slopes.shape == (4, 99)
    assert np.all(np.diff(r.r) > 0)
    assert np.all(np.diff(r.c, axis=1) >= 0)  # sums grow with r
    if r["d2"]["value"] is not None:
        lo, hi = r["d2"]["interval"]
        inside = r.slopes[r.in_range]
        assert inside.size and np.nanmedian(inside) == pytest.approx(
            r["d2"]["value"], abs=hi - lo + 0.2)


def test_plot_draws_three_panels(tmp_path, henon):
    matplotlib = pytest.importorskip("matplotlib")
    matplotlib.use("Agg")
    r = corrsum.d2(corrsum.count(henon[:2000], dims=(1, 4)))
    fig = corrsum.plot(r, tmp_path / "figure.png")
    assert len(fig.axes) == 3
    assert (tmp_path / "figure.png").stat().st_size > 10000


def test_plot_says_how_to_install_matplotlib(monkeypatch, henon):
    monkeypatch.setitem(sys.modules, "matplotlib", None)
    monkeypatch.setitem(sys.modules, "matplotlib.pyplot", None)
    r = corrsum.d2(corrsum.count(henon[:500], dims=(1, 2)))
    with pytest.raises(ImportError, match="python3-matplotlib"):
        corrsum.plot(r)
    with pytest.raises(TypeError, match="corrsum.d2"):
        corrsum.plot({"d2": {}})
