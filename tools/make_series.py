#!/usr/bin/env python3
"""Writes test series in the data file format: one value per line, each
within the first 17 characters and with a decimal point.

    python3 tools/make_series.py henon 5000 > examples/henon.dat
"""
import argparse
import math
import random
import sys

FIELD = 17  # characters of a data line that are read


def field_text(value):
    """The value with as many decimals as fit 17 characters."""
    whole = len(str(int(abs(value)))) + (1 if value < 0 else 0)
    decimals = max(1, FIELD - whole - 1)
    text = f"{value:.{decimals}f}"
    assert len(text) <= FIELD and "." in text, text
    return text


def henon(n, transient=1000, a=1.4, b=0.3):
    x, y = 0.1, 0.1
    for i in range(transient + n):
        x, y = 1.0 - a * x * x + y, b * x
        if i >= transient:
            yield x


def logistic(n, transient=1000, r=3.5699456718695445):
    x = 0.4
    for i in range(transient + n):
        x = r * x * (1.0 - x)
        if i >= transient:
            yield x


def lorenz(n, transient=5000, dt=0.01, every=10,
           sigma=10.0, rho=28.0, beta=8.0 / 3.0):
    def f(s):
        x, y, z = s
        return (sigma * (y - x), x * (rho - z) - y, x * y - beta * z)

    s = (1.0, 1.0, 1.0)
    step = 0
    produced = 0
    while produced < n:
        k1 = f(s)
        k2 = f(tuple(v + 0.5 * dt * k for v, k in zip(s, k1)))
        k3 = f(tuple(v + 0.5 * dt * k for v, k in zip(s, k2)))
        k4 = f(tuple(v + dt * k for v, k in zip(s, k3)))
        s = tuple(v + dt / 6.0 * (a + 2 * b + 2 * c + d)
                  for v, a, b, c, d in zip(s, k1, k2, k3, k4))
        step += 1
        if step > transient and step % every == 0:
            produced += 1
            yield s[0]


def noise(n, seed=12345):
    rng = random.Random(seed)
    for _ in range(n):
        yield rng.random()


GENERATORS = {"henon": henon, "logistic": logistic, "lorenz": lorenz,
              "noise": noise}


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("kind", choices=sorted(GENERATORS))
    parser.add_argument("n", type=int, nargs="?", default=5000)
    args = parser.parse_args()
    out = sys.stdout
    for value in GENERATORS[args.kind](args.n):
        out.write(field_text(value) + "\n")


if __name__ == "__main__":
    main()
