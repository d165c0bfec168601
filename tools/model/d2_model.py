"""An independent statement of the numbers corrsum-d2 derives from given
counts, from docs/dimension.md and the README alone: the correlation sums
C(r) at the level boundaries, the pairs below each, the slope to the next
boundary, the local slope over one doubling (the least-squares slope of
ln C over ln r across the boundaries of one doubling centred on l, shown
only where every one is usable: at least 100 pairs below it, C at most 0.3, and, with
the scale known, eps/zmax < r*r/16), and D2(m) as the least-squares slope
over the boundaries of its range.

    check_csv(count_doc, csv_text)            -> [problem, ...]
    check_json(count_doc, d2_doc, csv_text)   -> [problem, ...]
"""

import math

import numpy as np

EPS = float(np.float32(1.0e-8))
MIN_PAIRS = 100
MAX_C = 0.3


def sums(counts, pairs):
    """pairs_below and C at boundaries 1..99."""
    below, total = [], 0
    for c in counts[:99]:
        total += c
        below.append(total)
    return below, [b / pairs if pairs else math.nan for b in below]


def usable(below, c, edges, zmax):
    """Which boundaries (1..99) may carry a local slope."""
    out = []
    for l in range(99):
        ok = below[l] >= MIN_PAIRS and c[l] <= MAX_C
        if zmax is not None and ok:
            ok = EPS / zmax < edges[l] * edges[l] / 16
        out.append(ok)
    return out


def borderline(below, c, edges, zmax, l):
    """A boundary whose usability a rounding could turn."""
    if abs(c[l] - MAX_C) <= 1e-12:
        return True
    if zmax is not None:
        a, b = EPS / zmax, edges[l] * edges[l] / 16
        if abs(a - b) <= 1e-12 * b:
            return True
    return False


def lsq_slope(xs, ys):
    n = len(xs)
    mx = sum(xs) / n
    my = sum(ys) / n
    sxx = sum((x - mx) ** 2 for x in xs)
    sxy = sum((x - mx) * (y - my) for x, y in zip(xs, ys))
    return sxy / sxx


def position(l):
    """Boundary l (0-based) in level steps (2**(1/8) in r): upper edges of
    levels 1..74 at -73.5 .. -0.5, of levels 75..99 at 1.5 .. 25.5 (level 75
    is two steps wide)."""
    level = l + 1
    return level - 74.5 if level <= 74 else level - 73.5


def doubling_of(edges, l):
    """The boundaries (0-based) of the doubling of r centred on boundary l,
    those within four steps of it: nine, or eight where level 75 lies
    inside. Where an end falls in the middle of level 75 (boundaries 71 and
    78) the doubling takes the boundary beyond it, nine boundaries over
    nine steps. None where the doubling leaves the grid."""
    p = position(l)
    lo, hi = p - 4, p + 4
    if lo == 0.5:
        lo = -0.5
    if hi == 0.5:
        hi = 1.5
    ks = [k for k in range(99) if lo <= position(k) <= hi]
    if position(0) > lo or position(98) < hi:
        return None
    return ks


def one_doubling(c, edges, ok, l):
    """The local slope at boundary l (0-based), or None."""
    ks = doubling_of(edges, l)
    if ks is None or not all(ok[k] for k in ks):
        return None
    xs = [math.log(edges[k]) for k in ks]
    ys = [math.log(c[k]) for k in ks]
    return lsq_slope(xs, ys)


def _num(text):
    return None if text == "" else float(text)


def parse_csv(text):
    lines = text.split("\n")
    header = lines[0].split(",")
    rows = [dict(zip(header, ln.split(","))) for ln in lines[1:] if ln]
    return header, rows


