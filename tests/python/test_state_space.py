"""Vectors of several columns: corrsum.count of a 2-D array and
corrsum-count --columns give the same counts, and where the columns are a
delay embedding built by hand, the counts of the scalar embedding."""

import json
import subprocess

import numpy as np
import pytest

import corrsum


def by_hand(x, m, lag=1):
    """Columns x(t), x(t + lag), ..., as a user would build them."""
    v = x.size - (m - 1) * lag
    return np.column_stack([x[j * lag:j * lag + v] for j in range(m)])


@pytest.mark.parametrize("norm", ["euclidean", "max"])
@pytest.mark.parametrize("theiler", [0, 3])
def test_hand_built_embedding_counts_as_the_delay_embedding(henon, norm, theiler):
    x = henon[:1500]
    scalar = corrsum.count(x, lag=2, dims=3, theiler=theiler, norm=norm,
                           scale=None)
    table = by_hand(x, 3, lag=2)
    columns = corrsum.count(table, theiler=theiler, norm=norm, scale="raw")
    # Distances are the same numbers in the same order: the counts are equal
    # at the same scale.
    raw = corrsum.count(x, lag=2, dims=3, theiler=theiler, norm=norm,
                        scale=float(columns.scale[0]))
    assert np.array_equal(columns.counts[0], raw.counts[0])
    assert int(columns.vectors[0]) == int(scalar.vectors[0])


def test_each_column_delay_embedded(henon):
    x = henon[:800]
    y = np.cos(x)
    counts = corrsum.count(np.column_stack([x, y]), lag=2, dims=(1, 3))
    assert counts.dims == (1, 2, 3)
    assert list(counts.vectors) == [800, 798, 796]
    # Dimension 2 of two columns is the columns x(t), x(t+2), y(t), y(t+2).
    by = np.column_stack([x[:798], x[2:], y[:798], y[2:]])
    flat = corrsum.count(by, scale="raw")
    same = corrsum.count(np.column_stack([x, y]), lag=2, dims=2, scale="raw")
    assert np.array_equal(flat.counts[0], same.counts[0])


def test_the_program_counts_the_same(tmp_path, henon, corrsum_count_binary):
    x = henon[:1000]
    table = np.column_stack([x, np.sin(3 * x), x * x])
    path = tmp_path / "table.csv"
    np.savetxt(path, table, delimiter=",", header="x,s,q", comments="")
    out = subprocess.run(
        [corrsum_count_binary, str(path), "--columns", "x,s,q", "-m", "1", "2",
         "-w", "2", "--quiet"], check=True, capture_output=True, text=True).stdout
    program = json.loads(out)
    module = corrsum.count(table, dims=(1, 2), theiler=2)
    assert [c["name"] for c in program["columns"]] == ["x", "s", "q"]
    for d, row in enumerate(program["dimensions"]):
        assert row["counts"] == module.counts[d].tolist()
        assert row["scale"] == float(module.scale[d])


def test_by_hand_byte_identical_through_the_program(tmp_path, henon,
                                                    corrsum_count_binary):
    x = henon[:1000]
    np.savetxt(tmp_path / "x.txt", x, fmt="%.17g")
    np.savetxt(tmp_path / "t.txt", by_hand(x, 3), fmt="%.17g")
    run = lambda *a: json.loads(subprocess.run(  # noqa: E731
        [corrsum_count_binary, *a, "--scale", "raw", "--quiet"], check=True,
        capture_output=True, text=True).stdout)
    scalar = run(str(tmp_path / "x.txt"), "-m", "3", "3", "--no-stationarity")
    columns = run(str(tmp_path / "t.txt"), "--columns", "1,2,3")
    assert scalar["dimensions"][0]["counts"] == columns["dimensions"][0]["counts"]
    assert scalar["dimensions"][0]["scale"] == columns["dimensions"][0]["scale"]


@pytest.mark.parametrize("arguments, message", [
    (dict(dims=(1, 11)), "components"),
    (dict(scale=2.0), "scale"),
    (dict(like_corrsum=True), "like_corrsum"),
])
def test_bad_arguments(henon, arguments, message):
    table = np.column_stack([henon[:100]] * 3)
    with pytest.raises(ValueError, match=message):
        corrsum.count(table, **arguments)
