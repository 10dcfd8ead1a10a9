#!/usr/bin/env bash
# Times whole runs of the Windows build under wine against
# whole_run_floor.c cross-built, a minimal .exe making the same Win32 calls, and
# prints the ratio of the median run times (the two run alternately, see
# interleaved_runs.sh). Wine is not Windows: the ratio says what the program
# adds to a process start under wine, not what it costs on Windows.
# Needs g++-mingw-w64-x86-64-posix and wine; not run by CI.
# Usage: bench/wine_start_up.sh [windows-build-dir] [runs]
#   The build directory is made when missing:
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#     -DBSWITCH_TESTS=OFF -DBSWITCH_BENCH=OFF && cmake --build build-windows --target bistable-switch
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/interleaved_runs.sh"
build=${1:-build-windows}
runs=${2:-100}
if [[ ! -x $build/bistable-switch.exe ]]; then
  cmake -S "$here/.." -B "$build" -DCMAKE_TOOLCHAIN_FILE="$here/../cmake/mingw-w64-x86_64.cmake" \
    -DBSWITCH_TESTS=OFF -DBSWITCH_BENCH=OFF >/dev/null
  cmake --build "$build" -j4 --target bistable-switch >/dev/null
fi
build=$(realpath "$build")
x86_64-w64-mingw32-gcc -O2 -o "$build/whole_run_floor_windows.exe" "$here/whole_run_floor.c"

# A private prefix with one persistent server, so that no run pays for starting it.
export WINEPREFIX=$build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$WINEPREFIX"
wineserver -p
work=$(mktemp -d)
trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
wineboot -i >/dev/null 2>&1 </dev/null
printf '1\n0.1\n0.5\n' >"$work/input"
cd "$work"

# One word per command for interleaved_runs.
cat >program <<END
#!/bin/sh
exec wine "$build/bistable-switch.exe"
END
cat >floor <<END
#!/bin/sh
exec wine "$build/whole_run_floor_windows.exe"
END
chmod +x program floor
interleaved_runs "$runs" "$work/program" "$work/floor"
awk -v p="$(median first.times)" -v f="$(median second.times)" -v n="$runs" 'BEGIN {
  printf "runs under wine  %8d each, medians:\n", n
  printf "bistable-switch.exe      %8.0f us\n", p
  printf "minimal .exe (floor)     %8.0f us\n", f
  printf "ratio                    %8.3f\n", p / f
}'
