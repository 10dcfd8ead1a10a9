"""The package's core: the engine library through ctypes, and the rules every public function
applies to its arguments.

The library (libbistable_switch) computes what the bistable-switch program computes, bit for
bit. It is looked for in this order: the file named by $BISTABLE_SWITCH_LIBRARY; this
package's own folder; the library folder recorded when the package was installed
(_installed.py); the build/ folder of the source tree when the package runs from one; and the
system's search for shared libraries.

Here, once each: the C signatures (SIGNATURES), the map from the library's statuses to Python
errors (check), the broadcaster that turns numbers, sequences and arrays into the flat buffers
the library reads (broadcast), and the argument rules (integer, real, the Rule values). A
wrong type is a TypeError; a value outside its range a ValueError, or an OverflowError where
it is too large for the library; every message names the call, the argument, the rule and
its limit. The other modules of the package use only the public names of this one.
"""

import array
import ctypes
import ctypes.util
import importlib.util
import math
import numbers
import operator
import os
from collections import namedtuple

LIBRARY_ENVIRONMENT = "BISTABLE_SWITCH_LIBRARY"
LIBRARY_FILE = "libbistable_switch.so"
SONAME = "libbistable_switch.so.2"

_PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__))
# python/bistable_switch/ of a source tree, whose build/ holds the library once built.
_TREE_BUILD = os.path.join(os.path.dirname(os.path.dirname(_PACKAGE_DIR)), "build")

try:
    _NUMPY_INSTALLED = importlib.util.find_spec("numpy") is not None
except (ImportError, ValueError):
    _NUMPY_INSTALLED = False

_library = None


class LibraryNotFound(OSError):
    """The engine library cannot be found or loaded."""


# ---------------------------------------------------------------------------
# The library's C interface (bistable_switch.h): every function's signature, once.

_DOUBLE, _SIZE, _INT = ctypes.c_double, ctypes.c_size_t, ctypes.c_int
_LONG, _ULONG = ctypes.c_longlong, ctypes.c_ulonglong
_POINTER = ctypes.c_void_p  # every pointer: an address, or ctypes.byref of a scalar

