#!/usr/bin/env python3
"""Trials of two to eight runs of bistable-switch over one directory, which holds
a finished trajecto.dat or nothing, released together (all waiting at their
first prompt, then all answers at once) or staggered (started a random 0 to 3
ms apart, answers at once). Prints the outcome classes (sorted exit statuses)
with counts, and counts the trials that break a rule: no run succeeded, a file
that is not the whole output of a run that succeeded (two successes over a
mixed file, or a finished file changed or removed by a run that failed), or a
run that failed otherwise than refused (38).

    bench/runs_together.py PROGRAM [TRIALS_PER_KIND [SEED [LARGEST]]]

PROGRAM may be a script that starts the program (tests/wine/run-exe).
"""
import collections
import os
import random
import subprocess
import sys
import tempfile
import time

PROMPT = b" Degradation r\r\n"


def answers(run):
    return f"{run + 1}\n0.1\n0.5\n".encode()


def whole_output(program, run):
    with tempfile.TemporaryDirectory() as d:
        subprocess.run([program], input=answers(run), cwd=d, stdout=subprocess.DEVNULL, check=True)
        with open(os.path.join(d, "trajecto.dat"), "rb") as f:
            return f.read()


def start(program, d):
    return subprocess.Popen([program], cwd=d, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)


def await_prompt(p):
    seen = b""
    while PROMPT not in seen:
        chunk = os.read(p.stdout.fileno(), 4096)
        if not chunk:
            break
        seen += chunk


def trial(program, count, staggered, with_file, outputs, rng):
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "trajecto.dat")
        finished = outputs[count] if with_file else None
        if with_file:
            with open(path, "wb") as f:
                f.write(finished)
        runs = []
        if staggered:
            for run in range(count):
                p = start(program, d)
                p.stdin.write(answers(run))
                p.stdin.close()
                runs.append(p)
                time.sleep(rng.uniform(0, 0.003))
        else:
            runs = [start(program, d) for _ in range(count)]
            for p in runs:
                await_prompt(p)
            for run, p in enumerate(runs):
                p.stdin.write(answers(run))
            for p in runs:
                p.stdin.close()
        statuses = []
        for p in runs:
            p.stdout.read()
            p.stderr.read()
            statuses.append(p.wait())
            p.stdout.close()
            p.stderr.close()
        data = None
        if os.path.exists(path):
            with open(path, "rb") as f:
                data = f.read()
    successes = [run for run, s in enumerate(statuses) if s == 0]
    broken = []
    if not successes:
        broken.append("no success")
        if data != finished:
            broken.append("failed runs altered the finished file")
    elif data is None:
        broken.append("file removed")
    elif not any(data == outputs[run] for run in successes):
        broken.append("two successes over a mixed file" if len(successes) >= 2
                      else "file is not the successful run's whole output")
    if any(s not in (0, 38) for s in statuses):
        broken.append("a run failed otherwise than refused")
    return "+".join(str(s) for s in sorted(statuses)), broken


def main():
    program = os.path.abspath(sys.argv[1])
    per_kind = int(sys.argv[2]) if len(sys.argv) > 2 else 36
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 25)
    largest = int(sys.argv[4]) if len(sys.argv) > 4 else 8
    outputs = [whole_output(program, run) for run in range(largest + 1)]
    total = 0
    broken_total = collections.Counter()
    for count in range(2, largest + 1):
        for with_file in (True, False):
            for staggered in (False, True):
                classes = collections.Counter()
                for _ in range(per_kind):
                    outcome, broken = trial(program, count, staggered, with_file, outputs, rng)
                    classes[outcome] += 1
                    for b in broken:
                        broken_total[b] += 1
                    total += 1
                kind = "staggered" if staggered else "released together"
                over = "over a finished file" if with_file else "in an empty folder"
                listed = ", ".join(f"{c} x{n}" for c, n in sorted(classes.items()))
                print(f"{count} runs {over}, {kind}: {listed}", flush=True)
    print(f"{total} trials; rules broken: {dict(broken_total) if broken_total else 'none'}")
    return 1 if broken_total else 0


if __name__ == "__main__":
    sys.exit(main())
