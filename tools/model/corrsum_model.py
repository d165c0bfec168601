#!/usr/bin/env python3
"""An independent model of one whole run of corrsum, for differential
testing: given standard input, the command-line arguments and a working
directory, it gives the bytes of standard output and standard error, the
exit status and the results file that the program must produce.

Standard input and output are taken to be pipes (two console units).

    python3 corrsum_model.py [ARG...] < input     # acts like the program
    python3 corrsum_model.py --report FILE ...    # also writes a JSON note
                                                  # of near-boundary pairs

As a library: run_model(stdin_bytes, args, cwd) -> ModelResult.
"""

import collections
import json
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import x87  # noqa: E402
from records_in import (LineStream, ReadError, NULL, read_a20, read_e17,  # noqa: E402
                        read_free_form, usable)
from records_out import Console, write_formatted, write_free_form, file_bytes  # noqa: E402

MAX_VALUES = 5000
INT32_MAX = 2 ** 31 - 1

# Message lines of the run-time error reports. Their wording is the
# program's own choice, copied here from its output; the differential test
# compares them only with --strict-messages.
MESSAGES = {
    6100: "integer overflow",
    6101: "invalid integer",
    6102: "invalid number: more than one decimal point",
    6103: "invalid real",
    6104: "real value overflows",
    6302: "more than one radix sign in an integer",
    6303: "radix must be from 2 to 36",
    6414: "access denied",
    6416: "file not found",
    6501: "end of file encountered",
    6502: "zero repetition factor",
    6503: "multiple repetition factors",
    6504: "type mismatch: integer expected",
}

DEVICE_NAMES = {b"CON", b"USER", b"PRN", b"COM1", b"LPT1", b"NUL", b"AUX",
                b"ERR", b"LINE"}


class RunEnd(Exception):
    """The run ends here with this status (output already produced)."""

    def __init__(self, status):
        super().__init__(status)
        self.status = status


class ModelResult:
    def __init__(self):
        self.stdout = b""
        self.stderr = b""
        self.status = 0
        self.results_name = None  # bytes, name as opened
        self.results = None  # bytes written, or None when not written
        self.ambiguous = []  # (dim, level_lo, level_hi, pairs) near a boundary
        self.unsupported = None  # reason when the model cannot decide a case

    def to_json(self):
        return {
            "status": self.status,
            "results_name": (self.results_name.decode("latin-1")
                             if self.results_name is not None else None),
            "ambiguous": self.ambiguous,
            "unsupported": self.unsupported,
        }


def _i32(n):
    n &= 0xFFFFFFFF
    return n - (1 << 32) if n & 0x80000000 else n


# The computation.

HALF = x87.from_float(0.5)
EPS_ADD = x87.from_float(9.99999993922529e-09)  # 1.0E-8 as binary32, widened


def _ratio():
    # 2**-0.125 in extended, then rounded to binary32.
    from decimal import Decimal, localcontext
    from fractions import Fraction
    with localcontext() as ctx:
        ctx.prec = 80
        y = Fraction(Decimal(2) ** Decimal("-0.125"))
    err = Fraction(1, 10 ** 75)
    lo = x87.from_fraction(y - err, x87.EXT)
    hi = x87.from_fraction(y + err, x87.EXT)
    assert lo == hi
    return x87.rnd(lo, x87.F32)


RATIO = _ratio()
assert x87.to_float(RATIO) == 0.917004048824310302734375


def build_levels():
    levels = [0.0] * 101
    v = x87.from_float(8.0)
    levels[100] = 8.0
    for k in range(99, 0, -1):
        v = x87.rnd(x87.mul(v, RATIO), x87.F64)
        levels[k] = x87.to_float(v)
    bin_width = x87.rnd(x87.mul(x87.ln_ext(RATIO), x87.from_int(-2)), x87.F64)
    return levels, bin_width


LEVELS, BIN_WIDTH = build_levels()
assert x87.bits64(BIN_WIDTH) == 0x3FC62E42E4A82223
assert x87.bits64(x87.from_float(LEVELS[1])) == 0x3F58ACE63D546CBC
BIN_WIDTH_F = x87.to_float(BIN_WIDTH)


class MathError(Exception):
    def __init__(self, kind):
        super().__init__(kind)
        self.kind = kind  # "SING" or "OVERFLOW"


def find_zmax(x, np_, lag, dim):
    nj = _i32(np_ - _i32(dim * lag))
    zmax = x87.ZERO
    for i in range(1, nj):
        z = x87.ZERO
        for k in range(1, dim + 1):
            v = x87.from_float(x[i + (k - 1) * lag])
            try:
                z = x87.rnd(x87.add(z, x87.mul(v, v)), x87.F32)
            except x87.Overflow:
                raise MathError("OVERFLOW")
        if x87.compare(z, zmax) > 0:
            zmax = z
    return nj, zmax


