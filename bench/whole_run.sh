#!/usr/bin/env bash
# Times whole runs of bistable-switch against whole_run_floor, a C program that
# makes the same system calls with no parsing or formatting, and prints the ratio
# of the median run times (the two run alternately, see interleaved_runs.sh).
# Then the median peak resident memory of each (ru_maxrss, through peak_rss.c).
# Usage: bench/whole_run.sh [build-dir] [runs]   (PROGRAM=path times another build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/interleaved_runs.sh"
build=${1:-build}
runs=${2:-500}
program=$(realpath "${PROGRAM:-$build/bistable-switch}")
floor=$(realpath "$build/bench/whole_run_floor")
peak_rss=$(realpath "$build/bench/peak_rss")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '1\n0.1\n0.5\n' >"$work/input"
cd "$work"

interleaved_runs "$runs" "$program" "$floor"
rss_runs=$((runs < 50 ? runs : 50))
: >program.rss
: >floor.rss
for ((i = 0; i < rss_runs; i++)); do
  "$peak_rss" "$program" <input >>program.rss
  "$peak_rss" "$floor" <input >>floor.rss
done
awk -v p="$(median first.times)" -v f="$(median second.times)" -v n="$runs" \
    -v pm="$(median program.rss)" -v fm="$(median floor.rss)" 'BEGIN {
  printf "runs             %8d each, medians:\n", n
  printf "bistable-switch  %8.0f us\n", p
  printf "syscall floor    %8.0f us\n", f
  printf "ratio            %8.3f\n", p / f
  printf "peak RSS         %8d kB bistable-switch, %d kB syscall floor\n", pm, fm
}'
