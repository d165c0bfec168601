#!/usr/bin/env python3
"""Checks of the model against values that are fixed independently of any
implementation (check values of the level grid, digit strings, field texts,
read values and free-form reads). The differential test runs these first,
so that a fault in the model is not taken for one in the program."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import digits  # noqa: E402
import records_in  # noqa: E402
import records_out  # noqa: E402
import corrsum_model  # noqa: E402
import x87  # noqa: E402


def _bits(x):
    return digits.double_bits(x)


def check(failures, label, got, want):
    if got != want:
        failures.append("%s: got %r, want %r" % (label, got, want))


def run():
    f = []
    levels = corrsum_model.LEVELS
    check(f, "levels(99) bits", _bits(levels[99]), 0x401D5818E0000000)
    check(f, "levels(1) bits", _bits(levels[1]), 0x3F58ACE63D546CBC)
    check(f, "levels(76)", levels[76], 1.0000001470782471)
    check(f, "levels(75)", levels[75], 0.9170041836956584)
    check(f, "bin_width bits", x87.bits64(corrsum_model.BIN_WIDTH), 0x3FC62E42E4A82223)

    # value, limit -> digits, exponent
    for x, lim, ds, e in [
        (1.0, 16, "1", 1), (1000.0, 16, "1", 4), (0.5, 16, "5", 0), (0.001, 16, "1", -2),
        (12345.678, 16, "12345678", 5), (1 / 3, 16, "3333333333333333", 0),
        (522.82, 16, "52282", 3), (1000000000000001.5, 16, "1000000000000001", 16),
        (1.7976931348623157e308, 16, "1797693134862316", 309),
        (5e-324, 16, "4940656458412465", -323), (1e-305, 16, "1", -304),
        (0.12344999999999996, 16, "12345", 0), (0.10000000149011612, 7, "1000000014901161", 0),
    ]:
        r = digits.convert_to_decimal(x, lim)
        check(f, "digits of %r" % x, (r.digits, r.exponent), (ds, e))
    for bits, text in [(0x7FF0000000000000, "1#INF"), (0xFFF0000000000000, "1#INF"),
                       (0xFFF8000000000000, "1#IND"), (0x7FF8000000000000, "1#NAN")]:
        import struct
        x = struct.unpack("<d", struct.pack("<Q", bits))[0]
        check(f, "special %x" % bits, digits.convert_to_decimal(x).special, text)

    # value, w, d, limit -> text
    for x, w, d, lim, text in [
        (8.0, 25, 16, 16, "       8.0000000000000000"),
        (1.0905078863723077, 25, 16, 16, "       1.0905078863723080"),
        (0.0015060661729140853, 25, 16, 16, "        .0015060661729141"),
        (1.0000001470782471, 18, 12, 16, "    1.000000147078"),
        (0.0, 10, 0, 7, "        0."), (12.0, 10, 0, 7, "       12."),
        (12345678.0, 10, 0, 7, " 12345680."), (0.5, 10, 4, 16, "     .5000"),
        (0.0, 10, 3, 16, "      .000"), (-0.0004, 6, 3, 16, "  .000"),
        (-0.0006, 6, 3, 16, " -.001"), (9.9999, 6, 3, 16, "10.000"),
        (123456.7, 7, 1, 16, "*******"), (0.96, 4, 1, 16, " 1.0"), (9.96, 5, 1, 16, " 10.0"),
        (0.06, 3, 1, 16, " .1"), (-0.04, 3, 1, 16, " .0"), (0.4, 2, 0, 16, "0."),
        (0.6, 2, 0, 16, "1."), (12497500.0, 10, 0, 7, " 12497500."),
    ]:
        check(f, "F%d.%d of %r" % (w, d, x), digits.fixed_field(x, w, d, lim), text)
    for n, text in [(3, "    3"), (-5, "   -5"), (0, "    0"), (99999, "99999"),
                    (-1234, "-1234"), (100000, "*****"), (-12345, "*****")]:
        check(f, "I5 of %d" % n, digits.integer_field(n, 5), text)

    for x, text in [(1.0, "1.000000000000000"), (-2.5, "-2.500000000000000"),
                    (0.001, "1.000000000000000E-003"), (12345.678, "12345.678000000000000"),
                    (0.0, "0.000000000000000E+000"), (-0.0, "0.000000000000000E+000"),
                    (1e7, "1.000000000000000E+007"), (9999999.0, "9999999.000000000000000"),
                    (-1234567.5, "-1234567.500000000000000"),
                    (0.9999999999999999, "9.999999999999999E-001"),
                    (5e-324, "4.940656458412465E-324"), (float("inf"), "1#INF" + "." * 17)]:
        check(f, "free-form text of %r" % x, digits.real_text(x), text)

    # The worked example of free-form records.
    recs = records_out.write_free_form(
        [("text", "The first 10 data points are")] + [("real", v) for v in (
            1.0, -2.5, 0.001, 12345.678, 0.0, 1.0e7, -1234567.5, 9999999.0, 0.1, -0.0)])
    check(f, "echo record lengths", [len(r) for r in recs], [78, 75, 75, 50])
    check(f, "echo record 3", recs[2], "   1.000000000000000E+007 -1234567.500000000000000  "
          "9999999.000000000000000")
    check(f, "istp record", records_out.write_free_form(
        [("text", "istp = "), ("int", 1), ("text", "    "), ("text", "zmaxz = "),
         ("real", 12.5)]), [" istp =           1    zmaxz =       12.500000000000000"])

    # Layouts: reversion, a record break after the last value.
    ceps = [("lit", "ceps=["), ("group", 700, [("/",), ("F", 10, 0)])]
    for n, count in [(0, 2), (200, 202), (700, 701), (701, 704), (800, 803)]:
        recs = records_out.write_formatted(ceps, [(1.0, 7)] * n)
        check(f, "ceps records for %d" % n, len(recs), count)
    check(f, "4F18.12 of 6", len(records_out.write_formatted(
        [("rep", 4, ("F", 18, 12))], [(1.0, 16)] * 6)), 2)

    # Data field texts -> value (or error code).
    for text, want in [
        ("1.5", 1.5), ("15", 1.5e-7), ("1.5E3", 1500.0), ("1.5e3", 1500.0), ("1.5D3", 1500.0),
        ("1.5E+3", 1500.0), ("1.5+3", 1500.0), (".5", 0.5), ("0.5", 0.5), ("-0.0", 0.0),
        ("-", 0.0), ("E5", 0.0), (" " * 17 + "1.5", 0.0),
        ("1.2345678901234567890", 1.234567890123456), ("1,5", 1e-8), ("1 234", 1234e-8),
        ("", 0.0), ("15E1", 15e-7), ("1E-400", 0.0), ("abc", 6103), ("1.2.3", 6103),
        ("1.5E", 6103), ("..", 6102), ("1E400", 6104), ("\x1a", 6103),
    ]:
        try:
            got = records_in.read_e17(text.encode("latin-1"))
        except records_in.ReadError as e:
            got = e.code
        check(f, "data line %r" % text, got, want)

    # Free-form reads of (dim1, dim2) from fresh zeros.
    for text, want in [
        ("2 5\n", [2, 5]), ("2,5\n", [2, 5]), ("2 , 5\n", [2, 5]), ("2\n5\n", [2, 5]),
        ("\n\n2 5\n", [2, 5]), ("2*5\n", [5, 5]), ("2 5 7\n", [2, 5]), (",5\n", [0, 5]),
        ("/\n", [0, 0]), ("5/\n", [5, 0]), ("#1F 7\n", [31, 7]), ("-3 +7\n", [-3, 7]),
        ("3.5\n", 6101), ("99999999999\n", 6100), ("0*5\n", 6502), ("1\x1a\r\n", 6501),
        ("\x1a\r\n", 6501), ("", 6501),
    ]:
        stream = records_in.LineStream(text.encode("latin-1"), console=True)
        try:
            vals = records_in.read_free_form(stream, 2)
            got = [0 if v is records_in.NULL else v for v in vals]
        except records_in.ReadError as e:
            got = e.code
        check(f, "free-form %r" % text, got, want)
    return f


def main():
    failures = run()
    for line in failures:
        print("model self-test:", line)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
