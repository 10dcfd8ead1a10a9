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
    """--jobs as the library takes it: 0 (all cores) or 1 to bistable_switch.MAX_JOBS."""
    import bistable_switch
    if not 0 <= jobs <= bistable_switch.MAX_JOBS:
        parser.error(f"--jobs must be 0 (all cores) or 1 to {bistable_switch.MAX_JOBS}")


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


# The largest --max-time of the tools that settle their runs (1e9).
MAX_TIME = 1e9


def settle_arguments(parser, runs):
    """--max-time and --no-settle of a tool whose runs (named runs in the help) settle."""
    parser.add_argument("--max-time", type=float, default=1000.0,
                        help=f"time by which a {runs} must have settled (1000)")
    parser.add_argument("--no-settle", action="store_true",
                        help=f"stop every {runs} at t = 100, the program's run, settled or not")


def check_run_arguments(parser, arguments):
    """The checks of --max-time, --jobs and --run-steps, shared by the tools that run the
    switch; sets arguments.end (check_run_steps) and arguments.fixed: runs of a fixed length
    (--no-settle, or --run-steps) rather than until they settle."""
    if not 0.0 <= arguments.max_time <= MAX_TIME:
        parser.error("--max-time must be from 0 to 1e9")
    check_jobs(parser, arguments.jobs)
    check_run_steps(parser, arguments)
    arguments.fixed = arguments.no_settle or arguments.run_steps is not None