def _round_int(v, prec, minq):
    """Rounds the integer v to prec significant bits, never keeping bits
    below 2**minq (minq may be negative or None)."""
    a = -v if v < 0 else v
    s = a.bit_length() - prec
    if minq is not None and s < minq:
        s = minq
    if s <= 0:
        return v
    q = a >> s
    rem = a - (q << s)
    half = 1 << (s - 1)
    if rem > half or (rem == half and (q & 1)):
        q += 1
    q <<= s
    return -q if v < 0 else q


class PairKernel:
    """Squared distances in integers scaled by 2**(2*e0), where every x is
    an integer multiple of 2**e0; so extended and binary64 rounding become
    integer rounding. Rows of a dimension extend those of the dimension
    before it, since dist(j) after k components is the same partial sum."""

    def __init__(self, x, np_):
        e0 = 0
        pairs = [x87.from_float(v) for v in x[1:np_ + 1]]
        nonzero = [p for p in pairs if p[0]]
        if nonzero:
            e0 = min(p[1] for p in nonzero)
        self.e0 = e0
        self.X = [0] + [p[0] << (p[1] - e0) if p[0] else 0 for p in pairs]
        # binary64 subnormal quantum and overflow bound in scaled units.
        self.minq64 = -1074 - 2 * e0
        self.max_bits = 1024 - 2 * e0
        self.rows = None  # rows[i][j - i - 1] for the last dimension done
        self.rows_dim = None
        # With |X| < 2**24 every difference, square and sum of up to ten
        # squares is below 2**53: no operation rounds and none overflows.
        self.small = all(abs(v) < (1 << 24) for v in self.X) and \
            (2 * e0 >= -1074 or not any(self.X)) and 2 * e0 + 58 < 1024

    def _step(self, acc, d):
        """dist + e*e for the exact difference d: e, the square and the sum
        rounded to 64 bits, the sum then to binary64. Rounding is skipped
        where the bits fit."""
        if d.bit_length() > 64:
            d = _round_int(d, 64, None)
        t = d * d
        if t.bit_length() > 64:
            t = _round_int(t, 64, None)
        a = acc + t
        if a.bit_length() > 53 or self.minq64 > 0:
            a = _round_int(_round_int(a, 64, None), 53, self.minq64)
            if a.bit_length() > self.max_bits:
                raise MathError("OVERFLOW")
        elif a.bit_length() > self.max_bits:
            raise MathError("OVERFLOW")
        return a

    def row(self, i, nj, lag, dim):
        """dist(j) for j = i + 1 .. nj of dimension dim (scaled ints)."""
        X = self.X
        if self.rows_dim == dim - 1 and self.rows is not None and \
                i < len(self.rows) and self.rows[i] is not None:
            prev = self.rows[i]
            off = (dim - 1) * lag
            xi = X[i + off]
            if self.small:
                return [prev[j - i - 1] + (X[j + off] - xi) ** 2
                        for j in range(i + 1, nj + 1)]
            return [self._step(a, X[j + off] - xi)
                    for a, j in zip(prev, range(i + 1, nj + 1))]
        if self.small:
            xi = X[i]
            out = [(X[j] - xi) ** 2 for j in range(i + 1, nj + 1)]
            for k in range(1, dim):
                off = k * lag
                xi = X[i + off]
                out = [a + (X[j + off] - xi) ** 2
                       for a, j in zip(out, range(i + 1, nj + 1))]
            return out
        xi = X[i]
        out = [self._step(0, X[j] - xi) for j in range(i + 1, nj + 1)]
        for k in range(1, dim):
            off = k * lag
            xi = X[i + off]
            out = [self._step(a, X[j + off] - xi)
                   for a, j in zip(out, range(i + 1, nj + 1))]
        return out

    def to_pair(self, d):
        return x87.normalize((d, 2 * self.e0))


def _level_of(n):
    return min(100, max(1, n + 75))


def _exact_level(s, lnz, bw, ls_shift=0, lnz_shift=0):
    ls = x87.ln_ext(s)
    if ls_shift and ls[0]:
        ls = x87.next_ext(ls, ls_shift)
    z = lnz
    if lnz_shift and z[0]:
        z = x87.next_ext(z, lnz_shift)
    t = x87.sub(ls, z)
    r = x87.sub(x87.div(t, bw), HALF)
    return _level_of(x87.trunc_int(r))


MEMO_LIMIT = 200000
KEEP_ROWS_LIMIT = 1500

# glibc's logl may differ from the correctly rounded value; this many units
# in the last place either way are treated as possible.
LN_ULPS = 2


