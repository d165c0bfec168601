"""corrsum.read: corrsum's results files and corrsum-count's JSON."""

import dataclasses
import json
import json.decoder
import json.scanner
import math
import os
import struct

import numpy as np

from . import _engine
from ._counts import LEVELS, CorrelationCounts, frozen, level_upper_edges
from ._surrogates import METHODS as _METHODS
from ._surrogates import SurrogateCounts as _SurrogateCounts

# Results files: fixed-width fields, as corrsum writes them.
INTEGER_WIDTH = 5
LEVEL_WIDTH = 25
LEVEL_DECIMALS = 16
COUNT_WIDTH = 10
COUNT_DIGITS = 7  # significant digits shown of a count of 10**7 or more
COUNTS_PER_BLOCK = 700  # counts between empty lines
MAX_FILE_DIMS = 10  # corrsum counts at most 10 dimensions
LEVEL_TOLERANCE = 1e-13  # relative; the lines show 16 decimals
LEVELS_LINE = 4


class ReadError(ValueError):
    """A file that is not a results file or a count file; the message starts
    with FILE:LINE."""


def read(path):
    """Reads a results file of corrsum or the JSON of corrsum-count.

    Returns a CorrelationCounts; that of a count file made with --surrogates
    carries them (its surrogates: a SurrogateCounts, as corrsum.surrogates
    makes, which corrsum.d2 tests the data against). Raises ReadError (a ValueError) naming the
    file and line of the first fault, OSError when the file cannot be read.
    """
    if not isinstance(path, (str, bytes, os.PathLike)):
        raise TypeError(f"path: expected a file name, got {type(path).__name__}")
    name = os.fsdecode(path)
    with open(path, "rb") as f:
        data = f.read()
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as error:
        line = data.count(b"\n", 0, error.start) + 1
        raise ReadError(f"{name}:{line}: not UTF-8 text") from None
    if text.lstrip().startswith("{"):
        return _read_json(name, text)
    return _read_results(name, text)


# ---------------------------------------------------------------- results file

def _fail(name, line, message):
    raise ReadError(f"{name}:{line}: {message}")


def _quoted(text):
    return repr(text if len(text) <= 40 else text[:40] + "...")


def _split_lines(name, text):
    if not text:
        _fail(name, 1, "empty file, not a results file")
    first = text.find("\n")
    crlf = first > 0 and text[first - 1] == "\r"
    lines = text.split("\n")
    if lines[-1] != "":
        _fail(name, len(lines), "line has no line end (truncated file?)")
    lines.pop()
    out = []
    for number, line in enumerate(lines, 1):
        has_cr = line.endswith("\r")
        if crlf and not has_cr:
            _fail(name, number, "line ends with LF, earlier lines with CR LF")
        if has_cr and not crlf:
            _fail(name, number, "line ends with CR LF, earlier lines with LF")
        out.append(line[:-1] if has_cr else line)
    return out


def _scalar(name, lines, number, prefix):
    if number > len(lines):
        _fail(name, number, f"file ends before {prefix.strip()!r}")
    t = lines[number - 1]
    field = t[len(prefix):len(prefix) + INTEGER_WIDTH]
    shaped = (len(t) == len(prefix) + INTEGER_WIDTH + 1 and t.startswith(prefix)
              and t.endswith("]"))
    if shaped and field == "*" * INTEGER_WIDTH:
        return None  # the value did not fit its field
    body = field.lstrip(" ")
    digits = body[1:] if body.startswith("-") else body
    if not shaped or not digits or not digits.isascii() or not digits.isdigit():
        _fail(name, number, f"expected {prefix!r}, an integer in 5 positions and "
                            f"']', found {_quoted(t)}")
    return int(body)


def _file_levels():
    # levels(100) = 8, each level below the next times the binary32 2^-1/8.
    ratio = struct.unpack("<f", struct.pack("<I", 0x3F6AC0C7))[0]
    levels = [0.0] * LEVELS
    levels[-1] = 8.0
    for k in range(LEVELS - 2, -1, -1):
        levels[k] = levels[k + 1] * ratio
    return levels


