"""Case generators for the differential test: hand-picked edge cases and
seeded random cases of every kind (number forms, invalid lines, end-of-file
forms, series of many magnitudes, console input variants, file names)."""

import math
import random


class Case:
    def __init__(self, name, stdin, files=None, args=None, dirs=None, links=None):
        self.name = name
        self.stdin = stdin
        self.files = files or {}
        self.args = args or []
        self.dirs = dirs or []
        self.links = links or {}


def b(s):
    return s.encode("latin-1") if isinstance(s, str) else s


def data_file(values, eol=b"\n"):
    return b"".join(b(v) + eol for v in values)


def dialogue(name, lag, dims, eol=b"\n"):
    """Standard input for one run: name line, lag line, dimensions line."""
    return b(name) + eol + b(lag) + eol + b(dims) + eol


# Number texts for data lines.

def _exp_text(rng, n):
    style = rng.random()
    if style < 0.75:
        letter = rng.choice("EeDd")
        if n < 0:
            sign = "-"
        else:
            sign = rng.choice(["", "+"])
        digits = str(abs(n))
        if rng.random() < 0.2:
            digits = "0" + digits
        return letter + sign + digits
    # Sign-only exponent: a sign is required.
    return ("-" if n < 0 else "+") + str(abs(n))


def number_text(rng, v):
    """A data-field text whose value is (about) v, in a random form that
    the reading accepts (a long text may be cut at 17 characters, but only
    where the cut leaves a valid field)."""
    from records_in import read_e17, ReadError
    for _ in range(20):
        text = _number_text(rng, v)
        try:
            read_e17(b(text))
            return text
        except ReadError:
            pass
    return "%.6f" % v if abs(v) < 1e9 else "%.5E" % v


def _number_text(rng, v):
    sign = "-" if v < 0 or (v == 0 and math.copysign(1, v) < 0) else ""
    a = abs(v)
    if sign == "" and rng.random() < 0.15:
        sign = "+"
    form = rng.random()
    if a == 0:
        body = rng.choice(["0.", ".0", "0", "0.000", "", "0E5", ".", "00"])
    elif form < 0.45 and 1e-5 <= a < 1e12:
        p = rng.randint(0, 15)
        body = "%.*f" % (p, a)
        if "." not in body:
            body += "."
        if body.startswith("0.") and rng.random() < 0.5:
            body = body[1:]
    elif form < 0.85:
        p = rng.randint(0, 16)
        m, e = ("%.*e" % (p, a)).split("e")
        e = int(e)
        if "." not in m and rng.random() < 0.7:
            m += "."
        if "." not in m:
            # No point: 8 implied decimals are taken from the digits.
            e += 8 - 0
            m = m
        body = m + _exp_text(rng, e)
    else:
        # No point: the last 8 digits are decimals.
        scaled = a * 1e8
        if 1 <= scaled < 1e17:
            body = "%d" % round(scaled)
        else:
            m, e = ("%.*e" % (rng.randint(0, 8), a)).split("e")
            digits = m.replace(".", "")
            e = int(e) - (len(digits) - 1) + 8
            body = digits + _exp_text(rng, e)
    text = sign + body
    return decorate(rng, text)


def decorate(rng, text):
    """Blanks, TABs and leading zeros that the field reading drops, and text
    after the field that it ignores."""
    r = rng.random()
    if r < 0.15 and text:
        i = rng.randint(0, len(text))
        text = text[:i] + rng.choice([" ", "  ", "\t"]) + text[i:]
    elif r < 0.25:
        text = rng.choice([" ", "   ", "\t"]) + text
    elif r < 0.32 and text[:1] not in ("+", "-"):
        text = "0" * rng.randint(1, 3) + text
    r = rng.random()
    if r < 0.08:
        text = text + "," + rng.choice(["5", "abc", ",,", "1.5E3"])
    elif r < 0.16 and len(text) < 17:
        text = text.ljust(17) + rng.choice(["junk", "123", "E5", "\x1a", "x"])
    elif r < 0.2:
        text = text + " " * rng.randint(1, 25)
    return text


def random_mantissa(rng):
    """Digit strings of every length, with and without a point."""
    nd = rng.choice([0, 1, 1, 2, 3, 5, 8, 12, 16, 17, 18, 19, 20, 22])
    digits = "".join(rng.choice("0123456789") for _ in range(nd))
    if rng.random() < 0.3:
        digits = "0" * rng.randint(1, 6) + digits
    r = rng.random()
    if r < 0.6:
        i = rng.randint(0, len(digits))
        digits = digits[:i] + "." + digits[i:]
    text = rng.choice(["", "", "+", "-"]) + digits
    if rng.random() < 0.4:
        text += _exp_text(rng, rng.choice([0, 1, -1, 5, -5, 20, -20, 0, 3, -3, 12, -30,
                                           300, -300, 308, -308, 320, -330, 400, -400,
                                           99, -99]))
    return text


INVALID_LINES = [
    ("abc", 6103), ("1.2.3", 6103), ("1.5E", 6103), ("..", 6102), ("1E400", 6104),
    ("1.5+", 6103), ("1.5e-", 6103), ("--1", 6103), ("+-1.5", 6103), ("1.5x", 6103),
    ("\x1a", 6103), ("1\x00", 6103), ("1.5E3.0", 6103), ("-..5", 6102), ("..5", 6102),
    (".5.", 6103), ("1ED5", 6103), ("E", 6103), ("1.5E+3E2", 6103), ("9.9E308", 6104),
    ("1.8E308", 6104), ("1.7976931348623158E308", None), ("1.797693134862316E308", 6104),
    ("1d", 6103), ("5-", 6103), (" 1 2 . 3 . 4", 6103), ("#5", 6103), ("1.5 E", 6103),
]


