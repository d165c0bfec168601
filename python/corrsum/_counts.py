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

    def save(self, path, input="-", column=1):
        """Writes the counts as corrsum-count's JSON, which corrsum-d2 and
        corrsum.read read: the same members and values as corrsum-count FILE
        --no-stationarity writes for the same series and options but for
        the lag and window evidence ("embedding", which only the program
        records), with `input` and `column` naming the series as FILE and
        -c would.
        Surrogates are not written (count them with corrsum-count
        --surrogates for a file that carries them)."""
        if self.vectors is None:
            raise ValueError("save: the counts of a results file have no vectors; "
                             "count the series with corrsum.count")
        if self.scale_rule not in ("centred", "raw", "corrsum"):
            raise ValueError(f"save: corrsum-count has no scale rule {self.scale_rule!r} "
                             "(count with scale=None)")
        import importlib.metadata
        import json as _json
        try:
            version = importlib.metadata.version("corrsum")
        except importlib.metadata.PackageNotFoundError:
            version = "unknown"

        def real(v):
            return "%.17g" % v if np.isfinite(v) else "null"

        text = _json.dumps
        lines = ["{",
                 '  "program": "corrsum-count",',
                 f'  "version": {text(version)},',
                 f'  "input": {text(str(input), ensure_ascii=False)},',
                 f'  "column": {int(column)},',
                 '  "column_name": null,',
                 f'  "n": {int(self.n)},',
                 f'  "lag": {int(self.lag)},',
                 f'  "theiler": {int(self.theiler)},',
                 f'  "norm": "{self.norm}",',
                 f'  "scale": "{self.scale_rule}",',
                 '  "warnings": ' + text([{"code": c, "text": t} for c, t in self.warnings],
                                         ensure_ascii=False) + ',',
                 '  "edges": [' + ", ".join(real(e) for e in self.edges) + "],",
                 '  "dimensions": [']
        rows = []
        for d, m in enumerate(self.dims):
            rows.append(
                f'    {{"m": {m}, "vectors": {int(self.vectors[d])}, '
                f'"pairs": {int(self.pairs[d])}, "scale": {real(self.scale[d])},\n'
                '     "counts": [' + ", ".join(str(int(c)) for c in self.counts[d]) + "]}")
        body = "\n".join(lines) + "\n" + ",\n".join(rows) + "\n  ]\n}\n"
        with open(path, "w", encoding="utf-8", newline="\n") as out:
            out.write(body)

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
