"""The result type shared by counting and reading."""

from dataclasses import dataclass
from typing import Optional, Tuple

import numpy as np

from . import _engine

LEVELS = _engine.LEVELS


def level_upper_edges():
    """The upper edge of each level as r / sqrt(scale); level 100: +inf."""
    edges = _engine.level_upper_edges()
    edges.setflags(write=False)
    return edges


@dataclass(frozen=True, eq=False)
class CorrelationCounts:
    """Pair counts by level, one row per embedding dimension.

    counts    int64 array (len(dims), 100): counts[d, l - 1] is the number of
              pairs of dimension dims[d] at level l
    edges     float64 array (100,): upper edge of each level as r / sqrt(scale)
              (the last is +inf)
    pairs     int64 array (len(dims),): pairs of each dimension (the row sums
              of counts, plus above when there is a bound)
    dims      the embedding dimensions, one per row
    vectors   int64 array: delay vectors of each dimension (None if unknown)
    scale     float64 array: the squared scale each row's levels are relative
              to (NaN where unknown, as in corrsum's results files)
    n         values in the series (None if unknown)
    lag, theiler, norm
    scale_rule  "centred" (the default), "corrsum" (like_corrsum=True) or
              "given" (scale passed by the caller)
    source    the file read, or None
    rounded   True when some counts were read as 7 significant digits
    surrogates  the SurrogateCounts of a count file made with --surrogates
              (corrsum.read), else None
    warnings  a count file's warnings, ((code, text), ...); corrsum.d2
              carries them on
    series    a count file's {"input", "column", "column_name"}: the file
              and column counted (corrsum.read), else None
    stationarity  a count file's stationarity evidence (corrsum.read): the
              counts within each half of the series and across them, and
              the values' test, which corrsum.d2 tests as corrsum-d2 does
              (docs/dimension.md, "Stationarity"); else None
    acf_time, ami_minimum  the series' autocorrelation time (its fall to 1/e)
              and the first minimum of its auto mutual information, in steps
              (corrsum.count, or a count file's "embedding"); corrsum.d2
              warns when the lag or the window looks unsafe against them
    below     None, or the bound level: only the levels below it were
              counted (their counts are exact, the rest 0)
    above     with a bound, int64 array (len(dims),): the pairs at or above
              it in each dimension
    """

    counts: np.ndarray
    edges: np.ndarray
    pairs: np.ndarray
    dims: Tuple[int, ...]
    vectors: Optional[np.ndarray]
    scale: np.ndarray
    n: Optional[int]
    lag: int
    theiler: int
    norm: str
    scale_rule: str
    source: Optional[str] = None
    rounded: bool = False
    surrogates: Optional["SurrogateCounts"] = None  # noqa: F821 (corrsum._surrogates)
    warnings: Tuple[Tuple[str, str], ...] = ()
    series: Optional[dict] = None
    stationarity: Optional[dict] = None
    acf_time: Optional[int] = None
    ami_minimum: Optional[int] = None
    below: Optional[int] = None
    above: Optional[np.ndarray] = None

    @property
    def like_corrsum(self):
        return self.scale_rule == "corrsum"

    def row(self, dim):
        """The 100 counts of embedding dimension dim."""
        try:
            return self.counts[self.dims.index(dim)]
        except ValueError:
            raise ValueError(f"dim: {dim} is not among the dimensions {self.dims}") from None

    def sums(self):
        """Correlation sums: the fraction of pairs at or below each level;
        NaN from the bound level on, where the pairs were not counted."""
        with np.errstate(invalid="ignore", divide="ignore"):
            sums = np.cumsum(self.counts, axis=1) / self.pairs[:, None]
        if self.below is not None:
            sums[:, self.below - 1:] = np.nan
        return sums

    def __repr__(self):
        where = f", source={self.source!r}" if self.source else ""
        if self.surrogates is not None:
            where += (f", surrogates={len(self.surrogates)} {self.surrogates.method} "
                      f"(seed {self.surrogates.seed})")
        return (f"CorrelationCounts(dims={self.dims}, n={self.n}, lag={self.lag}, "
                f"theiler={self.theiler}, norm={self.norm!r}, "
                f"scale_rule={self.scale_rule!r}, pairs={self.pairs.tolist()}"
                + (f", below={self.below}" if self.below is not None else "")
                + f"{where})")


def frozen(array):
    array.setflags(write=False)
    return array
