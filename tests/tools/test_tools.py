#!/usr/bin/env python3
"""Tests of the tools in tools/: exact steady states, and the plotting tools on the real
program's output and on the engine library's runs.

BISTABLE_SWITCH names the program and BISTABLE_SWITCH_LIBRARY the engine library
(CTest passes the built ones). gnuplot must be installed: without it every test
here fails. The tests of the tools that run the switch are skipped, with the
reason, when the library was not built.
"""

import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
from fractions import Fraction

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))

from tools_test_support import (PROGRAM, TOOLS_DIR, needs_library,  # noqa: E402
                                run_program)
import bistable_switch  # noqa: E402
from bistable_switch import analysis as steady_states  # noqa: E402
import trajectory_reader  # noqa: E402

PLOT_TRAJECTORY = os.path.join(TOOLS_DIR, "plot-trajectory")
SWEEP = os.path.abspath(os.environ.get("BISTABLE_SWITCH_SWEEP",
                                       os.path.join(os.path.dirname(PROGRAM), "bistable-switch-sweep")))
HYSTERESIS = os.path.join(TOOLS_DIR, "hysteresis")
BISTABILITY_MAP = os.path.join(TOOLS_DIR, "bistability-map")
PHASE_LINE = os.path.join(TOOLS_DIR, "phase-line")
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def setUpModule():
    if shutil.which("gnuplot") is None:
        raise RuntimeError("gnuplot is not installed (apt-get install gnuplot-nox)")
    if not os.access(PROGRAM, os.X_OK):
        raise RuntimeError(f"bistable-switch not built at {PROGRAM}")


def png_size(path):
    """(width, height) of a PNG; fails the test when it is not one."""
    with open(path, "rb") as stream:
        head = stream.read(24)
    if head[:8] != PNG_SIGNATURE or head[12:16] != b"IHDR":
        raise AssertionError(f"{path} is not a PNG: {head[:16]!r}")
    return int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")


