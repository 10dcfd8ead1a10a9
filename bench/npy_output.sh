#!/bin/sh
# Whole trajectories as .npy against dd writing the same number of bytes to the
# same place, and the end states (CSV) of the same grid, run in turn so that
# each pair meets the same load. Each timed run starts after a sync, not timed,
# and is not followed by one.
#   bench/npy_output.sh [build] [directory] [runs] [r-count]
# The grid is -r 0.3:0.8:R -s 0:0.3:250 --x0 0,3 (500 R trajectories; R = 200
# by default: 100,000 trajectories, 803 MB). Prints the median wall times, the
# median of each run's .npy time over its dd's, and trajectories per second.
set -eu
build=${1:-build}
directory=${2:-/dev/shm}
runs=${3:-5}
r_count=${4:-200}
sweep="$build/bistable-switch-sweep"
grid="-r 0.3:0.8:$r_count -s 0:0.3:250 --x0 0,3"
trajectories=$((r_count * 500))
output="$directory/npy_output_bench.$$.npy"
trap 'rm -f "$output"' EXIT INT TERM

seconds() {  # the wall time of a command, in seconds, from a clean page cache
  sync  # not timed: what the run before wrote does not slow this one
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# shellcheck disable=SC2086
"$sweep" $grid -o "$output"
bytes=$(stat -c %s "$output")
: >"$directory/npy_output_bench.times"
for run in $(seq "$runs"); do
  # Which of the two goes first alternates.
  rm -f "$output"
  if [ $((run % 2)) -eq 1 ]; then
    # shellcheck disable=SC2086
    npy=$(seconds "$sweep" $grid -o "$output")
    rm -f "$output"
    dd=$(seconds dd if=/dev/zero of="$output" bs=1M count="$bytes" iflag=count_bytes status=none)
  else
    dd=$(seconds dd if=/dev/zero of="$output" bs=1M count="$bytes" iflag=count_bytes status=none)
    rm -f "$output"
    # shellcheck disable=SC2086
    npy=$(seconds "$sweep" $grid -o "$output")
  fi
  rm -f "$output"
  # shellcheck disable=SC2086
  csv=$(seconds "$sweep" $grid)  # to standard output, which seconds sends to /dev/null
  echo "$npy $dd $csv $(echo "$npy / $dd" | bc -l)" >>"$directory/npy_output_bench.times"
  echo "run $run: npy $npy s, dd $dd s, end states $csv s" >&2
done
npy=$(cut -d' ' -f1 "$directory/npy_output_bench.times" | median)
dd=$(cut -d' ' -f2 "$directory/npy_output_bench.times" | median)
csv=$(cut -d' ' -f3 "$directory/npy_output_bench.times" | median)
ratio=$(cut -d' ' -f4 "$directory/npy_output_bench.times" | median)
rm -f "$directory/npy_output_bench.times"
echo "$trajectories trajectories, $bytes bytes to $directory, load average $(cut -d' ' -f1-3 /proc/loadavg)"
printf 'median .npy %.3f s, dd %.3f s; median of the runs'"'"' ratios: %.2f times dd\n' "$npy" "$dd" "$ratio"
printf '.npy %.0f trajectories/s, end states (CSV) %.0f trajectories/s\n' \
  "$(echo "$trajectories / $npy" | bc -l)" "$(echo "$trajectories / $csv" | bc -l)"
