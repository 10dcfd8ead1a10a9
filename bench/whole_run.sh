#!/usr/bin/env bash
# Times whole runs of bistable-switch against whole_run_floor, a C program that
# makes the same system calls with no parsing or formatting, and prints the ratio
# of the median run times. The two are run alternately, one run each in turn, so
# that changing machine load falls on both alike. Then the median peak resident
# memory of each (ru_maxrss, through bench/peak_rss.c).
# Usage: bench/whole_run.sh [build-dir] [runs]   (PROGRAM=path times another build)
set -euo pipefail
build=${1:-build}
runs=${2:-500}
program=$(realpath "${PROGRAM:-$build/bistable-switch}")
floor=$(realpath "$build/bench/whole_run_floor")
peak_rss=$(realpath "$build/bench/peak_rss")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '1\n0.1\n0.5\n' >"$work/input"
cd "$work"

elapsed_us() {
  local start=$EPOCHREALTIME
  "$1" <input >/dev/null
  local end=$EPOCHREALTIME
  echo $(((${end/./} - ${start/./})))
}

for ((i = 0; i < 20; i++)); do "$program" <input >/dev/null; "$floor" <input >/dev/null; done
: >program.times
: >floor.times
for ((i = 0; i < runs; i++)); do
  elapsed_us "$program" >>program.times
  elapsed_us "$floor" >>floor.times
done
rss_runs=$(( runs < 50 ? runs : 50 ))
: >program.rss
: >floor.rss
for ((i = 0; i < rss_runs; i++)); do
  "$peak_rss" "$program" <input >>program.rss
  "$peak_rss" "$floor" <input >>floor.rss
done
median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
p=$(median program.times)
f=$(median floor.times)
pm=$(median program.rss)
fm=$(median floor.rss)
awk -v p="$p" -v f="$f" -v n="$runs" -v pm="$pm" -v fm="$fm" 'BEGIN {
  printf "runs             %8d each, medians:\n", n
  printf "bistable-switch  %8.0f us\n", p
  printf "syscall floor    %8.0f us\n", f
  printf "ratio            %8.3f\n", p / f
  printf "peak RSS         %8d kB bistable-switch, %d kB syscall floor\n", pm, fm
}'
