"""Decimal digits of binary64 values by scaling in extended precision, and
the cutting back of a digit string; then the texts built from them: the
fixed field Fw.d, the integer field Iw and the free-form item texts."""

import struct

import x87

# Scaling constants: 10**j and 10**-j rounded to the extended format for the
# octal digits of a decimal exponent up to 324.
_STEPS = list(range(1, 8)) + list(range(8, 57, 8)) + list(range(64, 321, 64))
POS = {j: x87.pow10_ext(j) for j in _STEPS}
NEG = {j: x87.pow10_ext(-j) for j in _STEPS}
TENTH = x87.pow10_ext(-1)
# 1 - 922 * 2**-64, the threshold of the range correction.
_THRESHOLD = x87.normalize(((1 << 64) - 922, -64))


class DecimalDigits:
    __slots__ = ("negative", "exponent", "special", "digits", "limit")

    def __init__(self, negative, exponent, special, digits, limit):
        self.negative = negative
        self.exponent = exponent
        self.special = special
        self.digits = digits
        self.limit = limit

    def __repr__(self):
        return "DecimalDigits(%r, %r, %r, %r, %r)" % (
            self.negative, self.exponent, self.special, self.digits,
            self.limit)


def double_bits(x):
    return struct.unpack("<Q", struct.pack("<d", x))[0]


def convert_to_decimal(x, limit=16):
    """x is a Python float (binary64; a binary32 value passes widened with
    limit 7)."""
    bits = double_bits(x)
    sign = bits >> 63
    biased = (bits >> 52) & 0x7FF
    frac = bits & ((1 << 52) - 1)
    if bits & ~(1 << 63) == 0:
        return DecimalDigits(False, 0, None, "0", limit)
    if biased == 0x7FF:
        if frac & ((1 << 48) - 1):
            text = "1#NAN"
        elif (frac >> 48) == 0:
            text = "1#INF"
        elif (bits >> 48) == 0xFFF8:
            text = "1#IND"
        else:
            text = "1#NAN"
        return DecimalDigits(False, 0, text, text, limit)
    # a = M * 2**(E - 16446) with 2**63 <= M < 2**64.
    if biased == 0:
        m, e2 = frac, -1074
    else:
        m, e2 = frac | (1 << 52), biased - 1075
    shift = 64 - m.bit_length()
    M = m << shift
    e2 -= shift
    E = e2 + 16446
    t = M >> 56
    k = ((19728 * E + 77 * (E // 256) + 154 * t - 4852) >> 16) - 4931
    s = (M, e2)
    if k != 0:
        table = NEG if k > 0 else POS
        ak = abs(k)
        for j in (ak % 8, 8 * ((ak // 8) % 8), 64 * (ak // 64)):
            if j:
                s = x87.mul(s, table[j])
    if x87.compare(s, _THRESHOLD) >= 0:
        k += 1
        s = x87.mul(s, TENTH)
    # D = floor((s + 922 * 2**-64) * 10**16), exactly.
    num = x87.to_fraction(s) + x87.to_fraction((922, -64))
    D = (num * 10 ** 16).__floor__()
    assert 10 ** 15 <= D < 10 ** 16, (x, D)
    digits = str(D).rstrip("0")
    return DecimalDigits(bool(sign), k, None, digits, limit)


def round_to_digits(r, n):
    """Keeps the first n significant digits of r in place; returns carried."""
    n = min(n, r.limit)
    if n < 0:
        r.digits = ""
        r.negative = False
        return False
    if len(r.digits) <= n:
        return False
    c = int(r.digits[n])
    if c < 5:
        r.digits = r.digits[:n]
        if n == 0:
            r.negative = False
        return False
    if n == 0:
        r.digits = "1"
        r.exponent += 1
        return True
    kept = list(r.digits[:n])
    i = n - 1
    while i >= 0:
        if kept[i] == "9":
            kept[i] = "0"
            i -= 1
        else:
            kept[i] = chr(ord(kept[i]) + 1)
            break
    if i < 0:
        r.digits = "1" + "0" * n
        r.exponent += 1
        return True
    r.digits = "".join(kept)
    return False


def fixed_field(x, w, d, limit=16):
    """Fw.d of a binary64 value (limit 16) or a binary32 value (limit 7)."""
    r = convert_to_decimal(x, limit)
    if r.special is not None:
        text = r.special
    else:
        e = r.exponent
        N = d + e
        B = e
        if N < 0:
            N = 0
            B = -d
            r.digits = ""
            r.negative = False
        else:
            if round_to_digits(r, N):
                B += 1
                N += 1
        digits = r.digits
        # A rounded digit string with no nonzero digit left shows no sign.
        if r.negative and digits.strip("0") == "":
            r.negative = False
        pos = [0]

        def take(count):
            out = []
            for _ in range(count):
                out.append(digits[pos[0]] if pos[0] < len(digits) else "0")
                pos[0] += 1
            return "".join(out)

        parts = []
        if r.negative:
            parts.append("-")
        if B > 0:
            parts.append(take(B))
        elif B == 0 and N == 0:
            parts.append("0")
        parts.append(".")
        after = 0
        if B < 0:
            parts.append("0" * min(-B, d))
            after = min(-B, d)
        parts.append(take(d - after))
        text = "".join(parts)
    if len(text) > w:
        return "*" * w
    return text.rjust(w)


def integer_text(n):
    return str(n)


def integer_field(n, w):
    text = integer_text(n)
    if len(text) > w:
        return "*" * w
    return text.rjust(w)


def real_text(x):
    """Free-form text of a binary64 value."""
    r = convert_to_decimal(x)
    if r.special is not None:
        return r.special + "." * (22 - len(r.special))
    e = r.exponent
    sign = "-" if r.negative else ""
    if 1 <= e <= 7:
        ds = r.digits.ljust(e + 15, "0")
        return sign + ds[:e] + "." + ds[e:e + 15]
    ds = r.digits.ljust(16, "0")
    ex = 0 if r.digits == "0" else e - 1
    return "%s%s.%sE%s%03d" % (sign, ds[0], ds[1:16], "-" if ex < 0 else "+",
                               abs(ex))
