"""The bistable switch dx/dt = s - r x + x^2/(1+x^2), from Python.

r (degradation rate), s (stimulus) and x (state) are dimensionless numbers.

Runs, computed by the engine library exactly as the bistable-switch program
computes them (fourth-order Runge-Kutta, 1000 steps of 0.1, bit for bit):

    trajectory(r, s, x0)      x at t = 0, 0.1, ..., 100 (1001 values)
    sweep(r, s, x0)           x and dx/dt at t = 100 of many runs, in one call
    engine_rate(r, s, x)      dx/dt as the integrator evaluates it

A run counts as settled when |dx/dt| at t = 100 is below SETTLED_RATE (the same
tolerance as the default of bistable-switch-sweep); near
a fold or the cusp, and for small r, runs have not settled by then.

Steady states from the library's solver, which decides their number and kinds
exactly and rounds each to the nearest double (see analysis):

    steady_states(r, s)       the equilibria, ascending, each stable, unstable or fold
    folds(r)                  the two folds at r, where the high or the low state vanishes
    bistable_range(r)         (s_low, s_high), the open interval of s with two stable states
    cusp()                    where the two fold branches meet: r = 3 sqrt(3)/8, s = 1/8
    stable_count(r, s)        how many stable states
    fold_curve(n)             n - 1 points (x, r, s) along both branches of the fold curve
    rate(r, s, x)             dx/dt in plain binary64 arithmetic (no library)

Each takes numbers or arrays that broadcast together (stable_count(array, 0.02),
folds(array)); for arrays steady_states and folds give tables (StateTable,
FoldTable) instead of lists. A NaN r or s gives a NaN state of kind "nan".

Within s >= 0 (s < 0 is no physical stimulus) the switch turns off again when s
falls back to 0 only for 1/2 < r < 3 sqrt(3)/8: see analysis.

r, s and x0 may be numbers or sequences of equal length (numbers repeat).
With numpy installed, results are numpy arrays and any arrays that broadcast
together are taken, the results keeping their shape; without it, lists.
"""

import array
import importlib.util
import math
import numbers
from collections import namedtuple

from . import _engine
from . import analysis
from .analysis import (CUSP_R, CUSP_S, CUSP_X, FOLD, NOT_A_NUMBER, STABLE, UNSTABLE,  # noqa: F401
                       Equilibrium, FoldTable, StateTable, fold_curve, rate, rate_slope,
                       stable_count)
from ._engine import LibraryNotFound  # noqa: F401

try:
    _NUMPY_INSTALLED = importlib.util.find_spec("numpy") is not None
except (ImportError, ValueError):
    _NUMPY_INSTALLED = False

# The tools count a run as settled when |dx/dt| at t = 100 is at most this.
SETTLED_RATE = 1e-6

Fold = namedtuple("Fold", "s x vanishes")
Fold.__doc__ = ("A fold at the r asked for: at s the state x is a double root; vanishes is "
                "'high' or 'low', the stable state that does not exist beyond it.")
Cusp = namedtuple("Cusp", "r s x")
SweepResult = namedtuple("SweepResult", "x_end dxdt_end")
SweepResult.__doc__ = "x at t = 100 and dx/dt there, for each run of a sweep."


def __getattr__(name):
    """STEPS (the program's step count), POINTS (STEPS + 1), TIME_STEP and END_TIME
    (STEPS * TIME_STEP), as the engine library defines them: read on first use, so that
    the exact analysis needs no library."""
    if name == "STEPS":
        return _engine.library().bswitch_default_steps()
    if name == "POINTS":
        return _engine.library().bswitch_default_steps() + 1
    if name == "TIME_STEP":
        return _engine.library().bswitch_time_step()
    if name == "END_TIME":
        return _engine.library().bswitch_default_steps() * _engine.library().bswitch_time_step()
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def steady_states(r, s):
    """The distinct equilibria for numbers r and s, ascending: Equilibrium(x, kind), kind STABLE,
    UNSTABLE or FOLD (a double root, where two equilibria meet); [Equilibrium(nan, "nan")] when
    r or s is NaN. For arrays, a StateTable in their broadcast shape."""
    if _is_number(r) and _is_number(s):
        return analysis.equilibria(r, s)
    return analysis.steady_state_table(r, s)


def folds(r):
    """[Fold, Fold] at the number r: first where the high state vanishes (the lower s), then where
    the low state does; [] unless 0 < r < 3 sqrt(3)/8. For an array, a FoldTable (which gives
    r <= 0 its folds too: at r = 0 one at x = s = 0, for r < 0 those of -r mirrored)."""
    if not _is_number(r):
        return analysis.fold_table(r)
    if not float(r) > 0.0:
        return []
    points = analysis.fold_points(r)
    return [Fold(s, x, vanishes) for (x, s), vanishes in zip(points, ("high", "low"))]


