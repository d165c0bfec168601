"""Hostile inputs through the module: crafted files and changed results that
reached the engine's tables (the interpreter died with SIGSEGV), thread
counts beyond any machine, arrays that change, inputs that never end."""

import dataclasses
import os
import pathlib
import re
import subprocess
import sys
import tempfile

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


@pytest.fixture
def sysctl_protected_symlinks():
    """Sets fs.protected_symlinks for a test and restores it after."""
    path = pathlib.Path("/proc/sys/fs/protected_symlinks")
    try:
        before = path.read_text()
        path.write_text(before)
    except OSError as error:
        pytest.skip(f"fs.protected_symlinks cannot be set: {error}")
    yield lambda value: path.write_text(str(value))
    path.write_text(before)


def as_nobody(*command):
    return subprocess.run(["runuser", "-u", "nobody", "--", *command],
                          capture_output=True, text=True, timeout=60)


def _writers(henon):
    """(name, write(path), check(path) of what the user's own link got) of
    each writer of the module that takes a file name."""
    counts = corrsum.count(henon[:300], dims=(1, 2))

    def save_plot(path):
        matplotlib = pytest.importorskip("matplotlib")
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        plt.close(corrsum.plot(corrsum.d2(counts), path))

    return {
        "save": (counts.save, lambda path: corrsum.read(path).dims == (1, 2)),
        # corrsum.plot opened the name itself (matplotlib's savefig) and
        # followed a planted link to the file it named.
        "plot": (save_plot, lambda path: b"<svg" in path.read_bytes()),
    }


@pytest.mark.parametrize("setting", [0, 1])
@pytest.mark.parametrize("writer", ["save", "plot"])
def test_writers_refuse_what_another_user_planted(tmp_path, henon, sysctl_protected_symlinks,
                                                  setting, writer):
    """save() and plot() as root into a sticky world-writable directory: a
    link, a pipe or a file that another user planted there is refused
    whatever the sysctl says (before, open() followed the link and replaced
    the file it named), and a failure leaves no part of the file."""
    if os.geteuid() != 0:
        pytest.skip("needs root to act as a second user")
    if subprocess.run(["id", "nobody"], capture_output=True).returncode != 0:
        pytest.skip("no second user 'nobody'")
    write, written = _writers(henon)[writer]
    sysctl_protected_symlinks(setting)
    # pytest's own directories are closed to other users.
    with tempfile.TemporaryDirectory() as top:
        os.chmod(top, 0o755)
        planted_by_nobody(write, written, pathlib.Path(top))


def planted_by_nobody(write, written, tmp_path):
    shared = tmp_path / "shared"
    shared.mkdir()
    shared.chmod(0o1777)
    victim = tmp_path / "important.txt"
    victim.write_text("precious\n")
    planted = [("link.svg", ["ln", "-s", str(victim), str(shared / "link.svg")]),
               ("dangling.svg", ["ln", "-s", str(tmp_path / "made.svg"),
                                 str(shared / "dangling.svg")]),
               ("pipe.svg", ["mkfifo", str(shared / "pipe.svg")]),
               ("theirs.svg", ["sh", "-c", f"echo theirs > {shared / 'theirs.svg'}"])]
    for name, command in planted:
        made = as_nobody(*command)
        assert made.returncode == 0, made.stderr
        with pytest.raises(PermissionError, match=name):
            write(shared / name)
    assert victim.read_text() == "precious\n"
    assert not (tmp_path / "made.svg").exists()
    assert (shared / "theirs.svg").read_text() == "theirs\n"
    assert sorted(p.name for p in shared.iterdir()) == sorted(n for n, _ in planted)
    # The user's own link is followed; the file it names gets the output.
    own = tmp_path / "own.svg"
    (shared / "mine.svg").symlink_to(own)
    write(shared / "mine.svg")
    assert written(own)


