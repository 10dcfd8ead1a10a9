#!/usr/bin/env python3
"""The Python package's structure and its one set of argument rules: its modules import one
another without a cycle and use no private name of another module; every C function of
bistable_switch.h is declared once, in the core module, with the header's number of
parameters; every public function refuses each bad argument of one table with the
argument's name and the limit in the message.
"""

import ast
import csv
import importlib.machinery
import importlib.util
import io
import math
import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))

from tools_test_support import PROGRAM, PYTHON_DIR, SOURCE_DIR, TOOLS_DIR, needs_library  # noqa: E402
import bistable_switch  # noqa: E402
from bistable_switch import _engine  # noqa: E402

PACKAGE_DIR = os.path.join(PYTHON_DIR, "bistable_switch")
HEADER = os.path.join(SOURCE_DIR, "src", "engine", "bistable_switch.h")
# Modules of the package that only hold data written at installation.
GENERATED = {"_installed"}


def package_modules(directory):
    """{module name: parsed source} of a package folder ("__init__" for the package)."""
    modules = {}
    for name in sorted(os.listdir(directory)):
        if name.endswith(".py"):
            with open(os.path.join(directory, name)) as stream:
                modules[name[:-3]] = ast.parse(stream.read(), name)
    return modules


def imports(tree, modules, package):
    """[(module imported, names taken from it)] of one module's source, anywhere in it
    (function-level imports too): relative imports and absolute ones of package."""
    found = []
    for node in ast.walk(tree):
        if isinstance(node, ast.ImportFrom):
            base = node.module or ""
            if node.level == 0:
                if not (base == package or base.startswith(package + ".")):
                    continue
                base = base[len(package) + 1:]
            if base:
                found.append((base.split(".")[0], [a.name for a in node.names]))
            else:
                for alias in node.names:
                    module = alias.name in modules or alias.name in GENERATED
                    found.append((alias.name if module else "__init__", [alias.name]))
        elif isinstance(node, ast.Import):
            for alias in node.names:
                if alias.name.startswith(package + "."):
                    found.append((alias.name.split(".")[1], []))
                elif alias.name == package:
                    found.append(("__init__", []))
    return found


def problems(directory, package):
    """(cycles, private names used across modules) of a package folder."""
    modules = package_modules(directory)
    edges = {name: set() for name in modules}
    private = []
    for name, tree in modules.items():
        bound = {}  # names in this module that stand for sibling modules
        for target, names in imports(tree, modules, package):
            if target != name and target in modules:
                edges[name].add(target)
            for taken in names:
                if taken in modules:
                    edges[name].add(taken)
                    bound[taken] = taken
                elif taken in GENERATED:
                    continue
                elif taken.startswith("_") and target != name:
                    private.append(f"{name} imports {target}.{taken}")
        for node in ast.walk(tree):
            if (isinstance(node, ast.Attribute) and isinstance(node.value, ast.Name)
                    and node.value.id in bound and node.value.id != name
                    and node.attr.startswith("_") and not node.attr.startswith("__")):
                private.append(f"{name} uses {node.value.id}.{node.attr}")
    # The package's __init__ runs before any of its modules, so a module importing the
    # package itself closes a cycle with each module __init__ imports.
    cycles = []
    state = {}

    def visit(node, path):
        state[node] = "open"
        for other in sorted(edges[node]):
            if state.get(other) == "open":
                cycles.append(" -> ".join(path[path.index(other):] + [other]))
            elif other not in state:
                visit(other, path + [other])
        state[node] = "done"

    for node in sorted(edges):
        if node not in state:
            visit(node, [node])
    return cycles, private


