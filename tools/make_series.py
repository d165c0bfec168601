#!/usr/bin/python3
"""Writes test series in the data file format: one value per line, each
within the first 17 characters and with a decimal point, so that corrsum
reads exactly the value written.

    python3 tools/make_series.py henon 5000 > examples/henon.dat
    python3 tools/make_series.py lorenz-fine --full > lorenz.txt
    python3 tools/make_series.py --list            # the systems, as Markdown
    python3 tools/make_series.py lorenz 1000000 --every 5 --full  # dt 0.05
    python3 tools/make_series.py --held-out        # kinds kept from tuning
    python3 tools/make_series.py --held-out 2      # the second such set

Every series is deterministic: the same kind, length and seed give the same
bytes. Noise sources draw from Python's own generator, whose random() stream
is fixed across Python versions; --seed also moves the starting point of the
deterministic systems, so that several independent orbits can be compared.
Only the standard library is used, so any python3 runs it.
"""
import argparse
import math
import random
import sys
from dataclasses import dataclass

FIELD = 17  # characters of a data line that are read


def field_text(value):
    """The value with as many decimals as fit 17 characters."""
    whole = len(str(int(abs(value)))) + (1 if value < 0 else 0)
    decimals = max(1, FIELD - whole - 1)
    text = f"{value:.{decimals}f}"
    assert len(text) <= FIELD and "." in text, text
    return text


def full_text(value):
    """Every bit of the binary64 value, for readers of whole lines."""
    return "%.17g" % value


def start_offset(seed, scale):
    """A reproducible small shift of a starting point: zero without a seed,
    so that the historic series stay byte for byte the same."""
    if seed is None:
        return 0.0
    return scale * (2.0 * random.Random(seed).random() - 1.0)


# ------------------------------------------------------------------ maps


def henon(n, transient=1000, a=1.4, b=0.3, seed=None):
    x, y = 0.1 + start_offset(seed, 0.05), 0.1
    for i in range(transient + n):
        x, y = 1.0 - a * x * x + y, b * x
        if i >= transient:
            yield x


def logistic(n, transient=1000, r=3.5699456718695445, seed=None):
    x = 0.4 + start_offset(seed, 0.1)
    for i in range(transient + n):
        x = r * x * (1.0 - x)
        if i >= transient:
            yield x


def logistic_4(n, transient=1000, seed=None):
    """The fully chaotic logistic map, r = 4."""
    return logistic(n, transient=transient, r=4.0, seed=seed)


def tent(n, transient=1000, mu=1.99999, seed=None):
    """x -> mu min(x, 1 - x); mu just below 2, since at 2 every step shifts
    one bit out of a binary64 value and the orbit reaches 0 within 60 steps."""
    x = 0.3 + start_offset(seed, 0.1)
    for i in range(transient + n):
        x = mu * min(x, 1.0 - x)
        if i >= transient:
            yield x


def lozi(n, transient=1000, a=1.7, b=0.5, seed=None):
    x, y = 0.1 + start_offset(seed, 0.05), 0.1
    for i in range(transient + n):
        x, y = 1.0 - a * abs(x) + y, b * x
        if i >= transient:
            yield x


def ikeda(n, transient=1000, u=0.9, seed=None):
    x, y = 0.1 + start_offset(seed, 0.05), 0.1
    for i in range(transient + n):
        t = 0.4 - 6.0 / (1.0 + x * x + y * y)
        c, s = math.cos(t), math.sin(t)
        x, y = 1.0 + u * (x * c - y * s), u * (x * s + y * c)
        if i >= transient:
            yield x


def kaplan_yorke(n, transient=1000, alpha=0.2, seed=None):
    """x -> 2x mod 1, y -> alpha y + cos(4 pi x); the y component.

    Doubling in binary64 shifts one bit out per step and reaches 0 after
    about 53 steps, so x is built from a stream of random bits instead:
    x_n is the binary fraction 0.b_n b_(n+1) ... b_(n+52), which is exactly
    the doubling map's orbit of a typical point, read to 53 bits."""
    rng = random.Random(20240 if seed is None else seed)
    bits = 53
    mask = (1 << bits) - 1
    word = rng.getrandbits(bits)
    y = 0.0
    for i in range(transient + n):
        x = word / float(1 << bits)
        y = alpha * y + math.cos(4.0 * math.pi * x)
        word = ((word << 1) & mask) | rng.getrandbits(1)
        if i >= transient:
            yield y


def logistic_intermittent(n, seed=None):
    """Just below the period-3 window (r = 3.8284...): long laminar phases
    near the period-3 orbit, broken by chaotic bursts."""
    return logistic(n, r=3.8282, seed=seed)


def gingerbreadman(n, transient=1000, seed=None):
    """x -> 1 - y + |x|, y -> x: area-preserving; the orbit of (-0.1, 0)
    fills a region of the plane (its chaotic sea)."""
    x, y = -0.1 + start_offset(seed, 0.05), 0.0
    for i in range(transient + n):
        x, y = 1.0 - y + abs(x), x
        if i >= transient:
            yield x


# ----------------------------------------------------------------- flows


def rk4_step(f, s, h):
    k1 = f(s)
    k2 = f(tuple(v + 0.5 * h * k for v, k in zip(s, k1)))
    k3 = f(tuple(v + 0.5 * h * k for v, k in zip(s, k2)))
    k4 = f(tuple(v + h * k for v, k in zip(s, k3)))
    return tuple(v + h / 6.0 * (a + 2 * b + 2 * c + d)
                 for v, a, b, c, d in zip(s, k1, k2, k3, k4))


def sample_flow(f, s, h, skip, every, n, state=False):
    """x (with state: the whole state) of every `every`-th RK4 step of h
    after the first `skip` steps."""
    step = 0
    produced = 0
    while produced < n:
        s = rk4_step(f, s, h)
        step += 1
        if step > skip and step % every == 0:
            produced += 1
            yield s if state else s[0]


def lorenz(n, transient=5000, dt=0.01, every=10,
           sigma=10.0, rho=28.0, beta=8.0 / 3.0, seed=None, state=False):
    """x component (with state: x, y, z); RK4 steps of dt, one value every
    `every` steps."""
    def f(s):
        x, y, z = s
        return (sigma * (y - x), x * (rho - z) - y, x * y - beta * z)

    s = (1.0 + start_offset(seed, 0.5), 1.0, 1.0)
    yield from sample_flow(f, s, dt, transient, every, n, state)


def lorenz_fine(n, seed=None):
    """Sampled every 0.01 with RK4 steps of 0.001; 50 time units dropped."""
    return lorenz(n, transient=50000, dt=0.001, every=10, seed=seed)


def lorenz_quantised(n, bits=5, seed=None):
    """The coarse Lorenz series rounded to 2^bits steps across x in
    [-20, 20], as a converter of that many bits would record it."""
    step = 40.0 / (1 << bits)
    for v in lorenz(n, seed=seed):
        yield step * round(v / step)


def lorenz96(n, variables=5, forcing=8.0, transient=100.0, sample=0.05,
             h=0.01, seed=None):
    """dx_i/dt = (x_(i+1) - x_(i-2)) x_(i-1) - x_i + F, cyclic in i; x_0,
    RK4 steps of h, one value every `sample` time units."""
    def f(s):
        k = len(s)
        return tuple((s[(i + 1) % k] - s[i - 2]) * s[i - 1] - s[i] + forcing
                     for i in range(k))

    every = round(sample / h)
    skip = round(transient / h)
    s = tuple([forcing + 0.01 + start_offset(seed, 0.5)] +
              [forcing] * (variables - 1))
    yield from sample_flow(f, s, h, skip, every, n)


def rossler(n, transient=100.0, sample=0.25, h=0.01,
            a=0.2, b=0.2, c=5.7, seed=None):
    """x component, RK4 steps of h, one value every `sample` time units."""
    def f(s):
        x, y, z = s
        return (-y - z, x + a * y, b + z * (x - c))

    every = round(sample / h)
    skip = round(transient / h)
    s = (1.0 + start_offset(seed, 0.5), 1.0, 0.0)
    yield from sample_flow(f, s, h, skip, every, n)


def mackey_glass(n, tau, sample=1.0, h=0.02, transient=2000.0,
                 a=0.2, b=0.1, power=10, seed=None):
    """dx/dt = a x(t - tau) / (1 + x(t - tau)^power) - b x(t).

    RK4 with step h = tau / k: the delayed values at t - tau and
    t - tau + h are stored points, the one at t - tau + h/2 is the cubic
    interpolation of the four stored points around it, so the step keeps
    fourth order. The history before t = 0 is constant, 1.2 (perturbed by
    the seed)."""
    lag_steps = round(tau / h)
    assert abs(lag_steps * h - tau) < 1e-9 * tau and lag_steps >= 3
    every = round(sample / h)
    skip = round(transient / h)
    x0 = 1.2 + start_offset(seed, 0.1)
    # hist[-(lag_steps + 1)] is x(t - tau) for the current x = hist[-1];
    # a ring would save memory, but 5000 values need only a few MB.
    hist = [x0] * (lag_steps + 1)

    def rate(x, delayed):
        return a * delayed / (1.0 + delayed ** power) - b * x

    produced = 0
    step = 0
    while produced < n:
        base = len(hist) - 1 - lag_steps  # index of x(t - tau)
        d0 = hist[base]
        d1 = hist[base + 1]
        before = hist[base - 1] if base >= 1 else d0
        after = hist[base + 2]
        dh = (-before + 9.0 * d0 + 9.0 * d1 - after) / 16.0
        x = hist[-1]
        k1 = rate(x, d0)
        k2 = rate(x + 0.5 * h * k1, dh)
        k3 = rate(x + 0.5 * h * k2, dh)
        k4 = rate(x + h * k3, d1)
        hist.append(x + h / 6.0 * (k1 + 2.0 * k2 + 2.0 * k3 + k4))
        step += 1
        if len(hist) > 4 * lag_steps + 4:
            del hist[:2 * lag_steps]
        if step > skip and step % every == 0:
            produced += 1
            yield hist[-1]


def mackey_glass_17(n, seed=None):
    return mackey_glass(n, 17.0, seed=seed)


def mackey_glass_23(n, seed=None):
    return mackey_glass(n, 23.0, seed=seed)


def mackey_glass_30(n, seed=None):
    return mackey_glass(n, 30.0, seed=seed)


# ----------------------------------------- quasi-periodic, periodic, noise

# Frequencies in cycles per sample. Both are irrational and so is their
# ratio: the sine never repeats a point and the torus orbit fills the torus.
SINE_FREQUENCY = (math.sqrt(5.0) - 1.0) / 20.0  # 16.2 samples a period
TORUS_SECOND = (math.sqrt(2.0) - 1.0) / 10.0    # 24.1 samples a period


