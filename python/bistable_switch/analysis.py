"""Steady states, folds and the cusp of dx/dt = s - r x + x^2/(1+x^2), from the engine library.

Multiplying the rate by -(1+x^2) turns its zeros into the real roots of the
cubic p(x) = r x^3 - (1+s) x^2 + r x - s. The library decides how many there
are and their kinds exactly (integer arithmetic on the binary64 parameters) and
gives each root rounded to the nearest double: a state is STABLE where the rate
falls through it, UNSTABLE where it rises, FOLD at a double root, which binary64
parameters reach only at (r, s) = (0, 0) and (+-1/2, 0). A NaN parameter gives
one state NaN of kind NOT_A_NUMBER (stable_count -1). The parameters are taken
as given: a subnormal r or s is not flushed to zero, although a run of the
integrator, which flushes, sees it as zero.

The folds, where two states meet, lie for x > 0 at r = 2x/(1+x^2)^2 and
s = x^2 (1-x^2)/(1+x^2)^2. The fold curve's two branches meet at the cusp
x = 1/sqrt(3), r = 3 sqrt(3)/8, s = 1/8; for 0 < r below the cusp the switch is
bistable for s strictly between the two folds.

On the fold curve s is negative for x > 1: the high state's fold lies at s >= 0
only where x <= 1, that is r >= 1/2. So within s >= 0, where s is a stimulus,
the switch returns to its low state when s falls back to 0 only for
1/2 < r < 3 sqrt(3)/8; for r < 1/2 it stays high.

r, s and x may be numbers or arrays (numpy) that broadcast together, or
sequences of equal length without numpy; results keep the inputs' shape.
"""

import array
import ctypes
import importlib.util
import math
import numbers
from collections import namedtuple
from dataclasses import dataclass

from . import _engine

STABLE = "stable"
UNSTABLE = "unstable"
FOLD = "fold"  # a double root: the rate touches zero without changing sign
NOT_A_NUMBER = "nan"  # the kind of the state given for a NaN parameter
_KINDS = {1: STABLE, 2: UNSTABLE, 3: FOLD}

# The cusp as the library gives it (bswitch_cusp), each value rounded to nearest.
CUSP_X = float.fromhex("0x1.279a74590331cp-1")  # 1/sqrt(3)
CUSP_R = float.fromhex("0x1.4c8dc2e42398p-1")   # 3 sqrt(3)/8
CUSP_S = 0.125

StateTable = namedtuple("StateTable", "x kind count")
StateTable.__doc__ = ("The states of many (r, s): x and kind (1 stable, 2 unstable, 3 fold, 0 none) "
                      "with a last axis of 3, ascending, NaN and 0 in unused places; count of them, "
                      "-1 where r or s is NaN.")
FoldTable = namedtuple("FoldTable", "x s count")
FoldTable.__doc__ = ("The folds at many r: x and s with a last axis of 2, ascending in s, NaN in unused "
                     "places; count of them (2 for 0 < |r| < the cusp's r, 1 at r = 0, -1 for NaN).")

try:
    _NUMPY_INSTALLED = importlib.util.find_spec("numpy") is not None
except (ImportError, ValueError):
    _NUMPY_INSTALLED = False


@dataclass(frozen=True)
class Equilibrium:
    x: float
    kind: str  # STABLE, UNSTABLE, FOLD, or NOT_A_NUMBER


def rate(r, s, x):
    """dx/dt at x, in plain binary64 arithmetic."""
    return s - r * x + x * x / (1.0 + x * x)


def rate_slope(r, x):
    """d(dx/dt)/dx at x; a simple steady state is stable where it is negative."""
    q = 1.0 + x * x
    return -r + 2.0 * x / (q * q)


def equilibria(r, s):
    """The steady states for the numbers r and s, ascending, each an Equilibrium."""
    table = steady_state_table(float(r), float(s), lists=True)
    if table.count < 0:
        return [Equilibrium(math.nan, NOT_A_NUMBER)]
    return [Equilibrium(table.x[i], _KINDS[table.kind[i]]) for i in range(table.count)]


