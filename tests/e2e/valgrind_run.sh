#!/usr/bin/env bash
# Whole runs under valgrind's memcheck: a normal run and two failing reads must
# show no memory error and no definite leak, and keep their exit statuses. (The
# console-event thread is still waiting when the process ends, so its thread
# storage shows as "possibly lost"; that is not counted.)
set -u
valgrind=$1
program=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failed=0
check() {
  local input=$1 expected=$2 status
  printf '%b' "$input" | "$valgrind" -q --leak-check=full --errors-for-leak-kinds=definite \
    --error-exitcode=99 "$program" >/dev/null 2>valgrind.log
  status=$?
  if [[ $status -ne $expected ]]; then
    echo "input '$input': status $status, expected $expected"
    cat valgrind.log
    failed=1
  fi
}
check '1\n0.1\n0.5\n' 0
if [[ $(stat -c %s trajecto.dat 2>/dev/null) != 30267 ]]; then
  echo "normal run under valgrind did not write the whole file"
  failed=1
fi
check 'abc\n' 59
check '1\n' 24
if [[ $failed -eq 0 ]]; then echo "3 passed, 0 failed"; fi
exit $failed
