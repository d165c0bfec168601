#!/usr/bin/python3
"""An independent model of the surrogates (docs/surrogates.md): the random
numbers in Python integers, the methods with numpy's transforms. Prints the
values random_test.cpp and surrogates_test.cpp pin."""

import numpy as np

M = (1 << 64) - 1
GAMMA = 0x9E3779B97F4A7C15


def mix64(z):
    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & M
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & M
    return z ^ (z >> 31)


def rotl(x, k):
    return ((x << k) | (x >> (64 - k))) & M


class Rng:
    def __init__(self, seed, stream):
        state = mix64(mix64((seed + GAMMA) & M) ^ stream)
        self.s = []
        for _ in range(4):
            state = (state + GAMMA) & M
            self.s.append(mix64(state))

    def next(self):
        s = self.s
        result = (rotl((s[1] * 5) & M, 7) * 9) & M
        t = (s[1] << 17) & M
        s[2] ^= s[0]
        s[3] ^= s[1]
        s[1] ^= s[2]
        s[0] ^= s[3]
        s[2] ^= t
        s[3] = rotl(s[3], 45)
        return result

    def below(self, r):
        m = self.next() * r
        if (m & M) < r:
            threshold = ((1 << 64) - r) % r
            while (m & M) < threshold:
                m = self.next() * r
        return m >> 64


    def uniform(self):
        return (self.next() >> 11) * 2.0**-53

    def phase(self):
        while True:
            u = 2.0 * self.uniform() - 1.0
            v = 2.0 * self.uniform() - 1.0
            q = u * u + v * v
            if q > 1.0 or q == 0.0:
                continue
            root = np.sqrt(q)
            return u / root, v / root


def shuffle(values, rng):
    y = list(values)
    for i in range(len(y), 1, -1):
        j = rng.below(i)
        y[i - 1], y[j] = y[j], y[i - 1]
    return y


def ft(x, rng):
    n = len(x)
    spectrum = np.fft.fft(np.asarray(x, dtype=float))
    spectrum[0] = spectrum[0].real
    if n % 2 == 0:
        spectrum[n // 2] = spectrum[n // 2].real
    f = 1
    while f < n - f:
        c, s = rng.phase()
        spectrum[f] *= complex(c, s)
        spectrum[n - f] = np.conj(spectrum[f])
        f += 1
    return np.fft.ifft(spectrum).real


def iaaft(x, rng, max_rounds=1000):
    n = len(x)
    amplitude = np.abs(np.fft.fft(np.asarray(x, dtype=float)))
    ordered = sorted(x)
    r = shuffle(x, rng)
    for rounds in range(1, max_rounds + 1):
        spectrum = np.fft.fft(np.asarray(r, dtype=float))
        y = np.empty(n, dtype=complex)
        y[0] = spectrum[0].real
        for f in range(1, n // 2 + 1):
            size = abs(spectrum[f])
            v = amplitude[f] if size == 0 else spectrum[f] * (amplitude[f] / size)
            if f == n - f:
                v = v.real
            y[f] = v
            y[n - f] = np.conj(v)
        s = np.fft.ifft(y).real
        order = sorted(range(n), key=lambda j: (s[j], j))
        new = [0.0] * n
        for rank, j in enumerate(order):
            new[j] = ordered[rank]
        if new == r:
            return new, rounds, True
        r = new
    return r, max_rounds, False


def henon(n):
    x, a, b = [], 0.1, 0.0
    for _ in range(n):
        a, b = 1.0 - 1.4 * a * a + b, 0.3 * a
        x.append(a)
    return x


if __name__ == "__main__":
    print("splitmix64 from 0:", hex(mix64(GAMMA)))
    for seed, stream in [(0, 0), (42, 0), (42, 1), (M, 7)]:
        rng = Rng(seed, stream)
        print(f"Rng({seed:#x}, {stream}):", ", ".join(hex(rng.next()) for _ in range(3)))
    rng = Rng(2024, 3)
    print("below(Rng(2024, 3)) ranges 1, 10, 2^63 + 1, 3 * 2^62, 1000:",
          [rng.below(r) for r in (1, 10, (1 << 63) + 1, 3 << 62, 1000)])
    print("shuffle of 0..9 with Rng(1, 0):", shuffle(range(10), Rng(1, 0)))
    for n in (23, 24, 29):
        print(f"ft of henon({n}) with Rng(3, 1):", [repr(v) for v in ft(henon(n), Rng(3, 1))])
    for n in (61, 64):
        x = henon(n)
        y, rounds, converged = iaaft(x, Rng(3, 1))
        ranks = sorted(range(n), key=lambda j: x[j])
        where = {x[j]: i for i, j in enumerate(ranks)}
        print(f"iaaft of henon({n}) with Rng(3, 1): rounds {rounds},"
              f" converged {converged}, ranks:", [where[v] for v in y])
