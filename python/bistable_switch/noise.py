"""The switch with noise: a birth-death process of a molecule number n in a system of size
omega (x = n / omega), made at the rate omega (s + x^2/(1 + x^2)) and degraded at the rate r n.
Omega is the number of molecules that makes x = 1: the larger it is, the smaller the noise,
and as it grows the process follows dx/dt = s - r x + x^2/(1 + x^2). r, s and omega must be
positive (with s = 0 the state n = 0 would never be left).

Exact runs (the direct method, event by event) by the engine library:

    ssa(r, s, omega, n0, t_end, runs, seed=0)          n at t_end of each run
    ssa(r, s, omega, n0, None, runs, times=[...])     n at each of the times
    first_passage(r, s, omega, n0, n_to, t_max, runs)  when each run first reaches n_to

Run i of every parameter point draws from the random stream keyed by (seed, i) alone
(Philox4x64-10), so one seed gives every parameter point the same streams (common random
numbers: differences between points are not blurred by different draws), and a run's result
does not depend on jobs, on how runs are split (first_run, Dask chunks) or on the processor.

Exact answers of the chain, by the library:

    stationary_distribution(r, s, omega)          pi(0), pi(1), ... (tail mass below 1e-15 cut)
    stationary_modes(r, s, omega)                 the local maxima of pi: the low and high state
    mean_first_passage(r, s, omega, n_from, n_to)  the mean time from n_from to n_to

The arguments follow the package's rules: r, s and omega positive and finite, s and omega at
most 2^40 (and omega (1 + s) / r too); molecule numbers (n0, n_to, n_from) integers from 0 to
2^40; times finite and at least 0; runs, seed and first_run integers from 0 to 2^64 - 1 (and
first_run + runs - 1 too): a float is refused where an integer is needed.
"""

import array
import ctypes
import math
from collections import namedtuple

from . import _engine
from . import distributed

# The largest omega, omega (1 + s) / r and molecule number the library takes.
MAX_SCALE = 2.0 ** 40
# Runs one Dask task computes, by default.
DASK_CHUNK_RUNS = 10000

SsaResult = namedtuple("SsaResult", "n events")
SsaResult.__doc__ = "Molecule numbers of an ensemble and the number of reaction events simulated."

# What the exact answers hold: 2^27 states.
_STATES_LIMIT = ("the exact answers hold at most 2^27 states (omega (1 + s) / r up to about "
                 "10^8, and molecule numbers below 2^27)")
_SCALE_LIMIT = "omega (1 + s) / r must be at most 2^40"


def _rates(r, s, omega):
    return [("r", r, _engine.POSITIVE), ("s", s, _engine.NOISE_SCALE),
            ("omega", omega, _engine.NOISE_SCALE)]


def _check_scale(np, call, flat):
    """omega (1 + s) / r within 2^40 at every point, as the library reckons it."""
    r, s, omega = flat[:3]
    if np is not None:
        scale = omega * (1.0 + s) / r
        over = ~(scale <= MAX_SCALE)
        if over.any():
            raise OverflowError(f"{call}: {_SCALE_LIMIT}, not {scale[over][0].item()!r}")
        return
    for r_, s_, omega_ in zip(r, s, omega):
        scale = omega_ * (1.0 + s_) / r_
        if not scale <= MAX_SCALE:
            raise OverflowError(f"{call}: {_SCALE_LIMIT}, not {scale!r}")


def _runs(call, runs, seed, first_run):
    """runs, seed and first_run within the library's unsigned 64-bit range."""
    runs = _engine.integer(runs, call, "runs")
    seed = _engine.integer(seed, call, "seed", limit_text="2^64 - 1")
    first_run = _engine.integer(first_run, call, "first_run", limit_text="2^64 - 1")
    if runs and first_run + runs - 1 >= _engine.UNSIGNED_LIMIT:
        raise OverflowError(f"{call}: first_run + runs - 1 must be at most 2^64 - 1, "
                            f"not {first_run + runs - 1}")
    return runs, seed, first_run


def _scheduled(call, scheduler, chunk_runs, lists):
    """chunk_runs checked; numpy, or None for lists."""
    chunk_runs = _engine.integer(chunk_runs, call, "chunk_runs", 1)
    np = distributed.needs_numpy() if scheduler is not None else _engine.numpy_or_none(lists)
    return chunk_runs, np


