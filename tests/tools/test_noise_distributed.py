#!/usr/bin/env python3
"""ssa, first_passage and sweep on a real Dask cluster against the one-process calls, bit for
bit: the test starts a scheduler and two worker processes on 127.0.0.1 (ports the system
picks), each bounded by timeouts and stopped at the end, and removes its files. Needs numpy
and Debian's python3-distributed; skipped, with the reason, without them or the library.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))

from tools_test_support import PYTHON_DIR, library_missing  # noqa: E402
import bistable_switch  # noqa: E402

try:
    import numpy
    from distributed import Client
except ImportError as missing:  # pragma: no cover
    MISSING = f"needs numpy and dask.distributed: {missing}"
else:
    MISSING = None

START_TIMEOUT = 60  # seconds for the scheduler's file and the workers to appear
STOP_TIMEOUT = 30


@unittest.skipIf(MISSING, MISSING)
class DaskCluster(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        reason = library_missing()
        if reason:
            raise unittest.SkipTest(reason)
        cls.directory = tempfile.mkdtemp(prefix="bswitch-dask-")
        cls.processes = []
        cls.client = None
        cls.log = None
        try:
            cls._start_cluster()
        except BaseException:
            cls._stop_cluster()
            raise

    @classmethod
    def _start_cluster(cls):
        from bistable_switch import _engine
        library = _engine.library()._name
        environment = dict(os.environ, PYTHONPATH=PYTHON_DIR,
                           BISTABLE_SWITCH_LIBRARY=os.path.abspath(library),
                           DASK_TEMPORARY_DIRECTORY=cls.directory)
        scheduler_file = os.path.join(cls.directory, "scheduler.json")
        cls.log = log = open(os.path.join(cls.directory, "cluster.log"), "wb")
        common = ["--host", "127.0.0.1", "--no-dashboard"]
        # The scheduler stops by itself when idle, the workers when it is gone.
        cls.processes.append(subprocess.Popen(
            [sys.executable, "-m", "distributed.cli.dask_scheduler", "--port", "0",
             "--scheduler-file", scheduler_file, "--idle-timeout", "300"] + common,
            env=environment, cwd=cls.directory, stdout=log, stderr=log, stdin=subprocess.DEVNULL))
        deadline = time.monotonic() + START_TIMEOUT
        while not os.path.exists(scheduler_file):
            if time.monotonic() > deadline or cls.processes[0].poll() is not None:
                raise RuntimeError("the Dask scheduler did not start")
            time.sleep(0.1)
        for _ in range(2):
            cls.processes.append(subprocess.Popen(
                [sys.executable, "-m", "distributed.cli.dask_worker", "--scheduler-file",
                 scheduler_file, "--nthreads", "1", "--death-timeout", "60",
                 "--local-directory", cls.directory] + common,
                env=environment, cwd=cls.directory, stdout=log, stderr=log,
                stdin=subprocess.DEVNULL))
        cls.client = Client(scheduler_file=scheduler_file, timeout=START_TIMEOUT)
        cls.client.wait_for_workers(2, timeout=START_TIMEOUT)
        cls.address = cls.client.scheduler.address

    @classmethod
    def _stop_cluster(cls):
        if cls.client is not None:
            cls.client.close()
        for process in reversed(cls.processes):
            if process.poll() is None:
                process.terminate()
        for process in cls.processes:
            try:
                process.wait(STOP_TIMEOUT)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        if cls.log is not None:
            cls.log.close()
        shutil.rmtree(cls.directory, ignore_errors=True)

    @classmethod
    def tearDownClass(cls):
        cls._stop_cluster()

    def test_both_workers_take_part(self):
        self.assertEqual(len(self.client.scheduler_info()["workers"]), 2)
        self.assertTrue(self.address.startswith("tcp://127.0.0.1:"))

    def test_ssa_the_same_bits_as_one_process(self):
        arguments = ([0.45, 1.0], 0.03, 8.0, 0, 50.0, 25000)
        here = bistable_switch.ssa(*arguments, seed=3, with_events=True)
        there = bistable_switch.ssa(*arguments, seed=3, scheduler=self.client, chunk_runs=10000,
                                    with_events=True)
        numpy.testing.assert_array_equal(there.n, here.n)
        self.assertEqual(there.events, here.events)
        # Chunks of whole points, and a scheduler given by its address.
        here = bistable_switch.ssa(0.45, 0.03, numpy.arange(5, 25), 0, None, 40, seed=8,
                                   times=[1, 10, 30], first_run=1000)
        there = bistable_switch.ssa(0.45, 0.03, numpy.arange(5, 25), 0, None, 40, seed=8,
                                    times=[1, 10, 30], first_run=1000, scheduler=self.address,
                                    chunk_runs=130)
        numpy.testing.assert_array_equal(there, here)

    def test_first_passage_the_same_bits_as_one_process(self):
        here = bistable_switch.first_passage(0.45, 0.03, 8.0, 0, 12, 200.0, 3000, seed=5)
        there = bistable_switch.first_passage(0.45, 0.03, 8.0, 0, 12, 200.0, 3000, seed=5,
                                              scheduler=self.client, chunk_runs=700)
        self.assertEqual(there.tobytes(), here.tobytes())
        self.assertTrue(numpy.isinf(here).any())  # some runs reached the cap

    def test_workers_kernel_the_bits_of_the_scalar_code(self):
        # The workers take the kernel chosen on this processor; here the scalar code is forced.
        os.environ["BISTABLE_SWITCH_NOISE_KERNEL"] = "scalar"
        try:
            here = bistable_switch.ssa(0.45, [0.03, 0.0575], [8.0, 100.0], 0, None, 3000, seed=4,
                                       times=[0.5, 20, 60], with_events=True)
            passage = bistable_switch.first_passage(0.45, 0.03, 8.0, 0, 12, 150.0, 2000, seed=6)
        finally:
            del os.environ["BISTABLE_SWITCH_NOISE_KERNEL"]
        there = bistable_switch.ssa(0.45, [0.03, 0.0575], [8.0, 100.0], 0, None, 3000, seed=4,
                                    times=[0.5, 20, 60], with_events=True, scheduler=self.client,
                                    chunk_runs=1100)
        numpy.testing.assert_array_equal(there.n, here.n)
        self.assertEqual(there.events, here.events)
        there = bistable_switch.first_passage(0.45, 0.03, 8.0, 0, 12, 150.0, 2000, seed=6,
                                              scheduler=self.client, chunk_runs=300)
        self.assertEqual(there.tobytes(), passage.tobytes())

    def test_sweep_the_same_bits_as_one_process(self):
        r = numpy.linspace(0.3, 0.8, 150)[:, None]
        s = numpy.linspace(0.0, 0.2, 300)
        here = bistable_switch.sweep(r, s, 3.0)
        there = bistable_switch.sweep(r, s, 3.0, scheduler=self.client)
        self.assertEqual(there.x_end.tobytes(), here.x_end.tobytes())
        self.assertEqual(there.dxdt_end.tobytes(), here.dxdt_end.tobytes())
        self.assertEqual(there.x_end.shape, (150, 300))


if __name__ == "__main__":
    unittest.main(verbosity=2)
