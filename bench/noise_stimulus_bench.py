#!/usr/bin/python3
"""Reaction events per CPU-second of the exact runs under a stimulus that changes in time, as a
ratio to the runs under a constant s, measured alternately in this session on one thread.

The switch at r = 1, omega = 50 from n = 50 to t = 100 (about 6,000 events a run): the constant
s = 0.2 against a ramp from s = 0.1 to 0.3 over the whole run (the same mean), and against a
staircase of 20 levels around 0.2 (a knot every 5 time units, crossed by waits). Each pair of
calls is timed back to back with the process's CPU time; the figure is the median of the
pairs' ratios. The load average is printed with it.

Usage: bench/noise_stimulus_bench.py [--library build/libbistable_switch.so] [--pairs K]
                                     [--runs N]
"""

import argparse
import os
import statistics
import sys
import time

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
sys.path.insert(0, os.path.join(SOURCE_DIR, "python"))

R, S, OMEGA, N0, T_END = 1.0, 0.2, 50.0, 50, 100.0
RAMP = ([0.0, 100.0], [0.1, 0.3])
STAIRS = ([t for k in range(1, 20) for t in (5.0 * k, 5.0 * k)],
          [v for k in range(1, 20) for v in (0.1 + 0.01 * (k - 1) + 0.005, 0.1 + 0.01 * k + 0.005)])


def events_per_cpu_second(bs, runs, seed, **stimulus):
    start = time.process_time()
    result = bs.ssa(R, stimulus.pop("s", None), OMEGA, N0, T_END, runs, seed=seed, jobs=1,
                    with_events=True, **stimulus)
    return result.events / (time.process_time() - start)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--library", help="the engine library to measure")
    parser.add_argument("--pairs", type=int, default=7)
    parser.add_argument("--runs", type=int, default=2000)
    arguments = parser.parse_args()
    if arguments.library:
        os.environ["BISTABLE_SWITCH_LIBRARY"] = os.path.abspath(arguments.library)
    import bistable_switch as bs

    print(f"load average before: {' '.join(f'{v:.2f}' for v in os.getloadavg())}")
    events_per_cpu_second(bs, 200, 0, s=S)  # warm up
    ratios = {"ramp": [], "staircase": []}
    constant_rates = []
    for pair in range(arguments.pairs):
        for name, protocol in (("ramp", RAMP), ("staircase", STAIRS)):
            constant = events_per_cpu_second(bs, arguments.runs, pair, s=S)
            changing = events_per_cpu_second(bs, arguments.runs, pair, stimulus=protocol)
            constant_rates.append(constant)
            ratios[name].append(changing / constant)
    print(f"constant s: {statistics.median(constant_rates):.3g} events per CPU-second "
          f"(median of {len(constant_rates)})")
    for name, values in ratios.items():
        print(f"{name}: {statistics.median(values):.3f} of constant s "
              f"(pairs: {' '.join(f'{v:.3f}' for v in values)})")
    print(f"load average after: {' '.join(f'{v:.2f}' for v in os.getloadavg())}")


if __name__ == "__main__":
    main()
