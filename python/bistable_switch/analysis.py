"""Steady states of the switch dx/dt = s - r x + x^2/(1+x^2), found exactly.

Multiplying the rate by -(1+x^2) turns its zeros into the real roots of the
cubic p(x) = r x^3 - (1+s) x^2 + r x - s, and since 1+x^2 > 0 the rate has the
opposite sign of p everywhere. An equilibrium is stable where the rate falls
through zero, which for a simple root is where -r + 2x/(1+x^2)^2 < 0.

Roots are bracketed between the cubic's critical points, where it is monotone,
and bisected to the last bit. Whether a bracket holds a root is decided once
from the cubic's values at its critical points, so two roots close together
near a fold are never lost or found twice; a value there that is zero to
within its rounding error is a double root (a fold point, half stable).

The fold points, where the rate and its slope both vanish, are for x > 0
r = 2x/(1+x^2)^2 and s = r x - x^2/(1+x^2). The fold curve's two branches meet
at the cusp x = 1/sqrt(3), r = 3 sqrt(3)/8, s = 1/8; for 0 < r below the cusp
the switch is bistable for s strictly between the two folds.

On the fold curve s = x^2 (1 - x^2)/(1 + x^2)^2, which is negative for x > 1:
the high state's fold lies at s >= 0 only where x <= 1, that is r >= 1/2. So
within s >= 0, where s is a stimulus, the switch returns to its low state when
s falls back to 0 only for 1/2 < r < 3 sqrt(3)/8; for r < 1/2 it stays high.
"""

import bisect
import math
from dataclasses import dataclass

STABLE = "stable"
UNSTABLE = "unstable"
FOLD = "fold"  # a double root: the rate touches zero without changing sign

CUSP_X = 1.0 / math.sqrt(3.0)
CUSP_R = 3.0 * math.sqrt(3.0) / 8.0
CUSP_S = 0.125

_EPSILON = 2.0 ** -52
# Rounding error of one Horner evaluation of the cubic, in units of the sum of
# the magnitudes of its terms: three multiplications and three additions.
_HORNER_ERROR = 8.0 * _EPSILON
_MAX_BISECTIONS = 1100  # enough to reach any double from any other


@dataclass(frozen=True)
class Equilibrium:
    x: float
    kind: str  # STABLE, UNSTABLE or FOLD


def rate(r, s, x):
    """dx/dt at x."""
    return s - r * x + x * x / (1.0 + x * x)


def rate_slope(r, x):
    """d(dx/dt)/dx at x; an equilibrium is stable where it is negative."""
    q = 1.0 + x * x
    return -r + 2.0 * x / (q * q)


def cubic_coefficients(r, s):
    """(a, b, c, d) of p(x) = a x^3 + b x^2 + c x + d, whose roots are the equilibria."""
    return r, -(1.0 + s), r, -s


def cubic_discriminant(r, s):
    """Discriminant of the cubic: > 0 three distinct real roots, < 0 one, 0 on the fold curve."""
    a, b, c, d = cubic_coefficients(r, s)
    return (18.0 * a * b * c * d - 4.0 * b ** 3 * d + b * b * c * c
            - 4.0 * a * c ** 3 - 27.0 * a * a * d * d)


def fold_point(x):
    """(r, s) of the fold at which the equilibrium x > 0 appears or vanishes."""
    q = 1.0 + x * x
    r = 2.0 * x / (q * q)
    return r, r * x - x * x / q


def _cubic(coefficients, x):
    a, b, c, d = coefficients
    return ((a * x + b) * x + c) * x + d


def _cubic_sign(coefficients, x):
    """Sign of the cubic at x: -1, 1, or 0 when the value is within its rounding error."""
    a, b, c, d = coefficients
    value = _cubic(coefficients, x)
    ax = abs(x)
    bound = _HORNER_ERROR * (((abs(a) * ax + abs(b)) * ax + abs(c)) * ax + abs(d))
    if abs(value) <= bound:
        return 0
    return 1 if value > 0 else -1