def bistable_range(r):
    """(s_low, s_high): two stable states for s strictly between, or None when there is no
    such s (r <= 0 or r >= 3 sqrt(3)/8). For an array, (s_low, s_high) arrays, NaN where none."""
    if _is_number(r):
        return analysis.fold_window(r)
    table = analysis.fold_table(r)
    np = _numpy(False)
    if np is None:
        windows = [s if c == 2 and v > 0.0 else [math.nan, math.nan]
                   for v, s, c in zip(r, table.s, table.count)]
        return [w[0] for w in windows], [w[1] for w in windows]
    has_window = (table.count == 2) & (np.asarray(r, dtype=np.float64) > 0.0)
    return (np.where(has_window, table.s[..., 0], np.nan), np.where(has_window, table.s[..., 1], np.nan))


def cusp():
    """Cusp(r, s, x) where the folds meet: r = 3 sqrt(3)/8, s = 1/8, x = 1/sqrt(3)."""
    x, r, s = analysis.cusp()
    return Cusp(r, s, x)


def _is_number(value):
    return isinstance(value, numbers.Number) or (hasattr(value, "shape") and value.shape == ())


def trajectory(r, s, x0, jobs=0, lists=False):
    """x(0), x(0.1), ..., x(100) of the run from x0, as the program writes them before
    rounding to six digits. With sequences, one row of 1001 values per run; jobs threads
    (0: all cores) share them, which does not change any value. lists=True gives lists
    even when numpy is installed."""
    np = _numpy(lists)
    runs, shape = _triples(np, r, s, x0)
    n = len(runs[0])
    POINTS = _engine.library().bswitch_default_steps() + 1
    if shape == ():
        out = _buffer(np, POINTS)
        _engine.library().bswitch_trajectory(runs[0][0], runs[1][0], runs[2][0],
                                             _engine.pointer(out))
        return out if np is not None else out.tolist()
    out = _buffer(np, n * POINTS)
    if n:
        _engine.library().bswitch_trajectories(n, *map(_engine.pointer, runs),
                                               _engine.pointer(out), int(jobs))
    if np is not None:
        return out.reshape(tuple(shape) + (POINTS,))
    return [out[i * POINTS:(i + 1) * POINTS].tolist() for i in range(n)]


def sweep(r, s, x0, jobs=0, lists=False):
    """SweepResult(x_end, dxdt_end): x at t = 100 of each run from (r, s, x0) and dx/dt there,
    in the shape of the inputs; jobs threads (0: all cores), which do not change any value.
    lists=True gives lists even when numpy is installed.

    Near a fold a run has not settled by t = 100: |dxdt_end| says how far from it it is.
    """
    np = _numpy(lists)
    runs, shape = _triples(np, r, s, x0)
    n = len(runs[0])
    x_end, dxdt_end = _buffer(np, n), _buffer(np, n)
    if n:
        _engine.library().bswitch_final_states(n, *map(_engine.pointer, runs),
                                               _engine.pointer(x_end), _engine.pointer(dxdt_end),
                                               int(jobs))
    if shape == ():
        return SweepResult(float(x_end[0]), float(dxdt_end[0]))
    if np is not None:
        return SweepResult(x_end.reshape(shape), dxdt_end.reshape(shape))
    return SweepResult(x_end.tolist(), dxdt_end.tolist())


def engine_rate(r, s, x):
    """dx/dt at x as the integrator evaluates it (the library's floating-point modes)."""
    return _engine.library().bswitch_rate(float(r), float(s), float(x))


def _numpy(lists):
    """numpy, imported on first use, or None for lists."""
    if lists or not _NUMPY_INSTALLED:
        return None
    import numpy
    return numpy


def _buffer(np, n):
    if np is not None:
        return np.empty(n, dtype=np.float64)
    return array.array("d", bytes(8 * n))


def _triples(np, r, s, x0):
    """([r...], [s...], [x0...]) as contiguous buffers of doubles, and the common shape
    (() when all three are numbers)."""
    if np is not None:
        arrays = np.broadcast_arrays(*(np.asarray(v, dtype=np.float64) for v in (r, s, x0)))
        shape = arrays[0].shape
        return [np.ascontiguousarray(a.reshape(-1)) for a in arrays], shape
    values = []
    length = None
    for name, v in (("r", r), ("s", s), ("x0", x0)):
        if isinstance(v, (int, float)):
            values.append(v)
            continue
        v = [float(item) for item in v]
        if length is not None and len(v) != length:
            raise ValueError(f"{name} has {len(v)} values where another argument has {length}")
        length = len(v)
        values.append(v)
    if length is None:
        return [array.array("d", [float(v)]) for v in values], ()
    return [array.array("d", v if isinstance(v, list) else [float(v)] * length)
            for v in values], (length,)

