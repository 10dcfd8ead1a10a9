#!/usr/bin/env python3
"""Tests of the noise functions of bistable_switch: the exact answers of the library against
mpmath at 50 digits, and ssa and first_passage through the module (shapes, lists, times,
errors, the same runs for any split). Needs numpy and mpmath (Debian: python3-numpy,
python3-mpmath); skipped, with the reason, without them or without the library.
"""

import math
import os
import sys
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))

from tools_test_support import TOOLS_DIR, needs_library  # noqa: E402
import bistable_switch  # noqa: E402

try:
    import mpmath
    import numpy
except ImportError as missing:  # pragma: no cover
    mpmath = numpy = None
    MISSING = f"needs numpy and mpmath: {missing}"
else:
    MISSING = None


def exact_weights(r, s, omega, count):
    """pi(0..count-1) / pi(0) in mpmath from the rates' exact real values."""
    r, s, omega = mpmath.mpf(r), mpmath.mpf(s), mpmath.mpf(omega)

    def production(n):
        x = n / omega
        return omega * (s + x * x / (1 + x * x))

    weights = [mpmath.mpf(1)]
    for n in range(1, count):
        weights.append(weights[-1] * production(n - 1) / (r * n))
    return weights, production


def exact_passage(r, s, omega, n_from, n_to, extra=400):
    """The mean first-passage time by the closed forms, in mpmath."""
    weights, production = exact_weights(r, s, omega, max(n_from, n_to) + extra)
    if n_from < n_to:
        return mpmath.fsum(mpmath.fsum(weights[:k + 1]) / (production(k) * weights[k])
                           for k in range(n_from, n_to))
    return mpmath.fsum(mpmath.fsum(weights[k:]) / (mpmath.mpf(r) * k * weights[k])
                       for k in range(n_to + 1, n_from + 1))


# Bistable at small and large omega, one stable state, and omega = 10^4.
POINTS = [(0.45, 0.03, 8.0), (0.45, 0.025, 20.0), (1.0, 0.2, 50.0), (0.5, 0.04, 15.0),
          (0.45, 0.03, 1000.0), (0.6, 0.1, 10000.0)]


