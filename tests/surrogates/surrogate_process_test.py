#!/usr/bin/python3
"""The surrogate test with the real programs: corrsum-count --surrogates and
corrsum-d2 on its file.

    surrogate_process_test.py --count BIN --d2 BIN --series SCRIPT GROUP

Each GROUP is one ctest test; `all` runs every group.
"""
import argparse
import json
import math
import os
import re
import subprocess
import sys

ARGS = None


sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "support"))
from process_groups import check, groups_of, run_groups  # noqa: E402


def run(program, args):
    proc = subprocess.run([program] + [str(a) for a in args],
                          capture_output=True)
    return proc.returncode, proc.stdout.decode(), proc.stderr.decode()


def count(args):
    rc, out, err = run(ARGS.count, ["--quiet"] + list(args))
    check(rc == 0, f"corrsum-count {args}: status {rc}, {err!r}")
    return out


def series(kind, n, seed=None):
    """Values of tools/make_series.py, as written with --full."""
    cmd = [sys.executable, ARGS.series, kind, str(n), "--full"]
    if seed is not None:
        cmd += ["--seed", str(seed)]
    out = subprocess.run(cmd, check=True, capture_output=True, text=True)
    return [float(v) for v in out.stdout.split()]


def write(path, values):
    with open(path, "w") as f:
        f.write("".join("%.17g\n" % v for v in values))
    return path


def no_constant(name):
    raise ValueError(f"{name} is not JSON")


def d2_json(path, *extra):
    """corrsum-d2 --json, refusing NaN and Infinity (not JSON)."""
    rc, out, err = run(ARGS.d2, [path, "--json"] + list(extra))
    check(rc == 0, f"corrsum-d2 {path}: status {rc}, {err!r}")
    return json.loads(out, parse_constant=no_constant)


def group_format(work):
    """The JSON fragment: keys, one entry per surrogate, the data's
    dimensions, exact values kept by iaaft and shuffle."""
    x = write(os.path.join(work, "h.txt"), series("henon", 700))
    for method in ("iaaft", "ft", "shuffle"):
        doc = json.loads(count(["--surrogates", 5, "--seed", 3,
                                "--surrogate", method, "-m", 1, 3, x]))
        check(list(doc)[-1] == "surrogates", "surrogates is not the last key")
        s = doc["surrogates"]
        keys = ["method", "count", "seed"] + (
            ["iterations"] if method == "iaaft" else []) + ["series"]
        check(list(s) == keys, f"{method}: keys {list(s)}")
        check((s["method"], s["count"], s["seed"]) == (method, 5, 3),
              f"{method}: {s['method']} {s['count']} {s['seed']}")
        check(len(s["series"]) == 5, f"{method}: {len(s['series'])} entries")
        for k, one in enumerate(s["series"]):
            check(("rounds" in one) == (method == "iaaft"),
                  f"{method} {k}: rounds")
            dims = one["dimensions"]
            check([d["m"] for d in dims] == [1, 2, 3], f"{method} {k}: m")
            for d, data in zip(dims, doc["dimensions"]):
                check(d["vectors"] == data["vectors"]
                      and d["pairs"] == data["pairs"] == sum(d["counts"]),
                      f"{method} {k} m {d['m']}: vectors or pairs")
            # The same values give the same distances in dimension 1, at the
            # same scale (the centred rule about the data's mean).
            if method != "ft":
                check(dims[0] == doc["dimensions"][0],
                      f"{method} {k}: dimension 1 differs from the data's")
        if method == "ft":
            check(s["series"][0]["dimensions"][0]["counts"]
                  != doc["dimensions"][0]["counts"], "ft kept the values")
    # corrsum's own vectors and scale for the surrogates too.
    doc = json.loads(count(["--corrsum", "--surrogates", 2, "-m", 2, 2, x]))
    check(doc["surrogates"]["series"][1]["dimensions"][0]["vectors"]
          == doc["dimensions"][0]["vectors"] == doc["n"] - 2,
          "--corrsum vectors")
    # A window is the data's window.
    doc = json.loads(count(["-w", 10, "--surrogates", 2, "-m", 2, 2, x]))
    check(doc["surrogates"]["series"][0]["dimensions"][0]["pairs"]
          == doc["dimensions"][0]["pairs"], "window")