def sine(n, seed=None):
    phase = 2.0 * math.pi * start_offset(seed, 0.5)
    for i in range(n):
        yield math.sin(2.0 * math.pi * SINE_FREQUENCY * i + phase)


def torus(n, seed=None):
    phase = 2.0 * math.pi * start_offset(seed, 0.5)
    for i in range(n):
        yield (math.sin(2.0 * math.pi * SINE_FREQUENCY * i + phase)
               + 0.7 * math.sin(2.0 * math.pi * TORUS_SECOND * i))


def gaussian(rng):
    """A standard normal value by Box-Muller from random() alone, whose
    stream, unlike gauss(), is fixed across Python versions."""
    u = 1.0 - rng.random()  # in (0, 1]: the logarithm is finite
    return math.sqrt(-2.0 * math.log(u)) * math.cos(2.0 * math.pi *
                                                    rng.random())


def noise(n, seed=12345):
    """Uniform white noise on [0, 1)."""
    rng = random.Random(12345 if seed is None else seed)
    for _ in range(n):
        yield rng.random()


def red_noise(n, phi=0.95, transient=1000, seed=None):
    """AR(1): x -> phi x + e with standard normal e."""
    rng = random.Random(54321 if seed is None else seed)
    x = gaussian(rng) / math.sqrt(1.0 - phi * phi)  # already stationary
    for i in range(transient + n):
        x = phi * x + gaussian(rng)
        if i >= transient:
            yield x


def henon_noise(n, level=0.05, seed=None):
    """The Hénon series plus Gaussian measurement noise whose standard
    deviation is `level` times that of the series."""
    clean = list(henon(n, seed=seed))
    mean = sum(clean) / n
    spread = math.sqrt(sum((v - mean) ** 2 for v in clean) / n)
    rng = random.Random(777 if seed is None else seed + 1)
    for v in clean:
        yield v + level * spread * gaussian(rng)


def drifting(clean, amount=1.0):
    """The series plus a straight line that rises by `amount` of its
    standard deviation from the first value to the last."""
    values = list(clean)
    n = len(values)
    mean = sum(values) / n
    spread = math.sqrt(sum((v - mean) ** 2 for v in values) / n)
    for i, v in enumerate(values):
        yield v + amount * spread * (i / max(1, n - 1))


def lorenz_drift(n, seed=None):
    return drifting(lorenz(n, seed=seed))


def henon_drift(n, seed=None):
    return drifting(henon(n, seed=seed))


def random_walk(n, seed=None):
    """The running sum of standard normal steps, from 0."""
    rng = random.Random(24680 if seed is None else seed)
    x = 0.0
    for _ in range(n):
        x += gaussian(rng)
        yield x


# --------------------------------------------------------------- catalogue


@dataclass(frozen=True)
class System:
    kind: str          # the name on the command line, at most 16 characters
    title: str
    parameters: str
    generate: object   # generate(n, seed=None) -> iterable of floats
    d2: object         # the published correlation dimension, or None
    source: str
    tolerance: float   # what the estimate of 5000 values may miss it by
    tolerance_reason: str
    lag: int
    lag_reason: str
    dims: tuple
    theiler: int       # the window |i - j| <= W to leave out, 0 for none
    theiler_reason: str
    kind_of: str       # map, flow, delay, quasi-periodic, periodic, noise
    # A failure family: the series that once gave a confident wrong answer
    # (docs/dimension.md, "Series that once fooled it").
    family: str = ""
    n: int = 0         # the length to validate with, 0 for the default
    at_least: bool = False  # d2 is a lower bound: an interval must reach it


SYSTEMS = [
    System(
        "henon", "Hénon map", "a = 1.4, b = 0.3, x; 1000 steps dropped",
        henon, 1.21,
        "1.21 ± 0.01, Grassberger and Procaccia, Physica D 9 (1983) 189",
        0.06,
        "local slopes wander between 1.12 and 1.27 inside the plateau (the "
        "set's lacunarity), so the range moves a fit by a few hundredths; "
        "independent orbits of 5000 values differ by about 0.04",
        1, "a map: one step", (1, 10), 0,
        "a map decorrelates within a few steps", "map"),
    System(
        "logistic", "logistic map at the accumulation point",
        "r = 3.5699456718695445 (Feigenbaum point), x; 1000 steps dropped",
        logistic, 0.500,
        "0.500 ± 0.005, Grassberger and Procaccia, Physica D 9 (1983) 189",
        0.04,
        "a Cantor set: ln C carries a log-periodic ripple, local slopes "
        "swing between about 0.2 and 1.1, only a fit over several "
        "doublings averages it out",
        1, "a map: one step", (1, 10), 0,
        "the orbit visits the set's pieces in turn; time-close points are "
        "not space-close", "map"),
    System(
        "lorenz", "Lorenz flow, coarse sampling",
        "σ = 10, ρ = 28, β = 8/3, x, Δt = 0.1 (RK4 step 0.01); "
        "50 time units dropped",
        lorenz, 2.05,
        "2.05 ± 0.01, Grassberger and Procaccia, Physica D 9 (1983) 189",
        0.12,
        "the plateau of 5000 values is short (about 3 doublings) and still "
        "settling in dimensions 6 to 10",
        2, "first minimum of the mutual information, about 0.17 time units",
        (1, 10), 10,
        "one value in 0.1: a window of 1 time unit removes the pairs on "
        "the same loop", "flow"),
    System(
        "lorenz-fine", "Lorenz flow, fine sampling",
        "σ = 10, ρ = 28, β = 8/3, x, Δt = 0.01 (RK4 step 0.001); "
        "50 time units dropped",
        lorenz_fine, 2.05,
        "2.05 ± 0.01, Grassberger and Procaccia, Physica D 9 (1983) 189",
        0.15,
        "5000 values cover only 50 time units (about 70 loops), so few "
        "independent pairs fill the small scales",
        16, "first minimum of the mutual information, 0.16 time units",
        (1, 10), 100,
        "consecutive vectors lie 0.01 apart along the flow: without a "
        "window the pairs along the trajectory pull the slopes towards 1 "
        "(1.90 for 2.05)", "flow"),
    System(
        "rossler", "Rössler flow",
        "a = b = 0.2, c = 5.7, x, Δt = 0.25 (RK4 step 0.01); "
        "100 time units dropped",
        rossler, 1.99,
        "≈ 1.99 (approximate; Sprott and Rowlands, Int. J. Bifurcation "
        "Chaos 11 (2001) 1865; Lyapunov dimension 2.01)",
        0.15,
        "the attractor is a thin band (λ3 ≈ −5.4): its fractal width shows "
        "only far below the scales 5000 values reach, so slopes near 2 come "
        "from the band's surface and drift with the range",
        6, "a quarter of the mean period 6.1", (1, 10), 24,
        "one period (about 24 values) so that neighbours along the flow do "
        "not count", "flow"),
    System(
        "mackey-glass-17", "Mackey–Glass delay equation, τ = 17",
        "a = 0.2, b = 0.1, n = 10, τ = 17, sampled every 1 (RK4 step "
        "0.02, cubic delay interpolation); 2000 time units dropped",
        mackey_glass_17, 1.95,
        "1.95 ± 0.03, Grassberger and Procaccia, Physica D 9 (1983) 189",
        0.12,
        "a low-dimensional set on a smooth loop: the published spread "
        "plus the few hundredths a short plateau moves",
        11, "first minimum of the mutual information", (1, 10), 50,
        "about one quasi-period (50 time units)", "delay"),
    System(
        "mackey-glass-23", "Mackey–Glass delay equation, τ = 23",
        "a = 0.2, b = 0.1, n = 10, τ = 23, sampled every 1 (RK4 step "
        "0.02, cubic delay interpolation); 2000 time units dropped",
        mackey_glass_23, 2.44,
        "2.44 ± 0.05, Grassberger and Procaccia, Physica D 9 (1983) 189",
        0.2,
        "a dimension of 2.4 with 5000 values: the plateau is short and "
        "finite-N bias pulls the slopes down at small r",
        15, "first minimum of the mutual information", (1, 10), 50,
        "about one quasi-period (50 time units)", "delay"),
    System(
        "mackey-glass-30", "Mackey–Glass delay equation, τ = 30",
        "a = 0.2, b = 0.1, n = 10, τ = 30, sampled every 1 (RK4 step "
        "0.02, cubic delay interpolation); 2000 time units dropped",
        mackey_glass_30, 3.0,
        "3.0 ± 0.2, Grassberger and Procaccia, Physica D 9 (1983) 189",
        0.3,
        "the published spread (± 0.2) plus finite-N bias: a dimension of 3 "
        "is near what 5000 values can show (2 log10 N = 7.4 is the bound, "
        "but the plateau needs several doublings)",
        19, "first minimum of the mutual information", (1, 10), 60,
        "about one quasi-period", "delay"),
    System(
        "kaplan-yorke", "Kaplan–Yorke map",
        "x → 2x mod 1, y → α y + cos 4πx, α = 0.2, y component; "
        "1000 steps dropped",
        kaplan_yorke, 1.42,
        "1.42 ± 0.02, Grassberger and Procaccia, Physica D 9 (1983) 189 "
        "(Lyapunov dimension 1 + ln 2 / ln 5 = 1.431)",
        0.08,
        "the published spread plus the range choice; y alone needs a few "
        "dimensions to unfold the map, which leaves fewer saturated ones",
        1, "a map: one step", (1, 10), 0,
        "a map decorrelates within a few steps", "map"),
    System(
        "ikeda", "Ikeda map",
        "z → 1 + u z exp(i(0.4 − 6/(1 + |z|²))), u = 0.9, Re z; "
        "1000 steps dropped",
        ikeda, 1.69,
        "≈ 1.69 (approximate; Sprott and Rowlands, Int. J. Bifurcation "
        "Chaos 11 (2001) 1865; its Lyapunov dimension is 1.71, computed "
        "here from the Jacobians)",
        0.08,
        "the value is approximate and the slopes of the x component settle "
        "only from dimension 2 on",
        1, "a map: one step", (1, 10), 0,
        "a map decorrelates within a few steps", "map"),
    System(
        "lozi", "Lozi map",
        "a = 1.7, b = 0.5, x; 1000 steps dropped",
        lozi, 1.39,
        "≈ 1.39 (approximate; Sprott and Rowlands, Int. J. Bifurcation "
        "Chaos 11 (2001) 1865; its Lyapunov dimension is 1.40, computed "
        "here from the Jacobians)",
        0.08,
        "the value is approximate; the upper dimensions of 5000 values "
        "bias a two-dimensional map high (1.44 with dims 6 to 10, 1.39 "
        "with 2 to 4)",
        1, "a map: one step", (1, 10), 0,
        "a map decorrelates within a few steps", "map"),
    System(
        "torus", "quasi-periodic torus",
        "sin 2πf1 i + 0.7 sin 2πf2 i, f1 = (√5 − 1)/20, f2 = (√2 − 1)/10 "
        "cycles per sample",
        torus, 2.0, "2 (a smooth two-torus)",
        0.1,
        "the orbit fills the torus evenly, but its curvature ends the "
        "plateau at large r and 5000 values reach only about 3 doublings "
        "of a two-dimensional set",
        4, "a quarter of the shorter period (16.2 values)", (1, 10), 16,
        "one period of the faster frequency; a small window suffices",
        "quasi-periodic"),
    System(
        "sine", "sine",
        "sin 2πf i, f = (√5 − 1)/20 cycles per sample (16.2 values a "
        "period, never repeating a point)",
        sine, 1.0, "1 (a closed curve)",
        0.05,
        "a smooth curve gives slope 1 over many doublings; the largest "
        "scales see its curvature",
        4, "a quarter period", (1, 10), 16,
        "one period: the neighbours of a point on the curve are then "
        "points of other periods", "periodic"),
    System(
        "noise", "white noise", "uniform on [0, 1), seed 12345",
        noise, None, "none: fills every embedding dimension",
        0.0, "no dimension: the estimate must be none",
        1, "any: the values are independent", (1, 10), 0,
        "not needed: the values are independent", "noise"),
    System(
        "red-noise", "AR(1) red noise",
        "x → 0.95 x + e, e standard normal, seed 54321; 1000 steps "
        "dropped",
        red_noise, None,
        "none: a linear stochastic process fills every dimension, but "
        "its slow correlation can fake a low plateau",
        0.0, "no dimension: the estimate must be none",
        20, "the correlation time −1/ln 0.95 ≈ 19.5 values", (1, 10), 40,
        "two correlation times: time-close pairs fake a low dimension",
        "noise"),
    System(
        "henon-noise", "Hénon map with 5 % observational noise",
        "the Hénon series plus Gaussian noise of 5 % of its standard "
        "deviation, seed 777",
        henon_noise, None,
        "none: 1.21 at scales well above the noise, the embedding "
        "dimension below it; no scaling range between",
        0.0,
        "no single dimension: the estimate must be none, or an interval "
        "as wide as the slopes' spread",
        1, "a map: one step", (1, 10), 0,
        "a map decorrelates within a few steps", "noise"),
    System(
        "lorenz-drift", "Lorenz flow with a slow drift",
        "the coarse Lorenz series plus a straight line rising by one "
        "standard deviation of the series from the first value to the last",
        lorenz_drift, None,
        "none: not stationary; the drift smears the attractor (slopes near "
        "3 for 2.05), and the halves of the series do not overlap at small "
        "scales",
        0.0, "no one dimension: the estimate must be none, with a warning",
        2, "as for the Lorenz flow", (1, 10), 10, "as for the Lorenz flow",
        "nonstationary"),
    System(
        "henon-drift", "Hénon map with a slow drift",
        "the Hénon series plus a straight line rising by one standard "
        "deviation of the series from the first value to the last",
        henon_drift, None,
        "none: not stationary; each half of the series is a Hénon set in "
        "its own place",
        0.0, "no one dimension: the estimate must be none, with a warning",
        1, "a map: one step", (1, 10), 0,
        "a map decorrelates within a few steps", "nonstationary"),
    System(
        "random-walk", "Gaussian random walk",
        "the running sum of standard normal steps, seed 24680",
        random_walk, None,
        "none: a random walk has no attractor; at lag 1 its slopes fake a "
        "low dimension",
        0.0, "no dimension: the estimate must be none, with a warning",
        1, "any: the warning is about the series, not the lag", (1, 10), 0,
        "not the remedy: its differences are the series to analyse",
        "nonstationary"),
]

