#!/usr/bin/env python3
"""Tests of the tools' figures: the format follows the suffix, text scales with the size,
several trajectories in one plot, the phase line; and every option in the manual page.

gnuplot must be installed. The figures of the tools that run the switch are skipped,
with the reason, when the library was not built (see tools_test_support).
"""

import importlib.machinery
import importlib.util
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))

from tools_test_support import (SOURCE_DIR, TOOLS_DIR, library_missing,  # noqa: E402
                                run_program)
import bistable_switch  # noqa: E402
import figures  # noqa: E402

TOOLS = {name: os.path.join(TOOLS_DIR, name)
         for name in ("plot-trajectory", "hysteresis", "bistability-map", "phase-line")}
MANUAL_PAGE = os.path.join(SOURCE_DIR, "packaging", "bistable-switch-tools.1.in")


def run_tool(name, *arguments, cwd=None):
    return subprocess.run([TOOLS[name], *arguments], cwd=cwd, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def load_tool(name):
    """A tool script loaded as a module, to reach its functions."""
    loader = importlib.machinery.SourceFileLoader(name.replace("-", "_"), TOOLS[name])
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader(loader.name, loader))
    loader.exec_module(module)
    return module


def format_of(path):
    """'png', 'svg' or 'pdf' by the file's content; fails when it is none of them."""
    with open(path, "rb") as stream:
        data = stream.read()
    if data.startswith(b"\x89PNG\r\n\x1a\n"):
        return "png"
    if data.startswith(b"%PDF-") and data.rstrip().endswith(b"%%EOF"):
        return "pdf"
    root = xml.etree.ElementTree.fromstring(data)
    if root.tag == "{http://www.w3.org/2000/svg}svg":
        return "svg"
    raise AssertionError(f"{path} is neither PNG, PDF nor SVG: {data[:40]!r}")


def svg_texts(path):
    root = xml.etree.ElementTree.parse(path).getroot()
    return ["".join(element.itertext())
            for element in root.iter("{http://www.w3.org/2000/svg}text")]


