"""The whole analysis from Python: corrsum.analyse against the command-line
chain, CorrelationCounts.save against corrsum-count's file, the arrays of
corrsum.d2 and corrsum.plot."""

import json
import subprocess
import sys

import numpy as np
import pytest

import corrsum

COMPARED = ("d2", "takens", "per_dimension", "k2", "noise", "surrogates")


def run_json(*command):
    return json.loads(subprocess.run(command, check=True, capture_output=True,
                                     text=True).stdout)


def test_save_writes_what_corrsum_count_writes(tmp_path, henon, corrsum_count_binary):
    series = tmp_path / "henon.txt"
    np.savetxt(series, henon[:1500], fmt="%.17g")
    for options, kwargs in [((), {}), (("-l", "2", "-w", "3", "--norm", "max"),
                                       dict(lag=2, theiler=3, norm="max"))]:
        program = tmp_path / "program.json"
        subprocess.run([corrsum_count_binary, str(series), "-m", "1", "4",
                        "--no-stationarity", "--quiet", "-o", str(program),
                        *options], check=True)
        saved = tmp_path / "saved.json"
        corrsum.count(np.loadtxt(series), dims=(1, 4), **kwargs).save(
            saved, input=str(series))
        # The program alone records the lag and window evidence.
        expected = json.loads(program.read_text())
        del expected["embedding"]
        assert json.loads(saved.read_text()) == expected


def test_saved_counts_read_back_and_estimate(tmp_path, henon, corrsum_d2_binary):
    counts = corrsum.count(henon[:2000], dims=(1, 5))
    path = tmp_path / "counts.json"
    counts.save(path)
    back = corrsum.read(path)
    assert np.array_equal(back.counts, counts.counts)
    program = run_json(corrsum_d2_binary, str(path), "--json")
    module = corrsum.d2(counts)
    for key in ("d2", "takens", "per_dimension", "k2", "noise"):
        assert program[key] == module[key], key


def test_save_refuses_what_a_count_file_cannot_hold(tmp_path, henon):
    with pytest.raises(ValueError, match="scale rule"):
        corrsum.count(henon[:300], dims=(1, 2), scale=1.0).save(tmp_path / "x.json")


def test_analyse_equals_the_command_line_chain(tmp_path, henon, corrsum_count_binary,
                                               corrsum_d2_binary):
    x = henon[:1500]
    series = tmp_path / "henon.txt"
    np.savetxt(series, x, fmt="%.17g")
    result = corrsum.analyse(x, dims=(1, 6), surrogates=9, seed=3)
    assert result.suggested and result.lag >= 1
    counts = tmp_path / "counts.json"
    subprocess.run([corrsum_count_binary, str(series), "--lag", str(result.lag),
                    "--theiler", str(result.theiler), "-m", "1", "6",
                    "--surrogates", "9", "--seed", "3", "--no-stationarity",
                    "--quiet", "-o", str(counts)], check=True)
    program = run_json(corrsum_d2_binary, str(counts), "--json")
    for key in COMPARED:
        assert result.d2[key] == program[key], key
    text = str(result)
    assert text.startswith("D2 = ") and "noise = " in text and "surrogates: 9" in text


def test_analyse_with_lag_given_and_no_surrogates(henon):
    result = corrsum.analyse(henon[:1000], lag=1, theiler=0, dims=(1, 4),
                             surrogates=0)
    assert not result.suggested and result.surrogates is None
    assert "surrogates" not in result.d2
    assert result.counts.n == 1000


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