# Series.

def series_values(rng, kind, n):
    if kind == "uniform":
        scale = rng.choice([1e-30, 1e-6, 1e-3, 1.0, 1.0, 10.0, 1e3, 1e15])
        return [rng.uniform(-scale, scale) for _ in range(n)]
    if kind == "positive":
        scale = rng.choice([1e-3, 1.0, 100.0])
        return [rng.uniform(0, scale) for _ in range(n)]
    if kind == "henon":
        # Starts near (0.1, 0.1), inside the basin of the attractor; an
        # orbit that escapes anyway is started again.
        while True:
            x, y = 0.1 + rng.uniform(0, 1e-3), 0.1
            out = []
            for i in range(200 + n):
                x, y = 1.0 - 1.4 * x * x + y, 0.3 * x
                if i >= 200:
                    out.append(x)
            if all(abs(v) < 2 for v in out):
                return out
    if kind == "ties":
        return [float(rng.randint(0, rng.choice([1, 3, 5, 100]))) for _ in range(n)]
    if kind == "constant":
        c = rng.choice([0.0, 1.0, 2.5, -3.0, 1e-20])
        return [c] * n
    if kind == "sine":
        w = rng.uniform(0.05, 1.0)
        return [math.sin(w * i) for i in range(n)]
    if kind == "steps":
        # Values that put many pairs on exact level boundaries.
        base = rng.choice([1.0, 2.0, 0.5])
        return [base * 2 ** (rng.randint(-12, 3) / 8) * rng.choice([1, -1, 0])
                for _ in range(n)]
    if kind == "tiny":
        return [rng.uniform(-1, 1) * 2.0 ** rng.randint(-1074, -76) for _ in range(n)]
    if kind == "wide":
        return [rng.choice([-1, 1]) * 10.0 ** rng.uniform(-40, 18) for _ in range(n)]
    raise ValueError(kind)


SERIES_KINDS = ["uniform", "positive", "henon", "ties", "constant", "sine", "steps",
                "wide", "uniform", "henon"]


# Console input variants.

def dims_text(rng, d1, d2):
    forms = [
        "%d %d", "%d,%d", "%d , %d", " %d\t%d ", "%d\n%d", "\n\n%d %d", "%d %d 7",
        "%d, %d, 99", "%d\r\n%d", "  %d  ,  %d  ", "%d\n\n  %d",
    ]
    if d1 == d2 and rng.random() < 0.5:
        return rng.choice(["2*%d", "2*%d 5", " 2*%d,"]) % d1
    f = rng.choice(forms)
    t = f % (d1, d2)
    if rng.random() < 0.2:
        t = radix_form(rng, d1) + rng.choice([" ", ",", "\n"]) + radix_form(rng, d2)
    return t


def radix_form(rng, n):
    r = rng.random()
    if n < 0:
        return "-" + radix_form(rng, -n)
    if r < 0.3:
        return "#%X" % n
    if r < 0.5:
        return "16#%x" % n
    if r < 0.7:
        return "2#" + bin(n)[2:]
    if r < 0.85:
        return "+%d" % n
    return "0#%X" % n


def lag_text(rng, lag):
    f = rng.choice(["%d", " %d", "%d 9", "%d,", "\n%d", "+%d", "%d\t", "1*%d", "%d/"])
    if rng.random() < 0.15:
        return radix_form(rng, lag)
    return f % lag


CONSOLE_ERRORS = [
    # (lag text, dims text, expected code or None when it must read fine)
    ("3.5", "", 6101), ("99999999999", "", 6100), ("0*5", "", 6502), ("1**2", "", 6503),
    ("'ab'", "", 6504), ("(1,2)", "", 6504), ("1#5#", "", 6302), ("40#1", "", 6303),
    ("1#1", "", 6303), ("abc", "", 6101), ("3e2", "", 6101), ("2147483648", "", 6100),
    ("-2147483648", "", 6100), ("-2147483647", "2 1", None), ("#FFFFFFFF", "3 2", None),
    ("#100000000", "", 6100), ("+-3", "", 6101), ("3-", "", 6101), ("65536*1", "", 6502),
    ("65537*1", "1 1", None), ("-1*1", "1 1", None), ("1", "1 2*", None), ("1", ",3", None),
    ("1", "/", None), ("1", "5/", None), ("1", ",,", None), ("1", "2,,", None),
    ("/", "1 1", None), ("", "", 6501), ("1", "", 6501), ("1", "1", 6501),
    ("1", "1 x", 6101), ("1", "3#12", 6101), ("1", "36#Z 1", None), ("1", "37#1", 6303),
    ("1", "#", 6501), ("#", "1 1", None), ("+", "1 -", None), ("1", "1\x1a\r\n", 6501),
    ("1", "\x1a\r\n", 6501), ("\t1\t", "\t1\t1\t", None), ("1", "1 , , 2", None),
    ("1", "2*1*1", 6503), ("1", "1 2\r3", None), ("1 2 3", "1 2", None),
    ("1", " , 2", None), ("1", "2 ,", None), ("1", "* 1", None),
    ("1", "1 \r\n\r\n2", None), ("1", "3*", None), ("1", "2* 1", None),
    ("1", "1'x'", 6101), ("1", "1,'x'", 6504), ("2#102", "", 6101), ("z#1", "", 6101),
]