# Series on which corrsum-d2 once gave a narrow interval that missed the
# truth, with nothing to warn: each must now cover it, say "none", or warn.
FAMILIES = [
    System(
        "lorenz-5bit", "Lorenz flow, rounded to 5 bits",
        "the coarse Lorenz series rounded to 32 steps of 1.25 across "
        "[-20, 20] (30 distinct values)",
        lorenz_quantised, 2.05,
        "2.05 (the Lorenz attractor, above the rounding step)", 0.15,
        "the rounding hides every scale below one step (r/rmax about 0.03 "
        "in dimension 1), which leaves about two doublings; identical "
        "vectors pile up in the lowest level",
        2, "as the Lorenz series", (1, 10), 10, "as the Lorenz series",
        "flow", family="quantised data"),
    System(
        "logistic-int", "logistic map, intermittent",
        "r = 3.8282, just below the period-3 window, x; 1000 steps dropped",
        logistic_intermittent, 0.95,
        "≈ 0.95: the local slopes below r/rmax 0.005 in every dimension "
        "(0.95 to 0.98); a one-dimensional map with a smooth invariant "
        "density has D2 = 1", 0.1,
        "long laminar phases near the ghost of the period-3 orbit crowd "
        "pairs at large r, where D2(m) falls with m (0.47 to 0.26)",
        1, "a map: one step", (1, 10), 0,
        "a map decorrelates within a few steps", "map",
        family="intermittency"),
    System(
        "gingerbreadman", "Gingerbreadman map",
        "x → 1 − y + |x|, y → x, from (−0.1, 0), x; 1000 steps dropped",
        gingerbreadman, 2.0,
        "2 (area-preserving: the orbit fills its chaotic sea)", 0.15,
        "5000 values of a two-dimensional set reach only a few doublings; "
        "the sea's edges and islands bend the large scales down",
        1, "a map: one step", (1, 10), 0,
        "a map decorrelates within a few steps", "map",
        family="small-scale slopes above the range"),
    System(
        "lorenz96", "Lorenz-96, 5 variables",
        "dx_i/dt = (x_(i+1) − x_(i−2)) x_(i−1) − x_i + 8, i = 1..5 cyclic, "
        "x_1, Δt = 0.05 (RK4 step 0.01); 100 time units dropped",
        lorenz96, 2.62,
        "at least 2.62 (the local slopes of 10^5 values at small r)", 0.2,
        "the slopes keep rising towards small r as N grows: only a lower "
        "bound is known",
        3, "about the first zero of the autocorrelation", (1, 10), 40,
        "about two time units", "flow",
        family="small-scale slopes above the range", n=20000,
        at_least=True),
    System(
        "lorenz-fine-lag1", "Lorenz flow, fine sampling, at lag 1",
        "the lorenz-fine series (Δt = 0.01), 20,000 values, counted at lag "
        "1 with no window, as a new user would",
        lorenz_fine, 2.05,
        "2.05 ± 0.01, Grassberger and Procaccia, Physica D 9 (1983) 189",
        0.15,
        "as lorenz-fine; at lag 1 the vectors lie along the diagonal and "
        "the pairs along the trajectory pull the slopes towards 1",
        1, "too short: a tenth of the first minimum of the mutual "
        "information (validate_d2.py --auto chooses instead)", (1, 10), 0,
        "none: the neighbours along the flow count", "flow",
        family="oversampled flow", n=20000),
]

# ------------------------------------------------------ held-out families
# Systems and measured-like series kept apart from the ones the estimate's
# rules were shaped on (HELDOUT below): a different map or flow, another
# parameter, another observable, measurement noise, linear processes.


def lozi_b(n, transient=1000, seed=None):
    """The Lozi map at a = 1.5, b = 0.45 (a thinner, less folded set than
    at a = 1.7, b = 0.5)."""
    return lozi(n, transient=transient, a=1.5, b=0.45, seed=seed)


def ikeda_8(n, transient=1000, seed=None):
    """The Ikeda map at u = 0.8: stronger contraction, a thinner set than
    at u = 0.9."""
    return ikeda(n, transient=transient, u=0.8, seed=seed)


def tinkerbell(n, transient=1000, a=0.9, b=-0.6013, c=2.0, d=0.5,
               seed=None):
    """x -> x^2 - y^2 + a x + b y, y -> 2 x y + c x + d y; x."""
    x, y = -0.72 + start_offset(seed, 0.02), -0.64
    for i in range(transient + n):
        x, y = x * x - y * y + a * x + b * y, 2.0 * x * y + c * x + d * y
        if i >= transient:
            yield x


def kaplan_yorke_4(n, transient=1000, seed=None):
    """The Kaplan-Yorke map at alpha = 0.4: weaker contraction, a thicker
    set than at 0.2."""
    return kaplan_yorke(n, transient=transient, alpha=0.4, seed=seed)


def delayed_logistic(n, transient=1000, a=2.27, seed=None):
    """x_(n+1) = a x_n (1 - x_(n-1)): a two-dimensional map of one
    variable."""
    prev, x = 0.5, 0.5 + 0.01 + start_offset(seed, 0.01)
    for i in range(transient + n):
        prev, x = x, a * x * (1.0 - prev)
        if i >= transient:
            yield x


def henon_3d(n, transient=1000, a=1.76, b=0.1, seed=None):
    """The generalised Hénon map x -> a - y^2 - b z, y -> x, z -> y, a
    three-dimensional map with two positive Lyapunov exponents; x."""
    x, y, z = 0.1 + start_offset(seed, 0.05), 0.1, 0.1
    for i in range(transient + n):
        x, y, z = a - y * y - b * z, x, y
        if i >= transient:
            yield x


def ueda_field(k=0.05, force=7.5):
    """x'' + k x' + x^3 = force cos t, as a flow of (x, x', t)."""
    def f(s):
        x, v, t = s
        return (v, -k * v - x * x * x + force * math.cos(t), 1.0)
    return f


UEDA_STEPS = 64  # RK4 steps of a forcing period 2 pi


def ueda_strobe(n, transient=200, seed=None):
    """Ueda's oscillator sampled once a forcing period (stroboscopic, at
    t = 0 mod 2 pi): a two-dimensional map; x. `transient` periods
    dropped."""
    s = (2.5 + start_offset(seed, 0.2), 0.0, 0.0)
    yield from sample_flow(ueda_field(), s, 2.0 * math.pi / UEDA_STEPS,
                           transient * UEDA_STEPS, UEDA_STEPS, n)


def ueda_flow(n, transient=1300.0, h=0.1, every=4, seed=None):
    """Ueda's oscillator sampled every 0.4, about 15.7 times a forcing
    period; x. The sampling must not be commensurate with the forcing: at
    a whole number of samples a period every value lies on one of that many
    stroboscopic sections, a set of the section's dimension (1.68), not the
    flow's."""
    s = (2.5 + start_offset(seed, 0.2), 0.0, 0.0)
    yield from sample_flow(ueda_field(), s, h, round(transient / h), every,
                           n)


