"""An independent model of what corrsum-count must write, from the rules of
docs/count.md alone: the vectors, the pairs, the scale of each dimension,
the counts per level, the bounded count's "above" total, the level edges.

The arithmetic is numpy's longdouble, which on x86-64 is the x87 extended
format the rules are stated in (64-bit significand, round to nearest even).
Every pair is counted by the rule itself, one offset j - i at a time; there
is no fast path, no table and no search.

A pair whose r lies within NEAR of a level step is reported as near a
boundary: a logarithm one unit in the last place away (the software form of
the extended arithmetic) may put it in the neighbouring level.

    model = CountModel(values, lag=1, dims=(1, 3), theiler=0, norm="euclidean",
                       scale="centred")          # or "raw", "corrsum"
    model.dimensions -> [Dimension(m, vectors, pairs, scale, counts, near)]
    model.error      -> None, or "zero-scale" / "overflow"
"""

import math

import numpy as np

LD = np.longdouble
assert np.finfo(LD).nmant == 63, "the count model needs the x87 extended format"

# bin_width = -2 ln(2**-0.125 rounded to binary32), rounded to binary64.
BIN_WIDTH = np.frombuffer(np.uint64(0x3FC62E42E4A82223).tobytes(), np.float64)[0]
EPS = LD(np.float32(1.0e-8))
LEVELS = 100
# r within this of a step: near a boundary (the logarithm's error is below
# 2**-50 in r there).
NEAR = 1e-12


def _ratio():
    return float(np.float32(2.0 ** -0.125))


def ideal_edges():
    """Upper edge of levels 1..99 as r/rmax, in binary64 from exact reals:
    level l <= 74 ends where r = l - 75, level l >= 75 where r = l - 74."""
    w = -2.0 * math.log(_ratio())
    out = []
    for level in range(1, LEVELS):
        step = level - 75 if level <= 74 else level - 74
        out.append(math.exp(w * (step + 0.5) / 2.0))
    return out


def vector_count(n, m, lag, corrsum=False):
    v = n - m * lag if corrsum else n - (m - 1) * lag
    return max(v, 0)


def pair_count(vectors, theiler):
    if vectors <= theiler + 1:
        return 0
    k = vectors - theiler
    return (k - 1) * k // 2


def window_pairs(vectors, theiler):
    """Pairs (i, i + t), 1 <= t <= W, inside the vectors."""
    return sum(vectors - t for t in range(1, min(theiler, vectors - 1) + 1))


class Dimension:
    def __init__(self, m, vectors, pairs, scale, counts, near):
        self.m = m
        self.vectors = vectors
        self.pairs = pairs
        self.scale = scale          # binary64 (or binary32 value) zmax
        self.counts = counts        # list of 100 ints, level 1 first
        self.near = near            # [(level, other_level, pairs)]


def _components(series, lag, m, vectors, columns):
    """The components of each vector in the engine's order: column by
    column, each column's delays in turn. series: list of arrays."""
    comps = []
    for col in series:
        for k in range(m):
            comps.append(col[k * lag:k * lag + vectors])
    return comps


def _mean_ext(x):
    total = LD(0)
    for v in x:
        total += LD(v)
    return np.float64(total / LD(len(x)))


def _norms(comps, norm):
    """Squared norms of the rows: each square in extended, a Euclidean sum
    rounded to binary64 at every step; the max norm the largest square
    rounded to binary64."""
    with np.errstate(over="ignore", invalid="ignore"):
        if norm == "max":
            z = None
            for c in comps:
                e = c.astype(LD)
                sq = (e * e).astype(np.float64)
                z = sq if z is None else np.maximum(z, sq)
            return z
        z = np.zeros(len(comps[0]))
        for c in comps:
            e = c.astype(LD)
            z = (z.astype(LD) + e * e).astype(np.float64)
        return z


