#!/usr/bin/python3
"""The truths of the held-out families in make_series.py, measured in each
system's whole state rather than through a delay embedding of one
variable:

    /usr/bin/python3 tools/state_reference.py slopes ikeda-8 [N]
    /usr/bin/python3 tools/state_reference.py lyapunov ikeda-8

slopes: the correlation sums of N points (default 30,000) of the state,
maximum norm, r a fraction of the set's largest extent, pairs within the
family's Theiler window left out; local slopes d ln C / d ln r over one
doubling (8 bins a doubling), where at least 500 pairs lie below, up to
r = 0.15. Brute force over all pairs: a few minutes at 30,000 points.

lyapunov: the spectrum by the QR method (Jacobians along 2*10^5 map
steps; for flows the variational equations along RK4 steps,
reorthonormalised every half time unit) and its Kaplan-Yorke dimension.
"""
import math
import os
import random
import sys

import numpy as np

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_series as ms  # noqa: E402

SKIP = 1000  # map steps dropped


def iterate(step, state, n):
    for i in range(SKIP + n):
        state = step(state)
        if i >= SKIP:
            yield state


def ikeda(u):
    def step(s):
        x, y = s
        t = 0.4 - 6.0 / (1.0 + x * x + y * y)
        c, si = math.cos(t), math.sin(t)
        return (1.0 + u * (x * c - y * si), u * (x * si + y * c))

    def jac(s):
        x, y = s
        q = 1.0 + x * x + y * y
        t = 0.4 - 6.0 / q
        c, si = math.cos(t), math.sin(t)
        tx, ty = 12.0 * x / q ** 2, 12.0 * y / q ** 2
        return u * np.array(
            [[c - (x * si + y * c) * tx, -si - (x * si + y * c) * ty],
             [si + (x * c - y * si) * tx, c + (x * c - y * si) * ty]])
    return step, jac, (0.1, 0.1)


def lozi(a, b):
    return (lambda s: (1.0 - a * abs(s[0]) + s[1], b * s[0]),
            lambda s: np.array([[-a * math.copysign(1.0, s[0]), 1.0],
                                [b, 0.0]]), (0.1, 0.1))


def tinkerbell(a=0.9, b=-0.6013, c=2.0, d=0.5):
    return (lambda s: (s[0] ** 2 - s[1] ** 2 + a * s[0] + b * s[1],
                       2.0 * s[0] * s[1] + c * s[0] + d * s[1]),
            lambda s: np.array([[2.0 * s[0] + a, -2.0 * s[1] + b],
                                [2.0 * s[1] + c, 2.0 * s[0] + d]]),
            (-0.72, -0.64))


def delayed_logistic(a=2.27):
    # State (x_n, x_(n-1)).
    return (lambda s: (a * s[0] * (1.0 - s[1]), s[0]),
            lambda s: np.array([[a * (1.0 - s[1]), -a * s[0]],
                                [1.0, 0.0]]), (0.51, 0.5))


def henon_3d(a=1.76, b=0.1):
    return (lambda s: (a - s[1] ** 2 - b * s[2], s[0], s[1]),
            lambda s: np.array([[0.0, -2.0 * s[1], -b], [1.0, 0.0, 0.0],
                                [0.0, 1.0, 0.0]]), (0.1, 0.1, 0.1))


def kaplan_yorke_states(n, alpha=0.4):
    """(x, y) with x read from a stream of random bits, as make_series."""
    rng = random.Random(7)
    word = rng.getrandbits(53)
    y = 0.0
    for i in range(SKIP + n):
        x = word / float(1 << 53)
        y = alpha * y + math.cos(4.0 * math.pi * x)
        word = ((word << 1) & ((1 << 53) - 1)) | rng.getrandbits(1)
        if i >= SKIP:
            yield (x, y)


def thomas_field(b=0.18):
    return (lambda s: (math.sin(s[1]) - b * s[0], math.sin(s[2]) - b * s[1],
                       math.sin(s[0]) - b * s[2]),
            lambda s: np.array([[-b, math.cos(s[1]), 0.0],
                                [0.0, -b, math.cos(s[2])],
                                [math.cos(s[0]), 0.0, -b]]))


def jerk_field(a=2.017):
    return (lambda s: (s[1], s[2], -a * s[2] + s[1] ** 2 - s[0]),
            lambda s: np.array([[0.0, 1.0, 0.0], [0.0, 0.0, 1.0],
                                [-1.0, 2.0 * s[1], -a]]))


def hyper_field():
    return (lambda s: (-s[1] - s[2], s[0] + 0.25 * s[1] + s[3],
                       3.0 + s[0] * s[2], -0.5 * s[2] + 0.05 * s[3]),
            lambda s: np.array([[0.0, -1.0, -1.0, 0.0],
                                [1.0, 0.25, 0.0, 1.0],
                                [s[2], 0.0, s[0], 0.0],
                                [0.0, 0.0, -0.5, 0.05]]))