class Structure(unittest.TestCase):
    def test_no_import_cycle_and_no_private_name_across_modules(self):
        cycles, private = problems(PACKAGE_DIR, "bistable_switch")
        self.assertEqual(cycles, [])
        self.assertEqual(private, [])

    def test_the_walk_finds_a_cycle_and_a_private_name(self):
        # The walk itself, on a package made to break both rules.
        with tempfile.TemporaryDirectory() as directory:
            sources = {"__init__.py": "from . import a\n",
                       "a.py": "def f():\n    from . import b\n    return b._hidden\n",
                       "b.py": "from .a import _secret\nimport bistable_switch.a\n"}
            for name, text in sources.items():
                with open(os.path.join(directory, name), "w") as stream:
                    stream.write(text)
            cycles, private = problems(directory, "bistable_switch")
        self.assertTrue(any("a -> b -> a" in c for c in cycles), cycles)
        self.assertEqual(sorted(private), ["a uses b._hidden", "b imports a._secret"])

    def test_every_library_function_is_declared_once_as_the_header_has_it(self):
        header = open(HEADER).read()
        declared = dict(re.findall(r"^(?:int|double|size_t|const char \*)\s*(bswitch_\w+)\((.*?)\);",
                                   header, re.MULTILINE | re.DOTALL))
        self.assertGreater(len(declared), 15)
        self.assertEqual(sorted(_engine.SIGNATURES), sorted(declared))
        for name, parameters in declared.items():
            count = 0 if parameters.strip() == "void" else parameters.count(",") + 1
            with self.subTest(name=name):
                self.assertEqual(len(_engine.SIGNATURES[name][0]), count)
        # Declarations anywhere in the Python sources: argtypes or restype set, or a table
        # entry "bswitch_...": ([...], ...).
        declaration = re.compile(r"(bswitch_\w+)\.(?:argtypes|restype)\s*=|"
                                 r"[\"'](bswitch_\w+)[\"']\s*:\s*\(\[")
        places = {}
        folders = [PACKAGE_DIR, TOOLS_DIR, os.path.join(SOURCE_DIR, "tests", "tools"),
                   os.path.join(SOURCE_DIR, "bench")]
        for folder in folders:
            for name in sorted(os.listdir(folder)):
                path = os.path.join(folder, name)
                if not os.path.isfile(path) or name == os.path.basename(__file__):
                    continue
                try:
                    with open(path) as stream:
                        text = stream.read()
                except UnicodeDecodeError:
                    continue
                for match in declaration.finditer(text):
                    function = match.group(1) or match.group(2)
                    places.setdefault(function, set()).add(os.path.relpath(path, SOURCE_DIR))
        core = os.path.relpath(os.path.join(PACKAGE_DIR, "_engine.py"), SOURCE_DIR)
        self.assertEqual({name: sorted(where) for name, where in places.items()},
                         {name: [core] for name in declared})


# The bad arguments: (value, error, words the message must hold besides the name).
NOT_REAL = [(None, TypeError, []), ("0.5", TypeError, []), (1j, TypeError, []),
            (object(), TypeError, [])]
NOT_INTEGER = [(2.0, TypeError, ["integer"]), ("2", TypeError, ["integer"]),
               (True, TypeError, ["integer"]), (None, TypeError, ["integer"])]
JOBS = NOT_INTEGER + [(-1, ValueError, ["0"]), (4097, ValueError, ["4096"])]
COUNT = NOT_INTEGER + [(-1, ValueError, ["0"])]
SEED = NOT_INTEGER + [(-1, ValueError, ["0"]), (2 ** 64, OverflowError, ["2^64 - 1"])]
RATE = NOT_REAL + [(0.0, ValueError, ["positive"]), (-1.0, ValueError, ["positive"]),
                   (math.nan, ValueError, ["positive"]), (math.inf, ValueError, ["finite"])]
SCALE = RATE + [(2.0 ** 41, OverflowError, ["2^40"])]
MOLECULES = NOT_INTEGER + [(-1, ValueError, ["0"]), (2 ** 41, OverflowError, ["2^40"])]
TIME = NOT_REAL + [(-1.0, ValueError, ["at least 0"]), (math.nan, ValueError, ["finite"]),
                   (math.inf, ValueError, ["finite"])]
NOISE = dict(r=0.45, s=0.03, omega=8.0)


