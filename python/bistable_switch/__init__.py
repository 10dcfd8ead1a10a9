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
    linear_axis(a, b, n)      n values from a to b, evenly spaced (the sweep tool's ranges)

Each takes steps=N for a run of N steps instead (to t = N * 0.1; the first 1001
values of a longer run are the program's), jobs=N for the threads (0, the
default: all cores; or 1 to 4096), and trajectory takes out=array to fill an
array of the caller's. Every function checks its arguments by one set of rules:
None, strings, other objects that are not real numbers and floats where an
integer is needed (jobs, steps, runs, seeds) raise TypeError; a value outside its
range raises ValueError, or OverflowError where it is beyond what the library
holds; each message names the argument, the rule and the limit.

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
    rate(r, s, x)             dx/dt as the library evaluates it (engine_rate)

Each takes numbers or arrays that broadcast together (stable_count(array, 0.02),
folds(array)); for arrays steady_states and folds give tables (StateTable,
FoldTable) instead of lists. A NaN r or s gives a NaN state of kind "nan".

With noise (see noise): the switch as a birth-death process of n molecules in a
system of size omega, simulated exactly and reproducibly, and its exact answers:

    ssa(r, s, omega, n0, t_end, runs, seed=0)     n at t_end of each run
    first_passage(r, s, omega, n0, n_to, t_max, runs)
    stationary_distribution(r, s, omega), stationary_modes(r, s, omega)
    mean_first_passage(r, s, omega, n_from, n_to)

sweep, ssa and first_passage take scheduler= (a dask.distributed Client or a scheduler
address) to compute on a Dask cluster's workers, with the same bits (see distributed).

Within s >= 0 (s < 0 is no physical stimulus) the switch turns off again when s
falls back to 0 only for 1/2 < r < 3 sqrt(3)/8: see analysis.

r, s and x0 may be numbers or sequences of equal length (numbers repeat).
With numpy installed, results are numpy arrays and any arrays that broadcast
together are taken, the results keeping their shape; without it, lists.
"""


import array
import math
from collections import namedtuple

from . import _engine
from . import analysis
from . import distributed
from . import noise  # noqa: F401
from ._engine import LibraryNotFound, MAX_JOBS, SETTLED_RATE, SETTLED_STATE  # noqa: F401
from .analysis import (CUSP_R, CUSP_S, CUSP_X, FOLD, NOT_A_NUMBER, STABLE, UNSTABLE,  # noqa: F401
                       Equilibrium, FoldTable, StateTable, fold_curve, rate, rate_slope,
                       stable_count)
from .noise import (first_passage, mean_first_passage, ssa,  # noqa: F401
                    stationary_distribution, stationary_modes)

# Steps of a scalar sweep's run held at once.
SCALAR_PIECE = 4096
# Triples of the deterministic sweep one Dask task computes.
SWEEP_CHUNK = 20000

Fold = namedtuple("Fold", "s x vanishes")
Fold.__doc__ = ("A fold at the r asked for: at s the state x is a double root; vanishes is "
                "'high' or 'low', the stable state that does not exist beyond it.")
Cusp = namedtuple("Cusp", "r s x")
SettleResult = namedtuple("SettleResult", "time x_end dxdt_end")
SettleResult.__doc__ = ("For each run of settle: the time at which it settled (NaN when it did not "
                        "by max_time), x there (or at max_time) and dx/dt there.")
SweepResult = namedtuple("SweepResult", "x_end dxdt_end")
SweepResult.__doc__ = "x at the end of each run of a sweep (t = 100 by default) and dx/dt there."

# The largest max_time settle takes.
MAX_SETTLE_TIME = 1e15


def __getattr__(name):
    """STEPS (the program's step count), POINTS (STEPS + 1), TIME_STEP and END_TIME
    (STEPS * TIME_STEP), as the engine library defines them: read on first use, so that
    importing the package needs no library."""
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
    if (_engine.is_scalar(r, "steady_states", "r")
            and _engine.is_scalar(s, "steady_states", "s")):
        return analysis.equilibria(r, s)
    return analysis.steady_state_table(r, s)


def folds(r):
    """[Fold, Fold] at the number r: first where the high state vanishes (the lower s), then where
    the low state does; [] unless 0 < r < 3 sqrt(3)/8. For an array, a FoldTable (which gives
    r <= 0 its folds too: at r = 0 one at x = s = 0, for r < 0 those of -r mirrored)."""
    if not _engine.is_scalar(r, "folds", "r"):
        return analysis.fold_table(r)
    r = _engine.real_number(r, "folds", "r")
    if not r > 0.0:
        return []
    points = analysis.fold_points(r)
    return [Fold(s, x, vanishes) for (x, s), vanishes in zip(points, ("high", "low"))]


def bistable_range(r):
    """(s_low, s_high): two stable states for s strictly between, or None when there is no
    such s (r <= 0 or r >= 3 sqrt(3)/8). For an array, (s_low, s_high) arrays, NaN where none."""
    if _engine.is_scalar(r, "bistable_range", "r"):
        return analysis.fold_window(_engine.real_number(r, "bistable_range", "r"))
    np = _engine.numpy_or_none()
    table = analysis.fold_table(r, call="bistable_range")
    if np is None:
        windows = [s if c == 2 and v > 0.0 else [math.nan, math.nan]
                   for v, s, c in zip(r, table.s, table.count)]
        return [w[0] for w in windows], [w[1] for w in windows]
    has_window = (table.count == 2) & (np.asarray(r, dtype=np.float64) > 0.0)
    return (np.where(has_window, table.s[..., 0], np.nan),
            np.where(has_window, table.s[..., 1], np.nan))


def cusp():
    """Cusp(r, s, x) where the folds meet: r = 3 sqrt(3)/8, s = 1/8, x = 1/sqrt(3)."""
    x, r, s = analysis.cusp()
    return Cusp(r, s, x)


def _steps(steps, call):
    if steps is None:
        return _engine.library().bswitch_default_steps()
    return _engine.integer(steps, call, "steps", 0, _engine.UNSIGNED_LIMIT - 2)


def _triples(np, call, r, s, x0):
    return _engine.broadcast(np, call, [("r", r, _engine.ANY), ("s", s, _engine.ANY),
                                        ("x0", x0, _engine.ANY)])


def _all_numbers(call, r, s, x0):
    return all(_engine.is_scalar(v, call, name) for name, v in (("r", r), ("s", s), ("x0", x0)))


def trajectory(r, s, x0, jobs=0, lists=False, steps=None, out=None):
    """x(0), x(0.1), ..., x(steps * 0.1) of the run from x0 (steps + 1 values; steps=None is
    the program's run of STEPS steps to t = 100), as the program writes them before rounding
    to six digits. The first POINTS values of a longer run are those of the program's run,
    bit for bit. With sequences or arrays, one row per run; jobs threads (0: all cores, or 1
    to 4096) share them, which does not change any value. lists=True gives lists even when
    numpy is installed. out, a C-contiguous float64 numpy array of the result's shape (or an
    array.array('d') of its length), is filled and returned instead of a new array."""
    call = "trajectory"
    jobs, steps = _engine.jobs(jobs, call), _steps(steps, call)
    points = steps + 1
    library = _engine.library()
    if out is None and _all_numbers(call, r, s, x0):
        # One run needs neither broadcasting nor threads.
        r, s, x0 = (_engine.real_number(v, call, name) for name, v in (("r", r), ("s", s),
                                                                       ("x0", x0)))
        np = _engine.numpy_or_none(lists)
        result = _engine.buffer(np, points, call)
        _engine.check(library.bswitch_trajectory(r, s, x0, steps, _engine.address(result)), call)
        return result if np is not None else result.tolist()
    np = _engine.numpy_or_none(lists and out is None)
    runs, shape = _triples(np, call, r, s, x0)
    n = len(runs[0])
    if out is not None:
        result = _output(out, n * points, tuple(shape) + (points,))
    else:
        result = _engine.buffer(np, n * points, call)
    _engine.check(library.bswitch_trajectories(n, *map(_engine.address, runs), steps,
                                               _engine.address(result), jobs), call)
    if out is not None:
        return out
    if np is not None:
        return result.reshape(tuple(shape) + (points,))
    if shape == ():
        return result.tolist()
    return [result[i * points:(i + 1) * points].tolist() for i in range(n)]


def sweep(r, s, x0, jobs=0, lists=False, steps=None, scheduler=None, chunk=SWEEP_CHUNK):
    """SweepResult(x_end, dxdt_end): x at the end of each run of steps steps from (r, s, x0)
    (steps=None: STEPS, to t = 100) and dx/dt there, in the shape of the inputs; jobs threads
    (0: all cores, or 1 to 4096), which do not change any value. lists=True gives lists even
    when numpy is installed. scheduler=a dask.distributed Client or a scheduler address splits
    the runs into chunks of chunk triples computed by its workers (same bits).

    Near a fold a run has not settled by t = 100: |dxdt_end| says how far from it it is, and
    a longer run (steps) lets it settle.
    """
    call = "sweep"
    jobs, steps = _engine.jobs(jobs, call), _steps(steps, call)
    chunk = _engine.integer(chunk, call, "chunk", 1)
    if scheduler is not None:
        return _sweep_on(scheduler, r, s, x0, jobs, lists, steps, chunk)
    library = _engine.library()
    if _all_numbers(call, r, s, x0):
        # One run: the scalar integrator, in pieces that each go on from where the last
        # stopped (the same bits as one run), and the rate at its end as the batch call
        # evaluates it.
        r, s, x = (_engine.real_number(v, call, name) for name, v in (("r", r), ("s", s),
                                                                      ("x0", x0)))
        points = array.array("d", bytes(8 * (min(steps, SCALAR_PIECE) + 1)))
        address = _engine.address(points)
        left = steps
        while left:
            piece = min(left, SCALAR_PIECE)
            _engine.check(library.bswitch_trajectory(r, s, x, piece, address), call)
            x = points[piece]
            left -= piece
        return SweepResult(x, library.bswitch_rate(r, s, x))
    np = _engine.numpy_or_none(lists)
    runs, shape = _triples(np, call, r, s, x0)
    n = len(runs[0])
    x_end, dxdt_end = _engine.buffer(np, n, call), _engine.buffer(np, n, call)
    _engine.check(library.bswitch_final_states(n, *map(_engine.address, runs), steps,
                                               _engine.address(x_end), _engine.address(dxdt_end),
                                               jobs), call)
    return _sweep_result(np, x_end, dxdt_end, shape)


def _sweep_result(np, x_end, dxdt_end, shape):
    if shape == ():
        return SweepResult(float(x_end[0]), float(dxdt_end[0]))
    if np is not None:
        return SweepResult(x_end.reshape(shape), dxdt_end.reshape(shape))
    return SweepResult(x_end.tolist(), dxdt_end.tolist())


def _sweep_task(r, s, x0, jobs, steps):
    """One chunk of a sweep on a Dask worker."""
    return sweep(r, s, x0, jobs=jobs, steps=steps)


def _sweep_on(scheduler, r, s, x0, jobs, lists, steps, chunk):
    """sweep on the cluster's workers, chunk triples a task."""
    np = distributed.needs_numpy()
    flat, shape = _triples(np, "sweep", r, s, x0)
    n = len(flat[0])
    x_end, dxdt_end = np.empty(n), np.empty(n)
    starts = list(range(0, n, chunk))
    calls = [(_sweep_task, [a[i:i + chunk] for a in flat] + [jobs, steps]) for i in starts]
    for i, part in zip(starts, distributed.gather(scheduler, calls) if calls else []):
        x_end[i:i + chunk] = part.x_end
        dxdt_end[i:i + chunk] = part.dxdt_end
    if lists:
        x_end, dxdt_end = array.array("d", x_end), array.array("d", dxdt_end)
    return _sweep_result(None if lists else np, x_end, dxdt_end, shape)


def times(steps=None, lists=False):
    """The times of a run's points, t = i * 0.1 for i = 0..steps (steps=None: STEPS), each
    the one product the program computes: the time axis of trajectory(..., steps=steps)."""
    call = "times"
    steps = _steps(steps, call)
    np = _engine.numpy_or_none(lists)
    result = _engine.buffer(np, steps + 1, call)
    _engine.check(_engine.library().bswitch_times(steps, _engine.address(result)), call)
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
    call = "settle"
    jobs = _engine.jobs(jobs, call)
    tolerance = _engine.rule("at least 0 (not NaN)", low=0.0)
    rate_tolerance = (SETTLED_RATE if rate_tolerance is None else
                      _engine.checked(rate_tolerance, call, "rate_tolerance", tolerance))
    state_tolerance = (SETTLED_STATE if state_tolerance is None else
                       _engine.checked(state_tolerance, call, "state_tolerance", tolerance))
    max_time = _engine.checked(max_time, call, "max_time", _engine.rule(
        f"from 0 to {MAX_SETTLE_TIME:g}", low=0.0, high=MAX_SETTLE_TIME))
    max_steps = int(round(max_time / _engine.library().bswitch_time_step()))
    np = _engine.numpy_or_none(lists)
    runs, shape = _triples(np, call, r, s, x0)
    n = len(runs[0])
    time, x_end, dxdt_end = (_engine.buffer(np, n, call) for _ in range(3))
    if n:
        _engine.check(_engine.library().bswitch_settle(
            n, *map(_engine.address, runs), max_steps, state_tolerance, rate_tolerance,
            _engine.address(x_end), _engine.address(dxdt_end), _engine.address(time), jobs), call)
    if shape == ():
        return SettleResult(float(time[0]), float(x_end[0]), float(dxdt_end[0]))
    if np is not None:
        return SettleResult(time.reshape(shape), x_end.reshape(shape), dxdt_end.reshape(shape))
    return SettleResult(time.tolist(), x_end.tolist(), dxdt_end.tolist())


def linear_axis(first, last, count, lists=False):
    """count values from first to last, both included and evenly spaced, as
    bistable-switch-sweep's range first:last:count and numpy.linspace give them: the
    library's one rule for a linear axis."""
    call = "linear_axis"
    finite = _engine.rule("finite", finite=True)
    first = _engine.checked(first, call, "first", finite)
    last = _engine.checked(last, call, "last", finite)
    count = _engine.integer(count, call, "count", 0, _engine.UNSIGNED_LIMIT // 8)
    np = _engine.numpy_or_none(lists)
    values = _engine.buffer(np, count, call)
    _engine.check(_engine.library().bswitch_linear_axis(first, last, count,
                                                        _engine.address(values)), call)
    return values if np is not None else values.tolist()


def engine_rate(r, s, x):
    """dx/dt at x as the integrator evaluates it (the library's floating-point modes); the
    same as rate."""
    return rate(r, s, x)


def _output(out, size, shape):
    """out, checked to hold size doubles in place (a numpy array of shape, or array('d'))."""
    interface = getattr(out, "__array_interface__", None)
    if interface is not None:
        if (out.dtype.str != "<f8" or tuple(out.shape) != shape or not out.flags.c_contiguous
                or not out.flags.writeable):
            raise ValueError(f"trajectory: out must be a writeable C-contiguous float64 array of "
                             f"shape {shape}, not {out.dtype} {tuple(out.shape)}")
        return out
    if isinstance(out, array.array) and out.typecode == "d":
        if len(out) != size:
            raise ValueError(f"trajectory: out must hold {size} values, not {len(out)}")
        return out
    raise TypeError(f"trajectory: out must be a numpy float64 array or an array('d'), "
                    f"not {type(out).__name__}")