@unittest.skipIf(MISSING, MISSING)
@needs_library
class ExactAnswers(unittest.TestCase):
    def setUp(self):
        mpmath.mp.dps = 50

    def test_stationary_distribution_within_its_bound(self):
        worst = 0.0
        for r, s, omega in POINTS:
            pi = bistable_switch.stationary_distribution(r, s, omega)
            count = len(pi)
            weights, _ = exact_weights(r, s, omega, count + 2000)
            total = mpmath.fsum(weights)
            kept = mpmath.fsum(weights[:count])
            with self.subTest(r=r, s=s, omega=omega):
                # The neglected tail, with 2000 states more than were kept.
                self.assertLess((total - kept) / total, 1e-15)
                bound = 1e-15 + 3.2e-15 * count
                for n in range(count):
                    exact = weights[n] / total
                    if exact < mpmath.mpf(2) ** -1000:
                        self.assertEqual(pi[n], 0.0) if exact < mpmath.mpf(2) ** -1001 else None
                        continue
                    error = float(abs(pi[n] - exact) / exact)
                    worst = max(worst, error)
                    self.assertLess(error, bound, f"pi({n})")
        print(f"stationary distribution: largest relative error {worst:.3g}", file=sys.stderr)

    def test_modes_are_the_local_maxima(self):
        for r, s, omega in POINTS:
            pi = bistable_switch.stationary_distribution(r, s, omega)
            weights, _ = exact_weights(r, s, omega, len(pi) + 1)
            expected = [n for n in range(len(pi))
                        if (n == 0 or weights[n] >= weights[n - 1]) and weights[n] > weights[n + 1]]
            with self.subTest(r=r, s=s, omega=omega):
                self.assertEqual(bistable_switch.stationary_modes(r, s, omega), expected)
        self.assertEqual(bistable_switch.stationary_modes(0.45, 0.03, 8.0), [0, 12])
        self.assertEqual(len(bistable_switch.stationary_modes(1.0, 0.2, 50.0)), 1)

    def test_mean_first_passage_up_and_down(self):
        worst = 0.0
        for r, s, omega in POINTS[:5]:
            modes = bistable_switch.stationary_modes(r, s, omega)
            ends = [(modes[0], modes[-1]), (modes[-1], modes[0]), (0, 3), (modes[-1] + 5, 1)]
            for n_from, n_to in ends:
                if n_from == n_to:
                    continue
                exact = exact_passage(r, s, omega, n_from, n_to)
                got = bistable_switch.mean_first_passage(r, s, omega, n_from, n_to)
                error = float(abs(got - exact) / exact)
                worst = max(worst, error)
                with self.subTest(r=r, s=s, omega=omega, n_from=n_from, n_to=n_to):
                    self.assertLess(error, 1e-15 + 3.2e-15 * (max(n_from, n_to) + 400))
        self.assertEqual(bistable_switch.mean_first_passage(0.45, 0.03, 8.0, 5, 5), 0.0)
        print(f"mean first passage: largest relative error {worst:.3g}", file=sys.stderr)

    def test_passage_beyond_the_double_range_is_infinite(self):
        # About 3e277 at omega = 10^4, growing as e^(0.064 omega).
        modes = bistable_switch.stationary_modes(0.45, 0.03, 10000.0)
        self.assertGreater(bistable_switch.mean_first_passage(0.45, 0.03, 10000.0, *modes), 1e277)
        modes = bistable_switch.stationary_modes(0.45, 0.03, 20000.0)
        self.assertEqual(bistable_switch.mean_first_passage(0.45, 0.03, 20000.0, *modes), float("inf"))

    def test_arguments_out_of_the_domain(self):
        for r, s, omega in [(0, 0.1, 10), (1, 0, 10), (1, 0.1, -1), (float("nan"), 0.1, 10),
                            (1, 0.1, float("inf"))]:
            with self.subTest(r=r, s=s, omega=omega):
                with self.assertRaises(ValueError):
                    bistable_switch.stationary_distribution(r, s, omega)
                with self.assertRaises(ValueError):
                    bistable_switch.mean_first_passage(r, s, omega, 0, 1)
        with self.assertRaises(OverflowError):
            bistable_switch.stationary_distribution(1e-9, 0.1, 1e6)
        with self.assertRaises(ValueError):
            bistable_switch.mean_first_passage(1, 0.1, 10, -1, 3)