# Fixed cases.

def fixed_cases():
    yield from _edge_examples()
    yield from _data_syntax_cases()
    yield from _eof_cases()
    yield from _console_cases()
    yield from _name_cases()
    yield from _math_cases()
    yield from _near_boundary_cases()
    yield from random_cases(20260101, 120, 60)


def _edge_examples():
    yield Case("edge-12345", dialogue("s.dat", "1", "1 2"),
               {"s.dat": data_file(["1.", "2.", "3.", "4.", "5."])})
    yield Case("edge-1-1-100-5", dialogue("s.dat", "1", "1 1"),
               {"s.dat": data_file(["1.", "1.", "100.", "5."])})
    yield Case("edge-2-2-2", dialogue("s.dat", "1", "1 1"),
               {"s.dat": data_file(["2.", "2.", "2."])})
    yield Case("edge-0-5-7-sing", dialogue("s.dat", "1", "1 1"),
               {"s.dat": data_file(["0.", "5.", "7."])})
    yield Case("edge-empty-file", dialogue("empty.dat", "1", "1 3"), {"empty.dat": b""})
    yield Case("edge-three-values", dialogue("three.dat", "0", "1 2"),
               {"three.dat": data_file(["1.5", "-2.25", "3.125"])})
    vals = ["%.6f" % math.sin(i) for i in range(5003)]
    yield Case("edge-more-than-5000", dialogue("big.dat", "1000", "5 5"),
               {"big.dat": data_file(vals)})
    yield Case("edge-5000-then-invalid", dialogue("big.dat", "1000", "5 5"),
               {"big.dat": data_file(vals[:5000] + ["abc"])})
    yield Case("edge-5000-no-final-lf", dialogue("big.dat", "1000", "5 5"),
               {"big.dat": data_file(vals[:5000])[:-1]})
    # A repeated value ended by a slash serves both dimensions; as 310 they
    # are refused, which shows that dim2 received it.
    for dims in ("2*3/", "2*310/"):
        yield Case("edge-repeat-then-slash-" + dims[2:-1], dialogue("s.dat", "1", dims),
                   {"s.dat": data_file(["1.", "2.", "4.", "8.", "5."])})
    yield Case("edge-dim2-below-dim1", dialogue("s.dat", "1", "3 2"),
               {"s.dat": data_file(["1.", "2.", "3."])})
    yield Case("edge-dims-negative-lag-below", dialogue("s.dat", "-7", "5 -1"),
               {"s.dat": data_file(["1.", "2.", "3."])})
    yield Case("edge-lag-zero", dialogue("s.dat", "0", "1 3"),
               {"s.dat": data_file(["1.", "4.", "2.", "8.", "5.", "7."])})
    yield Case("edge-lag-dim-beyond-np", dialogue("s.dat", "3", "1 3"),
               {"s.dat": data_file(["1.", "4.", "2.", "8.", "5.", "7."])})
    for k in (1, 6, 7, 8, 10):
        yield Case("edge-dims-1-%d" % k, dialogue("d.dat", "1", "1 %d" % k),
                   {"d.dat": data_file(["%.3f" % math.cos(i * 0.7) for i in range(40)])})
    yield Case("edge-lag-100000", dialogue("s.dat", "100000", "3 2"),
               {"s.dat": data_file(["1."])})
    yield Case("edge-dim1-minus1", dialogue("s.dat", "1", "-1 -2"),
               {"s.dat": data_file(["1."])})
    # 4473 equal values give 10001628 pairs at level 1, shown with the
    # 7 digits of a binary32 count: " 10001630.".
    yield Case("edge-large-count", dialogue("c.dat", "0", "1 1"),
               {"c.dat": data_file(["1.5"] * 4473)})
    # nj = -2147483647: the pass count nj - 2 + 1 is the lowest integer.
    yield Case("edge-lag-int-max-empty", dialogue("e.dat", "2147483647", "1 1"), {"e.dat": b""})
    yield Case("edge-refused-lag", dialogue("s.dat", "-1", "1 2"), {"s.dat": data_file(["1."])})
    yield Case("edge-refused-dim0", dialogue("s.dat", "1", "0 2"), {"s.dat": data_file(["1."])})
    yield Case("edge-refused-dim11", dialogue("s.dat", "1", "1 11"), {"s.dat": data_file(["1."])})
    yield Case("edge-refused-product", dialogue("s.dat", "1073741824", "1 2"),
               {"s.dat": data_file(["1."])})
    yield Case("edge-product-fits", dialogue("s.dat", "1073741823", "1 2"),
               {"s.dat": data_file(["1."])})


