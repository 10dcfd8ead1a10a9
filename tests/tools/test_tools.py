#!/usr/bin/env python3
"""Tests of tools/plot-trajectory and tools/hysteresis on the real program's output.

BISTABLE_SWITCH names the program (CTest passes the built one). gnuplot must be
installed: without it every test here fails.
"""

import math
import os
import pty
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
TOOLS_DIR = os.path.join(SOURCE_DIR, "tools")
sys.path.insert(0, TOOLS_DIR)

import trajectory_reader  # noqa: E402

PLOT_TRAJECTORY = os.path.join(TOOLS_DIR, "plot-trajectory")
HYSTERESIS = os.path.join(TOOLS_DIR, "hysteresis")
PROGRAM = os.path.abspath(os.environ.get("BISTABLE_SWITCH",
                                         os.path.join(SOURCE_DIR, "build", "bistable-switch")))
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


def run_program(directory, r, s, x0):
    """Runs bistable-switch in directory; returns the path of its trajecto.dat."""
    result = subprocess.run([PROGRAM], cwd=directory, input=f"{r}\n{s}\n{x0}\n".encode(),
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if result.returncode != 0:
        raise AssertionError(f"bistable-switch failed for r={r} s={s} x0={x0}: "
                             f"{result.returncode} {result.stderr[:200]!r}")
    return os.path.join(directory, "trajecto.dat")


def run_tool(tool, *arguments, cwd=None, env=None):
    return subprocess.run([tool, *arguments], cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def x_field_texts(path):
    """The x fields of a trajecto.dat, read by column without the tools' reader."""
    with open(path, "rb") as stream:
        records = stream.read().decode("latin-1").split("\r\n")
    return [record[16:28] for record in records if len(record) == 28]


def read_table(path):
    """Header line and {s: (x_low, x_high)} of a hysteresis table."""
    with open(path) as stream:
        lines = stream.read().splitlines()
    rows = {}
    for line in lines[1:]:
        s, low, high = line.split()
        rows[float(s)] = (float(low), float(high))
    return lines[0], rows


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


class Hysteresis(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.TemporaryDirectory(prefix="hysteresis-test-")
        self.addCleanup(self.directory.cleanup)
        self.path = self.directory.name

    def test_default_grid_shows_both_branches(self):
        result = run_tool(HYSTERESIS, "--program", PROGRAM, cwd=self.path)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "", "no progress line when not on a terminal")
        header, rows = read_table(os.path.join(self.path, "hysteresis.dat"))
        self.assertTrue(header.startswith("#"))
        self.assertEqual(len(rows), 41)
        self.assertEqual(min(rows), 0.0)
        self.assertEqual(max(rows), 0.1)
        low, high = rows[0.02]
        self.assertGreater(high - low, 1.0)
        low, high = rows[0.1]
        self.assertLess(abs(high - low), 1e-6)
        self.assertEqual(png_size(os.path.join(self.path, "hysteresis.png")), (800, 500))

    def test_table_matches_single_runs(self):
        table = os.path.join(self.path, "small.dat")
        result = run_tool(HYSTERESIS, "--program", PROGRAM, "-r", "0.5", "--s-min", "0.01",
                          "--s-max", "0.03", "--steps", "3", "--low", "0.1", "--high", "2",
                          "--table", table, "--png", os.path.join(self.path, "small.png"))
        self.assertEqual(result.returncode, 0, result.stderr)
        _, rows = read_table(table)
        self.assertEqual(sorted(rows), [0.01, 0.02, 0.03])
        for s, x0, column in [("0.02", "0.1", 0), ("0.03", "2", 1)]:
            with self.subTest(s=s, x0=x0):
                directory = tempfile.mkdtemp(dir=self.path)
                last = x_field_texts(run_program(directory, "0.5", s, x0))[-1]
                self.assertEqual(rows[float(s)][column],
                                 trajectory_reader.parse_x_field(last))

    def test_progress_line_only_on_a_terminal(self):
        primary, secondary = pty.openpty()
        process = subprocess.Popen([HYSTERESIS, "--program", PROGRAM, "--steps", "2"],
                                   cwd=self.path, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=secondary)
        os.close(secondary)
        shown = b""
        while True:
            try:
                chunk = os.read(primary, 4096)
            except OSError:
                break
            if not chunk:
                break
            shown += chunk
        os.close(primary)
        self.assertEqual(process.wait(), 0)
        self.assertIn(b"\rhysteresis: 4/4 runs", shown)

    def test_failures_are_reported(self):
        cases = [
            ([os.path.join(self.path, "no-such-program")], "no executable bistable-switch"),
            (["/bin/false"], "ended with status 1"),
            (["/bin/true"], "unusable trajecto.dat"),
        ]
        for program, message in cases:
            with self.subTest(program=program):
                result = run_tool(HYSTERESIS, "--program", *program, "--steps", "2",
                                  cwd=self.path)
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, result.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.path, "hysteresis.png")))

    def test_program_from_environment(self):
        environment = dict(os.environ, BISTABLE_SWITCH=PROGRAM)
        result = run_tool(HYSTERESIS, "--steps", "1", cwd=self.path, env=environment)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(len(read_table(os.path.join(self.path, "hysteresis.dat"))[1]), 1)


class MissingGnuplot(unittest.TestCase):
    def test_tools_fail_loudly_without_gnuplot(self):
        with tempfile.TemporaryDirectory(prefix="no-gnuplot-") as directory:
            os.symlink(sys.executable, os.path.join(directory, "python3"))
            environment = dict(os.environ, PATH=directory)
            trajecto = run_program(directory, "1", "0.1", "0.5")
            for tool, arguments in [(PLOT_TRAJECTORY, [trajecto]),
                                    (HYSTERESIS, ["--program", PROGRAM, "--steps", "1"])]:
                with self.subTest(tool=os.path.basename(tool)):
                    result = run_tool(tool, *arguments, cwd=directory, env=environment)
                    self.assertEqual(result.returncode, 1)
                    self.assertIn("gnuplot not found", result.stderr)
                    self.assertIn("gnuplot-nox", result.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
