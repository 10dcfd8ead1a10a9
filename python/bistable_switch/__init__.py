"""The bistable switch dx/dt = s - r x + x^2/(1+x^2), from Python.

r (degradation rate), s (stimulus) and x (state) are dimensionless numbers.

Runs, computed by the engine library exactly as the bistable-switch program
computes them (fourth-order Runge-Kutta, STEPS = 1000 steps of TIME_STEP = 0.1,
bit for bit):

    trajectory(r, s, x0)      x at t = 0, 0.1, ..., 100 (POINTS = 1001 values)
    sweep(r, s, x0)           x and dx/dt at t = 100 of many runs, in one call
    times()                   the time axis, 0, 0.1, ..., 100
    settle(r, s, x0)          runs until each has settled near a stable state, and when
    engine_rate(r, s, x)      dx/dt as the integrator evaluates it

Each takes steps=N for a run of N steps instead (to t = N * 0.1; the first 1001
values of a longer run are the program's), jobs=N for the threads (0, the
default: all cores; or 1 to 4096), and trajectory takes out=array to fill an
array of the caller's. None, strings and other objects that are not real
numbers raise TypeError; jobs or steps out of range raise ValueError.

A run counts as settled when |dx/dt| at its end is below SETTLED_RATE (the same
tolerance as the default of bistable-switch-sweep); near a fold or the cusp,
and for small r, runs have not settled by t = 100.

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

With noise (see noise): the switch as a birth-death process of n molecules in a
system of size omega, simulated exactly and reproducibly, and its exact answers:

    ssa(r, s, omega, n0, t_end, runs, seed=0)     n at t_end of each run
    first_passage(r, s, omega, n0, n_to, t_max, runs)
    stationary_distribution(r, s, omega), stationary_modes(r, s, omega)
    mean_first_passage(r, s, omega, n_from, n_to)

sweep and ssa take scheduler= (a dask.distributed Client or a scheduler address) to
compute on a Dask cluster's workers, with the same bits (see distributed).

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
import operator
from collections import namedtuple

from . import _engine
from . import analysis
from .analysis import (CUSP_R, CUSP_S, CUSP_X, FOLD, NOT_A_NUMBER, STABLE, UNSTABLE,  # noqa: F401
                       Equilibrium, FoldTable, StateTable, fold_curve, rate, rate_slope,
                       stable_count)
from ._engine import LibraryNotFound  # noqa: F401
from . import noise
from .noise import (first_passage, mean_first_passage, ssa,  # noqa: F401
                    stationary_distribution, stationary_modes)

try:
    _NUMPY_INSTALLED = importlib.util.find_spec("numpy") is not None
except (ImportError, ValueError):
    _NUMPY_INSTALLED = False

# The tools count a run as settled when |dx/dt| at t = 100 is at most this.
SETTLED_RATE = 1e-6
# Steps of a scalar sweep's run held at once.
_SCALAR_PIECE = 4096

Fold = namedtuple("Fold", "s x vanishes")
Fold.__doc__ = ("A fold at the r asked for: at s the state x is a double root; vanishes is "
                "'high' or 'low', the stable state that does not exist beyond it.")
Cusp = namedtuple("Cusp", "r s x")
SettleResult = namedtuple("SettleResult", "time x_end dxdt_end")
SettleResult.__doc__ = ("For each run of settle: the time at which it settled (NaN when it did not "
                        "by max_time), x there (or at max_time) and dx/dt there.")
# How near a stable steady state a settled run lies: within SETTLED_STATE * max(1, |x*|) of it.
SETTLED_STATE = 1e-6
SweepResult = namedtuple("SweepResult", "x_end dxdt_end")
SweepResult.__doc__ = "x at the end of each run of a sweep (t = 100 by default) and dx/dt there."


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
    if _scalar(r, "r") and _scalar(s, "s"):
        return analysis.equilibria(r, s)
    return analysis.steady_state_table(r, s)


def folds(r):
    """[Fold, Fold] at the number r: first where the high state vanishes (the lower s), then where
    the low state does; [] unless 0 < r < 3 sqrt(3)/8. For an array, a FoldTable (which gives
    r <= 0 its folds too: at r = 0 one at x = s = 0, for r < 0 those of -r mirrored)."""
    if not _scalar(r, "r"):
        return analysis.fold_table(r)
    if not float(r) > 0.0:
        return []
    points = analysis.fold_points(r)
    return [Fold(s, x, vanishes) for (x, s), vanishes in zip(points, ("high", "low"))]


def bistable_range(r):
    """(s_low, s_high): two stable states for s strictly between, or None when there is no
    such s (r <= 0 or r >= 3 sqrt(3)/8). For an array, (s_low, s_high) arrays, NaN where none."""
    if _scalar(r, "r"):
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


def _scalar(value, name):
    """True for one number (a Decimal or a 0-d array too); TypeError as _is_number gives it."""
    if isinstance(value, numbers.Number) and not isinstance(value, complex):
        return True
    return _is_number(value, name) or getattr(value, "shape", None) == ()


def trajectory(r, s, x0, jobs=0, lists=False, steps=None, out=None):
    """x(0), x(0.1), ..., x(steps * 0.1) of the run from x0 (steps + 1 values; steps=None is
    the program's run of STEPS steps to t = 100), as the program writes them before rounding
    to six digits. The first POINTS values of a longer run are those of the program's run,
    bit for bit. With sequences or arrays, one row per run; jobs threads (0: all cores, or 1
    to 4096) share them, which does not change any value. lists=True gives lists even when
    numpy is installed. out, a C-contiguous float64 numpy array of the result's shape (or an
    array.array('d') of its length), is filled and returned instead of a new array."""
    jobs, steps = _jobs(jobs), _steps(steps)
    points = steps + 1
    if out is None and _is_number(r, "r") and _is_number(s, "s") and _is_number(x0, "x0"):
        # One run needs neither broadcasting nor threads.
        np = _numpy(lists)
        result = _buffer(np, points)
        _engine.check(_engine.library().bswitch_trajectory(float(r), float(s), float(x0), steps,
                                                           _engine.pointer(result)),
                      "trajectory")
        return result if np is not None else result.tolist()
    np = _numpy(lists and out is None)
    runs, shape = _triples(np, r, s, x0)
    n = len(runs[0])
    result = _output(out, n * points, tuple(shape) + (points,)) if out is not None else None
    if result is None:
        result = _buffer(np, n * points)
    _engine.check(_engine.library().bswitch_trajectories(n, *map(_engine.pointer, runs), steps,
                                                         _engine.pointer(result), jobs),
                  "trajectory")
    if out is not None:
        return out
    if np is not None:
        return result.reshape(tuple(shape) + (points,))
    if shape == ():
        return result.tolist()
    return [result[i * points:(i + 1) * points].tolist() for i in range(n)]


def sweep(r, s, x0, jobs=0, lists=False, steps=None, scheduler=None):
    """SweepResult(x_end, dxdt_end): x at the end of each run of steps steps from (r, s, x0)
    (steps=None: STEPS, to t = 100) and dx/dt there, in the shape of the inputs; jobs threads
    (0: all cores, or 1 to 4096), which do not change any value. lists=True gives lists even
    when numpy is installed. scheduler=a dask.distributed Client or a scheduler address splits
    the runs into chunks computed by its workers (same bits).

    Near a fold a run has not settled by t = 100: |dxdt_end| says how far from it it is, and
    a longer run (steps) lets it settle.
    """
    if scheduler is not None:
        from . import distributed
        return distributed.sweep(scheduler, r, s, x0, jobs=jobs, lists=lists, steps=steps)
    jobs, steps = _jobs(jobs), _steps(steps)
    if _is_number(r, "r") and _is_number(s, "s") and _is_number(x0, "x0"):
        # One run: the scalar integrator, in pieces that each go on from where the last
        # stopped (the same bits as one run), and the rate at its end as the batch call
        # evaluates it.
        r, s, x = float(r), float(s), float(x0)
        library = _engine.library()
        points = array.array("d", bytes(8 * (min(steps, _SCALAR_PIECE) + 1)))
        address = _engine.pointer(points)
        left = steps
        while left:
            piece = min(left, _SCALAR_PIECE)
            _engine.check(library.bswitch_trajectory(r, s, x, piece, address), "sweep")
            x = points[piece]
            left -= piece
        return SweepResult(x, library.bswitch_rate(r, s, x))
    np = _numpy(lists)
    runs, shape = _triples(np, r, s, x0)
    n = len(runs[0])
    x_end, dxdt_end = _buffer(np, n), _buffer(np, n)
    _engine.check(_engine.library().bswitch_final_states(n, *map(_engine.pointer, runs), steps,
                                                         _engine.pointer(x_end),
                                                         _engine.pointer(dxdt_end), jobs),
                  "sweep")
    if shape == ():
        return SweepResult(float(x_end[0]), float(dxdt_end[0]))
    if np is not None:
        return SweepResult(x_end.reshape(shape), dxdt_end.reshape(shape))
    return SweepResult(x_end.tolist(), dxdt_end.tolist())


def times(steps=None, lists=False):
    """The times of a run's points, t = i * 0.1 for i = 0..steps (steps=None: STEPS), each
    the one product the program computes: the time axis of trajectory(..., steps=steps)."""
    steps = _steps(steps)
    np = _numpy(lists)
    result = _buffer(np, steps + 1)
    _engine.check(_engine.library().bswitch_times(steps, _engine.pointer(result)), "times")
    return result if np is not None else result.tolist()


def settle(r, s, x0, max_time=1000.0, rate_tolerance=None, state_tolerance=None, jobs=0,
           lists=False):
    """SettleResult(time, x_end, dxdt_end): each run from (r, s, x0) goes on until it has settled
    or t = max_time (max_time / 0.1 steps, rounded): until x lies within state_tolerance *
    max(1, |x*|) of a stable steady state x* (and nearer to it than to any other state) and
    |dx/dt| <= rate_tolerance (defaults SETTLED_STATE and SETTLED_RATE). Never at an unstable
    state, never on the ghost of a state that vanished at a fold, where |dx/dt| is small too.
    time is when it settled, NaN when it did not by max_time; the values are the program's
    run's, bit for bit, whatever jobs."""
    jobs = _jobs(jobs)
    rate_tolerance = SETTLED_RATE if rate_tolerance is None else _real(rate_tolerance, "rate_tolerance")
    state_tolerance = SETTLED_STATE if state_tolerance is None else _real(state_tolerance,
                                                                          "state_tolerance")
    max_time = _real(max_time, "max_time")
    if not 0.0 <= max_time <= 1e15:
        raise ValueError(f"max_time must be from 0 to 1e15, not {max_time!r}")
    max_steps = int(round(max_time / _engine.library().bswitch_time_step()))
    np = _numpy(lists)
    runs, shape = _triples(np, r, s, x0)
    n = len(runs[0])
    time, x_end, dxdt_end = _buffer(np, n), _buffer(np, n), _buffer(np, n)
    if n:
        _engine.check(analysis._solver().bswitch_settle(
            n, *map(_engine.pointer, runs), max_steps, float(state_tolerance), float(rate_tolerance),
            _engine.pointer(x_end), _engine.pointer(dxdt_end), _engine.pointer(time), jobs), "settle")
    if shape == ():
        return SettleResult(float(time[0]), float(x_end[0]), float(dxdt_end[0]))
    if np is not None:
        return SettleResult(time.reshape(shape), x_end.reshape(shape), dxdt_end.reshape(shape))
    return SettleResult(time.tolist(), x_end.tolist(), dxdt_end.tolist())


