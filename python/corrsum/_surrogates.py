"""corrsum.surrogates, corrsum.surrogate_series, corrsum.rank_test: the
surrogate test's pieces, on the library of corrsum-count --surrogates."""

import numbers
from collections.abc import Sequence
from dataclasses import dataclass
from typing import Optional, Tuple

import numpy as np

from . import _engine
from ._count import _integer, _series, plan
from ._counts import CorrelationCounts, frozen, level_upper_edges

METHODS = _engine.METHODS  # the default first
SIDES = ("lower", "upper", "two-sided")
MAX_SURROGATES = 10000  # as corrsum-count --surrogates


@dataclass(frozen=True, eq=False)
class SurrogateCounts(Sequence):
    """The counts of surrogates 0 .. k - 1 of one series, a CorrelationCounts
    each (s[i], len(s), iteration), counted like the data.

    method      "iaaft", "ft" or "shuffle"
    seed        the seed; surrogate i depends on (seed, i) alone
    iterations  int array (k,): IAAFT rounds of each surrogate (0 otherwise)
    converged   bool array (k,): False where the IAAFT stopped at its limit
    surrogates  tuple of CorrelationCounts, surrogate 0 first
    max_iterations  IAAFT: the round limit (the count file's "iterations");
                None for the other methods
    counts      int64 array (k, len(dims), 100): all the counts at once
    """

    method: str
    seed: int
    iterations: np.ndarray
    converged: np.ndarray
    surrogates: Tuple[CorrelationCounts, ...]
    max_iterations: Optional[int] = None

    def __len__(self):
        return len(self.surrogates)

    def __getitem__(self, index):
        return self.surrogates[index]

    @property
    def counts(self):
        return np.stack([s.counts for s in self.surrogates])

    def __repr__(self):
        first = self.surrogates[0]
        return (f"SurrogateCounts(k={len(self)}, method={self.method!r}, seed={self.seed}, "
                f"dims={first.dims}, n={first.n}, scale_rule={first.scale_rule!r})")


def _method(method):
    if not isinstance(method, str):
        raise TypeError(f"method: expected a str, got {type(method).__name__}")
    if method not in METHODS:
        raise ValueError(f"method: expected 'iaaft', 'ft' or 'shuffle', got {method!r}")
    return method


def _k_and_seed(k, seed):
    k = _integer("k", k)
    if k < 1:
        raise ValueError(f"k: must be at least 1, got {k}")
    # corrsum-count's bound: more would not fit in a count file anyway.
    if k > MAX_SURROGATES:
        raise ValueError(f"k: must be at most {MAX_SURROGATES}, got {k}")
    seed = _integer("seed", seed)
    if not 0 <= seed < 2**64:
        raise ValueError(f"seed: expected 0 <= seed < 2**64, got {seed}")
    return k, seed


def surrogates(x, k, seed, method="iaaft", lag=1, dims=(1, 10), theiler=0,
               norm="euclidean", scale=None, threads=None):
    """Counts k surrogates of x like corrsum.count counts x.

    k, seed      surrogates 0 .. k - 1 of this seed (0 <= seed < 2**64): the
                 same as corrsum-count --surrogates K --seed S, on every run
                 and thread count
    method       "iaaft" (the value distribution exactly, the spectrum
                 approximately), "ft" (phase randomisation: the spectrum) or
                 "shuffle" (the values in random order)
    lag, dims, theiler, norm, threads   as for corrsum.count
    scale        None: corrsum.count's default rule applied to each surrogate
                 as corrsum-count applies it: the largest squared norm of the
                 surrogate's delay vectors about the *data's* mean (see
                 docs/surrogates.md); a number or one per dimension: that
                 squared scale for all

    Returns a SurrogateCounts: a CorrelationCounts per surrogate, which
    corrsum.d2 takes like the data's. The GIL is released while counting;
    Ctrl-C ends it once the surrogates in hand are counted.
    """
    k, seed = _k_and_seed(k, seed)
    method = _method(method)
    p = plan(x, lag, dims, theiler, norm, scale, False, threads)
    counts, vectors, scales, iterations, converged = _engine.count_surrogates(
        p.x, method, k, seed, p.lag, p.dims, p.theiler, p.norm,
        [] if p.scale_rule == "centred" else p.scale, p.threads)
    vectors = frozen(vectors)
    edges = level_upper_edges()
    rows = []
    for i in range(k):
        table = frozen(counts[i].copy())
        rows.append(CorrelationCounts(
            counts=table, edges=edges, pairs=frozen(table.sum(axis=1)),
            dims=tuple(p.dims), vectors=vectors, scale=frozen(scales[i].copy()),
            n=int(p.x.size), lag=p.lag, theiler=p.theiler, norm=p.norm,
            scale_rule=p.scale_rule))
    return SurrogateCounts(method=method, seed=seed, iterations=frozen(iterations),
                           converged=frozen(converged), surrogates=tuple(rows),
                           max_iterations=_engine.MAX_ITERATIONS if method == "iaaft"
                           else None)


def end_matched(x):
    """The stretch of x whose first and last values and slopes match best, as
    a slice: corrsum-count counts x[corrsum.end_matched(x)], the data and its
    surrogates alike, when it makes iaaft or ft surrogates (its JSON's
    "end_matching" gives the same stretch, 1-based). Fourier surrogates treat
    the series as periodic; a jump between its ends would make them rougher
    than the data (docs/surrogates.md)."""
    first, length, _, _ = _engine.end_matched(_series(x))
    return slice(first, first + length)


def surrogate_series(x, k, seed, method="iaaft"):
    """Surrogates 0 .. k - 1 of x themselves: a float64 array (k, len(x)),
    the series that corrsum.surrogates(x, k, seed, method) counts."""
    k, seed = _k_and_seed(k, seed)
    method = _method(method)
    values, _, _ = _engine.surrogate_series(_series(x), method, k, seed)
    return values


def rank_test(data, surrogates, side="lower", alpha=0.05):
    """The rank test of a statistic (e.g. D2 over one range and dimensions)
    against its values on the surrogates.

    data        the data's value (not NaN)
    surrogates  the surrogates' values; NaN (no value) counts as a tie
    side        "lower" (determinism lowers D2: the default), "upper" or
                "two-sided"
    Returns {"side", "alpha", "count", "rank", "p", "rejected", "undefined"}:
    rank 1 .. K + 1 of the data (1 the most extreme), p = rank / (K + 1)
    (two-sided: min(1, 2 rank / (K + 1))), rejected when p <= alpha.
    """
    if isinstance(data, bool) or not isinstance(data, numbers.Real):
        raise TypeError(f"data: expected a number, got {type(data).__name__}")
    if np.isnan(data):
        raise ValueError("data: is NaN: the data has no value of the statistic")
    values = np.asarray(surrogates if surrogates is not None else [], dtype=np.float64)
    if values.ndim != 1 or values.size == 0:
        raise ValueError("surrogates: expected a 1-D sequence of at least one value")
    if not isinstance(side, str) or side not in SIDES:
        raise ValueError(f"side: expected 'lower', 'upper' or 'two-sided', got {side!r}")
    if isinstance(alpha, bool) or not isinstance(alpha, numbers.Real) or not 0 < alpha < 1:
        raise ValueError(f"alpha: expected 0 < alpha < 1, got {alpha!r}")
    return _engine.rank_test(float(data), values.tolist(), side, float(alpha))