def _bisect(coefficients, low, high):
    """The root in [low, high], where the cubic rises from <= 0 to >= 0, to the last bit."""
    if low < 0.0 < high and _cubic(coefficients, 0.0) == 0.0:
        return 0.0
    for _ in range(_MAX_BISECTIONS):
        middle = 0.5 * (low + high)
        if middle <= low or middle >= high:
            break
        value = _cubic(coefficients, middle)
        if value == 0.0:
            return middle
        if value < 0.0:
            low = middle
        else:
            high = middle
    # The end whose value is nearer zero.
    return low if abs(_cubic(coefficients, low)) <= abs(_cubic(coefficients, high)) else high


def _root_bound(coefficients):
    """Every real root lies strictly inside (-bound, bound)."""
    a, b, c, d = coefficients
    return 2.0 + max(abs(b), abs(c), abs(d)) / abs(a)


def _critical_points(coefficients):
    """(c1, c2) with c1 < c2 where the cubic's slope vanishes, or None when it is monotone."""
    a, b, c, _ = coefficients
    discriminant = b * b - 3.0 * a * c
    if discriminant <= 0.0:
        return None
    # The root of larger magnitude first, the other from the product, to avoid cancellation.
    q = -(b + math.copysign(math.sqrt(discriminant), b))
    if q == 0.0:
        return None
    first, second = q / (3.0 * a), c / q
    if first == second:
        return None
    return (first, second) if first < second else (second, first)


# Where the roots of a cubic with a positive leading coefficient lie, decided
# from its values at its critical points c1 (maximum) < c2 (minimum). Each
# entry is (multiplicity, where): where is "whole", "left" (below c1), "middle"
# (between c1 and c2, the cubic falling), "right" (above c2), or "c1"/"c2"
# for a double root found there.
_LAYOUT_MONOTONE = ((1, "whole"),)
_LAYOUTS = {
    (1, -1): ((1, "left"), (1, "middle"), (1, "right")),
    (0, 0): ((3, "whole"),),
    (0, -1): ((2, "c1"), (1, "right")),
    (1, 0): ((1, "left"), (2, "c2")),
}


def _root_layout(coefficients):
    """(layout, critical points) of a cubic with a positive leading coefficient."""
    critical = _critical_points(coefficients)
    if critical is None:
        return _LAYOUT_MONOTONE, None
    signs = (_cubic_sign(coefficients, critical[0]), _cubic_sign(coefficients, critical[1]))
    layout = _LAYOUTS.get(signs)
    if layout is None:
        # One simple root: left of the maximum when the minimum lies above zero, else right.
        layout = ((1, "left"),) if signs[1] > 0 else ((1, "right"),)
    return layout, critical


def _locate(coefficients, where, critical):
    bound = _root_bound(coefficients)
    if where == "whole":
        return _bisect(coefficients, -bound, bound)
    c1, c2 = critical
    if where == "left":
        return _bisect(coefficients, -bound, c1)
    if where == "right":
        return _bisect(coefficients, c2, bound)
    if where == "middle":
        return _bisect(tuple(-v for v in coefficients), c1, c2)
    return c1 if where == "c1" else c2


def _rising_cubic(r, s):
    """The cubic's coefficients scaled to a positive leading one, and whether r > 0."""
    coefficients = cubic_coefficients(r, s)
    if r > 0.0:
        return coefficients, True
    return tuple(-v for v in coefficients), False


def _quadratic_roots(s):
    """[(x, multiplicity)] for r = 0, where p(x) = -(1+s) x^2 - s; and whether p rises
    through the first root."""
    if 1.0 + s == 0.0:
        return [], False
    square = -s / (1.0 + s)
    if square < 0.0:
        return [], False
    if square == 0.0:
        return [(0.0, 2)], False
    root = math.sqrt(square)
    # p falls far out on both sides when 1 + s > 0, so it rises through the left root.
    return [(-root, 1), (root, 1)], 1.0 + s > 0.0


def _kinds(multiplicities, rising):
    """Kind of each root given whether the cubic rises through the first simple one."""
    kinds = []
    for multiplicity in multiplicities:
        if multiplicity == 2:
            kinds.append(FOLD)
            continue
        kinds.append(STABLE if rising else UNSTABLE)
        rising = not rising
    return kinds


