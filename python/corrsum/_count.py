"""corrsum.count: argument checks, the pairs of each dimension, the scale."""

import dataclasses
import math
import numbers
import warnings
from dataclasses import dataclass
from typing import List

import warnings

import numpy as np

from . import _engine
from ._counts import LEVELS, CorrelationCounts, frozen, level_upper_edges

NORMS = ("euclidean", "max")
MAX_LAG = 2**62  # far beyond any series, and (dims - 1) * lag stays in 64 bits
MAX_THEILER = 2**63 - 1  # the engine's window is a signed 64-bit count


def _integer(name, value):
    # bool is an int in Python, but lag=True is a mistake, not a lag of 1.
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name}: expected an integer, got {type(value).__name__}")
    return int(value)


def _series(x):
    if isinstance(x, (str, bytes)):
        raise TypeError("x: expected a 1-D array of numbers, got str")
    try:
        array = np.asarray(x)
    except Exception as error:  # ragged lists and the like
        raise TypeError(f"x: expected a 1-D array of numbers ({error})") from None
    if array.dtype.kind not in "iuf":
        raise TypeError(f"x: expected real numbers, got dtype {array.dtype}")
    if array.ndim != 1:
        raise ValueError(f"x: expected a 1-D series, got shape {array.shape}")
    if array.size == 0:
        raise ValueError("x: empty series")
    # A copy, checked and counted: another thread that writes into the
    # caller's array during a count cannot change the values counted (or
    # put a NaN past the check). It costs 8 bytes a value, once.
    values = np.array(array, dtype=np.float64, order="C", copy=True)
    if array.dtype.kind in "iu" and (int(array.max()) > 2**53 or int(array.min()) < -2**53):
        raise ValueError("x: integers beyond 2**53 do not convert exactly to float64")
    if array.dtype.kind == "f" and array.dtype.itemsize > 8 and \
            not np.array_equal(values.astype(array.dtype), array, equal_nan=True):
        raise ValueError(f"x: values of dtype {array.dtype} do not convert exactly "
                         "to float64")
    bad = ~np.isfinite(values)
    if bad.any():
        i = int(np.argmax(bad))
        what = "NaN" if math.isnan(values[i]) else "infinite"
        raise ValueError(f"x: value {i} (0-based) is {what}")
    return values


def _dims(dims):
    if isinstance(dims, numbers.Integral) and not isinstance(dims, bool):
        low = high = int(dims)
    else:
        if isinstance(dims, (str, bytes)) or not hasattr(dims, "__len__") \
                or len(dims) != 2:
            raise TypeError("dims: expected (first, last) or one dimension")
        low, high = (_integer("dims", d) for d in dims)
    if not 1 <= low <= high <= _engine.MAX_DIM:
        raise ValueError(f"dims: expected 1 <= first <= last <= {_engine.MAX_DIM}, "
                         f"got ({low}, {high})")
    return list(range(low, high + 1))


def _given_scale(scale, count):
    def one(value):
        if isinstance(value, bool) or not isinstance(value, numbers.Real):
            raise TypeError(f"scale: expected a number, got {type(value).__name__}")
        value = float(value)
        if not (math.isfinite(value) and value > 0):
            raise ValueError(f"scale: must be positive and finite, got {value!r}")
        return value

    if isinstance(scale, numbers.Real) and not isinstance(scale, bool):
        return [one(scale)] * count
    if isinstance(scale, (str, bytes)) or not hasattr(scale, "__len__"):
        raise TypeError("scale: expected None, a number or one number per dimension")
    if len(scale) != count:
        raise ValueError(f"scale: expected {count} values (one per dimension), "
                         f"got {len(scale)}")
    return [one(v) for v in scale]


