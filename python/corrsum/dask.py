"""corrsum.dask.count: the counts of corrsum.count, tile by tile, on a Dask
cluster.

Each dimension's triangle of pairs is split into tiles of nearly equal pair
counts (bands of reference vectors); every tile is counted on a worker in
one thread, and the tiles' counts, 64-bit integers, add up exactly to the
counts of corrsum.count.
"""

import numbers

import numpy as np

from . import _engine
from ._count import plan

TILES_PER_THREAD = 4  # spare tiles so that a slow worker does not hold up the end


def _count_tile(x, lag, dim, vectors, theiler, norm, zmax, tile):
    return _engine.count_tile(x, lag, dim, vectors, theiler, norm, zmax, tile)


def _count_part_below(x, lag, dim, vectors, theiler, norm, zmax, below, part, parts):
    return _engine.count_part_below(x, lag, dim, vectors, theiler, norm, zmax, below,
                                    part, parts)


def _worker_threads(client):
    return sum(w.get("nthreads", 1) for w in client.scheduler_info()["workers"].values())


def count(x, lag=1, dims=(1, 10), theiler=0, norm="euclidean", scale=None,
          like_corrsum=False, client=None, tiles=None, below=None):
    """corrsum.count on a Dask cluster; the same arguments and result.

    client  a dask.distributed.Client; None: the current default client
    tiles   tiles per dimension; None: 4 per worker thread of the cluster
    below   as for corrsum.count: each tile is then a part of the neighbour
            search's candidates (every part builds the search grid again, a
            few operations per vector) or, where every pair is counted, a
            band of reference vectors
    """
    from distributed import get_client  # optional dependency

    p = plan(x, lag, dims, theiler, norm, scale, like_corrsum, threads=1, below=below)
    if client is None:
        try:
            client = get_client()
        except ValueError:
            raise ValueError("client: no Dask client; pass one or create one "
                             "with dask.distributed.Client(...)") from None
    if tiles is None:
        tiles = TILES_PER_THREAD * max(1, _worker_threads(client))
    elif isinstance(tiles, bool) or not isinstance(tiles, numbers.Integral):
        raise TypeError(f"tiles: expected an integer, got {type(tiles).__name__}")
    elif tiles < 1:
        raise ValueError(f"tiles: must be at least 1, got {tiles}")
    # More tiles than vectors would be empty tasks (below a bound, one per
    # part: tiles=10**6 submitted millions of them, and 2**63 reached the
    # binding as a TypeError); the counts are the same.
    tiles = int(min(tiles, max([1] + list(p.vectors))))

    # A key of its own for every call: with the content hash as the key, a
    # count right after another on the same series could meet the previous
    # call's copy being released on the workers, and lose its data.
    series = client.scatter(p.x, broadcast=True, hash=False)
    futures = []
    for dim, vectors, zmax in zip(p.dims, p.vectors, p.scale):
        if p.below:
            for part in range(tiles):
                futures.append((dim, client.submit(
                    _count_part_below, series, p.lag, dim, vectors, p.theiler, p.norm,
                    zmax, p.below, part, tiles, pure=False)))
            continue
        for tile in _engine.split_pairs(p.x.size, p.lag, dim, vectors, p.theiler, tiles):
            futures.append((dim, client.submit(
                _count_tile, series, p.lag, dim, vectors, p.theiler, p.norm, zmax,
                tile, pure=False)))
    counts = np.zeros((len(p.dims), _engine.LEVELS), dtype=np.int64)
    row = {dim: d for d, dim in enumerate(p.dims)}
    results = client.gather([f for _, f in futures])
    for (dim, _), tile_counts in zip(futures, results):
        counts[row[dim]] += tile_counts
    return p.result(counts)
