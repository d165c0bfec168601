"""Series files as numpy, pandas, spreadsheets, R, MATLAB and Julia write
them, each through both front doors: corrsum.read_series and corrsum-count.
Either both read the same numbers from the same column (and give the same
warnings), or both refuse the file with the same FILE:LINE: message."""

import gzip
import json
import subprocess
import warnings

import numpy as np
import pytest

import corrsum
from conftest import HENON

X = [0.5, -1.25, 2.0, 3.125, -0.75]
T = [0.0, 0.1, 0.2, 0.3, 0.4]


def lines(rows, end="\n"):
    return "".join(row + end for row in rows).encode()


def savetxt(array, **kwargs):
    """The bytes numpy's savetxt writes."""
    import io
    out = io.BytesIO()
    np.savetxt(out, np.asarray(array), **kwargs)
    return out.getvalue()


TV = np.column_stack([T, X])
PANDAS_INDEX = [",x"] + [f"{i},{v}" for i, v in enumerate(X)]
REFUSED_TV = ("2 columns of numbers, and no -c to say which to count: column 1 {t}: "
              "from 0 to 0.4, strictly increasing by a constant step (0.1): a time or an "
              "index; column 2 {x}: values from -1.25 to 3.125; choose one with -c 2{c}")
REFUSED_NAMED = REFUSED_TV.format(t="'t'", x="'x'", c=" or -c x")
REFUSED_INDEX = ("2 columns of numbers, and no -c to say which to count: column 1 (no "
                 "name): from 0 to 4, strictly increasing by a constant step (1): a time "
                 "or an index; column 2 'x': values from -1.25 to 3.125; choose one with "
                 "-c 2 or -c x")
GAP = ": a missing value? fill the gap, or count a stretch without one"

