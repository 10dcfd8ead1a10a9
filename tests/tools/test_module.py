#!/usr/bin/env python3
"""Tests of the Python module bistable_switch: the engine library through it against the
real program's trajecto.dat, where it finds the library, and the exact analysis.

The tests that run the switch are skipped, with the reason, when the library was not
built (see tools_test_support).
"""

import array
import math
from fractions import Fraction
import os
import random
import re
import shutil
import struct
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


def bits(values):
    """The bit patterns of doubles, so that NaNs compare too."""
    return [struct.unpack("<Q", struct.pack("<d", v))[0] for v in values]


@needs_library
class LongerRuns(unittest.TestCase):
    TRIPLES = [(1.0, 0.1, 0.5), (0.45, 0.02, 3.0), (0.05, 0.0, 2.0), (math.nan, 0.1, 0.5),
               (1.0, math.inf, 0.5)]

    def test_the_first_values_of_a_longer_run_are_the_programs_run(self):
        for lists in (True, False):
            for r, s, x0 in self.TRIPLES:
                with self.subTest(lists=lists, r=r, s=s, x0=x0):
                    default = list(bistable_switch.trajectory(r, s, x0, lists=lists))
                    longer = list(bistable_switch.trajectory(r, s, x0, steps=2500, lists=lists))
                    self.assertEqual(len(default), bistable_switch.POINTS)
                    self.assertEqual(len(longer), 2501)
                    self.assertEqual(bits(longer[:bistable_switch.POINTS]), bits(default))
                    end = bistable_switch.sweep(r, s, x0, steps=2500, lists=lists)
                    self.assertEqual(bits([end.x_end]), bits(longer[-1:]))
                    self.assertEqual(bits([end.dxdt_end]),
                                     bits([bistable_switch.engine_rate(r, s, longer[-1])]))
        r, s, x0 = zip(*self.TRIPLES)
        many = bistable_switch.trajectory(list(r), list(s), list(x0), steps=7, lists=True)
        ends = bistable_switch.sweep(list(r), list(s), list(x0), steps=7, lists=True)
        for i, triple in enumerate(self.TRIPLES):
            self.assertEqual(bits(many[i]), bits(bistable_switch.trajectory(*triple, steps=7)))
            self.assertEqual(bits([ends.x_end[i]]), bits(many[i][-1:]))
        self.assertEqual(bistable_switch.trajectory(1.0, 0.1, 0.5, steps=0, lists=True), [0.5])
        # A scalar run longer than the pieces it is computed in, against the batch call.
        for steps in (4096, 4097, 10000):
            single = bistable_switch.sweep(0.45, 0.02, 3.0, steps=steps)
            batch = bistable_switch.sweep([0.45], 0.02, 3.0, steps=steps, lists=True)
            self.assertEqual(bits(single), bits([batch.x_end[0], batch.dxdt_end[0]]), steps)

    def test_sizes_and_times_come_from_the_library(self):
        library = _engine.library()
        self.assertEqual(bistable_switch.STEPS, library.bswitch_default_steps())
        self.assertEqual(bistable_switch.POINTS, bistable_switch.STEPS + 1)
        self.assertEqual(bistable_switch.END_TIME, 100.0)
        axis = list(bistable_switch.times(lists=True))
        self.assertEqual(len(axis), bistable_switch.POINTS)
        self.assertEqual(axis, [i * 0.1 for i in range(bistable_switch.POINTS)])
        self.assertEqual(list(bistable_switch.times(3000))[-1], 3000 * 0.1)

    def test_out_is_filled_in_place(self):
        try:
            import numpy
        except ImportError:
            self.skipTest("numpy is not installed")
        out = numpy.full((2, 3, 11), -1.0)
        r = numpy.array([[0.4, 0.5, 0.6], [1.0, 2.0, 3.0]])
        self.assertIs(bistable_switch.trajectory(r, 0.1, 0.5, steps=10, out=out), out)
        self.assertEqual(out.tolist(), bistable_switch.trajectory(r, 0.1, 0.5, steps=10).tolist())
        single = numpy.empty(bistable_switch.POINTS)
        bistable_switch.trajectory(1.0, 0.1, 0.5, out=single)
        self.assertEqual(single.tolist(), bistable_switch.trajectory(1.0, 0.1, 0.5, lists=True))
        for wrong in (numpy.empty((2, 3, 10)), numpy.empty((2, 3, 11), dtype=numpy.float32),
                      numpy.empty((2, 11, 3)).transpose(0, 2, 1)):
            with self.subTest(shape=wrong.shape, dtype=wrong.dtype):
                with self.assertRaises(ValueError):
                    bistable_switch.trajectory(r, 0.1, 0.5, steps=10, out=wrong)
        with self.assertRaises(TypeError):
            bistable_switch.trajectory(r, 0.1, 0.5, steps=10, out=[0.0] * 66)