def equilibria(r, s):
    """The distinct equilibria for r and s, ascending, each with its kind.

    A simple root is stable where the cubic rises through it (the rate falls).
    Along the line the crossings alternate, so this agrees with the slope of
    the rate without evaluating it where it is nearly zero. A double root is a
    FOLD; the triple root at the cusp is crossed like a simple one.
    """
    if r == 0.0:
        roots, rising = _quadratic_roots(s)
    else:
        coefficients, rising = _rising_cubic(r, s)
        layout, critical = _root_layout(coefficients)
        roots = [(_locate(coefficients, where, critical), multiplicity)
                 for multiplicity, where in layout]
    kinds = _kinds([m for _, m in roots], rising)
    return [Equilibrium(x, kind) for (x, _), kind in zip(roots, kinds)]


def stable_count(r, s):
    """Number of stable equilibria for r and s, decided as equilibria() decides, without
    locating them."""
    if r == 0.0:
        roots, rising = _quadratic_roots(s)
        multiplicities = [m for _, m in roots]
    else:
        coefficients, rising = _rising_cubic(r, s)
        multiplicities = [m for m, _ in _root_layout(coefficients)[0]]
    return _kinds(multiplicities, rising).count(STABLE)


def _fold_x(r, low, high, rising):
    """x in [low, high] where 2x/(1+x^2)^2 = r, the function rising or falling there."""
    for _ in range(_MAX_BISECTIONS):
        middle = 0.5 * (low + high)
        if middle <= low or middle >= high:
            break
        above = fold_point(middle)[0] > r
        if above == rising:
            high = middle
        else:
            low = middle
    return 0.5 * (low + high)


def fold_points(r):
    """[(x, s)] of the two folds at r, the high state's first, or [] when there are none.

    At the first (x > 1/sqrt(3)) the high state meets the unstable one, at the
    second (x < 1/sqrt(3)) the low state does; the switch is bistable for s
    strictly between them. There are none unless 0 < r < the cusp's r.
    """
    if not 0.0 < r < CUSP_R:
        return []
    x_high = _fold_x(r, CUSP_X, (2.0 / r) ** (1.0 / 3.0) + 1.0, rising=False)
    x_low = _fold_x(r, 0.0, CUSP_X, rising=True)
    return [(x, fold_point(x)[1]) for x in (x_high, x_low)]


def fold_window(r):
    """(s_low, s_high), the folds at r between which the switch is bistable, or None."""
    folds = fold_points(r)
    return (folds[0][1], folds[1][1]) if folds else None


def fold_curve(points):
    """points - 1 points (x, r, s) along the fold curve, x evenly spaced in arctan(x).

    x runs from near 0 to near infinity, so both branches are followed out to r -> 0.
    """
    result = []
    for i in range(1, points):
        x = math.tan(0.5 * math.pi * i / points)
        r, s = fold_point(x)
        result.append((x, r, s))
    return result


# Within this distance of a fold (relative to 1 + |s|) stable_counts asks stable_count,
# which decides a root pair within rounding error of a fold as a double root.
_FOLD_MARGIN = 1e-9


def stable_counts(r, s_values):
    """[stable_count(r, s) for s in s_values], s_values ascending: from the fold window at
    r, asking stable_count itself only near a fold or where r <= 0."""
    if r <= 0.0:
        return [stable_count(r, s) for s in s_values]
    window = fold_window(r)
    low, high = window if window is not None else (CUSP_S, CUSP_S)
    # The indices at which s passes low - margin, low + margin, high - margin, high + margin:
    # two stable states strictly between the inner two, one outside the outer two.
    edges = [bisect.bisect_left(s_values, edge - _FOLD_MARGIN * (1.0 + abs(edge)))
             if sign < 0 else bisect.bisect_right(s_values, edge + _FOLD_MARGIN * (1.0 + abs(edge)))
             for edge in (low, high) for sign in (-1, 1)]
    counts = [1] * len(s_values)
    counts[edges[1]:edges[2]] = [2] * max(edges[2] - edges[1], 0)
    for first, last in ((edges[0], edges[1]), (edges[2], edges[3])):
        for i in range(first, last):
            counts[i] = stable_count(r, s_values[i])
    return counts
