#!/usr/bin/python3
"""corrsum-count as a process: the real binary on real files.

    count_process_test.py --count BIN --corrsum BIN --examples DIR GROUP

Each GROUP is one ctest test; `all` runs every group.
"""
import argparse
import json
import math
import os
import pty
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import time

ARGS = None

EPS = struct.unpack("<f", struct.pack("<f", 1.0e-8))[0]  # 1.0E-8 as binary32
BIN_WIDTH = struct.unpack("<d", bytes.fromhex("3FC62E42E4A82223")[::-1])[0]


sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "support"))
from process_groups import Failure, check, groups_of, run_groups  # noqa: E402



def output_open(pid, work):
    """True when process pid holds a file of `work` open for its output."""
    fds = f"/proc/{pid}/fd"
    for fd in os.listdir(fds):
        try:
            target = os.readlink(os.path.join(fds, fd))
        except OSError:
            continue
        if target.startswith(os.path.realpath(work) + "/"):
            return True
    return False

def run(args, stdin=None, cwd=None):
    proc = subprocess.run([ARGS.count] + [str(a) for a in args], input=stdin,
                          capture_output=True, cwd=cwd)
    return proc.returncode, proc.stdout.decode(), proc.stderr.decode()


def run_json(args, **kw):
    rc, out, err = run(args, **kw)
    check(rc == 0, f"{args}: status {rc}, stderr {err!r}")
    return json.loads(out)


def henon():
    with open(os.path.join(ARGS.examples, "henon.dat")) as f:
        return [float(line) for line in f if line.strip()]


def write_series(path, values, form="%.17g"):
    with open(path, "w") as f:
        for v in values:
            f.write(form % v + "\n")


def counts_by_dim(doc):
    return {d["m"]: d["counts"] for d in doc["dimensions"]}


def corrsum_results(work, values_file, lag, dim1, dim2):
    """Runs corrsum in `work` and returns {dim: [100 counts]} from its file."""
    dialogue = f"{values_file}\n{lag}\n{dim1} {dim2}\n".encode()
    proc = subprocess.run([ARGS.corrsum], input=dialogue, cwd=work,
                          capture_output=True)
    check(proc.returncode == 0, f"corrsum failed: {proc.stderr!r}")
    results = os.path.join(work, values_file[:-3] + "M")
    text = open(results, "rb").read().decode()
    body = text[text.index("ceps=[") + len("ceps=["):]
    body = body[:body.index("];")]
    ceps = [int(float(t)) for t in body.split()]
    k = dim2 - dim1 + 1
    check(len(ceps) == 100 * k, f"ceps has {len(ceps)} entries")
    # Level-major: count of dimension d at level l is element (l-1) k + (d-dim1) + 1.
    return {d: [ceps[(l - 1) * k + (d - dim1)] for l in range(1, 101)]
            for d in range(dim1, dim2 + 1)}


# The level rule in binary64 (the program uses extended precision: the two
# differ only for a pair within a few ulps of a level step, which these
# series do not have).
def level(d, log_zmax):
    r = (math.log(d + EPS) - log_zmax) / BIN_WIDTH - 0.5
    n = int(r) if abs(r) < 1000 else (1000 if r > 0 else -1000)
    return min(max(n + 75, 1), 100)


def oracle_counts(x, lag, m, theiler, norm, zmax):
    vectors = len(x) - (m - 1) * lag
    counts = [0] * 100
    log_zmax = math.log(zmax)
    for i in range(vectors):
        for j in range(i + theiler + 1, vectors):
            if norm == "max":
                d = max((x[j + k * lag] - x[i + k * lag]) ** 2 for k in range(m))
            else:
                d = 0.0
                for k in range(m):
                    e = x[j + k * lag] - x[i + k * lag]
                    d += e * e
            counts[level(d, log_zmax) - 1] += 1
    return counts


def centred_scale(x, lag, m, offset, norm="euclidean"):
    """The largest squared norm, in the chosen norm, of the delay vectors of
    x - offset."""
    vectors = len(x) - (m - 1) * lag
    combine = max if norm == "max" else sum
    return max(combine((x[i + k * lag] - offset) ** 2 for k in range(m))
               for i in range(vectors))


# ---------------------------------------------------------------- groups

def group_corrsum(work):
    """--corrsum gives corrsum's counts for every dimension of henon.dat."""
    shutil.copy(os.path.join(ARGS.examples, "henon.dat"), work)
    expected = corrsum_results(work, "henon.dat", 1, 1, 10)
    doc = run_json(["--corrsum", "--dims", 1, 10, "henon.dat"], cwd=work)
    check(doc["scale"] == "corrsum" and doc["theiler"] == 0, "header")
    for d in doc["dimensions"]:
        check(d["vectors"] == 5000 - d["m"], f"m={d['m']}: vectors")
        check(d["counts"] == expected[d["m"]], f"m={d['m']}: counts differ")
        check(sum(d["counts"]) == d["pairs"], f"m={d['m']}: pairs")
    # A lag and a dimension range that do not start at 1.
    head = henon()[:1500]
    write_series(os.path.join(work, "short.dat"), head, "%.15f")
    expected = corrsum_results(work, "short.dat", 3, 2, 5)
    doc = run_json(["--corrsum", "-l", 3, "-m", 2, 5, "short.dat"], cwd=work)
    check(counts_by_dim(doc) == expected, "lag 3, dims 2-5: counts differ")