SIGNATURES = {
    "bswitch_version": ([], _INT),
    "bswitch_status_text": ([_INT], ctypes.c_char_p),
    "bswitch_default_steps": ([], _SIZE),
    "bswitch_time_step": ([], _DOUBLE),
    "bswitch_times": ([_SIZE, _POINTER], _INT),
    "bswitch_trajectory": ([_DOUBLE, _DOUBLE, _DOUBLE, _SIZE, _POINTER], _INT),
    "bswitch_trajectories": ([_SIZE, _POINTER, _POINTER, _POINTER, _SIZE, _POINTER, _INT], _INT),
    "bswitch_final_states": ([_SIZE, _POINTER, _POINTER, _POINTER, _SIZE, _POINTER, _POINTER,
                              _INT], _INT),
    "bswitch_rate": ([_DOUBLE, _DOUBLE, _DOUBLE], _DOUBLE),
    "bswitch_linear_axis": ([_DOUBLE, _DOUBLE, _SIZE, _POINTER], _INT),
    "bswitch_steady_states": ([_DOUBLE, _DOUBLE, _POINTER, _POINTER, _POINTER], _INT),
    "bswitch_steady_states_many": ([_SIZE, _POINTER, _POINTER, _POINTER, _POINTER, _POINTER],
                                   _INT),
    "bswitch_folds": ([_DOUBLE, _POINTER, _POINTER, _POINTER], _INT),
    "bswitch_folds_many": ([_SIZE, _POINTER, _POINTER, _POINTER, _POINTER], _INT),
    "bswitch_fold_curve": ([_SIZE, _POINTER, _POINTER, _POINTER], _INT),
    "bswitch_cusp": ([_POINTER, _POINTER, _POINTER], _INT),
    "bswitch_settle": ([_SIZE, _POINTER, _POINTER, _POINTER, _SIZE, _DOUBLE, _DOUBLE, _POINTER,
                        _POINTER, _POINTER, _INT], _INT),
    "bswitch_ssa": ([_SIZE, _POINTER, _POINTER, _POINTER, _POINTER, _SIZE, _POINTER, _SIZE,
                     _ULONG, _ULONG, _POINTER, _POINTER, _INT], _INT),
    "bswitch_first_passage": ([_SIZE, _POINTER, _POINTER, _POINTER, _POINTER, _POINTER, _POINTER,
                               _SIZE, _ULONG, _ULONG, _POINTER, _POINTER, _POINTER, _INT], _INT),
    "bswitch_stationary_distribution": ([_DOUBLE, _DOUBLE, _DOUBLE, _POINTER, _SIZE, _POINTER],
                                        _INT),
    "bswitch_stationary_modes": ([_DOUBLE, _DOUBLE, _DOUBLE, _POINTER, _SIZE, _POINTER], _INT),
    "bswitch_mean_first_passage": ([_DOUBLE, _DOUBLE, _DOUBLE, _LONG, _LONG, _POINTER], _INT),
    "bswitch_run_ssa": ([_SIZE, _POINTER, _POINTER, _POINTER, _POINTER, _POINTER, _SIZE, _POINTER,
                         _SIZE, _ULONG, _ULONG, _POINTER, _POINTER, _INT], _INT),
    "bswitch_run_first_passage": ([_SIZE, _POINTER, _POINTER, _POINTER, _POINTER, _POINTER,
                                   _POINTER, _POINTER, _SIZE, _ULONG, _ULONG, _POINTER, _POINTER,
                                   _POINTER, _INT], _INT),
    "bswitch_run_jumps": ([_SIZE, _POINTER, _POINTER, _POINTER, _POINTER, _POINTER, _POINTER,
                           _POINTER, _POINTER, _SIZE, _ULONG, _ULONG, _POINTER, _POINTER, _POINTER,
                           _INT], _INT),
    # Stimulus protocols (struct bswitch_protocol: t, s, knots) and runs under them.
    "bswitch_protocol_check": ([_POINTER], _INT),
    "bswitch_protocol_values": ([_POINTER, _SIZE, _POINTER, _INT, _POINTER], _INT),
    "bswitch_protocol_step": ([_DOUBLE, _DOUBLE, _DOUBLE, _POINTER, _POINTER, _SIZE, _POINTER],
                              _INT),
    "bswitch_protocol_ramp": ([_DOUBLE, _DOUBLE, _DOUBLE, _DOUBLE, _POINTER, _POINTER, _SIZE,
                               _POINTER], _INT),
    "bswitch_protocol_triangle": ([_DOUBLE, _DOUBLE, _DOUBLE, _DOUBLE, _POINTER, _POINTER, _SIZE,
                                   _POINTER], _INT),
    "bswitch_protocol_pulse_train": ([_DOUBLE, _DOUBLE, _DOUBLE, _DOUBLE, _DOUBLE, _SIZE, _POINTER,
                                      _POINTER, _SIZE, _POINTER], _INT),
    "bswitch_protocol_staircase": ([_DOUBLE, _DOUBLE, _SIZE, _DOUBLE, _DOUBLE, _POINTER, _POINTER,
                                    _SIZE, _POINTER], _INT),
    "bswitch_run_trajectories": ([_SIZE, _POINTER, _POINTER, _POINTER, _POINTER, _SIZE, _SIZE,
                                  _POINTER, _POINTER, _INT], _INT),
    "bswitch_run_final_states": ([_SIZE, _POINTER, _POINTER, _POINTER, _POINTER, _SIZE, _SIZE,
                                  _POINTER, _POINTER, _POINTER, _INT], _INT),
    "bswitch_run_settle": ([_SIZE, _POINTER, _POINTER, _POINTER, _POINTER, _SIZE, _DOUBLE, _DOUBLE,
                            _POINTER, _POINTER, _POINTER, _POINTER, _INT], _INT),
}

# The library's limits (bistable_switch.h).
OK, INVALID_ARGUMENT, TOO_LARGE, OUT_OF_MEMORY = 0, 1, 2, 3
MAX_JOBS = 4096                 # BSWITCH_MAX_JOBS
UNSIGNED_LIMIT = 2 ** 64        # unsigned long long and size_t: seeds, run numbers, counts
NOISE_MAX_SCALE = 2 ** 40       # BSWITCH_NOISE_MAX_SCALE
# The settle tolerances' defaults (BSWITCH_SETTLED_RATE and BSWITCH_SETTLED_STATE).
SETTLED_RATE = 1e-6
SETTLED_STATE = 1e-6
_STATUS_ERRORS = {INVALID_ARGUMENT: ValueError, TOO_LARGE: OverflowError,
                  OUT_OF_MEMORY: MemoryError}


