"""What the tools share: the bistable_switch package on the import path, numbers as typed.

The package is taken from the source tree's python/ when the tools run from a
checkout, else from where it was installed beside them (installed_paths.py,
written at installation), else from wherever python3 finds it.
"""

import argparse
import decimal
import os
import sys

TOOLS_DIR = os.path.dirname(os.path.realpath(__file__))
_TREE_PYTHON = os.path.join(os.path.dirname(TOOLS_DIR), "python")


def _package_dir():
    if os.path.isfile(os.path.join(_TREE_PYTHON, "bistable_switch", "__init__.py")):
        return _TREE_PYTHON
    try:
        import installed_paths
    except ImportError:
        return None
    return os.path.normpath(os.path.join(TOOLS_DIR, installed_paths.PYTHON_DIR))


_directory = _package_dir()
if _directory is not None and _directory not in sys.path:
    sys.path.insert(0, _directory)


def number(text):
    """A finite number given on the command line, kept as typed in decimal."""
    try:
        value = decimal.Decimal(text)
    except decimal.InvalidOperation:
        raise argparse.ArgumentTypeError(f"not a number: {text!r}") from None
    if not value.is_finite():
        raise argparse.ArgumentTypeError(f"not a finite number: {text!r}")
    return value


def input_text(value):
    """The shortest text that reads back as the binary64 nearest to value."""
    return repr(float(value))


def jobs_argument(parser):
    parser.add_argument("-j", "--jobs", type=int, default=0,
                        help="threads of the engine library (0, the default: all cores)")


def check_jobs(parser, jobs):
    if not 0 <= jobs <= 4096:
        parser.error("--jobs must be 0 (all cores) or 1 to 4096")


def run_steps_argument(parser):
    parser.add_argument("--run-steps", type=int, metavar="N",
                        help="Runge-Kutta steps of 0.1 in each run (1000, the program's run "
                             "to t = 100); a longer run goes through the same points first")


def check_run_steps(parser, arguments):
    """Sets arguments.end, the text of the runs' end time ("100" by default)."""
    if arguments.run_steps is not None and arguments.run_steps < 0:
        parser.error("--run-steps must not be negative")
    steps = 1000 if arguments.run_steps is None else arguments.run_steps
    arguments.end = f"{steps * 0.1:g}"