@unittest.skipIf(MISSING, MISSING)
@needs_library
class Ensembles(unittest.TestCase):
    def test_shapes_follow_the_broadcast_parameters_then_runs(self):
        n = bistable_switch.ssa([[0.45], [1.0]], 0.03, [8, 9, 10], 0, 5.0, 7, seed=1)
        self.assertEqual(n.shape, (2, 3, 7))
        self.assertEqual(n.dtype, numpy.int64)
        self.assertEqual(bistable_switch.ssa(0.45, 0.03, 8, 0, 5.0, 7).shape, (7,))
        at_times = bistable_switch.ssa(0.45, 0.03, [8, 9], 3, None, 5, times=[0, 1, 2.5])
        self.assertEqual(at_times.shape, (2, 5, 3))
        self.assertTrue((at_times[..., 0] == 3).all())
        passage = bistable_switch.first_passage(0.45, 0.03, [8, 9], 0, 12, 1e6, 4)
        self.assertEqual(passage.shape, (2, 4))

    def test_states_at_a_list_of_times_end_with_the_state_at_the_end(self):
        at_end = bistable_switch.ssa(0.45, 0.03, 8, 0, 40.0, 50, seed=4)
        at_times = bistable_switch.ssa(0.45, 0.03, 8, 0, None, 50, seed=4, times=[10, 20, 40])
        numpy.testing.assert_array_equal(at_times[:, -1], at_end)

    def test_lists_are_the_arrays(self):
        arrays = bistable_switch.ssa([0.45, 1.0], 0.03, 8, 2, 5.0, 3, seed=5)
        lists = bistable_switch.ssa([0.45, 1.0], 0.03, 8, 2, 5.0, 3, seed=5, lists=True)
        self.assertIsInstance(lists, list)
        self.assertEqual(lists, arrays.tolist())
        self.assertEqual(bistable_switch.stationary_distribution(0.45, 0.03, 8, lists=True),
                         bistable_switch.stationary_distribution(0.45, 0.03, 8).tolist())

    def test_same_runs_for_any_split_and_threads(self):
        whole = bistable_switch.ssa(0.45, 0.03, 8, 0, 30.0, 900, seed=6, jobs=1)
        parts = [bistable_switch.ssa(0.45, 0.03, 8, 0, 30.0, count, seed=6, first_run=first, jobs=8)
                 for first, count in ((0, 100), (100, 650), (750, 150))]
        numpy.testing.assert_array_equal(numpy.concatenate(parts), whole)

    def test_events_are_counted(self):
        result = bistable_switch.ssa(1.0, 0.2, 100, 100, 10.0, 20, seed=2, with_events=True)
        # About (production + degradation) * t = 2 * 100 * 0.6 * 10 events a run.
        self.assertGreater(result.events, 20 * 500)
        self.assertLess(result.events, 20 * 5000)

    def test_capped_runs_are_infinite(self):
        times = bistable_switch.first_passage(0.45, 0.03, 8, 0, 12, 0.5, 200, seed=3)
        self.assertTrue(numpy.isinf(times).any())
        self.assertTrue((times[numpy.isfinite(times)] <= 0.5).all())

    def test_wrong_arguments(self):
        for arguments in [dict(r=0.0), dict(s=-1.0), dict(omega=0.0), dict(n0=-1), dict(t_end=-1.0)]:
            values = dict(r=0.45, s=0.03, omega=8.0, n0=0, t_end=1.0)
            values.update(arguments)
            with self.subTest(**arguments):
                with self.assertRaises(ValueError):
                    bistable_switch.ssa(values["r"], values["s"], values["omega"], values["n0"],
                                        values["t_end"], 3)
        for n0 in (1.5, 2.0):  # a molecule number is an integer
            with self.assertRaises(TypeError):
                bistable_switch.ssa(0.45, 0.03, 8, n0, 1.0, 3)
        with self.assertRaises(ValueError):
            bistable_switch.ssa(0.45, 0.03, 8, 0, 1.0, 3, times=[1.0])  # both
        with self.assertRaises(ValueError):
            bistable_switch.ssa(0.45, 0.03, 8, 0, None, 3, times=[2.0, 1.0])
        with self.assertRaises(ValueError):
            bistable_switch.ssa(0.45, 0.03, 8, 0, 1.0, 3, jobs=-1)
        with self.assertRaises(OverflowError):
            bistable_switch.ssa(0.45, 0.03, 2.0 ** 41, 0, 1.0, 3)


# A triangle through the bistable range, and a pulse from s = 0.
TRIANGLE = ([0.0, 20.0, 40.0], [0.0, 0.1, 0.0])
PULSE = ([2.0, 2.0, 3.0, 3.0], [0.0, 0.3, 0.3, 0.0])


