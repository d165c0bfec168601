"""The result type shared by counting and reading."""

import os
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
    sd        with a bound: the standard deviation of the values counted,
              the unit of corrsum.d2's noise level (which the counts no
              longer give); else None
    candidates  with a bound, from corrsum.count: the pairs each
              dimension's counter looked at, as corrsum-count records them
    embedding corrsum.count's record of the lag and the window, as the
              "embedding" member of corrsum-count's file: "values",
              "autocorrelation_time", "ami_bins", "ami_first_minimum",
              "lag" and "theiler" ({"value", "chosen", "rule"}: "default",
              "given" or "auto" with the rule's sentence); else None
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
    sd: Optional[float] = None
    embedding: Optional[dict] = None
    candidates: Optional[Tuple[int, ...]] = None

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

    def save(self, path, input="-", column=1, column_name=None):
        """Writes the counts as corrsum-count's JSON, which corrsum-d2 and
        corrsum.read read: for counts of corrsum.count, the bytes that
        corrsum-count FILE writes for the same series and options (--lag and
        --theiler as given or auto, the lag and window evidence, the
        warnings, the stationarity evidence with stationarity=True, else as
        --no-stationarity), `input`, `column` and `column_name` naming the
        series as FILE, -c and the table's header would. Surrogates are not
        written (count them with corrsum-count --surrogates for a file that
        carries them); counts below a bound from corrsum.dask.count lack
        the number of candidate pairs each dimension's search looked at."""
        if self.vectors is None:
            raise ValueError("save: the counts of a results file have no vectors; "
                             "count the series with corrsum.count")
        if self.scale_rule not in ("centred", "raw", "corrsum"):
            raise ValueError(f"save: corrsum-count has no scale rule {self.scale_rule!r} "
                             "(count with scale=None)")
        if not isinstance(path, (str, bytes, os.PathLike)):
            raise TypeError(f"path: expected a file name, got {type(path).__name__}")
        text = self._count_json(input, column, column_name).encode("utf-8")
        # corrsum-count's writer: a link or file planted by another user in
        # a shared sticky directory is refused, and a failed write leaves
        # the previous file (or none), never a part of the new one.
        error = _engine.write_file(os.fsencode(path), text)
        if error:
            raise OSError(error, os.strerror(error), os.fsdecode(path))

    def _count_json(self, input, column, column_name):
        """corrsum-count's layout (src/count/report.cpp), member by member."""
        import importlib.metadata
        import json as _json
        try:
            version = importlib.metadata.version("corrsum")
        except importlib.metadata.PackageNotFoundError:
            version = "unknown"

        def real(v):
            return "%.17g" % v if np.isfinite(v) else "null"

        def text(s):
            return _json.dumps(s, ensure_ascii=False)

        def optional(v):
            return "null" if v is None else str(int(v))

        def counts(row):
            return "[" + ", ".join(str(int(c)) for c in row) + "]"

        def setting(s):
            rule = "null" if s["rule"] is None else text(s["rule"])
            return (f'{{"value": {int(s["value"])}, "chosen": {text(s["chosen"])}, '
                    f'"rule": {rule}}}')

        out = ["{\n",
               '  "program": "corrsum-count",\n',
               f'  "version": {text(version)},\n',
               f'  "input": {text(str(input))},\n',
               f'  "column": {int(column)},\n',
               f'  "column_name": {"null" if column_name is None else text(column_name)},\n',
               f'  "n": {int(self.n)},\n',
               f'  "lag": {int(self.lag)},\n',
               f'  "theiler": {int(self.theiler)},\n',
               f'  "norm": "{self.norm}",\n',
               f'  "scale": "{self.scale_rule}",\n']
        e = self.embedding
        if e is not None:
            out.append(
                f'  "embedding": {{"values": {int(e["values"])}, '
                f'"autocorrelation_time": {optional(e["autocorrelation_time"])}, '
                f'"ami_bins": {int(e["ami_bins"])}, '
                f'"ami_first_minimum": {optional(e["ami_first_minimum"])},\n'
                f'    "lag": {setting(e["lag"])},\n'
                f'    "theiler": {setting(e["theiler"])}}},\n')
        out.append('  "warnings": ' + (
            "[]" if not self.warnings else
            "[" + ",".join(f'\n    {{"code": {text(c)}, "text": {text(w)}}}'
                           for c, w in self.warnings) + "\n  ]") + ",\n")
        if self.below is not None:
            out.append(f'  "below": {{"level": {int(self.below)}, '
                       f'"edge": {real(self.edges[self.below - 2])}, '
                       f'"sd": {real(self.sd) if self.sd is not None else "null"}}},\n')
        out.append('  "edges": [' + ", ".join(real(v) for v in self.edges) + "],\n")
        rows = []
        for d, m in enumerate(self.dims):
            row = (f'    {{"m": {m}, "vectors": {int(self.vectors[d])}, '
                   f'"pairs": {int(self.pairs[d])}, "scale": {real(self.scale[d])},\n'
                   f'     "counts": {counts(self.counts[d])}')
            if self.below is not None:
                row += f',\n     "above": {int(self.above[d])}'
                if self.candidates is not None:
                    row += f', "candidates": {int(self.candidates[d])}'
            rows.append(row + "}")
        out.append('  "dimensions": [' + ("\n" + ",\n".join(rows) + "\n  ]"
                                          if rows else "]"))
        s = self.stationarity
        if s is not None:
            def part(key, vectors):
                table = s[key]
                return [(f'"{key}": {{' + (f'"vectors": {int(table["vectors"][d])}, '
                                           if vectors else "")
                         + f'"pairs": {int(table["counts"][d].sum())}, '
                         f'"counts": {counts(table["counts"][d])}}}')
                        for d in range(len(self.dims))]
            first, second, cross = (part("first", True), part("second", True),
                                    part("cross", False))
            decay = "null" if s["decay"] is None else real(s["decay"])
            out.append(
                ',\n  "stationarity": {"values": '
                f'{{"first": {int(s["first_values"])}, "second": {int(s["second_values"])}, '
                f'"ks": {real(s["ks"])}, "effective": [{real(s["effective"][0])}, '
                f'{real(s["effective"][1])}], "p": {real(s["p"])}}},\n'
                f'    "persistence": {{"decay": {decay}, "horizon": {int(s["horizon"])}, '
                f'"random_walk": {"true" if s["random_walk"] else "false"}}},\n'
                '    "dimensions": [' + (
                    "".join((",\n" if d else "\n") +
                            f'      {{"m": {m},\n       {first[d]},\n       '
                            f'{second[d]},\n       {cross[d]}}}'
                            for d, m in enumerate(self.dims)) + "\n    ]}"
                    if self.dims else "]}"))
        out.append("\n}\n")
        return "".join(out)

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