def _level(name, number, level, field, expected):
    body = field.lstrip(" ")
    whole, point, decimals = body.partition(".")
    ok = (len(field) == LEVEL_WIDTH and point and len(decimals) == LEVEL_DECIMALS
          and (whole == "" or (whole.isascii() and whole.isdigit()))
          and decimals.isascii() and decimals.isdigit())
    if not ok:
        _fail(name, number, f"expected level {level} in 25 positions with 16 "
                            f"decimals, found {_quoted(field)}")
    if abs(float(body) - expected) > LEVEL_TOLERANCE * expected:
        _fail(name, number, f"level {level} is {body}, not the level grid of corrsum")


def _count(name, number, t):
    """An F10.0 count: (value, shown with 7 significant digits only)."""
    def fail(what):
        _fail(name, number, f"{what}, found {_quoted(t)}")

    if len(t) != COUNT_WIDTH:
        fail("expected a count in 10 positions")
    if set(t) == {"*"}:
        fail("count too wide for its field")
    body = t.lstrip(" ")
    if body.startswith("-"):
        fail("negative count")
    digits, point, rest = body.partition(".")
    if not digits or not point or not digits.isascii() or not digits.isdigit():
        fail("expected a whole number with a point")
    if rest:
        if rest.isascii() and rest.isdigit():
            fail("count is not a whole number")
        fail("expected a whole number with a point")
    if len(digits) > 1 and digits[0] == "0":
        fail("count with a leading zero")
    rounded = len(digits) > COUNT_DIGITS
    if rounded and digits[COUNT_DIGITS:].strip("0"):
        fail("count of 10^7 or more with more than 7 significant digits")
    return int(digits), rounded


def _read_results(name, text):
    lines = _split_lines(name, text)
    lag = _scalar(name, lines, 1, " lag = [")
    dim1 = _scalar(name, lines, 2, "dim1=[")
    dim2 = _scalar(name, lines, 3, "dim2=[")
    if len(lines) < LEVELS_LINE or lines[LEVELS_LINE - 1] != "levels=[":
        found = _quoted(lines[LEVELS_LINE - 1]) if len(lines) >= LEVELS_LINE else "the end"
        _fail(name, LEVELS_LINE, f"expected 'levels=[', found {found}")
    for level, expected in enumerate(_file_levels(), 1):
        number = LEVELS_LINE + level
        if number > len(lines):
            _fail(name, number, f"file ends before level {level}")
        field = lines[number - 1]
        if level == LEVELS:
            if not field.endswith("];"):
                _fail(name, number, "expected the last level followed by '];', "
                                    f"found {_quoted(field)}")
            field = field[:-2]
        _level(name, number, level, field, expected)
    ceps_line = LEVELS_LINE + LEVELS + 1
    if ceps_line > len(lines) or lines[ceps_line - 1] != "ceps=[":
        found = _quoted(lines[ceps_line - 1]) if ceps_line <= len(lines) else "the end"
        _fail(name, ceps_line, f"expected 'ceps=[', found {found}")
    try:
        close = lines.index(" ];", ceps_line) + 1
    except ValueError:
        _fail(name, len(lines) + 1, "file ends before the closing ' ];'")
    if close != len(lines):
        _fail(name, close + 1, "text after the closing ' ];'")

    # Counts, an empty line after every 700 of them and one before ' ];'
    # (none when the counts end a block).
    body = lines[ceps_line:close - 1]
    total = sum(1 for t in body if t)
    counts, rounded = [], False
    number = ceps_line + 1
    for i in range(1, total + 1):
        t = lines[number - 1]
        if not t:
            _fail(name, number, "unexpected empty line among the counts")
        value, shortened = _count(name, number, t)
        counts.append(value)
        rounded |= shortened
        number += 1
        if i % COUNTS_PER_BLOCK == 0 and i != total:
            if lines[number - 1]:
                _fail(name, number, f"expected an empty line after count {i}, "
                                    f"found {_quoted(lines[number - 1])}")
            number += 1
    if total % COUNTS_PER_BLOCK != 0 or total == 0:
        if lines[number - 1]:
            _fail(name, number, "expected an empty line before ' ];', found "
                                f"{_quoted(lines[number - 1])}")
        number += 1
    if number != close:
        _fail(name, number, "unexpected empty line after the last count")

    if total % LEVELS:
        _fail(name, close, f"{total} counts, not a whole number of rows of 100 levels")
    k = total // LEVELS
    if k == 0:
        _fail(name, close, "no counts")
    if k > MAX_FILE_DIMS:
        _fail(name, close, f"{k} dimensions, more than the 10 that corrsum counts")
    if dim1 is not None and dim2 is not None:
        span = dim2 - dim1 + 1 if dim2 >= dim1 else 0
        if span != k:
            _fail(name, close, f"{total} counts, but dim1 {dim1} and dim2 {dim2} "
                               f"call for {span * LEVELS}")
    first = dim1 if dim1 is not None else (dim2 - k + 1 if dim2 is not None else 1)
    if first < 1 or first + k - 1 > _engine.MAX_DIM:
        _fail(name, 2, f"dimensions {first}..{first + k - 1} outside 1..{_engine.MAX_DIM}")

    # Level-major: the count of dimension first + d at level l is element
    # l * k + d (0-based).
    table = np.array(counts, dtype=np.int64).reshape(LEVELS, k).T.copy()
    return CorrelationCounts(
        counts=frozen(table), edges=level_upper_edges(),
        pairs=frozen(table.sum(axis=1)), dims=tuple(range(first, first + k)),
        vectors=None, scale=frozen(np.full(k, np.nan)), n=None, lag=lag,
        theiler=0, norm="euclidean", scale_rule="corrsum", source=name,
        rounded=rounded)


