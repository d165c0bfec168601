#!/usr/bin/python3
"""Checks corrsum-d2 against the published correlation dimensions of the
standard systems in make_series.py.

For each system: writes its series into a temporary directory, counts it
with the real corrsum (the dialogue on standard input, with the system's
lag and dimensions), estimates with corrsum-d2 and prints one Markdown
table row: the published value and tolerance, the estimate, its interval,
and whether it is covered (the estimate within the tolerance of the
published value and the interval around the published value). For the
noise series the estimate must be "none".

    /usr/bin/python3 tools/validate_d2.py
    /usr/bin/python3 tools/validate_d2.py --systems henon,lozi --jobs 4
    /usr/bin/python3 tools/validate_d2.py --count   # corrsum-count, windows

Exit status 0 when every row ran (1 with --strict when a row is not
covered), 2 when a program is missing or fails.
"""
import argparse
import concurrent.futures
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # leave no cache beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_series  # noqa: E402  (the catalogue of systems)

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NAME_LIMIT = 20  # corrsum reads the first 20 characters of a file name
DEFAULT_N = 5000


class RunFailure(Exception):
    pass


def run(argv, cwd, stdin=None):
    done = subprocess.run(argv, cwd=cwd, input=stdin, capture_output=True,
                          text=True)
    if done.returncode != 0:
        raise RunFailure(f"{' '.join(argv)} exited {done.returncode}: "
                         f"{done.stderr.strip() or done.stdout[-300:]}")
    return done.stdout


def results_name(data_name):
    """corrsum names its results file after the data file, with the last
    three characters replaced by M."""
    return data_name[:-3] + "M"


class Programs:
    def __init__(self, binary_dir, count_program=None):
        self.corrsum = os.path.join(binary_dir, "corrsum")
        self.d2 = os.path.join(binary_dir, "corrsum-d2")
        self.count = count_program or os.path.join(binary_dir,
                                                   "corrsum-count")
        for path in (self.corrsum, self.d2):
            if not os.access(path, os.X_OK):
                raise RunFailure(f"{path}: no such program (build it first)")
        usage = subprocess.run([self.d2, "--help"], capture_output=True,
                               text=True).stdout
        self.d2_json = "--json" in usage
        self.d2_window = "--theiler" in usage and "--data" in usage


# ----------------------------------------------------------- estimates


def estimate_from_json(text):
    report = json.loads(text)
    d2 = report.get("d2") or {}
    takens = report.get("takens", {}) or {}
    return {
        "value": d2.get("value"),
        "interval": d2.get("interval"),
        "range": d2.get("range"),
        "dims": d2.get("dims"),
        "reason": d2.get("reason"),
        "takens": takens.get("value"),
        "takens_interval": takens.get("interval"),
        "warnings": report.get("warnings", []),
        "source": "json",
    }


def estimate_from_text(csv_text, table_text):
    """Before --json: the '# D2,' and '# Takens,' lines of --csv give the
    numbers, the 'D2 = none: ...' line of the report gives the reason. The
    interval is then the value ± its printed spread."""
    est = {"value": None, "interval": None, "range": None, "dims": None,
           "reason": None, "takens": None, "takens_interval": None,
           "source": "text"}
    for line in csv_text.splitlines():
        fields = line.split(",")
        if line.startswith("# D2,") and fields[1] != "none":
            v, s = float(fields[1]), float(fields[2])
            est["value"] = v
            est["interval"] = [v - s, v + s]
            est["range"] = [float(fields[3]), float(fields[4])]
            est["dims"] = [int(fields[7]), int(fields[8])]
        elif line.startswith("# Takens,") and fields[1] != "none":
            v, s = float(fields[1]), float(fields[2])
            est["takens"] = v
            est["takens_interval"] = [v - s, v + s]
    if est["value"] is None:
        match = re.search(r"^D2 = none:?\s*(.*)$", table_text, re.M)
        est["reason"] = match.group(1) if match and match.group(1) else \
            "none, with no reason given"
    return est