def _data_syntax_cases():
    lines = ["1.5", "15", "1.5E3", "1.5e3", "1.5D3", "1.5d3", "1.5E+3", "1.5+3", ".5", "0.5",
             "-0.0", "-", "E5", " " * 17 + "1.5", "1.2345678901234567890", "1,5", "1 234",
             "", "   ", "15E1", "1.5-3", "+.25", "-.25D-2", "000000000000000001", "1E-400",
             "\t1\t.\t5", "12345678901234567", "123456789012345678901", "0.000000000000001",
             ".", "+", "-.", "0E99", "1.5\rjunk", "7" * 17, "9" * 18 + ".", ".1" + "0" * 16 + "1",
             "4.9406564584124654E-324", "2.2250738585072014E-308", "1.7976931348623157E308",
             "1.7976931348623157E+308", "-1.7976931348623157D308", "1E-330", "1E-346",
             "1E314", "1E-999999999999", "1E+0000000000000001", "5" * 16 + "E-8",
             "0.1", "0.2", "0.3", "522.82", "1000000000000001.5", "9007199254740993.",
             "1e23", "8.98846567431158E307", "3.4028235E38", "1.8446744E19"]
    yield Case("data-forms", dialogue("forms.dat", "0", "1 1"),
               {"forms.dat": data_file(lines)})
    yield Case("data-forms-crlf", dialogue("forms.dat", "1", "1 2"),
               {"forms.dat": data_file(lines, b"\r\n")})
    for i, (text, _) in enumerate(INVALID_LINES):
        yield Case("data-invalid-%02d" % i, dialogue("bad.dat", "1", "1 1"),
                   {"bad.dat": data_file(["1.", "2.", text, "3."])})
    # Texts whose value by the 18-digit chain of extended powers of ten
    # differs from the correctly rounded one, visibly in the echo.
    yield Case("data-chain-not-correct", dialogue("chain.dat", "0", "1 1"),
               {"chain.dat": data_file(["7.99420637033E291", "5.8253657808E-125",
                                        "9.3598415097E-222", "8.88649707013E259",
                                        "7.7682195611E-275", "8.96756776098E-18",
                                        "7.986539007090E34", "2.7128468534E-157"])})
    # Values whose 16 digits by the scaling with the 922 * 2**-64 threshold
    # differ from the correctly rounded ones.
    yield Case("data-digits-not-correct", dialogue("dig.dat", "0", "1 1"),
               {"dig.dat": data_file(["9.79725440534E216", "6.85493847379E142",
                                      "9.3399901543E-271", "7.48233842443E-95",
                                      "7.157076296685E52", "9.99168428671E250",
                                      "9.00542094460E210", "9.34491978696E286",
                                      "522.82", "0.12344999999999996"[:17]])})
    # The reading stops after 17 characters even inside a number.
    yield Case("data-17-cut", dialogue("cut.dat", "0", "1 1"),
               {"cut.dat": data_file(["1234567890123456.7", "-1234567890123456789", "1.5" + " " * 14 + "E3",
                                      " " * 16 + "12", "1." + " " * 14 + "5X"])})


def _eof_cases():
    body = b"1.5\n2.5\n-3.5"
    yield Case("eof-no-final-lf", dialogue("e.dat", "1", "1 1"), {"e.dat": body})
    yield Case("eof-ctrl-z", dialogue("e.dat", "1", "1 1"), {"e.dat": body + b"\n\x1a\x1a"})
    yield Case("eof-ctrl-z-no-lf", dialogue("e.dat", "1", "1 1"), {"e.dat": body + b"\x1a"})
    yield Case("eof-nul", dialogue("e.dat", "1", "1 1"), {"e.dat": body + b"\n\x00\x1a\x00"})
    yield Case("eof-ctrl-z-line-middle", dialogue("e.dat", "1", "1 1"),
               {"e.dat": b"1.5\n\x1a\n2.5\n"})
    yield Case("eof-ctrl-z-last-line", dialogue("e.dat", "1", "1 1"),
               {"e.dat": b"1.5\n\x1a\n"})
    yield Case("eof-crlf-last", dialogue("e.dat", "1", "1 1"), {"e.dat": b"1.5\r\n2.5\r\n"})
    yield Case("eof-empty-lines", dialogue("e.dat", "1", "1 1"), {"e.dat": b"\n\n\n"})
    yield Case("eof-lone-cr", dialogue("e.dat", "1", "1 1"), {"e.dat": b"1.5\r2.5\n3.5\r\n"})
    yield Case("eof-last-cr", dialogue("e.dat", "0", "1 1"), {"e.dat": b"1.5\n2.5\n\r"})
    yield Case("eof-last-blank", dialogue("e.dat", "0", "1 1"), {"e.dat": b"1.5\n2.5\n "})
    yield Case("eof-last-blank-ctrl-z", dialogue("e.dat", "0", "1 1"),
               {"e.dat": b"1.5\n2.5\n \x1a"})
    yield Case("eof-ctrl-z-inside-last", dialogue("e.dat", "0", "1 1"),
               {"e.dat": b"1.5\n2.5\x1a3\x1a"})
    yield Case("eof-only-ctrl-z", dialogue("e.dat", "1", "1 1"), {"e.dat": b"\x1a\x1a\x1a"})
    files = {"s.dat": data_file(["1.", "2.", "4.", "3."])}
    yield Case("stdin-no-final-lf", b"s.dat\n1\n1 2", files)
    yield Case("stdin-ctrl-z-end", b"s.dat\n1\n1 2\n\x1a\x1a", files)
    yield Case("stdin-crlf", b"s.dat\r\n1\r\n1 2\r\n", files)
    yield Case("stdin-ctrl-z-line-name", b"s.dat\x1a\r\n1\n1 2\n", files)
    yield Case("stdin-ctrl-z-line-lag", b"s.dat\n\x1a\r\n1 2\n", files)
    yield Case("stdin-empty", b"", files)
    yield Case("stdin-name-only", b"s.dat\n", files)
    yield Case("stdin-nul-end", b"s.dat\n1\n1 2\x00\x00", files)