def test_save_failures_keep_the_previous_file(tmp_path, henon):
    """A failed save raises OSError naming the file and leaves the file it
    would replace as it was, with no temporary file beside it."""
    counts = corrsum.count(henon[:300], dims=(1, 2))
    old = tmp_path / "c.json"
    old.write_text("old\n")
    cases = [(tmp_path / "absent" / "c.json", FileNotFoundError),
             (tmp_path, IsADirectoryError),
             (old / "x.json", NotADirectoryError)]
    for path, error in cases:
        with pytest.raises(error, match=str(path)):
            counts.save(path)
    with pytest.raises(TypeError, match="path: expected a file name"):
        counts.save(3)
    # No room: the file-size limit (SIGXFSZ is ignored while writing).
    code = (f"import resource, numpy as np, corrsum\n"
            f"c = corrsum.count(np.loadtxt({str(HENON)!r})[:300], dims=(1, 2))\n"
            f"resource.setrlimit(resource.RLIMIT_FSIZE, (1024, 1024))\n"
            f"try:\n    c.save({str(old)!r})\n"
            f"except OSError as e:\n    print(e.errno, e.filename)\n")
    result = in_child(code)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == f"27 {old}"  # EFBIG
    assert old.read_text() == "old\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["c.json"]


@pytest.mark.parametrize("call,message", [
    (lambda x: corrsum.count(x, dims=(1, 2), theiler=2**63),
     "theiler: must be at most 9223372036854775807, got 9223372036854775808"),
    (lambda x: corrsum.count(np.c_[x, x], dims=(1, 2), theiler=2**64),
     "theiler: must be at most 9223372036854775807"),
    (lambda x: corrsum.surrogates(x, 2, 1, dims=(1, 2), theiler=2**63),
     "theiler: must be at most 9223372036854775807"),
    (lambda x: corrsum.surrogates(x, 10001, 1, dims=(1, 2)),
     "k: must be at most 10000, got 10001"),
    (lambda x: corrsum.surrogates(x, 2**62, 1, dims=(1, 2)), "k: must be at most 10000"),
    (lambda x: corrsum.surrogates(x, 2**64, 1, dims=(1, 2)), "k: must be at most 10000"),
    (lambda x: corrsum.surrogate_series(x, 2**64, 1), "k: must be at most 10000"),
    (lambda x: corrsum.analyse(x, surrogates=2**63), "k: must be at most 10000"),
    # K2 per time unit overflowed to inf, its interval to NaN.
    (lambda x: corrsum.d2(corrsum.count(x, dims=(1, 4)), dt=1e-320),
     "dt: must lie in 1e-300 .. 1e300, got 1e-320"),
    (lambda x: corrsum.d2(corrsum.count(x, dims=(1, 4)), dt=1e301),
     "dt: must lie in 1e-300 .. 1e300"),
])
def test_integers_beyond_the_bindings(henon, call, message):
    """Integers beyond 64 bits or any count reached the bindings as a
    TypeError ("incompatible function arguments") or a C++ length error
    ("cannot create std::vector larger than max_size()"); now a ValueError
    with the bound, as corrsum-count's options give."""
    with pytest.raises(ValueError, match=re.escape(message)):
        call(henon[:300])


def test_plot_failures_name_the_file(tmp_path, henon):
    """plot() writes through the same writer as save(): a failure raises
    OSError naming the file and leaves no temporary file; a name without an
    extension gets matplotlib's default one, as savefig gives it."""
    matplotlib = pytest.importorskip("matplotlib")
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    r = corrsum.d2(corrsum.count(henon[:300], dims=(1, 2)))
    cases = [(tmp_path / "absent" / "f.png", FileNotFoundError),
             (tmp_path / "d.png", IsADirectoryError)]
    (tmp_path / "d.png").mkdir()
    for path, error in cases:
        with pytest.raises(error, match=str(path)):
            plt.close(corrsum.plot(r, path))
    with pytest.raises(TypeError, match="path: expected a file name"):
        corrsum.plot(r, 3)  # before a figure is made
    plt.close(corrsum.plot(r, tmp_path / "figure"))
    assert (tmp_path / "figure.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["d.png", "figure.png"]