@unittest.skipIf(MISSING, MISSING)
@needs_library
class UnderAProtocol(unittest.TestCase):
    def test_a_constant_stimulus_is_the_constant_rate_runs(self):
        plain = bistable_switch.ssa(0.45, 0.03, 8, 0, None, 300, seed=2, times=[1, 10, 50])
        for stimulus in (0.03, ([0.0, 5.0, 5.0], [0.03, 0.03, 0.03])):
            with self.subTest(stimulus=stimulus):
                numpy.testing.assert_array_equal(
                    bistable_switch.ssa(0.45, None, 8, 0, None, 300, seed=2, times=[1, 10, 50],
                                        stimulus=stimulus), plain)
        passage = bistable_switch.first_passage(0.45, 0.03, 8, 0, 12, 100.0, 300, seed=2)
        self.assertEqual(bistable_switch.first_passage(0.45, None, 8, 0, 12, 100.0, 300, seed=2,
                                                       stimulus=([3.0], [0.03])).tobytes(),
                         passage.tobytes())

    def test_protocols_broadcast_as_a_parameter(self):
        n = bistable_switch.ssa([[0.45], [1.0]], None, 8, 0, 30.0, 7, seed=1,
                                stimulus=[TRIANGLE, PULSE, ([0.0], [0.05])])
        self.assertEqual(n.shape, (2, 3, 7))
        alone = bistable_switch.ssa(1.0, None, 8, 0, 30.0, 7, seed=1, stimulus=PULSE)
        numpy.testing.assert_array_equal(n[1, 1], alone)
        times = bistable_switch.first_passage(0.45, None, [8, 9], 0, 12, 60.0, 4, stimulus=TRIANGLE)
        self.assertEqual(times.shape, (2, 4))

    def test_same_runs_for_any_split_and_threads_and_as_lists(self):
        whole = bistable_switch.ssa(0.45, None, 8, 0, 30.0, 900, seed=6, jobs=1, stimulus=TRIANGLE)
        parts = [bistable_switch.ssa(0.45, None, 8, 0, 30.0, count, seed=6, first_run=first, jobs=8,
                                     stimulus=TRIANGLE)
                 for first, count in ((0, 100), (100, 650), (750, 150))]
        numpy.testing.assert_array_equal(numpy.concatenate(parts), whole)
        self.assertEqual(bistable_switch.ssa(0.45, None, 8, 0, 30.0, 900, seed=6, jobs=3,
                                             stimulus=TRIANGLE, lists=True), whole.tolist())

    def test_the_runs_follow_the_stimulus(self):
        # Nothing is made before the pulse at t = 2: every run is still at n = 0 at t = 1.9.
        n = bistable_switch.ssa(1.0, None, 20, 0, None, 200, seed=3, times=[1.9, 3.0],
                                stimulus=PULSE)
        self.assertTrue((n[:, 0] == 0).all())
        self.assertGreater(n[:, 1].mean(), 3)  # about 20 * 0.3 * (1 - 1/e) made during it

    def test_wrong_stimuli(self):
        cases = [(([0.0, 1.0], [0.1, -0.01]), ValueError, "at least 0"),
                 (([1.0, 0.0], [0.1, 0.1]), ValueError, "descend"),
                 (([0.0, 1.0], [0.1]), ValueError, "2 times and 1 values"),
                 (([0.0], [float("nan")]), ValueError, "finite"),
                 (([0.0], [2.0 ** 41]), OverflowError, r"at most 2\^40"),
                 ("ramp", TypeError, "protocol"),
                 ([TRIANGLE, "x"], TypeError, "not a protocol")]
        for stimulus, error, text in cases:
            with self.subTest(stimulus=stimulus):
                with self.assertRaisesRegex(error, text):
                    bistable_switch.ssa(0.45, None, 8, 0, 1.0, 3, stimulus=stimulus)
        with self.assertRaisesRegex(ValueError, "give s or stimulus, not both"):
            bistable_switch.ssa(0.45, 0.03, 8, 0, 1.0, 3, stimulus=TRIANGLE)
        with self.assertRaisesRegex(OverflowError, "omega"):
            bistable_switch.ssa(1e-6, None, 1e6, 0, 1.0, 3, stimulus=([0.0, 1.0], [0.0, 5.0]))