def count_pairs(kernel, nj, lag, dim, zmax, ceps_row, ambiguous):
    """Adds the pair counts of dimension dim; raises MathError. Rows are
    kept for the next dimension."""
    lnz = None
    lnz_f = None
    zmax_zero = zmax[0] == 0
    rows = [None] * (nj + 1) if nj > 0 else []
    bw = BIN_WIDTH
    memo = {}  # level of each squared distance met so far
    e2 = 2 * kernel.e0
    # Rows feed the next dimension, unless they would take too much memory.
    keep_rows = nj <= KEEP_ROWS_LIMIT
    for i in range(1, nj):
        row = kernel.row(i, nj, lag, dim)
        rows[i] = row
        if zmax_zero:
            # The first pair's ln(zmax) ends the run.
            raise MathError("SING")
        if lnz is None:
            lnz = x87.ln_ext(zmax)
            lnz_f = math.log(x87.to_float(zmax))
        if not keep_rows:
            rows[i] = None
        if len(memo) > MEMO_LIMIT:
            memo.clear()
        for d, times in collections.Counter(row).items():
            level = memo.get(d)
            if level is not None:
                ceps_row[level] += times
                continue
            try:
                # d has at most 53 significant bits: the conversion is exact.
                df = math.ldexp(float(d), e2)
            except OverflowError:
                df = x87.to_float(kernel.to_pair(d))
            r = (math.log(df + 9.99999993922529e-09) - lnz_f) / BIN_WIDTH_F - 0.5
            k = round(r)
            if k != 0 and -74 <= k <= 25 and abs(r - k) < 1e-6:
                dp = kernel.to_pair(d)
                s = x87.add(dp, EPS_ADD)
                level = _exact_level(s, lnz, bw)
                lo = _exact_level(s, lnz, bw, -LN_ULPS, LN_ULPS)
                hi = _exact_level(s, lnz, bw, LN_ULPS, -LN_ULPS)
                if lo != hi:
                    ambiguous.append((dim, lo, hi, times))
                    ceps_row[level] += times
                    continue
            else:
                level = int(r) + 75
                level = 1 if level < 1 else (100 if level > 100 else level)
            memo[d] = level
            ceps_row[level] += times
    kernel.rows = rows
    kernel.rows_dim = dim


# Units and the run.

def _strip_blanks(b):
    return b.strip(b" ")