def group_seed(work):
    """Byte-identical for one seed at every thread count; another seed,
    other bytes; the seed's range and the options that need --surrogates."""
    x = write(os.path.join(work, "r.txt"), series("red-noise", 1500))
    args = ["--surrogates", 7, "--seed", 11, "-m", 1, 4, x]
    first = count(args)
    for threads in ([], ["-t", 1], ["-t", 3], [], ["-t", 3]):
        check(count(threads + args) == first,
              f"threads {threads}: other bytes")
    check(count(["--surrogates", 7, "--seed", 12, "-m", 1, 4, x]) != first,
          "seeds 11 and 12 give the same bytes")
    top = 2 ** 63 - 1
    doc = json.loads(count(["--surrogates", 1, "--seed", top, "-m", 1, 1, x]))
    check(doc["surrogates"]["seed"] == top, "the largest seed")
    cases = [
        (["--surrogates", 2, "--seed", 2 ** 63, x], "--seed needs"),
        (["--surrogates", 2, "--seed", -1, x], "--seed needs"),
        (["--surrogates", 2, "--seed", "7x", x], "--seed needs"),
        (["--surrogates", 0, x], "--surrogates"),
        (["--surrogates", 2, "--surrogate", "aaft", x], "--surrogate"),
        (["--seed", 3, x], "--seed requires --surrogates"),
        (["--surrogate", "ft", x], "--surrogate requires --surrogates"),
        (["--surrogates", 2, "--format", "csv", x], "JSON only"),
    ]
    for args, message in cases:
        out_file = os.path.join(work, "out.json")
        rc, out, err = run(ARGS.count, args + ["-o", out_file])
        check(rc == 2 and message in err and not os.path.exists(out_file),
              f"{args}: status {rc}, {err!r}")


def group_progress(work):
    """--progress covers the surrogates: the line keeps moving after the
    data's count and is cleared at the end."""
    x = write(os.path.join(work, "w.txt"), series("noise", 4000))
    rc, out, err = run(ARGS.count, ["--progress", "-t", 1, "-m", 1, 4,
                                    "--surrogates", 6, x, "-o",
                                    os.path.join(work, "o.json")])
    check(rc == 0, f"status {rc}: {err!r}")
    shares = [int(v) for v in re.findall(r"(\d+)% done", err)]
    check(shares and shares == sorted(shares), f"shares {shares}")
    check(shares[-1] > 100 / 7 + 1, f"progress stops at {shares[-1]} %")
    check(err.endswith("\r"), "the line is not cleared")


def decision(work, name, values, expected, k=39, seed=1, method="iaaft"):
    x = write(os.path.join(work, name + ".txt"), values)
    out = os.path.join(work, name + ".json")
    count(["--surrogates", k, "--seed", seed, "--surrogate", method, x,
           "-o", out])
    s = d2_json(out)["surrogates"]
    check(s["rejected"] == expected,
          f"{name}: rejected {s['rejected']} (rank {s['rank']}, p {s['p']}, "
          f"data {s['data']}, {s['statistic']}), expected {expected}")
    return s, out


def group_deterministic(work):
    """Hénon and Lorenz are rejected at 5 %, over their own scaling range."""
    for kind, seed in (("henon", None), ("henon", 7), ("lorenz", None)):
        s, path = decision(work, kind, series(kind, 5000, seed), True)
        check(not s["default_range"] and s["rank"] == 1
              and s["p"] == 1 / 40, f"{kind}: {s}")
        if (kind, seed) == ("henon", None):
            # Hénon's surrogates have no pair that close: slope +inf, null
            # in JSON like every non-finite number; the sides still count.
            check(s["values"] == [None] * 39 and s["above"] == 39
                  and s["undefined"] == 0, f"henon: {s}")
    # The report's sentence and the figure's faint slopes.
    rc, out, err = run(ARGS.d2, [path, "--svg", os.path.join(work, "l.svg")])
    check(rc == 0 and "rank 1 of 40, one-sided p = 0.025: rejected at the "
          "5 % level" in out, f"report: {out[-400:]!r}")
    with open(os.path.join(work, "l.svg")) as f:
        svg = f.read()
    check(svg.count('stroke-opacity="0.25"') >= 39, "no faint slopes")
    # Two-sided: the same rank, twice the p.
    two = d2_json(path, "--two-sided")["surrogates"]
    check(two["side"] == "two-sided" and two["p"] == 2 / 40
          and two["rejected"], f"two-sided: {two}")