def chua_field(alpha=15.6, beta=28.0, m0=-8.0 / 7.0, m1=-5.0 / 7.0):
    def f(s):
        x, y, z = s
        g = m1 * x + 0.5 * (m0 - m1) * (abs(x + 1.0) - abs(x - 1.0))
        return (alpha * (y - x - g), x - y + z, -beta * y)

    def jac(s):
        slope = m0 if abs(s[0]) < 1.0 else m1
        return np.array([[-alpha * (1.0 + slope), alpha, 0.0],
                         [1.0, -1.0, 1.0], [0.0, -beta, 0.0]])
    return f, jac


def ueda_jac(k=0.05, force=7.5):
    return lambda s: np.array([[0.0, 1.0, 0.0],
                               [-3.0 * s[0] ** 2, -k, -force * math.sin(s[2])],
                               [0.0, 0.0, 0.0]])


def sprott_b_jac(s):
    x, y, z = s
    return np.array([[0.0, z, y], [1.0, -1.0, 0.0], [-y, -x, 0.0]])


def lorenz84_jac(s, a=0.25, b=4.0):
    x, y, z = s
    return np.array([[-a, -2.0 * y, -2.0 * z], [y - b * z, x - 1.0, -b * x],
                     [b * y + z, b * x, x - 1.0]])


def hindmarsh_rose_jac(s, r=0.006):
    x = s[0]
    return np.array([[-3.0 * x * x + 6.0 * x, 1.0, -1.0],
                     [-10.0 * x, -1.0, 0.0], [4.0 * r, 0.0, -r]])


def rossler_funnel_jac(s, a=0.343, c=9.75):
    x, _, z = s
    return np.array([[0.0, -1.0, -1.0], [1.0, a, 0.0], [z, 0.0, x - c]])


def duffing_jac(delta=0.25, gamma=0.3):
    return lambda s: np.array([[0.0, 1.0, 0.0],
                               [1.0 - 3.0 * s[0] ** 2, -delta,
                                -gamma * math.sin(s[2])],
                               [0.0, 0.0, 0.0]])


# The second held-out set's flows: their generator in make_series (with
# state=True), the window in samples, and for the spectrum the field, its
# Jacobian, a start, the RK4 step, the time and the transient.
SECOND = {
    "sprott-b": (ms.sprott_b, 12, ms.sprott_b_field, sprott_b_jac,
                 (0.1, 0.1, 0.1), 0.01),
    "lorenz84": (ms.lorenz84, 12, ms.lorenz84_field, lorenz84_jac,
                 (1.0, 1.0, 1.0), 0.01),
    "hindmarsh-rose": (ms.hindmarsh_rose, 25, ms.hindmarsh_rose_field,
                       hindmarsh_rose_jac, (-1.0, 0.0, 3.0), 0.01),
    "rossler-funnel": (ms.rossler_funnel, 24, ms.rossler_funnel_field,
                       rossler_funnel_jac, (1.0, 1.0, 0.0), 0.005),
}


def jerk_start():
    f, _ = jerk_field()
    s = (0.0, 0.0, 1.0)
    for _ in range(10000):
        s = ms.rk4_step(f, s, 0.01)
    return s


MAPS = {
    "ikeda": ikeda(0.9), "ikeda-8": ikeda(0.8), "lozi-b": lozi(1.5, 0.45),
    "tinkerbell": tinkerbell(), "delayed-logist": delayed_logistic(),
    "henon-3d": henon_3d(),
}


def states(kind, n):
    """n states of the family and its window, in samples."""
    if kind in MAPS:
        step, _, start = MAPS[kind]
        return list(iterate(step, start, n)), 0
    if kind == "kaplan-yorke-4":
        return list(kaplan_yorke_states(n)), 0
    if kind == "ueda-strobe":
        return [s[:2] for s in ms.sample_flow(
            ms.ueda_field(), (2.5, 0.0, 0.0), 2.0 * math.pi / ms.UEDA_STEPS,
            200 * ms.UEDA_STEPS, ms.UEDA_STEPS, n, state=True)], 0
    if kind == "chua":
        return list(ms.chua(n, state=True)), 50
    if kind == "duffing-strobe":
        return list(ms.duffing_strobe(n, state=True)), 0
    if kind in SECOND:
        generate, window = SECOND[kind][:2]
        return list(generate(n, state=True)), window
    flows = {"thomas": (thomas_field()[0], (0.1, 0.0, 0.0), 0.05, 10000, 20,
                        100),
             "sprott-jerk": (jerk_field()[0], None, 0.01, 30000, 50, 30),
             "rossler-hyper": (hyper_field()[0], (-10.0, -6.0, 0.0, 10.0),
                               0.005, 40000, 100, 24)}
    if kind not in flows:
        known = [*MAPS, "kaplan-yorke-4", "ueda-strobe", "chua",
                 "duffing-strobe", *SECOND, *flows]
        raise SystemExit(f"state_reference: no state for {kind}; known: "
                         f"{', '.join(known)}")
    f, start, h, skip, every, window = flows[kind]
    start = start or jerk_start()
    return list(ms.sample_flow(f, start, h, skip, every, n, state=True)), \
        window