def cases():
    """(function, good arguments, argument name, bad values) of every public function."""
    triple = dict(r=0.45, s=0.02, x0=0.5)
    runs = dict(NOISE, n0=0, t_end=1.0, runs=3)
    passage = dict(NOISE, n0=0, n_to=5, t_max=10.0, runs=3)
    table = []
    for function in (bistable_switch.trajectory, bistable_switch.sweep):
        table += [(function, triple, name, NOT_REAL) for name in triple]
        table += [(function, triple, "jobs", JOBS),
                  (function, triple, "steps", [v for v in COUNT if v[0] is not None])]
    table += [(bistable_switch.sweep, triple, "chunk", COUNT[:-1] + [(0, ValueError, ["1"])])]
    table += [(bistable_switch.times, {}, "steps", [v for v in COUNT if v[0] is not None])]
    table += [(bistable_switch.settle, triple, name, NOT_REAL) for name in triple]
    table += [(bistable_switch.settle, triple, "jobs", JOBS),
              (bistable_switch.settle, triple, "max_time",
               NOT_REAL + [(-1.0, ValueError, ["1e+15"]), (math.nan, ValueError, ["1e+15"]),
                           (1e16, ValueError, ["1e+15"])])]
    table += [(bistable_switch.settle, triple, name,
               NOT_REAL[1:] + [(-1e-9, ValueError, ["at least 0"]),
                               (math.nan, ValueError, ["at least 0"])])
              for name in ("rate_tolerance", "state_tolerance")]
    xyz = dict(r=0.45, s=0.02, x=0.5)
    for function in (bistable_switch.rate, bistable_switch.engine_rate):
        table += [(function, xyz, name, NOT_REAL) for name in xyz]
    table += [(bistable_switch.rate_slope, dict(r=0.45, x=0.5), name, NOT_REAL)
              for name in ("r", "x")]
    for function in (bistable_switch.steady_states, bistable_switch.stable_count):
        table += [(function, dict(r=0.45, s=0.02), name, NOT_REAL) for name in ("r", "s")]
    for function in (bistable_switch.folds, bistable_switch.bistable_range):
        table += [(function, dict(r=0.45), "r", NOT_REAL)]
    ends = NOT_REAL + [(math.nan, ValueError, ["finite"]), (-math.inf, ValueError, ["finite"])]
    axis = dict(first=0.0, last=0.7, count=201)
    table += [(bistable_switch.linear_axis, axis, "first", ends),
              (bistable_switch.linear_axis, axis, "last", ends),
              (bistable_switch.linear_axis, axis, "count", COUNT)]
    table += [(bistable_switch.fold_curve, dict(points=10), "points",
               NOT_INTEGER + [(-3, ValueError, ["2"]), (1, ValueError, ["2"])])]
    for function, good in ((bistable_switch.ssa, runs), (bistable_switch.first_passage, passage)):
        table += [(function, good, "r", RATE), (function, good, "s", SCALE),
                  (function, good, "omega", SCALE), (function, good, "n0", MOLECULES),
                  (function, good, "runs", COUNT), (function, good, "seed", SEED),
                  (function, good, "first_run", SEED), (function, good, "jobs", JOBS),
                  (function, good, "chunk_runs", COUNT[:-1] + [(0, ValueError, ["1"])])]
    table += [(bistable_switch.ssa, runs, "t_end", TIME[1:]),
              (bistable_switch.ssa, dict(runs, t_end=None, times=[1.0]), "times",
               [(None, ValueError, ["t_end"]), ([], ValueError, ["one"]),
                ([1.0, "2"], TypeError, []), ([1.0, math.inf], ValueError, ["finite"]),
                ([2.0, 1.0], ValueError, ["ascending"]), (2.0, TypeError, ["sequence"])]),
              (bistable_switch.first_passage, passage, "n_to", MOLECULES),
              (bistable_switch.first_passage, passage, "t_max", TIME)]
    for function in (bistable_switch.stationary_distribution, bistable_switch.stationary_modes):
        table += [(function, NOISE, "r", RATE), (function, NOISE, "s", SCALE),
                  (function, NOISE, "omega", SCALE)]
    mean = dict(NOISE, n_from=0, n_to=5)
    table += [(bistable_switch.mean_first_passage, mean, "r", RATE),
              (bistable_switch.mean_first_passage, mean, "omega", SCALE),
              (bistable_switch.mean_first_passage, mean, "n_from", MOLECULES),
              (bistable_switch.mean_first_passage, mean, "n_to", MOLECULES)]
    return table


