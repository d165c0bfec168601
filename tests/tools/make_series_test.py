#!/usr/bin/python3
"""tools/make_series.py: every kind writes the bytes it wrote when its
results were recorded (docs/dimension.md and docs/systems.md quote runs on
them), a seed gives another orbit, and the transforms behind the
stochastic kinds are right."""
import cmath
import hashlib
import math
import os
import random
import sys
import unittest

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
import make_series  # noqa: E402

N = 300

# kind -> first 16 hex digits of the SHA-256 of N values as written without
# options (the 17-character field), and with --seed 3 --full.
DIGESTS = {
    "henon": ("02e82eac68d7f54e", "65f4638b70f3f3fb"),
    "logistic": ("137fda5888c10be5", "fff7a767c3b625e8"),
    "lorenz": ("ee1b83b85e8f5f32", "0ecc22fb4856e0a9"),
    "lorenz-fine": ("27080083f9513a1e", "bd824d73253053e7"),
    "rossler": ("2c545802059a6359", "fe02ca80bdf7f13a"),
    "mackey-glass-17": ("9643db4a8fddedf9", "67ac81f53b48ca82"),
    "mackey-glass-23": ("77c28fe55fd6ebae", "705f9255a98e86d1"),
    "mackey-glass-30": ("a33596510a42a0bc", "011bfee361eab486"),
    "kaplan-yorke": ("c62ddcf38bc3361e", "eeb79052b2345190"),
    "ikeda": ("c4b19901f1aa1b66", "ea614744bffb6aa9"),
    "lozi": ("970459478a0c9a40", "3da1ccf47809e54a"),
    "torus": ("a0e631b19f806ff1", "edddc555202d96a9"),
    "sine": ("cde5d6c1718aa754", "248367e512f4ada3"),
    "noise": ("53772c9aace8d4ba", "40eae0cd6d7c28b0"),
    "red-noise": ("c385eb29c2dbcd56", "e412be0786ce10c0"),
    "henon-noise": ("09556a742c01ab96", "b78e66effe288e78"),
    "lorenz-drift": ("f90f31939504bb2d", "b6d4e079685a2a72"),
    "henon-drift": ("be45226cd4cadf73", "a20572a2e66dd077"),
    "random-walk": ("c501e6e5b9a061dc", "8458c4af3182eeb5"),
    "lorenz-5bit": ("ede1d3f5270048af", "ce9fc9cace63b64b"),
    "logistic-int": ("83ebd75bc4669d1f", "8105ff4bdc005424"),
    "gingerbreadman": ("c0cf9f549fc64aa1", "e4be04133684e956"),
    "lorenz96": ("c4f298b3a0406228", "3eb5a47f873b975e"),
    "lorenz-fine-lag1": ("27080083f9513a1e", "bd824d73253053e7"),
    # The held-out kinds.
    "lozi-b": ("f51e6780b593736b", "8bbabd7081c851ab"),
    "ikeda-8": ("3ae7744a8948d5b6", "c67f75c9e3d92ff4"),
    "tinkerbell": ("8b0f0777c5654745", "ae095d4ec42a40e8"),
    "kaplan-yorke-4": ("b1f42ddb313a1b67", "f5acda4100b57857"),
    "delayed-logist": ("5471fbd67291737b", "d2505ec4570724ae"),
    "henon-3d": ("1a2f065914d15616", "2b6c17b35f4c38b9"),
    "ueda-strobe": ("91052a9d53080f53", "45e7fcc78724bd83"),
    "ueda-flow": ("16be281d9ce8c0fb", "d9beea1c3f740882"),
    "chua": ("a3f7aa9b200978ff", "42a1c0dc7ebc9fd2"),
    "thomas": ("85e7a9e0d4c89a82", "52a938569d1f683f"),
    "sprott-jerk": ("1a986e710e2f3dd6", "aa9ca35185407e0d"),
    "rossler-hyper": ("01acb495623f89fb", "f35d9f3abd4639e6"),
    "lorenz-square": ("331b67c03dc37058", "73eb91b9efe76a9b"),
    "rossler-sum": ("1e492f2e342b9971", "a1df45a99a98fc3a"),
    "lorenz-noise10": ("af9bdbbb70c5ea68", "dffca9c4f80c7854"),
    "chua-noise5": ("770065b41f708f63", "c1aea6c7d3de25eb"),
    "torus-2b": ("59585851e489e6a8", "e873d54c7cd8af38"),
    "torus-3": ("9670c223080c2875", "f0ae51e0860b657e"),
    "ar2": ("ad97f4c283720586", "97e55e7c56af1d69"),
    "arma": ("6e2ba4eb0347f13d", "2e0218f40cf8af8b"),
    "pink-noise": ("16733c8717166912", "47b8c2b2e25c1eda"),
    "fbm": ("b5acf90f510cc5a5", "5e27995b694e7e13"),
    # The second held-out set.
    "standard-map": ("f421a975897b0e6d", "5ea056b583959f36"),
    "circle-map": ("0b5ee5cb2c3a30af", "fafb3fd7bc178f3c"),
    "henon-12bit": ("77cc19f83ca0401b", "e9ebeaa8587ce6eb"),
    "mg17-noise2": ("6b774e44af9ee278", "cf787d6e2848d377"),
    "lorenz-spikes": ("2ec0543bbbf3930b", "0ecc22fb4856e0a9"),
    "lorenz-gaps": ("1568ce9f4b3cf4cb", "be0e2c3784a3a0f5"),
    "lorenz-tanh": ("5652e107c1dfd219", "d4f41c4f72c1cc27"),
    "harmonics": ("cbe186523d546f74", "489671666f8c6e8d"),
    "duffing-strobe": ("83581cd691881754", "d955939345266335"),
    "duffing-flow": ("5b2849dc6847a6ed", "ac7fe93b567e2723"),
    "sprott-b": ("fe32bb91a891dad1", "24d650eea5ffdf5b"),
    "lorenz84": ("6bfd6e8a97625662", "e71d15cfd4af44db"),
    "hindmarsh-rose": ("7d6b46a17214e193", "563e60430e2fe74f"),
    "rossler-funnel": ("ca40da51e9394936", "48a001e502a46b01"),
    "henon-pair": ("5c3663bb130cbbac", "b2736b7d988b0548"),
    "henon-triple": ("2a8bb1fa37cf9e57", "56deb39e0fa3bcb1"),
    "lorenz-step": ("e91521bd3615db3a", "75164e1519071e98"),
    "garch": ("1e3d0e718b1efb6e", "ab66ea536a91e36b"),
    "walk-drift": ("c5d0d5fcacd64a6e", "53cce4fee1a6ddf1"),
    "levy-noise": ("f5010392b79abc94", "bb6a87273b3d3fe6"),
}

