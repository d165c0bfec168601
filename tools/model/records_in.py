"""Record input: the line streams of the console and the data file, the
(A20) and (E17.8) fields and the free-form integer read."""

import x87

LF = 10
CR = 13
CTRL_Z = 26
NUL = 0


class ReadError(Exception):
    """A read failure that ends the run: code, and the unit's name."""

    def __init__(self, code, unit="CON"):
        super().__init__(code)
        self.code = code
        self.unit = unit


def strip_trailing_eof_bytes(data):
    end = len(data)
    while end > 0 and data[end - 1] in (CTRL_Z, NUL):
        end -= 1
    return data[:end]


class LineStream:
    """Bytes split into records at LF. A last record without LF is whole;
    Ctrl-Z and NUL bytes that end the input are dropped. On the console a
    record ending in Ctrl-Z CR (then LF) ends the input."""

    def __init__(self, data, console):
        data = strip_trailing_eof_bytes(bytes(data))
        pieces = data.split(b"\n")
        if pieces and pieces[-1] == b"":
            pieces.pop()
        if console:
            for i, p in enumerate(pieces):
                # Only a record that had its LF can end with Ctrl-Z CR LF.
                had_lf = i < len(pieces) - 1 or data.endswith(b"\n")
                if had_lf and p.endswith(b"\x1a\r"):
                    pieces = pieces[:i]
                    break
        self.records = pieces
        self.next = 0

    def at_end(self):
        return self.next >= len(self.records)

    def take(self):
        """The next record (bytes), or None at the end of the input."""
        if self.at_end():
            return None
        rec = self.records[self.next]
        self.next += 1
        return rec


def usable(rec):
    """A record's text in front of its first CR."""
    i = rec.find(b"\r")
    return rec if i < 0 else rec[:i]


# (A20) into fname.

def read_a20(stream):
    rec = stream.take()
    if rec is None:
        raise ReadError(6501)
    return usable(rec)[:20].ljust(24, b" ")


# (E17.8): collection, syntax and value.

def collect_e17(rec):
    """The field text of a data record: at most 17 characters examined."""
    taken = []
    for i, ch in enumerate(rec[:17]):
        if ch in (CR, LF):
            break
        if ch in (32, 9):
            continue
        if ch == ord("0") and not taken:
            continue
        if ch == ord(","):
            break
        taken.append(ch)
    return bytes(taken)


def parse_e17(text):
    """(sign, mantissa digits, point position or None, exponent value) or
    an error code 6102/6103."""
    i = 0
    n = len(text)
    negative = False
    if i < n and text[i] in b"+-":
        negative = text[i] == ord("-")
        i += 1
    digits = []
    point = None
    while i < n:
        ch = text[i]
        if 48 <= ch <= 57:
            digits.append(ch - 48)
            i += 1
        elif ch == ord("."):
            if point is not None:
                return 6102 if not digits else 6103
            point = len(digits)
            i += 1
        else:
            break
    expo = 0
    if i < n:
        ch = text[i]
        if ch in b"EeDd":
            i += 1
            esign = 1
            if i < n and text[i] in b"+-":
                esign = -1 if text[i] == ord("-") else 1
                i += 1
            start = i
            while i < n and 48 <= text[i] <= 57:
                i += 1
            if i == start:
                return 6103
            expo = esign * int(text[start:i])
        elif ch in b"+-":
            esign = -1 if ch == ord("-") else 1
            i += 1
            start = i
            while i < n and 48 <= text[i] <= 57:
                i += 1
            if i == start:
                return 6103
            expo = esign * int(text[start:i])
    if i != n:
        return 6103
    return (negative, digits, point, expo)


_POW10_POS = {}
_POW10_NEG = {}


def _pow10(j, negative):
    table = _POW10_NEG if negative else _POW10_POS
    if j not in table:
        table[j] = x87.pow10_ext(-j if negative else j)
    return table[j]


_DBL_MAX = x87.from_float(1.7976931348623157e308)