def chua(n, transient=100.0, sample=0.1, h=0.005, alpha=15.6, beta=28.0,
         m0=-8.0 / 7.0, m1=-5.0 / 7.0, seed=None, state=False):
    """Chua's circuit (the double scroll), dimensionless; x."""
    def f(s):
        x, y, z = s
        g = m1 * x + 0.5 * (m0 - m1) * (abs(x + 1.0) - abs(x - 1.0))
        return (alpha * (y - x - g), x - y + z, -beta * y)

    s = (0.7 + start_offset(seed, 0.1), 0.0, 0.0)
    yield from sample_flow(f, s, h, round(transient / h), round(sample / h),
                           n, state)


def thomas(n, transient=500.0, sample=1.0, h=0.05, b=0.18, seed=None):
    """Thomas' cyclically symmetric flow x' = sin y - b x (and cyclic); x."""
    def f(s):
        x, y, z = s
        return (math.sin(y) - b * x, math.sin(z) - b * y,
                math.sin(x) - b * z)

    s = (0.1 + start_offset(seed, 0.05), 0.0, 0.0)
    yield from sample_flow(f, s, h, round(transient / h), round(sample / h),
                           n)


def sprott_jerk(n, transient=200.0, sample=0.5, h=0.01, a=2.017,
                seed=None):
    """The simple jerk flow x''' = -a x'' + x'^2 - x; x."""
    def f(s):
        x, y, z = s
        return (y, z, -a * z + y * y - x)

    # Its basin is riddled with escapes to infinity near the attractor, so
    # the seed moves a point already on it, by little: chaos (lambda_1 =
    # 0.055) parts the orbits within the transient.
    s = (0.0, 0.0, 1.0)
    for _ in range(round(100.0 / h)):
        s = rk4_step(f, s, h)
    s = (s[0] + start_offset(seed, 1e-4), s[1], s[2])
    yield from sample_flow(f, s, h, round(transient / h), round(sample / h),
                           n)


def rossler_hyper(n, transient=200.0, sample=0.5, h=0.005, seed=None):
    """Rössler's hyperchaotic flow: x' = -y - z, y' = x + 0.25 y + w,
    z' = 3 + x z, w' = -0.5 z + 0.05 w; x."""
    def f(s):
        x, y, z, w = s
        return (-y - z, x + 0.25 * y + w, 3.0 + x * z, -0.5 * z + 0.05 * w)

    s = (-10.0 + start_offset(seed, 0.5), -6.0, 0.0, 10.0)
    yield from sample_flow(f, s, h, round(transient / h), round(sample / h),
                           n)


def lorenz_square(n, seed=None):
    """The coarse Lorenz series observed through x^2: not one to one, but
    it keeps the flow's symmetry (x, y) -> (-x, -y), so it sees the
    attractor folded onto itself, of the same dimension."""
    for v in lorenz(n, seed=seed):
        yield v * v


def rossler_sum(n, seed=None):
    """The Rössler flow of `rossler` observed as x + z (its spikes in z
    ride on the spiral in x)."""
    def f(s):
        x, y, z = s
        return (-y - z, x + 0.2 * y, 0.2 + z * (x - 5.7))

    s = (1.0 + start_offset(seed, 0.5), 1.0, 0.0)
    for x, _, z in sample_flow(f, s, 0.01, 10000, 25, n, state=True):
        yield x + z


def plus_noise(clean, level, noise_seed):
    """The series plus Gaussian measurement noise whose standard deviation
    is `level` times that of the series."""
    values = list(clean)
    n = len(values)
    mean = sum(values) / n
    spread = math.sqrt(sum((v - mean) ** 2 for v in values) / n)
    rng = random.Random(noise_seed)
    for v in values:
        yield v + level * spread * gaussian(rng)


def lorenz_noise_10(n, seed=None):
    """The coarse Lorenz series with 10 % measurement noise."""
    return plus_noise(lorenz(n, seed=seed), 0.10,
                      9090 if seed is None else seed + 3)


def chua_noise_5(n, seed=None):
    """Chua's circuit with 5 % measurement noise."""
    return plus_noise(chua(n, seed=seed), 0.05,
                      5050 if seed is None else seed + 4)


# Incommensurate frequencies in cycles per sample, none a rational multiple
# of another nor of those of `torus`.
TORUS2_FREQUENCIES = ((math.sqrt(3.0) - 1.0) / 10.0,  # 13.7 samples
                      1.0 / (10.0 * math.e))          # 27.2 samples
TORUS3_FREQUENCIES = ((math.sqrt(3.0) - 1.0) / 10.0,  # 13.7 samples
                      1.0 / (10.0 * math.e),          # 27.2 samples
                      (math.sqrt(7.0) - 2.0) / 10.0)  # 15.5 samples


def torus_2b(n, seed=None):
    """A 2-torus seen through a nonlinear observable: the two sines and
    their product."""
    phase = 2.0 * math.pi * start_offset(seed, 0.5)
    f1, f2 = TORUS2_FREQUENCIES
    for i in range(n):
        a = math.sin(2.0 * math.pi * f1 * i + phase)
        b = math.sin(2.0 * math.pi * f2 * i)
        yield a + 0.8 * b + 0.3 * a * b


def torus_3(n, seed=None):
    """A 3-torus: three sines of incommensurate frequencies."""
    phase = 2.0 * math.pi * start_offset(seed, 0.5)
    f1, f2, f3 = TORUS3_FREQUENCIES
    for i in range(n):
        yield (math.sin(2.0 * math.pi * f1 * i + phase)
               + 0.8 * math.sin(2.0 * math.pi * f2 * i)
               + 0.6 * math.sin(2.0 * math.pi * f3 * i))


def ar2(n, transient=1000, seed=None):
    """AR(2) x -> 1.6 x_(n-1) - 0.9 x_(n-2) + e: a damped resonance of
    period about 11 values (poles of modulus 0.95)."""
    rng = random.Random(13579 if seed is None else seed)
    x1 = x2 = 0.0
    for i in range(transient + n):
        x1, x2 = 1.6 * x1 - 0.9 * x2 + gaussian(rng), x1
        if i >= transient:
            yield x1


def arma(n, transient=1000, seed=None):
    """ARMA(2, 1) x -> 0.5 x_(n-1) + 0.3 x_(n-2) + e_n + 0.6 e_(n-1)."""
    rng = random.Random(97531 if seed is None else seed)
    x1 = x2 = e1 = 0.0
    for i in range(transient + n):
        e = gaussian(rng)
        x1, x2, e1 = 0.5 * x1 + 0.3 * x2 + e + 0.6 * e1, x1, e
        if i >= transient:
            yield x1


def pink_noise(n, octaves=14, seed=None):
    """1/f noise from 1 to 2^14 values: the sum of AR(1) processes whose
    correlation times are 2^k values, k = 0 .. octaves - 1, each of the
    same variance (one octave of the spectrum each)."""
    rng = random.Random(11235 if seed is None else seed)
    phis = [math.exp(-1.0 / 2.0 ** k) for k in range(octaves)]
    gains = [math.sqrt(1.0 - p * p) for p in phis]
    state = [gaussian(rng) for _ in phis]  # each already stationary
    for _ in range(n):
        total = 0.0
        for k, p in enumerate(phis):
            state[k] = p * state[k] + gains[k] * gaussian(rng)
            total += state[k]
        yield total


def fft(values, inverse=False):
    """The discrete Fourier transform of a list of complex values whose
    length is a power of two (iterative radix 2)."""
    n = len(values)
    out = list(values)
    j = 0
    for i in range(1, n):  # bit-reversed order
        bit = n >> 1
        while j & bit:
            j ^= bit
            bit >>= 1
        j |= bit
        if i < j:
            out[i], out[j] = out[j], out[i]
    size = 2
    sign = 1.0 if inverse else -1.0
    while size <= n:
        step = complex(math.cos(2.0 * math.pi / size),
                       sign * math.sin(2.0 * math.pi / size))
        half = size // 2
        for start in range(0, n, size):
            w = 1.0 + 0.0j
            for k in range(start, start + half):
                t = w * out[k + half]
                out[k + half] = out[k] - t
                out[k] = out[k] + t
                w *= step
        size *= 2
    return out


def fbm(n, hurst=0.75, seed=None):
    """Fractional Brownian motion of Hurst exponent `hurst`: the running
    sum of fractional Gaussian noise drawn exactly by circulant embedding
    of its autocovariance (the method of Davies and Harte)."""
    rng = random.Random(31415 if seed is None else seed)
    size = 1
    while size < n:
        size *= 2
    h2 = 2.0 * hurst

    def cov(k):
        return 0.5 * (abs(k + 1) ** h2 - 2.0 * abs(k) ** h2 +
                      abs(k - 1) ** h2)

    row = [cov(k) for k in range(size + 1)]
    row += row[size - 1:0:-1]  # the circulant's first row, 2 size long
    eig = [max(0.0, v.real) for v in fft([complex(v) for v in row])]
    m = 2 * size
    w = []
    for k in range(m):
        if k == 0 or k == size:
            w.append(complex(math.sqrt(eig[k] / m) * gaussian(rng)))
        elif k < size:
            w.append(complex(gaussian(rng), gaussian(rng)) *
                     math.sqrt(eig[k] / (2.0 * m)))
        else:
            w.append(w[m - k].conjugate())
    noise_ = fft(w)
    x = 0.0
    for k in range(n):
        x += noise_[k].real
        yield x


# Held out from the rules' shaping: their scores say how the rules carry
# over to series nobody tuned them on. D_L is the Lyapunov (Kaplan-Yorke)
# dimension of the spectrum computed here by the QR method (Jacobians
# along 2*10^5 map steps, or the variational equations along the flow,
# reorthonormalised every half time unit). D2 <= D_L, and where the
# natural measure is far from uniform D2 lies well below it (the Ikeda map
# at u = 0.8: 1.34 against 1.44), so the truth is D_L only where the
# reference below agrees with it. The reference: the correlation sums of
# 30,000 points of the whole state (no delay embedding), maximum norm, r
# a fraction of the set's size, pairs within the system's window left out,
# local slopes over one doubling; it gives 1.60 to 1.72 for the standard
# Ikeda map (published 1.69). Where its slopes change with r the truth is
# their value at the smallest r, with a tolerance that owns up to it.
# tools/state_reference.py measures both (slopes KIND, lyapunov KIND).
KY = "Lyapunov dimension computed here by the QR method"
REF = "state-space reference"

