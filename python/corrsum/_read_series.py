"""corrsum.read_series: a series from a text file, through corrsum-count's own
reader, so that the module and the program read the same numbers from the
same file and refuse the same files with the same words."""

import operator
import os
import warnings

from . import _engine
from ._read import ReadError

# A series file larger than this is not read into memory whole (about 10^8
# values written as numpy writes them); corrsum-count reads any length.
MAX_SERIES_BYTES = 4 << 30


class ReadWarning(UserWarning):
    """A remark on a file that may have been misread (blank lines skipped
    among the values, what may be decimal commas, a skipped header that looks
    like a value); the message is corrsum-count's warning, after the file
    name. The values are read all the same."""


def read_series(path, column=None):
    """Reads a series from a text file as corrsum-count reads it.

    One value per line, or one column of a table: blanks, tabs, commas or
    semicolons between the columns, `#` lines and one header line skipped,
    quoted fields, decimal commas between semicolons, a UTF-8 byte order mark
    and CR LF line ends as spreadsheets write them. `column` is the column's
    number (from 1) or the name its header gives it, as corrsum-count's -c;
    without it, a file with more than one column of numbers is refused with
    the columns listed. A string of digits is a number, as for -c ("2" is
    column 2). Returns a float64 array, every value correctly rounded.

    Raises ReadError (a ValueError) with corrsum-count's message
    (FILE:LINE: message) for a file it refuses, OSError when the file cannot
    be read; warns with ReadWarning where corrsum-count warns.
    """
    if not isinstance(path, (str, bytes, os.PathLike)):
        raise TypeError(f"path: expected a file name, got {type(path).__name__}")
    number, name_wanted = 0, b""
    if column is None:
        pass
    elif isinstance(column, str) and column and column.strip("-0123456789") == "":
        # As corrsum-count's -c: digits name a column by its place ("2" is
        # column 2, never a header's name "2").
        try:
            number = int(column)
        except ValueError:
            raise ValueError(f"column: not a number: {column!r}") from None
        if not 1 <= number <= 2**31 - 1:
            raise ValueError(f"column: must be from 1 to {2**31 - 1}, got {number}")
    elif isinstance(column, str):
        if not column:
            raise ValueError("column: a header name must not be empty")
        name_wanted = column.encode("utf-8", "surrogateescape")
    elif isinstance(column, bool):
        raise TypeError("column: expected a number or a header name, got bool")
    else:
        try:
            number = operator.index(column)
        except TypeError:
            raise TypeError("column: expected a number or a header name, got "
                            f"{type(column).__name__}") from None
        if not 1 <= number <= 2**31 - 1:
            raise ValueError(f"column: must be from 1 to {2**31 - 1}, got {number}")
    name = os.fsdecode(path)
    with open(path, "rb") as f:
        data = f.read(MAX_SERIES_BYTES + 1)
    if len(data) > MAX_SERIES_BYTES:
        raise ReadError(f"{name}: larger than {MAX_SERIES_BYTES >> 30} GiB; "
                        "count it with corrsum-count, which reads any length")
    out = _engine.read_series(data, os.fsencode(path), number, name_wanted)
    if isinstance(out, tuple):
        line, message = out
        message = message.decode("utf-8", "replace")
        raise ReadError(f"{name}:{line}: {message}" if line else f"{name}: {message}")
    for _, text in out["warnings"]:
        warnings.warn(f"{name}: {text.decode('utf-8', 'replace')}", ReadWarning,
                      stacklevel=2)
    return out["values"]
