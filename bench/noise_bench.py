#!/usr/bin/python3
"""Reaction events per second of the exact runs: the engine library on 1 and on 8 threads
against a plain numpy implementation of the same method (the direct method, every run of
the ensemble advanced one event per step in numpy arrays, one core), all in this session;
then Dask's overhead: the same ensemble computed by a Dask scheduler and one worker process
on 127.0.0.1 in chunks of 10^4 runs, against the in-process call with the same threads.

The switch at r = 1, s = 0.2, omega = 50 from n = 50 to t = 100: about 6,000 events a run.
numpy from the Debian package (python3-numpy), Dask from python3-distributed, hence
/usr/bin/python3. Prints one line per measurement, the median of the repeats.

Usage: bench/noise_bench.py [--library build/libbistable_switch.so] [--repeats K] [--no-dask]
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

R, S, OMEGA, N0, T_END = 1.0, 0.2, 50.0, 50, 100.0


def numpy_direct_method(runs, seed):
    """The direct method over runs runs at once; returns (final n, events)."""
    generator = np.random.Generator(np.random.Philox(seed))
    n = np.full(runs, N0, dtype=np.int64)
    t = np.zeros(runs)
    active = np.arange(runs)
    events = 0
    while active.size:
        m = n[active]
        x = m / OMEGA
        q = x * x
        production = OMEGA * (S + q / (1.0 + q))
        total = production + R * m
        wait = -np.log(1.0 - generator.random(active.size)) / total  # 1 - [0, 1): never 0
        choice = generator.random(active.size)
        arrived = t[active] + wait
        going = arrived <= T_END
        moving = active[going]
        step = np.where(choice[going] * total[going] < production[going], 1, -1)
        n[moving] += np.where(n[moving] == 0, 1, step)
        t[moving] = arrived[going]
        events += moving.size
        active = moving
    return n, events


def median_rate(function, repeats):
    rates = []
    for _ in range(repeats):
        start = time.perf_counter()
        events = function()
        rates.append(events / (time.perf_counter() - start))
    return statistics.median(rates)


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


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--library", default=os.path.join(SOURCE_DIR, "build", "libbistable_switch.so"))
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--no-dask", action="store_true")
    arguments = parser.parse_args()
    os.environ["BISTABLE_SWITCH_LIBRARY"] = os.path.abspath(arguments.library)
    import bistable_switch as bs

    print(f"load average before: {os.getloadavg()[0]:.1f}")
    numpy_runs = 2000
    baseline = median_rate(lambda: numpy_direct_method(numpy_runs, 1)[1], arguments.repeats)
    print(f"numpy {np.__version__}, {numpy_runs} runs at once: {baseline:.3g} events/s")

    def library(runs, jobs):
        return lambda: bs.ssa(R, S, OMEGA, N0, T_END, runs, seed=1, jobs=jobs,
                              with_events=True).events

    one = median_rate(library(4000, 1), arguments.repeats)
    print(f"library, 1 thread: {one:.3g} events/s, {one / baseline:.2f} x numpy")
    eight = median_rate(library(40000, 8), arguments.repeats)
    print(f"library, 8 threads: {eight:.3g} events/s, {eight / baseline:.2f} x numpy, "
          f"{eight / one:.2f} x 1 thread")
    print(f"load average after: {os.getloadavg()[0]:.1f}")
    if arguments.no_dask:
        return
    directory = tempfile.mkdtemp(prefix="bswitch-bench-")
    client, processes = start_cluster(directory, os.path.abspath(arguments.library))
    try:
        runs, chunk = 100000, 10000
        # Paired, alternating, so that the load moves both alike.
        here, there = [], []
        for _ in range(arguments.repeats):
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
    print(f"load average after: {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