# ---------------------------------------------------------------- JSON

class _Object(dict):
    line = 0


class _Array(list):
    line = 0


def _decoder(name, text):
    def line_at(pos):
        return text.count("\n", 0, pos) + 1

    def pairs_hook(pairs):
        obj = _Object()
        for key, value in pairs:
            if key in obj:
                raise ReadError(f"{name}: duplicate key {key!r}")
            obj[key] = value
        return obj

    def parse_object(s_and_end, *args):
        obj, end = json.decoder.JSONObject(s_and_end, *args)
        obj.line = line_at(s_and_end[1])
        return obj, end

    def parse_array(s_and_end, *args):
        items, end = json.decoder.JSONArray(s_and_end, *args)
        array = _Array(items)
        array.line = line_at(s_and_end[1])
        return array, end

    def constant(word):
        raise ReadError(f"{name}: {word} is not a JSON number")

    decoder = json.JSONDecoder(object_pairs_hook=pairs_hook, parse_constant=constant)
    # The pure-Python scanner calls these hooks, so every object and array
    # knows its line for the messages below.
    decoder.parse_object = parse_object
    decoder.parse_array = parse_array
    decoder.scan_once = json.scanner.py_make_scanner(decoder)
    return decoder


def _pair_count(vectors, theiler):
    # In Python's integers: files may hold counts near 2**63.
    k = vectors - theiler - 1
    return k * (k + 1) // 2 if k > 0 else 0


def _is_int(value):
    return isinstance(value, int) and not isinstance(value, bool)