def slope_spread(csv_text, fit_range, dims):
    """The lowest and highest local slope inside the fitted range and
    dimensions, from the table of --csv; None when the table lacks them."""
    lines = [l for l in csv_text.splitlines() if l and not l.startswith("#")]
    if not lines or not fit_range or not dims:
        return None
    header = lines[0].split(",")
    try:
        at_m = header.index("dimension")
        at_r = header.index("r_over_rmax")
        at_s = header.index("slope_to_next")
    except ValueError:
        return None
    lo, hi = fit_range[0] * (1 - 1e-6), fit_range[1] * (1 - 1e-6)
    slopes = []
    for line in lines[1:]:
        f = line.split(",")
        try:
            m, r, slope = int(f[at_m]), float(f[at_r]), float(f[at_s])
        except (ValueError, IndexError):
            continue  # a slope left empty where C is 0 or 1
        if dims[0] <= m <= dims[1] and lo <= r < hi:
            slopes.append(slope)
    return [min(slopes), max(slopes)] if slopes else None


def estimate(programs, workdir, results, data_name, window):
    extra = []
    if programs.d2_window and not results.endswith(".json"):
        # The series with the results file, as docs/dimension.md advises:
        # the window, the scale and the stationarity test come from it.
        extra = ["--data", data_name, "--theiler", str(window or 0)]
    csv_text = run([programs.d2, results, "--csv"] + extra, workdir)
    if programs.d2_json:
        est = estimate_from_json(
            run([programs.d2, results, "--json"] + extra, workdir))
    else:
        est = estimate_from_text(
            csv_text, run([programs.d2, results] + extra, workdir))
    est["slopes"] = slope_spread(csv_text, est["range"], est["dims"])
    return est


# ------------------------------------------------------------ one system


def validate(system, programs, args, root, seed):
    """The estimate of one series; a program that fails is reported in the
    row rather than ending the whole table."""
    started = time.monotonic()
    try:
        est = count_and_estimate(system, programs, args, root, seed)
    except RunFailure as e:
        est = {"value": None, "interval": None, "range": None, "dims": None,
               "reason": None, "takens": None, "takens_interval": None,
               "window": None, "error": str(e)}
    est["seconds"] = time.monotonic() - started
    return est


def count_and_estimate(system, programs, args, root, seed):
    workdir = os.path.join(root, system.kind if seed is None
                           else f"{system.kind}.{seed}")
    os.makedirs(workdir)
    values = make_series.series(system.kind, series_length(system, args),
                                seed)
    data_name = system.kind + ".dat"
    assert len(data_name) <= NAME_LIMIT, data_name
    lo, hi = system.dims
    window = 0 if args.no_window else system.theiler
    lag = applied_lag(system, args.lag_scale)
    refused = None
    if args.count:
        # Full precision: corrsum-count reads whole lines.
        column = []
        with open(os.path.join(workdir, data_name), "w") as out:
            if args.columns:
                # As pandas' to_csv writes a Series: an index column first.
                out.write(",x\n")
                out.writelines(f"{i},{make_series.full_text(v)}\n"
                               for i, v in enumerate(values))
                column = ["-c", "x"]
            else:
                out.writelines(make_series.full_text(v) + "\n"
                               for v in values)
        results = system.kind + ".json"
        settings = ["--lag", str(lag), "--theiler", str(window)]
        if args.auto:
            settings = ["--lag", "auto", "--theiler", "auto"]
        if args.columns:
            # Without -c the file must be refused, its columns listed.
            done = subprocess.run(
                [programs.count, *settings, "--dims", str(lo), str(hi),
                 "--output", results, data_name], cwd=workdir,
                capture_output=True, text=True)
            if done.returncode == 0:
                raise RunFailure(f"{system.kind}: a file of two columns was "
                                 "counted without -c")
            refused = done.stderr.strip().splitlines()[0]
        run([programs.count, *settings, *column, "--dims", str(lo), str(hi),
             "--output", results, data_name], workdir)
        with open(os.path.join(workdir, results)) as counted:
            chosen = json.load(counted)
        lag, window = chosen["lag"], chosen["theiler"]
    else:
        with open(os.path.join(workdir, data_name), "w") as out:
            out.writelines(make_series.field_text(v) + "\n" for v in values)
        run([programs.corrsum], workdir,
            stdin=f"{data_name}\n{lag}\n{lo} {hi}\n")
        results = results_name(data_name)
        if not os.path.exists(os.path.join(workdir, results)):
            raise RunFailure(f"{system.kind}: corrsum wrote no {results}")
    est = estimate(programs, workdir, results, data_name, window)
    applied = window if (args.count or programs.d2_window) else 0
    est["window"] = applied
    est["lag"] = lag
    est["refused"] = refused
    return est