def ssa(r, s, omega, n0, t_end, runs, seed=0, jobs=0, times=None, first_run=0, scheduler=None,
        chunk_runs=DASK_CHUNK_RUNS, with_events=False, lists=False):
    """Exact runs of the birth-death switch: n at t_end of runs runs from n0 for each parameter
    point, shaped as r, s, omega, n0 and t_end broadcast together followed by runs (numpy int64
    arrays; lists without numpy or with lists=True).

    times=[t0, t1, ...] (ascending; t_end then None) gives n at each of those times instead,
    shaped as the broadcast parameters followed by runs and len(times).
    seed and the run number i (first_run + 0, 1, ...) key run i's random stream: the same seed
    gives the same runs whatever jobs (threads, 0: all cores) and whatever the split.
    scheduler=a dask.distributed Client or a scheduler address computes the runs on its workers,
    chunk_runs runs a task, with the same bits. with_events=True gives SsaResult(n, events).
    """
    call = "ssa"
    runs, seed, first_run = _runs(call, runs, seed, first_run)
    jobs = _engine.jobs(jobs, call)
    if times is not None and t_end is not None:
        raise ValueError(f"{call}: give t_end or times, not both")
    if times is None and t_end is None:
        raise ValueError(f"{call}: t_end or times is needed")
    chunk_runs, np = _scheduled(call, scheduler, chunk_runs, lists)
    parameters = _rates(r, s, omega) + [("n0", n0, _engine.MOLECULES)]
    if times is None:
        flat, shape = _engine.broadcast(np, call, parameters + [("t_end", t_end, _engine.TIME)])
        per_point, tail = 1, (runs,)
    else:
        flat, shape = _engine.broadcast(np, call, parameters)
        times = _engine.real_list(times, call, "times", _engine.TIME)
        for earlier, later in zip(times, times[1:]):
            if later < earlier:
                raise ValueError(f"{call}: times must be ascending, not {earlier!r} then {later!r}")
        per_point, tail = len(times), (runs, len(times))
    _check_scale(np, call, flat)
    count = len(flat[0])
    if times is not None:
        flat.append(np.tile(np.asarray(times, dtype=np.float64), count) if np is not None
                    else array.array("d", times * count))
    if scheduler is not None:
        out = np.empty((count,) + tail, dtype=np.int64)
        events = 0
        if count and runs:
            def arguments_of(part, first, number):
                return part[:4] + [None if times is not None else part[4], times, number, seed,
                                   first_run + first, jobs]
            events = distributed.split_runs(scheduler, flat[:5] if times is None else flat[:4],
                                            runs, chunk_runs, _ssa_task, arguments_of, out)
        result = out.reshape(shape + tail)
        if lists:
            result = result.tolist()
        return SsaResult(result, events) if with_events else result
    out = _engine.buffer(np, count * runs * per_point, call, "q")
    events = ctypes.c_ulonglong(0)
    _engine.check(_engine.library().bswitch_ssa(
        count, *map(_engine.address, flat[:4]), per_point, _engine.address(flat[4]), runs, seed,
        first_run, _engine.address(out), ctypes.byref(events), jobs), call,
        too_large=_SCALE_LIMIT)
    result = _engine.shaped(np, out, shape + tail)
    return SsaResult(result, events.value) if with_events else result


def _ssa_task(r, s, omega, n0, t_end, times, runs, seed, first_run, jobs):
    """One block of an ensemble on a Dask worker: (n, events)."""
    result = ssa(r, s, omega, n0, t_end, runs, seed=seed, jobs=jobs, times=times,
                 first_run=first_run, with_events=True)
    return result.n, result.events


