#!/usr/bin/env bash
# Times whole runs of bistable-switch against whole_run_floor, a C program that
# makes the same system calls with no parsing or formatting, and prints the ratio.
# Usage: bench/whole_run.sh [build-dir] [runs]
set -euo pipefail
build=${1:-build}
runs=${2:-300}
program=$(realpath "$build/bistable-switch")
floor=$(realpath "$build/whole_run_floor")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '1\n0.1\n0.5\n' >"$work/input"
cd "$work"

# Total wall time in nanoseconds of $runs runs of one command, standard input a
# regular file, standard output discarded.
time_runs() {
  local start end
  start=$(date +%s%N)
  for ((i = 0; i < runs; i++)); do
    "$1" <input >/dev/null
  done
  end=$(date +%s%N)
  echo $((end - start))
}

# Warm up, then alternate the two in rounds so that drifting machine load
# falls on both alike.
time_runs "$program" >/dev/null
time_runs "$floor" >/dev/null
p_total=0
f_total=0
for round in 1 2 3; do
  p_total=$((p_total + $(time_runs "$program")))
  f_total=$((f_total + $(time_runs "$floor")))
done
n=$((3 * runs))
awk -v p="$p_total" -v f="$f_total" -v n="$n" 'BEGIN {
  printf "bistable-switch  %8.1f us per run\n", p / n / 1000
  printf "syscall floor    %8.1f us per run\n", f / n / 1000
  printf "ratio            %8.3f\n", p / f
}'
