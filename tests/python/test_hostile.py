"""Hostile inputs through the module: crafted files and changed results that
reached the engine's tables (the interpreter died with SIGSEGV), thread
counts beyond any machine, arrays that change, inputs that never end."""

import dataclasses
import os
import pathlib
import subprocess
import sys

import numpy as np
import pytest

import corrsum
from conftest import DATA, HENON


def crafted_results(path, lag, dim1, dim2, values=5000):
    """A results file as corrsum writes it, with the pairs of `values` values
    at `lag` all in level 100 (so that they add up for the series)."""
    grid = (DATA / "d2_henon.M").read_bytes().decode().split("\r\n")[3:105]
    lines = [f" lag = [{lag:5d}]", f"dim1=[{dim1:5d}]", f"dim2=[{dim2:5d}]"] + grid
    counts = []
    for level in range(100):
        for m in range(dim1, dim2 + 1):
            v = max(values - m * lag, 0)
            counts.append(v * (v - 1) // 2 if level == 99 else 0)
    for i, c in enumerate(counts, 1):
        digits = str(c)
        if len(digits) > 7:
            digits = digits[:7] + "0" * (len(digits) - 7)
        lines.append(f"{digits + '.':>10}")
        if i % 700 == 0 and i != len(counts):
            lines.append("")
    if len(counts) % 700:
        lines.append("")
    lines.append(" ];")
    path.write_bytes(("\r\n".join(lines) + "\r\n").encode())
    return path


def in_child(code):
    """Runs `code` in a fresh interpreter: a crash is a status, not the end
    of the test run."""
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          timeout=120)


@pytest.mark.parametrize("lag,dim1,dim2", [(-1, 1, 1), (-9999, 1, 1), (1, 100, 100),
                                           (1, 33, 33), (1, 4000, 4000)])
def test_crafted_results_file_with_data_is_an_error(tmp_path, lag, dim1, dim2):
    path = crafted_results(tmp_path / "crafted.M", lag, dim1, dim2)
    child = in_child(
        "import corrsum\n"
        "try:\n"
        f"    corrsum.d2(corrsum.read({str(path)!r}), data={str(HENON)!r}, theiler=5)\n"
        "except ValueError as e:\n"
        "    print('ValueError', e)\n")
    assert child.returncode == 0, child.stderr
    assert child.stdout.startswith("ValueError"), child.stdout


# (the change, the values whose pairs at lag 1 in dimension 1 match the
# changed file's for the 5000 Henon values)
@pytest.mark.parametrize("change,values", [(dict(dims=(100,)), 4901),
                                           (dict(dims=(33,)), 4968),
                                           (dict(lag=-1), 5002)])
def test_changed_results_reach_no_table(tmp_path, change, values):
    read = corrsum.read(crafted_results(tmp_path / "one.M", 1, 1, 1, values))
    changed = dataclasses.replace(read, **change)
    child = in_child(
        "import dataclasses, corrsum\n"
        f"c = dataclasses.replace(corrsum.read({str(tmp_path / 'one.M')!r}), **{change!r})\n"
        "try:\n"
        f"    corrsum.d2(c, data={str(HENON)!r}, theiler=5)\n"
        "except ValueError as e:\n"
        "    print('ValueError', e)\n")
    assert child.returncode == 0, child.stderr
    assert child.stdout.startswith("ValueError"), child.stdout
    with pytest.raises(ValueError):
        corrsum.d2(changed, data=HENON, theiler=5)


@pytest.mark.parametrize("threads", [2**31, 10**6, corrsum.MAX_THREADS + 1, 0, -1])
def test_threads_beyond_the_maximum(henon, threads):
    with pytest.raises(ValueError, match=f"threads: must lie in 1..{corrsum.MAX_THREADS}, "
                                         f"got {threads}"):
        corrsum.count(henon[:500], dims=(1, 2), threads=threads)


def threads_of_this_process():
    return len(os.listdir("/proc/self/task"))


def test_threads_beyond_the_cores_end_with_the_call(henon):
    corrsum.count(henon, dims=(1, 2))  # the shared helpers, one per core
    before = threads_of_this_process()
    many = 2 * corrsum._engine.default_threads() + 8
    c = corrsum.count(henon, dims=(1, 2), threads=many)
    assert c.pairs[0] == 4999 * 5000 // 2
    assert threads_of_this_process() <= before


def test_the_array_is_copied_before_counting(henon):
    x = henon.copy()
    from corrsum._count import plan
    p = plan(x, dims=(1, 2))
    assert not np.shares_memory(p.x, x)
    x[10] = np.nan  # after the check: the count sees its own copy
    assert np.isfinite(p.x).all()


def test_a_device_that_never_ends():
    with pytest.raises(corrsum.ReadError, match="larger than 64 MiB"):
        corrsum.read("/dev/zero")
