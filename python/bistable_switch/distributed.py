"""ssa, first_passage and sweep on a Dask cluster, bit for bit the one-process results.

With scheduler= (a dask.distributed Client, or the address of a scheduler such as
"tcp://10.0.0.1:8786"), the work is cut into chunks (chunk_runs exact runs, or chunk
triples of sweep, a task), each computed by a worker with the engine library. A run's result depends
only on (seed, run number) and its parameters, so the gathered result equals the
in-process call's whatever the cluster, the chunking or the workers' processors. An address
opens a Client for the call and closes it after; pass a Client to reuse one. An address
that does not answer within CONNECT_TIMEOUT seconds (5) raises ConnectionError naming it.

The workers need this package and the library: install bistable-switch on them, or start
them with PYTHONPATH naming the python/ folder of a built source tree and
BISTABLE_SWITCH_LIBRARY naming its libbistable_switch.so. Needs numpy and Debian's
python3-distributed (which brings python3-dask); without them the module works as before,
and only scheduler= is refused.

A cluster by hand (loopback here; use the machine's address for other machines):

    dask-scheduler --host 127.0.0.1 --port 8786 --no-dashboard
    dask-worker tcp://127.0.0.1:8786 --nworkers 1 --nthreads 1 --no-dashboard   # one per machine

    >>> bs.ssa(0.45, 0.03, 8, 0, 1000.0, 10**6, seed=1, scheduler="tcp://127.0.0.1:8786")

Under a batch system (Slurm, PBS, ...), one job starts the scheduler with a scheduler file on
a shared file system and the others start workers from it:

    dask-scheduler --scheduler-file $HOME/cluster.json --no-dashboard      # job 1
    dask-worker --scheduler-file $HOME/cluster.json --nthreads 1 \\
                --death-timeout 120 --no-dashboard                          # jobs 2..N
    >>> from dask.distributed import Client
    >>> client = Client(scheduler_file=os.path.expanduser("~/cluster.json"))
    >>> bs.ssa(..., scheduler=client)

With --nthreads 1 a task's library call uses the worker's cores through jobs (0: all).
For a job array without Dask, bistable-switch-sweep --shard K/N splits a sweep, and ssa's
first_run splits the runs (runs first_run.. of one call are those runs of a larger call).
"""

from . import _engine

# Seconds to wait for a scheduler named by its address before giving up.
CONNECT_TIMEOUT = 5


def needs_numpy():
    """numpy, which scheduler= needs; ImportError naming the package otherwise."""
    np = _engine.numpy_or_none()
    if np is None:
        raise ImportError("scheduler= needs numpy (Debian: python3-numpy)")
    return np


def _client(scheduler):
    """(client, whether this call opened it)."""
    try:
        from distributed import Client
    except ImportError as error:
        raise ImportError("scheduler= needs dask.distributed (Debian: python3-distributed)") from error
    if not isinstance(scheduler, str):
        return scheduler, False
    try:
        return Client(scheduler, set_as_default=False, timeout=CONNECT_TIMEOUT), True
    except (OSError, TimeoutError) as error:
        raise ConnectionError(f"the Dask scheduler {scheduler} did not answer within "
                              f"{CONNECT_TIMEOUT} s: {error}") from None


def gather(scheduler, calls):
    """The results of function(*arguments) for each (function, arguments) of calls, computed
    by the cluster's workers, in order."""
    client, opened = _client(scheduler)
    try:
        futures = [client.submit(function, *arguments, pure=False) for function, arguments in calls]
        return client.gather(futures)
    finally:
        if opened:
            client.close()


def blocks(points, runs, chunk_runs):
    """(first point, end point, first run, end run) of each task: whole points when a chunk
    holds all of a point's runs, else slices of one point's runs."""
    if runs >= chunk_runs:
        return [(p, p + 1, first, min(runs, first + chunk_runs))
                for p in range(points) for first in range(0, runs, chunk_runs)]
    per_task = max(1, chunk_runs // max(runs, 1))
    return [(p, min(points, p + per_task), 0, runs) for p in range(0, points, per_task)]


def split_runs(scheduler, flat, runs, chunk_runs, task, arguments_of, out):
    """Fills out (points, runs, ...) from task(*arguments_of(point slice of flat, first run,
    runs)) over blocks of points and runs; returns the sum of the events the tasks report
    (task gives (block, events))."""
    parts = blocks(len(flat[0]), runs, chunk_runs)
    calls = [(task, arguments_of([a[p0:p1] for a in flat], f0, f1 - f0))
             for p0, p1, f0, f1 in parts]
    events = 0
    for (p0, p1, f0, f1), (block, count) in zip(parts, gather(scheduler, calls)):
        out[p0:p1, f0:f1] = block
        events += count
    return events
