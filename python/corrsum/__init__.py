"""Exact pair counts for the correlation dimension of a time series.

    >>> import corrsum
    >>> x = corrsum.read_series("henon.dat")   # or a column: column="x"
    >>> c = corrsum.count(x, lag=1, dims=(1, 10))
    >>> c.counts.shape
    (10, 100)

corrsum.count   counts every pair of delay vectors, level by level
corrsum.embedding  the evidence for a lag and a Theiler window, and the
                values corrsum-count's --lag auto and --theiler auto choose
corrsum.read    reads corrsum's results files and corrsum-count's JSON
corrsum.read_series  a series from a text file (one value per line, or a
                column of a table from numpy, pandas, a spreadsheet, R), read
                as corrsum-count reads it
corrsum.analyse the whole analysis in one call, as corrsum-count --lag auto
                --theiler auto | corrsum-d2: lag and window, counts, estimate
                with K2 and noise, surrogate and stationarity tests; print() it
corrsum.plot    corrsum-d2's three panels with matplotlib
corrsum.d2      corrsum-d2's estimate of the counts (its --json object), and its
                surrogate test of counts with surrogates
corrsum.surrogates        the counts of K surrogates, like the data's
corrsum.surrogate_series  the surrogates themselves
corrsum.end_matched       the stretch whose ends match best, as the Fourier
                          surrogates use it
corrsum.rank_test         the data's statistic ranked among the surrogates'
corrsum.dask    the same counts, tile by tile, on a Dask cluster

A file that cannot be read raises corrsum.ReadError (a ValueError) with the
programs' message, FILE:LINE: what is wrong; help(corrsum.read_series) has
the rules.
"""

import importlib
import importlib.metadata

from . import _engine
from ._analyse import Analysis, analyse
from ._counts import CorrelationCounts
from ._count import count, embedding
from ._estimate import D2Result, d2
from ._plot import plot
from ._read import ReadError, read
from ._read_series import ReadWarning, read_series
from ._surrogates import (SurrogateCounts, end_matched, rank_test, surrogate_series,
                          surrogates)

__all__ = ["Analysis", "CorrelationCounts", "D2Result", "analyse", "plot", "ReadError",
           "SurrogateCounts", "count", "d2", "embedding", "end_matched", "read", "read_series", "ReadWarning", "rank_test",
           "surrogate_series", "surrogates", "dask", "MAX_THREADS", "MAX_INPUT_BYTES"]

# The most threads a count may ask for; the largest file corrsum.read reads
# (the same limit as corrsum-d2's).
MAX_THREADS = _engine.MAX_THREADS
MAX_INPUT_BYTES = _engine.MAX_INPUT_BYTES

try:
    __version__ = importlib.metadata.version("corrsum")  # the project's version
except importlib.metadata.PackageNotFoundError:
    __version__ = "unknown"


def __getattr__(name):
    # Dask is optional and slow to import: load corrsum.dask on first use.
    if name == "dask":
        return importlib.import_module(".dask", __name__)
    raise AttributeError(f"module 'corrsum' has no attribute '{name}'")
