"""Exact binary floating-point arithmetic on Python integers.

A finite value is a pair (m, e) meaning m * 2**e with m a signed integer.
Every operation forms the exact result first and then rounds it once, to
nearest with ties to even, to the precision of the target format:

    EXT  64-bit significand, 15-bit exponent (the x87 extended format)
    F64  IEEE binary64
    F32  IEEE binary32

Rounding to F64/F32 honours their subnormal range (the quantum never drops
below the smallest subnormal) and reports overflow by raising Overflow. The
sign of zero is not kept: nothing this program prints can show it.
"""

from decimal import Decimal, localcontext
from fractions import Fraction
import math


class Overflow(ArithmeticError):
    """A rounded result is too large for its format."""


class Format:
    def __init__(self, name, prec, min_quantum_exp, max_exp):
        self.name = name
        self.prec = prec
        # Smallest exponent of the unit in the last place (subnormal quantum).
        self.min_quantum_exp = min_quantum_exp
        # Values with magnitude >= 2**max_exp after rounding overflow.
        self.max_exp = max_exp


EXT = Format("ext", 64, -16445, 16384)
F64 = Format("f64", 53, -1074, 1024)
F32 = Format("f32", 24, -149, 128)

ZERO = (0, 0)


def normalize(v):
    """Strips trailing zero bits so equal values have equal pairs."""
    m, e = v
    if m == 0:
        return ZERO
    tz = (m & -m).bit_length() - 1
    return (m >> tz, e + tz)


def round_exact(m, e, fmt, sticky=False):
    """Rounds m * 2**e (plus a positive amount below one unit of m's last
    bit when sticky) to fmt."""
    if m == 0 and not sticky:
        return ZERO
    neg = m < 0
    a = -m if neg else m
    if sticky:
        # Two extra bits keep the sticky part strictly below the rounding
        # position without touching ties.
        a = (a << 2) | 1
        e -= 2
    n = a.bit_length()
    shift = n - fmt.prec
    if e + shift < fmt.min_quantum_exp:
        shift = fmt.min_quantum_exp - e
    if shift > 0:
        q = a >> shift
        rem = a - (q << shift)
        half = 1 << (shift - 1)
        if rem > half or (rem == half and (q & 1)):
            q += 1
        a = q
        e += shift
    if a and a.bit_length() + e > fmt.max_exp:
        raise Overflow(fmt.name)
    if a == 0:
        return ZERO
    return normalize((-a if neg else a, e))


def rnd(v, fmt):
    return round_exact(v[0], v[1], fmt)


def add(a, b, fmt=EXT):
    (ma, ea), (mb, eb) = a, b
    if ma == 0:
        return rnd(b, fmt)
    if mb == 0:
        return rnd(a, fmt)
    if ea < eb:
        return round_exact(ma + (mb << (eb - ea)), ea, fmt)
    return round_exact((ma << (ea - eb)) + mb, eb, fmt)


def neg(a):
    return (-a[0], a[1])


def sub(a, b, fmt=EXT):
    return add(a, neg(b), fmt)


def mul(a, b, fmt=EXT):
    return round_exact(a[0] * b[0], a[1] + b[1], fmt)


def div(a, b, fmt=EXT):
    (ma, ea), (mb, eb) = a, b
    if mb == 0:
        raise ZeroDivisionError
    if ma == 0:
        return ZERO
    sign = -1 if (ma < 0) != (mb < 0) else 1
    ma, mb = abs(ma), abs(mb)
    # Enough quotient bits for the format plus guard bits.
    k = max(0, fmt.prec + 3 - (ma.bit_length() - mb.bit_length()))
    q, r = divmod(ma << k, mb)
    return round_exact(sign * q, ea - eb - k, fmt, sticky=(r != 0))


def compare(a, b):
    """-1, 0 or 1 as a < b, a == b, a > b."""
    d = to_fraction(a) - to_fraction(b)
    return (d > 0) - (d < 0)


def from_float(x):
    """The exact pair of a finite Python float (binary64)."""
    if x == 0:
        return ZERO
    m, e = math.frexp(x)
    return normalize((int(m * (1 << 53)), e - 53))


def to_float(v):
    """A pair that is exactly a binary64 value, as a Python float."""
    return math.ldexp(v[0], v[1]) if v[0] else 0.0


def from_int(n):
    return normalize((n, 0))


def from_fraction(q, fmt):
    """Rounds a rational number to fmt."""
    if q == 0:
        return ZERO
    num, den = q.numerator, q.denominator
    return div((num, 0), (den, 0), fmt)


def to_fraction(v):
    m, e = v
    return Fraction(m) * (Fraction(2) ** e)


def trunc_int(v):
    """Conversion to an integer, truncating toward zero."""
    m, e = v
    if e >= 0:
        return m << e
    return -((-m) >> -e) if m < 0 else m >> -e


def ulp_ext(v):
    """One unit in the last place of a nonzero extended value."""
    m, e = v
    return (1, e + abs(m).bit_length() - 64)


def next_ext(v, steps):
    """The extended value `steps` units in the last place away from v
    (v nonzero; stays within the binade of v for small steps)."""
    u = ulp_ext(v)
    return add(v, (steps * u[0], u[1]))


def bits64(v):
    """IEEE binary64 bit pattern of a pair that is a binary64 value."""
    import struct
    return struct.unpack("<Q", struct.pack("<d", to_float(v)))[0]


# Natural logarithm rounded correctly to the extended format.

_LN2_CACHE = {}


def _ln2(prec):
    if prec not in _LN2_CACHE:
        with localcontext() as ctx:
            ctx.prec = prec
            _LN2_CACHE[prec] = Decimal(2).ln()
    return _LN2_CACHE[prec]


def ln_ext(v):
    """ln of a positive pair, correctly rounded to 64 significant bits."""
    m, e = normalize(v)
    if m <= 0:
        raise ValueError("ln of a value that is not positive")
    if m == 1 and e == 0:
        return ZERO
    # ln(m * 2**e) = ln(m) + e*ln(2); widen the precision until the error
    # bound no longer straddles a rounding boundary.
    for digits in (60, 120, 400):
        with localcontext() as ctx:
            ctx.prec = digits + 10
            y = Decimal(m).ln() + Decimal(e) * _ln2(digits + 10)
        q = Fraction(y)
        err = abs(q) * Fraction(1, 10 ** (digits - 2)) + Fraction(1, 10 ** digits)
        lo = from_fraction(q - err, EXT)
        hi = from_fraction(q + err, EXT)
        if lo == hi:
            return lo
    raise ArithmeticError("ln rounding undecided")


def pow10_ext(j):
    """10**j (j may be negative) correctly rounded to the extended format."""
    return from_fraction(Fraction(10) ** j, EXT)
