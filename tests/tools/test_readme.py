#!/usr/bin/env python3
"""The README's examples, run: every `>>>` line of its Python examples in one session per
block, each output line shown under one compared with what the call gives (numpy arrays as
their lists, `...` at the end standing for the rest), and every `$ bistable-switch-sweep`
line with the output shown under it. So a figure in the README cannot drift from what the
module and the sweep tool give.

The examples name r_grid, s_grid and buffer without making them; they are made here. A line
that needs a Dask scheduler at a remote address is only compiled, not run.
"""

import doctest
import os
import re
import shlex
import subprocess
import sys
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))

from tools_test_support import PROGRAM, SOURCE_DIR, needs_library  # noqa: E402

README = os.path.join(SOURCE_DIR, "README.md")
SWEEP = os.path.abspath(os.environ.get("BISTABLE_SWITCH_SWEEP",
                                       os.path.join(os.path.dirname(PROGRAM), "bistable-switch-sweep")))
# Lines that reach a cluster of the reader's own.
REMOTE = re.compile(r"scheduler=\"tcp://(?!127\.0\.0\.1)")


def examples(prompt):
    """[(line number, command, expected output lines)] of the README's indented lines that
    start with prompt, each followed by its output lines (indented, up to a blank line or the
    next prompt), in blocks: a list per code block."""
    with open(README) as stream:
        lines = stream.read().splitlines()
    blocks, block, i = [], None, 0
    while i < len(lines):
        line = lines[i]
        if line.startswith("    " + prompt):
            if block is None:
                block = []
                blocks.append(block)
            command = line[4 + len(prompt):]
            output = []
            while (i + 1 < len(lines) and lines[i + 1].startswith("    ")
                   and not lines[i + 1].startswith("    " + prompt) and lines[i + 1].strip()
                   and not lines[i + 1].startswith("    #")):
                i += 1
                output.append(lines[i][4:])
            block.append((i + 1, command, output))
        elif not line.startswith("    "):
            block = None
        i += 1
    return blocks


def as_plain(value):
    """numpy arrays (and scalars) as lists and numbers, as the README shows them."""
    if hasattr(value, "tolist") and hasattr(value, "shape") and getattr(value, "ndim", 0):
        return value.tolist()
    if hasattr(value, "item") and getattr(value, "shape", None) == ():
        return value.item()
    return value


@needs_library
class ReadmeExamples(unittest.TestCase):
    def test_python_examples(self):
        import numpy
        checker = doctest.OutputChecker()
        blocks = examples(">>> ")
        self.assertGreaterEqual(len(blocks), 2)
        compared = 0
        for block in blocks:
            r_grid = numpy.array([0.4, 0.45, 0.5])
            s_grid = numpy.array([0.02, 0.03, 0.04])
            names = {"r_grid": r_grid, "s_grid": s_grid,
                     "buffer": numpy.empty((3, 1001))}
            for number, command, output in block:
                with self.subTest(line=number, command=command):
                    if REMOTE.search(command):
                        compile(command, f"README.md:{number}", "eval")
                        continue
                    try:
                        code = compile(command, f"README.md:{number}", "eval")
                    except SyntaxError:
                        exec(compile(command, f"README.md:{number}", "exec"), names)
                        self.assertEqual(output, [])
                        continue
                    value = eval(code, names)
                    if output:
                        shown = repr(as_plain(value)) + "\n"
                        want = "\n".join(output) + "\n"
                        self.assertTrue(checker.check_output(want, shown, doctest.ELLIPSIS),
                                        f"README.md:{number}: {command}\nshows {want}gives {shown}")
                        compared += 1
        self.assertGreaterEqual(compared, 8)

    def test_sweep_tool_examples(self):
        if not os.access(SWEEP, os.X_OK):
            self.skipTest(f"bistable-switch-sweep not built at {SWEEP}")
        found = [example for block in examples("$ ") for example in block
                 if example[1].startswith("bistable-switch-sweep ") and example[2]]
        self.assertTrue(found)
        for number, command, output in found:
            with self.subTest(line=number, command=command):
                arguments = shlex.split(command)
                result = subprocess.run([SWEEP] + arguments[1:], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True, timeout=120,
                                        cwd=os.path.dirname(SWEEP))
                self.assertEqual(result.stdout.splitlines(), output, result.stderr)

    def test_a_figure_that_drifted_is_found(self):
        # The checker itself: the figure the README once showed is not the module's.
        import bistable_switch
        shown = repr(bistable_switch.mean_first_passage(0.45, 0.03, 8, 0, 12)) + "\n"
        self.assertFalse(doctest.OutputChecker().check_output("114.31165648...\n", shown,
                                                              doctest.ELLIPSIS))


if __name__ == "__main__":
    unittest.main(verbosity=2)