def scale_of(series, lag, m, vectors, norm, rule):
    """zmax of one dimension, or inf when a step overflows."""
    if vectors == 0:
        return 0.0
    if rule == "centred":
        centred = []
        for col in series:
            mean = _mean_ext(col)
            centred.append(col.astype(LD) - LD(mean))
        comps = _components(centred, lag, m, vectors, None)
        # The components are extended: square them as they are.
        with np.errstate(over="ignore", invalid="ignore"):
            if norm == "max":
                z = None
                for e in comps:
                    sq = (e * e).astype(np.float64)
                    z = sq if z is None else np.maximum(z, sq)
            else:
                z = np.zeros(vectors)
                for e in comps:
                    z = (z.astype(LD) + e * e).astype(np.float64)
        return float(np.max(z))
    comps = _components(series, lag, m, vectors, None)
    return float(np.max(_norms(comps, norm)))


def corrsum_scale(x, lag, m):
    """corrsum's zmax: vectors 1 .. nj - 1 of the series itself, each norm
    accumulated in binary32 (square and sum in extended, then rounded)."""
    nj = len(x) - m * lag
    zmax = np.float32(0)
    with np.errstate(over="ignore", invalid="ignore"):
        for i in range(0, nj - 1):
            z = np.float32(0)
            for k in range(m):
                v = LD(x[i + k * lag])
                z = np.float32(LD(z) + v * v)
                if not np.isfinite(z):
                    return math.inf
            if z > zmax:
                zmax = z
    return float(zmax)


def level_of_r(r):
    """Levels of an array of extended r values: trunc toward zero, + 75,
    clamped to 1..100."""
    r = np.clip(r, LD(-1000), LD(1000))
    return np.clip(np.trunc(r).astype(np.int64) + 75, 1, LEVELS)


class CountModel:
    def __init__(self, values, lag=1, dims=(1, 10), theiler=0, norm="euclidean",
                 scale="centred", columns=None, fixed_scale=None):
        """values: a list of floats (one series) or, with columns, a list of
        equal-length lists (one per column). fixed_scale: one zmax for every
        dimension, or one per dimension (the Python module's scale=)."""
        self.lag = lag
        self.dims = dims
        self.theiler = theiler
        self.norm = norm
        self.rule = scale
        self.error = None
        self.dimensions = []
        if columns:
            series = [np.asarray(c, dtype=np.float64) for c in values]
        else:
            series = [np.asarray(values, dtype=np.float64)]
        self.series = series
        n = len(series[0])
        self.n = n
        corrsum = scale == "corrsum"
        a, b = dims
        plans = []
        for m in range(a, b + 1):
            v = vector_count(n, m, lag, corrsum)
            if fixed_scale is not None:
                z = fixed_scale[m - a] if isinstance(fixed_scale, (list, tuple)) \
                    else fixed_scale
            elif corrsum:
                z = corrsum_scale(series[0], lag, m)
            else:
                z = scale_of(series, lag, m, v, norm, scale)
            plans.append((m, v, z))
        self.plans = plans
        # A scale beyond binary64 cannot be written, pairs or none.
        for m, v, z in plans:
            if v and not math.isfinite(z):
                self.error = "overflow"
                return
        for m, v, z in plans:
            pairs = pair_count(v, theiler)
            if pairs and z <= 0:
                self.error = "zero-scale"
                return
        self._count_all()

    def _square(self, col, k, o, nrows):
        lo = k * self.lag
        e = col[lo + o:lo + o + nrows].astype(LD) - col[lo:lo + nrows].astype(LD)
        return e * e

    def _add(self, d, sq):
        if self.norm == "max":
            return np.maximum(d, sq.astype(np.float64))
        return (d.astype(LD) + sq).astype(np.float64)

    def _distances(self, o, vmax):
        """dist of the pairs (i, i + o) of every dimension, i from 0."""
        lag, n = self.lag, self.n
        per_m = {}
        if len(self.series) == 1:
            # A dimension's sums are the next one's partial sums, in the
            # same component order.
            col = self.series[0]
            wanted = {m: v for m, v, _ in self.plans}
            d = np.zeros(vmax - o)
            for k in range(max(wanted)):
                nrows = min(vmax - o, n - k * lag - o)
                if nrows <= 0:
                    break
                d = self._add(d[:nrows], self._square(col, k, o, nrows))
                if k + 1 in wanted and wanted[k + 1] - o > 0:
                    per_m[k + 1] = d[:wanted[k + 1] - o]
            return per_m
        for m, v, _ in self.plans:
            nrows = v - o
            if nrows <= 0:
                continue
            d = np.zeros(nrows)
            for col in self.series:
                for k in range(m):
                    d = self._add(d, self._square(col, k, o, nrows))
            per_m[m] = d
        return per_m

    def _count_all(self):
        lag, W = self.lag, self.theiler
        dims = self.plans
        counts = {m: np.zeros(LEVELS, dtype=np.int64) for m, _, _ in dims}
        near = {m: {} for m, _, _ in dims}
        log_z = {m: (np.log(LD(z)) if z > 0 else None) for m, _, z in dims}
        vmax = max((v for _, v, _ in dims), default=0)
        bw = LD(BIN_WIDTH)
        for o in range(W + 1, vmax):
            # Pairs (i, i + o) of the dimension with the most vectors.
            with np.errstate(over="ignore", invalid="ignore"):
                per_m = self._distances(o, vmax)
            for m, d in per_m.items():
                if not np.all(np.isfinite(d)):
                    self.error = "overflow"
                    return
                s = d.astype(LD) + EPS
                r = (np.log(s) - log_z[m]) / bw - LD(0.5)
                lev = level_of_r(r)
                counts[m] += np.bincount(lev - 1, minlength=LEVELS)
                k = np.rint(r)
                close = (np.abs(r - k) < LD(NEAR)) & (k != 0) & (k >= -74) & (k <= 25)
                if np.any(close):
                    for rv, lv in zip(r[close], lev[close]):
                        kk = int(np.rint(rv))
                        # The step at kk separates levels kk + 74 | kk + 75
                        # (kk < 0) or kk + 74 | kk + 75 (kk > 0).
                        lower = kk + 74
                        upper = kk + 75
                        other = upper if lv == lower else lower
                        key = (int(lv), int(other))
                        near[m][key] = near[m].get(key, 0) + 1
        for m, v, z in dims:
            self.dimensions.append(Dimension(
                m, v, pair_count(v, W), z, [int(c) for c in counts[m]],
                [(a, b, c) for (a, b), c in sorted(near[m].items())]))


