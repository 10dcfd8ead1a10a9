#!/usr/bin/python3
"""Reaction events per CPU-second of the exact runs on one core: each noise kernel of the
engine library (forced through BISTABLE_SWITCH_NOISE_KERNEL) against the scalar code, the
widest kernel against its limit (the generator and the logarithm alone, lane by lane on the
same width, per event: build/bench/noise_limit), and a fixed numpy baseline, all
alternating in one session with the load average printed; then the library on 8 threads,
and Dask's overhead: the same ensemble computed by a Dask scheduler and one worker process
on 127.0.0.1 in chunks of 10^4 runs, against the in-process call with the same threads.

The switch at r = 0.45, s = 0.0575, omega = 100 from n = 0 to t = 100, 10^4 runs (about
9,400 events a run). The numpy baseline is the direct method over the 10^4 runs at once,
one array step an event of every live run, one uniform draw a step for all of them, the
live runs compacted at every step; it is fixed here and not tuned. numpy from the Debian
package (python3-numpy), Dask from python3-distributed, hence /usr/bin/python3. Prints
each repeat's figures, then the medians.

Usage: bench/noise_bench.py [--build build] [--repeats K] [--no-dask]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
sys.path.insert(0, os.path.join(SOURCE_DIR, "python"))

R, S, OMEGA, N0, T_END, RUNS = 0.45, 0.0575, 100.0, 0, 100.0, 10000
KERNEL_VARIABLE = "BISTABLE_SWITCH_NOISE_KERNEL"


def numpy_direct_method(runs, seed):
    """The direct method over runs runs at once; returns the events."""
    generator = np.random.Generator(np.random.Philox(seed))
    n = np.full(runs, N0, dtype=np.int64)
    t = np.zeros(runs)
    events = 0
    while n.size:
        x = n / OMEGA
        q = x * x
        production = OMEGA * (S + q / (1.0 + q))
        total = production + R * n
        u = generator.random((2, n.size))
        t = t - np.log(1.0 - u[0]) / total  # 1 - [0, 1): never 0
        live = t <= T_END
        n = n[live] + np.where((u[1][live] * total[live] < production[live]) | (n[live] == 0), 1, -1)
        t = t[live]
        events += n.size
    return events


def cpu_rate(function):
    """Events a CPU-second of this thread."""
    start = time.thread_time()
    events = function()
    return events / (time.thread_time() - start)


def load():
    return f"load average {os.getloadavg()[0]:.1f}"


def start_cluster(directory, library):
    environment = dict(os.environ, PYTHONPATH=os.path.join(SOURCE_DIR, "python"),
                       BISTABLE_SWITCH_LIBRARY=library)
    scheduler_file = os.path.join(directory, "scheduler.json")
    common = ["--host", "127.0.0.1", "--no-dashboard"]
    processes = [subprocess.Popen([sys.executable, "-m", "distributed.cli.dask_scheduler", "--port",
                                   "0", "--scheduler-file", scheduler_file, "--idle-timeout",
                                   "300"] + common, env=environment, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)]
    while not os.path.exists(scheduler_file):
        time.sleep(0.1)
    processes.append(subprocess.Popen([sys.executable, "-m", "distributed.cli.dask_worker",
                                       "--scheduler-file", scheduler_file, "--nthreads", "1",
                                       "--death-timeout", "60", "--local-directory", directory]
                                      + common, env=environment, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL))
    from distributed import Client
    client = Client(scheduler_file=scheduler_file, timeout=60)
    client.wait_for_workers(1, timeout=60)
    return client, processes


def dask_overhead(bs, library, repeats):
    directory = tempfile.mkdtemp(prefix="bswitch-bench-")
    client, processes = start_cluster(directory, library)
    try:
        runs, chunk = 100000, 10000
        # Paired, alternating, so that the load moves both alike.
        here, there = [], []
        for _ in range(repeats):
            start = time.perf_counter()
            local = bs.ssa(R, S, OMEGA, N0, T_END, runs, seed=2, jobs=8)
            here.append(time.perf_counter() - start)
            start = time.perf_counter()
            remote = bs.ssa(R, S, OMEGA, N0, T_END, runs, seed=2, jobs=8, scheduler=client,
                            chunk_runs=chunk)
            there.append(time.perf_counter() - start)
            assert np.array_equal(local, remote)
        ratios = sorted(b / a for a, b in zip(here, there))
        print(f"Dask, one worker process, chunks of {chunk} runs on 8 threads each, {runs} runs: "
              f"{statistics.median(there):.3g} s against {statistics.median(here):.3g} s in "
              f"process; overhead {100 * (statistics.median(ratios) - 1):.1f} % (pairs "
              f"{', '.join(f'{100 * (r - 1):.1f}' for r in ratios)} %); same bits")
    finally:
        client.close()
        for process in reversed(processes):
            process.terminate()
        for process in processes:
            process.wait(30)
        shutil.rmtree(directory, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(SOURCE_DIR, "build"))
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--no-dask", action="store_true")
    arguments = parser.parse_args()
    build = os.path.abspath(arguments.build)
    library = os.path.join(build, "libbistable_switch.so")
    limit_program = os.path.join(build, "bench", "noise_limit")
    os.environ["BISTABLE_SWITCH_LIBRARY"] = library
    os.environ.pop(KERNEL_VARIABLE, None)
    import bistable_switch as bs

    listed = subprocess.run([limit_program, "--list"], check=True, capture_output=True, text=True)
    kernels = [line.split()[0] for line in listed.stdout.splitlines()]
    chosen = [line.split()[0] for line in listed.stdout.splitlines() if line.endswith("chosen")]
    widest = kernels[-1]
    print(f"{load()}; kernels {', '.join(kernels)}; chosen here: {', '.join(chosen)}")

    def library_rate(kernel):
        os.environ[KERNEL_VARIABLE] = kernel
        try:
            return cpu_rate(lambda: bs.ssa(R, S, OMEGA, N0, T_END, RUNS, seed=1, jobs=1,
                                           with_events=True).events)
        finally:
            del os.environ[KERNEL_VARIABLE]

    def limit_rate(kernel):
        out = subprocess.run([limit_program, kernel, "1.0"], check=True, capture_output=True, text=True)
        events, seconds = out.stdout.split()
        return int(events) / float(seconds)

    rates = {kernel: [] for kernel in kernels}
    limits, numpy_rates = [], []
    for repeat in range(arguments.repeats):
        numpy_rates.append(cpu_rate(lambda: numpy_direct_method(RUNS, 1)))
        for kernel in kernels:
            rates[kernel].append(library_rate(kernel))
        limits.append(limit_rate(widest))
        print(f"repeat {repeat + 1}: numpy {numpy_rates[-1]:.3g}, "
              + ", ".join(f"{k} {rates[k][-1]:.3g}" for k in kernels)
              + f", {widest} limit {limits[-1]:.3g} events/CPU-s; {load()}")

    scalar = rates["scalar"]
    baseline = statistics.median(numpy_rates)
    print(f"numpy {np.__version__}, {RUNS} runs at once, one core: {baseline:.3g} events/CPU-s")
    for kernel in kernels:
        ratios = [a / b for a, b in zip(rates[kernel], scalar)]
        median = statistics.median(rates[kernel])
        print(f"library {kernel}, 1 thread: {median:.3g} events/CPU-s, "
              f"{statistics.median(ratios):.2f} x scalar (repeats "
              f"{', '.join(f'{r:.2f}' for r in ratios)}), {median / baseline:.2f} x numpy")
    fractions = [a / b for a, b in zip(rates[widest], limits)]
    print(f"{widest} limit (generator and logarithm alone): {statistics.median(limits):.3g} "
          f"events/CPU-s; the kernel reaches {statistics.median(fractions):.2f} of it (repeats "
          f"{', '.join(f'{f:.2f}' for f in fractions)})")

    start = time.perf_counter()
    events = bs.ssa(R, S, OMEGA, N0, T_END, 10 * RUNS, seed=1, jobs=8, with_events=True).events
    eight = events / (time.perf_counter() - start)
    print(f"library, chosen kernel, 8 threads: {eight:.3g} events per wall-clock second; {load()}")
    if not arguments.no_dask:
        dask_overhead(bs, library, arguments.repeats)
        print(load())


if __name__ == "__main__":
    main()