HELDOUT = [
    System(
        "lozi-b", "Lozi map, other parameters",
        "a = 1.5, b = 0.45, x; 1000 steps dropped",
        lozi_b, 1.14,
        f"≈ 1.14 ({REF}: 1.13 to 1.15 from r = 10^-4 to 0.01); D_L = 1.161 "
        f"({KY}: λ = 0.154, −0.952)", 0.1,
        "the reference's spread plus the range choice", 1, "a map: one step",
        (1, 10), 0, "a map decorrelates within a few steps", "map",
        family="held-out"),
    System(
        "ikeda-8", "Ikeda map, u = 0.8",
        "z → 1 + u z exp(i(0.4 − 6/(1 + |z|²))), u = 0.8, Re z; 1000 steps "
        "dropped",
        ikeda_8, 1.34,
        f"≈ 1.34 ({REF}: 1.29 to 1.37 from r = 10^-4 to 0.01); D_L = 1.436 "
        f"({KY}: λ = 0.345, −0.792; the same code gives 1.706 at u = 0.9)",
        0.1, "the reference's spread plus the range choice", 1,
        "a map: one step", (1, 10), 0,
        "a map decorrelates within a few steps", "map", family="held-out"),
    System(
        "tinkerbell", "Tinkerbell map",
        "x → x² − y² + a x + b y, y → 2xy + c x + d y, a = 0.9, "
        "b = −0.6013, c = 2, d = 0.5, from (−0.72, −0.64), x; 1000 steps "
        "dropped",
        tinkerbell, 1.30,
        f"≈ 1.30 ({REF}: 1.25 to 1.32 below r = 10^-3, 1.11 to 1.16 from "
        f"0.002 to 0.14); D_L = 1.399 ({KY}: λ = 0.200, −0.502)", 0.12,
        "a set whose slopes change with r: 5000 values reach r/rmax 0.002, "
        "where the slopes are still low", 1, "a map: one step", (1, 10), 0,
        "a map decorrelates within a few steps", "map", family="held-out"),
    System(
        "kaplan-yorke-4", "Kaplan–Yorke map, α = 0.4",
        "x → 2x mod 1, y → α y + cos 4πx, α = 0.4, y; 1000 steps dropped",
        kaplan_yorke_4, 1.73,
        f"≈ 1.73 ({REF}: 1.69 to 1.73 below r = 5·10^-4, falling to 1.2 "
        "at r = 0.05); D_L = 1 + ln 2 / ln 2.5 = 1.756 (exact: λ = ln 2, "
        "ln 0.4)", 0.12,
        "a set whose slopes change with r; y needs several dimensions to "
        "unfold x", 1,
        "a map: one step", (1, 10), 0,
        "a map decorrelates within a few steps", "map", family="held-out"),
    System(
        "delayed-logist", "delayed logistic map",
        "x_(n+1) = A x_n (1 − x_(n−1)), A = 2.27, x; 1000 steps dropped",
        delayed_logistic, 1.03,
        f"≈ 1.03 ({REF}: 0.99 to 1.09 from r = 10^-4 to 0.03); D_L = 1.147 "
        f"({KY}: λ = 0.184, −1.252)", 0.1,
        "the reference's spread plus the range choice", 1,
        "a map: one step", (1, 10), 0,
        "a map decorrelates within a few steps", "map", family="held-out"),
    System(
        "henon-3d", "generalised Hénon map (three dimensions)",
        "x → a − y² − b z, y → x, z → y, a = 1.76, b = 0.1 (Baier and "
        "Klein, Phys. Lett. A 151 (1990) 281), x; 1000 steps dropped",
        henon_3d, 2.15,
        f"D_L = 2.152 ({KY}: λ = 0.225, 0.187, −2.714; two positive); the "
        f"{REF} rises to it at small r (2.01 from r = 0.005 to 0.03, 2.12 "
        "to 2.17 below 0.002)", 0.2,
        "a set whose slopes rise towards small r", 1, "a map: one step",
        (1, 10), 0, "a map decorrelates within a few steps", "map",
        family="held-out"),
    System(
        "ueda-strobe", "Ueda oscillator, stroboscopic",
        "x'' + k x' + x³ = B cos t, k = 0.05, B = 7.5, x at t = 0 mod 2π "
        "(RK4, 64 steps a period); 200 periods dropped",
        ueda_strobe, 1.65,
        f"≈ 1.65 ({REF}: 1.60 to 1.67 from r = 10^-4 to 0.03); D_L = 1.677 "
        f"({KY}: λ1 = 0.106 per unit time, λ3 = −k − λ1 = −0.156; the "
        "section has the flow's D_L − 1)", 0.12,
        "the reference's spread plus the range choice", 1,
        "a Poincaré map: one period", (1, 10), 0,
        "a map of the period decorrelates within a few steps", "map",
        family="held-out"),
    System(
        "ueda-flow", "Ueda oscillator, sampled continuously",
        "as ueda-strobe, x sampled every 0.4 (about 15.7 times a forcing "
        "period, never in step with it; RK4 step 0.1); 1300 time units "
        "dropped",
        ueda_flow, 2.65,
        "≈ 2.65: the section's 1.65 plus one for the flow's direction; "
        f"D_L = 2.677 ({KY}: λ = 0.106, 0, −0.156)", 0.25,
        "D2 from D_L, above 2.5: 5000 values show it over a short range",
        4, "a quarter of the forcing period", (1, 10), 16,
        "one forcing period", "flow", family="held-out", n=20000),
    System(
        "chua", "Chua's circuit (double scroll)",
        "x' = α(y − x − g(x)), y' = x − y + z, z' = −β y, g piecewise "
        "linear with slopes m0 = −8/7 inside |x| < 1, m1 = −5/7 outside, "
        "α = 15.6, β = 28, x, Δt = 0.1 (RK4 step 0.005); 100 time units "
        "dropped",
        chua, 1.93,
        f"≈ 1.93 ({REF}: 1.87 to 1.98 from r = 3·10^-4 to 0.02, W = 50); "
        f"D_L = 2.104 ({KY}: λ = 0.441, 0, −4.21)", 0.12,
        "the reference's spread plus the range choice", 5,
        "about a quarter of the turn round a scroll",
        (1, 10), 50, "a few turns: the scroll's slow switching", "flow",
        family="held-out"),
    System(
        "thomas", "Thomas' cyclically symmetric flow",
        "x' = sin y − b x, y' = sin z − b y, z' = sin x − b z, b = 0.18 "
        "(Thomas, Int. J. Bifurcation Chaos 9 (1999) 1889), x, Δt = 1 "
        "(RK4 step 0.05); 500 time units dropped",
        thomas, 2.06,
        f"D_L = 2.061 ({KY}: λ = 0.035, 0, −0.575; λ1 + λ3 = −3b); the "
        f"{REF} does not settle (1.55 to 2.01, W = 100), so the value is "
        "uncertain", 0.2,
        "D2 from D_L, with a wider tolerance: no reference confirms it",
        10, "the autocorrelation's 1/e time", (1, 10), 100,
        "about ten 1/e times", "flow", family="held-out"),
    System(
        "sprott-jerk", "Sprott's simple jerk flow",
        "x''' = −A x'' + x'² − x, A = 2.017 (Sprott, Phys. Lett. A 228 "
        "(1997) 271), x, Δt = 0.5 (RK4 step 0.01); 300 time units dropped",
        sprott_jerk, 2.03,
        f"D_L = 2.026 ({KY}: λ = 0.055, 0, −2.072, as published); the "
        f"{REF} rises to it at small r (1.83 from r = 4·10^-4 to 0.003, 1.99 "
        "at 10^-4)", 0.15,
        "a set whose slopes rise towards small r", 6,
        "between the 1/e time and the mutual "
        "information's first minimum", (1, 10), 30, "about two periods",
        "flow", family="held-out"),
    System(
        "rossler-hyper", "Rössler's hyperchaos",
        "x' = −y − z, y' = x + 0.25 y + w, z' = 3 + x z, w' = −0.5 z + "
        "0.05 w (Rössler, Phys. Lett. A 71 (1979) 155), x, Δt = 0.5 (RK4 "
        "step 0.005); 200 time units dropped",
        rossler_hyper, 3.0,
        f"D_L = 3.005 ({KY}: λ = 0.107, 0.023, 0, −24.6 from the mean "
        f"divergence); the {REF} rises towards it at small r (2.63 at "
        "r = 0.01, 2.86 at 0.002, 3.02 at 0.001)", 0.3,
        "D2 at most D_L; a dimension of 3 is at the edge of what 20,000 "
        "values show", 3, "the mutual information's first minimum less "
        "one", (1, 10), 24, "about two turns", "flow", family="held-out",
        n=20000),
    System(
        "lorenz-square", "Lorenz flow observed through x²",
        "the lorenz series squared",
        lorenz_square, 2.05,
        "2.05 ± 0.01, Grassberger and Procaccia, Physica D 9 (1983) 189 "
        "(x² keeps the flow's symmetry, so it sees the attractor folded "
        "onto itself: the same dimension)", 0.15,
        "a nonlinear observable squeezes small |x| together", 2,
        "as the Lorenz series", (1, 10), 10, "as the Lorenz series", "flow",
        family="held-out"),
    System(
        "rossler-sum", "Rössler flow observed as x + z",
        "a = b = 0.2, c = 5.7, x + z, Δt = 0.25 (RK4 step 0.01); 100 time "
        "units dropped",
        rossler_sum, 1.99,
        "≈ 1.99 as the Rössler flow (Sprott and Rowlands, Int. J. "
        "Bifurcation Chaos 11 (2001) 1865)", 0.15,
        "as the Rössler flow; the spikes of z crowd few pairs far out", 6,
        "as the Rössler series", (1, 10), 24, "as the Rössler series",
        "flow", family="held-out"),
    System(
        "lorenz-noise10", "Lorenz flow with 10 % measurement noise",
        "the lorenz series plus Gaussian noise of 10 % of its standard "
        "deviation",
        lorenz_noise_10, None,
        "none: 2.05 only well above the noise; a value needs a warning or "
        "an interval as wide as the slopes", 0.0,
        "no single dimension", 2, "as the Lorenz series", (1, 10), 10,
        "as the Lorenz series", "noise", family="held-out"),
    System(
        "chua-noise5", "Chua's circuit with 5 % measurement noise",
        "the chua series plus Gaussian noise of 5 % of its standard "
        "deviation",
        chua_noise_5, None,
        "none: 1.93 only well above the noise; a value needs a warning or "
        "an interval as wide as the slopes", 0.0,
        "no single dimension", 5, "as the chua series", (1, 10), 50,
        "as the chua series", "noise", family="held-out"),
    System(
        "torus-2b", "2-torus through a nonlinear observable",
        "a + 0.8 b + 0.3 a b, a = sin 2πf1 i, b = sin 2πf2 i, f1 = "
        "(√3 − 1)/10, f2 = 1/(10e) cycles per sample",
        torus_2b, 2.0, "2 (a smooth two-torus)", 0.12,
        "the orbit fills the torus; 5000 values reach few doublings", 3,
        "a quarter of the shorter period (13.7 values)", (1, 10), 14,
        "one period of the faster frequency", "quasi-periodic",
        family="held-out"),
    System(
        "torus-3", "3-torus",
        "sin 2πf1 i + 0.8 sin 2πf2 i + 0.6 sin 2πf3 i, f1 = (√3 − 1)/10, "
        "f2 = 1/(10e), f3 = (√7 − 2)/10 cycles per sample",
        torus_3, 3.0, "3 (a smooth three-torus)", 0.3,
        "a dimension of 3: 20,000 values show it over a short range", 3,
        "a quarter of the shortest period", (1, 10), 16,
        "one period of the fastest frequency", "quasi-periodic",
        family="held-out", n=20000),
    System(
        "ar2", "AR(2) with a resonance",
        "x → 1.6 x_(n−1) − 0.9 x_(n−2) + e, e standard normal (poles of "
        "modulus 0.95, period 11); 1000 steps dropped",
        ar2, None, "none: a linear stochastic process", 0.0,
        "no dimension: the estimate must be none", 3,
        "a quarter of the resonance's period", (1, 10), 40,
        "two correlation times (−1/ln 0.95 ≈ 19.5 values)", "noise",
        family="held-out"),
    System(
        "arma", "ARMA(2, 1)",
        "x → 0.5 x_(n−1) + 0.3 x_(n−2) + e_n + 0.6 e_(n−1); 1000 steps "
        "dropped",
        arma, None, "none: a linear stochastic process", 0.0,
        "no dimension: the estimate must be none", 2,
        "about a third of the autocorrelation's 1/e time (7 values)",
        (1, 10), 14, "two 1/e times", "noise", family="held-out"),
    System(
        "pink-noise", "1/f noise",
        "the sum of 14 AR(1) processes of correlation times 2^k values, "
        "k = 0 .. 13, of equal variance: a 1/f spectrum from 1 to 16,384 "
        "values",
        pink_noise, None,
        "none: a linear stochastic process whose power-law spectrum can "
        "fake a finite dimension (Osborne and Provenzale, Physica D 35 "
        "(1989) 357)", 0.0,
        "no dimension: the estimate must be none", 10,
        "a fraction of the 1/e time (50 to 130 values)", (1, 10), 100,
        "a 1/e time", "noise", family="held-out"),
    System(
        "fbm", "fractional Brownian motion, H = 0.75",
        "the running sum of fractional Gaussian noise, Hurst exponent "
        "0.75, drawn exactly by circulant embedding (Davies and Harte)",
        fbm, None,
        "none: no attractor; its slopes fake D2 ≈ 1/H = 1.33 (Osborne and "
        "Provenzale, Physica D 35 (1989) 357)", 0.0,
        "no dimension: the estimate must be none, with a warning", 1,
        "any: the warning is about the series, not the lag", (1, 10), 0,
        "not the remedy: its differences are the series to analyse",
        "nonstationary", family="held-out"),
]