@needs_library
class ModuleEdges(unittest.TestCase):
    NOT_NUMBERS = [None, "0.5", b"0.5", object(), 1j, [0.5, None], ["0.5", "0.6"], [0.5, object()]]

    def test_what_is_not_a_number_raises_type_error_in_both_modes(self):
        for lists in (True, False):
            for call in (bistable_switch.trajectory, bistable_switch.sweep):
                for value in self.NOT_NUMBERS:
                    for place in range(3):
                        arguments = [1.0, 0.1, 0.5]
                        arguments[place] = value
                        with self.subTest(lists=lists, call=call.__name__, value=value,
                                          place=place):
                            with self.assertRaises(TypeError):
                                call(*arguments, lists=lists)
        for value in (None, "0.5"):
            with self.assertRaises(TypeError):
                bistable_switch.engine_rate(1.0, value, 0.5)

    def test_jobs_and_steps_are_checked_as_the_library_checks_them(self):
        cases = [(-1, ValueError), (4097, ValueError), (100000, ValueError), (1.5, TypeError),
                 ("2", TypeError), (None, TypeError)]
        for call in (bistable_switch.trajectory, bistable_switch.sweep):
            for jobs, error in cases:
                for r in (1.0, [1.0, 0.5]):
                    with self.subTest(call=call.__name__, jobs=jobs, r=r):
                        with self.assertRaises(error):
                            call(r, 0.1, 0.5, jobs=jobs)
            for steps, error in [(-1, ValueError), (2.0, TypeError), ("10", TypeError)]:
                with self.subTest(call=call.__name__, steps=steps):
                    with self.assertRaises(error):
                        call(1.0, 0.1, 0.5, steps=steps)
            for jobs in (0, 1, 4096):
                self.assertEqual(call([1.0], 0.1, 0.5, jobs=jobs, lists=True),
                                 call([1.0], 0.1, 0.5, lists=True))
        # Sizes that cannot be held: the library's TOO_LARGE, not a crash.
        room = array.array("d", [0.0])
        with self.assertRaises(OverflowError):
            _engine.check(_engine.library().bswitch_trajectory(1.0, 0.1, 0.5, 2 ** 64 - 1,
                                                               _engine.address(room)),
                          "trajectory")

    def test_docstrings_name_only_what_exists(self):
        named = set(re.findall(r"^    (\w+)\(", bistable_switch.__doc__, re.MULTILINE))
        self.assertTrue(named)
        for name in sorted(named):
            with self.subTest(name=name):
                self.assertTrue(callable(getattr(bistable_switch, name, None)), name)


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

    def test_missing_library_is_one_clear_error_for_runs_and_analysis(self):
        # The steady states come from the library as the runs do: one solver.
        environment = dict(os.environ, BISTABLE_SWITCH_LIBRARY=os.path.join(self.path, "none.so"))
        code = ("import bistable_switch as b\n"
                "for call in (lambda: b.bistable_range(0.45), lambda: b.trajectory(1, 0.1, 0.5)):\n"
                "    try:\n        call()\n"
                "    except b.LibraryNotFound as error:\n        print('error:', error)\n")
        status, out, err = python_in(os.path.dirname(self.package), code, environment)
        self.assertEqual(status, 0, err)
        lines = out.splitlines()
        self.assertEqual(len(lines), 2, out)
        for line in lines:
            self.assertIn("$BISTABLE_SWITCH_LIBRARY", line)
            self.assertIn("none.so", line)