def run_tool(tool, *arguments, cwd=None, env=None):
    return subprocess.run([tool, *arguments], cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def x_field_texts(path):
    """The x fields of a trajecto.dat, read by column without the tools' reader."""
    with open(path, "rb") as stream:
        records = stream.read().decode("latin-1").split("\r\n")
    return [record[16:28] for record in records if len(record) == 28]


def read_table(path, columns=3):
    """Header line and {s: (x_low, x_high, ...)} of the grid rows of a hysteresis table, the
    first columns."""
    with open(path) as stream:
        lines = stream.read().splitlines()
    rows = {}
    for line in lines:
        if line.startswith("#"):
            continue
        fields = [float(v) for v in line.split()]
        if fields[8] == 0:
            rows[fields[0]] = tuple(fields[1:columns])
    return lines[0], rows


def field_half_unit(x):
    """Half a unit in the last digit of the 0.dddddd field that holds x."""
    exponent = math.floor(math.log10(abs(x))) + 1 if x != 0.0 else 0
    return 0.5 * 10.0 ** (exponent - 6)


class FieldParsing(unittest.TestCase):
    X_FIELDS = [
        ("0.500000E+00", 0.5),
        ("-.500000E+00", -0.5),
        ("0.000000E+00", 0.0),
        ("0.100000E-04", 1e-5),
        ("-.100000E-04", -1e-5),
        ("0.340514E-43", 0.340514e-43),
        ("0.100000+101", 1e100),
        ("-.100000+101", -1e100),
        ("0.179769+309", 0.179769e309),
        ("0.494066-323", 5e-324),
        ("0.222507-307", 0.222507e-307),
        ("    Infinity", math.inf),
        ("   -Infinity", -math.inf),
    ]
    BAD_X_FIELDS = ["0.5", "0.50000E+00 ", "0.500000e+00", "************", "  0.5000E+00",
                    "0.500000E+0 ", "1.500000E+00", "Infinity    ", "     -NaN   ", ""]
    HEADER_FIELDS = [
        ("  0.100000000000000     ", 0.1),
        ("  0.450000000000000     ", 0.45),
        ("   1.00000000000000     ", 1.0),
        ("  -2.50000000000000     ", -2.5),
        ("   123456789012344.     ", 123456789012344.0),
        ("  1000000000000000.     ", 1e15),
        ("  0.000000000000000E+000", 0.0),
        ("  9.999999999999949E-002", 0.09999999999999949),
        (" -1.000000000000000E-300", -1e-300),
        ("  4.940656458412465E-324", 5e-324),
        ("                Infinity", math.inf),
        ("               -Infinity", -math.inf),
    ]
    BAD_HEADER_FIELDS = ["0.1", "  0.100000000000000", "  0.1000000000000E+0     ",
                         "                     abc"]

    def test_x_fields(self):
        for text, expected in self.X_FIELDS:
            with self.subTest(text=text):
                self.assertEqual(trajectory_reader.parse_x_field(text), expected)
        self.assertTrue(math.isnan(trajectory_reader.parse_x_field("         NaN")))

    def test_malformed_x_fields_are_refused(self):
        for text in self.BAD_X_FIELDS:
            with self.subTest(text=text), self.assertRaises(trajectory_reader.TrajectoryFormatError):
                trajectory_reader.parse_x_field(text)

    def test_header_fields(self):
        for text, expected in self.HEADER_FIELDS:
            with self.subTest(text=text):
                self.assertEqual(trajectory_reader.parse_header_number(text), expected)
        self.assertTrue(math.isnan(
            trajectory_reader.parse_header_number("                     NaN")))

    def test_malformed_header_fields_are_refused(self):
        for text in self.BAD_HEADER_FIELDS:
            with self.subTest(text=text), self.assertRaises(trajectory_reader.TrajectoryFormatError):
                trajectory_reader.parse_header_number(text)

    def test_whole_file_with_exponent_form_s(self):
        data = (b" # Velmora - Tandrel\r\n"
                b" # s=     0.000000000000000E+000  r=   0.450000000000000     \r\n"
                b" # it  t   x\r\n"
                b"     0   0.0000 0.500000E+00\r\n"
                b"  1000 100.0000 -.100000+101\r\n")
        trajectory = trajectory_reader.parse_trajectory(data)
        self.assertTrue(trajectory.has_parameters)
        self.assertEqual((trajectory.s, trajectory.r), (0.0, 0.45))
        self.assertEqual([(row.it, row.t, row.x) for row in trajectory.rows],
                         [(0, 0.0, 0.5), (1000, 100.0, -1e100)])

    def test_bad_row_names_its_record(self):
        data = b" # it  t   x\r\n     0   0.0000 0.500000E+00\r\n     1   0.1000 0.5\r\n"
        with self.assertRaisesRegex(trajectory_reader.TrajectoryFormatError, "record 3"):
            trajectory_reader.parse_trajectory(data)


def exact_discriminant(r, s):
    """The discriminant of r x^3 - (1+s) x^2 + r x - s in exact rationals: > 0 three steady
    states, < 0 one."""
    a, b, c, d = Fraction(r), -(1 + Fraction(s)), Fraction(r), -Fraction(s)
    return 18 * a * b * c * d - 4 * b ** 3 * d + b * b * c * c - 4 * a * c ** 3 - 27 * a * a * d * d


@needs_library
class SteadyStates(unittest.TestCase):
    # x along the fold curve, both branches, from near r = 0 to near the cusp.
    FOLD_XS = [0.02 * 1.08 ** k for k in range(100) if abs(0.02 * 1.08 ** k - 0.5774) > 0.01]

    def assert_equilibria_sound(self, r, s):
        states = steady_states.equilibria(r, s)
        xs = [e.x for e in states]
        self.assertEqual(xs, sorted(set(xs)), "equilibria not distinct and ascending")
        for e in states:
            self.assertLess(abs(steady_states.rate(r, s, e.x)), 1e-12, e)
        return states

    def test_fold_curve_is_where_the_discriminant_changes_sign(self):
        for x in self.FOLD_XS:
            r, s = steady_states.fold_point(x)
            with self.subTest(x=x, r=r, s=s):
                step = 1e-6 * (1 + abs(s))
                below = exact_discriminant(r, s - step)
                above = exact_discriminant(r, s + step)
                self.assertLess(below * above, 0.0)
                # Three equilibria on the positive side, one on the negative.
                for side, value in ((s - step, below), (s + step, above)):
                    states = self.assert_equilibria_sound(r, side)
                    self.assertEqual(len(states), 3 if value > 0 else 1, (side, states))

    def test_three_equilibria_inside_the_wedge_one_outside(self):
        for r in [0.05, 0.2, 0.45, 0.6, 0.64]:
            s_low, s_high = steady_states.fold_window(r)
            with self.subTest(r=r):
                inside = self.assert_equilibria_sound(r, 0.5 * (s_low + s_high))
                self.assertEqual([e.kind for e in inside],
                                 [steady_states.STABLE, steady_states.UNSTABLE,
                                  steady_states.STABLE])
                for e in inside:
                    slope = steady_states.rate_slope(r, e.x)
                    self.assertEqual(slope < 0, e.kind == steady_states.STABLE, e)
                margin = 0.01 * (s_high - s_low)
                for s in (s_low - margin, s_high + margin):
                    states = self.assert_equilibria_sound(r, s)
                    self.assertEqual([e.kind for e in states], [steady_states.STABLE])
        for r, s in [(0.7, 0.125), (1.0, 0.1), (0.45, 0.3), (0.45, -0.5)]:
            with self.subTest(r=r, s=s):
                self.assertEqual(len(self.assert_equilibria_sound(r, s)), 1)

    def test_no_root_lost_or_doubled_near_a_fold(self):
        for x in self.FOLD_XS[::4]:
            r, s = steady_states.fold_point(x)
            # The side with three equilibria is the one where the discriminant is positive.
            s_above = s + 1e-6 * (1 + abs(s))
            inward = 1.0 if exact_discriminant(r, s_above) > 0 else -1.0
            for offset in (1e-13, 1e-10, 1e-7):
                with self.subTest(x=x, offset=offset):
                    step = offset * (1 + abs(s))
                    near = [e for e in self.assert_equilibria_sound(r, s + inward * step)
                            if abs(e.x - x) < 1e-2 * (1 + x)]
                    self.assertEqual(sorted(e.kind for e in near),
                                     [steady_states.STABLE, steady_states.UNSTABLE])
                    far = [e for e in self.assert_equilibria_sound(r, s - inward * step)
                           if abs(e.x - x) < 1e-2 * (1 + x)]
                    self.assertEqual(far, [])
            with self.subTest(x=x, at_fold=True):
                # Rounding r and s may leave the point just inside or outside the wedge.
                near = [e.kind for e in self.assert_equilibria_sound(r, s)
                        if abs(e.x - x) < 1e-2 * (1 + x)]
                self.assertIn(sorted(near), [[], [steady_states.FOLD],
                                             [steady_states.STABLE, steady_states.UNSTABLE]])

    def test_cusp_and_windows(self):
        states = steady_states.equilibria(steady_states.CUSP_R, steady_states.CUSP_S)
        self.assertEqual(len(states), 1)
        self.assertAlmostEqual(states[0].x, steady_states.CUSP_X, delta=1e-4)
        for got, expected in zip(steady_states.fold_point(steady_states.CUSP_X),
                                 (steady_states.CUSP_R, steady_states.CUSP_S)):
            self.assertAlmostEqual(got, expected, delta=1e-15)
        self.assertIsNone(steady_states.fold_window(steady_states.CUSP_R))
        self.assertIsNone(steady_states.fold_window(0.0))
        s_low, s_high = steady_states.fold_window(0.45)
        self.assertTrue(-0.06 < s_low < -0.05 < 0.05 < s_high < 0.06)

    def test_stable_count_matches_equilibria(self):
        for i in range(-5, 60):
            for j in range(-60, 20):
                r, s = 0.0125 * i, 0.02 * j
                with self.subTest(r=r, s=s):
                    states = steady_states.equilibria(r, s)
                    self.assertEqual(steady_states.stable_count(r, s),
                                     sum(1 for e in states if e.kind == steady_states.STABLE))


class PlotTrajectory(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.TemporaryDirectory(prefix="plot-trajectory-test-")
        self.addCleanup(self.directory.cleanup)
        self.path = self.directory.name

    def test_plots_real_run_with_title_from_header(self):
        trajecto = run_program(self.path, "0.45", "0.02", "0")
        result = run_tool(PLOT_TRAJECTORY, cwd=self.path)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("1001 points, 0 skipped", result.stdout)
        self.assertIn("s = 0.02, r = 0.45", result.stdout)
        self.assertEqual(result.stderr, "")
        self.assertEqual(png_size(os.path.join(self.path, "trajecto.png")), (800, 500))
        self.assertTrue(os.path.exists(trajecto))

    def test_any_path_and_size(self):
        trajecto = run_program(self.path, "1", "0.1", "0.5")
        renamed = os.path.join(self.path, "run one.dat")
        os.rename(trajecto, renamed)
        output = os.path.join(self.path, "picture's.png")
        result = run_tool(PLOT_TRAJECTORY, renamed, "-o", output, "--width", "640",
                          "--height", "360")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(png_size(output), (640, 360))

    def test_non_finite_and_extreme_rows_are_skipped_or_plotted(self):
        # Each input makes the real program write unusual x fields: Infinity,
        # -Infinity and NaN rows, letterless exponents above 99, and values
        # near the bottom of the normal range before they flush to zero.
        cases = [
            ("1", "0.1", "Infinity", "    Infinity"),
            ("1", "0.1", "-Infinity", "   -Infinity"),
            ("1", "0.1", "1e200", "0.100000+201"),
            ("1", "Infinity", "0.5", "         NaN"),
            ("10", "0", "0.5", "0.000000E+00"),
        ]
        for r, s, x0, expected_field in cases:
            with self.subTest(r=r, s=s, x0=x0):
                directory = tempfile.mkdtemp(dir=self.path)
                trajecto = run_program(directory, r, s, x0)
                fields = x_field_texts(trajecto)
                self.assertEqual(len(fields), 1001)
                self.assertTrue(expected_field in fields, f"no row with x field {expected_field!r}")
                non_finite = sum(1 for f in fields if f.strip() in ("Infinity", "-Infinity", "NaN"))
                result = run_tool(PLOT_TRAJECTORY, trajecto)
                if non_finite == 1001:
                    # Nothing to draw is a failure of its own, not gnuplot's.
                    self.assertEqual(result.returncode, 1, result.stderr)
                    self.assertEqual(result.stderr, f"plot-trajectory: {trajecto}: no finite value "
                                                    "of x to plot\n")
                    self.assertFalse(os.path.exists(os.path.join(directory, "trajecto.png")))
                    continue
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn(f"{1001 - non_finite} points, {non_finite} skipped", result.stdout)
                self.assertEqual(png_size(os.path.join(directory, "trajecto.png")), (800, 500))

    def test_failures_are_reported(self):
        bad = os.path.join(self.path, "bad.dat")
        with open(bad, "wb") as stream:
            stream.write(b" # it  t   x\r\n     0   0.0000 0.5E+00\r\n")
        cases = [
            ([os.path.join(self.path, "missing.dat")], "cannot read"),
            ([bad], "record 2"),
        ]
        for arguments, message in cases:
            with self.subTest(arguments=arguments):
                result = run_tool(PLOT_TRAJECTORY, *arguments)
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, result.stderr)
                self.assertFalse(os.path.exists(os.path.splitext(arguments[0])[0] + ".png"))


def sweep_npy_bytes(records, described=None):
    """A .npy file of the sweep's layout, made here from its documented form: records are
    (r, s, x0, [values of x]), 1001 of them for the default run; described is the count
    the header gives."""
    points = len(records[0][3])
    fields = f"[('r', '<f8'), ('s', '<f8'), ('x0', '<f8'), ('x', '<f8', ({points},))]"
    count = len(records) if described is None else described
    text = f"{{'descr': {fields}, 'fortran_order': False, 'shape': ({count},), }}"
    text += " " * ((64 - (10 + len(text) + 1) % 64) % 64) + "\n"
    data = b"".join(struct.pack(f"<{3 + points}d", r, s, x0, *x) for r, s, x0, x in records)
    return b"\x93NUMPY\x01\x00" + len(text).to_bytes(2, "little") + text.encode() + data


class SweepReading(unittest.TestCase):
    """The sweep's .npy records and CSV rows, read by the trajectory reader."""

    def setUp(self):
        self.directory = tempfile.TemporaryDirectory(prefix="sweep-reading-test-")
        self.addCleanup(self.directory.cleanup)
        self.path = self.directory.name

    def write(self, name, data):
        path = os.path.join(self.path, name)
        with open(path, "wb") as stream:
            stream.write(data)
        return path

    def test_records_of_a_npy_file(self):
        records = [(0.45, 0.02 * i, 3.0, [i + j / 1000 for j in range(1001)]) for i in range(5)]
        path = self.write("runs.npy", sweep_npy_bytes(records))
        self.assertEqual(trajectory_reader.kind_of(path), "npy")
        self.assertEqual(trajectory_reader.sweep_record_count(path), 5)
        for rows in (None, [4], [3, 0, 3]):
            with self.subTest(rows=rows):
                read = trajectory_reader.read_sweep_records(path, rows)
                for trajectory, index in zip(read, rows if rows is not None else range(5), strict=True):
                    r, s, _, x = records[index]
                    self.assertEqual((trajectory.r, trajectory.s), (r, s))
                    self.assertEqual([row.x for row in trajectory.rows], x)
                    self.assertEqual([row.it for row in trajectory.rows], list(range(1001)))
                    self.assertEqual(trajectory.rows[1000].t, 100.0)
                    self.assertEqual(trajectory.source, f"{path} record {index}")
        # Runs of other lengths (--steps): x holds their points.
        longer = self.write("longer.npy", sweep_npy_bytes([(0.45, 0.0, 3.0, [3.0] * 1501)]))
        self.assertEqual(len(trajectory_reader.read_sweep_records(longer)[0].rows), 1501)
        # A first shard alone: its header describes all the shards' records.
        shard = self.write("part1.npy", sweep_npy_bytes(records[:2], described=5))
        self.assertEqual(trajectory_reader.sweep_record_count(shard), 2)
        with self.assertRaisesRegex(trajectory_reader.TrajectoryFormatError, "no record 2: the file holds 2"):
            trajectory_reader.read_sweep_records(shard, [2])

    def test_other_npy_files_are_refused(self):
        good = sweep_npy_bytes([(1.0, 0.0, 0.5, [0.5] * 1001)])
        cases = [
            ("float32", good.replace(b"('x', '<f8', (1001,))", b"('x', '<f4', (1001,))")),
            ("no points", good.replace(b"('x', '<f8', (1001,))", b"('x', '<f8', (0,))   ")),
            ("big-endian", good.replace(b"('r', '<f8')", b"('r', '>f8')")),
            ("version", good[:6] + b"\x04" + good[7:]),
            ("broken", good[:20]),
        ]
        for name, data in cases:
            with self.subTest(name=name), self.assertRaises(trajectory_reader.TrajectoryFormatError):
                trajectory_reader.read_sweep_records(self.write(name + ".npy", data))

    def test_end_states_of_the_csv(self):
        text = (trajectory_reader.SWEEP_CSV_HEADER + "\n"
                "0.45,0,3,1.5954332182356354,-4.48e-10,1,1.5954332159489635,high\n"
                "1,inf,0.5,nan,nan,0,nan,none\n"
                "0.6,0.1,0,0.333,1.2e-05,0,0.3333333333333338,low\n")
        states = trajectory_reader.parse_end_states(text, "ends.csv")
        self.assertEqual([(e.r, e.s, e.x0, e.branch) for e in states],
                         [(0.45, 0.0, 3.0, "high"), (1.0, math.inf, 0.5, "none"), (0.6, 0.1, 0.0, "low")])
        self.assertEqual(states[0].x_end, 1.5954332182356354)
        self.assertTrue(math.isnan(states[1].x_end))
        self.assertEqual(states[2].source, "ends.csv row 2")
        # A shard after the first has no header line; rows count from 0 all the same.
        headerless = text.split("\n", 1)[1]
        self.assertEqual(trajectory_reader.parse_end_states(headerless, rows=[2])[0].r, 0.6)
        self.assertEqual(trajectory_reader.parse_end_states(text, rows=[1, 0])[1].r, 0.45)
        for bad, message in [(text, "no row 3: the file holds 3"),
                             (text + "1,2,3\n", "line 5: not a row"),
                             (text.replace("high", "upper"), "line 2: not a row")]:
            with self.subTest(message=message):
                with self.assertRaisesRegex(trajectory_reader.TrajectoryFormatError, message):
                    trajectory_reader.parse_end_states(bad, rows=[3] if bad is text else None)

    def test_row_selections(self):
        for text, rows in [("5", [5]), ("0,3,7", [0, 3, 7]), ("10-12", [10, 11, 12]),
                           ("0-1,9,4-4", [0, 1, 9, 4])]:
            self.assertEqual(trajectory_reader.parse_rows(text), rows, text)
        for text in ["", "-1", "1-", "a", "3-1", "1,,2", " 1", "0-99999999"]:
            with self.subTest(text=text), self.assertRaises(ValueError):
                trajectory_reader.parse_rows(text)


class PlotSweepOutput(unittest.TestCase):
    """plot-trajectory on the sweep's real output."""

    def setUp(self):
        if not os.access(SWEEP, os.X_OK):
            self.skipTest(f"bistable-switch-sweep not built at {SWEEP}")
        self.directory = tempfile.TemporaryDirectory(prefix="plot-sweep-test-")
        self.addCleanup(self.directory.cleanup)
        self.path = self.directory.name

    def sweep(self, output, *grid):
        path = os.path.join(self.path, output)
        result = subprocess.run([SWEEP, *(grid or ("-r", "0.45", "-s", "0:0.1:5", "--x0", "0,3")),
                                 "-o", path], stderr=subprocess.PIPE, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        return path

    def test_records_and_end_states_are_plotted(self):
        runs = self.sweep("runs.npy")
        ends = self.sweep("ends.csv")
        # The records read back as the program's own trajectory of the same triple.
        trajecto = run_program(os.path.join(self.path, "one"), "0.45", "0.025", "3")
        program = trajectory_reader.read_trajectory(trajecto)
        record = trajectory_reader.read_sweep_records(runs, [3])[0]
        self.assertEqual((record.r, record.s, record.rows[0].x), (0.45, 0.025, 3.0))
        for mine, theirs in zip(record.rows, program.rows, strict=True):
            unit = max(field_half_unit(mine.x), field_half_unit(theirs.x))
            self.assertLessEqual(abs(mine.x - theirs.x), unit * (1 + 1e-9), mine.it)
        cases = [
            ((runs,), "10 trajectories, 10010 points, 0 skipped", "runs.png"),
            ((runs, "--rows", "1,3-4"), "3 trajectories, 3003 points, 0 skipped", "runs.png"),
            ((ends,), "10 end states, 20 points, 0 skipped", "ends.png"),
            ((ends, runs, "--rows", "3", "-o", os.path.join(self.path, "both.png")),
             "1 end states, 1003 points, 0 skipped", "both.png"),
        ]
        for arguments, summary, figure in cases:
            with self.subTest(arguments=arguments):
                result = run_tool(PLOT_TRAJECTORY, *arguments)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn(summary, result.stdout)
                self.assertEqual(png_size(os.path.join(self.path, figure)), (800, 500))
                os.remove(os.path.join(self.path, figure))

    def test_failures_are_reported(self):
        runs = self.sweep("runs.npy")
        many = self.sweep("many.npy", "-r", "0.45", "-s", "0:0.1:101", "--x0", "3")
        records = [(1.0, 0.1, 0.5, [0.5] * 1001), (1.0, math.inf, math.nan, [math.nan] * 1001)]
        all_nan = os.path.join(self.path, "nan.npy")
        with open(all_nan, "wb") as stream:
            stream.write(sweep_npy_bytes(records))
        nan_dat = run_program(os.path.join(self.path, "nan"), "0.45", "0.02", "NaN")
        cases = [
            ((all_nan,), 1, f"{all_nan} record 1: no finite value of x to plot"),
            ((all_nan, "--rows", "0"), 0, ""),
            ((nan_dat,), 1, f"{nan_dat}: no finite value of x to plot"),
            ((many,), 1, "101 trajectories to plot, more than 100 at once: choose records with --rows"),
            ((runs, "--rows", "10"), 1, "no record 10: the file holds 10"),
            ((nan_dat, "--rows", "0"), 1, "--rows chooses records of bistable-switch-sweep's"),
            ((runs, "--rows", "2-1"), 2, "a range of rows must not fall"),
            ((runs, "--rows", "0-1", "-l", "a", "-l", "b", "-l", "c"), 2, "3 labels for 2 trajectories"),
        ]
        for arguments, status, message in cases:
            with self.subTest(arguments=arguments):
                figure = os.path.splitext(arguments[0])[0] + ".png"
                result = run_tool(PLOT_TRAJECTORY, *arguments)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertEqual(os.path.exists(figure), status == 0)
                if status == 0:
                    os.remove(figure)


@needs_library
class Hysteresis(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.TemporaryDirectory(prefix="hysteresis-test-")
        self.addCleanup(self.directory.cleanup)
        self.path = self.directory.name

    def test_default_grid_shows_both_branches(self):
        result = run_tool(HYSTERESIS, cwd=self.path)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        header, rows = read_table(os.path.join(self.path, "hysteresis.dat"))
        self.assertTrue(header.startswith("#"))
        self.assertEqual(len(rows), 41)
        self.assertEqual(min(rows), 0.0)
        self.assertEqual(max(rows), 0.1)
        low, high = rows[0.02]
        self.assertGreater(high - low, 1.0)
        low, high = rows[0.1]
        # Both settled within 1e-6 * max(1, x) of the one stable state.
        self.assertLess(abs(high - low), 2e-6 * max(1.0, high))
        self.assertEqual(png_size(os.path.join(self.path, "hysteresis.png")), (800, 500))
        self.assertIn("41 values of s and 1 fold, 84 runs", result.stdout)

    def test_table_matches_single_runs(self):
        table = os.path.join(self.path, "small.dat")
        result = run_tool(HYSTERESIS, "-r", "0.5", "--s-min", "0.01", "--no-settle",
                          "--s-max", "0.03", "--steps", "3", "--low", "0.1", "--high", "2",
                          "--table", table, "--png", os.path.join(self.path, "small.png"))
        self.assertEqual(result.returncode, 0, result.stderr)
        _, rows = read_table(table)
        # The grid is the sweep tool's 0.01:0.03:3, whose middle value is 0.019999999999999997.
        grid = bistable_switch.linear_axis(0.01, 0.03, 3, lists=True)
        self.assertEqual(sorted(rows), grid)
        for s, x0, column in [(repr(grid[1]), "0.1", 0), (repr(grid[2]), "2", 1)]:
            with self.subTest(s=s, x0=x0):
                directory = tempfile.mkdtemp(dir=self.path)
                last = x_field_texts(run_program(directory, "0.5", s, x0))[-1]
                # The table holds the full binary64 value, the file its six digits.
                self.assertEqual(float(format(rows[float(s)][column], ".5e")),
                                 trajectory_reader.parse_x_field(last))

    def test_runs_against_the_exact_equilibria(self):
        # r = 0.45 over both folds: the runs' ends at t = 100 against the exact window and
        # branches.
        table = os.path.join(self.path, "window.dat")
        result = run_tool(HYSTERESIS, "--s-min", "-0.1", "--s-max", "0.1", "--no-settle",
                          "--steps", "81", "--table", table,
                          "--png", os.path.join(self.path, "window.png"))
        self.assertEqual(result.returncode, 0, result.stderr)
        header, rows = read_table(table, columns=8)
        self.assertEqual(header, "# s x_low x_high state_low state_unstable state_high "
                                 "dxdt_low dxdt_high fold t_low t_high")
        s_low, s_high = steady_states.fold_window(0.45)
        apart = [s for s, (low, high, *_) in rows.items() if high - low > 1]
        self.assertGreater(len(apart), 30)
        # Just past a fold a run still lingers at the vanished state at t = 100.
        lingering = 0.005
        for s in apart:
            self.assertTrue(s_low - lingering < s < s_high + lingering, s)
        for s in rows:
            if s_low + 0.01 < s < s_high - 0.01:
                self.assertIn(s, apart)
        settled = 0
        for s, (low, high, state_low, unstable, state_high, rate_low, rate_high) in rows.items():
            states = steady_states.equilibria(0.45, s)
            stable = [e.x for e in states if e.kind == steady_states.STABLE]
            with self.subTest(s=s):
                self.assertEqual((state_low, state_high), (stable[0], stable[-1]))
                self.assertEqual(math.isnan(unstable), len(states) == 1)
                self.assertEqual((rate_low, rate_high), (steady_states.rate(0.45, s, low),
                                                         steady_states.rate(0.45, s, high)))
                # Near the high state's fold it relaxes slowly: 3e-5 short of it at
                # t = 100 for s 0.01 inside the window, so keep 0.02 away from the folds.
                if min(abs(s - s_low), abs(s - s_high)) < 0.02:
                    continue
                settled += 1
                for x, state, rate in ((low, state_low, rate_low), (high, state_high, rate_high)):
                    self.assertLessEqual(abs(x - state), 1e-6 + field_half_unit(state))
                    self.assertLess(abs(rate), 1e-6)
        self.assertGreater(settled, 40)
        # 8 runs from the high start are still on their way, all near the high state's fold.
        moving = [s for s, values in rows.items() if abs(values[6]) >= 1e-6]
        self.assertEqual(len(moving), 8)
        self.assertTrue(all(abs(s - s_low) < 0.013 for s in moving), moving)
        self.assertIn("81 values of s and 2 folds, 166 runs; 13 not settled", result.stdout)

    def test_runs_settle_by_default_except_at_the_folds(self):
        # The same grid as above, each run going on until it settles: of the 13 runs that had
        # not settled at t = 100, the 3 left are those that start at or just past a fold,
        # where no stable state is near.
        table = os.path.join(self.path, "settle.dat")
        result = run_tool(HYSTERESIS, "--s-min", "-0.1", "--s-max", "0.1", "--steps", "81",
                          "--table", table, "--png", os.path.join(self.path, "settle.png"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("81 values of s and 2 folds, 166 runs; 3 not settled by t = 1000",
                      result.stdout)
        with open(table) as stream:
            rows = [[float(v) for v in line.split()] for line in stream if not line.startswith("#")]
        (_, s_fold_high), (_, s_fold_low) = steady_states.fold_points(0.45)
        for row in rows:
            s, x_low, x_high, state_low, _, state_high, rate_low, rate_high, _, t_low, t_high = row
            with self.subTest(s=s):
                for x, state, rate, time in ((x_low, state_low, rate_low, t_low),
                                             (x_high, state_high, rate_high, t_high)):
                    if math.isnan(time):
                        self.assertLess(min(abs(s - s_fold_high), abs(s - s_fold_low)), 1e-3)
                        continue
                    self.assertLessEqual(abs(rate), 1e-6)
                    stable = [e.x for e in steady_states.equilibria(0.45, s)
                              if e.kind == steady_states.STABLE]
                    self.assertLessEqual(min(abs(x - e) for e in stable), 1e-6 * max(1.0, x))
        self.assertEqual(png_size(os.path.join(self.path, "settle.png")), (800, 500))

    def test_longer_runs_are_the_modules_and_settle_more(self):
        table = os.path.join(self.path, "longer.dat")
        result = run_tool(HYSTERESIS, "--s-min", "-0.1", "--s-max", "0.1", "--steps", "81",
                          "--run-steps", "5000", "--table", table,
                          "--png", os.path.join(self.path, "longer.png"))
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(table) as stream:
            self.assertIn("# 2 x_low: x at t = 500 of the run from the low start", stream.read())
        _, rows = read_table(table, columns=8)
        grid = bistable_switch.linear_axis(-0.1, 0.1, 81, lists=True)
        for s in (grid[0], grid[40], grid[51], grid[80]):
            ends = bistable_switch.sweep(0.45, s, [0.0, 3.0], steps=5000, lists=True)
            self.assertEqual(list(rows[s][:2]), ends.x_end)
            self.assertEqual(list(rows[s][5:7]), ends.dxdt_end)
        # 13 runs have not settled at t = 100 (above); far fewer by t = 500.
        summary = result.stdout.split("; ")[-1]
        self.assertTrue(summary.endswith("not settled at t = 500, |dx/dt| >= 1e-06)\n"), summary)
        self.assertLess(int(summary.split()[0]), 13, summary)
        for arguments in (["--run-steps", "-1"], ["--jobs", "4097"]):
            with self.subTest(arguments=arguments):
                result = run_tool(HYSTERESIS, *arguments, cwd=self.path)
                self.assertEqual(result.returncode, 2)
                self.assertIn(arguments[0], result.stderr)

    def test_fold_rows_are_marked(self):
        table = os.path.join(self.path, "folds.dat")
        result = run_tool(HYSTERESIS, "--s-min", "-0.1", "--s-max", "0.1", "--steps", "5",
                          "--table", table, "-o", os.path.join(self.path, "folds.png"))
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(table) as stream:
            lines = stream.read().splitlines()
        described = [line for line in lines if line.startswith("# ")]
        self.assertEqual([line.split()[1] for line in described[2:]],
                         [str(i) for i in range(1, 12)], "one line per column")
        rows = [[float(v) for v in line.split()] for line in lines if not line.startswith("#")]
        self.assertEqual([row[0] for row in rows], sorted(row[0] for row in rows))
        folds = {int(row[8]): row for row in rows if row[8] != 0}
        (high_x, high_s), (low_x, low_s) = steady_states.fold_points(0.45)
        self.assertEqual(sorted(folds), [1, 2])
        self.assertEqual((folds[1][0], folds[1][4], folds[1][5]), (high_s, high_x, high_x))
        self.assertEqual((folds[2][0], folds[2][3], folds[2][4]), (low_s, low_x, low_x))
        self.assertLess(folds[1][3], steady_states.CUSP_X)
        self.assertGreater(folds[2][5], steady_states.CUSP_X)

    def test_missing_library_is_reported(self):
        environment = dict(os.environ, BISTABLE_SWITCH_LIBRARY=os.path.join(self.path, "no.so"))
        result = run_tool(HYSTERESIS, "--steps", "2", cwd=self.path, env=environment)
        self.assertEqual(result.returncode, 1)
        self.assertIn("hysteresis: the engine library libbistable_switch.so was not found in "
                      "$BISTABLE_SWITCH_LIBRARY", result.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.path, "hysteresis.png")))


def read_check_table(path):
    """Rows of a bistability-map table as dicts of numbers."""
    names = ["r", "s", "x0_low", "x0_high", "x_low", "x_high", "apart", "stable_states",
             "fold_distance", "relaxation_time", "slow", "agrees", "dxdt_low", "dxdt_high",
             "t_low", "t_high"]
    with open(path) as stream:
        return [dict(zip(names, map(float, line.split()))) for line in stream
                if not line.startswith("#")]


class BistabilityMap(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.TemporaryDirectory(prefix="bistability-map-test-")
        self.addCleanup(self.directory.cleanup)
        self.path = self.directory.name

    def run_map(self, name, *arguments, env=None):
        table = os.path.join(self.path, name + ".dat")
        png = os.path.join(self.path, name + ".png")
        result = run_tool(BISTABILITY_MAP, "--table", table, "--png", png, *arguments, env=env)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        return table, png, result.stdout

    @needs_library
    def test_check_marks_agree_with_the_map_away_from_the_folds(self):
        for region in ([], ["--s-min", "-1.1", "--s-max", "0.3"]):
            with self.subTest(region=region):
                table, png, summary = self.run_map("check", "--check", "144", "--points", "80",
                                                   *region)
                self.assertEqual(png_size(png), (900, 700))
                rows = read_check_table(table)
                self.assertEqual(len(rows), 144)
                self.assertIn("144 check points, 288 runs", summary)
                counted = {0: 0, 1: 0}
                for row in rows:
                    self.assertEqual(row["stable_states"],
                                     steady_states.stable_count(row["r"], row["s"]))
                    self.assertEqual(row["apart"],
                                     float(abs(row["x_high"] - row["x_low"]) > 0.01))
                    self.assertEqual(row["agrees"],
                                     float(row["apart"] == (row["stable_states"] == 2)))
                    unsettled = max(abs(row["dxdt_low"]), abs(row["dxdt_high"])) >= 1e-6
                    self.assertEqual(row["slow"],
                                     float(row["fold_distance"] < 0.005 or unsettled))
                    if row["slow"]:
                        continue
                    self.assertEqual(row["agrees"], 1.0, row)
                    counted[int(row["apart"])] += 1
                # Far from the folds there are plenty of points with one and two stable states.
                self.assertGreater(counted[0], 30)
                self.assertGreater(counted[1], 8)

    @needs_library
    def test_settled_runs_agree_with_the_map(self):
        # Stopped at t = 100, runs near the folds and at small r disagree with the map; given
        # time to settle, every check whose runs settled agrees, and the rest are counted as
        # not settled, not as disagreements.
        _, _, stopped = self.run_map("stopped", "--check", "400", "--points", "40", "--no-settle")
        disagree_at_100 = int(stopped.split(" disagree")[0].rsplit(" ", 1)[1])
        self.assertGreater(disagree_at_100, 10)
        table, _, settled = self.run_map("settled", "--check", "400", "--points", "40")
        self.assertIn("400 check points, 800 runs, ", settled)
        self.assertIn("not settled by t = 1000, 0 disagree", settled)
        rows = read_check_table(table)
        for row in rows:
            if not math.isnan(row["t_low"]) and not math.isnan(row["t_high"]):
                self.assertEqual(row["agrees"], 1.0, row)

    @needs_library
    def test_same_bytes_for_the_same_arguments(self):
        first = self.run_map("one", "--check", "16", "--points", "50", "--jobs", "1")
        second = self.run_map("two", "--check", "16", "--points", "50", "--jobs", "4")
        for one, two in zip(first[:2], second[:2]):
            with open(one, "rb") as a, open(two, "rb") as b:
                self.assertEqual(a.read(), b.read(), one)

    def test_map_without_the_library_says_so(self):
        # The stable states come from the library's solver.
        environment = dict(os.environ, BISTABLE_SWITCH_LIBRARY=os.path.join(self.path, "no.so"))
        result = run_tool(BISTABILITY_MAP, "--table", os.path.join(self.path, "alone.dat"),
                          "--png", os.path.join(self.path, "alone.png"), "--points", "20",
                          env=environment)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("no.so", result.stderr)
        self.assertNotIn("Traceback", result.stderr)

    def test_folds_table(self):
        folds = os.path.join(self.path, "folds.dat")
        _, _, summary = self.run_map("folds", "--points", "10", "--folds", folds)
        self.assertIn(f"folds {folds}", summary)
        with open(folds) as stream:
            rows = [[float(v) for v in line.split()] for line in stream
                    if not line.startswith("#")]
        self.assertEqual(rows[-1], [steady_states.CUSP_R, steady_states.CUSP_S,
                                    steady_states.CUSP_X, 0.0])
        branches = {1: [], 2: []}
        for r, s, x, branch in rows[:-1]:
            branches[int(branch)].append(r)
            self.assertEqual((r, s), steady_states.fold_point(x))
            self.assertEqual(x > steady_states.CUSP_X, branch == 1)
            q = 1 + x * x
            self.assertAlmostEqual(s, x * x * (1 - x * x) / (q * q), delta=1e-15)
        for branch, r_values in branches.items():
            self.assertGreater(len(r_values), 600)
            self.assertEqual(r_values, sorted(r_values), f"branch {branch} runs up in r")
            self.assertLess(r_values[0], 0.002)

    def test_failures_are_reported(self):
        missing = dict(os.environ, BISTABLE_SWITCH_LIBRARY=os.path.join(self.path, "no.so"))
        cases = [
            (["--check", "4"], missing, "the engine library libbistable_switch.so was not found"),
            (["--r-min", "-1", "--r-max", "0", "--check", "4"], None,
             "no check point with r > 0"),
        ]
        for arguments, environment, message in cases:
            with self.subTest(arguments=arguments):
                result = run_tool(BISTABILITY_MAP, *arguments, "--points", "10", cwd=self.path,
                                  env=environment)
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, result.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.path, "bistability-map.png")))


class ToolNames(unittest.TestCase):
    def test_symlinked_tools_import_their_siblings_and_go_by_the_link_name(self):
        with tempfile.TemporaryDirectory(prefix="linked-tools-") as directory:
            for tool in (HYSTERESIS, BISTABILITY_MAP, PLOT_TRAJECTORY, PHASE_LINE):
                link = os.path.join(directory, "bistable-switch-" + os.path.basename(tool))
                os.symlink(tool, link)
                name = os.path.basename(link)
                with self.subTest(tool=link):
                    result = run_tool(link, "--help")
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertTrue(result.stdout.startswith(f"usage: {name} "), result.stdout)
                    result = run_tool(link, "--width", "8")
                    self.assertEqual(result.returncode, 2)
                    self.assertIn(f"{name}: error: the figure must be at least", result.stderr)


class MissingGnuplot(unittest.TestCase):
    def test_tools_fail_loudly_without_gnuplot(self):
        with tempfile.TemporaryDirectory(prefix="no-gnuplot-") as directory:
            os.symlink(sys.executable, os.path.join(directory, "python3"))
            environment = dict(os.environ, PATH=directory)
            trajecto = run_program(directory, "1", "0.1", "0.5")
            for tool, arguments in [(PLOT_TRAJECTORY, [trajecto]),
                                    (HYSTERESIS, ["--steps", "1"]),
                                    (BISTABILITY_MAP, ["--check", "1"]),
                                    (PHASE_LINE, [])]:
                with self.subTest(tool=os.path.basename(tool)):
                    result = run_tool(tool, *arguments, cwd=directory, env=environment)
                    self.assertEqual(result.returncode, 1)
                    self.assertIn("gnuplot not found", result.stderr)
                    self.assertIn("gnuplot-nox", result.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
