"""corrsum.read: corrsum's results files and corrsum-count's JSON, and the
faults it reports by file and line. Every file of the tables below is also
given to corrsum-d2, which must accept it or refuse it alike: status 2 and
the same message."""

import json
import math
import os
import re
import shutil
import subprocess
import sys

import numpy as np
import pytest

import corrsum
from conftest import DATA

CRLF = "\r\n"


def results_lines(name="driver_small.M"):
    return (DATA / name).read_bytes().decode().split(CRLF)[:-1]


def write_lines(path, lines, end=CRLF):
    path.write_bytes("".join(line + end for line in lines).encode())
    return path


def d2_verdict(path):
    """corrsum-d2's (status, standard error) on path, or None without it."""
    d2 = os.environ.get("CORRSUM_D2_BINARY")
    if not d2:
        return None
    r = subprocess.run([d2, str(path)], capture_output=True, check=False)
    return r.returncode, r.stderr.decode(errors="replace")


def read_alike(path):
    """corrsum.read(path), which corrsum-d2 must accept too."""
    c = corrsum.read(path)
    verdict = d2_verdict(path)
    assert verdict is None or verdict == (0, ""), verdict
    return c


def refused_alike(path, pattern):
    """corrsum.read refuses path with a message that matches pattern (after
    FILE:), and corrsum-d2 with status 2 and the same message."""
    with pytest.raises(corrsum.ReadError) as raised:
        corrsum.read(path)
    text = str(raised.value)
    assert re.match(re.escape(str(path)) + ":" + pattern, text), text
    verdict = d2_verdict(path)
    assert verdict is None or verdict == (2, text + "\n"), (verdict, text)
    return text


