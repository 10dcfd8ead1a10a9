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

Under a stimulus that changes in time, stimulus= takes the place of s (s=None): a protocol
(an object with the knots' times t and values s, such as the package's protocols, or a pair
(t, s) of sequences), or a list of them broadcast with the other parameters. Production is then
omega (s(t) + x^2/(1 + x^2)): each waiting time solves the integral of the total rate = -log(u)
exactly across the knots, with the same streams; s(t) must be >= 0 (every knot's value), and
s = 0 is allowed. A number for stimulus (or s) keeps the constant-rate runs, every bit.

    ssa(r, None, omega, n0, t_end, runs, stimulus=protocol)
    first_passage(r, None, omega, n0, n_to, t_max, runs, stimulus=protocol)
    hysteresis_jumps(r, omega, s_low, s_high, rate, runs)   where noisy loops jump, up and down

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
import numbers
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


class _Knots(ctypes.Structure):
    """struct bswitch_protocol: the knots' times and values and their number."""
    _fields_ = [("t", ctypes.c_void_p), ("s", ctypes.c_void_p), ("knots", ctypes.c_size_t)]


def _numbers(value):
    """Whether value is a sequence (not a string) of real numbers."""
    if isinstance(value, (str, bytes)) or not hasattr(value, "__len__"):
        return False
    return all(isinstance(v, numbers.Real) and not isinstance(v, bool) for v in value)


def _constant(value):
    """Whether a stimulus is constant: a number, or numbers (an array or nested sequences),
    not protocols."""
    kind = getattr(getattr(value, "dtype", None), "kind", None)
    if isinstance(value, numbers.Real) or (kind is not None and kind in "biuf"):
        return True
    if isinstance(value, (list, tuple)):
        return not any(_protocol_knots(item) is not None for item in value)
    return False


def _protocol_knots(value):
    """(times, values) of a protocol given as an object with t and s, or a pair (t, s) of
    sequences of numbers; None for anything else."""
    t, s = getattr(value, "t", None), getattr(value, "s", None)
    if t is None or s is None:
        if not (isinstance(value, tuple) and len(value) == 2 and _numbers(value[0])
                and _numbers(value[1])):
            return None
        t, s = value
    return t, s


def _checked_knots(call, knots):
    """A protocol's knots as two lists of floats: as many times as values, at least one,
    finite, times ascending, values from 0 to 2^40 (s(t) >= 0 everywhere)."""
    t = _engine.real_list(knots[0], call, "stimulus times", _engine.rule("finite", finite=True))
    s = _engine.real_list(knots[1], call, "stimulus values", _STIMULUS_VALUE)
    if len(t) != len(s):
        raise ValueError(f"{call}: a stimulus protocol has {len(t)} times and {len(s)} values")
    for earlier, later in zip(t, t[1:]):
        if later < earlier:
            raise ValueError(f"{call}: stimulus times must not descend, not {earlier!r} then "
                             f"{later!r}")
    return t, s


_STIMULUS_VALUE = _engine.rule(f"finite, at least 0 and at most 2^40 ({_engine.NOISE_MAX_SCALE})",
                               low=0.0, high=float(_engine.NOISE_MAX_SCALE), finite=True,
                               overflow=True)
_PROTOCOL_INDEX = _engine.rule("a protocol", low=0, integral=True)


class _Stimuli:
    """The protocols of a call: their knots, and for the broadcaster the index of each
    point's protocol (a number for one protocol, a list for several)."""

    def __init__(self, call, stimulus):
        one = _protocol_knots(stimulus)
        if one is not None:
            self.knots, self.index = [_checked_knots(call, one)], 0
            return
        if isinstance(stimulus, (str, bytes)) or not hasattr(stimulus, "__len__") or not len(stimulus):
            raise TypeError(f"{call}: stimulus must be a number, a protocol or a list of "
                            f"protocols, not {stimulus!r:.40}")
        self.knots = []
        for item in stimulus:
            knots = _protocol_knots(item)
            if knots is None:
                raise TypeError(f"{call}: stimulus must be a number, a protocol or a list of "
                                f"protocols; {item!r:.40} is not a protocol")
            self.knots.append(_checked_knots(call, knots))
        self.index = list(range(len(self.knots)))

    def largest(self, np, index):
        """Each point's largest stimulus value, for the scale limits."""
        top = [max(s) for _, s in self.knots]
        if np is not None:
            return np.asarray(top, dtype=np.float64)[index]
        return array.array("d", [top[i] for i in index])

    def structs(self, index):
        """struct bswitch_protocol for each point (its buffers kept with it)."""
        self._buffers = [(array.array("d", t), array.array("d", s)) for t, s in self.knots]
        base = [_Knots(t.buffer_info()[0], s.buffer_info()[0], len(t)) for t, s in self._buffers]
        index = list(index)
        structs = (_Knots * max(1, len(index)))()
        for i, k in enumerate(index):
            structs[i] = base[k]
        return structs

    def of_points(self, index):
        """The protocols of the given points, as (t, s) pairs of lists (for a Dask task)."""
        return [tuple(self.knots[int(k)]) for k in index]


def _split_stimulus(call, s, stimulus):
    """(s, None) for constant stimuli (s, or a number or numbers given as stimulus), or
    (None, _Stimuli) for protocols."""
    if stimulus is None:
        return s, None
    if s is not None:
        raise ValueError(f"{call}: give s or stimulus, not both")
    if _protocol_knots(stimulus) is None and _constant(stimulus):
        return stimulus, None
    return None, _Stimuli(call, stimulus)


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
        chunk_runs=DASK_CHUNK_RUNS, with_events=False, lists=False, stimulus=None):
    """Exact runs of the birth-death switch: n at t_end of runs runs from n0 for each parameter
    point, shaped as r, s, omega, n0 and t_end broadcast together followed by runs (numpy int64
    arrays; lists without numpy or with lists=True).

    times=[t0, t1, ...] (ascending; t_end then None) gives n at each of those times instead,
    shaped as the broadcast parameters followed by runs and len(times).
    seed and the run number i (first_run + 0, 1, ...) key run i's random stream: the same seed
    gives the same runs whatever jobs (threads, 0: all cores) and whatever the split.
    scheduler=a dask.distributed Client or a scheduler address computes the runs on its workers,
    chunk_runs runs a task, with the same bits. with_events=True gives SsaResult(n, events).
    stimulus=a protocol (or a list of them, broadcast as a parameter), with s=None: the runs
    under s(t) (see the module's help); a number there is a constant s.
    """
    call = "ssa"
    s, stimuli = _split_stimulus(call, s, stimulus)
    runs, seed, first_run = _runs(call, runs, seed, first_run)
    jobs = _engine.jobs(jobs, call)
    if times is not None and t_end is not None:
        raise ValueError(f"{call}: give t_end or times, not both")
    if times is None and t_end is None:
        raise ValueError(f"{call}: t_end or times is needed")
    chunk_runs, np = _scheduled(call, scheduler, chunk_runs, lists)
    parameters = _rates_under(r, s, stimuli, omega) + [("n0", n0, _engine.MOLECULES)]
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
    _check_scale_under(np, call, flat, stimuli)
    count = len(flat[0])
    if times is not None:
        flat.append(np.tile(np.asarray(times, dtype=np.float64), count) if np is not None
                    else array.array("d", times * count))
    if scheduler is not None:
        out = np.empty((count,) + tail, dtype=np.int64)
        events = 0
        if count and runs:
            def arguments_of(part, first, number):
                return _task_rates(part, stimuli) + [part[3], None if times is not None else part[4],
                                                     times, number, seed, first_run + first, jobs,
                                                     _task_stimulus(part, stimuli)]
            events = distributed.split_runs(scheduler, flat[:5] if times is None else flat[:4],
                                            runs, chunk_runs, _ssa_task, arguments_of, out)
        result = out.reshape(shape + tail)
        if lists:
            result = result.tolist()
        return SsaResult(result, events) if with_events else result
    out = _engine.buffer(np, count * runs * per_point, call, "q")
    events = ctypes.c_ulonglong(0)
    if stimuli is None:
        status = _engine.library().bswitch_ssa(
            count, *map(_engine.address, flat[:4]), per_point, _engine.address(flat[4]), runs,
            seed, first_run, _engine.address(out), ctypes.byref(events), jobs)
    else:
        status = _engine.library().bswitch_run_ssa(
            count, _engine.address(flat[0]), None, stimuli.structs(flat[1]),
            *map(_engine.address, flat[2:4]), per_point, _engine.address(flat[4]), runs, seed,
            first_run, _engine.address(out), ctypes.byref(events), jobs)
    _engine.check(status, call, too_large=_SCALE_LIMIT)
    result = _engine.shaped(np, out, shape + tail)
    return SsaResult(result, events.value) if with_events else result