def group_forms(work):
    """%.18e, %.17g and a CSV column give the same values, so the same counts."""
    x = henon()
    shutil.copy(os.path.join(ARGS.examples, "henon.dat"), work)
    reference = counts_by_dim(
        run_json(["--corrsum", "-m", 1, 10, "henon.dat"], cwd=work))
    write_series(os.path.join(work, "e18.dat"), x, "%.18e")
    write_series(os.path.join(work, "g17.dat"), x, "%.17g")
    with open(os.path.join(work, "table.csv"), "w") as f:
        f.write("i,x,x2\n")
        for i, v in enumerate(x):
            f.write(f"{i},{v!r},{v * v!r}\n")
    # As spreadsheets save it: quoted fields and CR LF; or, where the
    # decimal comma is usual, semicolons between the columns.
    with open(os.path.join(work, "quoted.csv"), "w", newline="") as f:
        f.write('"i","x"\r\n')
        for i, v in enumerate(x):
            f.write(f'{i},"{v!r}"\r\n')
    with open(os.path.join(work, "comma.csv"), "w") as f:
        f.write("i;x\n")
        for i, v in enumerate(x):
            f.write(f"{i};{repr(v).replace('.', ',')}\n")
    # No header: the first line has a decimal comma, so it is data (it was
    # once skipped as a header, losing the first value).
    for name, line in (("first.csv", lambda i, v: f"t{i};{v}\n"),
                       ("firstcol.csv", lambda i, v: f"{v};t{i}\n"),
                       ("firstq.csv", lambda i, v: f'"t{i}";"{v}"\n')):
        with open(os.path.join(work, name), "w") as f:
            f.writelines(line(i, repr(v).replace(".", ","))
                         for i, v in enumerate(x))
    for name, extra in (("e18.dat", []), ("g17.dat", []),
                        ("table.csv", ["-c", 2]), ("quoted.csv", ["-c", 2]),
                        ("comma.csv", ["-c", 2]), ("first.csv", ["-c", 2]),
                        ("firstcol.csv", ["-c", 1]), ("firstq.csv", ["-c", 2])):
        rc, stdout, stderr = run(["--corrsum", "-m", 1, 10, name] + extra,
                                 cwd=work)
        check(rc == 0 and stderr == "", f"{name}: status {rc}, {stderr!r}")
        doc = json.loads(stdout)
        check(doc["n"] == 5000, f"{name}: n")
        check(counts_by_dim(doc) == reference, f"{name}: counts differ")
    # One column with decimal commas cannot be told from two integer
    # columns: refused as two columns, with the hint; read as written with
    # -c 1, with a warning.
    with open(os.path.join(work, "one.csv"), "w") as f:
        f.writelines(repr(v).replace(".", ",") + "\n" for v in x[:50])
    rc, _, stderr = run(["-m", 1, 1, "one.csv"], cwd=work)
    check(rc == 2 and stderr.startswith("one.csv: 2 columns of numbers") and
          "decimal comma" in stderr, f"one.csv: status {rc}, {stderr!r}")
    rc, _, stderr = run(["-m", 1, 1, "-c", 1, "one.csv"], cwd=work)
    check(rc == 0 and stderr.startswith(
        "warning: every line is two integers split by a comma"),
        f"one.csv -c 1: status {rc}, {stderr!r}")