def test_committed_results_files():
    small = read_alike(DATA / "driver_small.M")
    assert small.dims == (1, 2) and small.lag == 1 and small.like_corrsum
    assert small.counts.shape == (2, 100) and small.counts.dtype == np.int64
    assert small.n is None and small.vectors is None and np.isnan(small.scale).all()
    assert small.source.endswith("driver_small.M") and not small.rounded
    # ceps is level-major: element (l - 1) * k + (d - dim1) of the column.
    column = [int(t.strip().rstrip(".")) for t in results_lines()[105:-1] if t.strip()]
    np.testing.assert_array_equal(small.counts, np.array(column).reshape(100, 2).T)
    np.testing.assert_array_equal(small.pairs, small.counts.sum(axis=1))
    henon = read_alike(str(DATA / "d2_henon.M"))
    assert henon.dims == tuple(range(1, 11))
    # dimension m of corrsum's run: n - m vectors of the 5000 values
    assert henon.pairs.tolist() == [(4999 - m) * (5000 - m) // 2 for m in range(1, 11)]


def test_lf_line_ends_read_alike(tmp_path):
    lf = read_alike(write_lines(tmp_path / "lf.M", results_lines(), "\n"))
    np.testing.assert_array_equal(lf.counts, corrsum.read(DATA / "driver_small.M").counts)


def test_values_too_wide_for_their_field(tmp_path):
    lines = results_lines()
    lines[0] = " lag = [*****]"
    lines[1] = "dim1=[*****]"
    c = read_alike(write_lines(tmp_path / "wide.M", lines))
    assert c.lag is None and c.dims == (1, 2)  # numbered back from dim2


def test_counts_shown_to_seven_digits_are_flagged(tmp_path):
    lines = results_lines()
    lines[105] = " 12345670."
    c = read_alike(write_lines(tmp_path / "big.M", lines))
    assert c.rounded and c.counts[0, 0] == 12345670


def test_a_run_that_counted_no_dimension(tmp_path, henon):
    # corrsum with dims 5 4 writes the levels and no counts: a file with no
    # dimension, which both read (and corrsum-d2 estimates none from).
    lines = results_lines()
    lines[1:3] = ["dim1=[    5]", "dim2=[    4]"]
    lines[105:] = ["", " ];"]
    c = read_alike(write_lines(tmp_path / "none.M", lines))
    assert c.dims == () and c.counts.shape == (0, 100)
    assert corrsum.d2(c)["d2"]["reason"] == "the file holds no dimensions"


def replace(number, text):
    def change(lines):
        lines[number - 1] = text
    return change


def delete(number):
    def change(lines):
        del lines[number - 1]
    return change


# (change of driver_small.M's lines, line reported, message)
RESULTS_FAULTS = [
    (replace(1, "lag = [    1]"), 1, "expected ' lag = \\['"),
    (replace(1, " lag = [  1.0]"), 1, "an integer in 5 positions"),
    (replace(2, "dim1=[    1"), 2, "expected 'dim1=\\['"),
    (replace(4, "levels = ["), 4, "expected 'levels=\\['"),
    (replace(54, "        .1000000000000000"), 54, "level 50 is .1000000000000000, not the level grid"),
    (replace(54, "    .100000000000000"), 54, "level 50 in 25 positions"),
    (replace(54, "     0x0.1000000000000000"), 54, "level 50 in 25 positions"),
    (replace(54, "    1.0000000000000000e-1"), 54, "level 50 in 25 positions"),
    (replace(1, " lag = [ 0x1]"), 1, "an integer in 5 positions"),
    (replace(104, "       8.0000000000000000"), 104, "followed by '\\];'"),
    (replace(105, "ceps = ["), 105, "expected 'ceps=\\['"),
    (replace(107, "      1.50"), 107, "not a whole number"),
    (replace(107, "       -1."), 107, "negative count"),
    (replace(107, "       01."), 107, "leading zero"),
    (replace(107, "         1"), 107, "whole number with a point"),
    (replace(107, "      1."), 107, "10 positions"),
    (replace(107, "**********"), 107, "too wide"),
    (replace(107, "      0x1."), 107, "whole number with a point"),
    (replace(107, " 12345678."), 107, "more than 7 significant digits"),
    (replace(108, ""), 108, "unexpected empty line among the counts"),
    (delete(306), 306, "expected an empty line before"),
    (delete(107), 306, "199 counts, not a whole number of rows"),
    (replace(3, "dim2=[    3]"), 307, "dim1 1 and dim2 3 call for 300"),
    (lambda lines: lines.append("x = 1;"), 308, "text after the closing"),
    (lambda lines: lines.__delitem__(slice(200, None)), 201, "file ends before the closing"),
    (lambda lines: lines.__delitem__(slice(50, None)), 51, "file ends before level 47"),
    (lambda lines: lines.__setitem__(slice(105, 306), [""]), 107, "0 counts, but dim1 1 and dim2 2"),
]


@pytest.mark.parametrize("change,line,message", RESULTS_FAULTS)
def test_results_file_faults(tmp_path, change, line, message):
    lines = results_lines()
    change(lines)
    refused_alike(write_lines(tmp_path / "bad.M", lines), f"{line}: .*{message}")


def test_a_decimal_comma_locale_reads_the_same(tmp_path):
    """A caller that sets a locale with a decimal comma (locale.setlocale)
    reads a results file as any other caller does: its points are points."""
    localedef = shutil.which("localedef")
    if not localedef or not os.path.isdir("/usr/share/i18n/locales"):
        pytest.skip("no localedef and locale sources (Debian's locales) to build de_DE")
    subprocess.run([localedef, "-i", "de_DE", "-f", "UTF-8",
                    str(tmp_path / "de_DE.UTF-8")], capture_output=True, check=False)
    if not (tmp_path / "de_DE.UTF-8").is_dir():
        pytest.skip("localedef could not build de_DE.UTF-8")
    code = ("import locale, sys, corrsum\n"
            "locale.setlocale(locale.LC_ALL, 'de_DE.UTF-8')\n"
            "assert locale.localeconv()['decimal_point'] == ','\n"
            "c = corrsum.read(sys.argv[1])\n"
            "print(c.dims, c.counts.tolist(), c.scale.tolist())\n")
    path = DATA / "driver_small.M"
    r = subprocess.run([sys.executable, "-c", code, str(path)], capture_output=True,
                       env={**os.environ, "LOCPATH": str(tmp_path)}, check=False)
    c = corrsum.read(path)
    assert (r.returncode, r.stderr.decode()) == (0, "")
    assert r.stdout.decode() == f"{c.dims} {c.counts.tolist()} {c.scale.tolist()}\n"


def test_a_table_of_corrsum_count_is_named(tmp_path):
    # Its CSV, given where its JSON belongs: the format is named, not a
    # results-file line.
    path = tmp_path / "c.csv"
    path.write_text("level,edge,m1\n1,0.0017150907728877376,34254\n")
    refused_alike(path, "1: a CSV table of corrsum-count; give its JSON instead \\(its default --format\\)$")


@pytest.mark.parametrize("data,line,message", [
    (b"", 1, "empty file"),
    (" lag = [    1]\r\ndim1=[    1]".encode(), 2, "no line end"),
    (" lag = [    1]\r\ndim1=[    1]\ndim2=[    2]\r\n".encode(), 2, "ends with LF, earlier lines with CR LF"),
    (" lag = [    1]\ndim1=[    1]\r\n".encode(), 2, "ends with CR LF, earlier lines with LF"),
    # A byte that is not UTF-8 is shown as such, as a control byte would be.
    (b" lag = [    1]\r\n\xff\r\n", 2, "expected 'dim1=\\[', .* found '\\\\xff'"),
])
def test_results_file_line_faults(tmp_path, data, line, message):
    path = tmp_path / "bad.M"
    path.write_bytes(data)
    refused_alike(path, f"{line}: .*{message}")


def test_what_is_not_a_file():
    with pytest.raises(FileNotFoundError):
        corrsum.read(DATA / "no such file.M")
    with pytest.raises(TypeError, match="path:"):
        corrsum.read(5)


# ---------------------------------------------------------------- JSON

def count_json(c, **extra):
    """c as corrsum-count writes it (keys in the order of the format)."""
    doc = {
        "program": "corrsum-count", "version": "1.0", "input": "series.dat", "column": 1,
        "n": c.n, "lag": c.lag, "theiler": c.theiler, "norm": c.norm,
        "scale": c.scale_rule,
        "edges": [None if math.isinf(e) else float(e) for e in c.edges],
        "dimensions": [
            {"m": m, "vectors": int(v), "pairs": int(p), "scale": float(z),
             "counts": [int(k) for k in row]}
            for m, v, p, z, row in zip(c.dims, c.vectors, c.pairs, c.scale, c.counts)],
    }
    doc.update(extra)
    return doc


def write_json(path, doc):
    path.write_text(json.dumps(doc, indent=1))
    return path


@pytest.fixture(scope="module")
def counted():
    x = np.random.default_rng(3).standard_normal(120)
    return corrsum.count(x, lag=2, dims=(2, 4), theiler=1, norm="max")


def test_json_reads_back_what_was_counted(tmp_path, counted):
    doc = count_json(counted, stp={"anything": [1, 2]}, future={})
    doc["dimensions"][0]["future"] = True  # unknown keys are allowed
    c = corrsum.read(write_json(tmp_path / "c.json", doc))
    for field in ("counts", "edges", "pairs", "vectors", "scale"):
        np.testing.assert_array_equal(getattr(c, field), getattr(counted, field))
    assert (c.dims, c.n, c.lag, c.theiler, c.norm, c.scale_rule) == \
        (counted.dims, counted.n, counted.lag, counted.theiler, counted.norm, "centred")
    assert c.counts.dtype == np.int64


def test_json_exact_64_bit_counts(tmp_path, counted):
    doc = count_json(counted)
    big = 2**62 + 1  # beyond the integers a binary64 holds
    entry = doc["dimensions"][0]
    entry["counts"][10] += big
    entry["vectors"] = 3037000503  # (v - 2)(v - 1) / 2 pairs with theiler 1
    entry["pairs"] = (3037000503 - 2) * (3037000503 - 1) // 2
    entry["counts"][11] += entry["pairs"] - sum(entry["counts"])
    doc["n"] = 4 * 10**9
    c = corrsum.read(write_json(tmp_path / "big.json", doc))
    assert c.counts[0, 10] == counted.counts[0, 10] + big
    assert c.pairs[0] == entry["pairs"] > 2**62


def dims_entry(doc):
    return doc["dimensions"][1]


# (change of the document, message after FILE: ); the reader names the key
JSON_FAULTS = [
    (lambda d: d.pop("lag"), 'no "lag"'),
    (lambda d: d.update(lag=0), '"lag" is 0, outside 1 .. 2147483647'),
    (lambda d: d.update(lag=True), '"lag" is not a whole number'),
    (lambda d: d.update(program="corrsum"), '"program" is not "corrsum-count"'),
    (lambda d: d.update(norm="l1"), '"norm" is "l1", not euclidean or max'),
    (lambda d: d["edges"].__setitem__(99, 1e300), '"edges": level 100 has no upper edge, so null'),
    (lambda d: d["edges"].__setitem__(3, d["edges"][3] * 1.001),
     '"edges": the upper edge of level 4 is not that of the level rule'),
    (lambda d: d["edges"].pop(), '"edges" is not a list of 100 level edges'),
    (lambda d: dims_entry(d).pop("counts"), 'dimension 2 \\(m = 3\\): no "counts"'),
    (lambda d: dims_entry(d)["counts"].pop(), '.*"counts" is not a list of 100 counts'),
    (lambda d: dims_entry(d)["counts"].__setitem__(5, -1), '.*"counts" is -1, outside 0 .. 6555'),
    (lambda d: dims_entry(d)["counts"].__setitem__(5, 1.0), '.*"counts" is not a whole number'),
    (lambda d: dims_entry(d)["counts"].__setitem__(7, dims_entry(d)["counts"][7] + 1),
     ".*counts add up to more than pairs 6555"),
    (lambda d: dims_entry(d).update(pairs=dims_entry(d)["pairs"] + 1),
     ".*pairs is 6556, but 116 vectors with window 1 make 6555"),
    (lambda d: dims_entry(d).update(vectors=dims_entry(d)["vectors"] + 1),
     "dimension 2 \\(m = 3\\): 117 vectors at lag 2 need more than the 120 values"),
    (lambda d: dims_entry(d).update(m=2), "dimension 2: m = 2 does not follow m = 2"),
    (lambda d: dims_entry(d).update(m=33), 'dimension 2: "m" is 33, outside 1 .. 32'),
    (lambda d: dims_entry(d).update(scale=0), '.*"scale" is 0, but the dimension has pairs'),
    (lambda d: dims_entry(d).update(scale=-1.0), '.*"scale" is not a number 0 or more'),
    (lambda d: d.update(n=10), ".*118 vectors at lag 2 need more than the 10 values"),
]


# (change of the document, what the file then holds)
JSON_ACCEPTED = [
    # A count file of no dimension, like a results file of dims 5 4.
    (lambda d: d.update(dimensions=[]), lambda c: c.dims == ()),
    # The edges are the level rule's within their 17 digits.
    (lambda d: d["edges"].__setitem__(3, d["edges"][3] * (1 + 2**-52)),
     lambda c: c.dims == (2, 3, 4)),
    # A dimension without pairs has the scale 0, as corrsum-count writes it.
    (lambda d: d.update(dimensions=d["dimensions"] + [
        {"m": 5, "vectors": 112, "pairs": 0, "scale": 0, "counts": [0] * 100}]) or
     d["dimensions"][-1].update(vectors=0),
     lambda c: c.dims == (2, 3, 4, 5) and c.pairs[-1] == 0),
]


@pytest.mark.parametrize("change,holds", JSON_ACCEPTED)
def test_json_accepted(tmp_path, counted, change, holds):
    doc = count_json(counted)
    change(doc)
    assert holds(read_alike(write_json(tmp_path / "ok.json", doc)))


def assert_json_fault(tmp_path, doc, message):
    """Reading doc fails alike with FILE: message (no line: the reader names
    the key)."""
    refused_alike(write_json(tmp_path / "bad.json", doc), " " + message)


@pytest.mark.parametrize("change,message", JSON_FAULTS)
def test_json_faults(tmp_path, counted, change, message):
    doc = count_json(counted)
    change(doc)
    assert_json_fault(tmp_path, doc, message)


# ------------------------------------------------ JSON with surrogates

def surrogates_json(s):
    """The "surrogates" object of corrsum-count for the SurrogateCounts s."""
    top = {"method": s.method, "count": len(s), "seed": s.seed}
    if s.method == "iaaft":
        top["iterations"] = s.max_iterations
    top["series"] = []
    for i, c in enumerate(s):
        entry = {"rounds": int(s.iterations[i]), "converged": bool(s.converged[i])} \
            if s.method == "iaaft" else {}
        entry["dimensions"] = count_json(c)["dimensions"]
        top["series"].append(entry)
    return top


COUNT_OPTIONS = dict(lag=2, dims=(2, 4), theiler=1, norm="max")


@pytest.fixture(scope="module")
def with_surrogates(counted):
    x = np.random.default_rng(3).standard_normal(120)  # the series of counted
    return {method: corrsum.surrogates(x, 3, 7, method=method, **COUNT_OPTIONS)
            for method in ("iaaft", "ft")}


@pytest.mark.parametrize("method", ["iaaft", "ft"])
def test_json_surrogates_read_back(tmp_path, counted, with_surrogates, method):
    made = with_surrogates[method]
    doc = count_json(counted, surrogates=surrogates_json(made))
    doc["surrogates"]["future"] = 1  # unknown keys are allowed here too
    path = write_json(tmp_path / "s.json", doc)
    c = corrsum.read(path)
    np.testing.assert_array_equal(c.counts, counted.counts)
    s = c.surrogates
    assert (s.method, s.seed, len(s), s.max_iterations) == \
        (method, 7, 3, made.max_iterations)
    for field in ("iterations", "converged", "counts"):
        np.testing.assert_array_equal(getattr(s, field), getattr(made, field))
    for a, b in zip(s, made, strict=True):
        for field in ("counts", "pairs", "vectors", "scale"):
            np.testing.assert_array_equal(getattr(a, field), getattr(b, field))
        assert (a.dims, a.n, a.lag, a.theiler, a.norm, a.scale_rule, a.source) == \
            (b.dims, b.n, b.lag, b.theiler, b.norm, b.scale_rule, str(path))
    assert "3 iaaft" in repr(c) if method == "iaaft" else "3 ft" in repr(c)
    assert corrsum.read(write_json(tmp_path / "plain.json", count_json(counted))) \
        .surrogates is None


def one_surrogate(d, i=1):
    return d["surrogates"]["series"][i]


def surrogate_dims(d, i=1, j=2):
    return one_surrogate(d, i)["dimensions"][j]


# (change of the document, message after FILE: )
SURROGATE_FAULTS = [
    (lambda d: d.update(surrogates=[]), '"surrogates" is not an object'),
    (lambda d: d.update(surrogates=3), '"surrogates" is not an object'),
    (lambda d: d["surrogates"].pop("method"), 'surrogates: no "method"'),
    (lambda d: d["surrogates"].update(method="aaft"),
     'surrogates: "method" is "aaft", not iaaft, ft or shuffle'),
    (lambda d: d["surrogates"].update(count=0), 'surrogates: "count" is 0, outside 1 .. '),
    (lambda d: d["surrogates"].update(count=4), 'surrogates: "series" is not a list of 4 surrogates'),
    (lambda d: d["surrogates"].update(seed=-1), 'surrogates: "seed" is -1, outside 0 .. '),
    (lambda d: d["surrogates"].update(seed=2**63), 'surrogates: "seed" is 9223372036854775808'),
    (lambda d: d["surrogates"].update(seed=1.0), 'surrogates: "seed" is not a whole number'),
    (lambda d: d["surrogates"].pop("iterations"), 'surrogates: no "iterations"'),
    (lambda d: d["surrogates"].update(iterations=0), 'surrogates: "iterations" is 0, outside 1 .. '),
    (lambda d: d["surrogates"]["series"].__setitem__(1, []), "surrogate 1: not an object"),
    (lambda d: one_surrogate(d).update(rounds=1001), 'surrogate 1: "rounds" is 1001, outside 0 .. 1000'),
    (lambda d: one_surrogate(d).pop("converged"), 'surrogate 1: no "converged"'),
    (lambda d: one_surrogate(d).update(converged=1), 'surrogate 1: "converged" is not true or false'),
    (lambda d: one_surrogate(d)["dimensions"].pop(),
     'surrogate 1: "dimensions" is not a list of the data\'s 3 dimensions'),
    (lambda d: surrogate_dims(d)["counts"].__setitem__(5, -1),
     'surrogate 1: dimension 3 \\(m = 4\\): "counts" is -1, outside 0 .. '),
    (lambda d: surrogate_dims(d)["counts"].__setitem__(5, surrogate_dims(d)["counts"][5] + 1),
     "surrogate 1: dimension 3 \\(m = 4\\): counts add up to more than pairs"),
    (lambda d: surrogate_dims(d).update(scale=0), '.*"scale" is 0, but the dimension has pairs'),
    (lambda d: surrogate_dims(d, j=0).update(m=1),
     "surrogate 1: dimension 1 is not the data's \\(m or vectors differ\\)"),
]


@pytest.mark.parametrize("change,message", SURROGATE_FAULTS)
def test_json_surrogate_faults(tmp_path, counted, with_surrogates, change, message):
    doc = count_json(counted, surrogates=surrogates_json(with_surrogates["iaaft"]))
    change(doc)
    assert_json_fault(tmp_path, doc, message)


def test_json_surrogates_of_other_methods_need_no_rounds(tmp_path, counted,
                                                          with_surrogates):
    # ft and shuffle make no IAAFT rounds: the keys are neither needed nor read.
    doc = count_json(counted, surrogates=surrogates_json(with_surrogates["ft"]))
    doc["surrogates"]["iterations"] = "not read"
    s = corrsum.read(write_json(tmp_path / "ft.json", doc)).surrogates
    assert s.max_iterations is None and not s.iterations.any() and s.converged.all()


@pytest.mark.parametrize("text,message", [
    ('{"program": "corrsum-count",\n "n": 5,\n "n": 6}', ' the key "n" twice in one object'),
    ('{"program": "corrsum-count",\n "lag": NaN}', "2: not valid JSON"),
    ('{"program": "corrsum-count",\n\n "lag": 1,,}', "3: not valid JSON"),
    ('{"program": "corrsum-count"', "1: not valid JSON"),
    ('{"a": ' + "[" * 100000 + "\n", " nested deeper than 16 levels: not a count file"),
    ('  {"program": "corrsum-count"}', ' no "lag"'),
    ('{"program": "corrsum-count",\n "n": 1e999}', "2: a number beyond the range of binary64: '1e999'$"),
], ids=["duplicate", "nan", "syntax", "unclosed", "deep", "missing", "huge"])
def test_json_syntax_faults(tmp_path, text, message):
    path = tmp_path / "bad.json"
    path.write_text(text)
    refused_alike(path, message)


def test_a_byte_order_mark_before_a_count_file(tmp_path, counted):
    """A count file saved by an editor that starts UTF-8 with a byte-order
    mark is still a count file (it was read as a results file and refused
    for its first line, "expected ' lag = ['"); a results file is not
    changed by it."""
    plain = write_json(tmp_path / "plain.json", count_json(counted))
    marked = tmp_path / "marked.json"
    marked.write_bytes(b"\xef\xbb\xbf" + plain.read_bytes())
    a, b = read_alike(plain), read_alike(marked)
    assert a.dims == b.dims and (a.counts == b.counts).all()
    results = tmp_path / "marked.M"
    results.write_bytes(b"\xef\xbb\xbf" + (DATA / "d2_henon.M").read_bytes())
    refused_alike(results, "1: expected ' lag = \\['")