def check_csv(doc, text):
    problems = []
    header, rows = parse_csv(text)
    want = ["dimension", "level", "r_over_rmax", "count", "pairs_below", "C",
            "slope_to_next", "slope_one_doubling", "in_range"]
    if header != want:
        return ["CSV header %r" % header]
    edges = doc["edges"]
    bound = doc.get("below", {}).get("level") if doc.get("below") else None
    by_dim = {}
    for row in rows:
        by_dim.setdefault(int(row["dimension"]), []).append(row)
    for d in doc["dimensions"]:
        m = d["m"]
        got = by_dim.get(m, [])
        pairs = d["pairs"]
        if pairs == 0:
            continue
        below, c = sums(d["counts"], pairs)
        zmax = d["scale"]
        ok = usable(below, c, edges, zmax)
        last = 99 if bound is None else bound - 1
        levels = [int(r["level"]) for r in got]
        if levels != list(range(1, len(levels) + 1)) or not levels:
            problems.append("m=%d: CSV boundaries %s" % (m, levels[:5]))
            continue
        if levels[-1] != last:
            problems.append("m=%d: CSV ends at boundary %d, expected %d (bound level %s)"
                            % (m, levels[-1], last, bound))
        if bound is not None:
            ok = [o and k + 1 < bound for k, o in enumerate(ok)]
        for row in got:
            l = int(row["level"]) - 1
            if abs(float(row["r_over_rmax"]) - edges[l]) > 1e-9 * edges[l]:
                problems.append("m=%d l=%d: r/rmax %s, edge %r" % (m, l + 1, row["r_over_rmax"], edges[l]))
            if int(row["count"]) != d["counts"][l]:
                problems.append("m=%d l=%d: count %s, expected %d" % (m, l + 1, row["count"], d["counts"][l]))
            if int(row["pairs_below"]) != below[l]:
                problems.append("m=%d l=%d: pairs_below %s, expected %d"
                                % (m, l + 1, row["pairs_below"], below[l]))
            cv = float(row["C"])
            if abs(cv - c[l]) > 1e-9 * c[l]:
                problems.append("m=%d l=%d: C %s, expected %.12g" % (m, l + 1, row["C"], c[l]))
            st = _num(row["slope_to_next"])
            if st is not None:
                if l + 1 >= 99 or c[l] <= 0 or c[l + 1] <= 0:
                    problems.append("m=%d l=%d: slope_to_next %s where C is 0 or no next"
                                    % (m, l + 1, row["slope_to_next"]))
                else:
                    want_s = (math.log(c[l + 1]) - math.log(c[l])) / \
                        (math.log(edges[l + 1]) - math.log(edges[l]))
                    if abs(st - want_s) > 6e-7 + 1e-9 * abs(want_s):
                        problems.append("m=%d l=%d: slope_to_next %s, expected %.7f"
                                        % (m, l + 1, row["slope_to_next"], want_s))
            s1 = _num(row["slope_one_doubling"])
            want1 = one_doubling(c, edges, ok, l)
            near = any(borderline(below, c, edges, zmax, k)
                       for k in (doubling_of(edges, l) or []))
            if (s1 is None) != (want1 is None):
                if not near:
                    problems.append("m=%d l=%d: slope_one_doubling %r, expected %r"
                                    % (m, l + 1, row["slope_one_doubling"], want1))
            elif s1 is not None and abs(s1 - want1) > 6e-7 + 1e-9 * abs(want1):
                problems.append("m=%d l=%d: slope_one_doubling %s, expected %.7f"
                                % (m, l + 1, row["slope_one_doubling"], want1))
    return problems


def _passes(d, rows, edges):
    mine = [r for r in rows if int(r["dimension"]) == d["m"] and r["in_range"] == "1"]
    if not mine:
        return False
    ks = [int(r["level"]) - 1 for r in mine]
    below, c = sums(d["counts"], d["pairs"])
    fit = lsq_slope([math.log(edges[k]) for k in ks], [math.log(c[k]) for k in ks])
    tol = min(max(0.1 * fit, 0.1), 0.25 * fit)
    for r in rows:
        if int(r["dimension"]) != d["m"] or r["slope_one_doubling"] == "":
            continue
        span = doubling_of(edges, int(r["level"]) - 1)
        if span and set(span) <= set(ks) and \
                abs(float(r["slope_one_doubling"]) - fit) > tol + 1e-6:
            return False
    return True


def _first_passing(doc, rows, edges):
    ds = [d for d in doc["dimensions"]
          if any(int(r["dimension"]) == d["m"] and r["in_range"] == "1" for r in rows)]
    for k, d in enumerate(ds):
        if all(_passes(e, rows, edges) for e in ds[k:]):
            return d["m"]
    return math.inf


