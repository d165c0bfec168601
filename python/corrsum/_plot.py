"""corrsum.plot: corrsum-d2's three panels with matplotlib."""

import io
import os

import numpy as np

from . import _engine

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
          writes: .png, .svg, .pdf; a name without one gets matplotlib's
          default and its extension), as corrsum-d2 --svg writes its figure:
          a link or file another user planted in a shared sticky directory
          is refused, and a failure leaves no part of the file; a file
          object is written to as it is

    Returns the matplotlib Figure.
    """
    d2 = getattr(result, "d2", result)  # an analyse() result holds one
    if not hasattr(d2, "slopes"):
        raise TypeError("result: expected what corrsum.d2 or corrsum.analyse "
                        f"returns, got {type(result).__name__}")
    if not (path is None or hasattr(path, "write") or
            isinstance(path, (str, bytes, os.PathLike))):
        raise TypeError(f"path: expected a file name, got {type(path).__name__}")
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
        _save(fig, path)
    return fig


def _save(fig, path):
    """The figure rendered in memory, then written by the programs' file
    writer (savefig would open the name itself and follow any link)."""
    if hasattr(path, "write"):
        fig.savefig(path)
        return
    name = os.fsdecode(path)
    # The format by the name, as savefig chooses it.
    form = os.path.splitext(name)[1][1:]
    if not form:
        form = fig.canvas.get_default_filetype()
        name = name.rstrip(".") + "." + form
    image = io.BytesIO()
    fig.savefig(image, format=form.lower())
    error = _engine.write_file(os.fsencode(name), image.getvalue())
    if error:
        raise OSError(error, os.strerror(error), name)