def group_columns(work):
    """A table of several columns of numbers is refused unless -c says which
    (by number or by the header's name), the columns listed; the JSON names
    the column read. The files are written as pandas' to_csv, numpy's savetxt
    and a spreadsheet write them."""
    x = henon()[:400]
    t = [i * 0.01 for i in range(len(x))]
    def put(name, text):
        with open(os.path.join(work, name), "w", newline="") as f:
            f.write(text)
    # pandas: Series.to_csv() puts the unnamed index first, header ",x".
    put("pandas.csv", ",x\n" + "".join(f"{i},{v!r}\n" for i, v in enumerate(x)))
    # numpy: savetxt of a (time, value) table, %.18e, with and without its
    # header (written as a comment line).
    rows = "".join(f"{a:.18e} {b:.18e}\n" for a, b in zip(t, x))
    put("tv.txt", rows)
    put("tvh.txt", "# t x\n" + rows)
    # A spreadsheet where the decimal comma is usual: quoted header names,
    # semicolons, CR LF.
    put("sheet.csv", '"time";"x"\r\n' + "".join(
        f"{a:.2f};{b!r}\r\n".replace(".", ",") for a, b in zip(t, x)))
    index_text = ("from 0 to 399, strictly increasing by a constant step "
                  "(1): a time or an index")
    time_text = ("from 0 to 3.99, strictly increasing by a constant step "
                 "(0.01): a time or an index")
    cases = [
        # file          stderr after "FILE: 2 columns ... count: "
        ("pandas.csv", f"column 1 (no name): {index_text}; column 2 'x': "
                       "values from -1.28"),
        ("tv.txt", f"column 1 (no name): {time_text}; column 2 (no name): "
                   "values from -1.28"),
        ("tvh.txt", f"column 1 't': {time_text}; column 2 'x': values from "
                    "-1.28"),
        ("sheet.csv", f"column 1 'time': {time_text}; column 2 'x': values "
                      "from -1.28"),
    ]
    for name, listed in cases:
        out = os.path.join(work, "out.json")
        rc, stdout, stderr = run([name, "-m", 1, 2, "-o", "out.json"], cwd=work)
        head = f"{name}: 2 columns of numbers, and no -c to say which to count: "
        check(rc == 2 and stdout == "" and stderr.startswith(head + listed) and
              stderr.count("\n") == 1 and not os.path.exists(out),
              f"{name}: status {rc}, {stderr!r}")
        hint = "-c 2 or -c x\n" if name != "tv.txt" else "-c 2\n"
        check(stderr.endswith("choose one with " + hint), f"{name}: {stderr!r}")
    write_series(os.path.join(work, "x.dat"), x)
    reference = run_json(["x.dat", "-m", 1, 3], cwd=work)
    check(reference["column"] == 1 and reference["column_name"] is None,
          "one column")
    for name, args, column_name in (("pandas.csv", ["-c", "x"], "x"),
                                    ("pandas.csv", ["-c", 2], "x"),
                                    ("tvh.txt", ["-c", "x"], "x"),
                                    ("tv.txt", ["-c", 2], None),
                                    ("sheet.csv", ["--column", "x"], "x")):
        doc = run_json([name, "-m", 1, 3] + args, cwd=work)
        check(doc["column"] == 2 and doc["column_name"] == column_name and
              doc["dimensions"] == reference["dimensions"], f"{name} {args}")
    for args, message in (
            (["-c", "y", "pandas.csv"],
             "pandas.csv:2: -c y: no column has that name; the header names "
             "'', 'x'\n"),
            (["-c", "x", "tv.txt"],
             "tv.txt:1: -c x: no header line names the columns; give the "
             "column's number\n"),
            (["-c", 0, "tv.txt"],
             "corrsum-count: --column needs a whole number from 1 to "
             "2147483647 (decimal digits), got '0'\nTry 'corrsum-count --help'.\n")):
        rc, stdout, stderr = run(args, cwd=work)
        check(rc == 2 and stdout == "" and stderr == message, f"{args}: {stderr!r}")


def make_series(work, kind, n):
    """A standard series from tools/make_series.py, as %.17g."""
    tools = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                         "tools", "make_series.py")
    path = os.path.join(work, f"{kind}.txt")
    with open(path, "w") as f:
        subprocess.run([sys.executable, tools, kind, str(n), "--full"],
                       stdout=f, check=True)
    return path


def group_embedding(work):
    """--lag auto and --theiler auto choose from the evidence, --embedding
    reports it, and every count file records the series' time scales and
    warns of a lag or window that looks unsafe for them."""
    lorenz = make_series(work, "lorenz-fine", 5000)
    henon_file = os.path.join(ARGS.examples, "henon.dat")
    # A map keeps lag 1; an oversampled flow gets a lag near the first
    # minimum of its AMI or the 1/e time of its autocorrelation.
    doc = run_json(["--lag", "auto", "--theiler", "auto", "-m", 1, 4, henon_file])
    e = doc["embedding"]
    check(doc["lag"] == 1 and e["lag"]["chosen"] == "auto" and
          e["autocorrelation_time"] == 1 and doc["warnings"] == [], f"henon {e}")
    rc, out, err = run(["--lag", "auto", "--theiler", "auto", "-m", 1, 4, lorenz])
    check(rc == 0 and err == "", f"lorenz auto: {rc} {err!r}")
    doc = json.loads(out)
    e = doc["embedding"]
    acf, ami = e["autocorrelation_time"], e["ami_first_minimum"]
    check(20 <= acf <= 60 and 10 <= ami <= 25, f"lorenz time scales {e}")
    check(doc["lag"] == min(acf, ami) and e["lag"]["value"] == doc["lag"] and
          "mutual information" in e["lag"]["rule"], f"lorenz lag {e['lag']}")
    check(doc["theiler"] >= 2 * acf and e["theiler"]["chosen"] == "auto" and
          "twice the 1/e time" in e["theiler"]["rule"] and doc["warnings"] == [],
          f"lorenz window {e['theiler']}")
    # Lag 1 without a window on the same series: counted, with both
    # warnings on standard error and in the JSON; --quiet keeps only the JSON.
    for quiet in ([], ["--quiet"]):
        rc, out, err = run(["-m", 1, 2, lorenz] + quiet)
        codes = [w["code"] for w in json.loads(out)["warnings"]]
        check(rc == 0 and codes == ["lag-below-correlation-time",
                                    "window-below-correlation-time"],
              f"lag 1 {quiet}: {codes}")
        lines = err.splitlines()
        check(lines == [] if quiet else
              (len(lines) == 2 and all(x.startswith("warning: ") for x in lines)
               and "--lag auto" in lines[0] and "--theiler auto" in lines[1]),
              f"lag 1 {quiet}: {err!r}")
    given = run_json(["-l", 18, "-w", 100, "-m", 1, 2, lorenz])
    check(given["embedding"]["lag"] == {"value": 18, "chosen": "given", "rule": None}
          and given["warnings"] == [], f"given {given['embedding']}")
    # The evidence as text and as JSON, instead of the counts.
    rc, out, err = run(["--embedding", "--lag", "auto", "--theiler", "auto", lorenz])
    check(rc == 0 and f"1/e time {acf} " in out and
          f"first minimum at lag {ami} " in out and "16 x 16 histogram" in out and
          f"\nlag {min(acf, ami)} (auto): " in out and "\nTheiler window " in out
          and "levelled off" in out and '"dimensions"' not in out, out[:400])
    doc = run_json(["--embedding", "--format", "json", lorenz])
    e = doc["embedding"]
    check("dimensions" not in doc and len(e["autocorrelation"]["values"]) > acf and
          e["autocorrelation"]["values"][0] == 1 and
          len(e["mutual_information"]["values"]) > ami and
          e["stp"]["lag"] == 1 and len(e["stp"]["q10"]) == len(e["stp"]["dt"]) and
          [w["code"] for w in doc["warnings"]] == ["lag-below-correlation-time",
                                                   "window-below-correlation-time"],
          f"embedding json {list(e)}")
    for args, message in (
            (["--lag", "often", lorenz],
             "corrsum-count: --lag needs a whole number from 1 to 1000000000 "),
            (["--embedding", "--format", "csv", lorenz],
             "corrsum-count: --embedding reports the evidence as text or, with "
             "--format json, as JSON; it takes no --format csv, --stp or "
             "--surrogates\n")):
        rc, out, err = run(args)
        check(rc == 2 and out == "" and err.startswith(message), f"{args}: {err!r}")


