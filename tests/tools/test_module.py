#!/usr/bin/env python3
"""Tests of the Python module bistable_switch: the engine library through it against the
real program's trajecto.dat, where it finds the library, and the exact analysis.

The tests that run the switch are skipped, with the reason, when the library was not
built (see tools_test_support).
"""

import math
import os
import random
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))

from tools_test_support import PYTHON_DIR, needs_library, run_program  # noqa: E402
import bistable_switch  # noqa: E402
from bistable_switch import _engine, analysis  # noqa: E402
import trajectory_reader  # noqa: E402


def read_run(directory, r, s, x0):
    """The trajectory the real program writes for r, s and x0 (texts)."""
    return trajectory_reader.read_trajectory(run_program(directory, r, s, x0))


def six_digits(x):
    """x rounded to the six significant digits of a trajecto.dat row."""
    return float(format(x, ".5e")) if math.isfinite(x) else x


def same_number(a, b):
    return a == b or (math.isnan(a) and math.isnan(b))


def python_in(directory, code, environment=None):
    """(status, stdout, stderr) of this python running code with directory on its path;
    environment defaults to this one without $BISTABLE_SWITCH_LIBRARY."""
    if environment is None:
        environment = {key: value for key, value in os.environ.items()
                       if key != _engine.LIBRARY_ENVIRONMENT}
    result = subprocess.run([sys.executable, "-c", code],
                            env=dict(environment, PYTHONPATH=directory), stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, cwd=directory)
    return result.returncode, result.stdout, result.stderr


@needs_library
class EngineAgainstProgram(unittest.TestCase):
    # Ordinary runs on both branches and near a fold, a decay into the subnormal range
    # (flushed to zero), an overflow to Infinity, NaN from an infinite stimulus, r < 0.
    TRIPLES = [("1", "0.1", "0.5"), ("0.45", "0.0575", "0"), ("0.45", "0.02", "3"),
               ("0.62", "0.11625", "2.8"), ("10", "0", "0.5"), ("1", "0.1", "1e200"),
               ("1", "Infinity", "0.5"), ("-0.3", "0.2", "-5"), ("0.05", "-0.9", "-17.9")]

    def test_trajectory_is_the_program_file(self):
        with tempfile.TemporaryDirectory(prefix="module-test-") as directory:
            for r, s, x0 in self.TRIPLES:
                with self.subTest(r=r, s=s, x0=x0):
                    rows = read_run(directory, r, s, x0).rows
                    values = bistable_switch.trajectory(float(r), float(s), float(x0),
                                                        lists=True)
                    self.assertEqual(len(values), bistable_switch.POINTS)
                    self.assertEqual(len(rows), bistable_switch.POINTS)
                    for row, value in zip(rows, values):
                        self.assertTrue(same_number(row.x, six_digits(value)),
                                        (row.it, row.x, value))

    def test_many_runs_in_one_call_are_the_single_runs(self):
        generator = random.Random(20)
        n = 300
        r = [generator.uniform(0.0, 1.0) for _ in range(n)]
        s = [generator.uniform(-0.2, 0.3) for _ in range(n)]
        x0 = [generator.uniform(-1.0, 4.0) for _ in range(n)]
        whole = bistable_switch.trajectory(r, s, x0, lists=True)
        ends = bistable_switch.sweep(r, s, x0, lists=True)
        for i in range(0, n, 7):
            with self.subTest(i=i):
                self.assertEqual(whole[i], bistable_switch.trajectory(r[i], s[i], x0[i],
                                                                      lists=True))
                self.assertEqual(ends.x_end[i], whole[i][-1])
                self.assertEqual(ends.dxdt_end[i], bistable_switch.engine_rate(
                    r[i], s[i], ends.x_end[i]))
                self.assertEqual(ends.dxdt_end[i], analysis.rate(r[i], s[i], ends.x_end[i]))
        for jobs in (1, 3, 8):
            with self.subTest(jobs=jobs):
                self.assertEqual(bistable_switch.sweep(r, s, x0, jobs=jobs, lists=True), ends)
                self.assertEqual(bistable_switch.trajectory(r, s, x0, jobs=jobs, lists=True),
                                 whole)

    def test_numbers_repeat_and_shapes_are_kept(self):
        ends = bistable_switch.sweep(0.45, [0.0, 0.02, 0.06], 3, lists=True)
        self.assertEqual(len(ends.x_end), 3)
        self.assertEqual(ends.x_end[1], bistable_switch.sweep(0.45, 0.02, 3).x_end)
        single = bistable_switch.sweep(0.45, 0.02, 3)
        self.assertIsInstance(single.x_end, float)
        self.assertEqual(bistable_switch.sweep([], [], [], lists=True), ([], []))
        with self.assertRaisesRegex(ValueError, "x0 has 2 values"):
            bistable_switch.sweep([0.4, 0.5, 0.6], 0.1, [0.0, 1.0], lists=True)
        with self.assertRaises(ValueError):
            bistable_switch.trajectory([0.4, 0.5, 0.6], 0.1, [0.0, 1.0])
        try:
            import numpy
        except ImportError:
            return
        r, s = numpy.meshgrid(numpy.linspace(0.1, 0.7, 4), numpy.linspace(0.0, 0.1, 3))
        grid = bistable_switch.sweep(r, s, 0.0)
        self.assertEqual(grid.x_end.shape, (3, 4))
        self.assertEqual(grid.x_end.tolist(),
                         [bistable_switch.sweep(list(r[i]), list(s[i]), 0.0, lists=True).x_end
                          for i in range(3)])
        paths = bistable_switch.trajectory(r, s, 0.0)
        self.assertEqual(paths.shape, (3, 4, bistable_switch.POINTS))
        self.assertEqual(paths[2, 3].tolist(),
                         bistable_switch.trajectory(r[2, 3], s[2, 3], 0.0, lists=True))

    def test_results_are_lists_without_numpy(self):
        code = ("import sys; sys.modules['numpy'] = None\n"
                "import bistable_switch as b\n"
                "t = b.trajectory(1, 0.1, 0.5); e = b.sweep([1, 0.45], 0.1, 0.5)\n"
                "print(type(t).__name__, len(t), type(e.x_end).__name__, len(e.x_end))")
        status, out, err = python_in(PYTHON_DIR, code, dict(os.environ))
        self.assertEqual(status, 0, err)
        self.assertEqual(out.split(), ["list", "1001", "list", "2"])


