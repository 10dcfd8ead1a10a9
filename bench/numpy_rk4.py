#!/usr/bin/python3
"""A vectorised numpy RK4 of the grid that bench/engine_bench.cpp integrates.

r = 0.3..0.8 (200 values), s = 0..0.3 (100 values), x0 = 0 and 3: 40,000
trajectories, all 1000 steps in numpy arrays over the whole grid (numpy's
element-wise operations use one core), the same operations in the same order
as the program. Prints whole trajectories per second (median of the repeats)
and how many end states equal the library's bit for bit (numpy does not
flush subnormal results to zero; on this grid none occur).

numpy from the Debian package (python3-numpy), hence /usr/bin/python3.

Usage: bench/numpy_rk4.py [--repeats K] [--library PATH] [--seconds]
"""

import argparse
import os
import statistics
import sys
import time

import numpy as np

STEPS = 1000
H = 0.1


def grid():
    i, j, k = np.meshgrid(np.arange(200), np.arange(100), np.arange(2), indexing="ij")
    r = 0.3 + 0.5 * i / 199.0
    s = 0.3 * j / 99.0
    x0 = np.where(k == 0, 0.0, 3.0)
    return r.ravel(), s.ravel(), x0.ravel()


def rate(r, s, y):
    p = r * y
    a = s - p
    q = y * y
    d = 1.0 + q
    b = q / d
    return a + b


def integrate(r, s, x0):
    x = x0.copy()
    for _ in range(STEPS):
        k1 = rate(r, s, x) * H
        k2 = rate(r, s, 0.5 * k1 + x) * H
        k3 = rate(r, s, 0.5 * k2 + x) * H
        k4 = rate(r, s, x + k3) * H
        total = ((((k1 + k2) + k2) + k3) + k3) + k4
        x = x + total / 6.0
    return x


def library_ends(path, r, s, x0):
    """x at t = 100 of each run by the library at path, through the package."""
    os.environ["BISTABLE_SWITCH_LIBRARY"] = path
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
    import bistable_switch
    return bistable_switch.sweep(r, s, x0, jobs=1).x_end


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--library", help="libbistable_switch.so to compare the end states with")
    parser.add_argument("--seconds", action="store_true",
                        help="print only the median time in seconds (for bench/engine_bench.cpp)")
    args = parser.parse_args()
    r, s, x0 = grid()
    times = []
    for _ in range(args.repeats):
        start = time.perf_counter()
        ends = integrate(r, s, x0)
        times.append(time.perf_counter() - start)
    seconds = statistics.median(times)
    if args.seconds:
        print(seconds)
        return
    print(f"numpy {np.__version__}: {len(r)} trajectories in {seconds:.3f} s, "
          f"{len(r) / seconds:,.0f} trajectories/s on one core")
    if args.library:
        same = np.count_nonzero(library_ends(args.library, r, s, x0).view(np.uint64) == ends.view(np.uint64))
        print(f"end states equal to the library's bit for bit: {same} of {len(r)}")


if __name__ == "__main__":
    main()