def group_bad_input(work):
    """Each bad input: its message, status 2, no output file, nothing lost."""
    def put(name, text):
        with open(os.path.join(work, name), "w") as f:
            f.write(text)
    put("word.dat", "0.5\n0.25\nabc\n0.125\n")
    put("nan.dat", "0.5\nNaN\n")
    put("empty.dat", "")
    put("short.csv", "t,x\n0,0.5\n1\n")
    put("good.dat", "0.5\n0.25\n0.125\n1\n")
    os.mkdir(os.path.join(work, "folder"))
    cases = [
        # args                      expected stderr
        (["word.dat"], "word.dat:3: not a number: 'abc'\n"),
        (["nan.dat"], "nan.dat:2: not a finite number: 'NaN': a missing value? fill the gap, "
         "or count a stretch without one\n"),
        (["empty.dat"], "empty.dat:1: no values: the input is empty\n"),
        (["-c", 2, "short.csv"],
         "short.csv:3: no column 2: the line has 1 field\n"),
        (["folder"], "folder: cannot read: is a directory\n"),
        (["missing.dat"], "missing.dat: cannot open: No such file or directory\n"),
    ]
    for args, message in cases:
        for old in (None, "old content\n"):
            out = os.path.join(work, "out.json")
            if old is not None:
                put("out.json", old)
            rc, stdout, stderr = run(args + ["-o", "out.json"], cwd=work)
            check((rc, stdout, stderr) == (2, "", message),
                  f"{args}: {rc} {stderr!r}")
            if old is None:
                check(not os.path.exists(out), f"{args}: output written")
            else:
                check(open(out).read() == old, f"{args}: old output lost")
                os.remove(out)
            check(not [n for n in os.listdir(work) if "out.json" in n],
                  f"{args}: temporary file left")
    # Standard input names itself.
    rc, _, stderr = run(["-"], stdin=b"1\nx\n")
    check((rc, stderr) == (2, "standard input:2: not a number: 'x'\n"), stderr)
    # Unwritable outputs: below a regular file, a directory, and (when not
    # root, who may write anywhere) a directory without write permission.
    unwritable = [("good.dat/out.json",
                   "good.dat/out.json: cannot write: Not a directory\n"),
                  ("folder", "folder: cannot write: Is a directory\n")]
    if os.geteuid() != 0:
        os.mkdir(os.path.join(work, "locked"))
        os.chmod(os.path.join(work, "locked"), 0o555)
        unwritable.append(("locked/out.json",
                           "locked/out.json: cannot write: Permission denied\n"))
    for target, message in unwritable:
        rc, stdout, stderr = run(["good.dat", "-o", target], cwd=work)
        check((rc, stdout, stderr) == (2, "", message), f"{target}: {stderr!r}")
    check(sorted(os.listdir(os.path.join(work, "folder"))) == [], "folder")
    # A full disk on standard output.
    with open("/dev/full", "wb") as full:
        proc = subprocess.run([ARGS.count, "good.dat", "-m", "1", "2"], cwd=work,
                              stdout=full, stderr=subprocess.PIPE)
    check(proc.returncode == 2 and
          proc.stderr ==
          b"standard output: cannot write: No space left on device\n",
          f"/dev/full: {proc.returncode} {proc.stderr!r}")
    # Interrupted: the output, opened before the input is read (a file
    # without a name, or a temporary one), goes with the run and an old
    # output stays.
    for sig in (signal.SIGINT, signal.SIGTERM):
        put("out.json", "old content\n")
        proc = subprocess.Popen([ARGS.count, "-", "-o", "out.json"], cwd=work,
                                stdin=subprocess.PIPE, stderr=subprocess.PIPE)
        for _ in range(500):
            if output_open(proc.pid, work):
                break
            time.sleep(0.01)
        else:
            proc.kill()
            raise Failure("no output open while reading")
        proc.send_signal(sig)
        proc.communicate()
        check(proc.returncode == -sig, f"{sig}: status {proc.returncode}")
        check([n for n in os.listdir(work) if "out.json" in n] ==
              ["out.json"] and open(os.path.join(work, "out.json")).read() ==
              "old content\n", f"{sig}: temporary file left")
        os.remove(os.path.join(work, "out.json"))
    # Usage errors.
    for args in (["-m", 0, 3, "good.dat"], ["-m", 4, 3, "good.dat"],
                 ["-m", 1, 33, "good.dat"], ["-w", -1, "good.dat"],
                 ["--norm", "taxi", "good.dat"], ["--corrsum", "-w", 2,
                                                  "good.dat"],
                 ["--bogus", "good.dat"], []):
        rc, stdout, stderr = run(args, cwd=work)
        check(rc == 2 and stdout == "" and stderr.startswith("corrsum-count: "),
              f"{args}: {rc} {stderr!r}")
    # Values the levels cannot take: a constant series, a huge one.
    put("constant.dat", "3\n3\n3\n3\n")
    put("huge.dat", "1e300\n-1e300\n1e300\n")
    # Values that differ, but whose squares underflow: not a constant series.
    put("tiny.dat", "1e-200\n3e-200\n2e-200\n5e-200\n")
    for name, part in (("constant.dat", "has norm 0 about the mean (a constant"),
                       ("huge.dat", "overflows"),
                       ("tiny.dat", "values too small: the squared norms of the "
                                    "delay vectors of dimension 1 about the mean "
                                    "underflow binary64")):
        rc, stdout, stderr = run([name, "-m", 1, 2], cwd=work)
        check(rc == 2 and stdout == "" and stderr.startswith(name + ": ") and
              part in stderr, f"{name}: {stderr!r}")


