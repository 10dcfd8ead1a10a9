"""Runs bistable-switch through its standard input and reads x at t = 100.

Shared by the tools that run the program many times: where the program is,
one run in a temporary directory of its own, many runs in parallel with a
progress line on a terminal.
"""

import argparse
import concurrent.futures
import decimal
import os
import shutil
import subprocess
import sys
import tempfile

import trajectory_reader

PROGRAM_ENVIRONMENT = "BISTABLE_SWITCH"
PROGRAM_NAME = "bistable-switch"
# The source tree holding tools/, found through any symlink to the script.
SOURCE_TREE = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
TREE_PROGRAM = os.path.join(SOURCE_TREE, "build", PROGRAM_NAME)
LAST_IT = 1000
RUN_TIMEOUT_SECONDS = 120
PROGRAM_HELP = (f"the bistable-switch binary (default: ${PROGRAM_ENVIRONMENT}, else "
                f"build/{PROGRAM_NAME} of the source tree when built, else {PROGRAM_NAME} "
                f"on PATH)")


class RunError(RuntimeError):
    """One run of the program failed or left no usable file."""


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


def default_program():
    """$BISTABLE_SWITCH, else the source tree's build, else None (look on PATH)."""
    from_environment = os.environ.get(PROGRAM_ENVIRONMENT)
    if from_environment:
        return from_environment
    if os.path.isfile(TREE_PROGRAM):
        return TREE_PROGRAM
    return None


def find_program(given):
    """Absolute path of the program to run: given (None for the default lookup)."""
    if given is None:
        on_path = shutil.which(PROGRAM_NAME)
        if on_path is None:
            raise RunError(f"{PROGRAM_NAME} not found: not built at {TREE_PROGRAM} and not on "
                           f"PATH (build it, or give --program or ${PROGRAM_ENVIRONMENT})")
        given = on_path
    program = os.path.abspath(given)
    if not (os.path.isfile(program) and os.access(program, os.X_OK)):
        raise RunError(f"no executable bistable-switch at {program} "
                       f"(build it, or give --program or ${PROGRAM_ENVIRONMENT})")
    return program


def run_once(program, r, s, x0):
    """x at t = 100 of one run of the program with r, s and x0 (texts)."""
    with tempfile.TemporaryDirectory(prefix="bistable-switch-run-") as directory:
        try:
            result = subprocess.run([program], cwd=directory, input=f"{r}\n{s}\n{x0}\n".encode(),
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                    timeout=RUN_TIMEOUT_SECONDS)
        except (OSError, subprocess.TimeoutExpired) as error:
            raise RunError(f"r = {r}, s = {s}, x0 = {x0}: cannot run {program}: {error}") from None
        if result.returncode != 0:
            lines = result.stderr.decode("latin-1").splitlines()
            first = lines[0].strip() if lines else "no message"
            raise RunError(f"r = {r}, s = {s}, x0 = {x0}: {program} ended with status "
                           f"{result.returncode}: {first}")
        try:
            trajectory = trajectory_reader.read_trajectory(os.path.join(directory, "trajecto.dat"))
        except (OSError, trajectory_reader.TrajectoryFormatError) as error:
            raise RunError(f"r = {r}, s = {s}, x0 = {x0}: unusable trajecto.dat: "
                           f"{error}") from None
    if not trajectory.rows or trajectory.rows[-1].it != LAST_IT:
        raise RunError(f"r = {r}, s = {s}, x0 = {x0}: trajecto.dat does not end with "
                       f"row {LAST_IT}")
    return trajectory.rows[-1].x


class Progress:
    """A progress line that is shown only when standard error is a terminal."""

    def __init__(self, name, total):
        self.name = name
        self.total = total
        self.done = 0
        self.shown = sys.stderr.isatty()

    def advance(self):
        self.done += 1
        if self.shown:
            sys.stderr.write(f"\r{self.name}: {self.done}/{self.total} runs")
            sys.stderr.flush()

    def finish(self):
        if self.shown and self.done:
            sys.stderr.write("\n")
            sys.stderr.flush()


def run_all(name, program, runs, jobs):
    """{key: x at t = 100} for runs {key: (r, s, x0)} (texts), jobs at a time."""
    progress = Progress(name, len(runs))
    results = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        futures = {pool.submit(run_once, program, *inputs): key for key, inputs in runs.items()}
        try:
            for future in concurrent.futures.as_completed(futures):
                results[futures[future]] = future.result()
                progress.advance()
        finally:
            progress.finish()
            for future in futures:
                future.cancel()
    return results
