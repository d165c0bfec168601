"""corrsum.dask.count on a local cluster of three worker processes equals
corrsum.count bit for bit."""

import numpy as np
import pytest

distributed = pytest.importorskip("distributed")

import corrsum
import corrsum.dask

# 30,000 values, dims 1 to 10: 4.5e9 pair-dimensions, a few seconds.
LARGE_N = 30_000
LARGE_DIMS = (1, 10)


@pytest.fixture(scope="module")
def client(tmp_path_factory):
    cluster = distributed.LocalCluster(n_workers=3, processes=True, threads_per_worker=1,
                                       host="127.0.0.1", dashboard_address=None,
                                       local_directory=str(tmp_path_factory.mktemp("dask")))
    with cluster, distributed.Client(cluster) as c:
        yield c


def logistic(n, r=3.9, x0=0.3):
    x = np.empty(n)
    x[0] = x0
    for i in range(1, n):
        x[i] = r * x[i - 1] * (1 - x[i - 1])
    return x


def assert_same(a, b):
    np.testing.assert_array_equal(a.counts, b.counts)
    np.testing.assert_array_equal(a.pairs, b.pairs)
    np.testing.assert_array_equal(a.scale, b.scale)
    np.testing.assert_array_equal(a.vectors, b.vectors)
    assert (a.dims, a.n, a.lag, a.theiler, a.norm, a.scale_rule) == \
        (b.dims, b.n, b.lag, b.theiler, b.norm, b.scale_rule)


def test_equals_count_on_30000_values(client):
    x = logistic(LARGE_N)
    assert_same(corrsum.dask.count(x, dims=LARGE_DIMS, client=client),
                corrsum.count(x, dims=LARGE_DIMS))


@pytest.mark.parametrize("options", [
    dict(lag=2, dims=(1, 4), theiler=3, norm="max", tiles=5),
    dict(lag=1, dims=(2, 3), tiles=1),
    dict(lag=3, dims=(1, 3), like_corrsum=True, tiles=3000),  # more tiles than rows
    dict(lag=1, dims=(1, 2), scale=[0.5, 2.0]),
])
def test_equals_count_with_every_option(client, options):
    x = logistic(1500, x0=0.41)
    tiles = options.pop("tiles", None)
    assert_same(corrsum.dask.count(x, client=client, tiles=tiles, **options),
                corrsum.count(x, **options))


def test_default_client(client):
    x = logistic(300)
    assert_same(corrsum.dask.count(x, dims=(1, 2)), corrsum.count(x, dims=(1, 2)))


def test_bad_arguments(client):
    x = logistic(300)
    with pytest.raises(ValueError, match="tiles: must be at least 1"):
        corrsum.dask.count(x, client=client, tiles=0)
    with pytest.raises(TypeError, match="tiles:"):
        corrsum.dask.count(x, client=client, tiles=2.5)
    assert_same(corrsum.dask.count(x, client=client, tiles=np.int64(2)), corrsum.count(x))
    # More tiles than vectors: as many as there are vectors (below a bound
    # there was a task for each, and 2**63 was refused by the binding).
    short = x[:300]
    for tiles in (10**6, 2**63, 2**70):
        assert_same(corrsum.dask.count(short, client=client, tiles=tiles, dims=(1, 3)),
                    corrsum.count(short, dims=(1, 3)))
    assert_same(corrsum.dask.count(short, client=client, tiles=10**6, dims=(1, 3), below=0.1),
                corrsum.count(short, dims=(1, 3), below=0.1))
    with pytest.raises(ValueError, match="dims:"):
        corrsum.dask.count(x, client=client, dims=(0, 1))
    with pytest.raises(ValueError, match="x: value 3 .* NaN"):
        corrsum.dask.count(np.r_[x[:3], np.nan, x], client=client)
    # A failure on a worker reaches the caller.
    with pytest.raises(ValueError, match="x: a squared distance overflows"):
        corrsum.dask.count([0.0, 1e300, -1e300, 0.0], dims=1, scale=1.0, client=client)


@pytest.mark.parametrize("options", [
    dict(dims=(1, 6), below=0.1, tiles=7),
    dict(lag=2, dims=(2, 4), theiler=20, norm="max", below=0.2, tiles=3),
    dict(dims=(1, 3), below="level:30", tiles=50),  # more parts than cells hold
    dict(dims=(8, 10), below=0.5, tiles=4),          # every pair: tiles of rows
])
def test_bounded_equals_count(client, options):
    x = logistic(20_000, x0=0.37)
    tiles = options.pop("tiles")
    got = corrsum.dask.count(x, client=client, tiles=tiles, **options)
    want = corrsum.count(x, **options)
    assert_same(got, want)
    np.testing.assert_array_equal(got.above, want.above)
    assert got.below == want.below