def group_readers(work):
    """Python's json.load and GNU Octave's jsondecode read the real output."""
    x = henon()[:800]
    write_series(os.path.join(work, "s.dat"), x)
    rc, out, err = run(["s.dat", "-m", 1, 4, "-l", 2, "-w", 5, "--stp", "-o",
                        "s.json"], cwd=work)
    check(rc == 0 and out == "", f"status {rc}: {err!r}")
    with open(os.path.join(work, "s.json")) as f:
        doc = json.load(f)
    keys = ["program", "version", "input", "column", "column_name", "n",
            "lag", "theiler", "norm", "scale", "embedding", "warnings", "edges",
            "dimensions", "stp", "stationarity"]
    check(list(doc) == keys, f"keys {list(doc)}")
    check(doc["program"] == "corrsum-count" and doc["input"] == "s.dat" and
          doc["column"] == 1 and doc["n"] == 800 and doc["lag"] == 2 and
          doc["theiler"] == 5 and doc["norm"] == "euclidean" and
          doc["scale"] == "centred", "header values")
    check(len(doc["edges"]) == 100 and doc["edges"][99] is None and
          all(a < b for a, b in zip(doc["edges"][:98], doc["edges"][1:99])),
          "edges")
    for d in doc["dimensions"]:
        v = 800 - (d["m"] - 1) * 2
        check(list(d) == ["m", "vectors", "pairs", "scale", "counts"], "keys")
        check(d["vectors"] == v and d["pairs"] == (v - 6) * (v - 5) // 2,
              f"m={d['m']}: vectors/pairs")
        check(len(d["counts"]) == 100 and sum(d["counts"]) == d["pairs"],
              f"m={d['m']}: counts")
        check(all(isinstance(c, int) for c in d["counts"]), "integers")
    check(doc["stp"]["dim"] == 4, "stp dim")
    if shutil.which("octave-cli") is None:
        raise Failure("octave-cli not installed (make test-deps)")
    script = """
      d = jsondecode(fileread('s.json'));
      ok = strcmp(d.program, 'corrsum-count') && d.n == 800 && d.lag == 2;
      ok = ok && d.theiler == 5 && strcmp(d.norm, 'euclidean');
      ok = ok && numel(d.edges) == 100 && isnan(d.edges(100));
      ok = ok && numel(d.dimensions) == 4;
      for k = 1:4
        m = d.dimensions(k);
        v = 800 - (m.m - 1) * 2;
        ok = ok && m.vectors == v && m.pairs == (v - 6) * (v - 5) / 2;
        ok = ok && numel(m.counts) == 100 && sum(m.counts) == m.pairs;
      end
      ok = ok && d.stp.dim == 4 && numel(d.stp.dt) == numel(d.stp.q50);
      ok = ok && all(d.stp.q10 <= d.stp.q50) && all(d.stp.q50 <= d.stp.q90);
      printf('%.17g\\n', d.dimensions(3).scale);
      if ok, exit(0); else, disp('mismatch'); exit(1); end
    """
    proc = subprocess.run(["octave-cli", "--no-gui", "--norc", "-q", "--eval",
                           script], cwd=work, capture_output=True)
    check(proc.returncode == 0, f"octave: {proc.stdout!r} {proc.stderr!r}")
    # The scale reads back to the same binary64.
    check(float(proc.stdout.decode().split()[-1]) ==
          doc["dimensions"][2]["scale"], "octave scale")