@needs_library
class ArgumentRules(unittest.TestCase):
    def test_every_public_function_refuses_each_bad_argument_by_name(self):
        table = cases()
        functions = {case[0].__name__ for case in table}
        public = {name for name in dir(bistable_switch) if not name.startswith("_")
                  and callable(getattr(bistable_switch, name))
                  and getattr(getattr(bistable_switch, name), "__module__", "").startswith(
                      "bistable_switch") and not isinstance(getattr(bistable_switch, name), type)}
        # Every public function that takes arguments is in the table (cusp takes none).
        self.assertEqual(public - functions - {"cusp"}, set())
        for function, good, name, bad_values in table:
            for value, error, words in bad_values:
                arguments = dict(good, **{name: value})
                with self.subTest(function=function.__name__, argument=name, value=value):
                    with self.assertRaises(error) as caught:
                        function(**arguments)
                    message = str(caught.exception)
                    self.assertIn(name, message)
                    self.assertIn(function.__name__ if function is not bistable_switch.engine_rate
                                  else "rate", message)
                    for word in words:
                        self.assertIn(word, message)
            with self.subTest(function=function.__name__, good=good):
                function(**good)

    def test_the_noise_functions_refuse_the_scale_beyond_the_library(self):
        for function, arguments in ((bistable_switch.ssa, (0.45, 0.03, 2.0 ** 39, 0, 1.0, 3)),
                                    (bistable_switch.stationary_modes, (1e-3, 0.03, 2.0 ** 35))):
            with self.subTest(function=function.__name__):
                with self.assertRaisesRegex(OverflowError, r"omega \(1 \+ s\) / r .*2\^40"):
                    function(*arguments)
        # first_run + runs - 1 within the unsigned 64-bit run numbers the library takes.
        bistable_switch.ssa(0.45, 0.03, 8, 0, 1.0, 2, first_run=2 ** 64 - 2)
        with self.assertRaisesRegex(OverflowError, r"first_run \+ runs - 1 .*2\^64 - 1"):
            bistable_switch.ssa(0.45, 0.03, 8, 0, 1.0, 3, first_run=2 ** 64 - 2)

    def test_seeds_are_not_wrapped(self):
        # The largest seed is its own stream; 2^64 is refused, not taken as 0.
        last = bistable_switch.ssa(0.45, 0.03, 8, 0, 50.0, 20, seed=2 ** 64 - 1, lists=True)
        zero = bistable_switch.ssa(0.45, 0.03, 8, 0, 50.0, 20, seed=0, lists=True)
        self.assertNotEqual(last, zero)
        with self.assertRaises(OverflowError):
            bistable_switch.ssa(0.45, 0.03, 8, 0, 50.0, 20, seed=2 ** 64)

    def test_a_result_beyond_memory_is_refused_before_it_is_made(self):
        with self.assertRaisesRegex(MemoryError, r"trajectory: the result needs 1000000000001 "
                                                 r"values .*more than this machine's memory"):
            bistable_switch.trajectory(0.45, 0.02, 0.5, steps=10 ** 12)

    def test_an_unreachable_scheduler_fails_soon_with_its_address(self):
        try:
            import distributed  # noqa: F401
            import numpy  # noqa: F401
        except ImportError as missing:
            self.skipTest(f"needs dask.distributed and numpy: {missing}")
        import time
        start = time.monotonic()
        # A port nothing listens on: refused at once, or timed out after CONNECT_TIMEOUT.
        with self.assertRaisesRegex(ConnectionError, "tcp://127.0.0.1:9 did not answer within"):
            bistable_switch.ssa(0.45, 0.03, 8, 0, 1.0, 3, scheduler="tcp://127.0.0.1:9")
        self.assertLess(time.monotonic() - start,
                        bistable_switch.distributed.CONNECT_TIMEOUT + 20)


