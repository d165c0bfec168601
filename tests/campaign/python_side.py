"""The Python module's side of one campaign case, run by the Python that has
the module: corrsum.count (one thread and many), counts.save, corrsum.read,
corrsum.d2 and corrsum.dask.count (1 to many tiles) against the program's
output for the same series and options. Prints a JSON list of the
differences found (empty when none).

    python_side.py CASE.json
"""

import json
import os
import subprocess
import sys

import numpy as np

import corrsum

_CLIENT = None


def client():
    global _CLIENT
    if _CLIENT is None:
        from dask.distributed import Client, LocalCluster
        cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=False,
                               dashboard_address=None)
        _CLIENT = Client(cluster)
    return _CLIENT


def options(job):
    a, b = job["dims"]
    kw = dict(lag=job["lag"], dims=(a, b))
    if job["scale"] == "corrsum":
        kw["like_corrsum"] = True
    else:
        kw["theiler"] = job["theiler"]
        kw["norm"] = job["norm"]
        if job["scale"] == "raw":
            # A series takes the raw scale as given numbers; a table by name.
            scales = [d["scale"] for d in json.loads(job["program_json"])["dimensions"]]
            if not job["columns"] and 0 in scales:
                print(json.dumps([]))  # a given scale must be positive
                sys.exit(0)
            kw["scale"] = "raw" if job["columns"] else scales
    if job["below"] is not None:
        bound = job["below"]
        kw["below"] = bound if bound.startswith("level:") else float(bound)
    if job["columns"]:
        kw["dims"] = [a, b]  # a list: (1, 10) is the columns' default, m = 1
    return kw


def compare(c, doc, where, problems):
    dims = doc["dimensions"]
    if list(c.dims) != [d["m"] for d in dims]:
        problems.append("%s: dims %r, program %r" % (where, list(c.dims), [d["m"] for d in dims]))
        return
    for k, d in enumerate(dims):
        row = [int(v) for v in c.counts[k]]
        if row != d["counts"]:
            diff = [(lv + 1, g, e) for lv, (g, e) in enumerate(zip(row, d["counts"])) if g != e]
            problems.append("%s m=%d: counts differ from the program's %s" % (where, d["m"], diff[:6]))
        if int(c.pairs[k]) != d["pairs"]:
            problems.append("%s m=%d: pairs %r, program %r" % (where, d["m"], int(c.pairs[k]), d["pairs"]))
        if int(c.vectors[k]) != d["vectors"]:
            problems.append("%s m=%d: vectors %r, program %r" % (where, d["m"], int(c.vectors[k]), d["vectors"]))
        if float(c.scale[k]) != d["scale"]:
            problems.append("%s m=%d: scale %r, program %r" % (where, d["m"], float(c.scale[k]), d["scale"]))
        if "above" in d:
            got = getattr(c, "above", None)
            if got is None or int(got[k]) != d["above"]:
                problems.append("%s m=%d: above %r, program %r" % (
                    where, d["m"], None if got is None else int(got[k]), d["above"]))


def main():
    with open(sys.argv[1]) as f:
        job = json.load(f)
    doc = json.loads(job["program_json"])
    problems = []
    values = job["values"]
    x = np.array(values[0] if not job["columns"] else values, dtype=np.float64)
    if job["columns"]:
        x = x.T.copy()
    # corrsum.read_series: corrsum-count's reader, bit for bit (-0.0 too).
    if not job["columns"]:
        got = corrsum.read_series(job["path"], column="x" if job["named"] else None)
        want = np.array(values[0], dtype=np.float64)
        if got.shape != want.shape or not np.array_equal(got.view(np.int64), want.view(np.int64)):
            problems.append("corrsum.read_series differs from the values written (%d of %d)"
                            % (got.size, want.size))
    kw = options(job)
    if job["stationarity"]:
        kw["stationarity"] = True
    try:
        one = corrsum.count(x, threads=1, **kw)
    except (ValueError, TypeError) as e:
        problems.append("corrsum.count raised %r where the program counted" % e)
        print(json.dumps(problems))
        return
    compare(one, doc, "corrsum.count threads=1", problems)
    if "below" in doc and getattr(one, "sd", None) != doc["below"]["sd"]:
        problems.append("corrsum.count sd %r, program %r" % (getattr(one, "sd", None),
                                                              doc["below"]["sd"]))
    many = corrsum.count(x, threads=15, **kw)
    compare(many, doc, "corrsum.count threads=15", problems)
    # counts.save: the program's bytes for the same series and options.
    # The module has no --below-path: a forced path's candidates are its own;
    # and the reader's warnings of the file are not the array's.
    readers = {"decimal-comma", "blank-lines", "header-skipped"}
    if one.scale_rule in ("centred", "raw", "corrsum") and not job["columns"] and \
            not job.get("forced_path") and \
            not any(w["code"] in readers for w in doc["warnings"]):
        out = os.path.join(job["work"], "saved.json")
        if job["named"]:
            one.save(out, input=job["path"], column=2, column_name="x")
        else:
            one.save(out, input=job["path"])
        with open(out, encoding="utf-8") as f:
            saved = f.read()
        if saved != job["program_json"]:
            a, b = saved, job["program_json"]
            i = next((k for k in range(min(len(a), len(b))) if a[k] != b[k]), min(len(a), len(b)))
            problems.append("counts.save differs from the program's bytes at %d: %r against %r"
                            % (i, a[max(0, i - 60):i + 60], b[max(0, i - 60):i + 60]))
    # corrsum.read of the program's file, and corrsum.d2 of it.
    count_file = os.path.join(job["work"], "program.json")
    with open(count_file, "w", encoding="utf-8") as f:
        f.write(job["program_json"])
    back = corrsum.read(count_file)
    compare(back, doc, "corrsum.read", problems)
    if job["d2"]:
        p = subprocess.run([job["d2"], count_file, "--json"], capture_output=True)
        if p.returncode == 0:
            want = json.loads(p.stdout)
            result = corrsum.d2(back)
            # The arrays behind it: r at every boundary, C and the slopes
            # where the table has them (NaN beyond a bound).
            if result.r.shape != (99,) or not np.all(np.isfinite(result.r)):
                problems.append("corrsum.d2(...).r is not 99 finite ratios")
            elif not np.allclose(result.r, back.edges[:99], rtol=1e-9):
                problems.append("corrsum.d2(...).r differs from the level edges")
            if "below" in doc and np.isfinite(result.c[:, doc["below"]["level"] - 1:]).any():
                problems.append("corrsum.d2(...).c has sums beyond the bound")
            got = json.loads(json.dumps(result))
            if got != {k: v for k, v in want.items() if k in got} or set(want) - set(got) - {"series", "run"}:
                keys = [k for k in want if got.get(k) != want[k]]
                problems.append("corrsum.d2(corrsum.read(f)) differs from corrsum-d2 f --json in %s"
                                % keys)
    # Dask: every tile count gives the one-machine counts.
    tiles = job.get("tiles") or 0
    if tiles and not job["stationarity"] and not job["columns"]:
        from corrsum import dask as corrsum_dask
        dkw = {k: v for k, v in kw.items() if k != "stationarity"}
        for t in sorted({1, 2, 3, tiles}):
            if t > tiles:
                continue
            d = corrsum_dask.count(x, client=client(), tiles=t, **dkw)
            compare(d, doc, "corrsum.dask.count tiles=%d" % t, problems)
    print(json.dumps(problems))


if __name__ == "__main__":
    main()