# name: (bytes, column, expected values, column read, its name, warning codes)
ACCEPTED = {
    "savetxt default": (savetxt(X), None, X, 1, "", []),
    "savetxt delimiter=','": (savetxt(X, delimiter=","), None, X, 1, "", []),
    "savetxt header=": (savetxt(X, header="x"), None, X, 1, "", []),
    "savetxt fmt='%d'": (savetxt([3, 1, 4, 1, 5], fmt="%d"), None, [3, 1, 4, 1, 5], 1, "",
                         []),
    "savetxt (t, x), -c 2": (savetxt(TV), 2, X, 2, "", []),
    "savetxt (t, x) header, -c x": (savetxt(TV, delimiter=",", header="t,x"), "x", X, 2,
                                    "x", []),
    "savetxt header without '# '": (savetxt(TV, delimiter=",", header="t,x", comments=""),
                                    "x", X, 2, "x", []),
    "pandas with index, -c x": (lines(PANDAS_INDEX), "x", X, 2, "x", []),
    "pandas without index": (lines(["x"] + [str(v) for v in X]), None, X, 1, "x", []),
    "pandas float_format": (lines([",x"] + [f"{i},{v:.3f}" for i, v in enumerate(X)]), 2,
                            X, 2, "x", []),
    "pandas DatetimeIndex": (lines(["date,x"] + [f"2020-01-0{i + 1} 00:00:00,{v}"
                                                 for i, v in enumerate(X)]),
                             None, X, 2, "x", []),
    "pandas NaN, one column": (b"x\n0.5\n\n2.0\n", None, [0.5, 2.0], 1, "x",
                               ["blank-lines"]),
    "spreadsheet BOM, CR LF": (b"\xef\xbb\xbfx\r\n" + lines([str(v) for v in X], "\r\n"),
                               None, X, 1, "x", []),
    "spreadsheet semicolons, decimal commas": (
        lines(["t;x"] + [f"{t};{v}".replace(".", ",") for t, v in zip(T, X)], "\r\n"),
        "x", X, 2, "x", []),
    "spreadsheet sep= line": (
        lines(["sep=;", "t;x"] + [f"{t};{v}".replace(".", ",") for t, v in zip(T, X)],
              "\r\n"), 2, X, 2, "x", []),
    "spreadsheet quoted numbers": (lines(['"x"'] + [f'"{v}"' for v in X]), None, X, 1, "x",
                                   []),
    "spreadsheet trailing empty cells": (lines(["t,x,,"] + [f"{t},{v},," for t, v in
                                                             zip(T, X)]), "x", X, 2, "x", []),
    "spreadsheet thousands separators": (b'x\n"1,234.5"\n"-2,000.25"\n7\n', None,
                                         [1234.5, -2000.25, 7.0], 1, "x", []),
    "spreadsheet blank last line": (lines(["x"] + [str(v) for v in X] + [""]), None, X, 1,
                                    "x", []),
    "R write.csv, -c x": (lines(['"","x"'] + [f'"{i + 1}",{v}' for i, v in enumerate(X)]),
                          "x", X, 2, "x", []),
    "MATLAB writematrix": (lines([str(v) for v in X]), None, X, 1, "", []),
    "tab-separated, names with blanks": (lines(["time (s)\tx (V)"] + [
        f"{t}\t{v}" for t, v in zip(T, X)]), "x (V)", X, 2, "x (V)", []),
    "Julia writedlm, -c 2": (lines([f"{t}\t{v}" for t, v in zip(T, X)]), 2, X, 2, "", []),
    "no final newline": (b"0.5\n-1.25\n2", None, [0.5, -1.25, 2.0], 1, "", []),
    "%.18e and %.17g alike": (b"1.000000000000000056e-01\n0.10000000000000001\n0.3\n",
                              None, [0.1, 0.1, 0.3], 1, "", []),
    "pandas unnamed columns, -c 3": (lines([",0,1"] + [f"{i},{t},{v}" for i, (t, v) in
                                                       enumerate(zip(T, X))]),
                                     3, X, 3, "1", []),
    "pandas unnamed Series, no index": (lines(["0"] + [str(v + 10) for v in X]), None,
                                        [0.0] + [v + 10 for v in X], 1, "",
                                        ["first-line-labels"]),
    "pandas tab-separated, -c x": (lines(["\tx"] + [f"{i}\t{v}" for i, v in enumerate(X)]),
                                   "x", X, 2, "x", []),
    "column by digits, '2'": (savetxt(TV), "2", X, 2, "", []),
    "Windows-1252 header, -c by its name": (
        b"t;x (\xb5V)\r\n" + lines([f"{t};{v}".replace(".", ",") for t, v in zip(T, X)],
                                     "\r\n"), "x (\u00b5V)", X, 2, "x (\u00b5V)", []),
    "R write.table, -c 2": (lines(['"x"'] + [f'"{i + 1}" {v}' for i, v in enumerate(X)]), 2,
                            X, 2, "", []),
}

# name: (bytes, column, line, message)
REFUSED = {
    "savetxt (t, x)": (savetxt(TV), None, 0,
                       REFUSED_TV.format(t="(no name)", x="(no name)", c="")),
    "savetxt (t, x) header": (savetxt(TV, header="t x"), None, 0, REFUSED_NAMED),
    "pandas with index": (lines(PANDAS_INDEX), None, 0, REFUSED_INDEX),
    "pandas NaN, with index": (b",x\n0,0.5\n1,\n2,2.0\n", "x", 3, "column 2 is empty" + GAP),
    "R NA": (b'"","x"\n"1",0.5\n"2",NA\n', "x", 3, "not a number: 'NA'" + GAP),
    "NaN written out": (b"x\n0.5\nnan\n", None, 3, "not a finite number: 'nan'" + GAP),
    "spreadsheet #N/A": (b"x\n0.5\n#N/A\n2\n", None, 3,
                         "a spreadsheet's error value '#N/A' where a number should be: "
                         "compute or remove that cell"),
    "thousands or decimal comma": (b'x\n"1,250"\n', None, 2,
                                   "not a number: '1,250' (a thousands separator or a "
                                   "decimal comma? save the numbers without thousands "
                                   "separators, with a decimal point)"),
    "gzip": (gzip.compress(lines([str(v) for v in X])), None, 1,
             "gzip-compressed: decompress it first (gunzip -k FILE)"),
    "UTF-16": ("x\n0.5\n".encode("utf-16"), None, 1,
               "UTF-16 text (a spreadsheet's \"Unicode text\"): save it as UTF-8 or plain "
               "text"),
    "no such column name": (lines(PANDAS_INDEX), "y", 2,
                            "-c y: no column has that name; the header names '', 'x'"),
    "quoted decimal commas beside a time": (
        lines(["t,x"] + [f'{t},"{str(v).replace(".", ",")}"' for t, v in zip(T, X)]),
        None, 2, "no number could be read in column 2 'x' (not a number: '0,5' (a thousands "
        "separator or a decimal comma? save the numbers without thousands separators, with "
        "a decimal point)), and the only column of numbers is column 1 't' (from 0 to 0.4, "
        "strictly increasing by a constant step (0.1): a time or an index); mend column 2 "
        "'x', or count column 1 't' with -c 1"),
    "NA beside an index": (lines([",x"] + [f"{i},NA" for i in range(3)]), None, 2,
                           "no number could be read in column 2 'x' (not a number: 'NA'" + GAP
                           + "), and the only column of numbers is column 1 (from 0 to 2, "
                           "strictly increasing by a constant step (1): a time or an index); "
                           "mend column 2 'x', or count column 1 with -c 1"),
    "R write.table, -c x": (lines(['"x"'] + [f'"{i + 1}" {v}' for i, v in enumerate(X)]),
                            "x", 2, "-c x: the header names 1 column and this line holds 2 "
                            "(R's write.table leaves the row names' column unnamed), so a name "
                            "does not tell the column; give the column's number"),
}