def series_length(system, args):
    """A family's own length where it has one (corrsum reads at most 5000
    values), else --n."""
    if system.n and args.n == DEFAULT_N:
        return system.n if args.count else min(system.n, DEFAULT_N)
    return args.n


def applied_lag(system, scale):
    """The system's lag times --lag-scale, rounded, at least 1; maps keep
    lag 1."""
    if system.lag == 1:
        return 1
    return max(1, round(system.lag * scale))


def judge(system, est):
    """covered?, and the reason when not."""
    value, interval = est["value"], est["interval"]
    if est.get("error"):
        return "error", est["error"]
    if system.d2 is None:
        if value is None:
            return "yes", f"none: {est['reason']}"
        # A value is acceptable only with an interval that owns up to the
        # spread of the slopes it was fitted to.
        slopes = est.get("slopes")
        if slopes and interval and \
                interval[1] - interval[0] >= slopes[1] - slopes[0]:
            return "yes", (f"a value, with an interval as wide as the "
                           f"slopes {slopes[0]:.2f} to {slopes[1]:.2f}")
        spread = (f" (slopes {slopes[0]:.2f} to {slopes[1]:.2f})"
                  if slopes else "")
        return "no", f"a value where there is no dimension{spread}"
    if value is None:
        return "no", f"none: {est['reason']}"
    notes = []
    if system.at_least:
        # Only a lower bound is known: the interval must reach it.
        if not interval or interval[1] < system.d2:
            notes.append(f"interval ends below the lower bound {system.d2:g}")
        return ("no" if notes else "yes"), "; ".join(notes)
    if abs(value - system.d2) > system.tolerance:
        notes.append(f"off by {value - system.d2:+.3f}")
    if not interval or not (interval[0] <= system.d2 <= interval[1]):
        notes.append("interval misses the published value")
    return ("no" if notes else "yes"), "; ".join(notes)


def confident_wrong(system, est):
    """A value whose interval misses the truth, with no warning: the one
    outcome a user cannot catch. "none" is no claim, so never counts."""
    interval = est.get("interval")
    if est.get("value") is None or est.get("warnings"):
        return False
    if system.d2 is None:
        return judge(system, est)[0] == "no"
    if system.at_least:
        return interval[1] < system.d2
    return not interval[0] <= system.d2 <= interval[1]


def number(v, digits=3):
    return "—" if v is None else f"{v:.{digits}f}"


def span(iv):
    return "—" if not iv else f"[{iv[0]:.3f}, {iv[1]:.3f}]"


def row(system, est):
    covered, why = judge(system, est)
    published = published_text(system)
    fit = ""
    if est["range"] and est["dims"]:
        fit = (f"r/rmax {est['range'][0]:.3g}–{est['range'][1]:.3g}, "
               f"m {est['dims'][0]}–{est['dims'][1]}")
    window = "—" if est["window"] is None else est["window"]
    run_text = (f"{est.get('lag') or system.lag}, "
                f"{system.dims[0]}–{system.dims[1]}, {window}")
    warned = ", ".join(w["code"] for w in est.get("warnings") or []) or "—"
    wrong = "**yes**" if confident_wrong(system, est) else "no"
    return (f"| {system.kind} | {run_text} | {published} | "
            f"{number(est['value'])} | {span(est['interval'])} | "
            f"{number(est['takens'])} | {covered} | {warned} | {wrong} | "
            f"{why} | {fit} | {est['seconds']:.1f} |"), covered