def _installed_dir():
    """The library folder recorded at installation, or None in a source tree."""
    try:
        from . import _installed
    except ImportError:
        return None
    return os.path.normpath(os.path.join(_PACKAGE_DIR, _installed.LIBRARY_DIR))


def _candidates():
    """Paths or names to try, in order, and the places they stand for (for the message)."""
    given = os.environ.get(LIBRARY_ENVIRONMENT)
    if given:
        return [given], f"${LIBRARY_ENVIRONMENT} ({given})"
    folders = [_PACKAGE_DIR, _installed_dir(), _TREE_BUILD]
    paths = [os.path.join(folder, name) for folder in folders if folder
             for name in (LIBRARY_FILE, SONAME) if os.path.isfile(os.path.join(folder, name))]
    found = ctypes.util.find_library("bistable_switch")
    names = paths + ([found] if found else []) + [SONAME, LIBRARY_FILE]
    places = ", ".join(f for f in folders if f) + " and the system's library path"
    return names, places


def _declare(library):
    for name, (arguments, result) in SIGNATURES.items():
        function = getattr(library, name)
        function.argtypes = arguments
        function.restype = result
    return library


def library():
    """The loaded engine library with every function declared; raises LibraryNotFound when
    there is none."""
    global _library
    if _library is None:
        names, places = _candidates()
        errors = []
        for name in names:
            try:
                _library = _declare(ctypes.CDLL(name))
                break
            except (OSError, AttributeError) as error:
                errors.append(str(error))
        else:
            raise LibraryNotFound(f"the engine library {LIBRARY_FILE} was not found in {places} "
                                  f"(build it, install bistable-switch, or set "
                                  f"${LIBRARY_ENVIRONMENT}): {errors[-1]}")
    return _library


def check(status, call, too_large=None):
    """Raises the error for a status other than OK: ValueError (invalid argument),
    OverflowError (too large; too_large says what the limit is), MemoryError, with the
    library's text. The arguments were checked before the call, so this names what only the
    library can tell."""
    if status == OK:
        return
    text = library().bswitch_status_text(status).decode()
    if status == TOO_LARGE and too_large:
        text = f"{text}: {too_large}"
    raise _STATUS_ERRORS.get(status, RuntimeError)(f"{call}: {text} (status {status})")


def address(buffer):
    """The address of the first value of a buffer (array.array or numpy array)."""
    interface = getattr(buffer, "__array_interface__", None)
    if interface is not None:
        return interface["data"][0]
    return buffer.buffer_info()[0]


# ---------------------------------------------------------------------------
# numpy, buffers and shapes.

def numpy_or_none(lists=False):
    """numpy, imported on first use, or None for lists (lists=True or numpy not installed)."""
    if lists or not _NUMPY_INSTALLED:
        return None
    import numpy
    return numpy


def _memory_bytes():
    try:
        return os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
    except (ValueError, OSError, AttributeError):
        return None


def buffer(np, count, call, typecode="d"):
    """count zeroed-or-empty values of typecode ('d' float64, 'q' int64, 'i' C int) as a numpy
    array or an array.array; MemoryError naming the size when it exceeds this machine's
    memory, before anything is made."""
    size = 4 if typecode == "i" else 8
    memory = _memory_bytes()
    if memory is not None and count * size > memory:
        raise MemoryError(f"{call}: the result needs {count} values ({_bytes_text(count * size)}), "
                          f"more than this machine's memory ({_bytes_text(memory)})")
    if np is not None:
        dtype = {"d": np.float64, "q": np.int64, "i": np.intc}[typecode]
        return np.empty(count, dtype=dtype)
    return array.array(typecode, bytes(size * count))


def _bytes_text(count):
    for unit, scale in (("TiB", 2 ** 40), ("GiB", 2 ** 30), ("MiB", 2 ** 20)):
        if count >= scale:
            return f"{count / scale:.3g} {unit}"
    return f"{count} bytes"