def group_oracle(work):
    """Window, lag, norms and scales against a slow, obvious count."""
    x = [v * 3.0 - 1.0 for v in henon()[:260]]
    write_series(os.path.join(work, "s.dat"), x)
    mean = math.fsum(x) / len(x)
    for lag, theiler, norm, scale in ((1, 0, "euclidean", "centred"),
                                      (2, 7, "euclidean", "centred"),
                                      (3, 4, "max", "centred"),
                                      (1, 3, "euclidean", "raw")):
        doc = run_json(["s.dat", "-m", 1, 3, "-l", lag, "-w", theiler,
                        "--norm", norm, "--scale", scale], cwd=work)
        for d in doc["dimensions"]:
            m = d["m"]
            expected_scale = centred_scale(x, lag, m,
                                           mean if scale == "centred" else 0,
                                           norm)
            check(math.isclose(d["scale"], expected_scale, rel_tol=1e-13),
                  f"{lag} {theiler} {norm} {scale} m={m}: scale")
            expected = oracle_counts(x, lag, m, theiler, norm, d["scale"])
            check(d["counts"] == expected,
                  f"lag {lag} W {theiler} {norm} {scale} m={m}: counts")


def group_window(work):
    """A window W removes exactly the pairs with |i - j| <= W, level by level
    never more than there were."""
    x = henon()[:2000]
    write_series(os.path.join(work, "s.dat"), x)
    full = run_json(["s.dat", "-m", 1, 5], cwd=work)
    for w in (1, 10, 250, 1997, 5000):
        doc = run_json(["s.dat", "-m", 1, 5, "-w", w], cwd=work)
        check(doc["theiler"] == w, "theiler")
        for a, b in zip(full["dimensions"], doc["dimensions"]):
            v = a["vectors"]
            removed = sum(v - dt for dt in range(1, min(w, v - 1) + 1))
            check(a["pairs"] - b["pairs"] == removed, f"W={w}: pairs")
            check(sum(b["counts"]) == b["pairs"], f"W={w}: sum")
            check(all(p >= q for p, q in zip(a["counts"], b["counts"])),
                  f"W={w}: a level gained pairs")
            check(a["scale"] == b["scale"], f"W={w}: the window moved the scale")