def value_e17(parsed):
    """The binary64 value (a Python float), or raises ReadError 6104."""
    negative, digits, point, expo = parsed
    has_point = point is not None
    if point is None:
        point = len(digits)
    first = next((k for k, d in enumerate(digits) if d != 0), None)
    if first is None:
        return 0.0
    sig = digits[first:]
    if first < point:
        p = point - first
    else:
        p = -(first - point)
    M = int("".join(str(d) for d in sig[:18]).ljust(18, "0"))
    E = p - 18 + expo - (0 if has_point else 8)
    E = max(-346, min(314, E))
    a = abs(E)
    v = (M, 0)
    for j in (a % 8, 8 * ((a // 8) % 8), 64 * (a // 64)):
        if j:
            v = x87.mul(v, _pow10(j, E < 0))
    if x87.compare(v, _DBL_MAX) >= 0:
        raise ReadError(6104)
    r = x87.rnd(v, x87.F64)
    f = x87.to_float(r)
    return -f if negative else f


def read_e17(rec):
    """The value of one data record, or raises ReadError (code only)."""
    parsed = parse_e17(collect_e17(rec))
    if isinstance(parsed, int):
        raise ReadError(parsed)
    return value_e17(parsed)


# Free-form integers.

_INT_MAX = 2147483647


def _digit_value(ch):
    if 48 <= ch <= 57:
        return ch - 48
    if 65 <= ch <= 90:
        return ch - 55
    if 97 <= ch <= 122:
        return ch - 87
    return None


def convert_integer(text):
    """The 32-bit value of a free-form integer text, or raises ReadError."""
    i = 0
    n = len(text)
    negative = False
    if i < n and text[i] in b"+-":
        negative = text[i] == ord("-")
        i += 1
    if b"#" not in text:
        # Every character is checked before the range.
        body = text[i:]
        if any(not (48 <= c <= 57) for c in body):
            raise ReadError(6101)
        value = int(body) if body else 0
        if value > _INT_MAX:
            raise ReadError(6100)
        return -value if negative else value
    # The radix form is taken from left to right: the radix is checked at
    # its "#", the digits as they accumulate.
    h = text.index(b"#")
    radix_text = text[i:h]
    if any(not (48 <= c <= 57) for c in radix_text):
        raise ReadError(6101)
    radix = int(radix_text) if radix_text else 0
    if radix == 0:
        radix = 16
    if not 2 <= radix <= 36:
        raise ReadError(6303)
    acc = 0
    for c in text[h + 1:]:
        if c == ord("#"):
            raise ReadError(6302)
        dv = _digit_value(c)
        if dv is None or dv >= radix:
            raise ReadError(6101)
        acc = acc * radix + dv
        if acc > 0xFFFFFFFF:
            raise ReadError(6100)
    value = acc - (1 << 32) if acc & 0x80000000 else acc
    if negative:
        value = -value
        if value == 1 << 31:
            value = -(1 << 31)
    return value


class _Null:
    def __repr__(self):
        return "NULL"


NULL = _Null()


def read_free_form(stream, count):
    """Reads `count` integer values from the console records; returns a
    list of ints or NULL (a null value leaves its variable unchanged).
    Raises ReadError."""
    results = []
    last_sep = ","
    repeat_left = 0
    repeat_value = None
    line = None  # usable bytes of the current line
    pos = 0
    line_done = True  # the current line has been ended (or none begun)
    slashed = False

    def next_line():
        rec = stream.take()
        if rec is None:
            raise ReadError(6501)
        return usable(rec)

    for _ in range(count):
        # A repeated value is given to its r variables even when a slash
        # ended it ("2*5/" serves two variables); the slash stops the
        # reading of new values only.
        if repeat_left > 0:
            repeat_left -= 1
            results.append(repeat_value)
            continue
        if slashed:
            results.append(NULL)
            continue
        text = bytearray()
        have_chars = False
        just_repeat = False
        star_seen = False
        value = None
        while True:
            if line_done:
                line = next_line()
                pos = 0
                line_done = False
            if pos >= len(line):
                # Line end.
                line_done = True
                if not have_chars and not just_repeat:
                    continue
                last_sep = " "
                break
            ch = line[pos]
            pos += 1
            if ch in (32, 9):
                if not have_chars and not just_repeat:
                    continue
                last_sep = " "
                break
            if ch == ord(","):
                if not have_chars and not just_repeat and last_sep == " ":
                    last_sep = ","
                    continue
                last_sep = ","
                break
            if ch == ord("/"):
                last_sep = "/"
                slashed = True
                break
            if ch == ord("*"):
                if star_seen:
                    raise ReadError(6503)
                r = convert_integer(bytes(text)) & 0xFFFF
                if r == 0:
                    raise ReadError(6502)
                star_seen = True
                repeat_count = r
                text = bytearray()
                have_chars = False
                just_repeat = True
                continue
            if ch in (ord("'"), ord("(")) and not have_chars:
                closing = ord("'") if ch == ord("'") else ord(")")
                while True:
                    if pos >= len(line):
                        line = next_line()
                        pos = 0
                        continue
                    c2 = line[pos]
                    pos += 1
                    if c2 == closing:
                        break
                raise ReadError(6504)
            text.append(ch)
            have_chars = True
            just_repeat = False
        if text:
            value = convert_integer(bytes(text))
        else:
            value = NULL
        results.append(value)
        if star_seen:
            repeat_left = repeat_count - 1
            repeat_value = value
    # The rest of the line of the last value is skipped (the next read takes
    # the next record), unless the line end itself ended it: then the line
    # is already done.
    return results
