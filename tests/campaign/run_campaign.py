#!/usr/bin/env python3
"""A randomised differential campaign of corrsum-count, corrsum-d2, the
Python module and its Dask counter against independent models
(tools/model/count_model.py, tools/model/d2_model.py).

Each case draws a series and options adversarially (lengths from 1 to a few
thousand, lags and dimensions at their limits, constant and two-valued
series, ties, quantised values, huge and tiny magnitudes, subnormals, large
offsets, negative zero, pairs placed on a level step and on the bound's
edge, Theiler windows 0, 1 and beyond the series), runs the front doors and
compares every field the docs define with the model. The same run on one
and on many threads, and on several tile counts, must give the same bytes.

    run_campaign.py --count BIN --d2 BIN [--python VENV_PYTHON]
                    [--seeds 1,2,3 | --minutes 60] [--jobs 4] [--keep DIR]

A failing case is shrunk (fewer values, fewer dimensions) and kept under
--keep with its series, its arguments and what differed.
"""

import argparse
import json
import math
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tools", "model"))

import numpy as np  # noqa: E402

import count_model as cm  # noqa: E402
import d2_model  # noqa: E402


class Mismatch(Exception):
    pass


def expect(cond, what):
    if not cond:
        raise Mismatch(what)


# ---------------------------------------------------------------- series

def _henon(n, rng):
    x, y = rng.uniform(-0.1, 0.1), 0.0
    for _ in range(100):
        x, y = 1 - 1.4 * x * x + y, 0.3 * x
    out = []
    for _ in range(n):
        x, y = 1 - 1.4 * x * x + y, 0.3 * x
        out.append(x)
    return out


def _logistic(n, rng):
    x = rng.uniform(0.1, 0.9)
    out = []
    for _ in range(n):
        x = 3.9 * x * (1 - x)
        out.append(x)
    return out


def _step_series(n, rng, m_max):
    """Zeros, ones and one spike c surrounded by zeros, with --scale raw:
    every dimension's zmax is c*c (c*c above every sum of ones: a step
    k <= -20), and c is chosen so that the pairs at
    squared distance 1 lie within a few units of a level step."""
    k = rng.choice([-70, -60, -40, -30, -20])
    w = float(cm.BIN_WIDTH)
    target = (1 + float(cm.EPS)) * math.exp(-w * (k + 0.5))
    c = math.sqrt(target)
    best = None
    cand = c
    for _ in range(60):
        z = np.longdouble(cand) * np.longdouble(cand)
        zf = float(np.float64(z))
        r = (np.log(np.longdouble(1.0) + cm.EPS) - np.log(np.longdouble(zf))) / \
            np.longdouble(cm.BIN_WIDTH) - np.longdouble(0.5)
        err = abs(float(r - np.longdouble(k)))
        if best is None or err < best[0]:
            best = (err, cand)
        cand = math.nextafter(cand, math.inf if r > k else -math.inf)
    c = best[1]
    pad = m_max + 1
    body = [float(rng.random() < 0.4) for _ in range(max(n - 2 * pad - 1, 1))]
    return [0.0] * pad + body + [0.0] * 0 + [c] + [0.0] * pad


def make_series(kind, n, rng, m_max):
    u = [rng.random() for _ in range(n)]
    if kind == "noise":
        return [rng.uniform(-1, 1) for _ in range(n)]
    if kind == "henon":
        return _henon(n, rng)
    if kind == "logistic":
        return _logistic(n, rng)
    if kind == "constant":
        return [rng.choice([0.0, 1.5, -3.0, 1e9])] * n
    if kind == "two-values":
        a, b = rng.choice([(0.0, 1.0), (-1.0, 1.0), (1e9, 1e9 + 1), (2.5, 2.5000000000000004)])
        return [a if v < 0.5 else b for v in u]
    if kind == "ties":
        q = rng.choice([1, 2, 4, 32])
        return [round(v * q) / q for v in _henon(n, rng)]
    if kind == "quantised":
        return [math.floor(v * 1000) / 1000 for v in _logistic(n, rng)]
    if kind == "huge":
        s = rng.choice([1e150, 1e153, 1e154, 1e300, 1.3e308])
        return [v * s for v in _henon(n, rng)]
    if kind == "tiny":
        s = rng.choice([1e-300, 1e-160, 1e-150, 1e-100, 1e-8, 1e-5])
        return [v * s for v in _henon(n, rng)]
    if kind == "subnormal":
        return [rng.randint(-5, 5) * 5e-324 for _ in range(n)]
    if kind == "offset":
        a = rng.choice([1e-3, 1e-7])
        return [1e9 + a * v for v in _henon(n, rng)]
    if kind == "negative-zero":
        return [rng.choice([0.0, -0.0, 1.0, -1.0, 0.5]) for _ in range(n)]
    if kind == "step":
        return _step_series(n, rng, m_max)
    if kind == "spikes":
        return [100.0 if v < 0.01 else 0.001 * v for v in u]
    raise ValueError(kind)