def _console_cases():
    files = {"s.dat": data_file(["1.", "2.5", "4.", "3.", "-1.25", "6.", "0.5"])}
    for i, (lag, dims, _) in enumerate(CONSOLE_ERRORS):
        stdin = b"s.dat\n" + b(lag) + (b"\n" if lag or dims else b"") + b(dims) + \
            (b"\n" if dims and not dims.endswith("\n") else b"")
        yield Case("console-%02d" % i, stdin, files)
    rng = random.Random(5)
    for i in range(30):
        d1 = rng.randint(1, 4)
        d2 = d1 + rng.randint(-1, 3)
        lag = rng.randint(0, 3)
        stdin = b"s.dat\n" + b(lag_text(rng, lag)) + b"\n" + b(dims_text(rng, d1, d2)) + b"\n"
        yield Case("console-variant-%02d" % i, stdin, files)


def _name_cases():
    data = data_file(["1.", "3.", "2.", "5."])
    yield Case("name-missing", dialogue("nosuch.dat", "1", "1 1"), {"s.dat": data})
    yield Case("name-missing-dir", dialogue("nodir/x.dat", "1", "1 1"), {"s.dat": data})
    yield Case("name-blanks-around", dialogue("   s.dat   ", "1", "1 1"), {"s.dat": data})
    yield Case("name-leading-blanks", dialogue("  run1.dat", "1", "1 1"), {"run1.dat": data})
    yield Case("name-series", dialogue("series", "1", "1 1"), {"series": data})
    yield Case("name-abc", dialogue("abc", "1", "1 1"), {"abc": data})
    yield Case("name-two-chars", dialogue("ab", "1", "1 1"), {"ab": data})
    yield Case("name-blank-ab", dialogue("  ab", "1", "1 1"), {"ab": data})
    yield Case("name-26-chars", dialogue("abcdefghijklmnopqrstuvwxyz", "1", "1 1"),
               {"abcdefghijklmnopqrst": data})
    yield Case("name-20-chars", dialogue("abcdefghijklmnop.dat", "1", "1 1"),
               {"abcdefghijklmnop.dat": data})
    yield Case("name-inner-blank", dialogue("my data.dat", "1", "1 1"), {"my data.dat": data})
    yield Case("name-subdir", dialogue("sub/s.dat", "1", "1 1"), {"sub/s.dat": data})
    yield Case("name-tab", dialogue("\ts.dat", "1", "1 1"), {"s.dat": data})
    yield Case("name-existing-results", dialogue("s.dat", "1", "1 1"),
               {"s.dat": data, "s.M": b"old content that is much longer\r\n" * 400})
    yield Case("name-results-kept-on-error", dialogue("s.dat", "x", "1 1"),
               {"s.dat": data, "s.M": b"old\r\n"})
    yield Case("name-results-is-data", dialogue("sdat", "1", "1 1"), {"sM": data},
               links={"sdat": "sM"})
    yield Case("name-data-is-dir", dialogue("ddir", "1", "1 1"), {"s.dat": data}, dirs=["ddir"])
    yield Case("name-results-is-dir", dialogue("outdat", "1", "1 1"), {"outdat": data},
               dirs=["outM"])
    yield Case("name-results-is-data-blanks", dialogue("  M", "1", "1 1"), {"M": data})
    yield Case("name-results-is-data-subdir", dialogue("sub/pdat", "1", "1 1"),
               {"sub/pM": data}, links={"sub/pdat": "pM"})
    yield Case("name-arg", b"\n1\n1 1\n", {"s.dat": data}, args=["s.dat"])
    yield Case("name-arg-blanks", b"\n1\n1 1\n", {"s.dat": data}, args=["  s.dat  "])
    yield Case("name-arg-unused", dialogue("s.dat", "1", "1 1"), {"s.dat": data, "t.dat": data},
               args=["t.dat"])
    yield Case("name-arg-two-chars", b"\n1\n1 1\n", {"ab": data}, args=["ab"])
    yield Case("name-arg-long", b"\n1\n1 1\n", {"a" * 26 + ".d": data}, args=["a" * 26 + ".d"])
    yield Case("name-arg-26", b"\n1\n1 1\n", {"a" * 22 + ".dat": data}, args=["a" * 22 + ".dat"])
    yield Case("name-arg-27", b"\n1\n1 1\n", {"a" * 23 + ".dat": data}, args=["a" * 23 + ".dat"])
    yield Case("name-arg-missing", b"\n1\n1 1\n", {"s.dat": data}, args=["nope.dat"])
    yield Case("name-arg-blank", b"\n \ns.dat\n1\n1 1\n", {"s.dat": data}, args=["   "])
    yield Case("name-arg-85", b"\n1\n1 1\n", {"s.dat": data}, args=["a" * 85])
    yield Case("name-arg-80-blanks", b"\n\ns.dat\n1\n1 1\n", {"s.dat": data},
               args=[" " * 80 + "s.dat"])
    yield Case("name-arg-second-unused", b"\n1\n1 1\n", {"s.dat": data, "t.dat": data},
               args=["s.dat", "t.dat"])
    yield Case("name-lone-cr", b"s.dat\rjunk\n1\n1 1\n", {"s.dat": data})
    yield Case("name-long-line", b"s.dat" + b" " * 300 + b"x\n1\n1 1\n", {"s.dat": data})
    yield Case("name-prompt", b"\ns.dat\n1\n1 1\n", {"s.dat": data})
    yield Case("name-prompt-repeat", b"\n\n   \n\r\n s.dat \n1\n1 1\n", {"s.dat": data})
    yield Case("name-prompt-eof", b"\n\n", {"s.dat": data})
    yield Case("name-prompt-two-chars", b"\nab\n1\n1 1\n", {"ab": data})
    yield Case("name-prompt-missing", b"\nnope\n1\n1 1\n", {"s.dat": data})


