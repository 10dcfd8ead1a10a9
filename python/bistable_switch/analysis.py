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
rate is the library's (bswitch_rate): the integrator's arithmetic and
floating-point modes, which flush subnormal values to zero.
"""

import ctypes
import math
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


@dataclass(frozen=True)
class Equilibrium:
    x: float
    kind: str  # STABLE, UNSTABLE, FOLD, or NOT_A_NUMBER


def rate(r, s, x, lists=False):
    """dx/dt at x as the library evaluates it, the integrator's rate bit for bit: a float for
    three numbers, else an array (a list without numpy) in the broadcast shape."""
    call = "rate"
    library = _engine.library()
    if all(_engine.is_scalar(v, call, name) for name, v in (("r", r), ("s", s), ("x", x))):
        return library.bswitch_rate(_engine.real_number(r, call, "r"),
                                    _engine.real_number(s, call, "s"),
                                    _engine.real_number(x, call, "x"))
    np = _engine.numpy_or_none(lists)
    flat, shape = _engine.broadcast(np, call, [("r", r, _engine.ANY), ("s", s, _engine.ANY),
                                               ("x", x, _engine.ANY)])
    n = len(flat[0])
    result = _engine.buffer(np, n, call)
    # No steps: the rate at the start, as the runs evaluate it.
    _engine.check(library.bswitch_final_states(n, *map(_engine.address, flat), 0, None,
                                               _engine.address(result), 1), call)
    return result.reshape(shape) if np is not None else result.tolist()


def rate_slope(r, x, lists=False):
    """d(dx/dt)/dx at x, -r + 2x/(1+x^2)^2; a simple steady state is stable where it is
    negative. A float for two numbers, else in the broadcast shape."""
    call = "rate_slope"
    if _engine.is_scalar(r, call, "r") and _engine.is_scalar(x, call, "x"):
        return _slope(_engine.real_number(r, call, "r"), _engine.real_number(x, call, "x"))
    np = _engine.numpy_or_none(lists)
    (r, x), shape = _engine.broadcast(np, call, [("r", r, _engine.ANY), ("x", x, _engine.ANY)])
    if np is not None:
        return _slope(r, x).reshape(shape)
    return [_slope(a, b) for a, b in zip(r, x)]


def _slope(r, x):
    q = 1.0 + x * x
    return -r + 2.0 * x / (q * q)


def equilibria(r, s):
    """The steady states for the numbers r and s, ascending, each an Equilibrium."""
    table = steady_state_table(r, s, lists=True)
    if table.count < 0:
        return [Equilibrium(math.nan, NOT_A_NUMBER)]
    return [Equilibrium(table.x[i], _KINDS[table.kind[i]]) for i in range(table.count)]


def steady_state_table(r, s, lists=False, call="steady_states"):
    """StateTable of the steady states at each (r, s), which broadcast together; for two
    numbers the fields are a list of 3, a list of 3 and an int. call names the caller in
    messages."""
    np = _engine.numpy_or_none(lists)
    (r_values, s_values), shape = _engine.broadcast(np, call, [("r", r, _engine.ANY),
                                                               ("s", s, _engine.ANY)])
    n = len(r_values)
    x, kind = _engine.buffer(np, 3 * n, call), _engine.buffer(np, 3 * n, call, "i")
    count = _engine.buffer(np, n, call, "i")
    if n:
        _engine.check(_engine.library().bswitch_steady_states_many(
            n, _engine.address(r_values), _engine.address(s_values), _engine.address(x),
            _engine.address(kind), _engine.address(count)), call)
    if shape == ():
        return StateTable(list(x), list(kind), int(count[0]))
    if np is not None:
        return StateTable(x.reshape(shape + (3,)), kind.reshape(shape + (3,)), count.reshape(shape))
    return StateTable([list(x[3 * i:3 * i + 3]) for i in range(n)],
                      [list(kind[3 * i:3 * i + 3]) for i in range(n)], list(count))


def stable_count(r, s, lists=False):
    """How many stable steady states at each (r, s), in their broadcast shape (an int for two
    numbers); -1 where r or s is NaN."""
    table = steady_state_table(r, s, lists, "stable_count")
    if isinstance(table.count, int):
        return table.count if table.count < 0 else table.kind.count(1)
    np = _engine.numpy_or_none(lists)
    if np is not None:
        counts = np.count_nonzero(table.kind == 1, axis=-1)
        return np.where(table.count < 0, -1, counts)
    return [c if c < 0 else k.count(1) for c, k in zip(table.count, table.kind)]


def fold_table(r, lists=False, call="folds"):
    """FoldTable of the folds at each r; for a number the fields are a list of 2, a list of 2
    and an int. call names the caller in messages."""
    np = _engine.numpy_or_none(lists)
    (r_values,), shape = _engine.broadcast(np, call, [("r", r, _engine.ANY)])
    n = len(r_values)
    x, s, count = (_engine.buffer(np, 2 * n, call), _engine.buffer(np, 2 * n, call),
                   _engine.buffer(np, n, call, "i"))
    if n:
        _engine.check(_engine.library().bswitch_folds_many(
            n, _engine.address(r_values), _engine.address(x), _engine.address(s),
            _engine.address(count)), call)
    if shape == ():
        return FoldTable(list(x), list(s), int(count[0]))
    if np is not None:
        return FoldTable(x.reshape(shape + (2,)), s.reshape(shape + (2,)), count.reshape(shape))
    return FoldTable([list(x[2 * i:2 * i + 2]) for i in range(n)],
                     [list(s[2 * i:2 * i + 2]) for i in range(n)], list(count))


def fold_points(r):
    """[(x, s)] of the folds at the number r, ascending in s: for 0 < r < the cusp's r the high
    state's fold (the lower s) and then the low state's; [] elsewhere for r > 0."""
    table = fold_table(_engine.real_number(r, "folds", "r"), lists=True)
    return [(table.x[i], table.s[i]) for i in range(max(table.count, 0))]


def fold_window(r):
    """(s_low, s_high), the folds at the number r between which the switch is bistable, or
    None (r <= 0, r at or beyond the cusp's r, or NaN)."""
    r = _engine.real_number(r, "bistable_range", "r")
    table = fold_table(r, lists=True, call="bistable_range")
    if table.count != 2 or not r > 0.0:
        return None
    return table.s[0], table.s[1]


def fold_point(x, lists=False):
    """(r, s) of the fold at which the state x appears or vanishes, for numbers or arrays."""
    call = "fold_point"
    np = _engine.numpy_or_none(lists)
    (x_values,), shape = _engine.broadcast(np, call, [("x", x, _engine.ANY)])
    n = len(x_values)
    r, s = _engine.buffer(np, n, call), _engine.buffer(np, n, call)
    if n:
        _engine.check(_engine.library().bswitch_fold_curve(
            n, _engine.address(x_values), _engine.address(r), _engine.address(s)), call)
    if shape == ():
        return float(r[0]), float(s[0])
    if np is not None:
        return r.reshape(shape), s.reshape(shape)
    return list(r), list(s)


def fold_curve(points):
    """points - 1 points (x, r, s) along the fold curve, x evenly spaced in arctan(x); points
    is an integer of at least 2.

    x runs from near 0 to near infinity, so both branches are followed out to r -> 0.
    """
    points = _engine.integer(points, "fold_curve", "points", 2, 2 ** 40)
    x = [math.tan(0.5 * math.pi * i / points) for i in range(1, points)]
    r, s = fold_point(x, lists=True)
    return list(zip(x, r, s))


def cusp():
    """(x, r, s) of the cusp, from the library."""
    x, r, s = ctypes.c_double(), ctypes.c_double(), ctypes.c_double()
    _engine.check(_engine.library().bswitch_cusp(ctypes.byref(x), ctypes.byref(r),
                                                 ctypes.byref(s)), "cusp")
    return x.value, r.value, s.value