def first_passage(r, s, omega, n0, n_to, t_max, runs, seed=0, jobs=0, first_run=0, scheduler=None,
                  chunk_runs=DASK_CHUNK_RUNS, lists=False):
    """The time at which each of runs runs from n0 first reaches n_to, shaped as the broadcast
    parameters followed by runs; +inf for a run that had not arrived by t_max (the cap on
    simulated time, finite). The streams are those of ssa with the same seed."""
    call = "first_passage"
    runs, seed, first_run = _runs(call, runs, seed, first_run)
    jobs = _engine.jobs(jobs, call)
    chunk_runs, np = _scheduled(call, scheduler, chunk_runs, lists)
    flat, shape = _engine.broadcast(np, call, _rates(r, s, omega) + [
        ("n0", n0, _engine.MOLECULES), ("n_to", n_to, _engine.MOLECULES),
        ("t_max", t_max, _engine.TIME)])
    _check_scale(np, call, flat)
    count = len(flat[0])
    if scheduler is not None:
        out = np.empty((count, runs), dtype=np.float64)
        if count and runs:
            distributed.split_runs(scheduler, flat, runs, chunk_runs, _first_passage_task,
                                   lambda part, first, number: part + [number, seed,
                                                                       first_run + first, jobs],
                                   out)
        result = out.reshape(shape + (runs,))
        return result.tolist() if lists else result
    out = _engine.buffer(np, count * runs, call)
    _engine.check(_engine.library().bswitch_first_passage(
        count, *map(_engine.address, flat), runs, seed, first_run, _engine.address(out), None,
        None, jobs), call, too_large=_SCALE_LIMIT)
    return _engine.shaped(np, out, shape + (runs,))


def _first_passage_task(r, s, omega, n0, n_to, t_max, runs, seed, first_run, jobs):
    """One block of first passages on a Dask worker: (times, 0)."""
    return first_passage(r, s, omega, n0, n_to, t_max, runs, seed=seed, jobs=jobs,
                         first_run=first_run), 0


def _point(call, r, s, omega, counts=()):
    """One parameter point and its molecule numbers, checked: [r, s, omega, counts...]."""
    parameters = _rates(r, s, omega) + [(name, value, _engine.MOLECULES) for name, value in counts]
    values = [_engine.checked(value, call, name, rule_) for name, value, rule_ in parameters]
    _check_scale(None, call, [[v] for v in values[:3]])
    return values


def stationary_distribution(r, s, omega, lists=False):
    """pi(0), ..., pi(N): the stationary distribution of n, cut where the neglected tail mass is
    below 1e-15 and normalised over the states kept; each value within a relative
    1e-15 + 3.2e-15 (N + 1) of the exact one (values below 2^-1000 are 0)."""
    call = "stationary_distribution"
    r, s, omega = _point(call, r, s, omega)
    library = _engine.library()
    count = ctypes.c_size_t(0)
    _engine.check(library.bswitch_stationary_distribution(r, s, omega, None, 0,
                                                          ctypes.byref(count)), call,
                  too_large=_STATES_LIMIT)
    np = _engine.numpy_or_none(lists)
    pi = _engine.buffer(np, count.value, call)
    _engine.check(library.bswitch_stationary_distribution(r, s, omega, _engine.address(pi),
                                                          count.value, ctypes.byref(count)),
                  call, too_large=_STATES_LIMIT)
    return pi if np is not None else pi.tolist()


def stationary_modes(r, s, omega):
    """The local maxima of the stationary distribution, ascending: [low] or [low, high]."""
    call = "stationary_modes"
    r, s, omega = _point(call, r, s, omega)
    modes = array.array("q", bytes(8 * 4))
    count = ctypes.c_size_t(0)
    _engine.check(_engine.library().bswitch_stationary_modes(
        r, s, omega, _engine.address(modes), 4, ctypes.byref(count)), call,
        too_large=_STATES_LIMIT)
    return modes[:count.value].tolist()


def mean_first_passage(r, s, omega, n_from, n_to):
    """The exact mean time the chain takes from n_from to first reach n_to."""
    call = "mean_first_passage"
    r, s, omega, n_from, n_to = _point(call, r, s, omega, (("n_from", n_from), ("n_to", n_to)))
    time = ctypes.c_double(0)
    _engine.check(_engine.library().bswitch_mean_first_passage(
        r, s, omega, n_from, n_to, ctypes.byref(time)), call, too_large=_STATES_LIMIT)
    return time.value


def stationary_mean(pi):
    """The mean of n under a distribution pi(0), pi(1), ... (a helper for the figures)."""
    return math.fsum(n * p for n, p in enumerate(pi))