# Series (z1, 0, y) whose pair (2, 3) has r within two units in the last
# place of an integer (found by a search with the model's arithmetic): the
# level of that pair depends on the last bit of the logarithms.
NEAR_BOUNDARY = [
    ("1.208569", "7.139384227876413"), ("1.083691", "9.053359283178858"),
    ("1.316910", "7.779387564040258"), ("1.098841", "5.005390111178806"),
    ("1.922295", ".2300995132251044"), ("1.975264", "8.997631767939646"),
]


def _near_boundary_cases():
    for i, (z1, y) in enumerate(NEAR_BOUNDARY):
        yield Case("near-boundary-%d" % i, dialogue("n.dat", "0", "1 1"),
                   {"n.dat": data_file([z1, "0.", y])})


def _math_cases():
    yield Case("math-zero-series", dialogue("z.dat", "1", "1 2"),
               {"z.dat": data_file(["0."] * 10)})
    yield Case("math-zero-nj1", dialogue("z.dat", "1", "1 1"), {"z.dat": data_file(["0.", "0."])})
    yield Case("math-tiny-squares", dialogue("z.dat", "0", "1 1"),
               {"z.dat": data_file(["2.6E-23", "-2.6E-23", "1E-30"])})
    yield Case("math-subnormal-zmax", dialogue("z.dat", "0", "1 1"),
               {"z.dat": data_file(["3E-23", "-1E-23", "2E-23", "5E-24"])})
    yield Case("math-zmax-overflow", dialogue("o.dat", "0", "1 1"),
               {"o.dat": data_file(["1.", "1.8447E19", "2."])})
    yield Case("math-zmax-just-fits", dialogue("o.dat", "0", "1 1"),
               {"o.dat": data_file(["1.", "1.8446743E19", "2."])})
    yield Case("math-dist-overflow", dialogue("o.dat", "0", "1 1"),
               {"o.dat": data_file(["1.", "2.", "1E200"])})
    yield Case("math-dist-overflow-later-row", dialogue("o.dat", "0", "1 1"),
               {"o.dat": data_file(["1.", "-1.5E154", "1.4E154", "3."])})
    yield Case("math-dist-overflow-dim2", dialogue("o.dat", "1", "1 2"),
               {"o.dat": data_file(["1.", "2.", "1.3E154", "-1.3E154", "1."])})
    yield Case("math-zero-then-overflow", dialogue("o.dat", "0", "1 1"),
               {"o.dat": data_file(["0.", "1E300"])})
    yield Case("math-huge-dist-fits", dialogue("o.dat", "0", "1 1"),
               {"o.dat": data_file(["1.", "2.", "1E150", "-1E150"])})


# Random cases.

def random_cases(seed, count, max_np):
    """count cases (0: without end) drawn from every family."""
    rng = random.Random(seed)
    i = 0
    families = [(_rand_series, 6), (_rand_numbers, 3), (_rand_invalid, 1),
                (_rand_console, 2), (_rand_names, 1), (_rand_math, 1),
                (_rand_echo, 2), (_rand_console_lines, 2), (_rand_console_soup, 2),
                (_rand_boundary, 2)]
    total = sum(w for _, w in families)
    while count == 0 or i < count:
        pick = rng.uniform(0, total)
        for fam, w in families:
            pick -= w
            if pick <= 0:
                break
        case_rng = random.Random(rng.getrandbits(64))
        case = fam(case_rng, max_np)
        case.name = "%s-%d-%d" % (case.name, seed, i)
        yield case
        i += 1


def _pick_dims(rng):
    r = rng.random()
    if r < 0.75:
        d1 = rng.randint(1, 10)
        d2 = min(10, d1 + rng.choice([0, 0, 1, 1, 2, 3, 9]))
    elif r < 0.9:
        d1 = rng.randint(1, 10)
        d2 = d1 - rng.randint(1, 5)
    else:
        d1 = rng.choice([0, -1, 1, 5, 11])
        d2 = rng.choice([0, 1, 10, 11, 12, -3])
    return d1, d2


def _rand_name(rng):
    stem = rng.choice(["data", "s", "series", "run1", "x", "henon", "a_b", "v2"])
    ext = rng.choice([".dat", ".txt", ".d", "", ".series"])
    return stem + ext if len(stem + ext) >= 3 else stem + ext + "xyz"


def _eol(rng):
    return rng.choice([b"\n", b"\n", b"\n", b"\r\n"])


def _data_bytes(rng, texts):
    eol = _eol(rng)
    if rng.random() < 0.1:
        # Long lines: only the first 17 characters count, and records
        # straddle the 1024-byte blocks of the file unit.
        texts = [t.ljust(17) + "x" * rng.choice([0, 1, 200, 1100, 2500])
                 if len(t) <= 17 else t for t in texts]
    data = b"".join(b(t) + (eol if rng.random() > 0.02 else _eol(rng)) for t in texts)
    r = rng.random()
    if r < 0.1 and data.endswith(eol):
        data = data[:-len(eol)]
    elif r < 0.2:
        data += rng.choice([b"\x1a", b"\x1a\x1a\x1a", b"\x00", b"\x1a\x00"])
    return data