def run_model(stdin_bytes, args, cwd):
    res = ModelResult()
    con = Console()
    err = bytearray()
    stream = LineStream(stdin_bytes, console=True)

    def io_error(code, tag, name):
        err.extend(b"\r\nrun-time error F%04d%s" % (code, tag.encode()))
        err.extend(name + b")\r\n")
        err.extend(b"- " + MESSAGES.get(code, "?").encode() + b"\r\n")
        raise RunEnd(1)

    def refuse(reason):
        err.extend(b"\r\nrun refused: " + reason.encode("latin-1") + b"\r\n")
        raise RunEnd(1)

    def path(name):
        return os.path.join(os.fsencode(cwd), name)

    try:
        try:
            con.show_all(write_formatted([("lit", " Name of file containing data:")], []))
            try:
                fname = read_a20(stream)
            except ReadError as e:
                io_error(e.code, ": READ(", b"CON")
            name = _strip_blanks(fname)
            from_fname = True
            if not name:
                from_fname = False
                if args:
                    name = _strip_blanks(os.fsencode(args[0])[:80])
                while not name:
                    if con.line_open:
                        con.raw(b"\r\n")
                    con.raw(b"File name missing or blank - please enter file name\r\n")
                    con.raw(b"UNIT 11? ")
                    rec = stream.take()
                    if rec is None:
                        io_error(6501, ": READ(", b"CON")
                    name = _strip_blanks(usable(rec)[:79])
            stem = name.rsplit(b".", 1)[0] if b"." in name else name
            if stem in DEVICE_NAMES:
                res.unsupported = "device name"
                raise RunEnd(1)
            dpath = path(name)
            if not os.path.exists(dpath):
                io_error(6416, ": OPEN(", name)
            if os.path.isdir(dpath):
                # A directory cannot be opened as a file: access denied.
                io_error(6414, ": OPEN(", name)
            # The results file name, and the checks made right after the
            # data file is opened.
            if from_fname:
                base = fname.rstrip(b" ")
            else:
                base = name
            if len(base) < 3:
                refuse('the data file name "%s" has fewer than three characters'
                       % base.decode("latin-1"))
            mname_text = base[:len(base) - 3] + b"M"
            if len(mname_text) > 24:
                refuse("the results file name would exceed 24 characters")
            mname = mname_text.ljust(24, b" ")
            rname = _strip_blanks(mname)
            rpath = path(rname)
            if os.path.exists(rpath) and os.path.samefile(rpath, dpath):
                refuse("the results file would be the data file itself")

            # Load.
            with open(dpath, "rb") as f:
                data = f.read()
            ds = LineStream(data, console=False)
            x = [0.0] * (MAX_VALUES + 1)
            np_ = 0
            for i in range(1, MAX_VALUES + 1):
                rec = ds.take()
                if rec is None:
                    break
                try:
                    x[i] = read_e17(rec)
                except ReadError as e:
                    io_error(e.code, ": READ(", name)
                np_ = i
            con.show_all(write_free_form([("text", "np = "), ("int", np_)]))
            con.show_all(write_free_form(
                [("text", "The first 10 data points are")]
                + [("real", x[i]) for i in range(1, 11)]))
            con.show_all(write_formatted([("lit", " Enter the lag for embedding:")], []))
            vals = _free(stream, 1, io_error)
            lag = vals[0] if vals[0] is not NULL else 0
            con.show_all(write_formatted(
                [("lit", " Enter the min and max embedding dimensions:")], []))
            vals = _free(stream, 2, io_error)
            dim1 = vals[0] if vals[0] is not NULL else 0
            dim2 = vals[1] if vals[1] is not NULL else 0

            if dim1 <= dim2:
                if lag < 0:
                    refuse("the lag must be 0 or more (lag = %d)" % lag)
                if dim1 < 1 or dim2 > 10:
                    refuse("the embedding dimensions must lie from 1 to 10")
                if dim2 * lag > INT32_MAX:
                    refuse("dim2 * lag exceeds the 32-bit range")

            con.show_all(write_free_form([("text", "levels are:")]))
            con.show_all(write_formatted([("rep", 4, ("F", 18, 12))],
                                         [(LEVELS[k], 16) for k in range(1, 101)]))
            ceps = [[0] * 101 for _ in range(11)]
            kernel = PairKernel(x, np_)
            for dim in range(dim1, dim2 + 1):
                con.show_all(write_free_form([("text", "Main loop: dim = "), ("int", dim)]))
                nj, zmax = find_zmax(x, np_, lag, dim)
                con.show_all(write_free_form(
                    [("text", "istp = "), ("int", 1), ("text", "    "),
                     ("text", "zmaxz = "), ("real", x87.to_float(zmax))]))
                con.show_all(write_free_form([("text", "nj = "), ("int", nj)]))
                count_pairs(kernel, nj, lag, dim, zmax, ceps[dim], res.ambiguous)

            # Results file.
            records = []
            records += write_formatted([("lit", " lag = ["), ("I", 5), ("lit", "]")], [lag])
            records += write_formatted(
                [("lit", "dim1=["), ("I", 5), ("lit", "]"), ("/",),
                 ("lit", "dim2=["), ("I", 5), ("lit", "]")], [dim1, dim2])
            records += write_formatted(
                [("lit", "levels=["), ("group", 100, [("/",), ("F", 25, 16)]),
                 ("lit", "];")], [(LEVELS[k], 16) for k in range(1, 101)])
            counts = []
            if dim1 <= dim2:
                for level in range(1, 101):
                    for d in range(dim1, dim2 + 1):
                        counts.append((float(ceps[d][level]), 7))
            records += write_formatted(
                [("lit", "ceps=["), ("group", 700, [("/",), ("F", 10, 0)])], counts)
            records += write_formatted([("A", 3)], ["];"])
            if os.path.isdir(rpath):
                io_error(6414, ": OPEN(", rname)
            res.results_name = rname
            res.results = file_bytes(records)
            con.show_all(write_free_form(
                [("text", "Saved file "), ("text", mname.decode("latin-1"))]))
            con.close()
            res.status = 0
        except MathError as e:
            if e.kind == "SING":
                err.extend(b"\r\nrun-time error M6202: MATH\r\n- log: SING error\r\n")
                raise RunEnd(1)
            err.extend(b"\r\nrun-time error M6104: MATH\r\n"
                       b"- floating-point error: overflow\r\n")
            raise RunEnd(132)
    except RunEnd as end:
        con.close()
        res.status = end.status
    res.stdout = bytes(con.out)
    res.stderr = bytes(err)
    return res


def _free(stream, count, io_error):
    try:
        vals = read_free_form(stream, count)
    except ReadError as e:
        io_error(e.code, ": READ(", b"CON")
    return vals


def main(argv):
    report = None
    args = argv[1:]
    if len(args) >= 2 and args[0] == "--report":
        report = args[1]
        args = args[2:]
    stdin_bytes = sys.stdin.buffer.read()
    res = run_model(stdin_bytes, args, os.getcwd())
    sys.stdout.buffer.write(res.stdout)
    sys.stderr.buffer.write(res.stderr)
    if res.results is not None:
        with open(res.results_name, "wb") as f:
            f.write(res.results)
    if report:
        with open(report, "w") as f:
            json.dump(res.to_json(), f)
    return res.status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