def _ssa_task(r, s, omega, n0, t_end, times, runs, seed, first_run, jobs, stimulus=None):
    """One block of an ensemble on a Dask worker: (n, events)."""
    result = ssa(r, s, omega, n0, t_end, runs, seed=seed, jobs=jobs, times=times,
                 first_run=first_run, with_events=True, stimulus=stimulus)
    return result.n, result.events


def first_passage(r, s, omega, n0, n_to, t_max, runs, seed=0, jobs=0, first_run=0, scheduler=None,
                  chunk_runs=DASK_CHUNK_RUNS, lists=False, stimulus=None):
    """The time at which each of runs runs from n0 first reaches n_to, shaped as the broadcast
    parameters followed by runs; +inf for a run that had not arrived by t_max (the cap on
    simulated time, finite). The streams are those of ssa with the same seed; stimulus= as
    for ssa."""
    call = "first_passage"
    s, stimuli = _split_stimulus(call, s, stimulus)
    runs, seed, first_run = _runs(call, runs, seed, first_run)
    jobs = _engine.jobs(jobs, call)
    chunk_runs, np = _scheduled(call, scheduler, chunk_runs, lists)
    flat, shape = _engine.broadcast(np, call, _rates_under(r, s, stimuli, omega) + [
        ("n0", n0, _engine.MOLECULES), ("n_to", n_to, _engine.MOLECULES),
        ("t_max", t_max, _engine.TIME)])
    _check_scale_under(np, call, flat, stimuli)
    count = len(flat[0])
    if scheduler is not None:
        out = np.empty((count, runs), dtype=np.float64)
        if count and runs:
            distributed.split_runs(scheduler, flat, runs, chunk_runs, _first_passage_task,
                                   lambda part, first, number: _task_rates(part, stimuli) + part[3:] + [
                                       number, seed, first_run + first, jobs,
                                       _task_stimulus(part, stimuli)],
                                   out)
        result = out.reshape(shape + (runs,))
        return result.tolist() if lists else result
    out = _engine.buffer(np, count * runs, call)
    if stimuli is None:
        status = _engine.library().bswitch_first_passage(
            count, *map(_engine.address, flat), runs, seed, first_run, _engine.address(out), None,
            None, jobs)
    else:
        status = _engine.library().bswitch_run_first_passage(
            count, _engine.address(flat[0]), None, stimuli.structs(flat[1]),
            *map(_engine.address, flat[2:]), runs, seed, first_run, _engine.address(out), None,
            None, jobs)
    _engine.check(status, call, too_large=_SCALE_LIMIT)
    return _engine.shaped(np, out, shape + (runs,))