def group_noise(work):
    """Red noise, a monotone transform of it and white noise are not
    rejected, over several seeds; the statistic is the mean local slope over
    the default range, and the report says so."""
    sigma = 1.0 / math.sqrt(1.0 - 0.95 ** 2)
    for seed in (1, 2, 3):
        red = series("red-noise", 5000, seed)
        cases = [("red", red), ("red-exp", [math.exp(v / sigma) for v in red]),
                 ("red-cube", [v ** 3 for v in red]),
                 ("white", series("noise", 5000, seed))]
        for name, values in cases:
            s, path = decision(work, f"{name}{seed}", values, False,
                               k=19, seed=seed)
            check(s["default_range"] and s["statistic"] == "mean_slope",
                  f"{name}: {s}")
    rc, out, err = run(ARGS.d2, [path])
    check(rc == 0 and "no scaling range in the data, so the mean local slope "
          "over the default r/rmax" in out and "not rejected" in out,
          f"report: {out[-400:]!r}")


def group_bad_file(work):
    """A count file whose surrogates do not match its data is refused."""
    x = write(os.path.join(work, "h.txt"), series("henon", 400))
    doc = json.loads(count(["--surrogates", 3, "-m", 1, 2, x]))
    cases = [
        (lambda d: d["surrogates"].update(count=4), "list of 4 surrogates"),
        (lambda d: d["surrogates"].update(method="aaft"), "not iaaft"),
        (lambda d: d["surrogates"]["series"][1]["dimensions"].pop(),
         "surrogate 1: \"dimensions\""),
        (lambda d: d["surrogates"]["series"][2]["dimensions"][0]["counts"]
         .__setitem__(50, 0), "surrogate 2: dimension 1 (m = 1): counts"),
        (lambda d: d["surrogates"].update(seed=-1), "\"seed\""),
    ]
    for change, message in cases:
        bad = json.loads(json.dumps(doc))
        change(bad)
        path = os.path.join(work, "bad.json")
        with open(path, "w") as f:
            json.dump(bad, f)
        rc, out, err = run(ARGS.d2, [path])
        check(rc == 2 and message in err and err.count("\n") == 1,
              f"{message}: status {rc}, {err!r}")


STATIONARITY_CODES = {"nonstationary", "nonstationary-values", "random-walk"}


def codes(doc):
    return {w["code"] for w in doc["warnings"]}


