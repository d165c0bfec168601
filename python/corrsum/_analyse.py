"""corrsum.analyse: the whole analysis of a series in one call, as the
command-line chain corrsum-count | corrsum-d2 --json makes it."""

import numbers

from ._count import _series, count
from ._estimate import d2
from ._surrogates import end_matched, surrogates as count_surrogates


def _percent(v):
    # corrsum-d2's rule: two decimals below 1 %, else one.
    return f"{100 * v:.2f}" if 100 * v < 1 else f"{100 * v:.1f}"


def _how(setting):
    if setting["chosen"] == "auto":
        return f"auto: {setting['rule']}"
    return setting["chosen"]


class Analysis:
    """What corrsum.analyse found; print() it for the report.

    lag, theiler   the lag and window used
    embedding      how they came about, and the series' time scales: the
                   "embedding" member of corrsum-count's file ("lag" and
                   "theiler" are {"value", "chosen", "rule"}, chosen
                   "given", "default" or "auto" with the rule's sentence)
    stretch        the slice of the series counted (the end-matched stretch
                   with Fourier surrogates, else all of it)
    counts         the CorrelationCounts of the data (with its stationarity
                   evidence, so counts.save() writes corrsum-count's file)
    surrogates     the SurrogateCounts, or None
    d2             corrsum.d2's result (corrsum-d2's --json object, with the
                   arrays): "d2", "takens", "per_dimension", "warnings",
                   "k2", "noise", "surrogates", "stationarity"
    warnings       d2["warnings"]: [{"code", "text"}], corrsum-d2's
    """

    def __init__(self, **fields):
        self.__dict__.update(fields)

    @property
    def warnings(self):
        return self.d2["warnings"]

    def __str__(self):
        c = self.counts
        lines = []
        whole = self.stretch.stop - self.stretch.start
        what = f"{c.n} values"
        if whole != self.series_length:
            what += (f" (values {self.stretch.start + 1} to {self.stretch.stop} of "
                     f"{self.series_length}, the stretch whose ends match, for the "
                     f"surrogates)")
        lines.append(f"{what}, dimensions {c.dims[0]} to {c.dims[-1]}, {c.norm} norm")
        lines.append(f"lag {self.lag} ({_how(self.embedding['lag'])})")
        lines.append(f"window {self.theiler} ({_how(self.embedding['theiler'])})")
        e = self.d2["d2"]
        if e["value"] is None:
            lines.append(f"D2 = none: {e['reason']}")
        else:
            lines.append(f"D2 = {e['value']:.2f}, interval {e['interval'][0]:.2f} .. "
                         f"{e['interval'][1]:.2f}, r/rmax {e['range'][0]:.2g} .. "
                         f"{e['range'][1]:.2g}, dimensions {e['dims'][0]} to "
                         f"{e['dims'][1]}")
        k2 = self.d2["k2"]
        unit = k2["unit"]
        if k2["value"] is None:
            lines.append(f"K2 = none: {k2['reason']}")
        else:
            lines.append(f"K2 = {k2['value']:.3f}, interval {k2['interval'][0]:.3f} .. "
                         f"{k2['interval'][1]:.3f} nats {unit}")
        noise = self.d2["noise"]
        if noise["value"] is None:
            lines.append(f"noise = {noise['reason']}")
        else:
            lines.append(f"noise = {_percent(noise['value'])} % of the standard "
                         f"deviation, interval {_percent(noise['interval'][0])} .. "
                         f"{_percent(noise['interval'][1])} %, dimensions "
                         f"{noise['dims'][0]} to {noise['dims'][1]}")
        test = self.d2.get("surrogates")
        if test is not None:
            if test["rejected"] is None or test.get("undefined"):
                verdict = f"no verdict: {test['reason']}" if test.get("reason") \
                    else "no verdict"
            else:
                verdict = ("linear noise rejected" if test["rejected"]
                           else "linear noise not rejected")
            lines.append(f"surrogates: {test['count']} {test['method']}, the data "
                         f"ranks {test['rank']}, p = {test['p']:.3g}: {verdict}")
        else:
            lines.append("surrogates: none counted")
        s = self.d2.get("stationarity")
        if s is not None:
            if s["refused"]:
                verdict = "the halves disagree beyond the interval: no estimate"
            elif s["random_walk"]:
                verdict = "a random walk (the autocorrelation does not decay)"
            elif s["nonstationary"]:
                verdict = "not stationary (few close pairs across the halves)"
            elif s["values_differ"]:
                verdict = "the halves' values differ"
            else:
                verdict = "stationary"
            ratio = "none" if s["ratio"] is None else f"{s['ratio']:.2g}"
            lines.append(f"stationarity: {verdict}; cross/within ratio {ratio} "
                         f"(warns below {s['ratio_limit']}), values p = {s['p']:.2g}")
        for w in self.warnings:
            lines.append(f"warning: {w['text']}")
        return "\n".join(lines)

    def __repr__(self):
        return str(self)


def analyse(x, lag="auto", theiler="auto", dims=(1, 10), surrogates=19, seed=1,
            method="iaaft", norm="euclidean", dt=None, threads=None,
            end_matching=True):
    """The whole analysis of a series: the lag and window, the counts with
    the stationarity evidence, the surrogate test, and corrsum-d2's
    estimate with K2, the noise level and the stationarity test, equal to
    the command line
        corrsum-count FILE --lag auto --theiler auto -m A B --surrogates K
                      --seed S --surrogate METHOD [--no-end-matching]
        corrsum-d2 COUNTS --json [--dt DT]

    x             1-D array of real numbers
    lag, theiler  "auto" (the default): chosen by corrsum-count's rules
                  (corrsum.embedding shows the evidence); or a number
    surrogates    the number of surrogates, 0 for none (then no test)
    end_matching  with iaaft or ft surrogates, count the stretch of the
                  series whose ends match best (data and surrogates alike),
                  as corrsum-count does; the lag and window come from it
    The other arguments are those of corrsum.count, corrsum.surrogates and
    corrsum.d2. Returns an Analysis; print() it.
    """
    x = _series(x)
    if isinstance(surrogates, bool) or not isinstance(surrogates, numbers.Integral) \
            or surrogates < 0:
        raise ValueError(f"surrogates: expected a number 0 or above, got {surrogates!r}")
    if not isinstance(end_matching, bool):
        raise TypeError(f"end_matching: expected True or False, got "
                        f"{type(end_matching).__name__}")
    stretch = slice(0, x.size)
    if surrogates and method != "shuffle" and end_matching:
        stretch = end_matched(x)
    y = x[stretch]
    counts = count(y, lag=lag, dims=dims, theiler=theiler, norm=norm, threads=threads,
                   stationarity=True)
    s = None
    if surrogates:
        s = count_surrogates(y, surrogates, seed, method=method, lag=counts.lag,
                             dims=dims, theiler=counts.theiler, norm=norm,
                             threads=threads)
    result = d2(counts, surrogates=s, dt=dt)
    return Analysis(lag=counts.lag, theiler=counts.theiler, embedding=counts.embedding,
                    stretch=stretch, series_length=int(x.size), counts=counts,
                    surrogates=s, d2=result)
