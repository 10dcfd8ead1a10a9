"""The engine library, libbistable_switch, through ctypes.

It computes what the bistable-switch program computes, bit for bit. It is
looked for in this order: the file named by $BISTABLE_SWITCH_LIBRARY; this
package's own folder; the library folder recorded when the package was
installed (_installed.py); the build/ folder of the source tree when the
package runs from one; and the system's search for shared libraries.
"""

import ctypes
import ctypes.util
import os

LIBRARY_ENVIRONMENT = "BISTABLE_SWITCH_LIBRARY"
LIBRARY_FILE = "libbistable_switch.so"
SONAME = "libbistable_switch.so.2"

_PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__))
# python/bistable_switch/ of a source tree, whose build/ holds the library once built.
_TREE_BUILD = os.path.join(os.path.dirname(os.path.dirname(_PACKAGE_DIR)), "build")

_library = None


class LibraryNotFound(OSError):
    """The engine library cannot be found or loaded."""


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
    double, size, address, integer = (ctypes.c_double, ctypes.c_size_t, ctypes.c_void_p,
                                      ctypes.c_int)
    signatures = {
        "bswitch_trajectory": ([double, double, double, size, address], integer),
        "bswitch_trajectories": ([size, address, address, address, size, address, integer],
                                 integer),
        "bswitch_final_states": ([size, address, address, address, size, address, address,
                                  integer], integer),
        "bswitch_times": ([size, address], integer),
        "bswitch_rate": ([double, double, double], double),
        "bswitch_default_steps": ([], size),
        "bswitch_time_step": ([], double),
        "bswitch_version": ([], integer),
        "bswitch_status_text": ([integer], ctypes.c_char_p),
    }
    for name, (arguments, result) in signatures.items():
        function = getattr(library, name)
        function.argtypes = arguments
        function.restype = result
    return library


# The library's statuses (enum bswitch_status) and the Python errors they raise.
OK, INVALID_ARGUMENT, TOO_LARGE, OUT_OF_MEMORY = 0, 1, 2, 3
MAX_JOBS = 4096
_ERRORS = {INVALID_ARGUMENT: ValueError, TOO_LARGE: OverflowError, OUT_OF_MEMORY: MemoryError}


def check(status, call):
    """Raises the error for a status other than OK, with the library's text."""
    if status != OK:
        text = library().bswitch_status_text(status).decode()
        raise _ERRORS.get(status, RuntimeError)(f"{call}: {text}")


def library():
    """The loaded engine library; raises LibraryNotFound when there is none."""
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


def pointer(buffer):
    """The address of the first double of a buffer of doubles (array.array or numpy array)."""
    interface = getattr(buffer, "__array_interface__", None)
    if interface is not None:
        return interface["data"][0]
    return buffer.buffer_info()[0]