def counts_agree(actual, expected, near):
    """Whether actual counts equal expected ones but for pairs near a
    boundary moved to their neighbouring level. near: (level, other, pairs)."""
    if len(actual) != len(expected) or sum(actual) != sum(expected):
        return False
    if list(actual) == list(expected):
        return True
    up = [0] * (LEVELS + 1)    # pairs that may cross boundary l upwards
    down = [0] * (LEVELS + 1)  # ... downwards
    for level, other, c in near:
        if other == level + 1:
            up[level] += c
        elif other == level - 1:
            down[other] += c
    flow = 0
    for level in range(1, LEVELS):
        flow += expected[level - 1] - actual[level - 1]
        if not -down[level] <= flow <= up[level]:
            return False
    return True


def bound_level(below, edges):
    """The level L of --below: 'level:L' as given; a ratio R the least level
    whose lower edge (edges[L - 2], the program's published edges) is at or
    above R."""
    if isinstance(below, str) and below.startswith("level:"):
        return int(below[6:])
    r = float(below)
    for level in range(2, LEVELS + 1):
        if edges[level - 2] >= r:
            return level
    return None


def sd_of(series):
    """The standard deviation about the mean over n, in exact rational
    arithmetic; with several columns the square root of the sum of their
    variances."""
    from fractions import Fraction
    total = Fraction(0)
    for col in series:
        vals = [Fraction(float(v)) for v in col]
        mean = sum(vals) / len(vals)
        total += sum((v - mean) ** 2 for v in vals) / len(vals)
    if total == 0:
        return 0.0
    # sqrt of the exact variance, scaled into binary64's normal range first.
    k = (total.denominator.bit_length() - total.numerator.bit_length()) // 2
    return math.ldexp(math.sqrt(float(total * Fraction(4) ** k)), -k)
