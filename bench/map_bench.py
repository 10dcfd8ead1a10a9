#!/usr/bin/env python3
"""Times tools/bistability-map.

The analytic map: the stable states at 400 x 400 points on one core, the
median of several repeats (the goal is under 2 s), then the whole tool once
with its gnuplot PNG. With --runs, also the
check's throughput: bistability-map --check N with 1, 2, 4 and 8 jobs, in runs
of the program per second, each against the one-job run of the same session.

Usage: bench/map_bench.py [--repeats K] [--runs N] [--program PATH]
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
sys.path.insert(0, TOOLS_DIR)

import steady_states  # noqa: E402

POINTS = 400
GOAL_SECONDS = 2.0


def analytic_map_seconds(repeats):
    """Median time of the stable-state count over the default region at POINTS x POINTS."""
    r_values = [0.8 * i / (POINTS - 1) for i in range(POINTS)]
    s_values = [-1.1 + 1.4 * j / (POINTS - 1) for j in range(POINTS)]
    count = steady_states.stable_count
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        grid = [[count(r, s) for s in s_values] for r in r_values]
        times.append(time.perf_counter() - start)
        assert len(grid) == POINTS and sum(map(sum, grid)) > 0
    return statistics.median(times)


def whole_map_seconds():
    """Time of the whole tool without checks: counts, gnuplot script and PNG."""
    with tempfile.TemporaryDirectory(prefix="map-bench-") as directory:
        start = time.perf_counter()
        subprocess.run([os.path.join(TOOLS_DIR, "bistability-map")], cwd=directory, check=True,
                       stdout=subprocess.DEVNULL)
        return time.perf_counter() - start


def check_runs_per_second(program, check, jobs):
    """Runs of the program per second of a bistability-map --check with that many jobs."""
    with tempfile.TemporaryDirectory(prefix="map-bench-") as directory:
        command = [os.path.join(TOOLS_DIR, "bistability-map"), "--check", str(check),
                   "--points", "2", "--jobs", str(jobs)]
        if program:
            command += ["--program", program]
        start = time.perf_counter()
        subprocess.run(command, cwd=directory, check=True, stdout=subprocess.DEVNULL)
        elapsed = time.perf_counter() - start
    return 2 * check / elapsed


def main():
    parser = argparse.ArgumentParser(description="Time the analytic map and the check's runs.")
    parser.add_argument("--repeats", type=int, default=5, help="repeats of the analytic map (5)")
    parser.add_argument("--runs", type=int, default=0, metavar="N",
                        help="also time --check N with 1, 2, 4 and 8 jobs")
    parser.add_argument("--program", help="the bistable-switch to run (the tools' default)")
    arguments = parser.parse_args()

    seconds = analytic_map_seconds(arguments.repeats)
    verdict = "within" if seconds < GOAL_SECONDS else "OVER"
    print(f"analytic map {POINTS} x {POINTS}: {seconds:.3f} s median of {arguments.repeats} "
          f"({verdict} the {GOAL_SECONDS:g} s goal)")
    print(f"whole bistability-map without checks, PNG included: {whole_map_seconds():.3f} s")
    if arguments.runs:
        baseline = None
        for jobs in (1, 2, 4, 8):
            rate = check_runs_per_second(arguments.program, arguments.runs, jobs)
            baseline = baseline or rate
            print(f"check, {jobs} job(s): {rate:7.1f} runs/s  ({rate / baseline:.2f} x one job)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