def group_offset(work):
    """The default scale does not move with an offset; the raw one does."""
    x = henon()[:2000]
    write_series(os.path.join(work, "s.dat"), x)
    write_series(os.path.join(work, "s100.dat"), [v + 100.0 for v in x])
    for scale, invariant in (("centred", True), ("raw", False)):
        a = run_json(["s.dat", "-m", 1, 4, "--scale", scale], cwd=work)
        b = run_json(["s100.dat", "-m", 1, 4, "--scale", scale], cwd=work)
        for da, db in zip(a["dimensions"], b["dimensions"]):
            moved = sum(abs(p - q) for p, q in zip(da["counts"], db["counts"]))
            if invariant:
                # x + 100 is rounded, so a pair on a level step may move.
                check(moved <= da["pairs"] // 10000, f"m={da['m']}: {moved}")
                check(math.isclose(da["scale"], db["scale"], rel_tol=1e-9),
                      f"m={da['m']}: scale")
            else:
                check(moved > da["pairs"] // 2, f"raw m={da['m']}: {moved}")


def group_stp(work):
    """--stp: exact quantiles of the distances dt apart, in JSON and CSV."""
    period = 50
    x = [math.sin(2 * math.pi * i / period) + 0.001 * ((i * 7919) % 13)
         for i in range(2000)]
    write_series(os.path.join(work, "s.dat"), x)
    doc = run_json(["s.dat", "-m", 1, 3, "-l", 4, "--stp"], cwd=work)
    stp = doc["stp"]
    v = 2000 - 2 * 4
    check(list(stp) == ["dim", "dt", "q10", "q50", "q90"] and stp["dim"] == 3,
          "stp keys")
    bound = min(v // 2, 1000)
    step = -(-bound // 100)
    check(stp["dt"] == list(range(1, 101)) +
          list(range((100 // step + 1) * step, bound + 1, step)), "dt list")
    dist = {}
    for k, dt in enumerate(stp["dt"]):
        d = sorted(math.sqrt(sum((x[i + dt + j * 4] - x[i + j * 4]) ** 2
                                 for j in range(3)))
                   for i in range(v - dt))
        for name, tenths in (("q10", 1), ("q50", 5), ("q90", 9)):
            want = d[-(-len(d) * tenths // 10) - 1]
            check(math.isclose(stp[name][k], want, rel_tol=1e-12),
                  f"dt={dt} {name}: {stp[name][k]} vs {want}")
        dist[dt] = stp["q50"][k]
    # A whole period apart the vectors nearly coincide; half a period apart
    # they do not.
    check(dist[period] < 0.05 < 1.0 < dist[period // 2], f"{dist}")
    # The CSV form holds the same numbers.
    rc, out, _ = run(["s.dat", "-m", 1, 3, "-l", 4, "--stp", "--format", "csv"],
                     cwd=work)
    check(rc == 0, "csv")
    table = out.split("\n\n")[1].splitlines()
    check(table[0] == "dt,q10,q50,q90" and len(table) == len(stp["dt"]) + 1,
          "csv stp header")
    for k, row in enumerate(table[1:]):
        f = row.split(",")
        check(int(f[0]) == stp["dt"][k] and
              [float(t) for t in f[1:]] ==
              [stp["q10"][k], stp["q50"][k], stp["q90"][k]], f"csv row {k}")
    # A window widens the bound.
    doc = run_json(["s.dat", "-m", 1, 1, "-w", 600, "--stp"], cwd=work)
    check(doc["stp"]["dt"][-1] == 1000 and doc["stp"]["dim"] == 1, "bound")
    # Too few vectors: an empty table.
    doc = run_json(["-", "-m", 1, 1, "--stp"], stdin=b"1\n2\n3\n")
    check(doc["stp"]["dt"] == [1] and doc["stp"]["q50"] == [1.0], "3 values")


def group_cli(work):
    """CSV, stdin, output file, threads, progress, --version, --help."""
    x = henon()[:600]
    write_series(os.path.join(work, "s.dat"), x)
    doc = run_json(["s.dat", "-m", 2, 4], cwd=work)
    rc, out, _ = run(["s.dat", "-m", 2, 4, "--format", "csv"], cwd=work)
    lines = out.splitlines()
    check(rc == 0 and lines[0] == "level,edge,m2,m3,m4" and len(lines) == 101,
          "csv shape")
    for l, line in enumerate(lines[1:], start=1):
        f = line.split(",")
        check(int(f[0]) == l, "csv level")
        edge = doc["edges"][l - 1]
        check(f[1] == "inf" if edge is None else float(f[1]) == edge, "edge")
        check([int(c) for c in f[2:]] ==
              [d["counts"][l - 1] for d in doc["dimensions"]], "csv counts")
    with open(os.path.join(work, "s.dat"), "rb") as f:
        check(run_json(["-", "-m", 2, 4], stdin=f.read())["dimensions"] ==
              doc["dimensions"], "stdin")
    for threads in (1, 3):
        check(run_json(["s.dat", "-m", 2, 4, "-t", threads], cwd=work)
              ["dimensions"] == doc["dimensions"], f"-t {threads}")
    rc, out, err = run(["s.dat", "-m", 2, 4, "-o", "o.json"], cwd=work)
    with open(os.path.join(work, "o.json")) as f:
        check(rc == 0 and out == "" and err == "" and
              json.load(f)["dimensions"] == doc["dimensions"], "-o")
    mode = os.stat(os.path.join(work, "o.json")).st_mode & 0o777
    umask = os.umask(0)
    os.umask(umask)
    check(mode == 0o666 & ~umask, f"mode {oct(mode)}")
    # Progress goes to standard error only, and the line is cleared.
    rc, out, err = run(["s.dat", "-m", 2, 4, "--progress"], cwd=work)
    check(rc == 0 and json.loads(out)["dimensions"] == doc["dimensions"],
          "progress output")
    check(re.search(r"corrsum-count: \d+% done", err) and err.endswith("\r"),
          f"progress line {err!r}")
    # A terminal on standard error shows the line without being asked.
    master, slave = pty.openpty()
    proc = subprocess.run([ARGS.count, "s.dat", "-m", "2", "4"], cwd=work,
                          stdout=subprocess.PIPE, stderr=slave)
    os.close(slave)
    shown = b""
    while select.select([master], [], [], 0)[0]:
        try:
            chunk = os.read(master, 4096)
        except OSError:
            break
        if not chunk:
            break
        shown += chunk
    os.close(master)
    check(proc.returncode == 0 and
          json.loads(proc.stdout)["dimensions"] == doc["dimensions"] and
          b"% done" in shown, f"terminal: {shown!r}")
    for args in (["--quiet"], ["--progress", "--quiet"]):
        rc, out, err = run(["s.dat", "-m", 2, 4] + args, cwd=work)
        check(rc == 0 and err == "", f"{args}: {err!r}")
    rc, out, err = run(["--version"])
    check(rc == 0 and re.fullmatch(r"corrsum-count \d+\.\d+(\.\d+)?\n", out),
          f"version {out!r}")
    rc, out, err = run(["--help"])
    for option in ("--lag", "--dims", "--theiler", "--column", "--norm",
                   "--scale", "--corrsum", "--threads", "--output", "--format",
                   "--stp", "--progress", "--quiet", "--version"):
        check(option in out, f"--help lacks {option}")
    # A series too short for the upper dimensions: zero pairs and a note.
    rc, out, err = run(["-", "-m", 1, 4], stdin=b"1\n2\n3\n")
    d = json.loads(out)["dimensions"]
    check(rc == 0 and [x["pairs"] for x in d] == [3, 1, 0, 0] and
          err == "warning: dimension 3 and above have no pairs (1 vector)\n"
          and json.loads(out)["warnings"] == [
              {"code": "no-pairs",
               "text": "dimension 3 and above have no pairs (1 vector)"}],
          f"short {err!r}")


def group_below(work):
    """--below R: the levels below the bound as the full count's, level by
    level, the rest as one total; for one series and for vectors of several
    columns, both norms, windows, every path and thread count; the bound
    and the values' spread in the JSON, the total in the CSV."""
    x = henon()[:3000]
    write_series(os.path.join(work, "h.dat"), x)
    tools = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                         "tools", "make_series.py")
    with open(os.path.join(work, "state.txt"), "w") as f:
        subprocess.run([sys.executable, tools, "lorenz", "2500", "--state",
                        "--full"], stdout=f, check=True)
    columns = [[float(v) for v in line.split()]
               for line in open(os.path.join(work, "state.txt"))]
    columns = list(zip(*columns))

    def sd(values):
        mean = sum(values) / len(values)
        return math.sqrt(sum((v - mean) ** 2 for v in values) / len(values))

    henon_sd = sd(x)
    state_sd = math.sqrt(sum(sd(c) ** 2 for c in columns))
    cases = [
        # name, input and options, bound, the values' spread
        ("henon", ["h.dat", "-m", 1, 5], "0.1", henon_sd),
        ("henon level", ["h.dat", "-m", 2, 4, "-w", 7], "level:45", henon_sd),
        ("henon max lag 2", ["h.dat", "-m", 1, 4, "-l", 2, "--norm", "max"],
         "0.2", henon_sd),
        ("henon corrsum", ["h.dat", "-m", 1, 3, "--corrsum"], "0.3", henon_sd),
        ("state", ["state.txt", "--columns", "1,2,3", "-m", 1, 3, "-w", 10],
         "0.2", state_sd),
        ("state max", ["state.txt", "--columns", "3,1", "-m", 1, 4, "--norm",
                       "max"], "0.1", math.sqrt(sd(columns[2]) ** 2 +
                                                sd(columns[0]) ** 2)),
        ("state one column", ["state.txt", "--columns", "2", "-m", 1, 2],
         "0.3", sd(columns[1])),
    ]
    for name, args, bound, spread in cases:
        full = run_json(args + ["--no-stationarity"], cwd=work)
        level = None
        for path in ("auto", "search", "all-pairs"):
            for threads in (1, 4):
                doc = run_json(args + ["--below", bound, "--below-path", path,
                                       "-t", threads], cwd=work)
                what = f"{name}, {path}, {threads} threads"
                below = doc.get("below")
                check(below is not None and
                      math.isclose(below["sd"], spread, rel_tol=1e-12),
                      f"{what}: below member {below}")
                level = below["level"]
                check(math.isclose(below["edge"], doc["edges"][level - 2]),
                      f"{what}: edge")
                for a, b in zip(full["dimensions"], doc["dimensions"]):
                    check(b["pairs"] == a["pairs"] and b["scale"] == a["scale"],
                          f"{what} m={a['m']}: pairs and scale")
                    check(b["counts"][:level - 1] == a["counts"][:level - 1] and
                          not any(b["counts"][level - 1:]) and
                          b["above"] == sum(a["counts"][level - 1:]),
                          f"{what} m={a['m']}: counts")
                    # Pairs, on every path: every pair where all are counted.
                    counted = sum(b["counts"])
                    v = b["vectors"]
                    window = b["pairs"] and v * (v - 1) // 2 - b["pairs"]
                    check(counted <= b["candidates"] <= b["pairs"] + window and
                          (path != "all-pairs" or b["candidates"] == b["pairs"]),
                          f"{what} m={a['m']}: candidates {b['candidates']}")
        rc, out, err = run(args + ["--below", bound, "--format", "csv"],
                           cwd=work)
        rows = [row.split(",") for row in out.splitlines()]
        expected = [[str(d["counts"][l - 1]) if l < level else "0"
                     for d in full["dimensions"]] for l in range(1, 101)]
        expected.append([str(sum(d["counts"][level - 1:]))
                         for d in full["dimensions"]])
        check(rc == 0 and len(rows) == 102 and rows[-1][0] == "above" and
              [row[2:] for row in rows[1:]] == expected, f"{name}: CSV")


def group_long(work):
    """Ten million values through standard input (memory grows as n)."""
    n = 10_000_000
    gen = subprocess.Popen(
        ["awk", f"BEGIN {{ for (i = 0; i < {n}; i++) printf \"%.6f\\n\", "
         "(i * 7919) % 10007 / 10007 }"], stdout=subprocess.PIPE)
    proc = subprocess.run([ARGS.count, "-", "-m", "1", "2", "-w", str(n - 3)],
                          stdin=gen.stdout, capture_output=True)
    gen.wait()
    check(proc.returncode == 0, proc.stderr.decode())
    doc = json.loads(proc.stdout)
    check(doc["n"] == n, "n")
    check([d["pairs"] for d in doc["dimensions"]] == [3, 1], "pairs")


GROUPS = groups_of(globals())


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--count", required=True)
    parser.add_argument("--corrsum", required=True)
    parser.add_argument("--examples", required=True)
    parser.add_argument("group", choices=sorted(GROUPS) + ["all"])
    ARGS = parser.parse_args()
    for name in ("count", "corrsum", "examples"):
        setattr(ARGS, name, os.path.abspath(getattr(ARGS, name)))
    return run_groups(GROUPS, ARGS.group, "count_test_")


if __name__ == "__main__":
    sys.exit(main())