@needs_library
class LibraryLookup(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.TemporaryDirectory(prefix="module-lookup-")
        self.addCleanup(self.directory.cleanup)
        self.path = self.directory.name
        self.library = _engine.library()._name
        self.package = os.path.join(self.path, "site", "bistable_switch")
        shutil.copytree(os.path.join(PYTHON_DIR, "bistable_switch"), self.package)
        self.code = "import bistable_switch as b; print(b._engine.library()._name)"

    def test_next_to_the_package_first_then_where_installed(self):
        beside = os.path.join(self.package, _engine.LIBRARY_FILE)
        os.symlink(os.path.realpath(self.library), beside)
        installed = os.path.join(self.path, "lib")
        os.makedirs(installed)
        os.symlink(os.path.realpath(self.library), os.path.join(installed, _engine.LIBRARY_FILE))
        with open(os.path.join(self.package, "_installed.py"), "w") as stream:
            stream.write('LIBRARY_DIR = "../../lib"\n')
        site = os.path.dirname(self.package)
        status, out, err = python_in(site, self.code)
        self.assertEqual((status, out.strip()), (0, beside), err)
        os.remove(beside)
        status, out, err = python_in(site, self.code)
        self.assertEqual((status, out.strip()),
                         (0, os.path.join(installed, _engine.LIBRARY_FILE)), err)

    def test_missing_library_is_one_clear_error_and_the_analysis_works(self):
        environment = dict(os.environ, BISTABLE_SWITCH_LIBRARY=os.path.join(self.path, "none.so"))
        code = ("import bistable_switch as b\n"
                "print(b.bistable_range(0.45))\n"
                "try:\n    b.trajectory(1, 0.1, 0.5)\n"
                "except b.LibraryNotFound as error:\n    print('error:', error)\n")
        status, out, err = python_in(os.path.dirname(self.package), code, environment)
        self.assertEqual(status, 0, err)
        lines = out.splitlines()
        self.assertEqual(lines[0], repr(analysis.fold_window(0.45)))
        self.assertIn("$BISTABLE_SWITCH_LIBRARY", lines[1])
        self.assertIn("none.so", lines[1])


class Analysis(unittest.TestCase):
    R_VALUES = [0.05, 0.2, 0.3, 0.45, 0.49, 0.51, 0.55, 0.6, 0.64, 0.649]

    def test_folds_are_double_roots_in_order(self):
        for r in self.R_VALUES:
            with self.subTest(r=r):
                high, low = bistable_switch.folds(r)
                self.assertEqual((high.vanishes, low.vanishes), ("high", "low"))
                self.assertLess(high.s, low.s)
                self.assertGreater(high.x, bistable_switch.CUSP_X)
                self.assertLess(low.x, bistable_switch.CUSP_X)
                for fold in (high, low):
                    self.assertLess(abs(analysis.rate(r, fold.s, fold.x)), 1e-15)
                    self.assertLess(abs(analysis.rate_slope(r, fold.x)), 1e-12)
                self.assertEqual(bistable_switch.bistable_range(r), (high.s, low.s))
        for r in (0.0, -0.1, bistable_switch.CUSP_R, 0.7):
            with self.subTest(r=r):
                self.assertEqual(bistable_switch.folds(r), [])
                self.assertIsNone(bistable_switch.bistable_range(r))

    def test_reversible_only_between_one_half_and_the_cusp(self):
        # Within s >= 0 the high state's fold is reachable only where it lies at s > 0.
        for r in self.R_VALUES:
            with self.subTest(r=r):
                s_low, _ = bistable_switch.bistable_range(r)
                self.assertEqual(s_low > 0.0, r > 0.5)
        self.assertEqual(bistable_switch.folds(0.5)[0].x, 1.0)
        self.assertLess(abs(bistable_switch.folds(0.5)[0].s), 1e-16)

    def test_cusp(self):
        cusp = bistable_switch.cusp()
        self.assertEqual(cusp, (3.0 * math.sqrt(3.0) / 8.0, 0.125, 1.0 / math.sqrt(3.0)))
        self.assertAlmostEqual(cusp.r, 0.649519052838329, delta=1e-15)

    def test_steady_states_with_stability(self):
        states = bistable_switch.steady_states(0.45, 0.02)
        self.assertEqual([e.kind for e in states],
                         [bistable_switch.STABLE, bistable_switch.UNSTABLE, bistable_switch.STABLE])
        for e in states:
            self.assertLess(abs(analysis.rate(0.45, 0.02, e.x)), 1e-15)
            self.assertEqual(analysis.rate_slope(0.45, e.x) < 0, e.kind == bistable_switch.STABLE)
        self.assertEqual([e.kind for e in bistable_switch.steady_states(0.7, 0.1)],
                         [bistable_switch.STABLE])

    def test_stable_counts_of_a_column_are_stable_count(self):
        for r in ([0.0125 * i for i in range(-3, 70)]
                  + [analysis.CUSP_R * (1 - 10.0 ** -k) for k in range(2, 12)]
                  + [analysis.CUSP_R, analysis.CUSP_R * (1 + 1e-12)]):
            s_values = [-1.1 + 1.4 * j / 199 for j in range(200)]
            for edge in analysis.fold_window(r) or ():
                for offset in (0.0, 1e-16, 1e-14, 1e-12, 1e-10, 1e-9, 2e-9, 1e-8):
                    s_values += [edge + offset, edge - offset, edge * (1 + offset)]
            s_values.sort()
            with self.subTest(r=r):
                self.assertEqual(analysis.stable_counts(r, s_values),
                                 [analysis.stable_count(r, s) for s in s_values])


if __name__ == "__main__":
    unittest.main(verbosity=2)
