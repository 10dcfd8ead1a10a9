#!/usr/bin/env python3
"""The engine library's steady states and folds against mpmath at high precision.

For each (r, s) pair the number of states and their kinds come from the cubic's
discriminant in exact rational arithmetic (fractions) and from the sign of p'
at mpmath's roots; each state is checked to be mpmath's root rounded to the
nearest double (0.5 ulp, the library's stated bound, which is within the 2 ulp
asked of it). The pairs, from a fixed seed, mix the working range, r and s
from 1e-300 to 1e300 of both signs, subnormals, s near -1, pairs within 1e-16
of a fold and pairs around the cusp. The folds at r and the fold curve are
checked too (x rounded to nearest, s within 1 ulp).

    check_steady_states.py [--pairs N] [--seed N] [--plant root|cusp]

--plant corrupts one of the library's answers before it is checked, as a faulty
solver would give it: 'root' moves by 4 ulp one of the two closest states of the
pairs near a fold, 'cusp' calls the state at the cusp unstable. The check must
then fail. Exit status 0 when every pair passes, 1 otherwise.
"""

import argparse
import ctypes
import math
import os
import random
import sys
import time
from fractions import Fraction

import mpmath
from mpmath import mp, mpf

STABLE, UNSTABLE, FOLD = 1, 2, 3
NAMES = {STABLE: "stable", UNSTABLE: "unstable", FOLD: "fold"}
HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_LIBRARY = os.path.join(HERE, "..", "..", "build", "libbistable_switch.so")
DOUBLE_MAX = sys.float_info.max
# Halfway between the largest double and 2^1024: at or beyond it a root rounds to infinity.
OVERFLOW_THRESHOLD = Fraction((1 << 54) - 1) * Fraction(2) ** 970
PRECISION = 320  # bits of mpmath's working precision, at the least
CLOSE = mpf(2) ** -(PRECISION // 2)  # relative accuracy of the reference roots


def load_library():
    """The library through the package, which declares its functions once."""
    os.environ.setdefault("BISTABLE_SWITCH_LIBRARY", DEFAULT_LIBRARY)
    sys.path.insert(0, os.path.join(HERE, "..", "..", "python"))
    from bistable_switch import _engine
    return _engine.library()


# ---------------------------------------------------------------------------
# The exact reference.

def discriminant(r, s):
    """The cubic's discriminant, from the general formula, in exact rationals."""
    a, b, c, d = Fraction(r), -(1 + Fraction(s)), Fraction(r), -Fraction(s)
    return 18 * a * b * c * d - 4 * b ** 3 * d + b * b * c * c - 4 * a * c ** 3 - 27 * a * a * d * d


def cubic(r, s, x):
    return ((r * x - (1 + s)) * x + r) * x - s


def slope(r, s, x):
    return (3 * r * x - 2 * (1 + s)) * x + r


def root_between(r, s, low, high):
    """The root of p in [low, high], where p changes sign."""
    return bracketed_root(lambda x: cubic(r, s, x), lambda x: slope(r, s, x), low, high)


def bracketed_root(f, df, low, high):
    """The root of f in [low, high] (f changes sign there), to full working precision:
    bisection in the exponent while the ends are orders of magnitude apart, then Newton kept
    inside the bracket."""
    f_low = f(low)
    if f_low == 0:
        return low
    if f(high) == 0:
        return high
    for _ in range(100000):
        if low > 0 and high > 4 * low:
            middle = mpmath.sqrt(low * high)
        elif high < 0 and low < 4 * high:
            middle = -mpmath.sqrt(low * high)
        else:
            break
        f_middle = f(middle)
        if f_middle == 0:
            return middle
        if (f_middle < 0) == (f_low < 0):
            low, f_low = middle, f_middle
        else:
            high = middle
    x = (low + high) / 2
    for _ in range(2000):
        value = f(x)
        if value == 0:
            return x
        if (value < 0) == (f_low < 0):
            low = x
        else:
            high = x
        d = df(x)
        step = x - value / d if d != 0 else None
        x_next = step if step is not None and low < step < high else (low + high) / 2
        close = abs(x) * CLOSE
        if abs(x_next - x) <= close or high - low <= close:
            return x_next
        x = x_next
    raise RuntimeError("no convergence")


def reference_states(r, s):
    """[(x as mpf or Fraction, kind)] ascending, from exact signs and mpmath roots."""
    fr, fs = Fraction(r), Fraction(s)
    if r == 0:
        if 1 + fs == 0 or fs * (1 + fs) > 0:
            return []
        if fs == 0:
            return [(Fraction(0), FOLD)]
        root = mpmath.sqrt(-mpf(s) / (1 + mpf(s)))
        return [(-root, STABLE), (root, UNSTABLE)]
    delta = discriminant(r, s)
    if delta == 0:
        # A double root x_d and a simple one x_s, both rational.
        a, b, c, d = fr, -(1 + fs), fr, -fs
        x_double = (9 * a * d - b * c) / (2 * (b * b - 3 * a * c))
        x_simple = (4 * a * b * c - 9 * a * a * d - b ** 3) / (a * (b * b - 3 * a * c))
        pair = [(x_double, FOLD), (x_simple, None)]
        pair.sort(key=lambda item: item[0])
        slope_simple = 3 * fr * x_simple ** 2 - 2 * (1 + fs) * x_simple + fr
        return [(x, kind if kind else (STABLE if slope_simple > 0 else UNSTABLE)) for x, kind in pair]
    mr, ms = mpf(r), mpf(s)
    # Twice Cauchy's bounds on the roots' magnitudes, so that no end lies close to a root.
    bound = 2 * (1 + max(abs(1 + ms), abs(mr), abs(ms)) / abs(mr))
    if s == 0:
        tiny = None
    else:
        tiny = abs(ms) / (abs(ms) + max(abs(mr), abs(1 + ms))) / 2
    if delta > 0:
        root = mpmath.sqrt((1 + ms) ** 2 - 3 * mr * mr)
        # The larger root of 3 r t^2 - 2 (1+s) t + r first, the other from their product 1/3.
        q = (1 + ms) + mpmath.sign(1 + ms) * root
        turns = sorted([q / (3 * mr), mr / q])
        pieces = [(-bound, turns[0]), (turns[0], turns[1]), (turns[1], bound)]
    else:
        pieces = [(-bound, bound)]
    states = []
    for low, high in pieces:
        x = find_in_piece(mr, ms, low, high, tiny)
        d = slope(mr, ms, x)
        if d == 0:
            raise RuntimeError(f"reference slope zero at r={r!r} s={s!r}")
        # The rate -p/(1+x^2) falls through the state where p rises.
        states.append((x, STABLE if d > 0 else UNSTABLE))
    return states


def find_in_piece(r, s, low, high, tiny):
    """The one root in (low, high), split at zero so that the exponent bisection applies."""
    if low < 0 < high:
        if tiny is None:
            return mpf(0)
        f_zero = cubic(r, s, mpf(0))
        f_low = cubic(r, s, low)
        if (f_low < 0) != (f_zero < 0):
            return root_between(r, s, low, -tiny)
        return root_between(r, s, tiny, high)
    return root_between(r, s, low, high)


def ulps_off(got, exact):
    """|got - exact| in units of the spacing of doubles at got (inf for a wrong infinity)."""
    if math.isinf(got):
        beyond = Fraction(exact) if isinstance(exact, Fraction) else None
        magnitude = abs(beyond) if beyond is not None else abs(exact)
        over = magnitude >= OVERFLOW_THRESHOLD if beyond is not None else magnitude >= mpf(OVERFLOW_THRESHOLD.numerator) / OVERFLOW_THRESHOLD.denominator
        same_sign = (got > 0) == (exact > 0)
        return 0.0 if over and same_sign else math.inf
    ulp = math.ulp(got)
    if isinstance(exact, Fraction):
        return float(abs(Fraction(got) - exact) / Fraction(ulp))
    return float(abs(mpf(got) - exact) / mpf(ulp))


# ---------------------------------------------------------------------------
# The pairs.

def fold_x_at(r, x):
    """The fold state at r > 0 on the same side of 1/sqrt(3) as x: where 2x/(1+x^2)^2 = r."""
    r = mpf(r)
    cusp_x = 1 / mpmath.sqrt(3)
    low, high = (r / 4, cusp_x) if x < cusp_x else (cusp_x, 2 * (2 / r) ** (mpf(1) / 3) + 2)
    return bracketed_root(lambda t: 2 * t / (1 + t * t) ** 2 - r,
                          lambda t: (2 * (1 + t * t) - 8 * t * t) / (1 + t * t) ** 3, low, high)


def fold_s_at(r, x):
    return mpf(r) * x - x * x / (1 + x * x)


def near_fold_pair(rng):
    x = mpf(10) ** rng.uniform(-150, 150)
    r = float(2 * x / (1 + x * x) ** 2)
    if r == 0 or not math.isfinite(r):
        return 0.3, 0.05
    x = fold_x_at(r, x)
    s_fold = fold_s_at(r, x)
    choice = rng.random()
    if choice < 0.5:
        s = float(s_fold) + rng.randint(-4, 4) * math.ulp(float(s_fold) or 5e-324)
    else:
        s = float(s_fold * (1 + mpf(rng.uniform(-1e-16, 1e-16))))
    return r, s


def cusp_pair(rng):
    r_c = 3 * mpmath.sqrt(3) / 8
    choice = rng.random()
    if choice < 0.1:
        return float(r_c), 0.125 + rng.randint(-3, 3) * 2.0 ** -55
    r = float(r_c * (1 - mpf(10) ** rng.uniform(-16, -3)))
    if choice < 0.25:
        r = float(r_c * (1 + mpf(10) ** rng.uniform(-16, -3)))
        return r, 0.125 * (1 + rng.uniform(-1e-8, 1e-8))
    # Between or beside the two folds at r.
    x = fold_x_at(r, 1 / mpmath.sqrt(3) * (1 + (1 if rng.random() < 0.5 else -1) * mpf(10) ** -3))
    s_fold = fold_s_at(r, x)
    return r, float(s_fold) + rng.randint(-20, 20) * math.ulp(float(s_fold))


def wide(rng, low=-300, high=300):
    return (1 if rng.random() < 0.5 else -1) * 10.0 ** rng.uniform(low, high)


def make_pairs(count, seed):
    rng = random.Random(seed)
    pairs = [(0.0, 0.0), (0.5, 0.0), (-0.5, 0.0), (0.0, -0.5), (0.0, -1.0), (4.13e-160, 2.2e-44),
             (0.45, -0.05251151199588755), (1e308, 1e308), (5e-324, 5e-324), (5e-324, -5e-324),
             (float(3 * mpmath.sqrt(3) / 8), 0.125), (1e-300, 1e-300), (DOUBLE_MAX, -DOUBLE_MAX)]
    kinds = ["edge"] * len(pairs)
    makers = [
        (0.20, "working", lambda: (rng.uniform(0, 1), rng.uniform(-0.2, 0.3))),
        (0.20, "wide", lambda: (wide(rng), wide(rng))),
        (0.05, "wide_positive", lambda: (abs(wide(rng)), abs(wide(rng)))),
        (0.04, "s_near_minus_one", lambda: (wide(rng, -20, 5), -1.0 + wide(rng, -16, -1))),
        (0.30, "near_fold", lambda: near_fold_pair(rng)),
        (0.10, "near_cusp", lambda: cusp_pair(rng)),
        (0.06, "subnormal", lambda: (rng.choice([1, -1]) * rng.randint(1, 1 << 20) * 5e-324,
                                     rng.choice([wide(rng), rng.randint(1, 1 << 20) * 5e-324, 0.0]))),
        (0.05, "zero_r", lambda: (0.0, rng.choice([rng.uniform(-1, 0), wide(rng), -1 + wide(rng, -16, -1)]))),
    ]
    while len(pairs) < count:
        pick = rng.random()
        for share, kind, maker in makers:
            if pick < share:
                pairs.append(maker())
                kinds.append(kind)
                break
            pick -= share
    return pairs[:count], kinds[:count]


# ---------------------------------------------------------------------------
# The checks.

def library_states(library, pairs):
    n = len(pairs)
    r = (ctypes.c_double * n)(*[p[0] for p in pairs])
    s = (ctypes.c_double * n)(*[p[1] for p in pairs])
    x = (ctypes.c_double * (3 * n))()
    kind = (ctypes.c_int * (3 * n))()
    count = (ctypes.c_int * n)()
    status = library.bswitch_steady_states_many(n, r, s, x, kind, count)
    if status != 0:
        raise RuntimeError(f"bswitch_steady_states_many returned {status}")
    return [(list(x[3 * i:3 * i + count[i]]), list(kind[3 * i:3 * i + count[i]])) for i in range(n)]


def plant(results, pairs, kinds, fault):
    """Corrupts one answer as a faulty solver would give it: 'root' moves by 4 ulp the upper of
    the two closest states of all pairs near a fold; 'cusp' swaps stable and unstable in the
    first state at the cusp (r = 3 sqrt(3)/8 and s = 1/8 rounded)."""
    if fault == "root":
        def gap(i):
            xs = results[i][0]
            return min(abs(xs[j + 1] - xs[j]) / abs(xs[j + 1]) for j in range(len(xs) - 1))
        near = [i for i in range(len(pairs)) if kinds[i] == "near_fold" and len(results[i][0]) == 3]
        closest = min(near, key=gap)
        xs = results[closest][0]
        j = min(range(2), key=lambda j: abs(xs[j + 1] - xs[j]) / abs(xs[j + 1]))
        xs[j + 1] += 4 * math.ulp(xs[j + 1])
        print(f"planted: state {j + 1} at r={pairs[closest][0]!r} s={pairs[closest][1]!r} moved by 4 ulp")
    if fault == "cusp":
        cusp = pairs.index((float(3 * mpmath.sqrt(3) / 8), 0.125))
        ks = results[cusp][1]
        ks[0] = {STABLE: UNSTABLE, UNSTABLE: STABLE}[ks[0]]
        print(f"planted: state 0 at r={pairs[cusp][0]!r} s=0.125 called {NAMES[ks[0]]}")


def precision_for(r, s):
    """Working bits: the roots' condition numbers stay far below 2^200 (two roots within
    1e-16 of a fold are about 2^-27 apart); more for wide ranges, as a margin."""
    spread = sum(abs(math.frexp(v)[1]) for v in (r, s) if math.isfinite(v) and v != 0)
    return PRECISION + spread


def check_pairs(library, pairs, kinds, fault):
    results = library_states(library, pairs)
    if fault:
        plant(results, pairs, kinds, fault)
    failures = []
    worst = 0.0
    three = 0
    for (r, s), kind_of_pair, (xs, ks) in zip(pairs, kinds, results):
        mp.prec = precision_for(r, s)
        expected = reference_states(r, s)
        three += len(expected) == 3
        if [k for _, k in expected] != ks:
            failures.append(f"{kind_of_pair} r={r!r} s={s!r}: kinds {[NAMES.get(k) for k in ks]}, "
                            f"expected {[NAMES[k] for _, k in expected]}")
            continue
        for got, (exact, _) in zip(xs, expected):
            off = ulps_off(got, exact)
            worst = max(worst, off)
            if not off <= 0.5 + 1e-9:
                failures.append(f"{kind_of_pair} r={r!r} ({r.hex()}) s={s!r} ({s.hex()}): state {got!r} "
                                f"is {off:.3g} ulp from {mpmath.nstr(mpf(exact), 20)}")
    return failures, worst, three


def check_folds(library, rng, count):
    r_c = 3 * mpmath.sqrt(3) / 8
    values = [5e-324, 1e-300, 1e-230, 1e-250, 0.45, 0.5, float(r_c), 0.6495190528383288]
    while len(values) < count:
        values.append(rng.choice([10.0 ** rng.uniform(-323, -0.19), float(r_c * (1 - mpf(10) ** rng.uniform(-16, -1)))]))
    n = len(values)
    r = (ctypes.c_double * n)(*values)
    x = (ctypes.c_double * (2 * n))()
    s = (ctypes.c_double * (2 * n))()
    counts = (ctypes.c_int * n)()
    library.bswitch_folds_many(n, r, x, s, counts)
    failures, worst = [], 0.0
    for i, value in enumerate(values):
        below = 64 * Fraction(value) ** 2 < 27
        if counts[i] != (2 if below else 0):
            failures.append(f"folds({value!r}): {counts[i]} folds")
            continue
        if not below:
            continue
        x_high = fold_x_at(value, mpf(2))
        x_low = fold_x_at(value, mpf(0))
        for j, exact in enumerate((x_high, x_low)):
            off = ulps_off(x[2 * i + j], exact)
            worst = max(worst, off)
            if not off <= 0.5 + 1e-9:
                failures.append(f"folds({value!r}) x[{j}] = {x[2 * i + j]!r}: {off:.3g} ulp from "
                                f"{mpmath.nstr(exact, 20)}")
            s_exact = fold_s_at(value, exact)
            got = s[2 * i + j]
            s_off = float(abs(mpf(got) - s_exact) / mpf(math.ulp(got))) if got != 0 else (
                0.0 if abs(s_exact) <= mpf(2) ** -1075 else math.inf)
            if not s_off <= 1.0:
                failures.append(f"folds({value!r}) s[{j}] = {got!r}: {s_off:.3g} ulp from "
                                f"{mpmath.nstr(s_exact, 20)}")
    return failures, worst


def check_fold_curve(library, rng, count):
    values = [rng.choice([1, -1]) * 10.0 ** rng.uniform(-320, 300) for _ in range(count)]
    values += [1.0, -1.0, 0.5773502691896257, 2.0 ** 100, 1 - 2 ** -53, 1 + 2 ** -52]
    n = len(values)
    x = (ctypes.c_double * n)(*values)
    r = (ctypes.c_double * n)()
    s = (ctypes.c_double * n)()
    library.bswitch_fold_curve(n, x, r, s)
    failures = []
    for i, value in enumerate(values):
        mx = mpf(value)
        q = 1 + mx * mx
        for name, got, exact in (("r", r[i], 2 * mx / q ** 2), ("s", s[i], mx * mx * (1 - mx * mx) / q ** 2)):
            spacing = math.ulp(got) if got != 0 else 5e-324
            off = float(abs(mpf(got) - exact) / mpf(spacing))
            if not off <= 1.0:
                failures.append(f"fold curve at {value!r}: {name} = {got!r}, {off:.3g} ulp from "
                                f"{mpmath.nstr(exact, 20)}")
    return failures


def check_cusp(library):
    x, r, s = ctypes.c_double(), ctypes.c_double(), ctypes.c_double()
    library.bswitch_cusp(ctypes.byref(x), ctypes.byref(r), ctypes.byref(s))
    failures = []
    for name, got, exact in (("x", x.value, 1 / mpmath.sqrt(3)), ("r", r.value, 3 * mpmath.sqrt(3) / 8),
                             ("s", s.value, mpf(1) / 8)):
        if ulps_off(got, exact) > 0.5:
            failures.append(f"cusp {name} = {got!r}, exact {mpmath.nstr(exact, 20)}")
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--pairs", type=int, default=2000)
    parser.add_argument("--seed", type=int, default=26)
    parser.add_argument("--plant", choices=("root", "cusp"))
    arguments = parser.parse_args()
    mp.prec = PRECISION
    library = load_library()
    started = time.monotonic()
    pairs, kinds = make_pairs(arguments.pairs, arguments.seed)
    failures, worst, three = check_pairs(library, pairs, kinds, arguments.plant)
    rng = random.Random(arguments.seed + 1)
    mp.prec = PRECISION
    fold_count = max(50, arguments.pairs // 50)
    fold_failures, fold_worst = check_folds(library, rng, fold_count)
    failures += fold_failures
    failures += check_fold_curve(library, rng, fold_count)
    failures += check_cusp(library)
    spent = time.monotonic() - started
    census = {kind: kinds.count(kind) for kind in sorted(set(kinds))}
    print(f"{len(pairs)} pairs ({three} with three states; {census}), {fold_count} fold checks, "
          f"fold curve at {fold_count + 6} x: worst state {worst:.3g} ulp, worst fold x {fold_worst:.3g} "
          f"ulp; {len(failures)} failures; {spent:.1f} s")
    for failure in failures[:20]:
        print("FAIL", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
