"""bistable-switch-sweep's ranges bit for bit against independent references.

first:last:count against numpy.linspace(first, last, count) itself, and
log:first:last:count against first^(1 - t) * last^t (t = i / (count - 1))
computed with 60 significant digits by Python's decimal module and rounded
once to the nearest double, over thousands of ranges drawn with a fixed seed.

Usage: ranges_test.py COMMAND...   where COMMAND runs the axis_values helper
(with an emulator before it for a cross build).
"""
import decimal
import math
import random
import struct
import subprocess
import sys
import unittest

import numpy

HELPER = []


def bits(value):
    return struct.unpack("<Q", struct.pack("<d", value))[0]


def axes(texts):
    """The helper's values of each axis text, as lists of bit patterns (or an error string)."""
    run = subprocess.run(HELPER, input="".join(t + "\n" for t in texts), capture_output=True, text=True,
                         check=True)
    lines = run.stdout.splitlines()
    assert len(lines) == len(texts), run.stderr
    return [line if line.startswith("error") else [int(word, 16) for word in line.split()] for line in lines]


def random_double(rng):
    """Any finite double, every exponent equally likely."""
    while True:
        value = struct.unpack("<d", struct.pack("<Q", rng.getrandbits(64)))[0]
        if math.isfinite(value):
            return value


def linear_ends(rng):
    """A pair of ends of one of several kinds that show the formula's branches."""
    kind = rng.randrange(7)
    if kind == 0:
        return rng.uniform(-1, 1), rng.uniform(-1, 1)
    if kind == 1:  # short decimals, as people type them
        return (rng.randint(-999, 999) / 10 ** rng.randint(0, 4), rng.randint(-999, 999) / 10 ** rng.randint(0, 4))
    if kind == 2:
        return random_double(rng), random_double(rng)
    if kind == 3:  # a few ulps apart
        first = rng.uniform(-10, 10)
        last = first
        for _ in range(rng.randint(0, 8)):
            last = math.nextafter(last, math.inf)
        return (first, last) if rng.random() < 0.5 else (last, first)
    if kind == 4:  # subnormal differences: a step of zero
        return rng.randint(-5, 5) * 5e-324, rng.randint(-5, 5) * 5e-324
    if kind == 5:  # signed zeros and one end zero
        zero = rng.choice([0.0, -0.0])
        other = rng.choice([0.0, -0.0, rng.uniform(-1, 1)])
        return (zero, other) if rng.random() < 0.5 else (other, zero)
    scale = 10.0 ** rng.randint(-300, 300)
    return rng.uniform(-1, 1) * scale, rng.uniform(-1, 1) * scale


def log_ends(rng):
    kind = rng.randrange(4)
    if kind == 0:  # anywhere from the smallest subnormal to the largest double
        return abs(random_double(rng)) or 5e-324, abs(random_double(rng)) or 5e-324
    if kind == 1:  # whole decades
        first = rng.randint(-20, 20)
        return float("1e%d" % first), float("1e%d" % (first + rng.randint(-8, 8)))
    if kind == 2:
        return rng.uniform(1e-3, 1e3), rng.uniform(1e-3, 1e3)
    first = rng.uniform(0.5, 2)
    return first, math.nextafter(first, math.inf) if rng.random() < 0.5 else first * (1 + 1e-12)


def log_points(first, last, i, count):
    """The bits of the double nearest to first^(1 - t) * last^t, t = i / (count - 1),
    and of its neighbour too where the exact value is within 2^-88 of it of a
    halfway point between the two (the routine's error bound allows either)."""
    with decimal.localcontext() as context:
        context.prec = 60
        log_first = decimal.Decimal(first).ln()
        t = decimal.Decimal(i) / decimal.Decimal(count - 1)
        exact = (log_first + (decimal.Decimal(last).ln() - log_first) * t).exp()
        nearest = float(str(exact))
        other = math.nextafter(nearest, math.inf if exact > decimal.Decimal(nearest) else 0.0)
        halfway = (decimal.Decimal(nearest) + decimal.Decimal(other)) / 2
        if abs(exact - halfway) <= exact * decimal.Decimal(2) ** -88:
            return {bits(nearest), bits(other)}
        return {bits(nearest)}


