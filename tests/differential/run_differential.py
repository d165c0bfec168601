#!/usr/bin/env python3
"""Differential test of corrsum against the model in tools/model.

Each case is a small working directory (a data file and sometimes other
files), a standard input and command-line arguments. The program runs in
one copy of the directory, the model in another, and the two runs must
agree byte for byte: standard output, standard error, exit status and every
file left in the directory. Where the program's wording is its own (the
message line of a run-time error report, the reason of a refusal) only the
fixed part is compared.

    run_differential.py --binary build/corrsum                # fixed set
    run_differential.py --binary build/corrsum --random 2000 --seed 7
    run_differential.py --binary build/corrsum --random 0 --minutes 30
    run_differential.py --binary build/corrsum --big 10 --seed 3  # long series
    run_differential.py --binary arm-corrsum --sample 10 --reference build/corrsum
                        # every 10th fixed case, also byte for byte as build/corrsum

Failing cases are kept under --keep DIR (default: a temporary directory
named in the output) with the input, both outputs and a replay script.
"""

import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "model"))

import corrsum_model  # noqa: E402
import selftest  # noqa: E402
import cases  # noqa: E402


def _lines(b):
    return b.split(b"\r\n")


def compare_stderr(actual, expected, strict_messages):
    """None when they agree, otherwise a description."""
    if expected.startswith(b"\r\nrun refused:"):
        if actual[:14] != expected[:14] or not actual.endswith(b"\r\n") \
                or actual.count(b"\r\n") != 2:
            return "refusal report differs"
        return None
    if expected.startswith(b"\r\nrun-time error F") and not strict_messages:
        el, al = _lines(expected), _lines(actual)
        if len(al) != len(el) or al[:2] != el[:2] or al[-1] != b"":
            return "error report differs"
        if not al[2].startswith(b"- ") or len(al[2]) < 3:
            return "error report message line differs"
        return None
    if actual != expected:
        return "stderr differs"
    return None


def _ceps_lines(data):
    lines = data.split(b"\r\n")
    try:
        start = lines.index(b"ceps=[") + 1
    except ValueError:
        return None, lines
    return start, lines


def compare_results(actual, expected, ambiguous, dim1, dim2):
    """Compares two results files; differences in count lines are allowed
    only where near-boundary pairs may have moved between levels."""
    if actual == expected:
        return None, False
    if not ambiguous:
        return "results file differs", False
    sa, al = _ceps_lines(actual)
    se, el = _ceps_lines(expected)
    if sa is None or se is None or len(al) != len(el) or al[:se] != el[:se]:
        return "results file differs", False
    k = dim2 - dim1 + 1
    # Positions of count lines: skip the empty line after every 700 counts.
    index = []
    pos = se
    for n in range(100 * k):
        if n and n % 700 == 0:
            pos += 1
        index.append(pos)
        pos += 1
    touched = set()
    for dim, lo, hi, _ in ambiguous:
        for level in range(min(lo, hi), max(lo, hi) + 1):
            touched.add((dim, level))
    totals = {}
    for n, p in enumerate(index):
        level, dim = n // k + 1, dim1 + n % k
        if al[p] != el[p]:
            if (dim, level) not in touched:
                return "results file differs at ceps(%d, %d)" % (dim, level), False
            try:
                delta = float(al[p]) - float(el[p])
            except ValueError:
                return "results file differs at ceps(%d, %d)" % (dim, level), False
            totals[dim] = totals.get(dim, 0) + delta
    rest_a = [al[i] for i in range(len(al)) if i not in set(index)]
    rest_e = [el[i] for i in range(len(el)) if i not in set(index)]
    if rest_a != rest_e or any(v != 0 for v in totals.values()):
        return "results file differs", False
    return None, True


def _setup(case, root):
    os.makedirs(root)
    for name, data in case.files.items():
        p = os.path.join(root, name)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(data)
    for d in case.dirs:
        os.makedirs(os.path.join(root, d), exist_ok=True)
    for link, target in case.links.items():
        os.symlink(target, os.path.join(root, link))


def _snapshot(root):
    out = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for fn in filenames:
            p = os.path.join(dirpath, fn)
            if os.path.islink(p):
                continue
            with open(p, "rb") as f:
                out[os.path.relpath(p, root).encode()] = f.read()
    return out