SWEEP = os.path.abspath(os.environ.get("BISTABLE_SWITCH_SWEEP",
                                       os.path.join(os.path.dirname(PROGRAM), "bistable-switch-sweep")))


def load_tool(name):
    """A tool script loaded as a module, to reach its functions."""
    loader = importlib.machinery.SourceFileLoader(name.replace("-", "_"),
                                                  os.path.join(TOOLS_DIR, name))
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader(loader.name, loader))
    loader.exec_module(module)
    return module


def sweep_axis(text):
    """The values of s that bistable-switch-sweep takes for the axis text."""
    result = subprocess.run([SWEEP, "-r", "1", "-s", text, "--x0", "0", "--steps", "0",
                             "-o", "/dev/stdout"], stdout=subprocess.PIPE, check=True, text=True,
                            timeout=60)
    return [float(row["s"]) for row in csv.DictReader(io.StringIO(result.stdout))]


@needs_library
class OneRule(unittest.TestCase):
    RANGES = [("0", "0.7", 201), ("0", "0.15", 400), ("-1.1", "0.3", 400), ("-0.1", "0.1", 81),
              ("0", "0.1", 41), ("0.3", "0.3", 1), ("1e-310", "3e-310", 7), ("0.8", "0", 33)]

    def test_the_tools_axes_are_the_sweep_tools(self):
        if not os.access(SWEEP, os.X_OK):
            self.skipTest(f"bistable-switch-sweep not built at {SWEEP}")
        tool_support = load_tool("tool_support.py")
        bistability_map, hysteresis = load_tool("bistability-map"), load_tool("hysteresis")
        for first, last, count in self.RANGES:
            expected = sweep_axis(f"{first}:{last}:{count}")
            low, high = tool_support.number(first), tool_support.number(last)
            for name, values in (("bistability-map", bistability_map.axis(low, high, count)),
                                 ("hysteresis", hysteresis.s_grid(low, high, count)),
                                 ("linear_axis", bistable_switch.linear_axis(float(first),
                                                                             float(last), count))):
                with self.subTest(tool=name, axis=(first, last, count)):
                    different = sum(a != b for a, b in zip(values, expected))
                    self.assertEqual((len(values), different), (count, 0))

    def test_the_libraries_constants_are_the_modules(self):
        with open(HEADER) as stream:
            macros = dict(re.findall(r"^#define (BSWITCH_\w+) (\S+)", stream.read(), re.MULTILINE))
        for python, macro in ((bistable_switch.SETTLED_RATE, "BSWITCH_SETTLED_RATE"),
                              (bistable_switch.SETTLED_STATE, "BSWITCH_SETTLED_STATE"),
                              (bistable_switch.MAX_JOBS, "BSWITCH_MAX_JOBS"),
                              (_engine.NOISE_MAX_SCALE, "BSWITCH_NOISE_MAX_SCALE")):
            with self.subTest(macro=macro):
                self.assertEqual(python, float(macros[macro]))

    def test_the_modules_rate_is_the_librarys(self):
        # A subnormal s is flushed by the library's rate as by the runs: 0, not 5e-320.
        self.assertEqual(bistable_switch.rate(0.45, 5e-320, 0.0), 0.0)
        points = [(0.45, 0.02, x / 7.0) for x in range(-20, 40)] + [(1e-300, 1e-300, 1e-160)]
        for r, s, x in points:
            with self.subTest(r=r, s=s, x=x):
                self.assertEqual(bistable_switch.rate(r, s, x), bistable_switch.sweep(r, s, x, steps=0).dxdt_end)
        r, s, x = zip(*points)
        self.assertEqual(list(bistable_switch.rate(r, s, x, lists=True)),
                         [bistable_switch.rate(*p) for p in points])


if __name__ == "__main__":
    unittest.main(verbosity=2)