@needs_library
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

    def test_cusp_is_rounded_to_nearest(self):
        cusp = bistable_switch.cusp()
        self.assertEqual(cusp.s, 0.125)
        self.assertEqual((cusp.r, cusp.s, cusp.x), (analysis.CUSP_R, analysis.CUSP_S, analysis.CUSP_X))
        # 1/sqrt(3) and 3 sqrt(3)/8 within half an ulp: their squares 1/3 and 27/64 lie between
        # the squares of the midpoints to the neighbouring doubles, in exact rationals.
        for value, square in ((cusp.x, Fraction(1, 3)), (cusp.r, Fraction(27, 64))):
            half = Fraction(math.ulp(value)) / 2
            self.assertLess((Fraction(value) - half) ** 2, square)
            self.assertLess(square, (Fraction(value) + half) ** 2)

    def test_steady_states_with_stability(self):
        states = bistable_switch.steady_states(0.45, 0.02)
        self.assertEqual([e.kind for e in states],
                         [bistable_switch.STABLE, bistable_switch.UNSTABLE, bistable_switch.STABLE])
        for e in states:
            self.assertLess(abs(analysis.rate(0.45, 0.02, e.x)), 1e-15)
            self.assertEqual(analysis.rate_slope(0.45, e.x) < 0, e.kind == bistable_switch.STABLE)
        self.assertEqual([e.kind for e in bistable_switch.steady_states(0.7, 0.1)],
                         [bistable_switch.STABLE])

    def test_arrays_broadcast_like_the_rest_of_the_module(self):
        # stable_count(array, 0.02) and folds(array) once raised numpy's ambiguous truth value
        # error and a TypeError.
        r = [0.0125 * i for i in range(-3, 70)] + [analysis.CUSP_R, math.nan]
        counts = bistable_switch.stable_count(r, 0.02)
        self.assertEqual(list(counts), [bistable_switch.stable_count(v, 0.02) for v in r])
        self.assertEqual(counts[-1], -1)
        self.assertEqual(bistable_switch.stable_count(0.45, 0.02), 2)
        self.assertEqual(analysis.stable_count([0.45, 0.7], 0.02, lists=True), [2, 1])
        table = bistable_switch.folds(r)
        self.assertEqual(len(table.x), len(r))
        for i, value in enumerate(r):
            expected = bistable_switch.folds(value)
            if expected:
                self.assertEqual([table.s[i][0], table.s[i][1]], [f.s for f in expected])
                self.assertEqual([table.x[i][0], table.x[i][1]], [f.x for f in expected])
        low, high = bistable_switch.bistable_range([0.45, 0.7])
        self.assertEqual((low[0], high[0]), bistable_switch.bistable_range(0.45))
        self.assertTrue(math.isnan(low[1]) and math.isnan(high[1]))
        states = bistable_switch.steady_states([0.45, 0.7], 0.02)
        self.assertEqual(list(states.count), [3, 1])
        self.assertEqual(list(states.x[0]), [e.x for e in bistable_switch.steady_states(0.45, 0.02)])
        try:
            import numpy
        except ImportError:
            return
        grid = bistable_switch.stable_count(numpy.array([[0.3], [0.45], [0.7]]), [-0.2, 0.0, 0.02, 0.3])
        self.assertEqual(grid.shape, (3, 4))
        self.assertEqual(grid.tolist(), [[bistable_switch.stable_count(rv, sv) for sv in (-0.2, 0.0, 0.02, 0.3)]
                                         for rv in (0.3, 0.45, 0.7)])
        self.assertEqual(bistable_switch.folds(numpy.full((2, 3), 0.45)).x.shape, (2, 3, 2))

    def test_the_cases_the_earlier_solver_got_wrong(self):
        self.assertEqual(bistable_switch.steady_states(1e308, 1e308),
                         [analysis.Equilibrium(1.0, bistable_switch.STABLE)])
        nan_state = bistable_switch.steady_states(math.nan, 0.1)
        self.assertEqual(len(nan_state), 1)
        self.assertTrue(math.isnan(nan_state[0].x))
        self.assertEqual(nan_state[0].kind, bistable_switch.NOT_A_NUMBER)
        self.assertEqual([e.kind for e in bistable_switch.steady_states(0.45, -0.05251151199588755)],
                         [bistable_switch.STABLE, bistable_switch.UNSTABLE, bistable_switch.STABLE])
        high, low = bistable_switch.folds(1e-250)
        self.assertEqual(high.x, 2.7144176165949065e+83)
        self.assertEqual((high.s, low.s), (-1.0, 0.0))

    def test_what_is_not_a_number_is_refused(self):
        for bad in ("0.45", None, b"1"):
            with self.subTest(bad=bad):
                with self.assertRaises(TypeError):
                    bistable_switch.stable_count(bad, 0.1)
                with self.assertRaises(TypeError):
                    analysis.stable_count(bad, 0.1, lists=True)


if __name__ == "__main__":
    unittest.main(verbosity=2)