def _first_passage_task(r, s, omega, n0, n_to, t_max, runs, seed, first_run, jobs, stimulus=None):
    """One block of first passages on a Dask worker: (times, 0)."""
    return first_passage(r, s, omega, n0, n_to, t_max, runs, seed=seed, jobs=jobs,
                         first_run=first_run, stimulus=stimulus), 0


def _rates_under(r, s, stimuli, omega):
    """The rates' parameters, with each point's protocol number in place of s under protocols."""
    if stimuli is None:
        return _rates(r, s, omega)
    return [("r", r, _engine.POSITIVE), ("stimulus", stimuli.index, _PROTOCOL_INDEX),
            ("omega", omega, _engine.NOISE_SCALE)]


def _check_scale_under(np, call, flat, stimuli):
    """_check_scale with each point's largest stimulus value for s under protocols."""
    if stimuli is None:
        _check_scale(np, call, flat)
    else:
        _check_scale(np, call, [flat[0], stimuli.largest(np, flat[1]), flat[2]])


def _task_rates(part, stimuli):
    """r, s, omega of a Dask task's points (s None under protocols)."""
    return [part[0], None if stimuli is not None else part[1], part[2]]


def _task_stimulus(part, stimuli):
    """The protocols of a Dask task's points, or None."""
    return None if stimuli is None else stimuli.of_points(part[1])


HysteresisJumps = namedtuple("HysteresisJumps", "rate s_up s_down t_up t_down")
HysteresisJumps.__doc__ = ("Where noisy runs through the hysteresis loop jumped: for each rate, s "
                           "and t at each run's upward and downward jump (NaN: no such jump by "
                           "the end of the loop).")


def _triangle(s_low, s_high, rate):
    """The hysteresis loop's knots from t = 0: s_low, up to s_high at |ds/dt| = rate, back down
    to s_low, each stretch (s_high - s_low) / rate long."""
    d = (s_high - s_low) / rate
    return [0.0, 0.0 + d, (0.0 + d) + d], [s_low, s_high, s_low]


def _triangle_value(knots, t):
    """s at t (a numpy array) on the loop: s_a + (t - t_a) m on its stretch, s_low after it."""
    import numpy
    (t0, t1, t2), (s0, s1, s2) = knots
    up, down = (s1 - s0) / (t1 - t0), (s2 - s1) / (t2 - t1)
    return numpy.where(t < t1, s0 + (t - t0) * up, numpy.where(t < t2, s1 + (t - t1) * down, s2))