def engine_rate(r, s, x):
    """dx/dt at x as the integrator evaluates it (the library's floating-point modes)."""
    return _engine.library().bswitch_rate(_real(r, "r"), _real(s, "s"), _real(x, "x"))


def _numpy(lists):
    """numpy, imported on first use, or None for lists."""
    if lists or not _NUMPY_INSTALLED:
        return None
    import numpy
    return numpy


def _is_number(value, name):
    """True for one real number; TypeError for None, strings, bytes and other objects that
    are neither numbers nor sequences of them."""
    if isinstance(value, numbers.Real):
        return True
    if value is None or isinstance(value, (str, bytes, bytearray)) or isinstance(value, complex):
        raise TypeError(f"{name} must be a real number or a sequence of them, not {value!r}")
    return False


def _real(value, name):
    if not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a real number, not {value!r}")
    return float(value)


def _whole(value, name):
    if isinstance(value, bool):
        raise TypeError(f"{name} must be a whole number, not {value!r}")
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be a whole number, not {value!r}") from None


def _jobs(jobs):
    """jobs as the library takes it: 0 (all cores) or 1 to 4096."""
    jobs = _whole(jobs, "jobs")
    if not 0 <= jobs <= _engine.MAX_JOBS:
        raise ValueError(f"jobs must be 0 (all cores) or 1 to {_engine.MAX_JOBS}, not {jobs}")
    return jobs