# Kinds whose values repeat by design: rounded, or held over dropouts.
REPEATING = {"henon-12bit", "lorenz-gaps"}


def digest(kind, seed, text):
    values = make_series.series(kind, N, seed)
    data = "".join(text(v) + "\n" for v in values).encode()
    return hashlib.sha256(data).hexdigest()[:16], values


class Catalogue(unittest.TestCase):
    def test_every_kind_writes_its_recorded_bytes(self):
        kinds = [s.kind for s in make_series.ALL]
        self.assertEqual(sorted(kinds), sorted(DIGESTS))
        self.assertEqual(len(kinds), len(set(kinds)))
        for kind in kinds:
            with self.subTest(kind=kind):
                # validate_d2.py names the data file KIND.dat, corrsum
                # reads 20 characters of a name.
                self.assertLessEqual(len(kind), 16)
                plain, values = digest(kind, None, make_series.field_text)
                seeded, other = digest(kind, 3, make_series.full_text)
                self.assertTrue(all(math.isfinite(v) for v in values))
                self.assertEqual((plain, seeded), DIGESTS[kind])
                system = make_series.BY_KIND[kind]
                held_out = system in make_series.HELDOUT + make_series.HELDOUT2
                if held_out and system.d2 is not None and \
                        kind not in REPEATING:
                    # A chaotic or quasi-periodic orbit must not settle on
                    # a fixed point or a cycle (the Ikeda map does at some
                    # u from some starts): its values stay distinct.
                    self.assertEqual(len(set(values)), N)
                self.assertNotEqual(values, other)


