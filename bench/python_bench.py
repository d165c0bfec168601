#!/usr/bin/env python3
"""corrsum.count beside a numpy distance-matrix count of the same levels.

Each measurement runs in a fresh interpreter, so that its peak resident
memory is its own. The numpy count is the usual approach: the N x N matrix
of squared distances, grown dimension by dimension, then the log of the
upper triangle and a histogram of the levels.

  /usr/bin/python3 bench/python_bench.py --build build-bench   (installs the
      module into BUILD/python/venv first, then runs itself there)
  python bench/python_bench.py [--sizes 2000 5000] [--dims 1 10] [--dask]
"""

import argparse
import json
import os
import pathlib
import resource
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]


def series(n):
    """The example's Henon values; beyond its 5000, the Henon map itself
    (a = 1.4, b = 0.3, after 1000 steps of transient)."""
    import numpy as np
    path = ROOT / "examples" / "henon.dat"
    x = np.loadtxt(path)
    if n <= x.size:
        return x[:n]
    out = np.empty(n)
    u, v = 0.1, 0.0
    for i in range(n + 1000):
        u, v = 1.0 - 1.4 * u * u + v, 0.3 * u
        if i >= 1000:
            out[i - 1000] = u
    return out


def numpy_count(x, dims, lag=1):
    """Counts per dimension by the level rule, all in numpy (binary64)."""
    import numpy as np
    bin_width = np.frombuffer(np.uint64(0x3FC62E42E4A82223).tobytes(), np.float64)[0]
    eps = np.float64(np.float32(1.0e-8))
    n = x.size
    c = x - x.mean()
    counts = []
    d = None
    norms = None
    upper_mask = np.triu(np.ones((n, n), dtype=bool), 1)  # pairs i < j
    for m in range(1, dims[1] + 1):
        vectors = n - (m - 1) * lag
        comp = x[(m - 1) * lag:(m - 1) * lag + vectors]
        cc = c[(m - 1) * lag:(m - 1) * lag + vectors]
        diff = comp[:, None] - comp[None, :]
        np.multiply(diff, diff, out=diff)
        if d is None:
            d = diff
        else:
            d = d[:vectors, :vectors]  # a view: the sum grows in place
            d += diff
        del diff
        norms = cc * cc if norms is None else norms[:vectors] + cc * cc
        if m < dims[0]:
            continue
        zmax = norms.max()
        upper = d[upper_mask[:vectors, :vectors]]
        r = (np.log(upper + eps) - np.log(zmax)) / bin_width - 0.5
        level = np.clip(np.trunc(np.clip(r, -100, 100)).astype(np.int64) + 75, 1, 100)
        counts.append(np.bincount(level - 1, minlength=100))
    return np.array(counts)


def one(method, n, dims, workers):
    import numpy as np
    import corrsum
    x = series(n)
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    start = time.perf_counter()
    if method == "corrsum":
        counts = corrsum.count(x, lag=1, dims=dims).counts
    elif method == "corrsum-1":  # one thread, as each Dask worker counts
        counts = corrsum.count(x, lag=1, dims=dims, threads=1).counts
    elif method == "numpy":
        counts = numpy_count(x, dims)
    else:  # dask
        import distributed
        import corrsum.dask
        with tempfile.TemporaryDirectory() as scratch, \
                distributed.LocalCluster(n_workers=workers, processes=True,
                                         threads_per_worker=1, host="127.0.0.1",
                                         dashboard_address=None,
                                         local_directory=scratch) as cluster, \
                distributed.Client(cluster) as client:
            client.submit(int, 0).result()  # workers up before the clock starts
            start = time.perf_counter()
            counts = corrsum.dask.count(x, lag=1, dims=dims, client=client).counts
    seconds = time.perf_counter() - start
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print(json.dumps({"seconds": seconds, "peak_kib": peak, "base_kib": before,
                      "counts": np.asarray(counts).tolist()}))


def measure(method, n, dims, workers=3):
    out = subprocess.run([sys.executable, __file__, "--one", method, str(n),
                          "--dims", str(dims[0]), str(dims[1]),
                          "--workers", str(workers)],
                         check=True, capture_output=True, text=True)
    return json.loads(out.stdout.strip().splitlines()[-1])


def install(build):
    build = pathlib.Path(build).resolve()
    venv = build / "python" / "venv"
    if not (venv / "bin" / "python").exists():
        subprocess.run(["/usr/bin/python3", "-m", "venv", "--system-site-packages",
                        str(venv)], check=True)
    env = dict(os.environ, CORRSUM_PYTHON_BUILD=str(build / "python"))
    env.pop("PIP_FIND_LINKS", None)
    subprocess.run([str(venv / "bin" / "pip"), "install", "--quiet",
                    "--no-build-isolation", "--no-index", str(ROOT / "python")],
                   check=True, env=env)
    return venv / "bin" / "python"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", help="install the module into BUILD/python/venv first")
    parser.add_argument("--sizes", type=int, nargs="+", default=[2000, 5000])
    parser.add_argument("--dims", type=int, nargs=2, default=[1, 10])
    parser.add_argument("--dask", action="store_true",
                        help="also corrsum.dask.count on a local cluster")
    parser.add_argument("--dask-size", type=int, default=60000)
    parser.add_argument("--workers", type=int, default=3)
    parser.add_argument("--one", nargs=2, metavar=("METHOD", "N"), help=argparse.SUPPRESS)
    args = parser.parse_args()
    dims = tuple(args.dims)
    if args.one:
        return one(args.one[0], int(args.one[1]), dims, args.workers)
    if args.build:
        python = install(args.build)
        rest = [a for a in sys.argv[1:]]
        i = rest.index("--build")
        del rest[i:i + 2]
        os.execv(str(python), [str(python), __file__] + rest)

    import numpy as np
    print(f"== Python module: corrsum.count beside a numpy distance matrix "
          f"(henon.dat, lag 1, dims {dims[0]}-{dims[1]}; peak resident memory "
          f"of the whole interpreter)")
    print(f"{'n':>6} {'corrsum s':>10} {'MiB':>7} {'numpy s':>9} {'MiB':>7} "
          f"{'ratio':>7} {'pairs in another level (numpy)':>31}")
    for n in args.sizes:
        a = measure("corrsum", n, dims)
        b = measure("numpy", n, dims)
        moved = int(np.abs(np.array(a["counts"]) - np.array(b["counts"])).sum()) // 2
        print(f"{n:>6} {a['seconds']:>10.3f} {a['peak_kib'] / 1024:>7.1f} "
              f"{b['seconds']:>9.3f} {b['peak_kib'] / 1024:>7.1f} "
              f"{b['seconds'] / a['seconds']:>6.1f}x {moved:>31}")
    if args.dask:
        n = args.dask_size
        a = measure("corrsum", n, dims)
        one_thread = measure("corrsum-1", n, dims)
        c = measure("dask", n, dims, args.workers)
        same = a["counts"] == c["counts"] == one_thread["counts"]
        print(f"== corrsum.dask.count, {args.workers} worker processes of one thread, "
              f"n = {n}, dims {dims[0]}-{dims[1]} ({os.cpu_count()} cores here)")
        print(f"corrsum.count: one thread {one_thread['seconds']:.2f} s, every core "
              f"{a['seconds']:.2f} s; corrsum.dask.count {c['seconds']:.2f} s: speed-up "
              f"{one_thread['seconds'] / c['seconds']:.2f}x over one thread, counts "
              f"{'identical' if same else 'DIFFER'}")
        if not same:
            sys.exit(1)


if __name__ == "__main__":
    main()