def count_json(binary, path, column):
    args = [binary, "-m", "1", "1", "--no-stationarity", "--quiet", str(path)]
    if column is not None:
        args[1:1] = ["-c", str(column)]
    return subprocess.run(args, capture_output=True)


@pytest.mark.parametrize("name", ACCEPTED)
def test_the_same_numbers_from_either_door(tmp_path, name, request):
    data, column, expected, number, header, codes = ACCEPTED[name]
    path = tmp_path / "series.csv"
    path.write_bytes(data)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        x = corrsum.read_series(path, column=column)
    assert x.dtype == np.float64
    assert x.tolist() == expected
    assert [str(w.message).startswith(f"{path}: ") for w in caught] == [True] * len(codes)
    assert all(w.category is corrsum.ReadWarning for w in caught)
    binary = request.getfixturevalue("corrsum_count_binary")
    run = count_json(binary, path, column)
    assert run.returncode == 0, run.stderr
    program = json.loads(run.stdout)
    assert (program["n"], program["column"], program["column_name"] or "") == (
        len(expected), number, header)
    assert [w["code"] for w in program["warnings"] if w["code"] in codes] == codes
    module = corrsum.count(x, dims=(1, 1))
    assert program["dimensions"][0]["scale"] == module.scale[0]
    assert program["dimensions"][0]["counts"] == module.counts[0].tolist()


@pytest.mark.parametrize("name", REFUSED)
def test_the_same_refusal_from_either_door(tmp_path, name, request):
    data, column, line, message = REFUSED[name]
    path = tmp_path / "series.csv"
    path.write_bytes(data)
    where = f"{path}:{line}" if line else f"{path}"
    with pytest.raises(corrsum.ReadError) as raised:
        corrsum.read_series(path, column=column)
    assert str(raised.value) == f"{where}: {message}"
    binary = request.getfixturevalue("corrsum_count_binary")
    run = count_json(binary, path, column)
    assert run.returncode == 2
    assert run.stdout == b""
    assert run.stderr.decode() == f"{where}: {message}\n"


@pytest.mark.parametrize("column, error, words", [
    (0, ValueError, "column: must be from 1"),
    (True, TypeError, "got bool"),
    (1.0, TypeError, "got float"),
    ("", ValueError, "must not be empty"),
])
def test_a_column_argument_that_names_no_column(tmp_path, column, error, words):
    path = tmp_path / "x.dat"
    path.write_bytes(b"1\n2\n")
    with pytest.raises(error, match=words):
        corrsum.read_series(path, column=column)


def test_the_example_series_as_numpy_reads_it(henon):
    assert np.array_equal(corrsum.read_series(HENON), henon)
    with pytest.raises(TypeError, match="path"):
        corrsum.read_series(3)