def check_json(doc, d2, text):
    """Properties of corrsum-d2's JSON that follow from the counts: every
    D2(m) lies inside its interval, intervals start at 0 or above, the
    dimensions are the count file's, the estimate's dimensions exist, and a
    D2 value comes with its interval and range or a reason without them."""
    problems = []
    ms = [d["m"] for d in doc["dimensions"]]
    per = d2.get("per_dimension", [])
    if [p["m"] for p in per] != ms:
        problems.append("per_dimension m %r, the file's %r" % ([p["m"] for p in per], ms))
    for p in per:
        if p["d2"] is None:
            if p["interval"] is not None:
                problems.append("m=%d: an interval without D2(m)" % p["m"])
            continue
        lo, hi = p["interval"]
        if not (0 <= lo <= p["d2"] <= hi):
            problems.append("m=%d: D2(m) %r outside its interval %r" % (p["m"], p["d2"], p["interval"]))
    est = d2["d2"]
    if est["value"] is None:
        if not est["reason"]:
            problems.append("D2 none without a reason")
        if est["interval"] is not None or est["range"] is not None:
            problems.append("D2 none with an interval or range")
    else:
        lo, hi = est["interval"]
        if not (0 <= lo <= est["value"] <= hi):
            problems.append("D2 %r outside its interval %r" % (est["value"], est["interval"]))
        a, b = est["dims"]
        if not (a in ms and b in ms and a <= b):
            problems.append("D2 dims %r outside the file's %r" % (est["dims"], ms))
        r1, r2 = est["range"]
        if not (0 < r1 < r2):
            problems.append("D2 range %r" % est["range"])
        if doc.get("below") and r2 > doc["below"]["edge"] * (1 + 1e-9):
            problems.append("D2 range %r beyond the bound's edge %r" % (est["range"], doc["below"]["edge"]))
    # The common range (the CSV's in_range rows of the estimate's
    # dimensions, where a Takens estimate says there is one; without one
    # they span the dimensions' own ranges) passes the plateau test in
    # each: its boundaries are usable, every local slope whose doubling
    # lies inside it is within the tolerance of the dimension's fit over
    # it, and D2 is the mean of those fits.
    if est["value"] is not None and d2.get("takens", {}).get("value") is not None:
        _, rows = parse_csv(text)
        edges = doc["edges"]
        fits = []
        # A range found for the upper dimensions alone is used in the lower
        # ones too where it is usable (the docs say D2 is the fits of those
        # it passes in; left to the estimate's owner): the plateau test is
        # asked of the upper ones, from the first dimension in which it passes.
        upper_from = _first_passing(doc, rows, edges)
        if upper_from > est["dims"][1] - 1:
            problems.append("the common range passes the plateau test in fewer than the "
                            "two highest dimensions %r" % est["dims"])
        for d in doc["dimensions"]:
            mine = [r for r in rows if int(r["dimension"]) == d["m"] and r["in_range"] == "1"]
            if not mine:
                continue
            ks = [int(r["level"]) - 1 for r in mine]
            below, c = sums(d["counts"], d["pairs"])
            ok = usable(below, c, edges, d["scale"])
            if not all(ok[k] or borderline(below, c, edges, d["scale"], k) for k in ks):
                problems.append("m=%d: a boundary of the common range is not usable" % d["m"])
            fit = lsq_slope([math.log(edges[k]) for k in ks], [math.log(c[k]) for k in ks])
            fits.append(fit)
            tol = min(max(0.1 * fit, 0.1), 0.25 * fit)
            inside = set(ks)
            if d["m"] < upper_from:
                continue
            for r in rows:
                if int(r["dimension"]) != d["m"] or r["slope_one_doubling"] == "":
                    continue
                l = int(r["level"]) - 1
                span = doubling_of(edges, l)
                if span and set(span) <= inside:
                    v = float(r["slope_one_doubling"])
                    if abs(v - fit) > tol + 1e-6:
                        problems.append("m=%d: local slope %.4f at boundary %d, %.4f from the "
                                        "range's fit %.4f (tolerance %.4f)"
                                        % (d["m"], v, l + 1, abs(v - fit), fit, tol))
                        break
        if fits and abs(sum(fits) / len(fits) - est["value"]) > 1e-9 * abs(est["value"]) + 1e-12:
            problems.append("D2 %r, the mean of the fits over the common range %r"
                            % (est["value"], sum(fits) / len(fits)))
    for w in d2.get("warnings", []):
        if set(w) != {"code", "text"} or not w["code"] or not w["text"]:
            problems.append("warning %r" % w)
    # The count file's own warnings come first, as they are.
    own = doc.get("warnings", [])
    if d2.get("warnings", [])[:len(own)] != own:
        problems.append("the count file's warnings are not carried on first")
    return problems