def _series_dialogue(rng, name, np_):
    d1, d2 = _pick_dims(rng)
    lag = rng.choice([0, 1, 1, 1, 2, 3, 4, 5])
    if rng.random() < 0.05:
        lag = -rng.randint(1, 3)
    eol = _eol(rng)
    if rng.random() < 0.5:
        lt, dt = str(lag), "%d %d" % (d1, d2)
    else:
        lt, dt = lag_text(rng, lag), dims_text(rng, d1, d2)
    data = b(name) + eol + b(lt) + eol + b(dt) + eol
    if rng.random() < 0.05:
        data = data[:-len(eol)]
    return data


def _rand_series(rng, max_np):
    kind = rng.choice(SERIES_KINDS)
    r = rng.random()
    np_ = rng.randint(0, 12) if r < 0.2 else rng.randint(10, max(10, max_np))
    vals = series_values(rng, kind, np_)
    texts = [number_text(rng, v) for v in vals]
    name = _rand_name(rng)
    return Case("series-" + kind, _series_dialogue(rng, name, np_),
                {name: _data_bytes(rng, texts)})


def _rand_numbers(rng, max_np):
    n = rng.randint(1, 40)
    texts = [decorate(rng, random_mantissa(rng)) for _ in range(n)]
    # Drop texts that the reading refuses so that the series loads.
    from records_in import read_e17, ReadError
    good = []
    for t in texts:
        try:
            read_e17(b(t))
            good.append(t)
        except ReadError:
            pass
    name = _rand_name(rng)
    return Case("numbers", _series_dialogue(rng, name, len(good)),
                {name: _data_bytes(rng, good)})


def _rand_invalid(rng, max_np):
    n = rng.randint(0, 8)
    texts = [number_text(rng, rng.uniform(-10, 10)) for _ in range(n)]
    if rng.random() < 0.5:
        bad = rng.choice(INVALID_LINES)[0]
    else:
        bad = random_mantissa(rng) + rng.choice(["x", ".", "+", "E", "..", "\x1a", "-", "d+"])
    texts.insert(rng.randint(0, n), decorate(rng, bad) if rng.random() < 0.3 else bad)
    name = _rand_name(rng)
    return Case("invalid", _series_dialogue(rng, name, n + 1), {name: _data_bytes(rng, texts)})


def _rand_console(rng, max_np):
    name = _rand_name(rng)
    vals = series_values(rng, "henon", rng.randint(3, 30))
    files = {name: data_file(["%.10f" % v for v in vals])}
    if rng.random() < 0.5:
        lag, dims, _ = rng.choice(CONSOLE_ERRORS)
        stdin = b(name) + b"\n" + b(lag) + b"\n" + b(dims) + b"\n"
    else:
        pieces = []
        for _ in range(rng.randint(1, 6)):
            pieces.append(rng.choice(["1", "2", "3", "0", "-1", "12", "2*3", "3*", "*2", ",", " ",
                                      "/", "\n", "\t", "#A", "2#11", "+", "-", ",,", "10",
                                      "\r\n", "'q'", "1.5", "x", "99999999999", "2*", "0#3"]))
        text = "".join(pieces)
        stdin = b(name) + b"\n" + b(text) + b"\n" + b(dims_text(rng, 1, 2)) + b"\n"
    return Case("console", stdin, files)


def _rand_names(rng, max_np):
    data = data_file(["%.4f" % rng.uniform(-1, 1) for _ in range(rng.randint(0, 20))])
    r = rng.random()
    if r < 0.3:
        real = _rand_name(rng)
        typed = " " * rng.randint(0, 3) + real + " " * rng.randint(0, 8)
        return Case("names-blanks", dialogue(typed, "1", "1 2"), {real: data})
    if r < 0.5:
        real = "".join(rng.choice("abcdefghij.-_") for _ in range(rng.randint(21, 30)))
        real = "q" + real
        return Case("names-long", dialogue(real, "1", "1 1"), {real[:20]: data})
    if r < 0.7:
        real = _rand_name(rng)
        return Case("names-arg", b"\n1\n1 1\n", {real: data}, args=[real])
    if r < 0.85:
        real = _rand_name(rng)
        return Case("names-prompt", b"\n" + b"\n" * rng.randint(0, 3) + b(real) + b"\n1\n1 1\n",
                    {real: data})
    real = _rand_name(rng)
    return Case("names-missing", dialogue(real + "x", "1", "1 1"), {real: data})


def _rand_math(rng, max_np):
    r = rng.random()
    n = rng.randint(2, 30)
    if r < 0.3:
        vals = ["0."] * n
    elif r < 0.5:
        vals = ["%.3E" % (rng.uniform(-1, 1) * 2.0 ** -80) for _ in range(n)]
    elif r < 0.75:
        vals = ["%.3f" % rng.uniform(-5, 5) for _ in range(n)]
        vals[rng.randrange(n)] = rng.choice(["1.9E19", "-2E19", "1E30", "1.8446744E19"])
    else:
        vals = ["%.3f" % rng.uniform(-5, 5) for _ in range(n)]
        vals[rng.randrange(n)] = rng.choice(["1E200", "-1.4E154", "1.35E154", "1E308"])
    name = _rand_name(rng)
    return Case("math", _series_dialogue(rng, name, n), {name: data_file(vals)})