def group_stationarity(work):
    """The halves' counts in the count file, the warnings and the refused
    estimate in corrsum-d2: a drifting Lorenz series and a random walk are
    named, a stationary Hénon series is not."""
    henon = write(os.path.join(work, "henon.txt"), series("henon", 5000))
    counts = os.path.join(work, "henon.json")
    count(["-m", 1, 10, "-o", counts, henon])
    with open(counts) as f:
        doc = json.load(f)
    s = doc["stationarity"]
    check(list(s) == ["values", "persistence", "dimensions"], f"keys {list(s)}")
    for data, part in zip(doc["dimensions"], s["dimensions"]):
        total = [a + b + c for a, b, c in zip(part["first"]["counts"],
                                              part["second"]["counts"],
                                              part["cross"]["counts"])]
        check(total == data["counts"], f"m {data['m']}: parts do not add up")
        half = data["vectors"] // 2
        check(part["first"]["vectors"] == half and
              part["second"]["vectors"] == data["vectors"] - half,
              f"m {data['m']}: halves")
    est = d2_json(counts)
    check(not codes(est) & STATIONARITY_CODES, f"henon warned: {codes(est)}")
    check(est["d2"]["value"] is not None, "henon: no estimate")
    check(est["stationarity"]["ratio"] > 0.5, "henon: cross ratio")
    rc, out, err = run(ARGS.d2, [counts])
    check(rc == 0 and "\nStationarity: " in out and "warning:" not in out,
          f"henon report: {out[-600:]!r}")

    drift = write(os.path.join(work, "drift.txt"),
                  series("lorenz-drift", 5000))
    counts = os.path.join(work, "drift.json")
    count(["--lag", 2, "--theiler", 10, "-o", counts, drift])
    figure = os.path.join(work, "drift.svg")
    est = d2_json(counts, "--svg", figure)
    check("nonstationary" in codes(est), f"drift: codes {codes(est)}")
    check(est["d2"]["value"] is None and "halves" in est["d2"]["reason"],
          f"drift: {est['d2']}")
    check(est["stationarity"]["ratio"] < 0.25, "drift: cross ratio")
    with open(figure) as f:
        check("Halves: within and across" in f.read(), "no halves panel")
    rc, out, err = run(ARGS.d2, [counts])
    check("warning: the series is not stationary" in out and
          "D2 = none: the halves" in out, f"drift report: {out[-900:]!r}")

    # A walk's small-scale slopes are its steps: the reason names the walk
    # alone, not measurement noise (the noise member still gives its fit).
    for kind in ("random-walk", "walk-drift"):
        walk = write(os.path.join(work, "walk.txt"), series(kind, 2000))
        counts = os.path.join(work, "walk.json")
        count(["-o", counts, walk])
        est = d2_json(counts)
        check("random-walk" in codes(est), f"{kind}: codes {codes(est)}")
        check(est["d2"]["value"] is None and
              "differences" in est["d2"]["reason"] and
              "noise" not in est["d2"]["reason"], f"{kind}: {est['d2']}")

    # Left out on request, and never in a table.
    doc = json.loads(count(["--no-stationarity", "-m", 1, 2, henon]))
    check("stationarity" not in doc, "--no-stationarity")
    rc, out, err = run(ARGS.count, ["--quiet", "--format", "csv", henon])
    check(rc == 0 and out.startswith("level,edge"), "csv")

    # A file whose parts do not add up is refused.
    with open(os.path.join(work, "henon.json")) as f:
        doc = json.load(f)
    doc["stationarity"]["dimensions"][1]["cross"]["counts"][60] += 1
    doc["stationarity"]["dimensions"][1]["cross"]["pairs"] += 1
    bad = os.path.join(work, "bad.json")
    with open(bad, "w") as f:
        json.dump(doc, f)
    rc, out, err = run(ARGS.d2, [bad])
    check(rc == 2 and "stationarity: dimension 2" in err, f"{rc} {err!r}")


def group_end_matching(work):
    """iaaft and ft count the stretch whose ends match best, the data as
    well; shuffle and --no-end-matching the whole series. The report names
    the stretch and the side the data lies on."""
    walk = write(os.path.join(work, "walk.txt"),
                 series("random-walk", 1500, seed=3))
    for method in ("iaaft", "ft"):
        doc = json.loads(count(["--surrogates", 19, "--surrogate", method,
                                "-m", 1, 4, walk]))
        e = doc["end_matching"]
        check(e["of"] == 1500 and doc["n"] == e["last"] - e["first"] + 1 and
              doc["n"] >= 750, f"{method}: {e}, n {doc['n']}")
        check(e["jump"] + e["slip"] <= e["whole"]["jump"] + e["whole"]["slip"],
              f"{method}: the stretch matches worse than the whole")
        path = os.path.join(work, f"walk-{method}.json")
        with open(path, "w") as f:
            json.dump(doc, f)
        rc, out, err = run(ARGS.d2, [path])
        check(f"on values {e['first']} to {e['last']} of 1500" in out,
              f"{method}: stretch not named: {out[-700:]!r}")
        s = d2_json(path)["surrogates"]
        check(s["below"] + s["above"] <= 19 and s["data_side"] in
              ("above", "below", "among"), f"side {s['data_side']}")
        if not s["rejected"]:
            check(" lies " in out.split("Surrogate test:")[1],
                  "side not said")
    for extra in (["--surrogate", "shuffle"], ["--no-end-matching"]):
        doc = json.loads(count(["--surrogates", 2, "-m", 1, 2, walk] + extra))
        check("end_matching" not in doc and doc["n"] == 1500, f"{extra}")


GROUPS = groups_of(globals())


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--count", required=True)
    parser.add_argument("--d2", required=True)
    parser.add_argument("--series", required=True)
    parser.add_argument("group", choices=sorted(GROUPS) + ["all"])
    ARGS = parser.parse_args()
    return run_groups(GROUPS, ARGS.group, "surrogate_test_")


if __name__ == "__main__":
    sys.exit(main())
