"""corrsum.plot: corrsum-d2's three panels with matplotlib."""

import numpy as np

INSTALL_HINT = ("corrsum.plot needs matplotlib, which is not installed: "
                "apt-get install python3-matplotlib (Debian's package)")


def _pyplot():
    try:
        import matplotlib.pyplot as plt
    except ImportError:
        raise ImportError(INSTALL_HINT) from None
    return plt


def plot(result, path=None):
    """The three panels of corrsum-d2 --svg for a result of corrsum.d2 (or
    corrsum.analyse): log C against log r for each dimension; the local
    slopes with the scaling range shaded, the interval as a band and D2 as a
    line; D2(m) against m with its intervals and the line D2 = m.

    path  when given, the figure is also saved there (any format matplotlib
          writes: .png, .svg, .pdf)

    Returns the matplotlib Figure.
    """
    d2 = getattr(result, "d2", result)  # an analyse() result holds one
    if not hasattr(d2, "slopes"):
        raise TypeError("result: expected what corrsum.d2 or corrsum.analyse "
                        f"returns, got {type(result).__name__}")
    plt = _pyplot()
    fig, (sums, slopes, saturation) = plt.subplots(1, 3, figsize=(15, 4.6))
    estimate = d2["d2"]
    for row, m in enumerate(d2.dims):
        c = d2.c[row]
        shown = c > 0
        sums.loglog(d2.r[shown], c[shown], label=f"m = {m}")
        slopes.semilogx(d2.r, d2.slopes[row], label=f"m = {m}")
    sums.set_xlabel("r / rmax")
    sums.set_ylabel("C(r)")
    sums.set_title("correlation sums")
    slopes.set_xlabel("r / rmax")
    slopes.set_ylabel("d ln C / d ln r")
    slopes.set_title("local slopes")
    if estimate["value"] is not None:
        slopes.axvspan(*estimate["range"], color="0.9", zorder=0)
        slopes.axhspan(*estimate["interval"], color="#f3f0e0", zorder=0)
        slopes.axhline(estimate["value"], color="k", linewidth=1)
        top = estimate["interval"][1] * 1.6 + 0.5
        slopes.set_ylim(0, top)
    rows = [r for r in d2["per_dimension"] if r["d2"] is not None]
    if rows:
        ms = np.array([r["m"] for r in rows])
        values = np.array([r["d2"] for r in rows])
        low = values - np.array([r["interval"][0] for r in rows])
        high = np.array([r["interval"][1] for r in rows]) - values
        saturation.errorbar(ms, values, yerr=[low, high], fmt="o", capsize=3)
    ms_all = np.array(d2.dims)
    saturation.plot(ms_all, ms_all, ":", color="0.5", label="D2 = m")
    saturation.set_xlabel("embedding dimension m")
    saturation.set_ylabel("D2(m)")
    saturation.set_title("saturation")
    saturation.legend(loc="upper left")
    slopes.legend(fontsize="small", ncol=2)
    if estimate["value"] is not None:
        lo, hi = estimate["interval"]
        headline = f"D2 = {estimate['value']:.2f}, interval {lo:.2f} .. {hi:.2f}"
    else:
        headline = f"D2 = none: {estimate['reason']}"
    noise = d2.get("noise") or {}
    if noise.get("value") is not None:
        headline += f"; noise {100 * noise['value']:.1f} % of the std"
    fig.suptitle(f"{d2.name}: {headline}"[:160])
    fig.tight_layout()
    if path is not None:
        fig.savefig(path)
    return fig
