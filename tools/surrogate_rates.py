#!/usr/bin/python3
"""Measures how often the surrogate test of corrsum-count and corrsum-d2
rejects, over many seeds: the false-rejection rate on series for which the
null hypothesis holds (it should be near alpha = 0.05), and the power on
deterministic ones.

    /usr/bin/python3 tools/surrogate_rates.py --build build --seeds 100 \\
        --n 5000 --surrogates 19 red red-cube white

Each trial makes a new series (seed s of its kind), counts it and K
surrogates (surrogate seed s), and reads "rejected" from corrsum-d2 --json.
Prints one Markdown row per kind and method.
"""

import argparse
import concurrent.futures
import json
import math
import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_series  # noqa: E402


def red(n, seed):
    return list(make_series.red_noise(n, seed=seed))


def red_cube(n, seed):
    return [v ** 3 for v in red(n, seed)]


def red_exp(n, seed):
    # exp(x / sigma), sigma the AR(1)'s standard deviation: a milder monotone
    # transform (log-normal values).
    sigma = 1.0 / math.sqrt(1.0 - 0.95 ** 2)
    return [math.exp(v / sigma) for v in red(n, seed)]


def white(n, seed):
    rng = random.Random(seed)
    return [rng.random() for _ in range(n)]


def henon(n, seed):
    return list(make_series.henon(n, seed=seed))


def lorenz(n, seed):
    return list(make_series.lorenz(n, seed=seed))


def walk(n, seed):
    return list(make_series.random_walk(n, seed=seed))


def red_99(n, seed):
    # Red noise slow for its length: a correlation time of 100 values.
    return list(make_series.red_noise(n, phi=0.99, seed=seed))


KINDS = {"red": red, "red-cube": red_cube, "red-exp": red_exp,
         "white": white, "henon": henon, "lorenz": lorenz, "walk": walk,
         "red-99": red_99}


def trial(args, kind, method, seed):
    values = KINDS[kind](args.n, seed)
    with tempfile.TemporaryDirectory() as tmp:
        series = os.path.join(tmp, "x.txt")
        with open(series, "w") as f:
            f.write("".join("%.17g\n" % v for v in values))
        counts = os.path.join(tmp, "x.json")
        subprocess.run(
            [os.path.join(args.build, "corrsum-count"), "--quiet",
             "-t", str(args.threads), "-m", "1", str(args.dims),
             "--surrogates", str(args.surrogates), "--seed", str(seed),
             "--surrogate", method, series, "-o", counts]
            + (["--no-end-matching"] if args.no_end_matching else []),
            check=True)
        out = subprocess.run(
            [os.path.join(args.build, "corrsum-d2"), counts, "--json"]
            + (["--two-sided"] if args.two_sided else []),
            check=True, capture_output=True, text=True).stdout
    s = json.loads(out)["surrogates"]
    return bool(s["rejected"]), s["default_range"]


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("kinds", nargs="+", choices=sorted(KINDS))
    p.add_argument("--build", default="build")
    p.add_argument("--seeds", type=int, default=100)
    p.add_argument("--first-seed", type=int, default=1)
    p.add_argument("--n", type=int, default=5000)
    p.add_argument("--dims", type=int, default=10)
    p.add_argument("--surrogates", type=int, default=19)
    p.add_argument("--method", action="append")
    p.add_argument("--two-sided", action="store_true")
    p.add_argument("--threads", type=int, default=2)
    p.add_argument("--jobs", type=int, default=3)
    p.add_argument("--no-end-matching", action="store_true",
                   help="surrogates of the whole series (the old way)")
    args = p.parse_args()
    methods = args.method or ["iaaft"]
    print("| series | n | method | K | rejected | rate | of which over the "
          "data's own range |")
    print("|---|---|---|---|---|---|---|")
    for kind in args.kinds:
        for method in methods:
            seeds = range(args.first_seed, args.first_seed + args.seeds)
            with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
                results = list(pool.map(
                    lambda s: trial(args, kind, method, s), seeds))
            rejected = sum(r for r, _ in results)
            own = [r for r, default in results if not default]
            print("| %s | %d | %s | %d | %d/%d | %.3f | %d/%d |" % (
                kind, args.n, method, args.surrogates, rejected,
                len(results), rejected / len(results), sum(own), len(own)),
                flush=True)


if __name__ == "__main__":
    main()