class Formats(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.TemporaryDirectory(prefix="figures-test-")
        self.addCleanup(self.directory.cleanup)
        self.path = self.directory.name
        self.trajecto = run_program(os.path.join(self.path, "run"), "0.45", "0.0575", "0")

    def arguments_of(self, name):
        return {"plot-trajectory": [self.trajecto], "hysteresis": ["--steps", "3"],
                "bistability-map": ["--points", "20", "--check", "4"],
                "phase-line": []}[name]

    def test_the_suffix_gives_the_format(self):
        missing = library_missing()
        for name in TOOLS:
            if missing and name in ("hysteresis", "bistability-map"):
                continue
            for suffix in ("png", "svg", "pdf", "SVG"):
                output = os.path.join(self.path, f"{name}.{suffix}")
                with self.subTest(tool=name, suffix=suffix):
                    result = run_tool(name, *self.arguments_of(name), "-o", output,
                                      cwd=self.path)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(format_of(output), suffix.lower())
        if missing:
            self.skipTest(f"hysteresis and bistability-map not run: {missing}")

    def test_any_other_suffix_is_a_usage_error_and_writes_nothing(self):
        for name in TOOLS:
            for output in ("figure.jpg", "figure", "figure.png.txt"):
                with self.subTest(tool=name, output=output):
                    result = run_tool(name, *self.arguments_of(name), "-o", output,
                                      cwd=self.path)
                    self.assertEqual(result.returncode, 2)
                    self.assertIn("cannot tell the figure format of", result.stderr)
                    self.assertIn(".png, .svg, .pdf", result.stderr)
                    self.assertEqual(sorted(os.listdir(self.path)), ["run"])

    def test_text_and_points_scale_with_the_figure(self):
        cases = [((800, 500), "font 'sans,10'", 1.0), ((1600, 1000), "font 'sans,20'", 2.0),
                 ((1600, 500), "font 'sans,10'", 1.0), ((400, 250), "font 'sans,6'", 0.5),
                 ((1200, 900), "font 'sans,15'", 1.5)]
        for (width, height), font, factor in cases:
            with self.subTest(width=width, height=height):
                self.assertIn(font, figures.header(width, height, "a.png"))
                self.assertEqual(figures.point_size(1.0, width, height), factor)
        self.assertIn("size 8.0in,5.0in", figures.header(800, 500, "a.pdf"))
        self.assertIn("set terminal svg size 1200,900", figures.header(1200, 900, "a.svg"))


class Overlay(unittest.TestCase):
    def test_several_files_with_a_label_each(self):
        with tempfile.TemporaryDirectory(prefix="overlay-test-") as directory:
            files = [run_program(os.path.join(directory, f"run{x0}"), "0.45", "0.0575", x0)
                     for x0 in ("0", "0.3", "3")]
            output = os.path.join(directory, "three.svg")
            result = run_tool("plot-trajectory", *files, "-l", "from zero", "-o", output)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertIn("3 files, 3003 points", result.stdout)
            texts = svg_texts(output)
            for label in ("from zero", "x0 = 0.3", "x0 = 3",
                          "Trajectories of the switch, s = 0.0575, r = 0.45"):
                self.assertIn(label, texts)
            other = run_program(os.path.join(directory, "other"), "1", "0.1", "0.5")
            result = run_tool("plot-trajectory", files[0], other, "-o", output)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertIn("s = 0.1, r = 1, x0 = 0.5", svg_texts(output))
            result = run_tool("plot-trajectory", files[0], "-l", "a", "-l", "b", "-o", output)
            self.assertEqual(result.returncode, 2)
            self.assertIn("2 labels for 1 files", result.stderr)


class PhaseLine(unittest.TestCase):
    def test_steady_states_and_flow(self):
        tool = load_tool("phase-line")
        # At r = 1/2, s = 0 the state 1 is an exact double root.
        cases = [(0.45, 0.02, ["stable", "unstable", "stable"]),
                 (0.7, 0.1, ["stable"]),
                 (0.5, 0.0, ["stable", "fold"])]
        for r, s, kinds in cases:
            with self.subTest(r=r, s=s):
                states = bistable_switch.steady_states(r, s)
                self.assertEqual([e.kind for e in states], kinds)
                with tempfile.TemporaryDirectory(prefix="phase-test-") as directory:
                    output = os.path.join(directory, "phase.svg")
                    result = run_tool("phase-line", "-r", repr(r), "-s", repr(s), "-o", output)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    described = ", ".join(f"{e.kind} {e.x:.6g}" for e in states)
                    self.assertIn(f"steady states: {described})", result.stdout)
                    self.assertEqual(format_of(output), "svg")
                low, high = -0.5, 3.0
                arrows = tool.flow_arrows(r, s, states, low, high)
                cuts = [low] + [e.x for e in states] + [high]
                self.assertEqual(len(arrows), len(cuts) - 1)
                for (start, end), left, right in zip(arrows, cuts, cuts[1:]):
                    self.assertTrue(left < min(start, end) < max(start, end) < right)
                    rate = bistable_switch.rate(r, s, 0.5 * (start + end))
                    self.assertEqual(end > start, rate > 0)
                # Into each stable state from both sides, away from each unstable one.
                for e, before, after in zip(states, arrows, arrows[1:]):
                    towards = (before[1] > before[0], after[1] < after[0])
                    if e.kind == "fold":
                        # Into it from one side only (from the right at x = 1 for r = 1/2).
                        self.assertNotEqual(towards[0], towards[1], e)
                        continue
                    expected = {"stable": (True, True), "unstable": (False, False)}[e.kind]
                    self.assertEqual(towards, expected, e)


class ManualPage(unittest.TestCase):
    SECTIONS = {"plot-trajectory": "BISTABLE-SWITCH-PLOT",
                "hysteresis": "BISTABLE-SWITCH-HYSTERESIS",
                "bistability-map": "BISTABLE-SWITCH-MAP", "phase-line": "BISTABLE-SWITCH-PHASE"}

    @staticmethod
    def section(page, title):
        """The text of one .SH section of the page."""
        match = re.search(rf"^\.SH {re.escape(title)}\n(.*?)(?=^\.SH )", page, re.M | re.S)
        if match is None:
            raise AssertionError(f"no section {title}")
        return match.group(1)

    def test_groff_reads_the_page_without_a_warning(self):
        if shutil.which("groff") is None:
            self.skipTest("groff is not installed (apt-get install groff-base)")
        result = subprocess.run(["groff", "-man", "-ww", "-z", MANUAL_PAGE],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.assertEqual((result.returncode, result.stderr), (0, ""))

    def test_every_option_of_every_tool_is_described_in_its_section(self):
        with open(MANUAL_PAGE) as stream:
            page = stream.read()
        shared = self.section(page, "FIGURES")
        for name, title in self.SECTIONS.items():
            result = run_tool(name, "--help")
            self.assertEqual(result.returncode, 0, result.stderr)
            listed = result.stdout.split("options:", 1)[1]
            options = set(re.findall(r"(?<![\w-])(--?[a-z][a-z-]*)", listed))
            self.assertGreater(len(options), 4, name)
            # The words of the sections, font changes and quotes taken out.
            described = re.sub(r'\\f[RPBI]|"', " ", self.section(page, title) + shared)
            for option in sorted(options - {"-h", "--help"}):
                with self.subTest(tool=name, option=option):
                    self.assertRegex(described, r"(?<!\S)" + re.escape(
                        option.replace("-", "\\-")) + r"(?![\w\\])")


if __name__ == "__main__":
    unittest.main(verbosity=2)