def _run_in(binary, case, root, timeout):
    """(stdout, stderr, status, files) of the binary on the case in root."""
    if os.path.exists(root):
        shutil.rmtree(root)
    _setup(case, root)
    proc = subprocess.run([binary] + case.args, input=case.stdin, cwd=root,
                          capture_output=True, timeout=timeout)
    return proc.stdout, proc.stderr, proc.returncode, _snapshot(root)


def compare_with_reference(case, binary, reference, work, timeout, model):
    """(problem or None, near): the two programs must leave the same bytes,
    except that a results file may differ where the model allows it, in
    counts of near-boundary pairs (the logarithm need only be as accurate as
    the format, so two correct programs may place such a pair differently)."""
    try:
        a = _run_in(binary, case, os.path.join(work, "prog"), timeout)
        b = _run_in(reference, case, os.path.join(work, "reference"), timeout)
    except subprocess.TimeoutExpired:
        return "timed out beside the reference", False
    names = ("stdout", "stderr", "status")
    differing = [n for n, x, y in zip(names, a, b) if x != y]
    files_a, files_b = dict(a[3]), dict(b[3])
    near = False
    if model is not None and model.results is not None:
        rname = os.path.normpath(model.results_name.decode("latin-1")).encode()
        if rname in files_a and rname in files_b and files_a[rname] != files_b[rname]:
            dims = _dims_of(model.results) if model.ambiguous else (1, 0)
            msg, near = compare_results(files_a[rname], files_b[rname],
                                        model.ambiguous, *dims)
            if not msg:
                files_b[rname] = files_a[rname]
    if files_a != files_b:
        differing.append("files")
    if differing:
        return "%s differ from the reference's" % "/".join(differing), False
    return None, near


def run_case(case, binary, work, strict_messages, timeout):
    """Returns (verdict, detail): verdict is 'ok', 'near' (agreement up to
    near-boundary pairs), 'skip' (outside what the model decides) or
    'fail'."""
    prog_dir = os.path.join(work, "prog")
    model_dir = os.path.join(work, "model")
    for d in (prog_dir, model_dir):
        if os.path.exists(d):
            shutil.rmtree(d)
    _setup(case, prog_dir)
    _setup(case, model_dir)
    try:
        proc = subprocess.run([binary] + case.args, input=case.stdin,
                              cwd=prog_dir, capture_output=True,
                              timeout=timeout)
    except subprocess.TimeoutExpired:
        return "fail", "program timed out", None
    model = corrsum_model.run_model(case.stdin, case.args, model_dir)
    if model.unsupported:
        return "skip", model.unsupported, (proc, model)
    problems = []
    if proc.stdout != model.stdout:
        problems.append("stdout differs")
    if proc.returncode != model.status:
        problems.append("status %d, expected %d" % (proc.returncode, model.status))
    msg = compare_stderr(proc.stderr, model.stderr, strict_messages)
    if msg:
        problems.append(msg)
    actual_files = _snapshot(prog_dir)
    expected_files = _snapshot(model_dir)
    near = False
    if model.results is not None:
        rname = os.path.normpath(model.results_name.decode("latin-1")).encode()
        expected_files[rname] = model.results
        if rname in actual_files:
            # Near-boundary pairs exist only for dimensions 1 to 10.
            dims = _dims_of(model.results) if model.ambiguous else (1, 0)
            msg, near = compare_results(actual_files[rname], model.results,
                                        model.ambiguous, *dims)
            if msg:
                problems.append(msg)
            actual_files[rname] = model.results if not msg else actual_files[rname]
    if actual_files != expected_files:
        extra = sorted(set(actual_files) ^ set(expected_files))
        changed = sorted(k for k in set(actual_files) & set(expected_files)
                         if actual_files[k] != expected_files[k])
        problems.append("files differ: %s" % [x.decode("latin-1") for x in extra + changed])
    if problems:
        return "fail", "; ".join(dict.fromkeys(problems)), (proc, model)
    return ("near" if near else "ok"), None, (proc, model)


def _dims_of(results):
    lines = results.split(b"\r\n")
    return int(lines[1][6:11]), int(lines[2][6:11])