class MeasurementFaults(unittest.TestCase):
    """The second held-out set's faults of measured series are the ones
    their descriptions name, on the clean series they start from."""

    def test_each_fault_is_what_it_says(self):
        n = 4000
        clean = make_series.series("lorenz", n, 2)
        spread = make_series.spread_of(clean)
        step = 3.0 / 4096.0
        cases = [
            # kind, check(values) -> None
            ("lorenz-spikes", lambda v: self.assertTrue(
                all(d == 0.0 or 5.0 * spread <= abs(d) <= 10.0 * spread
                    for d in (a - b for a, b in zip(v, clean)))
                and 0.002 * n <= sum(a != b for a, b in zip(v, clean))
                <= 0.01 * n)),
            ("lorenz-gaps", lambda v: self.assertTrue(
                all(a == b or a == v[i - 1]
                    for i, (a, b) in enumerate(zip(v, clean)))
                and 0.01 * n <= sum(a != b for a, b in zip(v, clean))
                <= 0.04 * n)),
            ("lorenz-step", lambda v: self.assertEqual(
                v, [c + (spread if i >= n // 2 else 0.0)
                    for i, c in enumerate(clean)])),
            ("lorenz-tanh", lambda v: self.assertEqual(
                v, [math.tanh(c / 8.0) for c in clean])),
            ("henon-12bit", lambda v: self.assertTrue(all(
                abs(a - b) <= step / 2 and (a / step).is_integer()
                for a, b in zip(v, make_series.series("henon", n, 2))))),
        ]
        for kind, check in cases:
            with self.subTest(kind=kind):
                check(make_series.series(kind, n, 2))

    def test_stochastic_kinds_have_their_law(self):
        # An alpha-stable law of scale 1 has E cos(tX) = exp(-|t|^alpha);
        # GARCH(1, 1) has the variance omega / (1 - alpha - beta) = 1; the
        # walk's steps have mean 0.2 and variance 1.
        n = 20000
        levy = make_series.series("levy-noise", n, 4)
        for t in (0.5, 1.0, 2.0):
            got = sum(math.cos(t * v) for v in levy) / n
            self.assertAlmostEqual(got, math.exp(-t ** 1.5), delta=0.02)
        garch = make_series.series("garch", n, 4)
        self.assertAlmostEqual(sum(v * v for v in garch) / n, 1.0,
                               delta=0.1)
        walk = make_series.series("walk-drift", n, 4)
        steps = [b - a for a, b in zip(walk, walk[1:])]
        mean = sum(steps) / len(steps)
        self.assertAlmostEqual(mean, 0.2, delta=0.03)
        self.assertAlmostEqual(
            sum((d - mean) ** 2 for d in steps) / len(steps), 1.0,
            delta=0.05)


class Transforms(unittest.TestCase):
    def test_fft_is_the_discrete_fourier_transform(self):
        rng = random.Random(5)
        for n in (1, 2, 8, 64):
            x = [complex(rng.random(), rng.random()) for _ in range(n)]
            for inverse in (False, True):
                sign = 1 if inverse else -1
                direct = [sum(x[j] * cmath.exp(sign * 2j * math.pi * j * k
                                               / n) for j in range(n))
                          for k in range(n)]
                got = make_series.fft(x, inverse)
                for a, b in zip(got, direct):
                    self.assertAlmostEqual(a, b, delta=1e-9 * n)

    def test_fractional_noise_has_its_autocovariance(self):
        # The increments of fbm are fractional Gaussian noise: variance 1
        # and correlation (2^(2H) - 2) / 2 between neighbours, 0.414 at
        # H = 0.75. Averaged over orbits so the bounds are tight enough to
        # catch a wrong scale or a wrong circulant.
        h = 0.75
        want = [1.0] + [0.5 * ((k + 1) ** (2 * h) - 2 * k ** (2 * h)
                               + (k - 1) ** (2 * h)) for k in (1, 2, 8)]
        sums = [0.0] * 4
        count = 0
        for seed in range(1, 9):
            x = list(make_series.fbm(2049, hurst=h, seed=seed))
            inc = [b - a for a, b in zip(x, x[1:])]
            for i, k in enumerate((0, 1, 2, 8)):
                sums[i] += sum(inc[j] * inc[j + k]
                               for j in range(len(inc) - k)) / len(inc)
            count += 1
        got = [s / count for s in sums]
        for g, w in zip(got, want):
            self.assertAlmostEqual(g, w, delta=0.08)


if __name__ == "__main__":
    unittest.main()