def shaped(np, flat, shape):
    """flat as a numpy array of shape, or nested lists of it (a number for shape ())."""
    if np is not None:
        return flat.reshape(shape) if shape != () else flat.reshape(())[()]
    values = flat.tolist()
    for size in reversed(shape[1:]):
        values = [values[i:i + size] for i in range(0, len(values), size)]
    return values if shape else values[0]


# ---------------------------------------------------------------------------
# The argument rules.

def _described(value):
    text = repr(value)
    return text if len(text) <= 40 else text[:37] + "..."


def is_scalar(value, call, name, what="a real number"):
    """True for one real number (a Decimal or a 0-d array too), False for a sequence or an
    array; TypeError for None, strings, bytes, complex numbers and other objects."""
    if isinstance(value, bool) or (isinstance(value, numbers.Number)
                                   and not isinstance(value, numbers.Complex)):
        return True  # Decimal
    if isinstance(value, numbers.Real):
        return True
    if (value is None or isinstance(value, (str, bytes, bytearray, numbers.Complex))
            or not (hasattr(value, "__len__") or hasattr(value, "__array_interface__"))):
        raise TypeError(f"{call}: {name} must be {what} or a sequence of them, "
                        f"not {_described(value)}")
    return getattr(value, "shape", None) == ()


def integer(value, call, name, low=0, high=UNSIGNED_LIMIT - 1, limit_text=None,
            too_large=OverflowError):
    """value as an int from low to high: TypeError for anything but an integer (a float, even
    a whole one, bool, None, a string), ValueError below low, too_large (OverflowError: beyond
    what the library holds) above high."""
    if isinstance(value, bool) or getattr(getattr(value, "dtype", None), "kind", None) == "b":
        raise TypeError(f"{call}: {name} must be an integer, not {_described(value)}")
    try:
        value = operator.index(value)
    except TypeError:
        raise TypeError(f"{call}: {name} must be an integer, not {_described(value)} "
                        f"({type(value).__name__})") from None
    if value < low:
        raise ValueError(f"{call}: {name} must be at least {low}, not {value}")
    if value > high:
        raise too_large(f"{call}: {name} must be at most {limit_text or high}, not {value}")
    return value


def jobs(value, call):
    """jobs as the library takes it: 0 (all cores) or 1 to MAX_JOBS."""
    return integer(value, call, "jobs", 0, MAX_JOBS, too_large=ValueError)


def real_number(value, call, name):
    """One real number as a float; TypeError for anything else."""
    if isinstance(value, str) or not is_scalar(value, call, name):
        raise TypeError(f"{call}: {name} must be a real number, not {_described(value)}")
    try:
        return float(value)
    except (TypeError, ValueError):
        raise TypeError(f"{call}: {name} must be a real number, not {_described(value)}") from None


Rule = namedtuple("Rule", "text low high low_open finite integral overflow")
Rule.__doc__ = ("What a parameter may be: text for messages; values from low (excluded when "
                "low_open) to high, NaN refused when either bound is given; finite; integral "
                "(an int, never a float); overflow: values above high are too large for the "
                "library (OverflowError) rather than out of the domain (ValueError).")


def rule(text, low=None, high=None, low_open=False, finite=False, integral=False,
         overflow=False):
    return Rule(text, low, high, low_open, finite, integral, overflow)


ANY = rule("a real number")
POSITIVE = rule("positive and finite", low=0.0, low_open=True, finite=True)
NOISE_SCALE = rule(f"positive, finite and at most 2^40 ({NOISE_MAX_SCALE})", low=0.0, low_open=True,
                   high=float(NOISE_MAX_SCALE), finite=True, overflow=True)
TIME = rule("finite and at least 0", low=0.0, finite=True)
MOLECULES = rule(f"a whole number from 0 to 2^40 ({NOISE_MAX_SCALE})", low=0,
                 high=NOISE_MAX_SCALE, integral=True, overflow=True)


def _refusal(call, name, rule_, bad, overflow):
    error = OverflowError if overflow else ValueError
    return error(f"{call}: {name} must be {rule_.text}, not {_described(bad)}")


def checked(value, call, name, rule_):
    """One number checked by rule_: an int for integral rules, else a float."""
    if rule_.integral:
        value = integer(value, call, name, low=-(2 ** 63), high=2 ** 63 - 1)
    else:
        value = real_number(value, call, name)
    _check_values([value], call, name, rule_)
    return value