def hysteresis_jumps(r, omega, s_low, s_high, rate, runs, x_up=None, x_down=None, n0=None,
                     hold=100.0, seed=0, jobs=0, first_run=0):
    """Where the noisy switch jumps in the hysteresis loop: under the triangle protocol from
    s_low at t = 0 up to s_high at |ds/dt| = rate and back down to s_low, runs exact runs at
    size omega from n0 (default: omega times the low steady state at s_low, rounded). A run's
    upward jump is the first time x = n / omega reaches x_up, its downward jump the first time
    after both that and the turn at s_high that x is at x_down or below. x_up and x_down default
    to the x of r's folds: x_up to the fold where the high state vanishes (the larger x; above
    it a run is past the unstable state at every s of the loop), x_down to the fold where the
    low state vanishes (the smaller x). rate may be a list of rates. The runs go on for hold
    time units after the loop (at s_low), so that a fast loop's late jumps are seen.

    Returns HysteresisJumps(rate, s_up, s_down, t_up, t_down), numpy arrays shaped (runs,) for
    one rate and (rates, runs) for a list; NaN where a run did not jump by the end of the hold.
    A fast loop's upward jump may come after the turn, on the way down.
    The streams are those of ssa with the same seed (run i of every rate draws the same
    numbers)."""
    call = "hysteresis_jumps"
    import numpy as np
    from . import analysis
    rates = _engine.real_list([rate] if _engine.is_scalar(rate, call, "rate") else rate, call,
                              "rate", _engine.POSITIVE)
    r = _engine.checked(r, call, "r", _engine.POSITIVE)
    omega = _engine.checked(omega, call, "omega", _engine.NOISE_SCALE)
    s_low = _engine.checked(s_low, call, "s_low", _STIMULUS_VALUE)
    s_high = _engine.checked(s_high, call, "s_high", _STIMULUS_VALUE)
    if not s_high > s_low:
        raise ValueError(f"{call}: s_high must be above s_low, not {s_high!r} <= {s_low!r}")
    runs, seed, first_run = _runs(call, runs, seed, first_run)
    jobs = _engine.jobs(jobs, call)
    if x_up is None or x_down is None:
        folds = analysis.fold_points(r)
        if len(folds) != 2:
            raise ValueError(f"{call}: r = {r!r} has no folds (it is not bistable for any s); "
                             f"give x_up and x_down")
        x_up = folds[0][0] if x_up is None else x_up
        x_down = folds[1][0] if x_down is None else x_down
    hold = _engine.checked(hold, call, "hold", _engine.TIME)
    x_up = _engine.checked(x_up, call, "x_up", _engine.TIME)
    x_down = _engine.checked(x_down, call, "x_down", _engine.TIME)
    n_up, n_down = math.ceil(x_up * omega), math.floor(x_down * omega)
    if not n_down < n_up:
        raise ValueError(f"{call}: x_down must lie below x_up, not {x_down!r} and {x_up!r}")
    if n0 is None:
        n0 = round(analysis.equilibria(r, s_low)[0].x * omega)
    knots = [_triangle(s_low, s_high, v) for v in rates]
    for t, _ in knots:
        if not all(math.isfinite(v) for v in t + [t[2] + hold]):
            raise OverflowError(f"{call}: the loop at rate {rate!r} lasts longer than the "
                                f"largest double")
    stimuli = _Stimuli(call, knots)
    points = len(rates)
    flat, _ = _engine.broadcast(np, call, [
        ("r", [r] * points, _engine.POSITIVE), ("stimulus", stimuli.index, _PROTOCOL_INDEX),
        ("omega", [omega] * points, _engine.NOISE_SCALE), ("n0", [n0] * points, _engine.MOLECULES),
        ("n_up", [n_up] * points, _engine.MOLECULES), ("n_down", [n_down] * points, _engine.MOLECULES),
        ("t_turn", [t[1] for t, _ in knots], _engine.TIME),
        ("t_max", [t[2] + hold for t, _ in knots], _engine.TIME)])
    _check_scale_under(np, call, flat, stimuli)
    up = _engine.buffer(np, points * runs, call)
    down = _engine.buffer(np, points * runs, call)
    _engine.check(_engine.library().bswitch_run_jumps(
        points, _engine.address(flat[0]), stimuli.structs(flat[1]),
        *map(_engine.address, flat[2:]), runs, seed, first_run, _engine.address(up),
        _engine.address(down), None, jobs), call, too_large=_SCALE_LIMIT)
    up, down = up.reshape(points, runs), down.reshape(points, runs)
    up[np.isinf(up)] = np.nan
    down[np.isinf(down)] = np.nan
    s_up = np.stack([_triangle_value(k, up[i]) for i, k in enumerate(knots)])
    s_down = np.stack([_triangle_value(k, down[i]) for i, k in enumerate(knots)])
    if _engine.is_scalar(rate, call, "rate"):
        return HysteresisJumps(rates[0], s_up[0], s_down[0], up[0], down[0])
    return HysteresisJumps(np.asarray(rates), s_up, s_down, up, down)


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