def _steps(steps):
    if steps is None:
        return _engine.library().bswitch_default_steps()
    steps = _whole(steps, "steps")
    if steps < 0:
        raise ValueError(f"steps must not be negative, not {steps}")
    return steps


def _output(out, size, shape):
    """out, checked to hold size doubles in place (a numpy array of shape, or array('d'))."""
    interface = getattr(out, "__array_interface__", None)
    if interface is not None:
        if (out.dtype.str != "<f8" or tuple(out.shape) != shape or not out.flags.c_contiguous
                or not out.flags.writeable):
            raise ValueError(f"out must be a writeable C-contiguous float64 array of shape "
                             f"{shape}, not {out.dtype} {tuple(out.shape)}")
        return out
    if isinstance(out, array.array) and out.typecode == "d":
        if len(out) != size:
            raise ValueError(f"out must hold {size} values, not {len(out)}")
        return out
    raise TypeError(f"out must be a numpy float64 array or an array('d'), not {type(out).__name__}")


def _buffer(np, n):
    if np is not None:
        return np.empty(n, dtype=np.float64)
    return array.array("d", bytes(8 * n))


def _triples(np, r, s, x0):
    """([r...], [s...], [x0...]) as contiguous buffers of doubles, and the common shape
    (() when all three are numbers)."""
    if np is not None:
        given = []
        for name, v in (("r", r), ("s", s), ("x0", x0)):
            _is_number(v, name)
            a = np.asarray(v)
            # Numbers only: numpy would read None as NaN and "0.5" as 0.5.
            if a.dtype.kind not in "biuf":
                raise TypeError(f"{name} must hold real numbers, not {a.dtype} values")
            given.append(a.astype(np.float64, copy=False))
        arrays = np.broadcast_arrays(*given)
        shape = arrays[0].shape
        return [np.ascontiguousarray(a.reshape(-1)) for a in arrays], shape
    values = []
    length = None
    for name, v in (("r", r), ("s", s), ("x0", x0)):
        if _is_number(v, name):
            values.append(float(v))
            continue
        v = [_real(item, name) for item in v]
        if length is not None and len(v) != length:
            raise ValueError(f"{name} has {len(v)} values where another argument has {length}")
        length = len(v)
        values.append(v)
    if length is None:
        return [array.array("d", [float(v)]) for v in values], ()
    return [array.array("d", v if isinstance(v, list) else [float(v)] * length)
            for v in values], (length,)

