"""corrsum.d2: corrsum-d2's estimate of the counts, computed in process by
the program's own analysis (bound from C++, not rewritten here)."""

import math
import numbers
import os

import numpy as np

from . import _engine
from ._counts import CorrelationCounts
from ._surrogates import SurrogateCounts


def _pair(name, value, kind):
    if isinstance(value, (str, bytes)) or not hasattr(value, "__len__") or len(value) != 2:
        raise TypeError(f"{name}: expected a pair ({kind}, {kind})")
    for v in value:
        if isinstance(v, bool) or not isinstance(v, numbers.Integral if kind == "int"
                                                 else numbers.Real):
            raise TypeError(f"{name}: expected a pair ({kind}, {kind}), "
                            f"got {type(v).__name__}")
    return value


def _check_surrogates(counts, surrogates):
    """The surrogates must be counted like the data, or the test compares
    unlike things."""
    if not isinstance(surrogates, SurrogateCounts):
        raise TypeError(f"surrogates: expected a SurrogateCounts (corrsum.surrogates), "
                        f"got {type(surrogates).__name__}")
    if counts.vectors is None:
        raise ValueError("surrogates: only for counts with their vectors "
                         "(corrsum.count or a count file), not a results file's")
    for i, s in enumerate(surrogates):
        for key in ("dims", "n", "lag", "theiler", "norm", "scale_rule"):
            if getattr(s, key) != getattr(counts, key):
                raise ValueError(f"surrogates: surrogate {i} has {key} "
                                 f"{getattr(s, key)!r}, the data {getattr(counts, key)!r}: "
                                 f"count them with the data's options")
        if not np.array_equal(s.vectors, counts.vectors):
            raise ValueError(f"surrogates: surrogate {i} has other vectors than the data")


class D2Result(dict):
    """corrsum-d2's JSON object (a dict, equal to the parsed --json output),
    with the table behind it as arrays:

    dims    the embedding dimensions, one per row
    r       float64 (99,): r / rmax at the level boundaries 1..99
    c       float64 (len(dims), 99): the correlation sums C(r)
    slopes  float64 (len(dims), 99): the local slopes over one doubling
            around each boundary (NaN where there is none)
    in_range  bool (len(dims), 99): the boundaries and dimensions of the
            estimate
    name    what the counts came from (for the figure's title)

    Its repr is one line, the estimate and its warnings, as a notebook shows
    it; dict(result) or json.dumps(result) show every field.
    """

    def __repr__(self):
        d = self.get("d2") or {}
        if d.get("value") is None:
            text = f"D2 = none: {d.get('reason')}"
        else:
            (lo, hi), (r1, r2), (a, b) = d["interval"], d["range"], d["dims"]
            text = (f"D2 = {d['value']:.3g}, interval {lo:.3g} .. {hi:.3g}, "
                    f"r/rmax {r1:.2g} .. {r2:.2g}, dimensions {a} to {b}")
        n = len(self.get("warnings") or [])
        return (f"D2Result({text}; {n} warning{'' if n == 1 else 's'}; "
                f"keys {', '.join(self)})")

    def __init__(self, fields, table, name):
        super().__init__(fields)
        rows = [line.split(",") for line in table.splitlines()[1:]]
        dims = sorted({int(row[0]) for row in rows})
        shape = (len(dims), 99)
        self.dims = tuple(dims)
        # Counts below a bound have rows only up to the bound: the
        # boundaries above it take their r from the level grid, at the
        # table's ten digits.
        self.r = np.array([float(f"{e:.10g}") for e in _engine.level_upper_edges()[:99]])
        for row in rows:
            self.r[int(row[1]) - 1] = float(row[2])
        self.c = np.full(shape, np.nan)
        self.slopes = np.full(shape, np.nan)
        self.in_range = np.zeros(shape, dtype=bool)
        for row in rows:
            d, level = dims.index(int(row[0])), int(row[1]) - 1
            self.c[d, level] = float(row[5])
            if row[7]:
                self.slopes[d, level] = float(row[7])
            self.in_range[d, level] = row[8] == "1"
        self.name = name