def slopes(kind, n):
    points, window = states(kind, n)
    p = np.array(points, float)
    p = (p - p.min(0)) / (p.max(0) - p.min(0)).max()
    per = 8  # bins a doubling
    low = -14 * per  # from r = 2^-14
    hist = np.zeros(15 * per + 2)
    block = 400
    for i in range(0, n - window - 1, block):
        a = p[i:i + block]
        b = p[i + window + 1:]
        d = np.max(np.abs(a[:, None, :] - b[None, :, :]), axis=2)
        # The pair (i + k, i + window + 1 + j) counts once, for j >= k.
        keep = np.arange(b.shape[0])[None, :] >= np.arange(a.shape[0])[:, None]
        d = d[keep]
        d = d[d > 0]
        k = np.floor(np.log2(d) * per).astype(int) - low
        hist += np.bincount(np.clip(k, 0, len(hist) - 1), minlength=len(hist))
    below = np.cumsum(hist)
    r = 2.0 ** ((np.arange(len(hist)) + 1 + low) / per)
    print(f"{kind}: {n} states, window {window}")
    print("r          pairs below   local slope")
    for j in range(per // 2, len(hist) - per // 2 - 1):
        lo_, hi_ = j - per // 2, j + per // 2
        if below[lo_] < 500 or r[j] > 0.15:
            continue
        slope = math.log(below[hi_] / below[lo_]) / math.log(r[hi_] / r[lo_])
        print(f"{r[j]:.2e}  {int(below[lo_]):12d}   {slope:.3f}")


def kaplan_yorke(exponents):
    total = 0.0
    for j, lam in enumerate(sorted(exponents, reverse=True)):
        if total + lam < 0.0:
            return j + total / abs(lam)
        total += lam
    return float(len(exponents))


def map_spectrum(step, jac, state, n=200000):
    q = np.eye(len(state))
    total = np.zeros(len(state))
    for _ in range(SKIP):
        state = step(state)
    for _ in range(n):
        q, r = np.linalg.qr(jac(state) @ q)
        total += np.log(np.abs(np.diag(r)))
        state = step(state)
    return total / n


def flow_spectrum(f, jac, state, h, time, skip):
    s = np.array(state, float)
    fa = lambda v: np.array(f(v))  # noqa: E731
    for _ in range(round(skip / h)):
        s = np.array(ms.rk4_step(f, tuple(s), h))
    y = np.eye(len(s))
    total = np.zeros(len(s))
    every = max(1, round(0.5 / h))
    steps = round(time / h)
    for i in range(steps):
        # The state and its tangent vectors by the same RK4 stages.
        k1, l1 = fa(s), jac(s) @ y
        s2 = s + 0.5 * h * k1
        k2, l2 = fa(s2), jac(s2) @ (y + 0.5 * h * l1)
        s3 = s + 0.5 * h * k2
        k3, l3 = fa(s3), jac(s3) @ (y + 0.5 * h * l2)
        k4, l4 = fa(s + h * k3), jac(s + h * k3) @ (y + h * l3)
        s = s + h / 6.0 * (k1 + 2.0 * k2 + 2.0 * k3 + k4)
        y = y + h / 6.0 * (l1 + 2.0 * l2 + 2.0 * l3 + l4)
        if (i + 1) % every == 0:
            y, r = np.linalg.qr(y)
            total += np.log(np.abs(np.diag(r)))
    return total / (steps * h)


def lyapunov(kind):
    if kind in MAPS:
        step, jac, start = MAPS[kind]
        lam = map_spectrum(step, jac, start)
    else:
        flows = {
            "chua": (*chua_field(), (0.7, 0.0, 0.0), 0.005, 2000.0, 100.0),
            "thomas": (*thomas_field(), (0.1, 0.0, 0.0), 0.05, 40000.0,
                       500.0),
            "sprott-jerk": (*jerk_field(), (0.0, 0.0, 1.0), 0.01, 10000.0,
                            200.0),
            "ueda-flow": (ms.ueda_field(), ueda_jac(), (2.5, 0.0, 0.0),
                          2.0 * math.pi / ms.UEDA_STEPS, 20000.0, 500.0),
            "duffing-flow": (ms.duffing_field(), duffing_jac(),
                             (0.5, 0.0, 0.0),
                             2.0 * math.pi / ms.DUFFING_STEPS, 20000.0,
                             500.0),
        }
        for name, (_, _, f, jac, start, h) in SECOND.items():
            flows[name] = (f, jac, start, h, 10000.0, 500.0)
        if kind not in flows:
            raise SystemExit(f"state_reference: no spectrum for {kind}; "
                             f"known: {', '.join([*MAPS, *flows])}")
        lam = flow_spectrum(*flows[kind])
    print(f"{kind}: exponents {', '.join(f'{v:.4f}' for v in lam)}; "
          f"Kaplan-Yorke dimension {kaplan_yorke(list(lam)):.3f}")


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in ("slopes", "lyapunov"):
        raise SystemExit(__doc__)
    if sys.argv[1] == "slopes":
        slopes(sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 30000)
    else:
        lyapunov(sys.argv[2])


if __name__ == "__main__":
    main()