def _rand_echo(rng, max_np):
    """Ten values of every magnitude for the echo: 16 or 17 digits with an
    exponent that keeps the text within 17 characters."""
    texts = []
    for _ in range(rng.randint(10, 14)):
        e = rng.randint(-340, 310)
        et = "E%d" % e
        room = 17 - len(et) - 1
        nd = rng.randint(max(1, room - 3), room)
        digits = str(rng.randint(1, 9)) + "".join(rng.choice("0123456789")
                                                   for _ in range(nd - 1))
        if rng.random() < 0.3:
            # Runs of 9s and 0s and a 5 near the end make near-ties.
            tail = rng.choice(["5", "50", "49", "51", "9999", "0001", "4999", "5001"])
            digits = digits[:max(1, nd - len(tail))] + tail
        i = rng.randint(1, len(digits))
        text = rng.choice(["", "-"]) + digits[:i] + "." + digits[i:] + et
        texts.append(text[:17])
    name = _rand_name(rng)
    return Case("echo", dialogue(name, str(rng.randint(0, 2)), "1 %d" % rng.randint(1, 3)),
                {name: data_file(texts)})


def _rand_console_lines(rng, max_np):
    """Console lines with long runs of blanks and several lines, so that
    values straddle the console unit's pieces."""
    name = _rand_name(rng)
    files = {name: data_file(["%.6f" % math.sin(i * 1.3) for i in range(rng.randint(5, 40))])}

    def pad():
        return rng.choice(["", " ", " " * rng.randint(100, 300), "\t" * rng.randint(1, 140),
                           "\n" * rng.randint(1, 3), " ,", "\r\n"])

    lag = rng.randint(0, 3)
    d1 = rng.randint(1, 4)
    d2 = d1 + rng.randint(0, 2)
    name_line = name
    if rng.random() < 0.3:
        name_line = name + " " * rng.randint(1, 200) + "ignored"
    lag_line = pad() + str(lag) + rng.choice([" ", "\n", ","]) + pad()
    dims = pad() + str(d1) + rng.choice([" ", ",", "\n", " , "]) + pad() + str(d2) + pad()
    stdin = b(name_line) + b"\n" + b(lag_line) + b"\n" + b(dims) + b"\n"
    return Case("console-lines", stdin, files)


SOUP = ["1", "2", "3", "0", "-1", "+2", "10", "11", "2*3", "3*", "2*", "*2", "3*1", "2*,",
        ",", ", ", " ,", " ", "\t", "/", "\n", "\r\n", "#A", "#a", "2#11", "8#7", "36#z",
        "0#3", "+#2", "-#1", "#", "+", "-", "''", "'x'", "(1,2)", "1.5", "x", "1e2",
        "99999999999", "4294967295", "#FFFFFFFF", "#80000000", "-#80000000", "65535*1",
        "65536*2", "1*1*1", "2*/", "1#", "37#1", "\x00", "\x1a", "1\x1a\r\n", "\r"]


def _rand_console_soup(rng, max_np):
    """Random token sequences for the lag and dimension reads."""
    name = _rand_name(rng)
    files = {name: data_file(["%.5f" % math.cos(i * 0.9) for i in range(rng.randint(4, 25))])}
    soup = "".join(rng.choice(SOUP) + rng.choice(["", " ", " ", ",", "\n"])
                   for _ in range(rng.randint(1, 10)))
    return Case("console-soup", b(name) + b"\n" + b(soup) + b"\n", files)


def big_cases(seed, count):
    """Long series (1000 to 5000 values) for long campaigns: the program's
    counting over millions of pairs, against the model's."""
    rng = random.Random(seed)
    for i in range(count):
        kind = rng.choice(["henon", "uniform", "sine", "ties", "wide", "positive"])
        np_ = rng.randint(1000, 5000)
        vals = series_values(rng, kind, np_)
        texts = [number_text(rng, v) for v in vals]
        lag = rng.randint(0, 5)
        d1 = rng.randint(1, 4)
        d2 = min(10, d1 + rng.randint(0, 2))
        name = _rand_name(rng)
        yield Case("big-%s-%d-%d" % (kind, seed, i), dialogue(name, str(lag), "%d %d" % (d1, d2)),
                   {name: _data_bytes(rng, texts)})


BIN_WIDTH = 0.17328678288346663


def _sixteen_digits(v, step):
    """A 17-character text of v (0.1 <= v < 10) with 16 significant
    digits, moved by `step` units of its last digit."""
    if v < 1:
        n = int(round(v * 1e16)) + step
        return "." + str(n).rjust(16, "0")
    n = int(round(v * 1e15)) + step
    t = str(n)
    return t[0] + "." + t[1:]


def _rand_boundary(rng, max_np):
    """Pairs whose r lies within about 1e-13 of a level step: (Z, 0, y...)
    with lag 0 and dimension 1, so that zmax is Z squared and the pair of
    0 with y has squared distance y squared."""
    z = rng.uniform(2.0, 9.0)
    z_text = "%.6f" % z
    zmax = float(__import__("struct").unpack("f", __import__("struct").pack("f", z * z))[0])
    ys = []
    # The last vector is not scanned for zmax, so its value may lie above
    # it (a level above 75).
    steps = [rng.randint(-24, -1) for _ in range(rng.randint(3, 25))] + [rng.randint(1, 5)]
    for m in steps:
        y0 = math.sqrt(zmax * math.exp(BIN_WIDTH * (m + 0.5)) - 1e-8)
        if not 0.1 <= y0 < 10:
            continue
        ys.append(_sixteen_digits(y0, rng.randint(-40, 40)))
    name = _rand_name(rng)
    return Case("boundary", dialogue(name, "0", "1 1"),
                {name: data_file([z_text, "0."] + ys)})