# --------------------------------------------- second held-out families
# A fresh set, drawn up after the first one had been used to shape rules
# (HELDOUT2 below, `--held-out 2`): other maps and flows, slow-fast and
# area-preserving dynamics, and the faults of measured series (a coarse
# converter, spikes, dropouts held at the last value, a level step, a
# saturating sensor), besides stochastic series with no dimension.


def standard_map(n, transient=1000, k=10.0, seed=None):
    """Chirikov's standard map p -> p + K sin theta, theta -> theta + p,
    both mod 2 pi, at K = 10: the chaotic sea covers the torus but for
    islands of negligible area; theta."""
    two_pi = 2.0 * math.pi
    theta, p = 1.0 + start_offset(seed, 0.5), 0.5
    for i in range(transient + n):
        p = (p + k * math.sin(theta)) % two_pi
        theta = (theta + p) % two_pi
        if i >= transient:
            yield theta


# The circle map's Omega at K = 0.9 whose rotation number is the golden
# mean (sqrt 5 - 1)/2 to about 5e-5 (bisection on 20,000 steps): locking
# tongues of periods beyond 10^4 are far narrower than that, so the orbit
# is quasi-periodic for every length used here.
CIRCLE_OMEGA = 0.6083961751


def circle_map(n, transient=1000, k=0.9, omega=CIRCLE_OMEGA, seed=None):
    """theta -> theta + Omega - K/(2 pi) sin 2 pi theta (mod 1), K = 0.9
    below the critical 1: a diffeomorphism of the circle, smoothly
    conjugate to the golden rotation; observed as sin 2 pi theta."""
    theta = 0.1 + start_offset(seed, 0.5)
    for i in range(transient + n):
        theta = (theta + omega -
                 k / (2.0 * math.pi) * math.sin(2.0 * math.pi * theta)) % 1.0
        if i >= transient:
            yield math.sin(2.0 * math.pi * theta)


def henon_12bit(n, seed=None):
    """The Hénon series as a 12-bit converter across [-1.5, 1.5] records
    it: 4096 steps of 3/4096."""
    step = 3.0 / 4096.0
    for v in henon(n, seed=seed):
        yield step * round(v / step)


def mackey_glass_noise(n, seed=None):
    """Mackey-Glass at tau = 17 with 2 % measurement noise."""
    return plus_noise(mackey_glass(n, 17.0, seed=seed), 0.02,
                      1717 if seed is None else seed + 5)


def spread_of(values):
    mean = sum(values) / len(values)
    return math.sqrt(sum((v - mean) ** 2 for v in values) / len(values))


def lorenz_spikes(n, share=0.005, seed=None):
    """The coarse Lorenz series with outliers: each value, with
    probability `share`, carries a spike of 5 to 10 standard deviations of
    either sign (a glitching sensor)."""
    values = list(lorenz(n, seed=seed))
    spread = spread_of(values)
    rng = random.Random(6161 if seed is None else seed + 6)
    for i in range(n):
        if rng.random() < share:
            sign = 1.0 if rng.random() < 0.5 else -1.0
            values[i] += sign * spread * (5.0 + 5.0 * rng.random())
    return values


def lorenz_gaps(n, share=0.03, seed=None):
    """The coarse Lorenz series with dropouts of 1 to 5 values (3 on
    average, `share` of the values in all), each filled by repeating the
    last value recorded, as a logger holds its output."""
    values = list(lorenz(n, seed=seed))
    rng = random.Random(3131 if seed is None else seed + 7)
    i = 1
    while i < n:
        if rng.random() < share / 3.0:
            length = 1 + int(5.0 * rng.random())
            for j in range(i, min(n, i + length)):
                values[j] = values[i - 1]
            i += length
        else:
            i += 1
    return values


def lorenz_tanh(n, seed=None):
    """The coarse Lorenz series through a saturating sensor, tanh(x/8):
    one to one and smooth, so the dimension stays, but the wings (|x| near
    20) are squeezed about 25-fold against the centre."""
    for v in lorenz(n, seed=seed):
        yield math.tanh(v / 8.0)


