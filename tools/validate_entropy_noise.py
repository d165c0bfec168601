#!/usr/bin/python3
"""The validation tables of the correlation entropy K2 and of the noise
level, as Markdown (docs/dimension.md): each system's series from
make_series.py, counted by corrsum-count and read by corrsum-d2 --json.

    python3 tools/validate_entropy_noise.py --bin build [--n 5000]

Exit status 1 when an estimate misses its reference by more than the
tolerance stated in the table.
"""
import argparse
import json
import math
import os
import pathlib
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent

# kind, count options, --dt, reference K2, tolerance, where the reference comes from
ENTROPY = [
    ("henon", ["-m", "1", "11"], None, 0.325, 0.04,
     "0.325 ± 0.02 nats per step, Grassberger and Procaccia, Phys. Rev. A 28 "
     "(1983) 2591; below the largest Lyapunov exponent 0.419"),
    ("logistic-4", ["-m", "1", "11"], None, math.log(2), 0.05,
     "ln 2: conjugate to the full tent map, whose measure is the uniform "
     "Bernoulli (1/2, 1/2) shift, so every Rényi entropy is ln 2 (derived)"),
    ("tent", ["-m", "1", "11"], None, math.log(1.99999), 0.06,
     "ln μ = ln 1.99999 ≈ ln 2: the slope of the tent map, its Lyapunov "
     "exponent and entropy (derived; μ < 2 keeps binary64 orbits alive)"),
    ("lorenz", ["-m", "1", "24", "-w", "10", "--norm", "max"], 0.1, 0.906, 0.45,
     "the largest Lyapunov exponent 0.906 per time unit (Sprott, Chaos and "
     "Time-Series Analysis, 2003), the Kolmogorov-Sinai entropy of the flow "
     "and an upper bound of K2; K2(m) of a flow sampled at 0.1 approaches "
     "the limit from above and is still falling at m = 23, hence the wide "
     "tolerance"),
]
# kind, values, count options: 5000 values of Lorenz show a spurious 0.7 %
# (finite-sample structure at the smallest distances), 20,000 none.
NOISE_SYSTEMS = [("henon", 5000, ["-m", "1", "11"]),
                 ("lorenz", 20000, ["-m", "1", "11", "-l", "2", "-w", "10"])]
NOISE_LEVELS = [0.0, 0.01, 0.02, 0.05]
NOISE_TOLERANCE = 0.25  # relative


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, text=True, **kw).stdout


def estimate(bin_dir, work, kind, n, options, noise=0.0, dt=None):
    series = work / f"{kind}-{noise}.txt"
    cmd = [sys.executable, str(HERE / "make_series.py"), kind, str(n), "--full"]
    if noise > 0:
        cmd += ["--noise", str(noise)]
    series.write_text(run(cmd))
    counts = work / f"{kind}-{noise}.json"
    run([str(bin_dir / "corrsum-count"), str(series), "--quiet", "-o",
         str(counts), *options])
    d2 = [str(bin_dir / "corrsum-d2"), str(counts), "--json"]
    if dt is not None:
        d2 += ["--dt", str(dt)]
    return json.loads(run(d2))


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawTextHelpFormatter)
    parser.add_argument("--bin", default="build", type=pathlib.Path)
    parser.add_argument("--n", type=int, default=5000)
    args = parser.parse_args()
    failed = False
    with tempfile.TemporaryDirectory() as tmp:
        work = pathlib.Path(tmp)
        print("| system | counts | reference K2 | tolerance | K2 | interval | "
              "dimensions | within |")
        print("|---|---|---|---|---|---|---|---|")
        notes = []
        for kind, options, dt, ref, tol, source in ENTROPY:
            k2 = estimate(args.bin, work, kind, args.n, options, dt=dt)["k2"]
            unit = "per time unit" if dt else "per step"
            if k2["value"] is None:
                ok = False
                row = f"none: {k2['reason']} | | |"
            else:
                ok = abs(k2["value"] - ref) <= tol
                row = (f"{k2['value']:.3f} | {k2['interval'][0]:.3f} .. "
                       f"{k2['interval'][1]:.3f} | {k2['dims'][0]} to "
                       f"{k2['dims'][1]} |")
            failed |= not ok
            opts = " ".join(options) + (f", --dt {dt}" if dt else "")
            print(f"| `{kind}` | `{opts}` | {ref:.3f} {unit} | ± {tol:g} | {row} "
                  f"{'yes' if ok else 'NO'} |")
            notes.append(f"- **{kind}**: {source}.")
        print()
        print("\n".join(notes))
        print()
        print("| system | values | noise added (of the std) | estimate | interval | "
              "dimensions | within ± 25 % (or not detectable) |")
        print("|---|---|---|---|---|---|---|")
        for kind, n, options in NOISE_SYSTEMS:
            for level in NOISE_LEVELS:
                noise = estimate(args.bin, work, kind, n, options,
                                 noise=level)["noise"]
                if noise["value"] is None:
                    ok = level == 0.0
                    row = f"{noise['reason']} | | |"
                else:
                    ok = level > 0 and abs(noise["value"] - level) <= \
                        NOISE_TOLERANCE * level
                    row = (f"{100 * noise['value']:.2f} % | "
                           f"{100 * noise['interval'][0]:.2f} .. "
                           f"{100 * noise['interval'][1]:.2f} % | "
                           f"{noise['dims'][0]} to {noise['dims'][1]} |")
                failed |= not ok
                print(f"| `{kind}` | {n} | {100 * level:g} % | {row} "
                      f"{'yes' if ok else 'NO'} |")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
