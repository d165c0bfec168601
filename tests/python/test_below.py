"""corrsum.count(..., below=R): the levels below the bound equal those of
the full count, the rest are one total per dimension."""

import numpy as np
import pytest

import corrsum


def henon(n):
    x, y, out = 0.1, 0.0, np.empty(n)
    for i in range(n):
        x, y = 1 - 1.4 * x * x + y, 0.3 * x
        out[i] = x
    return out


@pytest.mark.parametrize("options", [
    dict(dims=(1, 5), below=0.1),
    dict(dims=(2, 4), below=0.05, theiler=15, norm="max"),
    dict(dims=(1, 3), below="level:40", lag=2, threads=1),
    dict(dims=(3, 3), below=0.3, like_corrsum=True),
])
def test_bounded_levels_equal_the_full_count(options):
    x = henon(12_000)
    below = options.pop("below")
    full = corrsum.count(x, **options)
    got = corrsum.count(x, below=below, **options)
    level = got.below
    assert level == (40 if below == "level:40" else corrsum._engine.level_below_ratio(below))
    np.testing.assert_array_equal(got.counts[:, :level - 1], full.counts[:, :level - 1])
    assert not got.counts[:, level - 1:].any()
    np.testing.assert_array_equal(got.above, full.counts[:, level - 1:].sum(axis=1))
    np.testing.assert_array_equal(got.pairs, full.pairs)
    sums = got.sums()
    np.testing.assert_array_equal(sums[:, :level - 1], full.sums()[:, :level - 1])
    assert np.isnan(sums[:, level - 1:]).all()


@pytest.mark.parametrize("below, error", [
    (0, ValueError), (-0.5, ValueError), (1e9, ValueError), (float("nan"), ValueError),
    ("level:1", ValueError), ("level:101", ValueError), ("0.1", ValueError),
    (True, TypeError), ([0.1], TypeError),
])
def test_bad_bounds(below, error):
    with pytest.raises(error, match="below"):
        corrsum.count(henon(100), dims=(1, 2), below=below)


def test_d2_of_bounded_counts_fits_below_the_bound(tmp_path):
    x = henon(8000)
    full = corrsum.d2(corrsum.count(x, dims=(1, 6)))
    counts = corrsum.count(x, dims=(1, 6), below=0.2)
    bounded = corrsum.d2(counts)
    assert bounded["d2"]["value"] is not None
    assert 0.2 <= bounded["d2"]["range"][1] <= bounded["counted_below"] < 0.22
    assert "counted_below" not in full
    assert abs(bounded["d2"]["value"] - full["d2"]["value"]) < 0.1
    # Read back from corrsum-count's own file, the same.
    import json, os, subprocess
    binary = os.environ.get("CORRSUM_COUNT_BINARY")
    if not binary:
        pytest.skip("no corrsum-count to compare with")
    series = tmp_path / "h.txt"
    np.savetxt(series, x)
    out = tmp_path / "h.json"
    subprocess.run([binary, "--quiet", "-m", "1", "6", "--below", "0.2", "-o", str(out),
                    str(series)], check=True)
    read = corrsum.read(str(out))
    assert read.below == counts.below
    np.testing.assert_array_equal(read.counts, counts.counts)
    np.testing.assert_array_equal(read.above, counts.above)
    np.testing.assert_array_equal(read.pairs, counts.pairs)
    assert corrsum.d2(read)["d2"] == bounded["d2"]


@pytest.mark.parametrize("level", [0.02, 0.05])
def test_noise_level_of_bounded_counts(level):
    # Noisy Hénon: the bound leaves the scales the noise bends C at, so the
    # level agrees with the all-pairs counts' (before, the unit came from the
    # pairs below the bound alone and the level from hundreds of per cent).
    x = henon(4000)
    x = x + level * x.std() * np.random.default_rng(5).standard_normal(x.size)
    full = corrsum.d2(corrsum.count(x, dims=(1, 10)))["noise"]
    counts = corrsum.count(x, dims=(1, 10), below=0.2)
    assert counts.sd == corrsum._engine.values_sd(x)
    bounded = corrsum.d2(counts)["noise"]
    assert full["value"] is not None and bounded["value"] is not None
    assert abs(bounded["value"] - full["value"]) <= 0.15 * full["value"]
    assert full["cap"] is None and bounded["cap"] > 2 * level
    # Without the standard deviation (a file of an earlier version): no level.
    import dataclasses
    unknown = corrsum.d2(dataclasses.replace(counts, sd=None))["noise"]
    assert unknown["value"] is None and "standard deviation" in unknown["reason"]