def steady_state_table(r, s, lists=False):
    """StateTable of the steady states at each (r, s), which broadcast together; for two
    numbers the fields are a list of 3, a list of 3 and an int."""
    np = _numpy(lists)
    (r_values, s_values), shape = _broadcast(np, r, s)
    n = len(r_values)
    x, kind, count = _doubles(np, 3 * n), _ints(np, 3 * n), _ints(np, n)
    if n:
        _check(_solver().bswitch_steady_states_many(n, _pointer(r_values), _pointer(s_values),
                                                   _pointer(x), _int_pointer(kind),
                                                   _int_pointer(count)))
    if shape == ():
        return StateTable(list(x), list(kind), int(count[0]))
    if np is not None:
        return StateTable(x.reshape(shape + (3,)), kind.reshape(shape + (3,)), count.reshape(shape))
    return StateTable([list(x[3 * i:3 * i + 3]) for i in range(n)],
                      [list(kind[3 * i:3 * i + 3]) for i in range(n)], list(count))


def stable_count(r, s, lists=False):
    """How many stable steady states at each (r, s), in their broadcast shape (an int for two
    numbers); -1 where r or s is NaN."""
    table = steady_state_table(r, s, lists)
    if isinstance(table.count, int):
        return table.count if table.count < 0 else table.kind.count(1)
    np = _numpy(lists)
    if np is not None:
        counts = np.count_nonzero(table.kind == 1, axis=-1)
        return np.where(table.count < 0, -1, counts)
    return [c if c < 0 else k.count(1) for c, k in zip(table.count, table.kind)]


def fold_table(r, lists=False):
    """FoldTable of the folds at each r; for a number the fields are a list of 2, a list of 2
    and an int."""
    np = _numpy(lists)
    (r_values,), shape = _broadcast(np, r)
    n = len(r_values)
    x, s, count = _doubles(np, 2 * n), _doubles(np, 2 * n), _ints(np, n)
    if n:
        _check(_solver().bswitch_folds_many(n, _pointer(r_values), _pointer(x), _pointer(s),
                                            _int_pointer(count)))
    if shape == ():
        return FoldTable(list(x), list(s), int(count[0]))
    if np is not None:
        return FoldTable(x.reshape(shape + (2,)), s.reshape(shape + (2,)), count.reshape(shape))
    return FoldTable([list(x[2 * i:2 * i + 2]) for i in range(n)],
                     [list(s[2 * i:2 * i + 2]) for i in range(n)], list(count))


def fold_points(r):
    """[(x, s)] of the folds at the number r, ascending in s: for 0 < r < the cusp's r the high
    state's fold (the lower s) and then the low state's; [] elsewhere for r > 0."""
    table = fold_table(float(r), lists=True)
    return [(table.x[i], table.s[i]) for i in range(max(table.count, 0))]


def fold_window(r):
    """(s_low, s_high), the folds at the number r between which the switch is bistable, or
    None (r <= 0, r at or beyond the cusp's r, or NaN)."""
    table = fold_table(float(r), lists=True)
    if table.count != 2 or not float(r) > 0.0:
        return None
    return table.s[0], table.s[1]


def fold_point(x, lists=False):
    """(r, s) of the fold at which the state x appears or vanishes, for numbers or arrays."""
    np = _numpy(lists)
    (x_values,), shape = _broadcast(np, x)
    n = len(x_values)
    r, s = _doubles(np, n), _doubles(np, n)
    if n:
        _check(_solver().bswitch_fold_curve(n, _pointer(x_values), _pointer(r), _pointer(s)))
    if shape == ():
        return float(r[0]), float(s[0])
    if np is not None:
        return r.reshape(shape), s.reshape(shape)
    return list(r), list(s)


def fold_curve(points):
    """points - 1 points (x, r, s) along the fold curve, x evenly spaced in arctan(x).

    x runs from near 0 to near infinity, so both branches are followed out to r -> 0.
    """
    x = [math.tan(0.5 * math.pi * i / points) for i in range(1, points)]
    r, s = fold_point(x, lists=True)
    return list(zip(x, r, s))


