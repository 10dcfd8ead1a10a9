#!/usr/bin/env python3
"""Times tools/bistability-map.

The analytic map: the stable states at 400 x 400 points on one core, the
median of several repeats. Then the whole tool, its figure included, without
checks and with --check N (the engine library's runs in the tool's process),
the median of the repeats. With --against DIR, the same --check run of the
tools in DIR (another checkout's tools/, e.g. one that runs the program once
per point) is timed alternately with this one, and the ratio of the medians
printed.

Usage: bench/map_bench.py [--repeats K] [--check N] [--against TOOLS_DIR] [--library PATH]
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
TOOLS_DIR = os.path.join(SOURCE_DIR, "tools")
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(SOURCE_DIR, "python"))

from bistable_switch import analysis  # noqa: E402

POINTS = 400


def analytic_map_seconds(repeats):
    """Median time of the stable-state count over the default region at POINTS x POINTS."""
    r_values = [0.8 * i / (POINTS - 1) for i in range(POINTS)]
    s_values = [0.15 * j / (POINTS - 1) for j in range(POINTS)]
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        grid = [analysis.stable_counts(r, s_values) for r in r_values]
        times.append(time.perf_counter() - start)
        assert len(grid) == POINTS and sum(map(sum, grid)) > 0
    return statistics.median(times)


def tool_seconds(tools_dir, arguments):
    """Time of one run of tools_dir/bistability-map with the arguments, in a fresh folder."""
    with tempfile.TemporaryDirectory(prefix="map-bench-") as directory:
        start = time.perf_counter()
        subprocess.run([os.path.join(tools_dir, "bistability-map"), *arguments], cwd=directory,
                       check=True, stdout=subprocess.DEVNULL)
        return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description="Time the analytic map and the check's runs.")
    parser.add_argument("--repeats", type=int, default=5, help="repeats of each timing (5)")
    parser.add_argument("--check", type=int, default=400, metavar="N",
                        help="check points of the timed --check run (400)")
    parser.add_argument("--against", metavar="TOOLS_DIR",
                        help="also time the bistability-map of this tools folder, alternately")
    parser.add_argument("--library", help="the engine library ($BISTABLE_SWITCH_LIBRARY)")
    arguments = parser.parse_args()
    if arguments.library:
        os.environ["BISTABLE_SWITCH_LIBRARY"] = os.path.abspath(arguments.library)

    seconds = analytic_map_seconds(arguments.repeats)
    print(f"analytic map {POINTS} x {POINTS}: {seconds:.3f} s median of {arguments.repeats}")
    alone = statistics.median(tool_seconds(TOOLS_DIR, []) for _ in range(arguments.repeats))
    print(f"whole bistability-map without checks, figure included: {alone:.3f} s median")
    check = ["--check", str(arguments.check)]
    ours, theirs = [], []
    for _ in range(arguments.repeats):
        ours.append(tool_seconds(TOOLS_DIR, check))
        if arguments.against:
            theirs.append(tool_seconds(arguments.against, check))
    print(f"bistability-map --check {arguments.check}: {statistics.median(ours):.3f} s median "
          f"(runs {', '.join(f'{t:.2f}' for t in ours)})")
    if theirs:
        print(f"  against {arguments.against}: {statistics.median(theirs):.3f} s median "
              f"(runs {', '.join(f'{t:.2f}' for t in theirs)}); "
              f"{statistics.median(theirs) / statistics.median(ours):.1f} times faster")
    return 0


if __name__ == "__main__":
    sys.exit(main())