KINDS = ["noise", "henon", "logistic", "constant", "two-values", "ties",
         "quantised", "huge", "tiny", "subnormal", "offset", "negative-zero",
         "step", "spikes"]


def value_text(v, style):
    if style == "repr":
        return repr(v)
    if style == "e18":
        return "%.18e" % v
    return "%.17g" % v


def write_series(path, columns, style, rng, names):
    """One series (one column) or a table; the layout varies."""
    crlf = rng.random() < 0.2
    end = "\r\n" if crlf else "\n"
    lines = []
    if rng.random() < 0.2:
        lines.append("# a comment")
    if len(columns) > 1 or names:
        lines.append(",".join(names) if names else "")
    for row in zip(*columns):
        lines.append(",".join(value_text(v, style) for v in row))
    with open(path, "w", newline="") as f:
        f.write(end.join(lines) + end)


# ---------------------------------------------------------------- cases

def draw_case(rng, max_n):
    kind = rng.choice(KINDS)
    r = rng.random()
    if r < 0.1:
        n = rng.randint(1, 4)
    elif r < 0.7:
        n = rng.randint(5, 300)
    elif r < 0.95:
        n = rng.randint(min(300, max_n), min(1500, max_n))
    else:
        n = rng.randint(min(1500, max_n), max_n)
    corrsum = rng.random() < 0.12
    columns = 1
    if not corrsum and rng.random() < 0.15:
        columns = rng.choice([2, 3])
    a = rng.choice([1, 1, 1, 2, 3, 5])
    b = a + rng.choice([0, 0, 1, 2, 4, 9])
    if rng.random() < 0.05:
        a, b = rng.choice([(1, 32), (30, 32), (32, 32)])
    if columns * b > 32:
        b = max(a, 32 // columns)
        if columns * a > 32:
            a = b = 1
    lag = rng.choice([1, 1, 1, 2, 3, 7])
    # Lags and dimensions at their limits: no vector, one, one pair.
    if rng.random() < 0.1 and b > 1:
        want = rng.choice([0, 1, 2])
        lag = max(1, (n - want) // max(b - 1, 1))
    theiler = 0
    if not corrsum:
        theiler = rng.choice([0, 0, 0, 1, 2, rng.randint(0, max(n, 1)), n, n + 5])
    norm = "euclidean" if corrsum or rng.random() < 0.6 else "max"
    scale = "corrsum" if corrsum else rng.choice(["centred", "centred", "raw"])
    m_max = b
    values = [make_series(kind, n, rng, m_max * lag)]
    if kind == "step":
        scale = "raw" if not corrsum else scale
        n = len(values[0])
    for _ in range(columns - 1):
        values.append(make_series(rng.choice(KINDS), n, rng, m_max))
    # A table's columns are as long as its rows.
    n = min(len(col) for col in values)
    values = [col[:n] for col in values]
    below = None
    path = None
    if rng.random() < 0.35:
        edges = cm.ideal_edges()
        form = rng.choice(["ratio", "edge", "edge-up", "level", "level-limit"])
        if form == "ratio":
            below = repr(rng.choice([0.01, 0.1, 0.3, 0.6, 1.0, 2.5, 9.1, 9.2, 1e-5, 0.0]))
        elif form in ("edge", "edge-up"):
            level = rng.randint(2, 100)
            e = edges[level - 2]
            below = ("edge", level, form == "edge-up")
            del e
        elif form == "level":
            below = "level:%d" % rng.randint(2, 100)
        else:
            below = "level:%d" % rng.choice([2, 100])
        path = rng.choice([None, "search", "all-pairs", "auto"])
    return {
        "kind": kind, "values": values, "lag": lag, "dims": (a, b),
        "theiler": theiler, "norm": norm, "scale": scale, "below": below,
        "below_path": path, "style": rng.choice(["repr", "e18", "g17"]),
        "format": rng.choice(["json", "json", "csv"]),
        "threads": rng.choice([1, 2, 4, 15]),
        "stationarity": (not corrsum and below is None and columns == 1
                         and rng.random() < 0.25),
        "layout_seed": rng.randint(0, 2 ** 31),
        "d2": rng.random() < 0.5,
    }


def fixed_case(kind, values, **options):
    case = {"kind": kind, "values": [list(v) for v in values] if isinstance(values[0], list)
            else [list(values)], "lag": 1, "dims": (1, 2), "theiler": 0,
            "norm": "euclidean", "scale": "centred", "below": None, "below_path": None,
            "style": "repr", "format": "json", "threads": 1, "stationarity": False,
            "layout_seed": 1, "d2": True}
    case.update(options)
    return case


def _alternating(n, a, b):
    return [a if i % 3 else b for i in range(n)]


# Cases by hand, each at an edge the random draw meets only now and then.
FIXED = [
    # Dimensions without vectors: (m - 1) lag beyond the series.
    fixed_case("fixed-no-vectors", [0.0, 1.0], lag=7, dims=(1, 2)),
    fixed_case("fixed-no-vectors", [0.0], lag=7, dims=(5, 5)),
    fixed_case("fixed-one-pair", [0.0, 1.0, 3.0], lag=1, dims=(1, 2)),
    # Counts below a bound: the sums stop at the bound.
    fixed_case("fixed-below-table", _alternating(200, 0.0, 1.0), dims=(1, 2),
               below="level:21", below_path="search"),
    fixed_case("fixed-below-table", _henon(600, random.Random(3)), dims=(1, 3),
               below="0.1", format="json"),
    # The standard deviation of two values one unit apart in the last place,
    # and of a large offset with noise below the offset's unit.
    fixed_case("fixed-below-sd", [2.5000000000000004, 2.5], dims=(1, 1), below="level:50"),
    fixed_case("fixed-below-sd", [1e9 + 1e-7 * v for v in _henon(300, random.Random(4))],
               dims=(1, 2), below="0.3"),
    # Squares whose sum passes binary64 while every pair distance fits.
    fixed_case("fixed-below-sd", [1.2e153 * v for v in _henon(341, random.Random(14))],
               dims=(1, 1), norm="max", scale="raw", below="0.1"),
    fixed_case("fixed-below-sd", [[3e299 * v for v in _henon(40, random.Random(15))],
                                  [1e9 + v for v in _logistic(40, random.Random(16))]],
               dims=(1, 1), scale="raw", below="0.1"),
    # The bound's edge: the lower edge of level 100 is the largest ratio.
    fixed_case("fixed-below-limit", _henon(50, random.Random(5)), below="9.1"),
    fixed_case("fixed-below-limit", _henon(50, random.Random(5)), below="9.2"),
    fixed_case("fixed-below-limit", _henon(50, random.Random(5)), below=("edge", 100, False)),
    fixed_case("fixed-below-edge", _henon(400, random.Random(6)), below=("edge", 49, False),
               below_path="search"),
    fixed_case("fixed-below-edge", _henon(400, random.Random(6)), below=("edge", 49, True),
               below_path="all-pairs"),
    # A window at and beyond the series: candidates and pairs.
    fixed_case("fixed-window", _henon(218, random.Random(7)), dims=(2, 2), lag=2,
               theiler=214, below="level:44", below_path="search"),
    fixed_case("fixed-window", _henon(30, random.Random(8)), theiler=30),
    # Pairs on a level step of a raw scale.
    fixed_case("fixed-step", _step_series(120, random.Random(9), 4), dims=(1, 3),
               scale="raw", threads=4),
    fixed_case("fixed-step", _step_series(120, random.Random(10), 4), dims=(1, 3),
               scale="raw", norm="max", below="level:74", below_path="search"),
    # A squared norm beyond binary64, with and without pairs.
    fixed_case("fixed-overflow", [1e300, -1e300], theiler=5, dims=(1, 1)),
    fixed_case("fixed-overflow", [1e154, -1e154, 1e154], dims=(1, 2)),
    # Negative zero among zeros, and subnormal values.
    fixed_case("fixed-zero", [0.0, -0.0, 0.0, 1.0, -0.0] * 20, dims=(1, 3)),
    fixed_case("fixed-subnormal", [5e-324, 0.0, 1e-323] * 10, dims=(1, 1)),
    # corrsum's own rule.
    fixed_case("fixed-corrsum", _henon(500, random.Random(11)), scale="corrsum", dims=(1, 4)),
    # Columns, both norms.
    fixed_case("fixed-columns", [_henon(200, random.Random(12)), _logistic(200, random.Random(13))],
               dims=(1, 3), norm="max", theiler=3),
]


def series_values(case):
    """The binary64 values the program must read: the text written is
    read back correctly rounded (%.17g, %.18e and repr all round-trip)."""
    return [[float(value_text(v, case["style"])) for v in col] for col in case["values"]]


# ---------------------------------------------------------------- running

def program_args(case, path, edges):
    a, b = case["dims"]
    args = [path, "--dims", str(a), str(b), "--quiet"]
    if case["scale"] == "corrsum":
        args += ["--corrsum"]
    else:
        args += ["--theiler", str(case["theiler"]), "--norm", case["norm"],
                 "--scale", case["scale"]]
    if case["lag"] != 1 or True:
        args += ["--lag", str(case["lag"])]
    if len(case["values"]) > 1:
        args += ["--columns", ",".join(str(i + 1) for i in range(len(case["values"])))]
    elif case.get("named"):
        args += ["-c", "x"]
    if not case["stationarity"] and case["below"] is None:
        args += ["--no-stationarity"]
    if case["below"] is not None:
        args += ["--below", below_text(case["below"], edges)]
        if case["below_path"]:
            args += ["--below-path", case["below_path"]]
    if case["format"] == "csv":
        args += ["--format", "csv"]
    return args


def below_text(below, edges):
    if isinstance(below, (list, tuple)):
        _, level, up = below
        e = edges[level - 2]
        if up:
            e = math.nextafter(e, math.inf)
        return repr(e)
    return below


def run(cmd, env=None, timeout=600, stdin=None):
    p = subprocess.run(cmd, capture_output=True, timeout=timeout, env=env, input=stdin)
    return p.returncode, p.stdout, p.stderr


def env_threads(n):
    env = dict(os.environ)
    env["CORRSUM_THREADS"] = str(n)
    return env


# ---------------------------------------------------------------- checks

def check_edges_json(edges):
    ideal = cm.ideal_edges()
    expect(len(edges) == 100 and edges[99] is None, "edges: 100 with the last null")
    for level, (got, want) in enumerate(zip(edges[:99], ideal), 1):
        expect(abs(got - want) <= 4e-16 * want,
               "edge of level %d: %r, the rule gives %r" % (level, got, want))


def real_text_ok(text, value):
    """Reals are written with 17 significant digits (%.17g) and read back."""
    return text == "%.17g" % value and float(text) == value


def raw_scales(raw):
    """The scale texts of each dimension, in order, from the JSON text."""
    out = []
    key = '"scale": '
    pos = raw.find('"dimensions"')
    while True:
        pos = raw.find(key, pos)
        if pos < 0:
            return out
        end = pos + len(key)
        stop = end
        while raw[stop] not in ",}\n":
            stop += 1
        out.append(raw[end:stop])
        pos = stop


def model_of(case, values=None):
    values = values if values is not None else series_values(case)
    cols = len(values) > 1
    return cm.CountModel(values if cols else values[0], lag=case["lag"],
                         dims=case["dims"], theiler=case["theiler"],
                         norm=case["norm"], scale=case["scale"], columns=cols)


def check_dimension(got, want, bound, where, tolerate_near):
    expect(got["m"] == want.m, "%s: m %r, expected %r" % (where, got["m"], want.m))
    expect(got["vectors"] == want.vectors,
           "%s: vectors %r, expected %r" % (where, got["vectors"], want.vectors))
    expect(got["pairs"] == want.pairs,
           "%s: pairs %r, expected %r" % (where, got["pairs"], want.pairs))
    expect(got["scale"] == want.scale or (want.vectors == 0 and got["scale"] == 0),
           "%s: scale %r, expected %r" % (where, got["scale"], want.scale))
    counts = got["counts"]
    expected = list(want.counts)
    if bound is not None:
        above = sum(expected[bound - 1:])
        expected = expected[:bound - 1] + [0] * (101 - bound)
        expect(got.get("above") == above,
               "%s: above %r, expected %r (bound level %d)" % (where, got.get("above"), above, bound))
        got_total = sum(counts) + got["above"]
        expect(got_total == want.pairs, "%s: counts + above %d != pairs %d" % (where, got_total, want.pairs))
        cand = got.get("candidates")
        below_pairs = sum(expected)
        # The search's cells hold each pair at most once, and the window's
        # pairs are counted again to be taken off.
        limit = want.pairs + 2 * cm.window_pairs(want.vectors, case_theiler(where))
        expect(isinstance(cand, int) and below_pairs <= cand <= limit,
               "%s: candidates %r outside %d .. %d" % (where, cand, below_pairs, limit))
        if BELOW_PATH.get("path") == "all-pairs":
            expect(cand == want.pairs, "%s: candidates %r on the all-pairs path, pairs %d"
                   % (where, cand, want.pairs))
    if counts != expected:
        near = [(a, b, c) for a, b, c in want.near
                if bound is None or (a < bound and b < bound)]
        ok = tolerate_near and cm.counts_agree(counts, expected, near)
        if not ok:
            diff = [(lv + 1, g, e) for lv, (g, e) in enumerate(zip(counts, expected)) if g != e]
            raise Mismatch("%s: counts differ at (level, got, expected) %s; near a step: %s"
                           % (where, diff[:8], want.near[:6]))
        return True
    return False


_THEILER = {}
BELOW_PATH = {}


def case_theiler(where):
    return _THEILER.get("w", 0)


def check_count_output(case, out, err, status, model, edges_out):
    """corrsum-count's JSON or CSV against the model."""
    if case["below"] is not None:
        r = below_text(case["below"], cm.ideal_edges() + [None])
        if not r.startswith("level:") and not 0 < float(r) <= cm.ideal_edges()[98]:
            # R above 0 and at most the lower edge of level 100.
            expect(status == 2 and out == b"", "--below %s: status %d, expected 2" % (r, status))
            expect(err.startswith(b"corrsum-count: --below"), "--below %s: %r" % (r, err[:200]))
            return "refused"
    _THEILER["w"] = case["theiler"]
    BELOW_PATH["path"] = case["below_path"]
    if model.error:
        expect(status == 2, "status %d, expected 2 (%s)" % (status, model.error))
        line = err.decode("utf-8", "replace").strip()
        expect("\n" not in line and line != "", "the error is one line: %r" % line)
        expect(out == b"", "no output on an error")
        return "error"
    expect(status == 0, "status %d: %s" % (status, err[-400:]))
    a, b = case["dims"]
    text = out.decode()
    if case["format"] == "csv":
        return check_csv(case, text, model)
    doc = json.loads(text)
    expect(doc["program"] == "corrsum-count", "program")
    expect(doc["input"] == case["path"], "input %r, given %r" % (doc["input"], case["path"]))
    if len(case["values"]) > 1:
        want_cols = [{"column": i + 1, "name": "c%d" % (i + 1)} for i in range(len(case["values"]))]
        expect(doc.get("columns") == want_cols, "columns %r" % doc.get("columns"))
    else:
        named = bool(case.get("named"))
        expect(doc["column"] == (2 if named else 1), "column %r" % doc["column"])
        expect(doc["column_name"] == ("x" if named else None),
               "column_name %r" % doc["column_name"])
    expect(doc["n"] == model.n, "n %r, expected %r" % (doc["n"], model.n))
    expect(doc["lag"] == case["lag"], "lag")
    expect(doc["theiler"] == case["theiler"], "theiler")
    expect(doc["norm"] == case["norm"], "norm %r" % doc["norm"])
    expect(doc["scale"] == case["scale"], "scale rule %r" % doc["scale"])
    check_edges_json(doc["edges"])
    edges_out[:] = doc["edges"]
    bound = None
    if case["below"] is not None:
        bound = cm.bound_level(below_text(case["below"], doc["edges"]), doc["edges"])
        bl = doc.get("below")
        expect(bl is not None and bl["level"] == bound,
               "below level %r, expected %r" % (bl and bl["level"], bound))
        expect(bl["edge"] == doc["edges"][bound - 2], "below edge %r, expected %r"
               % (bl["edge"], doc["edges"][bound - 2]))
        sd = cm.sd_of(model.series)
        # A unit of the noise level: good to a millionth is plenty.
        expect(bl["sd"] is not None and abs(bl["sd"] - sd) <= 1e-6 * sd + 1e-323,
               "below sd %r, expected %r" % (bl["sd"], sd))
    else:
        expect("below" not in doc, "a below member without --below")
    dims = doc["dimensions"]
    expect([d["m"] for d in dims] == list(range(a, b + 1)), "dimensions %r" % [d["m"] for d in dims])
    scales = raw_scales(text)
    near_used = False
    for got, want, stext in zip(dims, model.dimensions, scales):
        near_used |= check_dimension(got, want, bound, "m=%d" % want.m, TOLERATE_NEAR)
        expect(real_text_ok(stext, got["scale"]), "scale text %r of %r" % (stext, got["scale"]))
    if "stationarity" in doc and case["stationarity"]:
        check_stationarity(case, doc, model)
    return "near" if near_used else "ok"


def check_stationarity(case, doc, model):
    st = doc["stationarity"]
    values = model.series[0]
    for got, want in zip(st["dimensions"], model.dimensions):
        v = want.vectors
        h = v // 2
        m = want.m
        span = (m - 1) * case["lag"]
        parts = {}
        for name, lo, hi in (("first", 0, h), ("second", h, v)):
            if hi - lo <= 0:
                parts[name] = ([0] * 100, 0, hi - lo)
                continue
            sub = list(values[lo:hi + span])
            sm = cm.CountModel(sub, lag=case["lag"], dims=(m, m), theiler=case["theiler"],
                               norm=case["norm"], scale=case["scale"],
                               fixed_scale=want.scale)
            d = sm.dimensions[0]
            parts[name] = (d.counts, d.pairs, d.vectors)
        for name in ("first", "second"):
            c, p, vv = parts[name]
            g = got[name]
            expect(g["vectors"] == vv, "stationarity m=%d %s vectors %r, expected %r"
                   % (m, name, g["vectors"], vv))
            expect(g["pairs"] == p, "stationarity m=%d %s pairs %r, expected %r"
                   % (m, name, g["pairs"], p))
            expect(g["counts"] == c, "stationarity m=%d %s counts differ" % (m, name))
        cross = [t - f - s for t, f, s in zip(want.counts, parts["first"][0], parts["second"][0])]
        expect(got["cross"]["counts"] == cross, "stationarity m=%d cross counts differ" % m)
        expect(got["cross"]["pairs"] == want.pairs - parts["first"][1] - parts["second"][1],
               "stationarity m=%d cross pairs" % m)


def check_csv(case, text, model):
    lines = text.split("\n")
    expect(lines[-1] == "", "CSV ends with a line end")
    lines = lines[:-1]
    a, b = case["dims"]
    header = "level,edge," + ",".join("m%d" % m for m in range(a, b + 1))
    expect(lines[0] == header, "CSV header %r, expected %r" % (lines[0], header))
    ideal = cm.ideal_edges()
    rows = [ln.split(",") for ln in lines[1:101]]
    edges = []
    for level, row in enumerate(rows, 1):
        expect(row[0] == str(level), "CSV level %r" % row[0])
        if level == 100:
            expect(row[1] == "inf", "CSV edge of level 100 %r" % row[1])
        else:
            e = float(row[1])
            expect(abs(e - ideal[level - 1]) <= 4e-16 * e, "CSV edge %d: %s" % (level, row[1]))
            expect(real_text_ok(row[1], e), "CSV edge text %r" % row[1])
            edges.append(e)
    bound = None
    if case["below"] is not None:
        bound = cm.bound_level(below_text(case["below"], edges + [None]), edges + [None])
        expect(len(lines) == 102 and lines[101].startswith("above,,"), "CSV above row")
    else:
        expect(len(lines) == 101, "CSV has %d lines, expected 101" % len(lines))
    near_used = False
    for k, want in enumerate(model.dimensions):
        got = [int(row[2 + k]) for row in rows]
        expected = list(want.counts)
        if bound is not None:
            above = sum(expected[bound - 1:])
            expected = expected[:bound - 1] + [0] * (101 - bound)
            got_above = int(lines[101].split(",")[2 + k])
            expect(got_above == above, "CSV m=%d above %d, expected %d" % (want.m, got_above, above))
        if got != expected:
            if not (TOLERATE_NEAR and cm.counts_agree(got, expected, want.near)):
                diff = [(lv + 1, g, e) for lv, (g, e) in enumerate(zip(got, expected)) if g != e]
                raise Mismatch("CSV m=%d: counts differ %s" % (want.m, diff[:8]))
            near_used = True
    return "near" if near_used else "ok"


TOLERATE_NEAR = False


# ---------------------------------------------------------------- one case

class Ctx:
    def __init__(self, args):
        self.count = args.count
        self.d2 = args.d2
        self.python = args.python
        self.dask_tiles = args.dask


def run_case(case, ctx, work):
    """Runs every front door on the case; raises Mismatch. Returns a tag."""
    os.makedirs(work, exist_ok=True)
    path = os.path.join(work, "series.csv")
    rng = random.Random(case["layout_seed"])
    names = None
    if len(case["values"]) == 1 and rng.random() < 0.2:
        # pandas' to_csv: an unnamed index column first, then -c x.
        idx = [float(i) for i in range(len(case["values"][0]))]
        write_series(path, [idx] + case["values"], "repr" if case["style"] == "repr"
                     else case["style"], rng, ["", "x"])
        case = dict(case, named=True)
    else:
        names = ["c%d" % (i + 1) for i in range(len(case["values"]))] \
            if len(case["values"]) > 1 else None
        write_series(path, case["values"], case["style"], rng, names)
    case = dict(case, path=path)
    model = model_of(case)
    edges = cm.ideal_edges() + [None]
    args = program_args(case, path, edges)
    status, out, err = run([ctx.count] + args + ["--threads", str(case["threads"])])
    edges_out = []
    tag = check_count_output(case, out, err, status, model, edges_out)
    # The same bytes on one thread and on many.
    for threads in (1, 15):
        if threads == case["threads"]:
            continue
        s2, o2, e2 = run([ctx.count] + args + ["--threads", str(threads)])
        expect((s2, o2) == (status, out),
               "--threads %d gives other bytes than --threads %d" % (threads, case["threads"]))
    if status != 0:
        return tag
    if case["format"] == "json" and ctx.d2 and case["d2"]:
        count_file = os.path.join(work, "count.json")
        with open(count_file, "wb") as f:
            f.write(out)
        check_d2(ctx, count_file, json.loads(out), work)
    # The module counts several columns only where every dimension has pairs.
    no_pairs = any(d["pairs"] == 0 for d in json.loads(out)["dimensions"]) \
        if case["format"] == "json" else True
    if ctx.python and case["format"] == "json" and \
            not (len(case["values"]) > 1 and no_pairs):
        check_python(ctx, case, path, out, work)
    return tag


def check_d2(ctx, count_file, doc, work):
    status, out, err = run([ctx.d2, count_file, "--csv"])
    expect(status == 0, "corrsum-d2 --csv status %d: %s" % (status, err[-300:]))
    problems = d2_model.check_csv(doc, out.decode())
    expect(not problems, "corrsum-d2 --csv: " + "; ".join(problems[:4]))
    status, jout, err = run([ctx.d2, count_file, "--json"])
    expect(status == 0, "corrsum-d2 --json status %d: %s" % (status, err[-300:]))
    problems = d2_model.check_json(doc, json.loads(jout), out.decode())
    expect(not problems, "corrsum-d2 --json: " + "; ".join(problems[:4]))
    s2, j2, _ = run([ctx.d2, count_file, "--json"])
    expect(j2 == jout, "corrsum-d2 --json twice gives other bytes")


def check_python(ctx, case, path, out, work):
    job = {
        "path": path, "values": series_values(case), "lag": case["lag"],
        "dims": list(case["dims"]), "theiler": case["theiler"], "norm": case["norm"],
        "scale": case["scale"], "program_json": out.decode(),
        "below": below_text(case["below"], cm.ideal_edges() + [None]) if case["below"] else None,
        "stationarity": case["stationarity"], "columns": len(case["values"]) > 1,
        "tiles": ctx.dask_tiles, "d2": ctx.d2, "work": work,
        "forced_path": case["below_path"] not in (None, "auto"),
        "named": bool(case.get("named")),
    }
    job_path = os.path.join(work, "python_case.json")
    with open(job_path, "w") as f:
        json.dump(job, f)
    status, pout, perr = run([ctx.python, os.path.join(HERE, "python_side.py"), job_path],
                             timeout=900)
    expect(status == 0, "python side failed: %s" % perr.decode("utf-8", "replace")[-800:])
    problems = json.loads(pout)
    expect(not problems, "python: " + "; ".join(problems[:4]))


# ---------------------------------------------------------------- shrinking

def shrink(case, ctx, work, failure):
    """Smaller cases that still fail (any mismatch counts)."""
    def same_fault(w):
        # The same front door and field: the text up to its first number.
        head = failure.split(":")[0]
        return w.split(":")[0] == head

    def fails(c):
        try:
            run_case(c, ctx, os.path.join(work, "shrink"))
        except Mismatch as e:
            return str(e) if same_fault(str(e)) else None
        except Exception:  # noqa: BLE001 - a crash is a failure too
            w = traceback.format_exc(limit=1)
            return w if same_fault(w) else None
        return None

    best, why = case, failure
    for _ in range(40):
        moved = False
        n = len(best["values"][0])
        tries = []
        if n > 1:
            for cut in (n // 2, n // 4, 1):
                if cut >= 1:
                    tries.append(("drop-end", cut))
                    tries.append(("drop-start", cut))
        a, b = best["dims"]
        if b > a:
            tries.append(("dims-high", None))
            tries.append(("dims-low", None))
        for how, cut in tries:
            c = dict(best)
            if how == "drop-end":
                c["values"] = [col[:n - cut] for col in best["values"]]
            elif how == "drop-start":
                c["values"] = [col[cut:] for col in best["values"]]
            elif how == "dims-high":
                c["dims"] = (a, b - 1)
            else:
                c["dims"] = (a + 1, b)
            w = fails(c)
            if w:
                best, why, moved = c, w, True
                break
        if not moved:
            break
    return best, why


def keep(case, why, keep_dir, name, ctx):
    d = os.path.join(keep_dir, name)
    os.makedirs(d, exist_ok=True)
    work = os.path.join(d, "work")
    try:
        run_case(case, ctx, work)
    except Exception:  # noqa: BLE001
        pass
    c = dict(case)
    with open(os.path.join(d, "case.json"), "w") as f:
        json.dump(c, f, indent=1, default=str)
    with open(os.path.join(d, "why.txt"), "w") as f:
        f.write(why + "\n")
    return d


# ---------------------------------------------------------------- driver

def one(seed_index, args):
    seed, index = seed_index
    if seed == "fixed":
        case = FIXED[index]
        name = "%s-%d" % (case["kind"], index)
    else:
        rng = random.Random(seed * 1000003 + index)
        case = draw_case(rng, args.max_n)
        name = "seed%d-case%d-%s" % (seed, index, case["kind"])
    ctx = Ctx(args)
    work = tempfile.mkdtemp(prefix="campaign-")
    try:
        tag = run_case(case, ctx, work)
        shutil.rmtree(work, ignore_errors=True)
        return name, tag, None, None
    except Mismatch as e:
        why = str(e)
    except Exception:  # noqa: BLE001
        why = traceback.format_exc()
    small, swhy = shrink(case, ctx, work, why)
    kept = keep(small, swhy, args.keep, name, ctx) if args.keep else None
    return name, "FAIL", "%s (shrunk to n=%d dims=%s: %s)" % (
        why, len(small["values"][0]), small["dims"], swhy), kept
    # work is left for a look on failure


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--count", required=True)
    ap.add_argument("--d2")
    ap.add_argument("--python", help="a Python with the corrsum module (and Dask)")
    ap.add_argument("--dask", type=int, default=0,
                    help="also compare corrsum.dask.count on up to this many tiles")
    ap.add_argument("--seeds", default="1")
    ap.add_argument("--cases", type=int, default=20, help="cases per seed")
    ap.add_argument("--minutes", type=float, default=0,
                    help="run cases until this many minutes have passed")
    ap.add_argument("--max-n", type=int, default=3000)
    ap.add_argument("--jobs", type=int, default=1)
    ap.add_argument("--keep", help="directory for failing cases")
    ap.add_argument("--tolerate-near", action="store_true",
                    help="accept counts that differ only by pairs within 1e-12 of a level "
                         "step (the software extended arithmetic's logarithm)")
    ap.add_argument("--no-fixed", action="store_true", help="leave out the cases by hand")
    ap.add_argument("-v", action="store_true")
    # An option the build leaves out arrives as an empty argument.
    args = ap.parse_args([a for a in sys.argv[1:] if a])
    global TOLERATE_NEAR
    TOLERATE_NEAR = args.tolerate_near
    if args.python and not os.path.exists(args.python):
        print("skipped: no Python with the module at %s" % args.python)
        return 77
    seeds = [int(s) for s in args.seeds.split(",")]
    jobs = [("fixed", i) for i in range(len(FIXED))] if not args.no_fixed else []
    if args.minutes:
        deadline = time.time() + args.minutes * 60
    else:
        deadline = None
        jobs += [(s, i) for s in seeds for i in range(args.cases)]
    tally = {}
    failures = []
    from concurrent.futures import ProcessPoolExecutor, FIRST_COMPLETED, wait
    started = time.time()
    with ProcessPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        pending = set()
        counter = 0

        def submit():
            nonlocal counter
            if deadline is not None and counter >= len(jobs):
                if time.time() >= deadline:
                    return False
                k = counter - len(jobs)
                job = (seeds[k % len(seeds)], k // len(seeds))
            else:
                if counter >= len(jobs):
                    return False
                job = jobs[counter]
            counter += 1
            pending.add(pool.submit(one, job, args))
            return True

        for _ in range(max(1, args.jobs) * 2):
            if not submit():
                break
        while pending:
            done, _ = wait(pending, return_when=FIRST_COMPLETED)
            for fut in done:
                pending.discard(fut)
                name, tag, why, kept = fut.result()
                tally[tag] = tally.get(tag, 0) + 1
                if args.v or why:
                    print("%s: %s%s" % (name, tag, (": " + why) if why else ""), flush=True)
                if why:
                    failures.append((name, why, kept))
                submit()
    total = sum(tally.values())
    print("%d cases in %.0f s: %s" % (total, time.time() - started,
                                      ", ".join("%s %d" % kv for kv in sorted(tally.items()))))
    for name, why, kept in failures:
        print("FAILED %s%s" % (name, (" (kept in %s)" % kept) if kept else ""))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