def keep_failure(case, keep_root, binary, runs):
    d = os.path.join(keep_root, case.name)
    if os.path.exists(d):
        shutil.rmtree(d)
    _setup(case, os.path.join(d, "input"))
    with open(os.path.join(d, "stdin"), "wb") as f:
        f.write(case.stdin)
    with open(os.path.join(d, "args"), "w") as f:
        f.write(repr(case.args) + "\n")
    if runs:
        proc, model = runs
        for tag, out, err, st in (("program", proc.stdout, proc.stderr, proc.returncode),
                                  ("model", model.stdout, model.stderr, model.status)):
            with open(os.path.join(d, tag + ".stdout"), "wb") as f:
                f.write(out)
            with open(os.path.join(d, tag + ".stderr"), "wb") as f:
                f.write(err)
            with open(os.path.join(d, tag + ".status"), "w") as f:
                f.write("%d\n" % st)
        if model.results is not None:
            with open(os.path.join(d, "model.results"), "wb") as f:
                f.write(model.results)
    with open(os.path.join(d, "replay.sh"), "w") as f:
        f.write("#!/bin/sh\n# Runs the program on this case in a scratch copy.\n"
                "set -e\nhere=$(cd \"$(dirname \"$0\")\" && pwd)\n"
                "rm -rf \"$here/run\" && cp -a \"$here/input\" \"$here/run\"\n"
                "cd \"$here/run\" && %s %s < \"$here/stdin\"\n"
                % (binary, " ".join("'%s'" % a for a in case.args)))
    return d


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--binary", required=True)
    ap.add_argument("--random", type=int, default=None,
                    help="run this many random cases instead of the fixed set "
                         "(0: until --minutes have passed)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--minutes", type=float, default=None)
    ap.add_argument("--max-np", type=int, default=300)
    ap.add_argument("--big", type=int, default=None,
                    help="run this many cases of 1000 to 5000 values instead "
                         "(about a minute each)")
    ap.add_argument("--keep", default=None, help="directory for failing cases")
    ap.add_argument("--strict-messages", action="store_true",
                    help="compare message lines of error reports exactly")
    ap.add_argument("--only", default=None, help="run only cases whose name contains this")
    ap.add_argument("--exclude", action="append", default=[],
                    help="skip case families whose name starts with this")
    ap.add_argument("--sample", type=int, default=None, metavar="K",
                    help="run only every K-th case (the first, the K+1-th, ...)")
    ap.add_argument("--reference", default=None, metavar="BINARY",
                    help="also require the same bytes as this program gives "
                         "(stdout, stderr, status and files; near-boundary "
                         "counts as against the model)")
    ap.add_argument("-v", "--verbose", action="store_true")
    opts = ap.parse_args()
    binary = os.path.abspath(opts.binary)
    # A model that disagrees with the fixed check values would blame the
    # program for its own faults.
    model_faults = selftest.run()
    for line in model_faults:
        print("model self-test:", line)
    if model_faults:
        return 1

    if opts.big is not None:
        gen = cases.big_cases(opts.seed, opts.big)
    elif opts.random is None:
        gen = cases.fixed_cases()
    else:
        gen = cases.random_cases(opts.seed, opts.random, opts.max_np)
    deadline = time.time() + 60 * opts.minutes if opts.minutes else None

    work = tempfile.mkdtemp(prefix="corrsum-diff-")
    keep = opts.keep or os.path.join(work, "failures")
    counts = {"ok": 0, "near": 0, "skip": 0, "fail": 0}
    failed = []
    start = time.time()
    reference = os.path.abspath(opts.reference) if opts.reference else None
    try:
        for index, case in enumerate(gen):
            if opts.sample and index % opts.sample != 0:
                continue
            if opts.only and opts.only not in case.name:
                continue
            if any(case.name.startswith(x) for x in opts.exclude):
                continue
            if deadline and time.time() > deadline:
                break
            verdict, detail, runs = run_case(case, binary, os.path.join(work, "case"),
                                             opts.strict_messages, timeout=120)
            if reference and verdict != "fail":
                problem, near = compare_with_reference(
                    case, binary, reference, os.path.join(work, "case"), 120,
                    runs[1] if runs else None)
                if problem:
                    verdict, detail = "fail", problem
                elif near:
                    verdict, detail = "near", "near-boundary pairs differ from the reference's"
            counts[verdict] += 1
            if verdict == "fail":
                where = keep_failure(case, keep, binary, runs)
                failed.append(case.name)
                print("FAIL %s: %s (kept in %s)" % (case.name, detail, where))
            elif opts.verbose:
                print("%s %s%s" % (verdict, case.name, ": " + detail if detail else ""))
    finally:
        shutil.rmtree(os.path.join(work, "case"), ignore_errors=True)
    total = sum(counts.values())
    print("%d cases in %.1f s: %d agree, %d agree up to near-boundary pairs, "
          "%d outside the model, %d differ" % (total, time.time() - start, counts["ok"],
                                               counts["near"], counts["skip"], counts["fail"]))
    if not failed:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failed or total == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