@unittest.skipIf(MISSING, MISSING)
@needs_library
class HysteresisWithNoise(unittest.TestCase):
    def test_jumps_are_first_passages_and_come_in_order(self):
        from bistable_switch import noise
        jumps = noise.hysteresis_jumps(0.55, 100, 0.0, 0.15, [1e-2, 1e-3], 300, seed=4)
        self.assertEqual(jumps.s_up.shape, (2, 300))
        folds = bistable_switch.folds(0.55)
        for i, rate in enumerate((1e-2, 1e-3)):
            knots = noise._triangle(0.0, 0.15, rate)
            turn, end = knots[0][1], knots[0][2]
            # The upward jump is the first passage to ceil(x_up omega) under the same loop.
            n_up = math.ceil(folds[0].x * 100)
            n0 = round(bistable_switch.steady_states(0.55, 0.0)[0].x * 100)
            passage = bistable_switch.first_passage(0.55, None, 100, n0, n_up, end + 100.0, 300,
                                                    seed=4, stimulus=knots)
            numpy.testing.assert_array_equal(numpy.where(numpy.isinf(passage), numpy.nan, passage),
                                             jumps.t_up[i])
            up, down = jumps.t_up[i], jumps.t_down[i]
            both = numpy.isfinite(up) & numpy.isfinite(down)
            # Too fast a loop leaves some runs low: they never jump.
            self.assertGreater(both.sum(), 250 if rate == 1e-3 else 100)
            self.assertTrue((down[both] >= numpy.maximum(up[both], turn)).all())
            self.assertTrue((jumps.s_up[i][numpy.isfinite(up)] <= 0.15).all())
        # The same runs for any thread count; one rate gives the fields of one row.
        one = noise.hysteresis_jumps(0.55, 100, 0.0, 0.15, 1e-3, 300, seed=4, jobs=3)
        numpy.testing.assert_array_equal(one.t_down, jumps.t_down[1])
        numpy.testing.assert_array_equal(one.s_up, jumps.s_up[1])

    def test_slow_loops_at_large_omega_jump_near_the_folds(self):
        from bistable_switch import noise
        low, high = bistable_switch.bistable_range(0.55)
        jumps = noise.hysteresis_jumps(0.55, 2000, 0.0, 0.15, 1e-4, 100, seed=1)
        # Mostly late, by the slow passage's delay and the climb to the level; noise takes a
        # few runs over the vanishing barrier before the fold.
        self.assertTrue(0 < numpy.median(jumps.s_up) - high < 0.01)
        self.assertTrue(0 < low - numpy.median(jumps.s_down) < 0.01)
        self.assertGreater((jumps.s_up > high).mean(), 0.9)
        self.assertGreater((jumps.s_down < low).mean(), 0.8)

    def test_wrong_arguments(self):
        from bistable_switch import noise
        with self.assertRaisesRegex(ValueError, "s_high must be above s_low"):
            noise.hysteresis_jumps(0.55, 100, 0.1, 0.05, 1e-3, 3)
        with self.assertRaisesRegex(ValueError, "no folds"):
            noise.hysteresis_jumps(1.0, 100, 0.0, 0.2, 1e-3, 3)
        with self.assertRaisesRegex(ValueError, "rate"):
            noise.hysteresis_jumps(0.55, 100, 0.0, 0.15, 0.0, 3)