@dataclass(frozen=True)
class Plan:
    """The checked arguments and the pairs of every dimension."""
    x: np.ndarray
    lag: int
    dims: List[int]
    vectors: List[int]
    theiler: int
    norm: str
    scale: List[float]
    scale_rule: str
    threads: int
    below: int = 0  # 0: every level
    no_pairs: str = None  # corrsum-count's "no-pairs" warning, if any

    def result(self, counts):
        counts = np.asarray(counts, dtype=np.int64).reshape(len(self.dims), -1)
        above = None
        pairs = counts.sum(axis=1)
        if self.below:
            pairs = np.array([_engine.pair_count(v, self.theiler) for v in self.vectors],
                             dtype=np.int64)
            above = frozen(pairs - counts.sum(axis=1))
        return CorrelationCounts(
            counts=frozen(counts),
            edges=level_upper_edges(),
            pairs=frozen(pairs),
            dims=tuple(self.dims),
            vectors=frozen(np.array(self.vectors, dtype=np.int64)),
            scale=frozen(np.array(self.scale, dtype=np.float64)),
            n=int(self.x.size),
            lag=self.lag,
            theiler=self.theiler,
            norm=self.norm,
            scale_rule=self.scale_rule,
            below=self.below or None,
            above=above,
            warnings=(("no-pairs", self.no_pairs),) if self.no_pairs else (),
            # The pairs above a bound no longer give the noise level's unit.
            sd=_engine.values_sd(self.x) if self.below else None,
        )


def _zero_scale_message(used, m, rule):
    """corrsum-count's words for a dimension with pairs and the scale 0: its
    values all alike, or their squares below binary64."""
    where = " about the mean" if rule == "centred" else ""
    if (used == used[0]).all():
        return (f"x: every delay vector of dimension {m} has norm 0"
                + (" about the mean (a constant series)" if rule == "centred"
                   else " (every value is 0)")
                + ": nothing to scale the levels by")
    return (f"x: values too small: the squared norms of the delay vectors of dimension "
            f"{m}{where} underflow binary64; multiply the values by a power of ten")


def _below(below):
    """The bound level of below: None, a ratio r / rmax > 0, or "level:L"."""
    if below is None:
        return 0
    last_edge = float(level_upper_edges()[LEVELS - 2])
    if isinstance(below, str):
        if below.startswith("level:") and below[6:].isdigit() and \
                2 <= int(below[6:]) <= LEVELS:
            return int(below[6:])
        raise ValueError(f"below: expected a ratio r/rmax or 'level:L' with L "
                         f"from 2 to {LEVELS}, got {below!r}")
    if isinstance(below, bool) or not isinstance(below, numbers.Real):
        raise TypeError(f"below: expected a number or 'level:L', got "
                        f"{type(below).__name__}")
    ratio = float(below)
    if not (ratio > 0 and ratio <= last_edge):
        raise ValueError(f"below: expected a ratio r/rmax above 0 and at most "
                         f"{last_edge:.4g}, got {below!r}")
    return _engine.level_below_ratio(ratio)


def _check_lag(lag):
    lag = _integer("lag", lag)
    if lag < 1:
        raise ValueError(f"lag: must be at least 1, got {lag}")
    if lag > MAX_LAG:
        raise ValueError(f"lag: must be at most {MAX_LAG}, got {lag}")
    return lag


def _check_theiler(theiler):
    theiler = _integer("theiler", theiler)
    if theiler < 0:
        raise ValueError(f"theiler: must not be negative, got {theiler}")
    if theiler > MAX_THEILER:
        raise ValueError(f"theiler: must be at most {MAX_THEILER}, got {theiler}")
    return theiler


