"""What the tests of the tools and the Python module share: the source tree's tools/ and
python/ on the import path, the program, and whether the engine library can be used.

BISTABLE_SWITCH names the program and BISTABLE_SWITCH_LIBRARY the engine library
(CTest passes the built ones).
"""

import functools
import os
import subprocess
import sys
import unittest

sys.dont_write_bytecode = True
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
TOOLS_DIR = os.path.join(SOURCE_DIR, "tools")
PYTHON_DIR = os.path.join(SOURCE_DIR, "python")
sys.path.insert(0, TOOLS_DIR)
sys.path.insert(0, PYTHON_DIR)

from bistable_switch import _engine  # noqa: E402

PROGRAM = os.path.abspath(os.environ.get("BISTABLE_SWITCH",
                                         os.path.join(SOURCE_DIR, "build", "bistable-switch")))


def library_missing():
    """Why the engine library cannot be used, or None when it can."""
    try:
        _engine.library()
    except _engine.LibraryNotFound as error:
        return f"engine library not built: {error}"
    return None


def needs_library(case):
    """A test method, or a test class, that is skipped with the reason when the library is
    missing; decided when the test runs, not when the file is imported."""
    if isinstance(case, type):
        setup = case.setUpClass.__func__

        def set_up_class(cls):
            reason = library_missing()
            if reason:
                raise unittest.SkipTest(reason)
            setup(cls)

        case.setUpClass = classmethod(set_up_class)
        return case

    @functools.wraps(case)
    def run(self, *arguments, **keywords):
        reason = library_missing()
        if reason:
            self.skipTest(reason)
        return case(self, *arguments, **keywords)

    return run


def run_program(directory, r, s, x0):
    """Runs bistable-switch in directory (made when missing); returns the path of its
    trajecto.dat."""
    os.makedirs(directory, exist_ok=True)
    result = subprocess.run([PROGRAM], cwd=directory, input=f"{r}\n{s}\n{x0}\n".encode(),
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if result.returncode != 0:
        raise AssertionError(f"bistable-switch failed for r={r} s={s} x0={x0}: "
                             f"{result.returncode} {result.stderr[:200]!r}")
    return os.path.join(directory, "trajecto.dat")