def published_text(system):
    if system.d2 is None:
        return "none"
    if system.at_least:
        return f"≥ {system.d2:g}"
    return f"{system.d2:g} ± {system.tolerance:g}"


def main():
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    parser.add_argument("--systems", default=",".join(
        s.kind for s in make_series.SYSTEMS + make_series.FAMILIES),
        help="comma-separated kinds (default: all, the standard systems "
        "and the failure families)")
    parser.add_argument("--binary-dir", default=os.path.join(REPO, "build"),
                        help="where corrsum, corrsum-d2 (and corrsum-count) "
                        "are (default: build in the repository)")
    parser.add_argument("--count", action="store_true",
                        help="count with corrsum-count and each system's "
                        "Theiler window instead of corrsum")
    parser.add_argument("--count-program", metavar="PATH",
                        help="corrsum-count to use (default: the one in "
                        "--binary-dir)")
    parser.add_argument("--auto", action="store_true",
                        help="with --count: corrsum-count --lag auto "
                        "--theiler auto instead of each system's lag and "
                        "window")
    parser.add_argument("--columns", action="store_true",
                        help="with --count: write each series as pandas' "
                        "to_csv does (an index column, a header); it must be "
                        "refused without -c, and is counted with -c x")
    parser.add_argument("--no-window", action="store_true",
                        help="apply no Theiler window anywhere")
    parser.add_argument("--n", type=int, default=5000,
                        help="values per series (default 5000; corrsum "
                        "reads at most 5000)")
    parser.add_argument("--lag-scale", type=float, default=1.0,
                        metavar="F",
                        help="multiply the lag of each flow (and the sine, "
                        "torus and red noise) by F, rounded, to see the "
                        "estimate away from the chosen lag (default 1)")
    parser.add_argument("--seed", type=int, default=None,
                        help="seed for every series (default: each "
                        "system's own)")
    parser.add_argument("--seeds", metavar="S1,S2,...",
                        help="also run each system with these seeds and "
                        "add a table of how often it is covered")
    parser.add_argument("--jobs", type=int, default=1,
                        help="systems run at once (default 1)")
    parser.add_argument("--keep", metavar="DIR",
                        help="keep the series and results files in DIR")
    parser.add_argument("--dump", metavar="FILE",
                        help="also write every run as JSON to FILE")
    parser.add_argument("--strict", action="store_true",
                        help="exit 1 when a row is not covered")
    args = parser.parse_args()

    if not args.lag_scale > 0:
        parser.error("--lag-scale needs a number above 0")
    if (args.auto or args.columns) and not args.count:
        parser.error("--auto and --columns are for corrsum-count: add "
                     "--count")
    if args.n > 5000 and not args.count:
        parser.error("corrsum reads at most 5000 values; use --count for "
                     "more")
    kinds = [k for k in args.systems.split(",") if k]
    unknown = [k for k in kinds if k not in make_series.BY_KIND]
    if unknown:
        parser.error(f"unknown system {', '.join(unknown)}; known: "
                     f"{', '.join(make_series.BY_KIND)}")
    try:
        programs = Programs(os.path.abspath(args.binary_dir),
                            args.count_program and
                            os.path.abspath(args.count_program))
        if args.count and not os.access(programs.count, os.X_OK):
            raise RunFailure(f"{programs.count}: no such program; --count "
                             "needs corrsum-count")
    except RunFailure as e:
        print(f"validate_d2: {e}", file=sys.stderr)
        return 2

    root = args.keep or tempfile.mkdtemp(prefix="validate_d2.")
    if args.keep:
        os.makedirs(root, exist_ok=True)
    started = time.monotonic()
    systems = [make_series.BY_KIND[k] for k in kinds]
    try:
        seeds = [int(v) for v in args.seeds.split(",") if v] \
            if args.seeds else []
    except ValueError:
        parser.error(f"--seeds needs whole numbers, got {args.seeds}")
    runs = [(s, args.seed) for s in systems] + \
        [(s, seed) for s in systems for seed in seeds]
    try:
        with concurrent.futures.ThreadPoolExecutor(max(1, args.jobs)) as pool:
            outcomes = list(pool.map(
                lambda r: validate(r[0], programs, args, root, r[1]), runs))
        results = outcomes[:len(systems)]
        by_seed = outcomes[len(systems):]
    except OSError as e:
        print(f"validate_d2: {e}", file=sys.stderr)
        return 2
    finally:
        if not args.keep:
            shutil.rmtree(root, ignore_errors=True)

    if args.dump:
        with open(args.dump, "w") as out:
            json.dump([dict(est, system=run_[0].kind, seed=run_[1],
                            covered=judge(run_[0], est)[0],
                            confident_wrong=confident_wrong(run_[0], est))
                       for run_, est in zip(runs, outcomes)], out, indent=1)
    counter = "corrsum-count" if args.count else "corrsum"
    source = "--json" if programs.d2_json else "--csv and text (no --json)"
    print(f"Counts by {counter}, estimates by corrsum-d2 {source}; "
          f"{args.n} values per series.\n")
    print("| system | lag, dims, W | published | estimate | interval | "
          "Takens | covered? | warnings | confident-wrong? | reason | fit | "
          "s |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|")
    covered = 0
    for system, est in zip(systems, results):
        line, ok = row(system, est)
        covered += ok == "yes"
        print(line)
    wrong = sum(confident_wrong(s, e) for (s, _), e in zip(runs, outcomes))
    print(f"\n{covered} of {len(systems)} covered; {wrong} of "
          f"{len(outcomes)} runs confident-wrong (an interval that misses, "
          f"no warning); {time.monotonic() - started:.1f} s in all.")
    if args.columns:
        refusals = [e["refused"] for e in outcomes if e.get("refused")]
        print(f"{len(refusals)} of {len(outcomes)} two-column files refused "
              f"without -c" + (f", e.g. \"{refusals[0]}\"" if refusals
                               else "") + ".")
    if not programs.d2_json:
        print("The interval is the estimate ± its printed spread: this "
              "corrsum-d2 has no --json.")
    if not args.count and not programs.d2_window:
        print("W is the window applied: this corrsum-d2 has no --theiler, "
              "so every pair counts.")
    if seeds:
        print(f"\nIndependent series, seeds {args.seeds}:\n")
        print("| system | published | estimates | lowest, highest | "
              "covered | confident-wrong |")
        print("|---|---|---|---|---|---|")
        seeded = 0
        for i, system in enumerate(systems):
            ests = by_seed[i * len(seeds):(i + 1) * len(seeds)]
            values = [e["value"] for e in ests if e["value"] is not None]
            ok = sum(judge(system, e)[0] == "yes" for e in ests)
            seeded += ok
            published = published_text(system)
            spread = (f"{min(values):.3f}, {max(values):.3f}" if values
                      else "—")
            wrong = sum(confident_wrong(system, e) for e in ests)
            print(f"| {system.kind} | {published} | "
                  f"{' '.join(number(e['value']) for e in ests)} | "
                  f"{spread} | {ok} of {len(ests)} | {wrong} |")
        print(f"\n{seeded} of {len(by_seed)} seeded runs covered.")
    if any(e.get("error") for e in outcomes):
        return 2
    return 1 if args.strict and covered < len(systems) else 0


if __name__ == "__main__":
    sys.exit(main())