def d2(counts, range=None, dims=None, theiler=None, data=None, surrogates=None,
       two_sided=False, dt=None):
    """The correlation dimension of the counts, as `corrsum-d2 FILE --json`.

    counts   a CorrelationCounts (corrsum.count, corrsum.read, corrsum.dask.count)
    range    (r1, r2), 0 < r1 < r2: fit over r1 <= r/rmax <= r2 instead of the
             plateaus found automatically (--range R1 R2)
    dims     (a, b): use dimensions a to b instead of the saturated ones
             (--dims A B); both among counts.dims
    theiler  with data: leave out the pairs of vectors |i - j| <= theiler
    data     the file of the series that made a results file (--data SERIES
             --theiler W), read as corrsum reads it; only for the counts of
             corrsum's results files (count files and corrsum.count carry
             their window already: count with theiler= instead)
    dt       the sampling interval (--dt DT): K2 per time unit, not per step

    Returns the JSON object of corrsum-d2 as a dict (a D2Result, which also
    holds the correlation sums and local slopes as arrays), the same field
    for field but for the program's record of its run ("run"):
      "series"        counts read from a count file only: {"input", "column",
                      "column_name"}, the file and column counted
      "d2"            {"value", "interval", "range", "dims", "reason"}: the
                      estimate where D2(m) saturates, its interval, the r/rmax
                      range and dimensions it comes from; or value None and
                      the reason
      "takens"        {"value", "interval", "cutoff"}: the maximum-likelihood
                      estimate at its cutoff r/rmax
      "per_dimension" [{"m", "d2", "interval"}]: D2(m) over its own range
      "counted_below" counts below a bound only: the bound as r/rmax, where
                      C and every fit end
      "warnings"      [{"code", "text"}]: the counts' own warnings (a count
                      file's), then the estimate's; each a short stable code
                      and one sentence (docs/dimension.md, "Warnings")
      "k2"            {"value", "interval", "range", "dims", "reason", "unit",
                      "per_dimension"}: the correlation entropy, where
                      K2(m) = ln(C_m / C_m+1) / lag settles
      "noise"         {"value", "interval", "dims", "bound", "cap", "reason", "unit",
                      "per_dimension"}: the level of Gaussian measurement
                      noise as a fraction of the standard deviation, or why
                      it is not detectable
      "surrogates"    with surrogates only: {"method", "count", "seed",
                      "statistic", "default_range", "range", "dims", "side",
                      "alpha", "data", "values", "rank", "p", "rejected",
                      "undefined", "reason"}: the mean local slope of the data
                      and of each surrogate (None where C rises from 0 or
                      where it has none), the data's rank among them and the
                      side it lies on ("data_side", "below", "above")
                      (docs/surrogates.md, section 8)
      "stationarity"  counts with stationarity evidence (corrsum.read of a
                      count file) only: the test of the halves of the series
                      (docs/dimension.md, "Stationarity"); a nonstationary
                      series or a random walk also warns, and may make the
                      estimate none
    """
    if not isinstance(counts, CorrelationCounts):
        hint = " (corrsum.read(path) reads a file)" \
            if isinstance(counts, (str, bytes, os.PathLike)) else ""
        raise TypeError(f"counts: expected a CorrelationCounts, got "
                        f"{type(counts).__name__}{hint}")
    if range is not None:
        r1, r2 = (float(v) for v in _pair("range", range, "number"))
        if not (math.isfinite(r1) and math.isfinite(r2) and 0 < r1 < r2):
            raise ValueError(f"range: expected 0 < r1 < r2, got ({r1!r}, {r2!r})")
        range = (r1, r2)
    if dims is not None:
        a, b = (int(v) for v in _pair("dims", dims, "int"))
        if a > b:
            raise ValueError(f"dims: expected a <= b, got ({a}, {b})")
        if not counts.dims or a < counts.dims[0] or b > counts.dims[-1]:
            held = (f"dimensions {counts.dims[0]} to {counts.dims[-1]}"
                    if counts.dims else "no dimensions")
            raise ValueError(f"dims: ({a}, {b}) is not among the counts, which hold {held}")
        dims = (a, b)
    if (theiler is None) != (data is None):
        raise ValueError("theiler: theiler and data go together "
                         "(the window, and the series of the results file)")
    if data is not None:
        if isinstance(theiler, bool) or not isinstance(theiler, numbers.Integral):
            raise TypeError(f"theiler: expected an integer, got {type(theiler).__name__}")
        theiler = int(theiler)
        if theiler < 0:
            raise ValueError(f"theiler: must not be negative, got {theiler}")
        if not isinstance(data, (str, os.PathLike)):
            raise TypeError(f"data: expected the series' file name, got "
                            f"{type(data).__name__}")
        if counts.vectors is not None:
            raise ValueError("data: only for the counts of corrsum's results files; "
                             "these carry their window already (count with theiler=)")
        data = os.fspath(data)
        if not os.path.isfile(data):
            raise FileNotFoundError(f"data: no such file: {data}")
    if dt is not None:
        if isinstance(dt, bool) or not isinstance(dt, numbers.Real):
            raise TypeError(f"dt: expected a number, got {type(dt).__name__}")
        dt = float(dt)
        if not (math.isfinite(dt) and dt > 0):
            raise ValueError(f"dt: must be positive and finite, got {dt!r}")
        # As corrsum-d2 --dt: K2 per time unit stays a finite number.
        if not 1e-300 <= dt <= 1e300:
            raise ValueError(f"dt: must lie in 1e-300 .. 1e300, got {dt!r}")
    if not isinstance(two_sided, bool):
        raise TypeError(f"two_sided: expected True or False, got {type(two_sided).__name__}")
    if surrogates is not None and counts.surrogates is not None:
        raise ValueError("surrogates: the counts carry surrogates of their own "
                         f"(from {counts.source or 'corrsum.read'}); give one or the other")
    if surrogates is None:
        surrogates = counts.surrogates
    if surrogates is not None and counts.below is not None:
        raise ValueError("surrogates: not with counts below a bound (count the data "
                         "without below= for the surrogate test)")
    if surrogates is not None:
        _check_surrogates(counts, surrogates)
    vectors = None if counts.vectors is None else [int(v) for v in counts.vectors]
    extra = {}
    if surrogates is not None:
        extra = dict(surrogate_method=surrogates.method, surrogate_seed=int(surrogates.seed),
                     surrogate_counts=surrogates.counts,
                     surrogate_zmax=np.stack([s.scale for s in surrogates]),
                     two_sided=two_sided)
    arguments = dict(
        dims=list(counts.dims), counts=np.asarray(counts.counts, dtype=np.int64),
        vectors=vectors, zmax=[float(z) for z in counts.scale],
        theiler=int(counts.theiler), norm=counts.norm,
        # The window of a results file and K2 need the lag (32 bits in files).
        lag=counts.lag if counts.lag is not None and 0 < counts.lag <= 2**31 - 1
        else None,
        range=range, use_dims=dims, data=data, window=theiler, dt=dt,
        warnings=[(str(c), str(t)) for c, t in counts.warnings],
        stationarity=counts.stationarity, acf_time=counts.acf_time,
        ami_minimum=counts.ami_minimum, below=counts.below,
        above=None if counts.above is None else [int(a) for a in counts.above],
        sd=None if counts.sd is None else float(counts.sd), **extra)
    result = _engine.d2_result(**arguments)
    table = _engine.d2_result(**arguments, table=True)
    if counts.series is not None:
        result = {"series": dict(counts.series), **result}
    return D2Result(result, table, counts.source or "counts")