def plan(x, lag=1, dims=(1, 10), theiler=0, norm="euclidean", scale=None,
         like_corrsum=False, threads=None, below=None):
    """Checks the arguments of count and finds the vectors and scales."""
    x = _series(x)
    below_level = _below(below)
    lag = _check_lag(lag)
    dim_list = _dims(dims)
    theiler = _check_theiler(theiler)
    if not isinstance(norm, str):
        raise TypeError(f"norm: expected a str, got {type(norm).__name__}")
    if norm not in NORMS:
        raise ValueError(f"norm: expected 'euclidean' or 'max', got {norm!r}")
    if not isinstance(like_corrsum, bool):
        raise TypeError(f"like_corrsum: expected True or False, got "
                        f"{type(like_corrsum).__name__}")
    if threads is None:
        threads = 0  # the engine's default: CORRSUM_THREADS or every core
    else:
        threads = _integer("threads", threads)
        if not 1 <= threads <= _engine.MAX_THREADS:
            raise ValueError(f"threads: must lie in 1..{_engine.MAX_THREADS}, "
                             f"got {threads}")

    if like_corrsum:
        # corrsum leaves out the last vector of every dimension and has only
        # the Euclidean norm and no Theiler window.
        if theiler != 0:
            raise ValueError("theiler: must be 0 with like_corrsum=True")
        if norm != "euclidean":
            raise ValueError("norm: must be 'euclidean' with like_corrsum=True")
        if scale is not None:
            raise ValueError("scale: must be None with like_corrsum=True "
                             "(corrsum's own scale is used)")
        rule = "corrsum"
    else:
        rule = "centred" if scale is None else "given"
    # corrsum-count's rule (engine::CountRule): its vectors, and its scales
    # unless they are given.
    vectors, zmax = _engine.rule_scales(x, lag, dim_list, norm, rule)
    # As corrsum-count: a dimension without pairs is counted (0 pairs, scale
    # 0), with a word about it.
    pairs = [max(0, v - theiler - 1) * max(0, v - theiler) // 2 for v in vectors]
    no_pairs = None
    for m, v, p in zip(dim_list, vectors, pairs):
        if p == 0:
            no_pairs = (f"dimension {m}" + (" and above have" if m < dim_list[-1]
                                            else " has")
                        + f" no pairs ({v} vector{'' if v == 1 else 's'}"
                        + (f", window {theiler}" if theiler else "") + ")")
            warnings.warn(no_pairs, stacklevel=3)
            break

    if rule == "given":
        zmax = _given_scale(scale, len(dim_list))
    for m, v, p, z in zip(dim_list, vectors, pairs, zmax):
        if z == 0 and p > 0:
            raise ValueError(_zero_scale_message(x[:v + (m - 1) * lag], m, rule))
    return Plan(x, lag, dim_list, vectors, theiler, norm, list(zmax), rule, threads,
                below_level, no_pairs)


def _state_space(x):
    """The columns of a 2-D array (rows are times), each checked as a series."""
    array = np.asarray(x)
    if array.shape[1] < 1:
        raise ValueError("x: a 2-D array needs at least one column")
    return [_series(array[:, k]) for k in range(array.shape[1])]


def _columns_sd(columns):
    """As corrsum-count: the square root of the sum of the columns'
    variances, summed in long double (the square of an sd beyond 1e154
    overflows binary64)."""
    variance = np.longdouble(0)
    for c in columns:
        sd = np.longdouble(_engine.values_sd(c))
        variance += sd * sd
    return float(np.sqrt(variance))


def count_columns(columns, lag, dims, theiler, norm, scale, threads, below=None):
    """corrsum-count --columns: vectors of the columns, each delay-embedded
    in dimension m (K m components), counted as the engine's delay vectors
    of the components laid one after the other; with below, as --columns
    --below."""
    k, n = len(columns), columns[0].size
    below_level = _below(below)
    lag = _integer("lag", lag)
    if lag < 1:
        raise ValueError(f"lag: must be at least 1, got {lag}")
    if isinstance(dims, numbers.Integral) or dims != (1, 10):
        dim_list = _dims(dims)
    else:
        dim_list = [1]  # the columns alone, as corrsum-count --columns
    if k * dim_list[-1] > _engine.MAX_DIM:
        raise ValueError(f"dims: {k} columns in dimension {dim_list[-1]} make "
                         f"{k * dim_list[-1]} components; at most {_engine.MAX_DIM}")
    theiler = _check_theiler(theiler)
    if norm not in NORMS:
        raise ValueError(f"norm: expected 'euclidean' or 'max', got {norm!r}")
    if scale not in (None, "raw"):
        raise ValueError("scale: None (each column about its mean) or 'raw' "
                         "for several columns")
    threads = 0 if threads is None else _integer("threads", threads)
    means = [0.0 if scale == "raw" else _engine.series_mean(c) for c in columns]
    rows, vectors, zmax, candidates = [], [], [], []
    for m in dim_list:
        v = n - (m - 1) * lag
        if v - theiler - 1 < 1:
            raise ValueError(f"x: {n} rows give no pair of dimension {m} at lag {lag}"
                             + (f" with theiler {theiler}" if theiler else ""))
        comp = np.ascontiguousarray(np.concatenate(
            [c[j * lag:j * lag + v] for c in columns for j in range(m)]))
        offsets = [mean for mean in means for _ in range(m)]
        z = _engine.component_scale(comp, v, k * m, v, offsets, norm)
        if z == 0:
            raise ValueError(f"x: every vector of dimension {m} has norm 0")
        if below_level:
            counted = _engine.count(comp, v, [k * m], [v], theiler, norm, [z],
                                    threads, below_level, candidates=True)
            rows.append(np.asarray(counted[0], dtype=np.int64).reshape(-1))
            candidates.append(int(counted[1][0]))
        else:
            rows.append(_engine.count(comp, v, [k * m], [v], theiler, norm, [z],
                                      threads)[0])
        vectors.append(v)
        zmax.append(z)
    counts = np.asarray(rows, dtype=np.int64)
    pairs = counts.sum(axis=1)
    above = None
    if below_level:
        pairs = np.array([_engine.pair_count(v, theiler) for v in vectors], dtype=np.int64)
        above = frozen(pairs - counts.sum(axis=1))
    result = CorrelationCounts(
        counts=frozen(counts), edges=level_upper_edges(),
        pairs=frozen(pairs), dims=tuple(dim_list),
        vectors=frozen(np.array(vectors, dtype=np.int64)),
        scale=frozen(np.array(zmax, dtype=np.float64)), n=int(n), lag=lag,
        theiler=theiler, norm=norm,
        scale_rule="raw" if scale == "raw" else "centred",
        below=below_level or None, above=above,
        sd=_columns_sd(columns) if below_level else None)
    if below_level:
        result = dataclasses.replace(result, candidates=tuple(candidates))
    return result


def _auto(name, value):
    """True for "auto"; another word is refused here, a number by plan()."""
    if isinstance(value, str):
        if value != "auto":
            raise ValueError(f"{name}: expected an integer or 'auto', got {value!r}")
        return True
    return False


def count(x, lag=None, dims=(1, 10), theiler=0, norm="euclidean", scale=None,
          like_corrsum=False, threads=None, below=None, stationarity=False):
    """Counts every pair of delay vectors of x, level by level.

    x            1-D array of real numbers (no NaN or infinity)
    lag          delay between the components of a vector (>= 1; None: 1),
                 or "auto": chosen as corrsum-count --lag auto chooses it
    dims         (first, last) embedding dimensions, 1..32, or one dimension
    theiler      pairs (i, j) with j - i <= theiler are left out; "auto":
                 chosen as corrsum-count --theiler auto chooses it
    norm         "euclidean" or "max"
    scale        None: the largest squared norm of the delay vectors of
                 x - mean(x), per dimension; a positive number: that squared
                 scale for every dimension; a sequence: one per dimension
    like_corrsum True: corrsum's pairs (n - m*lag vectors) and scale
    threads      None: the CORRSUM_THREADS environment variable, else every
                 core; or a number from 1 to corrsum.MAX_THREADS (4096);
                 threads beyond the cores end with the call
    below        None: every pair into its level; a ratio r/rmax (0.1) or
                 "level:L": only the pairs below that level edge (the ratio
                 rounded up to one), each into its level, found with a
                 neighbour search where that is faster; the others are
                 counted in `above`
    stationarity True: also the evidence corrsum-count records by default
                 (the pairs within and across the halves of the series, the
                 values' test), which corrsum.d2 tests; about half the
                 counting time again; not with below

    The result records how the lag and the window came about and the
    series' time scales (`embedding`, as corrsum-count's file), and the
    warnings corrsum-count gives for them.

    A 2-D array (rows are times, one column per channel or state variable)
    counts vectors made of its columns as corrsum-count --columns does: each
    column delay-embedded with lag in each dimension m of dims (default: the
    columns alone, m = 1), each centred on its own mean (scale="raw": not
    centred).

    Returns a CorrelationCounts. The GIL is released while counting; x is
    copied first, so it may change meanwhile without changing the counts.
    """
    try:
        two_d = not isinstance(x, (str, bytes)) and np.ndim(x) == 2
    except ValueError:  # ragged: refused as a series below
        two_d = False
    if not isinstance(stationarity, bool):
        raise TypeError(f"stationarity: expected True or False, got "
                        f"{type(stationarity).__name__}")
    if two_d:
        if like_corrsum:
            raise ValueError("like_corrsum: for one series, not a 2-D array")
        if _auto("lag", lag) or _auto("theiler", theiler) or stationarity:
            raise ValueError("lag, theiler: 'auto' and stationarity are for one "
                             "series, not a 2-D array")
        return count_columns(_state_space(x), 1 if lag is None else lag, dims,
                             theiler, norm, scale, threads, below)
    auto_lag, auto_theiler = _auto("lag", lag), _auto("theiler", theiler)
    if stationarity and below is not None:
        raise ValueError("stationarity: not with below (the halves would be "
                         "counted in full)")
    if auto_theiler and like_corrsum:
        raise ValueError("theiler: must be 0 with like_corrsum=True")
    # The given values checked first, then the chosen ones with the rest.
    lag_given = lag is not None
    first = plan(x, 1 if auto_lag or lag is None else lag, dims,
                 0 if auto_theiler else theiler, norm, scale, like_corrsum, threads,
                 below) if not (auto_lag or auto_theiler) else None
    if first is None:
        values = _series(x)
        if not auto_lag:
            _check_lag(1 if lag is None else lag)
        if not auto_theiler:
            _check_theiler(theiler)
        if not isinstance(norm, str) or norm not in NORMS:
            raise ValueError(f"norm: expected 'euclidean' or 'max', got {norm!r}")
        last = _dims(dims)[-1]
    else:
        values, last = first.x, first.dims[-1]
    chosen = _engine.count_setting(
        values, None if auto_lag else (1 if lag is None else int(lag)), lag_given,
        None if auto_theiler else int(theiler), last, norm,
        _engine.default_threads() if threads is None else _integer("threads", threads),
        like_corrsum)
    setting = chosen["embedding"]
    p = first or plan(values, setting["lag"]["value"], dims, setting["theiler"]["value"],
                      norm, scale, like_corrsum, threads, below)
    counts = _engine.count(p.x, p.lag, p.dims, p.vectors, p.theiler, p.norm,
                           p.scale, p.threads, p.below, candidates=bool(p.below))
    result = p.result(counts[0]) if p.below else p.result(counts)
    if p.below:
        result = dataclasses.replace(result, candidates=tuple(counts[1]))
    halves = None
    if stationarity:
        halves = _engine.count_halves(p.x, p.lag, p.dims, p.vectors, p.theiler,
                                      p.norm, p.scale, result.counts, p.threads)
    # corrsum-count's order: the lag and window's warnings, then the counts'.
    return dataclasses.replace(
        result, embedding=setting, acf_time=setting["autocorrelation_time"],
        ami_minimum=setting["ami_first_minimum"], stationarity=halves,
        warnings=tuple(chosen["warnings"]) + result.warnings)


def embedding(x, lag=None, dims=(1, 10), norm="euclidean", threads=None):
    """The evidence for a delay and a Theiler window, and the values that
    corrsum-count's --lag auto and --theiler auto choose (docs/count.md).

    x        1-D array of real numbers
    lag      None: chosen by the rule; or the lag the window is chosen for
    dims     the dimensions to be counted: the last one caps the lag and is
             the dimension of the space-time separation
    Returns a dict: "values" (those used, the first 2**20 at most),
    "autocorrelation_time" (the first lag with rho <= 1/e), "ami_bins",
    "ami_first_minimum", "autocorrelation" and "mutual_information" (arrays
    from lag 0), "stp" {"dim", "dt", "q10", "q50", "q90"} (a sample of the
    pairs dt apart at the lag), "lag" and "theiler" {"value", "rule"}.
    """
    values = _series(x)
    last = _dims(dims)[-1]
    if lag is not None:
        lag = _integer("lag", lag)
        if not 1 <= lag < values.size:
            raise ValueError(f"lag: expected 1 to {values.size - 1}, got {lag}")
    if norm not in NORMS:
        raise ValueError(f"norm: expected one of {NORMS}, got {norm!r}")
    threads = _engine.default_threads() if threads is None else _integer("threads", threads)
    if threads < 1:
        raise ValueError(f"threads: expected 1 or more, got {threads}")
    return _engine.embedding(values, last, lag, norm, threads)