def _check_values(values, call, name, rule_):
    """Raises for the first value of an iterable that breaks rule_ (pure Python)."""
    for v in values:
        if rule_.finite and not math.isfinite(v):
            raise _refusal(call, name, rule_, v, False)
        if rule_.low is not None and not (v > rule_.low if rule_.low_open else v >= rule_.low):
            raise _refusal(call, name, rule_, v, False)
        if rule_.high is not None and not v <= rule_.high:
            raise _refusal(call, name, rule_, v, rule_.overflow and not math.isnan(v))


def _check_array(np, a, call, name, rule_):
    """rule_ over a numpy array at once; the message names the first value that breaks it."""
    if rule_ is ANY or a.size == 0:
        return
    bad = np.zeros(a.shape, dtype=bool)
    if rule_.finite:
        bad |= ~np.isfinite(a)
    if rule_.low is not None:
        bad |= ~((a > rule_.low) if rule_.low_open else (a >= rule_.low))
    too_large = np.zeros(a.shape, dtype=bool)
    if rule_.high is not None:
        too_large = ~(a <= rule_.high) & ~bad
    if bad.any():
        raise _refusal(call, name, rule_, a[bad].flat[0].item(), False)
    if too_large.any():
        raise _refusal(call, name, rule_, a[too_large].flat[0].item(), rule_.overflow)


def _what(rule_):
    return "an integer" if rule_.integral else "a real number"


def broadcast(np, call, parameters):
    """The parameters [(name, value, rule)] broadcast together: ([flat contiguous buffer of
    each], shape), float64 ('d') buffers, int64 ('q') for integral rules; shape () when all are
    numbers. With numpy any arrays that broadcast are taken; without it, numbers and sequences
    of one length (numbers repeat). Each value is checked by its rule."""
    if np is not None:
        arrays = []
        for name, value, rule_ in parameters:
            scalar = is_scalar(value, call, name, _what(rule_))
            if scalar:
                value = checked(value, call, name, rule_)
            a = np.asarray(value)
            if rule_.integral:
                if a.dtype.kind not in "iu":
                    raise TypeError(f"{call}: {name} must hold integers, not {a.dtype} values")
                if a.dtype.kind == "u" and a.size and a.max() > 2 ** 63 - 1:
                    raise _refusal(call, name, rule_, a.max().item(), rule_.overflow)
                a = a.astype(np.int64, copy=False)
            else:
                # Numbers only: numpy would read None as NaN and "0.5" as 0.5.
                if a.dtype.kind not in "biuf":
                    raise TypeError(f"{call}: {name} must hold real numbers, not {a.dtype} values")
                a = a.astype(np.float64, copy=False)
            if not scalar:
                _check_array(np, a, call, name, rule_)
            arrays.append(a)
        try:
            arrays = np.broadcast_arrays(*arrays)
        except ValueError:
            shapes = ", ".join(f"{name} {np.shape(a)}" for (name, _, _), a in
                               zip(parameters, arrays))
            raise ValueError(f"{call}: the shapes do not broadcast together: {shapes}") from None
        shape = arrays[0].shape
        return [np.ascontiguousarray(a.reshape(-1)) for a in arrays], shape
    values, length = [], None
    for name, value, rule_ in parameters:
        if is_scalar(value, call, name, _what(rule_)):
            values.append(checked(value, call, name, rule_))
            continue
        items = [checked(item, call, name, rule_) for item in value]
        if length is not None and len(items) != length:
            raise ValueError(f"{call}: {name} has {len(items)} values where another argument "
                             f"has {length}")
        length = len(items)
        values.append(items)
    count = 1 if length is None else length
    flat = [array.array("q" if rule_.integral else "d",
                        v if isinstance(v, list) else [v] * count)
            for v, (_, _, rule_) in zip(values, parameters)]
    return flat, (() if length is None else (length,))


def real_list(values, call, name, rule_=ANY):
    """A non-empty sequence of real numbers, each checked by rule_, as a list of floats."""
    if is_scalar(values, call, name):
        raise TypeError(f"{call}: {name} must be a sequence of numbers, not {_described(values)}")
    items = [checked(item, call, name, rule_) for item in values]
    if not items:
        raise ValueError(f"{call}: {name} must hold at least one value")
    return items