def _read_json(name, text):
    try:
        top = _decoder(name, text).decode(text)
    except json.JSONDecodeError as error:
        raise ReadError(f"{name}:{error.lineno}: {error.msg}") from None
    except RecursionError:
        raise ReadError(f"{name}: nested too deeply") from None

    def fail(where, what, message):
        what = what.rstrip(".")
        prefix = f"{what}: " if what else ""
        raise ReadError(f"{name}:{getattr(where, 'line', 1)}: {prefix}{message}")

    def field(obj, key, what, check, expected):
        if key not in obj:
            fail(obj, what, f"missing key {key!r}")
        value = obj[key]
        if not check(value):
            # the line of the value where it is a list or an object
            fail(value if hasattr(value, "line") else obj, f"{what}{key}",
                 f"expected {expected}, got {json.dumps(value)[:40]}")
        return value

    if not isinstance(top, dict):
        raise ReadError(f"{name}:1: expected a JSON object")
    field(top, "program", "", lambda v: v == "corrsum-count", '"corrsum-count"')
    n = field(top, "n", "", lambda v: _is_int(v) and v >= 0, "a count of values")
    lag = field(top, "lag", "", lambda v: _is_int(v) and v >= 1, "an integer >= 1")
    theiler = field(top, "theiler", "", lambda v: _is_int(v) and v >= 0,
                    "an integer >= 0")
    norm = field(top, "norm", "", lambda v: v in ("euclidean", "max"),
                 '"euclidean" or "max"')
    rule = field(top, "scale", "", lambda v: isinstance(v, str), "the scale rule's name")
    edges = field(top, "edges", "", lambda v: isinstance(v, list) and len(v) == LEVELS,
                  "a list of 100 edges")
    ours = level_upper_edges()
    for level, (edge, want) in enumerate(zip(edges, ours), 1):
        expected = None if math.isinf(want) else want
        if edge != expected or isinstance(edge, bool):
            fail(edges, f"edges[{level - 1}]",
                 f"the upper edge of level {level} is {json.dumps(edge)}, "
                 f"not {json.dumps(expected)} of the level grid")
    dims = field(top, "dimensions", "", lambda v: isinstance(v, list) and len(v) > 0,
                 "a non-empty list")

    def read_dimensions(dims, path, data=None):
        """The rows of a "dimensions" list; with data (the data's dimensions
        and vectors), a surrogate's, which must be counted like the data."""
        rows, ms, vectors, scales = [], [], [], []
        for d, entry in enumerate(dims):
            what = f"{path}[{d}]."
            if not isinstance(entry, dict):
                fail(dims, f"{path}[{d}]", "expected an object")
            m = field(entry, "m", what,
                      lambda v: _is_int(v) and 1 <= v <= _engine.MAX_DIM,
                      f"a dimension in 1..{_engine.MAX_DIM}")
            if ms and m <= ms[-1]:
                fail(entry, f"{what}m", f"{m} after {ms[-1]}: dimensions must ascend")
            v = field(entry, "vectors", what, lambda x: _is_int(x) and x >= 0,
                      "a count of vectors")
            pairs = field(entry, "pairs", what, lambda x: _is_int(x) and x >= 0,
                          "a count of pairs")
            z = field(entry, "scale", what,
                      lambda x: isinstance(x, (int, float)) and not isinstance(x, bool)
                      and math.isfinite(x) and x > 0, "a positive number")
            row = field(entry, "counts", what,
                        lambda x: isinstance(x, list) and len(x) == LEVELS,
                        "a list of 100 counts")
            for level, c in enumerate(row, 1):
                if not (_is_int(c) and 0 <= c < 2**63):
                    fail(row, f"{what}counts[{level - 1}]",
                         f"expected a count, got {json.dumps(c)[:40]}")
            if sum(row) != pairs:
                fail(row, f"{what}counts", f"add up to {sum(row)}, not the {pairs} pairs")
            if pairs != _pair_count(v, theiler):
                fail(entry, f"{what}pairs", f"{pairs} pairs, but {v} vectors with "
                                            f"theiler {theiler} have "
                                            f"{_pair_count(v, theiler)}")
            if v + (m - 1) * lag > n:
                fail(entry, f"{what}vectors", f"{v} vectors of dimension {m} at lag "
                                              f"{lag} need more than the {n} values")
            if data is not None and (m, v) != data[d]:
                fail(entry, what, f"m {m} with {v} vectors, but the data's dimension "
                                  f"is m {data[d][0]} with {data[d][1]} vectors")
            rows.append(row)
            ms.append(m)
            vectors.append(v)
            scales.append(float(z))
        return rows, ms, vectors, scales

    rows, ms, vectors, scales = read_dimensions(dims, "dimensions")
    scale_rule = "corrsum" if rule == "corrsum" else rule

    def counts_of(rows, scales, vectors_array):
        table = np.array(rows, dtype=np.int64)
        return CorrelationCounts(
            counts=frozen(table), edges=level_upper_edges(),
            pairs=frozen(table.sum(axis=1)), dims=tuple(ms), vectors=vectors_array,
            scale=frozen(np.array(scales, dtype=np.float64)), n=n, lag=lag,
            theiler=theiler, norm=norm, scale_rule=scale_rule, source=name)

    data_vectors = frozen(np.array(vectors, dtype=np.int64))
    surrogates = None
    if "surrogates" in top:
        s = top["surrogates"]
        if not isinstance(s, dict):
            fail(s if hasattr(s, "line") else top, "surrogates", "expected an object")
        method = field(s, "method", "surrogates.", lambda v: v in _METHODS,
                       '"iaaft", "ft" or "shuffle"')
        k = field(s, "count", "surrogates.", lambda v: _is_int(v) and v >= 1,
                  "a count of surrogates, 1 or more")
        seed = field(s, "seed", "surrogates.", lambda v: _is_int(v) and 0 <= v < 2**63,
                     "a whole number 0 to 2**63 - 1")
        iaaft = method == "iaaft"
        limit = field(s, "iterations", "surrogates.", lambda v: _is_int(v) and v >= 1,
                      "the round limit, 1 or more") if iaaft else None
        series = field(s, "series", "surrogates.",
                       lambda v: isinstance(v, list) and len(v) == k,
                       f"a list of the {k} surrogates")
        data = list(zip(ms, vectors))
        members, rounds, converged = [], [], []
        for i, one in enumerate(series):
            what = f"surrogates.series[{i}]"
            if not isinstance(one, dict):
                fail(series, what, "expected an object")
            if iaaft:
                rounds.append(field(one, "rounds", what + ".",
                                    lambda v: _is_int(v) and 0 <= v <= limit,
                                    f"the rounds made, 0 to {limit}"))
                converged.append(field(one, "converged", what + ".",
                                       lambda v: isinstance(v, bool), "true or false"))
            one_dims = field(one, "dimensions", what + ".",
                             lambda v: isinstance(v, list) and len(v) == len(data),
                             f"a list of the data's {len(data)} dimensions")
            s_rows, _, _, s_scales = read_dimensions(one_dims, what + ".dimensions", data)
            members.append(counts_of(s_rows, s_scales, data_vectors))
        surrogates = _SurrogateCounts(
            method=method, seed=seed,
            iterations=frozen(np.array(rounds if iaaft else [0] * k, dtype=np.int64)),
            converged=frozen(np.array(converged if iaaft else [True] * k, dtype=bool)),
            surrogates=tuple(members), max_iterations=limit)

    warnings = []
    if "warnings" in top:
        listed = top["warnings"]
        if not isinstance(listed, list):
            fail(top, "warnings", "expected a list of {code, text} objects")
        for i, w in enumerate(listed):
            what = f"warnings[{i}]."
            if not isinstance(w, dict):
                fail(listed, f"warnings[{i}]", "expected an object")
            code = field(w, "code", what, lambda v: isinstance(v, str), "text")
            text = field(w, "text", what, lambda v: isinstance(v, str), "text")
            warnings.append((code, text))
    # The column counted; files of earlier versions name no column.
    series = None
    if _is_int(top.get("column")) and isinstance(top.get("input"), str):
        column_name = top.get("column_name")
        series = {"input": top["input"], "column": top["column"],
                  "column_name": column_name if isinstance(column_name, str) else None}
    return dataclasses.replace(counts_of(rows, scales, data_vectors),
                               surrogates=surrogates, warnings=tuple(warnings),
                               series=series)
