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
"""

import array
import ctypes
import importlib.util
import math
from collections import namedtuple

from . import _engine

try:
    _NUMPY_INSTALLED = importlib.util.find_spec("numpy") is not None
except (ImportError, ValueError):
    _NUMPY_INSTALLED = False

# The largest omega, omega (1 + s) / r and molecule number the library takes.
MAX_SCALE = 2.0 ** 40
# Runs one Dask task computes, by default.
DASK_CHUNK_RUNS = 10000

SsaResult = namedtuple("SsaResult", "n events")
SsaResult.__doc__ = "Molecule numbers of an ensemble and the number of reaction events simulated."

_declared = None


def _library():
    """The engine library with the noise functions declared."""
    global _declared
    library = _engine.library()
    if _declared is not library:
        double, size, integer = ctypes.c_double, ctypes.c_size_t, ctypes.c_int
        longlong, ulonglong = ctypes.c_longlong, ctypes.c_ulonglong
        p_double, p_longlong = ctypes.c_void_p, ctypes.c_void_p
        p_ulonglong, p_size = ctypes.POINTER(ulonglong), ctypes.POINTER(size)
        library.bswitch_ssa.argtypes = [size, p_double, p_double, p_double, p_longlong, size, p_double,
                                        size, ulonglong, ulonglong, p_longlong, p_ulonglong, integer]
        library.bswitch_first_passage.argtypes = [size, p_double, p_double, p_double, p_longlong,
                                                  p_longlong, p_double, size, ulonglong, ulonglong,
                                                  p_double, p_ulonglong, p_ulonglong, integer]
        library.bswitch_stationary_distribution.argtypes = [double, double, double, p_double, size,
                                                            p_size]
        library.bswitch_stationary_modes.argtypes = [double, double, double, p_longlong, size, p_size]
        library.bswitch_mean_first_passage.argtypes = [double, double, double, longlong, longlong,
                                                       ctypes.POINTER(double)]
        for name in ("bswitch_ssa", "bswitch_first_passage", "bswitch_stationary_distribution",
                     "bswitch_stationary_modes", "bswitch_mean_first_passage"):
            getattr(library, name).restype = integer
        _declared = library
    return library


def _check(status, what):
    _library()
    _engine.check(status, what)


def _numpy(lists):
    if lists or not _NUMPY_INSTALLED:
        return None
    import numpy
    return numpy


def _address(buffer):
    interface = getattr(buffer, "__array_interface__", None)
    if interface is not None:
        return interface["data"][0]
    return buffer.buffer_info()[0]


class _Points:
    """Parameters broadcast together: flat contiguous buffers (typecode 'd' or 'q') and the shape."""

    def __init__(self, np, values):
        # values: [(name, value, typecode)]
        if np is not None:
            arrays = np.broadcast_arrays(*(self._numpy_array(np, name, v, code)
                                           for name, v, code in values))
            self.shape = arrays[0].shape
            self.flat = [np.ascontiguousarray(a.reshape(-1)) for a in arrays]
        else:
            length = None
            for name, v, _ in values:
                if not isinstance(v, (int, float)):
                    if length is not None and len(v) != length:
                        raise ValueError(f"{name} has {len(v)} values where another argument "
                                         f"has {length}")
                    length = len(v)
            self.shape = () if length is None else (length,)
            count = 1 if length is None else length
            self.flat = [array.array(code, [_convert(name, item, code) for item in
                                            (v if not isinstance(v, (int, float)) else [v] * count)])
                         for name, v, code in values]
        self.count = len(self.flat[0])

    @staticmethod
    def _numpy_array(np, name, v, code):
        if code == "d":
            return np.asarray(v, dtype=np.float64)
        a = np.asarray(v)
        if a.dtype.kind == "f":
            if not np.all(np.floor(a) == a):
                raise ValueError(f"{name} must be whole molecule numbers")
        elif a.dtype.kind not in "iub":
            raise ValueError(f"{name} must be whole molecule numbers")
        return a.astype(np.int64)


def _convert(name, item, code):
    if code == "d":
        return float(item)
    if isinstance(item, float):
        if not item.is_integer():
            raise ValueError(f"{name} must be whole molecule numbers")
        return int(item)
    return int(item)


def _buffer(np, code, n):
    if np is not None:
        return np.empty(n, dtype=np.float64 if code == "d" else np.int64)
    return array.array(code, bytes(8 * n))


def _times_list(times):
    values = [float(t) for t in times]
    if not values:
        raise ValueError("times is empty")
    return values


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
    runs = _whole(runs, "runs")
    seed, first_run = _whole(seed, "seed"), _whole(first_run, "first_run")
    if times is not None and t_end is not None:
        raise ValueError("give t_end or times, not both")
    if times is None and t_end is None:
        raise ValueError("t_end or times is needed")
    if scheduler is not None:
        from . import distributed
        return distributed.ssa(scheduler, r, s, omega, n0, t_end, runs, seed=seed, jobs=jobs,
                               times=times, first_run=first_run, chunk_runs=chunk_runs,
                               with_events=with_events, lists=lists)
    np = _numpy(lists)
    if times is None:
        points = _Points(np, [("r", r, "d"), ("s", s, "d"), ("omega", omega, "d"), ("n0", n0, "q"),
                              ("t_end", t_end, "d")])
        flat_times, per_point = points.flat[4], 1
        tail = (runs,)
    else:
        points = _Points(np, [("r", r, "d"), ("s", s, "d"), ("omega", omega, "d"), ("n0", n0, "q")])
        per_point_times = _times_list(times)
        per_point = len(per_point_times)
        flat_times = (np.tile(np.asarray(per_point_times, dtype=np.float64), points.count)
                      if np is not None else array.array("d", per_point_times * points.count))
        tail = (runs, per_point)
    out = _buffer(np, "q", points.count * runs * per_point)
    events = ctypes.c_ulonglong(0)
    status = _library().bswitch_ssa(points.count, *map(_address, points.flat[:4]), per_point,
                                    _address(flat_times), runs, seed, first_run, _address(out),
                                    ctypes.byref(events), int(jobs))
    _check(status, "ssa")
    result = _shaped(np, out, points.shape + tail)
    return SsaResult(result, events.value) if with_events else result


def first_passage(r, s, omega, n0, n_to, t_max, runs, seed=0, jobs=0, first_run=0, scheduler=None,
                  chunk_runs=DASK_CHUNK_RUNS, lists=False):
    """The time at which each of runs runs from n0 first reaches n_to, shaped as the broadcast
    parameters followed by runs; +inf for a run that had not arrived by t_max (the cap on
    simulated time). The streams are those of ssa with the same seed."""
    runs = _whole(runs, "runs")
    seed, first_run = _whole(seed, "seed"), _whole(first_run, "first_run")
    if scheduler is not None:
        from . import distributed
        return distributed.first_passage(scheduler, r, s, omega, n0, n_to, t_max, runs, seed=seed,
                                         jobs=jobs, first_run=first_run, chunk_runs=chunk_runs,
                                         lists=lists)
    np = _numpy(lists)
    points = _Points(np, [("r", r, "d"), ("s", s, "d"), ("omega", omega, "d"), ("n0", n0, "q"),
                          ("n_to", n_to, "q"), ("t_max", t_max, "d")])
    out = _buffer(np, "d", points.count * runs)
    status = _library().bswitch_first_passage(points.count, *map(_address, points.flat), runs, seed,
                                              first_run, _address(out), None, None, int(jobs))
    _check(status, "first_passage")
    return _shaped(np, out, points.shape + (runs,))


def stationary_distribution(r, s, omega, lists=False):
    """pi(0), ..., pi(N): the stationary distribution of n, cut where the neglected tail mass is
    below 1e-15 and normalised over the states kept; each value within a relative
    1e-15 + 3.2e-15 (N + 1) of the exact one (values below 2^-1000 are 0)."""
    library = _library()
    count = ctypes.c_size_t(0)
    r, s, omega = float(r), float(s), float(omega)
    _check(library.bswitch_stationary_distribution(r, s, omega, None, 0, ctypes.byref(count)),
           "stationary_distribution")
    np = _numpy(lists)
    pi = _buffer(np, "d", count.value)
    _check(library.bswitch_stationary_distribution(r, s, omega, _address(pi), count.value,
                                                   ctypes.byref(count)), "stationary_distribution")
    return pi if np is not None else pi.tolist()


def stationary_modes(r, s, omega):
    """The local maxima of the stationary distribution, ascending: [low] or [low, high]."""
    modes = array.array("q", bytes(8 * 4))
    count = ctypes.c_size_t(0)
    _check(_library().bswitch_stationary_modes(float(r), float(s), float(omega), _address(modes),
                                               4, ctypes.byref(count)), "stationary_modes")
    return modes[:count.value].tolist()


def mean_first_passage(r, s, omega, n_from, n_to):
    """The exact mean time the chain takes from n_from to first reach n_to."""
    time = ctypes.c_double(0)
    _check(_library().bswitch_mean_first_passage(float(r), float(s), float(omega),
                                                 _whole(n_from, "n_from"), _whole(n_to, "n_to"),
                                                 ctypes.byref(time)), "mean_first_passage")
    return time.value


def _whole(value, name):
    if isinstance(value, float) and value.is_integer():
        return int(value)
    if isinstance(value, bool) or not hasattr(value, "__index__"):
        raise ValueError(f"{name} must be a whole number")
    value = value.__index__()
    if value < 0:
        raise ValueError(f"{name} must not be negative")
    return value


def _shaped(np, out, shape):
    if np is not None:
        return out.reshape(shape)
    values = out.tolist()
    for size in reversed(shape[1:]):
        values = [values[i:i + size] for i in range(0, len(values), size)]
    return values if shape else values[0]


def stationary_mean(pi):
    """The mean of n under a distribution pi(0), pi(1), ... (a helper for the figures)."""
    return math.fsum(n * p for n, p in enumerate(pi))
