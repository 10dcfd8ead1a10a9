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
    if jobs < 0:
        parser.error("--jobs must not be negative")
