#!/usr/bin/python3
"""Hostile files and environments against the real programs: crafted results
and count files, devices that never end, memory limits, control bytes and
option values. Every run must end with its one-line message and status,
never with a signal, a hang or unbounded memory.

    hostile_inputs_test.py --count BIN --d2 BIN --examples DIR --data DIR GROUP

Each GROUP is one ctest test; `all` runs every group.
"""
import argparse
import json
import os
import re
import resource
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "support"))
from process_groups import Failure, check, groups_of, run_groups  # noqa: E402

ARGS = None
TIMEOUT = 60


def run(program, args, cwd=None, memory_mb=None, stdin=None, env=None):
    """(status, stdout, stderr, peak resident KiB) of one run; `env` adds to
    the environment."""
    def limit():
        if memory_mb is not None:
            resource.setrlimit(resource.RLIMIT_AS, (memory_mb << 20, memory_mb << 20))
    proc = subprocess.Popen([program] + [str(a) for a in args], cwd=cwd,
                            stdin=subprocess.DEVNULL if stdin is None else stdin,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            preexec_fn=limit,
                            env=None if env is None else {**os.environ, **env})
    try:
        out, err = proc.communicate(timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
        raise Failure(f"{program} {args}: no end within {TIMEOUT} s")
    peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    return proc.returncode, out, err, peak


def one_line_error(what, status, err, expected_status=2):
    check(status == expected_status,
          f"{what}: status {status} (a negative status is a signal), stderr {err!r}")
    lines = err.decode(errors="replace").splitlines()
    check(len(lines) >= 1 and lines[0], f"{what}: no message")
    return lines[0]


def henon_path():
    return os.path.join(ARGS.examples, "henon.dat")


def henon_values():
    with open(os.path.join(ARGS.examples, "henon.dat")) as f:
        return [line for line in f if line.strip()]


def results_file(lag, dim1, dim2, values, crlf=True):
    """A results file as corrsum writes it (the grid of the committed one),
    with the pairs `values` values give at `lag` all in level 100."""
    eol = "\r\n" if crlf else "\n"
    with open(os.path.join(ARGS.data, "d2_henon.M"), newline="") as f:
        grid = f.read().split("\r\n")[3:105]
    k = max(dim2 - dim1 + 1, 0)
    lines = [f" lag = [{lag:5d}]", f"dim1=[{dim1:5d}]", f"dim2=[{dim2:5d}]"] + grid
    counts = []
    for level in range(100):
        for m in range(dim1, dim1 + k):
            v = max(values - m * lag, 0)
            counts.append(v * (v - 1) // 2 if level == 99 else 0)
    for i, c in enumerate(counts, 1):
        digits = str(c)
        if len(digits) > 7:
            digits = digits[:7] + "0" * (len(digits) - 7)
        lines.append(f"{digits + '.':>10}")
        if i % 700 == 0 and i != len(counts):
            lines.append("")
    if len(counts) % 700 != 0 or not counts:
        lines.append("")
    lines.append(" ];")
    return eol.join(lines) + eol


def count_file(work, surrogates=0):
    """corrsum-count's JSON of 200 Henon values, dimensions 1 to 32, with
    the one surrogate it counted repeated `surrogates` times."""
    series = os.path.join(work, "h200.dat")
    with open(series, "w") as f:
        f.writelines(henon_values()[:200])
    args = [series, "-m", "1", "32", "--quiet"]
    if surrogates:
        args += ["--surrogates", "1", "--surrogate", "shuffle"]
    status, out, err, _ = run(ARGS.count, args)
    check(status == 0, f"corrsum-count: {err!r}")
    doc = json.loads(out)
    if surrogates:
        doc["surrogates"]["count"] = surrogates
        doc["surrogates"]["series"] *= surrogates
    return doc


def write(path, text):
    with open(path, "w", newline="") as f:
        f.write(text)
    return path


# ------------------------------------------------------------------ groups

def group_crafted_results_files(work):
    """Lags and dimensions that corrsum never writes, with counts that add up
    for the series: they reached the engine's tables (SIGSEGV) through
    --data; now the reader refuses them on their line."""
    henon = os.path.join(ARGS.examples, "henon.dat")
    n = len(henon_values())
    rows = [
        # lag, dim1, dim2, line, message
        (-1, 1, 1, 1, "lag -1 below 0"),
        (-9999, 1, 1, 1, "lag -9999 below 0"),
        (1, 100, 100, 2, "dimensions 100 to 100 in the table, but corrsum counts dimensions 1 to 10"),
        (1, 33, 33, 2, "dimensions 33 to 33"),
        (1, 11, 11, 2, "dimensions 11 to 11"),
        (1, 4000, 4000, 2, "dimensions 4000 to 4000"),
        (1, 0, 2, 2, "dimensions 0 to 2"),
        (1, -3, -1, 2, "dimensions -3 to -1"),
    ]
    for lag, dim1, dim2, line, message in rows:
        path = write(os.path.join(work, "crafted.M"), results_file(lag, dim1, dim2, n))
        status, out, err, _ = run(ARGS.d2, [path, "--data", henon, "--theiler", "5"])
        first = one_line_error(f"lag {lag} dims {dim1}..{dim2}", status, err)
        check(first.startswith(f"{path}:{line}: {message}"), f"{first!r}")
    # Numbered by position from an unreadable dim1: dimensions -6 to 3.
    text = results_file(1, 1, 10, n).replace("dim1=[    1]", "dim1=[*****]", 1)
    text = text.replace("dim2=[   10]", "dim2=[    3]", 1)
    path = write(os.path.join(work, "numbered.M"), text)
    status, out, err, _ = run(ARGS.d2, [path, "--data", henon, "--theiler", "5"])
    first = one_line_error("numbered below 1", status, err)
    check(first.startswith(f"{path}:3: dimensions -6 to 3"), f"{first!r}")
    # The lag corrsum writes for 0 is read, and the window recounted.
    path = write(os.path.join(work, "lag0.M"), results_file(0, 1, 2, n))
    status, out, err, _ = run(ARGS.d2, [path, "--data", henon, "--theiler", "1"])
    check(status == 2 and b"level" in err and b"not the series" in err,
          f"lag 0: {status} {err!r}")


def group_count_file_sizes(work):
    """A count file's pairs for vectors from 3037000501 on: vectors (vectors
    - 1) left 64 bits (the message showed a negative number); and the
    vectors must fit in the series."""
    doc = count_file(work)
    edges = doc["edges"]
    for vectors in (3037000501, 4294967296):
        pairs = vectors * (vectors - 1) // 2
        d = {"m": 1, "vectors": vectors, "pairs": pairs, "scale": 2.0,
             "counts": [0] * 99 + [pairs]}
        big = dict(doc, n=vectors, dimensions=[d], edges=edges)
        big.pop("stationarity", None)  # evidence of the 200 values' dimensions
        path = write(os.path.join(work, "big.json"), json.dumps(big))
        status, out, err, _ = run(ARGS.d2, [path])
        check(status == 0, f"{vectors} vectors: status {status}, {err!r}")
        check(not re.search(rb"-\d{6,}", out + err), f"a negative count: {out[:300]!r}")
    d = dict(doc["dimensions"][0], vectors=201)
    path = write(os.path.join(work, "beyond.json"),
                 json.dumps(dict(doc, dimensions=[d])))
    status, out, err, _ = run(ARGS.d2, [path])
    first = one_line_error("vectors beyond n", status, err)
    check("201 vectors at lag 1 need more than the 200 values" in first, first)
    path = write(os.path.join(work, "lag0.json"), json.dumps(dict(doc, lag=0)))
    status, out, err, _ = run(ARGS.d2, [path])
    check("\"lag\" is 0, outside 1 .." in one_line_error("lag 0", status, err), err)


def group_space_time_window(work):
    """--stp with -w 2^62: 2 W overflowed and the table stopped at dt 1000
    instead of half the vectors."""
    henon = os.path.join(ARGS.examples, "henon.dat")
    for w in (2**62, 2**63 - 1):
        status, out, err, _ = run(ARGS.count, [henon, "-m", "1", "2", "--stp", "-w", w,
                                               "--quiet"])
        check(status == 0, f"-w {w}: {err!r}")
        dts = json.loads(out)["stp"]["dt"]
        check(dts[-1] > 2400, f"-w {w}: the table ends at dt {dts[-1]}")


def group_out_of_memory(work):
    """Under an address-space limit: one line, status 2, no temporary file
    (an uncaught std::bad_alloc ended corrsum-d2 with status 134 and left its
    temporary figure)."""
    if os.environ.get("CORRSUM_SANITIZED"):
        print("skipped: the sanitizers' shadow memory does not fit under an "
              "address-space limit")
        sys.exit(77)
    path = os.path.join(work, "many.json")
    with open(path, "w") as f:
        json.dump(count_file(work, surrogates=1500), f)
    fig_dir = os.path.join(work, "fig")
    os.mkdir(fig_dir)
    status, out, err, _ = run(ARGS.d2, [path, "--svg", os.path.join(fig_dir, "f.svg")],
                              memory_mb=100)
    check(one_line_error("corrsum-d2", status, err) == "corrsum-d2: not enough memory",
          f"{err!r}")
    check(os.listdir(fig_dir) == [], f"left behind: {os.listdir(fig_dir)}")
    # corrsum-count: six million values do not fit in 40 MB.
    series = os.path.join(work, "long.dat")
    with open(series, "w") as f:
        f.write("0.5\n1.5\n" * 3_000_000)
    out_dir = os.path.join(work, "out")
    os.mkdir(out_dir)
    status, out, err, _ = run(ARGS.count, [series, "-t", "1", "-o",
                                           os.path.join(out_dir, "c.json")], memory_mb=40)
    check(one_line_error("corrsum-count", status, err).endswith("not enough memory"),
          f"{err!r}")
    check(os.listdir(out_dir) == [], f"left behind: {os.listdir(out_dir)}")


def group_corrsum_out_of_memory(work):
    """corrsum under address-space limits from too small to load it up to
    enough: the whole session with its bytes, or "corrsum: not enough
    memory" and status 1, never an abort (the buffer that holds a small
    data file whole ended it by an uncaught std::bad_alloc, status 134),
    and no results or temporary file after a failure."""
    if os.environ.get("CORRSUM_SANITIZED"):
        print("skipped: the sanitizers' shadow memory does not fit under an "
              "address-space limit")
        sys.exit(77)
    if not ARGS.corrsum:
        print("skipped: no corrsum binary given")
        sys.exit(77)
    # 2000 values: enough pairs for every helper thread, few enough that a
    # count whose plan found no memory (every pair by the exact reference
    # counter, slow with the software extended arithmetic) ends in seconds
    # here; the longer timeout is for slower machines with fewer cores.
    data = os.path.join(work, "h.dat")
    with open(os.path.join(ARGS.examples, "henon.dat"), "rb") as f, open(data, "wb") as g:
        g.writelines(f.readlines()[:2000])
    dialogue = b"h.dat\n1\n1 10\n"

    def session(memory_kb):
        def limit():
            if memory_kb:
                resource.setrlimit(resource.RLIMIT_AS, (memory_kb << 10, memory_kb << 10))
        proc = subprocess.run([ARGS.corrsum], cwd=work, input=dialogue,
                              capture_output=True, preexec_fn=limit,
                              timeout=5 * TIMEOUT)
        results = os.path.join(work, "h.M")
        content = None
        if os.path.exists(results):
            with open(results, "rb") as f:
                content = f.read()
            os.remove(results)
        return proc.returncode, proc.stdout, proc.stderr, content

    status, out, err, whole = session(None)
    check(status == 0 and whole, f"unlimited: {status} {err!r}")
    ran = failed = 0
    for memory_kb in range(2048, 16384, 128):
        status, got_out, got_err, content = session(memory_kb)
        what = f"ulimit -v {memory_kb}"
        check(os.listdir(work) == ["h.dat"], f"{what}: left {os.listdir(work)}")
        # Too small for the loader, or for the reserve that exceptions are
        # made in: corrsum never began. (Address-space randomisation moves
        # these edges from one run to the next.)
        if got_out == b"" and (status == 127 or status == -6 and
                               b"without an active exception" in got_err):
            continue
        if status == 0:
            ran += 1
            check(got_out == out and got_err == err and content == whole,
                  f"{what}: other bytes")
            continue
        failed += 1
        check(status == 1 and got_err.endswith(b"\r\ncorrsum: not enough memory\r\n")
              and content is None, f"{what}: status {status}, {got_err[-200:]!r}")
    check(ran > 0, "no limit let the session run")


def group_endless_inputs(work):
    """/dev/zero and an endless line end with a message, in bounded memory."""
    status, out, err, _ = run(ARGS.count, ["/dev/zero"])
    check(one_line_error("count /dev/zero", status, err) ==
          "/dev/zero:1: a NUL byte: not a text file", f"{err!r}")
    status, out, err, _ = run(ARGS.d2, ["/dev/zero"])
    check("larger than 64 MiB" in one_line_error("d2 /dev/zero", status, err), f"{err!r}")
    results = write(os.path.join(work, "r.M"), results_file(1, 1, 2, 5000))
    status, out, err, _ = run(ARGS.d2, [results, "--data", "/dev/zero", "--theiler", "1"])
    check(one_line_error("--data /dev/zero", status, err).startswith(
        "/dev/zero: larger than 64 MiB"), f"{err!r}")
    # A pipe is read once, whole, as a file would be.
    with open(os.path.join(ARGS.examples, "henon.dat"), "rb") as f:
        status, out, err, _ = run(ARGS.d2, [os.path.join(ARGS.data, "d2_henon.M"),
                                            "--data", "/dev/stdin", "--theiler", "1"],
                                  stdin=f)
    check(status == 0, f"--data from a pipe: {err!r}")
    # A table of 100000 columns and no -c: the refusal listed every column,
    # a "line" of 5 MB on the terminal.
    wide = os.path.join(work, "wide.dat")
    with open(wide, "w") as f:
        for row in range(3):
            f.write(",".join(f"{row}.{j % 1000:03d}" for j in range(100_000)) + "\n")
    status, out, err, _ = run(ARGS.count, [wide])
    first = one_line_error("100000 columns", status, err)
    check(len(err) < 4096 and first.startswith(f"{wide}: 100000 columns of numbers") and
          "; 99988 more columns; choose one with -c 100000" in first, f"{err[:300]!r}...")
    # One line of 30 MB "1 1 1 ...": 12 times the input resident before.
    line = os.path.join(work, "line.dat")
    with open(line, "w") as f:
        f.write("1 " * 15_000_000 + "\n")
    status, out, err, _ = run(ARGS.count, [line])
    check(status == 2 and b"a line longer than 1 MiB" in err, f"{err!r}")
    status, peak = measured_peak([ARGS.count, line])
    check(status == 2 and peak < 64 * 1024, f"a 30 MB line: {peak} KiB resident")


def measured_peak(argv):
    """Status and peak resident KiB of one run, measured alone."""
    pid = os.fork()
    if pid == 0:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, 1)
        os.dup2(devnull, 2)
        os.execv(argv[0], argv)
    _, status, usage = os.wait4(pid, 0)
    return os.waitstatus_to_exitcode(status), usage.ru_maxrss


def group_control_bytes(work):
    """Text from files reaches the terminal with its control bytes shown:
    a bad field's ESC bytes and a count file's "scale" text wrote a fake
    D2 line on the screen."""
    series = write(os.path.join(work, "esc.dat"), "1\n2\n\x1b[2J\x1b[HD2 = 9.99\n")
    status, out, err, _ = run(ARGS.count, [series])
    first = one_line_error("corrsum-count", status, err)
    check(b"\x1b" not in err and "\\x1b[2J\\x1b[HD2" in first, f"{err!r}")
    # A column's name in the listing of a table's columns (found by the
    # count_series fuzzer).
    table = write(os.path.join(work, "table.dat"), "t,x\x01y\n1,2\n2,5\n")
    status, out, err, _ = run(ARGS.count, [table])
    first = one_line_error("corrsum-count table", status, err)
    check(b"\x01" not in err and "-c x\\x01y" in first, f"{err!r}")
    doc = count_file(work)
    doc["scale"] = "centred\r\n\x1b[2KD2 = 9.99 \u009b2J"
    path = write(os.path.join(work, "scale.json"), json.dumps(doc))
    status, out, err, _ = run(ARGS.d2, [path])
    check(status == 0, f"{err!r}")
    check(b"\x1b" not in out and b"\r" not in out and b"\xc2\x9b" not in out,
          f"raw control bytes: {out[:400]!r}")
    check(b"centred\\x0d\\x0a\\x1b[2KD2 = 9.99 \\xc2\\x9b2J" in out, f"{out[:400]!r}")
    doc["norm"] = "\x1b]0;title\x07"
    path = write(os.path.join(work, "norm.json"), json.dumps(doc))
    status, out, err, _ = run(ARGS.d2, [path])
    check(b"\x1b" not in err and b"\\x1b]0;title\\x07" in err, f"{err!r}")
    # A file's name is shown the same way: a name planted in a shared
    # directory wrote its escape sequences and line ends raw into the
    # message.
    named = os.path.join(work, "x\x1b[2Jy\nD2 = 9.99.dat")
    write(named, "1\nabc\n")
    shown = named.replace("\x1b", "\\x1b").replace("\n", "\\x0a")
    rows = [
        (ARGS.count, [named], f"{shown}:2: not a number: 'abc'"),
        (ARGS.count, [named + "\x07"], f"{shown}\\x07: cannot open: No such file or directory"),
        (ARGS.count, [henon_path(), "-o", os.path.join(work, "no\x1b[31m", "c.json")],
         os.path.join(work, "no\\x1b[31m", "c.json") + ": cannot write: No such file or directory"),
        (ARGS.d2, [named], f"{shown}:1: expected ' lag = ['"),
        (ARGS.d2, [os.path.join(ARGS.data, "d2_henon.M"), "--svg",
                   os.path.join(work, "no\x1b[31m", "f.svg")],
         "corrsum-d2: cannot write " + os.path.join(work, "no\\x1b[31m", "f.svg") +
         ": No such file or directory"),
    ]
    for program, args, message in rows:
        status, out, err, _ = run(program, args)
        check(status in (1, 2), f"{args!r}: status {status}")
        check(b"\x1b" not in err and err.count(b"\n") == 1 and
              err.decode().startswith(message), f"{args!r}: {err!r}")
    text = results_file(1, 1, 2, 5000).replace("levels=[", "lev\x1b[31mels=[", 1)
    path = write(os.path.join(work, "esc.M"), text)
    status, out, err, _ = run(ARGS.d2, [path])
    check(b"\x1b" not in err and b"lev\\x1b[31mels" in err, f"{err!r}")


def group_option_values(work):
    """Integers in decimal only, never clamped, bounds as readable numbers,
    no numbers standing for words."""
    henon = os.path.join(ARGS.examples, "henon.dat")
    rows = [
        # arguments                         part of the message
        (["-l", "0x10"], "--lag needs a whole number from 1 to 1000000000 (decimal digits), got '0x10'"),
        (["-l", " 2"], "got ' 2'"),
        (["-l", "2 "], "got '2 '"),
        (["-l", "1e1"], "got '1e1'"),
        (["-w", "9223372036854775808"], "from 0 to 9223372036854775807"),
        (["-w", "99999999999999999999"], "from 0 to 9223372036854775807"),
        (["-w", "-1"], "--theiler needs a whole number from 0 to 9223372036854775807"),
        (["-c", "0"], "--column needs a whole number from 1 to 2147483647"),
        (["-t", "0"], "--threads needs a whole number from 1 to 4096"),
        (["-t", "4097"], "from 1 to 4096"),
        (["-m", "0", "3"], "--dims needs a whole number from 1 to 32"),
        (["-m", "1", "33"], "from 1 to 32"),
        (["--norm", "1"], "--norm needs one of euclidean, max, got '1'"),
        (["--scale", "1"], "--scale needs one of centred, centered, raw, got '1'"),
        (["--format", "1"], "--format needs one of json, csv"),
        (["--surrogates", "2", "--surrogate", "0"], "--surrogate needs one of iaaft, ft, shuffle"),
        (["--surrogates", "0x2"], "--surrogates needs a whole number from 1 to 10000"),
        (["--surrogates", "2", "--seed", "0x1"], "--seed needs a whole number"),
        (["-l", "\x1b[2J"], "got '\\x1b[2J'"),
        (["--surrogates", "2", "--seed", "99999999999999999999"], "--seed needs a whole number 0 to 9223372036854775807"),
        (["--surrogates", "2", "--seed", "-1"], "--seed needs a whole number 0 to"),
        (["--below", "level:0x10"], "level:L needs a whole number L from 2 to 100, got 'level:0x10'"),
        (["--below", "level: 40"], "got 'level: 40'"),
        (["--below", "1e999"], "needs a distance ratio r/rmax above 0"),
        (["--below", "0x1p-3"], "got '0x1p-3'"),
        (["--below", "inf"], "got 'inf'"),
        (["--below", "0.1", "--below-path", "1"], "--below-path needs one of auto, search, all-pairs, got '1'"),
        (["--columns", "1,99999999999"], "--columns numbers columns from 1 to 2147483647, got '99999999999'"),
    ]
    for args, message in rows:
        status, out, err, _ = run(ARGS.count, [henon] + args)
        first = one_line_error(" ".join(args), status, err)
        check(message in first, f"{args}: {first!r}")
        check(not re.search(r"\d{25}", first), f"{args}: an unreadable bound: {first!r}")
        check(b"\x1b" not in err, f"{args}: raw ESC")
    # CORRSUM_THREADS is read as --threads is, and a value the count cannot
    # use is refused rather than passed over for every core (corrsum.count
    # words it alike: tests/python/test_count.py).
    for value, message in [
            (" 4x", "CORRSUM_THREADS: not a whole number: ' 4x'"),
            ("0x4", "CORRSUM_THREADS: not a whole number: '0x4'"),
            ("4.0", "CORRSUM_THREADS: not a whole number: '4.0'"),
            ("0", "CORRSUM_THREADS: outside 1 .. 4096: '0'"),
            ("4097", "CORRSUM_THREADS: outside 1 .. 4096: '4097'"),
            ("99999999999999999999", "CORRSUM_THREADS: too large: '99999999999999999999'"),
            ("\x1b[2J", "CORRSUM_THREADS: not a whole number: '\\x1b[2J'")]:
        status, out, err, _ = run(ARGS.count, [henon, "-m", "1", "1"],
                                  env={"CORRSUM_THREADS": value})
        first = one_line_error(f"CORRSUM_THREADS={value!r}", status, err)
        check(first == "corrsum-count: " + message and out == b"", f"{value!r}: {first!r}")
    # --threads wins over it; unset, empty or usable, it counts.
    for value, args in [(" 4x", ["-t", "2"]), ("", []), ("3", []), ("+3", [])]:
        status, out, err, _ = run(ARGS.count, [henon, "-m", "1", "1", "--quiet"] + args,
                                  env={"CORRSUM_THREADS": value})
        check(status == 0 and json.loads(out)["dimensions"][0]["pairs"] > 0,
              f"CORRSUM_THREADS={value!r} {args}: {err!r}")
    # Words in any case still work.
    status, out, err, _ = run(ARGS.count, [henon, "-m", "1", "1", "--norm", "MAX", "--quiet"])
    check(status == 0 and json.loads(out)["norm"] == "max", f"{err!r}")
    # corrsum-d2's sampling interval: one so small that K2 per time unit
    # overflowed printed "K2 = inf, interval -nan .. -nan" with status 0.
    counts = write(os.path.join(work, "dt.json"), json.dumps(count_file(work)))
    for value in ("1e-320", "5e-324", "1e-301", "1e301", "1.7e308"):
        status, out, err, _ = run(ARGS.d2, [counts, "--dt", value])
        first = one_line_error(f"--dt {value}", status, err)
        check(first == f"corrsum-d2: --dt needs a number from 1e-300 to 1e300, got {value}",
              first)
    for value in ("1e-300", "1e300", "0.01"):
        status, out, err, _ = run(ARGS.d2, [counts, "--dt", value])
        check(status == 0 and b"nan" not in out.lower() and b" inf" not in out,
              f"--dt {value}: {status} {err!r}")


def group_count_file_limit(work):
    """corrsum-count writes no count file that corrsum-d2 would refuse: 10000
    surrogates of 32 dimensions (over 90 MB) are refused before counting."""
    henon = os.path.join(ARGS.examples, "henon.dat")
    status, out, err, _ = run(ARGS.count, [henon, "-m", "1", "32", "--surrogates", "10000"])
    first = one_line_error("--surrogates 10000", status, err)
    check(first.startswith("corrsum-count: the count file would take") and
          "more than the 64 MiB that corrsum-d2 and corrsum.read accept" in first, first)


def group_skipped_header(work):
    """A first line with a typo and a letter is skipped as a header, and named."""
    series = write(os.path.join(work, "typo.dat"), "1.5abc\n2\n3\n4\n")
    status, out, err, _ = run(ARGS.count, [series, "-m", "1", "1"])
    check(status == 0, f"{err!r}")
    check("warning: line 1 skipped as a header: '1.5abc'" in err.decode(), f"{err!r}")

    series = write(os.path.join(work, "header.dat"), "time,value\n2\n3\n4\n")
    status, out, err, _ = run(ARGS.count, [series, "-m", "1", "1"])
    check(status == 0 and b"skipped" not in err, f"a plain header: {err!r}")


def group_unreadable_inputs(work):
    """Inputs whose reads fail, and a socket as standard input: a read that
    failed reached corrsum-count's report as the stream library's own text
    ("corrsum-count: basic_filebuf::underflow error reading the file: Is a
    directory"), naming neither the file nor the cause."""
    d2_results = os.path.join(ARGS.data, "d2_henon.M")
    rows = [
        # (what, program, arguments, standard input, start of the first line
        # of stderr)
        ("a directory as standard input", ARGS.count, ["-"], work,
         "standard input: cannot read: Is a directory"),
        ("a directory as standard input, --columns", ARGS.count,
         ["--columns", "1,1", "-"], work,
         "standard input: cannot read: Is a directory"),
        ("a file whose reads fail", ARGS.count, ["/proc/self/mem"], None,
         "/proc/self/mem: cannot read: Input/output error"),
        ("a file whose reads fail", ARGS.d2, ["/proc/self/mem"], None,
         "/proc/self/mem: cannot read: Input/output error"),
        # A file of the kernel's that shows size 0 is read as empty, and the
        # recount says so (its pair count showed as "-0").
        ("--data of size 0 with content", ARGS.d2,
         [d2_results, "--data", "/proc/self/status", "--theiler", "1"], None,
         "/proc/self/status: 0 values with lag 1 give 0 pairs in dimension 1,"),
    ]
    for what, program, args, stdin, expected in rows:
        name = f"{os.path.basename(program)} {what}"
        if stdin is not None:
            fd = os.open(stdin, os.O_RDONLY | os.O_DIRECTORY)
            try:
                status, out, err, _ = run(program, args, stdin=fd)
            finally:
                os.close(fd)
        else:
            status, out, err, _ = run(program, args)
        check(one_line_error(name, status, err).startswith(expected), f"{name}: {err!r}")
        check(out == b"", f"{name}: output {out[:80]!r}")

    # A socket is read as a pipe is.
    import socket
    with open(henon_path(), "rb") as f:
        series = b"".join(f.readlines()[:300])
    mine, theirs = socket.socketpair()
    with mine, theirs:
        mine.sendall(series)
        mine.shutdown(socket.SHUT_WR)
        status, out, err, _ = run(ARGS.count, ["-", "-m", "1", "2"], stdin=theirs)
    check(status == 0 and json.loads(out)["dimensions"], f"a socket: {status} {err!r}")

def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--count", required=True)
    parser.add_argument("--d2", required=True)
    parser.add_argument("--examples", required=True)
    parser.add_argument("--data", required=True)
    parser.add_argument("--corrsum")
    parser.add_argument("group")
    ARGS = parser.parse_args()
    groups = groups_of(globals())
    sys.exit(run_groups(groups, ARGS.group, "hostile."))


if __name__ == "__main__":
    main()
