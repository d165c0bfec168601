"""corrsum.read: corrsum's results files and corrsum-count's JSON, through
the readers corrsum-d2 uses, so that both accept and refuse the same files
with the same messages."""

import dataclasses
import os

import numpy as np

from . import _engine
from ._counts import CorrelationCounts, frozen, level_upper_edges
from ._surrogates import SurrogateCounts as _SurrogateCounts


class ReadError(ValueError):
    """A file that a reader refuses: a series file that corrsum.read_series
    cannot read (the message is corrsum-count's), or one that corrsum.read
    finds no results file or count file (corrsum-d2's); either way FILE:LINE:
    message, or FILE: message where the fault has no line."""


def read(path):
    """Reads a results file of corrsum or the JSON of corrsum-count.

    Returns a CorrelationCounts; that of a count file made with --surrogates
    carries them (its surrogates: a SurrogateCounts, as corrsum.surrogates
    makes, which corrsum.d2 tests the data against). A results file of a run
    that counted no dimension (dims 5 4) gives one without rows. Raises
    ReadError (a ValueError) naming the file and line of the first fault,
    OSError when the file cannot be read.
    """
    if not isinstance(path, (str, bytes, os.PathLike)):
        raise TypeError(f"path: expected a file name, got {type(path).__name__}")
    name = os.fsdecode(path)
    # The readers' one limit (corrsum-d2's too): an endless input such as
    # /dev/zero ends there.
    limit = _engine.MAX_INPUT_BYTES
    with open(path, "rb") as f:
        data = f.read(limit + 1)
    if len(data) > limit:
        raise ReadError(f"{name}: larger than {limit >> 20} MiB, more than any "
                        "results or count file; not read")
    content = _engine.read_counts(data)
    if isinstance(content, tuple):
        line, message = content
        message = message.decode("utf-8", "replace")
        raise ReadError(f"{name}:{line}: {message}" if line else f"{name}: {message}")

    def counts_of(part, vectors):
        table = frozen(part["counts"])
        return CorrelationCounts(
            counts=table, edges=level_upper_edges(), pairs=frozen(table.sum(axis=1)),
            dims=part["dims"], vectors=vectors, scale=frozen(part["scale"]),
            n=content["n"], lag=content["lag"], theiler=content["theiler"],
            norm=content["norm"], scale_rule=content["scale_rule"], source=name,
            rounded=content["rounded"])

    vectors = content["vectors"]
    vectors = None if vectors is None else frozen(vectors)
    counts = dataclasses.replace(
        counts_of(content, vectors), warnings=tuple(content["warnings"]),
        series=content["series"], stationarity=content["stationarity"],
        acf_time=content["acf_time"], ami_minimum=content["ami_minimum"])
    if content["below"] is not None:
        # Counted below a bound: the pairs above it complete each dimension.
        above = frozen(content["above"])
        counts = dataclasses.replace(
            counts, below=content["below"], above=above, sd=content["sd"],
            pairs=frozen(counts.counts.sum(axis=1) + above))
    s = content["surrogates"]
    if s is None:
        return counts
    k = len(s["series"])
    iaaft = s["max_iterations"] is not None
    surrogates = _SurrogateCounts(
        method=s["method"], seed=s["seed"],
        iterations=frozen(np.array(s["rounds"] if iaaft else [0] * k, dtype=np.int64)),
        converged=frozen(np.array(s["converged"] if iaaft else [True] * k, dtype=bool)),
        surrogates=tuple(counts_of(one, vectors) for one in s["series"]),
        max_iterations=s["max_iterations"])
    return dataclasses.replace(counts, surrogates=surrogates)