def lorenz_step(n, seed=None):
    """The coarse Lorenz series whose second half is offset by one standard
    deviation (a sensor recalibrated half-way)."""
    values = list(lorenz(n, seed=seed))
    spread = spread_of(values)
    return [v + (spread if i >= n // 2 else 0.0)
            for i, v in enumerate(values)]


HARMONIC_FREQUENCY = (math.sqrt(5.0) - 1.0) / 16.0  # 12.9 samples a period


def harmonics(n, seed=None):
    """A periodic signal rich in harmonics: the fundamental and its 2nd,
    3rd and 5th harmonics, of amplitudes 1, 0.5, 0.3, 0.2."""
    phase = 2.0 * math.pi * start_offset(seed, 0.5)
    for i in range(n):
        p = 2.0 * math.pi * HARMONIC_FREQUENCY * i + phase
        yield (math.sin(p) + 0.5 * math.sin(2.0 * p + 0.3) +
               0.3 * math.sin(3.0 * p + 1.0) + 0.2 * math.sin(5.0 * p + 2.0))


def duffing_field(delta=0.25, gamma=0.3):
    """x'' + delta x' - x + x^3 = gamma cos t (the double well), as a flow
    of (x, x', t)."""
    def f(s):
        x, v, t = s
        return (v, -delta * v + x - x * x * x + gamma * math.cos(t), 1.0)
    return f


DUFFING_STEPS = 100  # RK4 steps of a forcing period 2 pi


def duffing_strobe(n, transient=200, seed=None, state=False):
    """The double-well Duffing oscillator once a forcing period (t = 0 mod
    2 pi): a two-dimensional map; x. `transient` periods dropped."""
    s = (0.5 + start_offset(seed, 0.2), 0.0, 0.0)
    for v in sample_flow(duffing_field(), s, 2.0 * math.pi / DUFFING_STEPS,
                         transient * DUFFING_STEPS, DUFFING_STEPS, n,
                         state=True):
        yield v[:2] if state else v[0]


def duffing_flow(n, transient=1000.0, h=0.05, every=6, seed=None):
    """The same oscillator sampled every 0.3, 20.9 times a forcing period
    and never in step with it; x."""
    s = (0.5 + start_offset(seed, 0.2), 0.0, 0.0)
    yield from sample_flow(duffing_field(), s, h, round(transient / h),
                           every, n)


def sprott_b_field(s):
    x, y, z = s
    return (y * z, x - y, 1.0 - x * y)


def sprott_b(n, transient=200.0, sample=0.5, h=0.01, seed=None,
             state=False):
    """Sprott's flow B: x' = yz, y' = x - y, z' = 1 - xy; x."""
    s = (0.1 + start_offset(seed, 0.05), 0.1, 0.1)
    yield from sample_flow(sprott_b_field, s, h, round(transient / h),
                           round(sample / h), n, state)


def lorenz84_field(s, a=0.25, b=4.0, forcing=8.0, g=1.0):
    x, y, z = s
    return (-y * y - z * z - a * x + a * forcing,
            x * y - b * x * z - y + g, b * x * y + x * z - z)


def lorenz84(n, transient=200.0, sample=0.25, h=0.01, seed=None,
             state=False):
    """Lorenz' 1984 model of the general circulation, a = 0.25, b = 4,
    F = 8, G = 1; x (the westerly wind)."""
    s = (1.0 + start_offset(seed, 0.2), 1.0, 1.0)
    yield from sample_flow(lorenz84_field, s, h, round(transient / h),
                           round(sample / h), n, state)


def hindmarsh_rose_field(s, current=3.25, r=0.006):
    """x' = y - x^3 + 3 x^2 - z + I, y' = 1 - 5 x^2 - y,
    z' = r (4 (x + 1.6) - z)."""
    x, y, z = s
    return (y - x * x * x + 3.0 * x * x - z + current, 1.0 - 5.0 * x * x - y,
            r * (4.0 * (x + 1.6) - z))


def hindmarsh_rose(n, transient=2000.0, sample=1.0, h=0.01, seed=None,
                   state=False):
    """The Hindmarsh-Rose neuron in chaotic bursting (I = 3.25,
    r = 0.006): fast spikes on a slow adaptation; x (the membrane
    potential)."""
    s = (-1.0 + start_offset(seed, 0.2), 0.0, 3.0)
    yield from sample_flow(hindmarsh_rose_field, s, h, round(transient / h),
                           round(sample / h), n, state)


def rossler_funnel_field(s, a=0.343, b=1.82, c=9.75):
    x, y, z = s
    return (-y - z, x + a * y, b + z * (x - c))


def rossler_funnel(n, transient=200.0, sample=0.25, h=0.005, seed=None,
                   state=False):
    """The Rössler flow at a = 0.343, b = 1.82, c = 9.75, its funnel
    regime (loops of several sizes); x."""
    s = (1.0 + start_offset(seed, 0.5), 1.0, 0.0)
    yield from sample_flow(rossler_funnel_field, s, h, round(transient / h),
                           round(sample / h), n, state)


def garch(n, transient=1000, omega=0.05, alpha=0.1, beta=0.85, seed=None):
    """GARCH(1, 1) returns r = sigma e, sigma^2 -> omega + alpha r^2 +
    beta sigma^2: white but with clustered volatility, like daily returns
    of a market."""
    rng = random.Random(8642 if seed is None else seed)
    var = omega / (1.0 - alpha - beta)
    for i in range(transient + n):
        r = math.sqrt(var) * gaussian(rng)
        var = omega + alpha * r * r + beta * var
        if i >= transient:
            yield r


def walk_drift(n, drift=0.2, seed=None):
    """A random walk with drift: the running sum of 0.2 + e, e standard
    normal."""
    rng = random.Random(2468 if seed is None else seed)
    x = 0.0
    for _ in range(n):
        x += drift + gaussian(rng)
        yield x


def levy_noise(n, alpha=1.5, seed=None):
    """Independent symmetric alpha-stable values, alpha = 1.5 (the steps of
    a Lévy flight), by the method of Chambers, Mallows and Stuck: heavy
    tails, no variance."""
    rng = random.Random(1357 if seed is None else seed)
    for _ in range(n):
        v = math.pi * (rng.random() - 0.5)
        w = -math.log(1.0 - rng.random())  # standard exponential
        yield (math.sin(alpha * v) / math.cos(v) ** (1.0 / alpha) *
               (w / math.cos(v - alpha * v)) ** ((alpha - 1.0) / alpha))


def henon_sum(n, copies, transient=1000, seed=None):
    """`copies` independent Hénon orbits (a = 1.4, b = 0.3) from different
    starts, observed as x1 + 0.6 x2 + 0.36 x3 ...: a generic observable of
    their product."""
    offset = start_offset(seed, 0.05)
    states = [(0.1 - 0.07 * k + offset, 0.1 - 0.03 * k) for k in range(copies)]
    for i in range(transient + n):
        states = [(1.0 - 1.4 * x * x + y, 0.3 * x) for x, y in states]
        if i >= transient:
            yield sum(0.6 ** k * x for k, (x, _) in enumerate(states))


def henon_pair(n, seed=None):
    return henon_sum(n, 2, seed=seed)


def henon_triple(n, seed=None):
    return henon_sum(n, 3, seed=seed)


# The second held-out set: kept from the rules' shaping as HELDOUT was,
# and run once they were fixed. Truths are published values, or exact
# (area preservation, a smooth circle), or the state-space reference as
# for HELDOUT (tools/state_reference.py slopes KIND), said so in each.
# Truths measured here in the whole state (tools/state_reference.py
# slopes KIND: 30,000 points, maximum norm, the family's window).
DUFFING_D2 = 1.22
DUFFING_SOURCE = (
    "≈ 1.22 (state-space reference, measured here: 1.18 to 1.25 from "
    "r = 10^-4 to 0.007; 1.02 to 1.34 above, the section's folds); "
    "D_L = 1.328 (λ = 0.122, −0.372 per unit time: the flow's D_L, "
    "2.328, less one)")
SPROTT_B_D2 = 2.10
SPROTT_B_SOURCE = (
    "≈ 2.10 (state-space reference, measured here: 2.04 to 2.14 from "
    "r = 4·10^-4 to 0.004, 2.16 to 2.18 from 0.005 to 0.015); D_L = "
    "2.172 (λ = 0.208, 0, −1.208)")
LORENZ84_D2 = 2.20
LORENZ84_SOURCE = (
    "≈ 2.20 (state-space reference, measured here: 2.16 to 2.22 from "
    "r = 8·10^-4 to 0.011 with 60,000 points, rising to 2.45 at r = 0.03 "
    "to 0.04); D_L = 2.443 (λ = 0.169, 0, −0.382)")
HINDMARSH_D2 = 1.90
HINDMARSH_SOURCE = (
    "≈ 1.90 (state-space reference, measured here: rising towards small "
    "r, 1.85 at r = 0.001, 1.88 to 1.99 below 3·10^-4, 1.6 to 1.8 from "
    "0.002 to 0.01; D_L = 2.001, λ = 0.0127, 0, −8.42): uncertain")
FUNNEL_D2 = 1.93
FUNNEL_SOURCE = (
    "≈ 1.93 (state-space reference, measured here: 1.84 to 1.98 from "
    "r = 3·10^-4 to 0.005, 1.82 to 1.92 up to 0.04); D_L = 2.017 "
    "(λ = 0.145, 0, −8.58)")
GP = "Grassberger and Procaccia, Physica D 9 (1983) 189"

HELDOUT2 = [
    System(
        "standard-map", "Chirikov's standard map, chaotic sea",
        "p → p + K sin θ, θ → θ + p (mod 2π), K = 10, θ; 1000 steps "
        "dropped",
        standard_map, 2.0,
        "2: area-preserving, and at K = 10 the chaotic sea fills the torus "
        "but for islands of negligible area (Chirikov, Phys. Rep. 52 (1979) "
        "263)", 0.15,
        "a two-dimensional set of 5000 values shows few doublings", 1,
        "a map: one step", (1, 10), 0,
        "a map decorrelates within a few steps", "map", family="held-out 2"),
    System(
        "circle-map", "circle map, golden rotation",
        "θ → θ + Ω − (K/2π) sin 2πθ (mod 1), K = 0.9, Ω = 0.6083961751 "
        "(rotation number (√5 − 1)/2), sin 2πθ; 1000 steps dropped",
        circle_map, 1.0,
        "1: below K = 1 the map is a diffeomorphism smoothly conjugate to "
        "the golden rotation (Herman, Publ. Math. IHÉS 49 (1979) 5), so the "
        "orbit fills a smooth closed curve with a smooth density", 0.08,
        "a curve, but the density varies along it and the points lie on a "
        "rotation's lattice", 1, "a map: one step", (1, 10), 0,
        "a rotation: time-close points are not space-close",
        "quasi-periodic", family="held-out 2"),
    System(
        "henon-12bit", "Hénon map, 12-bit converter",
        "the henon series rounded to 4096 steps of 3/4096 across "
        "[−1.5, 1.5] (2423 distinct values in 5000)",
        henon_12bit, 1.21,
        f"1.21 ± 0.01, {GP} (above the rounding step, r/rmax about 3·10^-4)",
        0.08, "as Hénon; the rounding hides the scales below one step", 1,
        "a map: one step", (1, 10), 0,
        "a map decorrelates within a few steps", "map", family="held-out 2"),
    System(
        "mg17-noise2", "Mackey–Glass τ = 17 with 2 % noise",
        "the mackey-glass-17 series plus Gaussian noise of 2 % of its "
        "standard deviation",
        mackey_glass_noise, 1.95,
        f"1.95 ± 0.03, {GP}, above the noise (r/rmax about 0.01)", 0.15,
        "the noise leaves about three doublings above it", 11,
        "as mackey-glass-17", (1, 10), 50, "as mackey-glass-17", "delay",
        family="held-out 2"),
    System(
        "lorenz-spikes", "Lorenz flow with 0.5 % spikes",
        "the lorenz series, each value with probability 0.005 offset by 5 "
        "to 10 standard deviations of either sign",
        lorenz_spikes, 2.05,
        f"2.05 ± 0.01, {GP} (the spikes are isolated vectors far out)",
        0.15, "the spikes set the scale: the attractor sits about two "
        "doublings lower", 2, "as the Lorenz series", (1, 10), 10,
        "as the Lorenz series", "flow", family="held-out 2"),
    System(
        "lorenz-gaps", "Lorenz flow with dropouts held",
        "the lorenz series with dropouts of 1 to 5 values (2 % of the "
        "values) filled by repeating the last value",
        lorenz_gaps, 2.05,
        f"2.05 ± 0.01, {GP} (a held value moves a vector off the attractor "
        "by at most a few steps of the flow)", 0.15,
        "the held values scatter a few vectors at intermediate scales", 2,
        "as the Lorenz series", (1, 10), 10, "as the Lorenz series", "flow",
        family="held-out 2"),
    System(
        "lorenz-tanh", "Lorenz flow through tanh(x/8)",
        "the lorenz series observed as tanh(x/8) (a saturating sensor)",
        lorenz_tanh, 2.05,
        f"2.05 ± 0.01, {GP}: a smooth one-to-one observable keeps the "
        "dimension (Sauer, Yorke and Casdagli, J. Stat. Phys. 65 (1991) 579)",
        0.15, "the wings are squeezed about 25-fold, so they show their "
        "small scales only far down", 2, "as the Lorenz series", (1, 10), 10,
        "as the Lorenz series", "flow", family="held-out 2"),
    System(
        "harmonics", "periodic signal with harmonics",
        "sin φ + 0.5 sin(2φ + 0.3) + 0.3 sin(3φ + 1) + 0.2 sin(5φ + 2), "
        "φ = 2πf i, f = (√5 − 1)/16 cycles per sample (12.9 samples a "
        "period)",
        harmonics, 1.0, "1 (a closed curve)", 0.08,
        "a curve with tight bends where the harmonics add", 3,
        "a quarter period", (1, 10), 13, "one period", "periodic",
        family="held-out 2"),
    System(
        "duffing-strobe", "Duffing oscillator (double well), stroboscopic",
        "x'' + 0.25 x' − x + x³ = 0.3 cos t, x at t = 0 mod 2π (RK4, 100 "
        "steps a period); 200 periods dropped",
        duffing_strobe, DUFFING_D2,
        DUFFING_SOURCE, 0.12, "the reference's spread plus the range choice",
        1, "a Poincaré map: one period", (1, 10), 0,
        "a map of the period decorrelates within a few steps", "map",
        family="held-out 2"),
    System(
        "duffing-flow", "Duffing oscillator, sampled continuously",
        "as duffing-strobe, x every 0.3 (20.9 times a forcing period, never "
        "in step with it; RK4 step 0.05); 1000 time units dropped",
        duffing_flow, DUFFING_D2 + 1.0,
        "the section's value plus one for the flow's direction", 0.2,
        "as the section, at a dimension near 2.5", 5,
        "a quarter of the forcing period", (1, 10), 21,
        "one forcing period", "flow", family="held-out 2"),
    System(
        "sprott-b", "Sprott's flow B",
        "x' = yz, y' = x − y, z' = 1 − xy (Sprott, Phys. Rev. E 50 (1994) "
        "R647), x, Δt = 0.5 (RK4 step 0.01); 200 time units dropped",
        sprott_b, SPROTT_B_D2, SPROTT_B_SOURCE, 0.15,
        "the reference's spread plus the range choice", 3,
        "the mutual information's first minimum, also the 1/e time",
        (1, 10), 12, "about two turns", "flow", family="held-out 2"),
    System(
        "lorenz84", "Lorenz-84 circulation model",
        "x' = −y² − z² − a x + a F, y' = xy − b xz − y + G, z' = b xy + xz − "
        "z, a = 0.25, b = 4, F = 8, G = 1 (Lorenz, Tellus A 36 (1984) 98), "
        "x, Δt = 0.25 (RK4 step 0.01); 200 time units dropped",
        lorenz84, LORENZ84_D2, LORENZ84_SOURCE, 0.15,
        "the reference's spread plus the range choice", 3,
        "the autocorrelation's 1/e time", (1, 10), 12, "four 1/e times",
        "flow", family="held-out 2"),
    System(
        "hindmarsh-rose", "Hindmarsh–Rose neuron, chaotic bursting",
        "x' = y − x³ + 3x² − z + I, y' = 1 − 5x² − y, z' = r(4(x + 1.6) − z), "
        "I = 3.25, r = 0.006 (Hindmarsh and Rose, Proc. R. Soc. B 221 (1984) "
        "87), x, Δt = 1 (RK4 step 0.01); 2000 time units dropped",
        hindmarsh_rose, HINDMARSH_D2, HINDMARSH_SOURCE, 0.2,
        "slow-fast: the bursts' slow drift is sampled by few orbits", 2,
        "the autocorrelation's 1/e time (the mutual information has no "
        "minimum up to 20)", (1, 10), 25,
        "where pairs of close times stop crowding (the space-time "
        "separation)", "flow", family="held-out 2"),
    System(
        "rossler-funnel", "Rössler flow, funnel",
        "a = 0.343, b = 1.82, c = 9.75, x, Δt = 0.25 (RK4 step 0.005); 200 "
        "time units dropped",
        rossler_funnel, FUNNEL_D2, FUNNEL_SOURCE, 0.15,
        "the reference's spread plus the range choice", 5,
        "about a quarter of the mean turn", (1, 10), 24, "about one turn",
        "flow", family="held-out 2"),
    System(
        "henon-pair", "two independent Hénon maps",
        "two Hénon orbits (a = 1.4, b = 0.3) from different starts, observed "
        "as x1 + 0.6 x2; 1000 steps dropped",
        henon_pair, 2.42,
        f"2.42 = 2 × 1.21 ({GP}): in the maximum norm the correlation sum of "
        "a product of independent sets is the product of theirs, so their "
        "D2 add", 0.2,
        "a dimension of 2.4 with 5000 values: a short plateau, biased low",
        1, "a map: one step", (1, 10), 0,
        "maps decorrelate within a few steps", "map", family="held-out 2"),
    System(
        "henon-triple", "three independent Hénon maps",
        "three Hénon orbits from different starts, observed as x1 + 0.6 x2 + "
        "0.36 x3; 1000 steps dropped",
        henon_triple, 3.63,
        f"3.63 = 3 × 1.21 ({GP}), as henon-pair", 0.3,
        "beyond what 5000 or 20,000 values resolve (42^D2 vectors): the "
        "answer must reach it, warn, or be none",
        1, "a map: one step", (1, 10), 0,
        "maps decorrelate within a few steps", "map", family="held-out 2"),
    System(
        "lorenz-step", "Lorenz flow with a level step",
        "the lorenz series, its second half offset by one standard "
        "deviation (a sensor recalibrated half-way)",
        lorenz_step, None,
        "none: not stationary; each half is the attractor in its own place, "
        "so a value needs a warning", 0.0,
        "no one dimension: the estimate must be none, or warned", 2,
        "as the Lorenz series", (1, 10), 10, "as the Lorenz series",
        "nonstationary", family="held-out 2"),
    System(
        "garch", "GARCH(1, 1) returns",
        "r = σ e, σ² → 0.05 + 0.1 r² + 0.85 σ², e standard normal; 1000 "
        "steps dropped",
        garch, None,
        "none: white noise with clustered volatility (Bollerslev, J. "
        "Econometrics 31 (1986) 307)", 0.0,
        "no dimension: the estimate must be none", 1,
        "any: the values are uncorrelated", (1, 10), 0,
        "not needed: uncorrelated values", "noise", family="held-out 2"),
    System(
        "walk-drift", "random walk with drift",
        "the running sum of 0.2 + e, e standard normal",
        walk_drift, None,
        "none: no attractor, and a trend besides", 0.0,
        "no dimension: the estimate must be none, with a warning", 1,
        "any: the warning is about the series, not the lag", (1, 10), 0,
        "not the remedy: its differences are the series to analyse",
        "nonstationary", family="held-out 2"),
    System(
        "levy-noise", "heavy-tailed noise (α-stable, α = 1.5)",
        "independent symmetric α-stable values, α = 1.5 (Chambers, Mallows "
        "and Stuck, J. Amer. Statist. Assoc. 71 (1976) 340): the steps of a "
        "Lévy flight",
        levy_noise, None,
        "none: independent values; a few huge ones set the scale and crowd "
        "the rest into the lowest levels", 0.0,
        "no dimension: the estimate must be none", 1,
        "any: the values are independent", (1, 10), 0,
        "not needed: independent values", "noise", family="held-out 2"),
]


ALL = SYSTEMS + FAMILIES + HELDOUT + HELDOUT2
BY_KIND = {s.kind: s for s in ALL}

# Series for the entropy's validation, outside the dimension's catalogue:
# kind -> generate(n, seed=None).
ENTROPY_KINDS = {"logistic-4": logistic_4, "tent": tent}


def lorenz_state(n, seed=None):
    """x, y, z of the coarse Lorenz series, as rows."""
    return lorenz(n, seed=seed, state=True)


def with_noise(values, level, seed=None):
    """values plus Gaussian noise whose standard deviation is `level` times
    that of the values (of each column of rows), from a generator of its
    own so that the clean values stay the same."""
    rows = [v if isinstance(v, tuple) else (v,) for v in values]
    n = len(rows)
    spreads = []
    for k in range(len(rows[0])):
        column = [r[k] for r in rows]
        mean = sum(column) / n
        spreads.append(math.sqrt(sum((v - mean) ** 2 for v in column) / n))
    rng = random.Random(4242 if seed is None else seed + 2)
    out = [tuple(v + level * s * gaussian(rng) for v, s in zip(r, spreads))
           for r in rows]
    return out if isinstance(values[0], tuple) else [r[0] for r in out]

# Kept for the tests and scripts that call generators by name.
GENERATORS = {s.kind: s.generate for s in ALL}


def series(kind, n=5000, seed=None):
    """The list of n values of one system."""
    gen = BY_KIND[kind].generate if kind in BY_KIND else ENTROPY_KINDS[kind]
    values = list(gen(n) if seed is None else gen(n, seed=seed))
    assert len(values) == n
    return values


def markdown_catalogue():
    lines = [
        "| kind | system | parameters | published D2 | tolerance | lag | "
        "dims | Theiler W |",
        "|---|---|---|---|---|---|---|---|",
    ]
    for s in ALL:
        tol = f"± {s.tolerance:g}" if s.d2 is not None else "—"
        lines.append(
            f"| `{s.kind}` | {s.title} | {s.parameters} | {s.source} | "
            f"{tol} | {s.lag} | {s.dims[0]}–{s.dims[1]} | {s.theiler} |")
    lines.append("")
    for s in ALL:
        lines.append(f"- **{s.kind}**: tolerance: {s.tolerance_reason}. "
                     f"Lag {s.lag}: {s.lag_reason}. Theiler window "
                     f"{s.theiler}: {s.theiler_reason}.")
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    parser.add_argument("kind", nargs="?",
                        choices=sorted([*BY_KIND, *ENTROPY_KINDS]),
                        metavar="KIND", help="one of: " +
                        ", ".join([*(s.kind for s in ALL),
                                   *ENTROPY_KINDS]))
    parser.add_argument("n", type=int, nargs="?", default=5000,
                        help="number of values (default 5000)")
    parser.add_argument("--seed", type=int, default=None,
                        help="seed of the noise and of the starting point "
                        "(default: each system's fixed one)")
    parser.add_argument("--full", action="store_true",
                        help="write every value as %%.17g (full binary64, "
                        "for corrsum-count) instead of the 17-character "
                        "field corrsum reads")
    parser.add_argument("--noise", type=float, default=0.0, metavar="LEVEL",
                        help="add Gaussian noise of LEVEL times the "
                        "series' standard deviation (e.g. 0.05)")
    parser.add_argument("--state", action="store_true",
                        help="lorenz only: write x, y and z, three columns")
    parser.add_argument("--every", type=int, default=None, metavar="K",
                        help="lorenz only: one value every K steps of 0.01 "
                        "(default 10: dt = 0.1; 5 gives the benchmarks' "
                        "dt = 0.05)")
    parser.add_argument("--list", action="store_true",
                        help="print the systems, their published dimensions "
                        "and the run to use, as Markdown")
    parser.add_argument("--held-out", type=int, nargs="?", const=1,
                        choices=(1, 2), metavar="SET",
                        help="print the held-out kinds of SET (1, the "
                        "default, or 2, the second set), comma-separated, "
                        "for validate_d2.py --systems")
    args = parser.parse_args()
    if args.list:
        sys.stdout.write(markdown_catalogue())
        return
    if args.held_out:
        print(",".join(s.kind for s in
                       (HELDOUT if args.held_out == 1 else HELDOUT2)))
        return
    if args.kind is None:
        parser.error("name a KIND or give --list")
    if args.n < 1:
        parser.error(f"n must be at least 1, got {args.n}")
    if args.noise < 0:
        parser.error(f"--noise must not be negative, got {args.noise}")
    if args.state and args.kind != "lorenz":
        parser.error("--state is for lorenz only")
    text = full_text if args.full else field_text
    out = sys.stdout
    if args.every is not None:
        if args.kind != "lorenz" or args.every < 1 or args.state:
            parser.error("--every K (K >= 1) goes with the lorenz kind only, "
                         "without --state")
        values = list(lorenz(args.n, every=args.every, seed=args.seed))
    else:
        values = (list(lorenz_state(args.n, args.seed)) if args.state
                  else series(args.kind, args.n, args.seed))
    if args.noise > 0:
        values = with_noise(values, args.noise, args.seed)
    for value in values:
        if isinstance(value, tuple):
            out.write(" ".join(text(v) for v in value) + "\n")
        else:
            out.write(text(value) + "\n")


if __name__ == "__main__":
    main()
