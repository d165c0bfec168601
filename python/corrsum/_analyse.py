"""corrsum.analyse: the whole analysis of a series in one call."""

import math

import numpy as np

from ._count import _series, count
from ._estimate import d2
from ._surrogates import end_matched, surrogates as count_surrogates


def suggested_lag(x):
    """The lag and window this module suggests without being told: the lag
    where the autocorrelation first falls below 1/e (at least 1), and a
    window of twice that. A simple rule (the autocorrelation time) kept
    until corrsum-count's own suggestion is bound here."""
    y = np.asarray(x, dtype=np.float64) - np.mean(x)
    n = y.size
    size = 1 << (2 * n - 1).bit_length()
    spectrum = np.fft.rfft(y, size)
    acf = np.fft.irfft(spectrum * np.conj(spectrum), size)[:n]
    if acf[0] <= 0:
        return 1, 0
    acf = acf / acf[0]
    below = np.nonzero(acf < 1.0 / math.e)[0]
    lag = int(below[0]) if below.size else max(1, n // 25)
    lag = max(1, lag)
    return lag, 2 * lag if lag > 1 else 0


class Analysis:
    """What corrsum.analyse found; print() it for the report.

    lag, theiler   the lag and window used (given, or suggested)
    suggested      True when they were suggested
    stretch        the slice of the series counted (the end-matched stretch
                   with Fourier surrogates, else all of it)
    counts         the CorrelationCounts of the data
    surrogates     the SurrogateCounts, or None
    d2             corrsum.d2's result (a dict with arrays): "d2", "takens",
                   "per_dimension", "warnings", "k2", "noise", "surrogates"
    stationarity   None: the halves' evidence comes from corrsum-count's
                   count file (corrsum.read of it, then corrsum.d2)
    """

    def __init__(self, **fields):
        self.__dict__.update(fields)

    def __str__(self):
        e = self.d2["d2"]
        lines = []
        if e["value"] is None:
            lines.append(f"D2 = none: {e['reason']}")
        else:
            lines.append(f"D2 = {e['value']:.2f}, interval {e['interval'][0]:.2f} .. "
                         f"{e['interval'][1]:.2f}, r/rmax {e['range'][0]:.2g} .. "
                         f"{e['range'][1]:.2g}, dimensions {e['dims'][0]} to "
                         f"{e['dims'][1]}")
        noise = self.d2["noise"]
        if noise["value"] is None:
            lines.append(f"noise = {noise['reason']}")
        else:
            lines.append(f"noise = {100 * noise['value']:.1f} % of the standard "
                         f"deviation, interval {100 * noise['interval'][0]:.1f} .. "
                         f"{100 * noise['interval'][1]:.1f} %")
        k2 = self.d2["k2"]
        if k2["value"] is None:
            lines.append(f"K2 = none: {k2['reason']}")
        else:
            lines.append(f"K2 = {k2['value']:.3f}, interval {k2['interval'][0]:.3f} .. "
                         f"{k2['interval'][1]:.3f} nats {k2['unit']}")
        test = self.d2.get("surrogates")
        if test is not None:
            verdict = ("rejected" if test["rejected"] else "not rejected")
            lines.append(f"surrogates: {test['count']} {test['method']}, the data "
                         f"ranks {test['rank']}, p = {test['p']:.3g}: linear "
                         f"noise {verdict}")
        for w in self.d2.get("warnings", []):
            lines.append(f"warning: {w['text']}")
        how = "suggested" if self.suggested else "given"
        lines.append(f"lag {self.lag}, window {self.theiler} ({how}); "
                     f"{self.counts.n} values counted, dimensions "
                     f"{self.counts.dims[0]} to {self.counts.dims[-1]}")
        return "\n".join(lines)

    def __repr__(self):
        return str(self)


def analyse(x, lag=None, theiler=None, dims=(1, 10), surrogates=19, seed=1,
            method="iaaft", norm="euclidean", dt=None, threads=None):
    """The whole analysis of a series: the lag and window (suggested unless
    given), the counts, corrsum-d2's estimate with K2 and the noise level,
    and the surrogate test, as the command line
        corrsum-count FILE --lag L --theiler W -m A B --surrogates K
                      --seed S --surrogate METHOD --no-stationarity
        corrsum-d2 COUNTS --json [--dt DT]
    gives them (Fourier surrogates count the end-matched stretch, as there).

    x           1-D array of real numbers
    lag, theiler  None: suggested (see suggested_lag)
    surrogates  the number of surrogates, 0 for none
    The other arguments are those of corrsum.count, corrsum.surrogates and
    corrsum.d2. Returns an Analysis; print() it.
    """
    x = _series(x)
    suggested = lag is None or theiler is None
    if suggested:
        lag0, window0 = suggested_lag(x)
        lag = lag0 if lag is None else lag
        theiler = window0 if theiler is None else theiler
    stretch = slice(0, x.size)
    if surrogates and method != "shuffle":
        stretch = end_matched(x)
    y = x[stretch]
    counts = count(y, lag=lag, dims=dims, theiler=theiler, norm=norm,
                   threads=threads)
    s = None
    if surrogates:
        s = count_surrogates(y, surrogates, seed, method=method, lag=lag, dims=dims,
                             theiler=theiler, norm=norm, threads=threads)
    result = d2(counts, surrogates=s, dt=dt)
    return Analysis(lag=lag, theiler=theiler, suggested=suggested, stretch=stretch,
                    counts=counts, surrogates=s, d2=result, stationarity=None)
