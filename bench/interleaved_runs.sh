# Sourced by the whole-run scripts: times two commands run alternately, one run
# each in turn, so that changing machine load falls on both alike. Each run reads
# the file "input" of the current directory and writes its standard output to
# /dev/null.

# Microseconds one run of the command takes.
elapsed_us() {
  local start=$EPOCHREALTIME
  "$@" <input >/dev/null
  local end=$EPOCHREALTIME
  echo $(((${end/./} - ${start/./})))
}

# interleaved_runs RUNS FIRST SECOND: 20 unmeasured runs of each, then RUNS
# measured runs of each into first.times and second.times. FIRST and SECOND are
# commands given as one word each.
interleaved_runs() {
  local runs=$1 first=$2 second=$3 i
  for ((i = 0; i < 20; i++)); do $first <input >/dev/null; $second <input >/dev/null; done
  : >first.times
  : >second.times
  for ((i = 0; i < runs; i++)); do
    elapsed_us $first >>first.times
    elapsed_us $second >>second.times
  done
}

# The median of the numbers in a file, one a line.
median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
