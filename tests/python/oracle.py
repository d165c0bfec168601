"""An independent, slow statement of the level rule and of the default
scale, in numpy's x87 extended precision (longdouble), for small series."""

import numpy as np

LD = np.longdouble
BIN_WIDTH = np.frombuffer(np.uint64(0x3FC62E42E4A82223).tobytes(), np.float64)[0]
EPS = LD(np.float32(1.0e-8))

assert np.finfo(LD).nmant == 63, "the oracle needs x87 extended precision"


def vectors_of(x, lag, m, vectors):
    return np.stack([x[k * lag:k * lag + vectors] for k in range(m)], axis=1)


def squared_norms(v, norm):
    """Row by row, with the arithmetic of the pair distances."""
    e = v.astype(LD)
    if norm == "max":
        return (e * e).astype(np.float64).max(axis=1)
    z = np.zeros(v.shape[0])
    for k in range(v.shape[1]):
        z = (z.astype(LD) + e[:, k] * e[:, k]).astype(np.float64)
    return z


def level_counts(x, lag, m, vectors, theiler, norm, zmax):
    v = vectors_of(np.asarray(x, dtype=np.float64), lag, m, vectors)
    counts = np.zeros(100, dtype=np.int64)
    log_zmax = np.log(LD(zmax))
    for i in range(vectors):
        partners = v[i + theiler + 1:]
        if partners.size == 0:
            continue
        # (xj - xi) in extended precision: the rows differ from vector i.
        d = squared_norms(partners.astype(LD) - v[i].astype(LD), norm)
        r = (np.log(d.astype(LD) + EPS) - log_zmax) / LD(BIN_WIDTH) - LD(0.5)
        r = np.clip(r, -100, 100)
        level = np.clip(np.trunc(r).astype(np.int64) + 75, 1, 100)
        counts += np.bincount(level - 1, minlength=100)
    return counts


def centred_scale(x, lag, m, vectors, norm):
    x = np.asarray(x, dtype=np.float64)
    total = LD(0)
    for value in x:  # in order, as the rule says
        total += LD(value)
    mean = np.float64(total / LD(x.size))
    # Each component x - mean formed in extended precision, as the distances.
    c = x.astype(LD) - LD(mean)
    return squared_norms(vectors_of(c, lag, m, vectors), norm).max()