@unittest.skipIf(MISSING, MISSING)
@needs_library
class HysteresisToolWithNoise(unittest.TestCase):
    def setUp(self):
        import tempfile
        self.directory = tempfile.mkdtemp()

    def tearDown(self):
        import shutil
        shutil.rmtree(self.directory)

    def run_tool(self, *arguments):
        import subprocess
        return subprocess.run([sys.executable, os.path.join(TOOLS_DIR, "hysteresis"), "-r", "0.55",
                               "--s-min", "0", "--s-max", "0.15", "--steps", "3", *arguments],
                              capture_output=True, text=True, cwd=self.directory)

    def test_jump_table_and_figure(self):
        result = self.run_tool("--omega", "100", "--runs", "50", "--loop-rate", "1e-2",
                               "--loop-rate", "1e-3", "--seed", "3", "--jumps-output", "j.svg")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("wrote hysteresis-jumps.csv and j.svg", result.stdout)
        from bistable_switch import noise
        expected = noise.hysteresis_jumps(0.55, 100.0, 0.0, 0.15, [1e-2, 1e-3], 50, seed=3)
        with open(os.path.join(self.directory, "hysteresis-jumps.csv")) as table:
            lines = table.read().splitlines()
        self.assertEqual(lines[1], "rate,run,s_up,s_down,t_up,t_down")
        rows = [line.split(",") for line in lines[2:]]
        self.assertEqual(len(rows), 100)
        for row in rows:
            i, run = (0 if float(row[0]) == 1e-2 else 1), int(row[1])
            got = [float(v) for v in row[2:]]
            want = [expected.s_up[i][run], expected.s_down[i][run], expected.t_up[i][run],
                    expected.t_down[i][run]]
            numpy.testing.assert_array_equal(got, want)
        with open(os.path.join(self.directory, "j.svg")) as figure:
            text = figure.read()
        self.assertIn("up jumps, rate 0.001", text)
        self.assertIn("folds (window edges)", text)

    def test_wrong_arguments(self):
        for arguments in (["--omega", "0"], ["--omega", "10", "--runs", "0"],
                          ["--omega", "10", "--loop-rate", "-1"],
                          ["--omega", "10", "--jumps-output", "j.txt"]):
            with self.subTest(arguments=arguments):
                result = self.run_tool(*arguments)
                self.assertEqual(result.returncode, 2)
                self.assertIn("usage:", result.stderr)


@unittest.skipIf(MISSING, MISSING)
@needs_library
class SwitchingFigure(unittest.TestCase):
    def run_tool(self, *arguments):
        import subprocess
        return subprocess.run([sys.executable, os.path.join(TOOLS_DIR, "switching"), *arguments],
                              capture_output=True, text=True, cwd=self.directory)

    def setUp(self):
        import tempfile
        self.directory = tempfile.mkdtemp()

    def tearDown(self):
        import shutil
        shutil.rmtree(self.directory)

    def test_figure_and_summary(self):
        result = self.run_tool("--runs", "400", "--t-end", "300", "-o", "noise.svg")
        self.assertEqual(result.returncode, 0, result.stderr)
        exact = bistable_switch.mean_first_passage(0.45, 0.03, 8, 0, 12)
        self.assertIn(f"modes [0, 12]; first passage 0 -> 12: exact mean {exact:.6g}", result.stdout)
        with open(os.path.join(self.directory, "noise.svg")) as figure:
            text = figure.read()
        self.assertIn("<svg", text)
        self.assertIn("exact stationary pi(n)", text)
        self.assertIn("exact mean", text)
        # The same seed, the same figure.
        first = text
        self.assertEqual(self.run_tool("--runs", "400", "--t-end", "300", "-o", "noise.svg",
                                       "-j", "1").returncode, 0)
        with open(os.path.join(self.directory, "noise.svg")) as figure:
            self.assertEqual(figure.read(), first)

    def test_wrong_arguments(self):
        for arguments in (["-r", "0"], ["--omega", "-1"], ["--runs", "0"], ["-o", "x.txt"]):
            with self.subTest(arguments=arguments):
                result = self.run_tool(*arguments)
                self.assertEqual(result.returncode, 2)
                self.assertIn("usage:", result.stderr)
        result = self.run_tool("--omega", "1e5", "--runs", "2")
        self.assertEqual(result.returncode, 1)
        self.assertIn("beyond reach", result.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