class LinearRanges(unittest.TestCase):
    def test_equal_numpy_linspace_bit_for_bit(self):
        rng = random.Random(20261215)
        cases = [(0.0, 0.2, 41), (-0.0, 0.0, 1), (-0.0, -5.0, 1), (-0.0, 5.0, 1), (-0.0, -0.0, 4),
                 (0.0, 5e-324, 3), (1e-310, -1e-310, 7), (0.1, 0.7, 7), (1.0, 0.0, 11)]
        while len(cases) < 5000:
            first, last = linear_ends(rng)
            if not math.isfinite(last - first):
                continue
            count = rng.choice([1, 2, 3, rng.randint(4, 60), rng.randint(4, 60), rng.randint(60, 400)])
            cases.append((first, last, count))
        got = axes(["%r:%r:%d" % case for case in cases])
        wrong = []
        for case, values in zip(cases, got):
            expected = [bits(v) for v in numpy.linspace(case[0], case[1], case[2])]
            if values != expected:
                wrong.append(case)
        self.assertEqual(wrong[:10], [], "%d of %d ranges differ from numpy.linspace" % (len(wrong), len(cases)))

    def test_ends_whose_difference_overflows_stay_finite_ordered_and_exact(self):
        cases = [(-1.7e308, 1.7e308, 5), (1.7976931348623157e308, -1.7976931348623157e308, 101),
                 (-1e308, 1e308, 2), (-1e308, 1e308, 1)]
        for (first, last, count), values in zip(cases, axes(["%r:%r:%d" % case for case in cases])):
            doubles = [struct.unpack("<d", struct.pack("<Q", b))[0] for b in values]
            self.assertEqual(len(doubles), count)
            self.assertEqual(doubles[0], first)
            self.assertEqual(doubles[-1], last if count > 1 else first)
            self.assertTrue(all(math.isfinite(v) for v in doubles), doubles)
            steps = [b - a for a, b in zip(doubles, doubles[1:])]
            self.assertTrue(all(s > 0 for s in steps) or all(s < 0 for s in steps), doubles)


class LogarithmicRanges(unittest.TestCase):
    def test_points_are_the_correctly_rounded_exact_values(self):
        rng = random.Random(1215)
        cases = [(0.01, 100.0, 5), (1e-3, 1e3, 13), (1.0, 2.0, 3), (5e-324, 1.7976931348623157e308, 41),
                 (2.2250738585072014e-308, 1e-320, 9), (3.0, 3.0, 4), (1e300, 1e-300, 7)]
        while len(cases) < 2000:
            first, last = log_ends(rng)
            cases.append((first, last, rng.choice([1, 2, 3, rng.randint(4, 40)])))
        got = axes(["log:%r:%r:%d" % case for case in cases])
        wrong = []
        near_halfway = 0
        for (first, last, count), values in zip(cases, got):
            expected = [{bits(first)}] + [log_points(first, last, i, count) for i in range(1, count - 1)]
            if count > 1:
                expected.append({bits(last)})
            near_halfway += sum(len(e) > 1 for e in expected)
            if len(values) != count or any(v not in e for v, e in zip(values, expected)):
                wrong.append(((first, last, count), [hex(v) for v in values], expected))
        self.assertEqual(wrong[:3], [], "%d of %d ranges differ from the exact values" % (len(wrong), len(cases)))
        print("%d log ranges, %d points near a halfway point" % (len(cases), near_halfway))

if __name__ == "__main__":
    HELPER = sys.argv[1:]
    unittest.main(argv=sys.argv[:1])