def cusp():
    """(x, r, s) of the cusp, from the library."""
    x, r, s = ctypes.c_double(), ctypes.c_double(), ctypes.c_double()
    _check(_solver().bswitch_cusp(ctypes.byref(x), ctypes.byref(r), ctypes.byref(s)))
    return x.value, r.value, s.value


# ---------------------------------------------------------------------------
# The library's solver through ctypes.

_declared = None


def _solver():
    """The engine library with the solver's functions declared."""
    global _declared
    library = _engine.library()
    if _declared is not library:
        double_p, int_p, size = (ctypes.POINTER(ctypes.c_double), ctypes.POINTER(ctypes.c_int),
                                 ctypes.c_size_t)
        for name, arguments in (
                ("bswitch_steady_states_many", [size, double_p, double_p, double_p, int_p, int_p]),
                ("bswitch_folds_many", [size, double_p, double_p, double_p, int_p]),
                ("bswitch_fold_curve", [size, double_p, double_p, double_p]),
                ("bswitch_cusp", [double_p, double_p, double_p]),
                ("bswitch_status_text", [ctypes.c_int]),
                ("bswitch_settle", [size, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p, size,
                                    ctypes.c_double, ctypes.c_double, ctypes.c_void_p,
                                    ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int])):
            function = getattr(library, name)
            function.argtypes = arguments
            function.restype = ctypes.c_char_p if name == "bswitch_status_text" else ctypes.c_int
        _declared = library
    return library


def _check(status):
    if status != 0:
        text = _solver().bswitch_status_text(status).decode()
        raise ValueError(f"engine library: {text} (status {status})")


def _numpy(lists):
    if lists or not _NUMPY_INSTALLED:
        return None
    import numpy
    return numpy


def _number(value, name):
    if isinstance(value, (str, bytes)) or value is None:
        raise TypeError(f"{name} must be a number, not {type(value).__name__}")
    return float(value)


def _broadcast(np, *values):
    """The values as contiguous buffers of doubles of one length, and their common shape (()
    when all are numbers)."""
    names = "rsx"[:len(values)] if len(values) > 1 else "x"
    if np is not None:
        for name, value in zip(names, values):
            if isinstance(value, (str, bytes)) or value is None:
                raise TypeError(f"{name} must be a number or an array of numbers")
        arrays = np.broadcast_arrays(*(np.asarray(v, dtype=np.float64) for v in values))
        shape = arrays[0].shape
        return [np.ascontiguousarray(a.reshape(-1)) for a in arrays], shape
    scalars, length = [], None
    for name, value in zip(names, values):
        if isinstance(value, numbers.Number):
            scalars.append(value)
            continue
        if isinstance(value, (str, bytes)) or value is None:
            raise TypeError(f"{name} must be a number or a sequence of numbers")
        items = [_number(item, name) for item in value]
        if length is not None and len(items) != length:
            raise ValueError(f"{name} has {len(items)} values where another argument has {length}")
        length = len(items)
        scalars.append(items)
    if length is None:
        return [array.array("d", [float(v)]) for v in scalars], ()
    return [array.array("d", v if isinstance(v, list) else [float(v)] * length)
            for v in scalars], (length,)


def _doubles(np, n):
    return np.empty(n, dtype=np.float64) if np is not None else array.array("d", bytes(8 * n))


def _ints(np, n):
    return np.empty(n, dtype=np.intc) if np is not None else array.array("i", bytes(4 * n))


def _pointer(buffer):
    if hasattr(buffer, "ctypes"):
        return buffer.ctypes.data_as(ctypes.POINTER(ctypes.c_double))
    return ctypes.cast(buffer.buffer_info()[0], ctypes.POINTER(ctypes.c_double))


def _int_pointer(buffer):
    if hasattr(buffer, "ctypes"):
        return buffer.ctypes.data_as(ctypes.POINTER(ctypes.c_int))
    return ctypes.cast(buffer.buffer_info()[0], ctypes.POINTER(ctypes.c_int))
