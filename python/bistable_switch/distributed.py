"""ssa, first_passage and sweep on a Dask cluster, bit for bit the one-process results.

With scheduler= (a dask.distributed Client, or the address of a scheduler such as
"tcp://10.0.0.1:8786"), the work is cut into chunks (chunk_runs exact runs, or SWEEP_CHUNK
triples, a task), each computed by a worker with the engine library. A run's result depends
only on (seed, run number) and its parameters, so the gathered result equals the
in-process call's whatever the cluster, the chunking or the workers' processors. An address
opens a Client for the call and closes it after; pass a Client to reuse one.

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

from . import noise

# Triples of the deterministic sweep one task computes.
SWEEP_CHUNK = 20000


def _client(scheduler):
    """(client, whether this call opened it)."""
    try:
        from distributed import Client
    except ImportError as error:
        raise ImportError("scheduler= needs dask.distributed (Debian: python3-distributed)") from error
    if isinstance(scheduler, str):
        return Client(scheduler, set_as_default=False), True
    return scheduler, False


def _numpy():
    try:
        import numpy
    except ImportError as error:
        raise ImportError("scheduler= needs numpy (Debian: python3-numpy)") from error
    return numpy


def _blocks(points, runs, chunk_runs):
    """(first point, end point, first run, end run) of each task: whole points when a chunk
    holds all of a point's runs, else slices of one point's runs."""
    chunk_runs = max(1, int(chunk_runs))
    if runs >= chunk_runs:
        return [(p, p + 1, first, min(runs, first + chunk_runs))
                for p in range(points) for first in range(0, runs, chunk_runs)]
    per_task = max(1, chunk_runs // max(runs, 1))
    return [(p, min(points, p + per_task), 0, runs) for p in range(0, points, per_task)]


def _gather(scheduler, calls):
    """The results of function(*arguments) for each (function, arguments) of calls, computed
    by the cluster's workers, in order."""
    client, opened = _client(scheduler)
    try:
        futures = [client.submit(function, *arguments, pure=False) for function, arguments in calls]
        return client.gather(futures)
    finally:
        if opened:
            client.close()


def _ssa_task(r, s, omega, n0, t_end, times, runs, seed, first_run, jobs):
    result = noise.ssa(r, s, omega, n0, t_end, runs, seed=seed, jobs=jobs, times=times,
                       first_run=first_run, with_events=True)
    return result.n, result.events


def _first_passage_task(r, s, omega, n0, n_to, t_max, runs, seed, first_run, jobs):
    times = noise.first_passage(r, s, omega, n0, n_to, t_max, runs, seed=seed, jobs=jobs,
                                first_run=first_run)
    return times, 0


def _split_runs(scheduler, flat, runs, chunk_runs, task, arguments_of, out):
    """Fills out (points, runs, ...) from task(*arguments_of(point slice, count, first run))
    over blocks of points and runs; returns the sum of the events the tasks report."""
    blocks = _blocks(len(flat[0]), runs, chunk_runs)
    calls = [(task, arguments_of([a[p0:p1] for a in flat], f1 - f0, f0)) for p0, p1, f0, f1 in blocks]
    events = 0
    for (p0, p1, f0, f1), (block, count) in zip(blocks, _gather(scheduler, calls)):
        out[p0:p1, f0:f1] = block
        events += count
    return events


def ssa(scheduler, r, s, omega, n0, t_end, runs, seed=0, jobs=0, times=None, first_run=0,
        chunk_runs=noise.DASK_CHUNK_RUNS, with_events=False, lists=False):
    """noise.ssa on the cluster's workers."""
    np = _numpy()
    parameters = [("r", r, "d"), ("s", s, "d"), ("omega", omega, "d"), ("n0", n0, "q")]
    if times is None:
        points = noise._Points(np, parameters + [("t_end", t_end, "d")])
        tail = (runs,)

        def arguments_of(flat, count, first):
            return flat + [None, count, seed, first_run + first, jobs]
    else:
        times = noise._times_list(times)
        points = noise._Points(np, parameters)
        tail = (runs, len(times))

        def arguments_of(flat, count, first):
            return flat + [None, times, count, seed, first_run + first, jobs]
    out = np.empty((points.count,) + tail, dtype=np.int64)
    events = 0
    if points.count and runs:
        events = _split_runs(scheduler, points.flat, runs, chunk_runs, _ssa_task, arguments_of, out)
    result = out.reshape(points.shape + tail)
    if lists:
        result = result.tolist()
    return noise.SsaResult(result, events) if with_events else result


def first_passage(scheduler, r, s, omega, n0, n_to, t_max, runs, seed=0, jobs=0, first_run=0,
                  chunk_runs=noise.DASK_CHUNK_RUNS, lists=False):
    """noise.first_passage on the cluster's workers."""
    np = _numpy()
    points = noise._Points(np, [("r", r, "d"), ("s", s, "d"), ("omega", omega, "d"),
                                ("n0", n0, "q"), ("n_to", n_to, "q"), ("t_max", t_max, "d")])
    out = np.empty((points.count, runs), dtype=np.float64)
    if points.count and runs:
        _split_runs(scheduler, points.flat, runs, chunk_runs, _first_passage_task,
                    lambda flat, count, first: flat + [count, seed, first_run + first, jobs], out)
    result = out.reshape(points.shape + (runs,))
    return result.tolist() if lists else result


def _sweep_task(r, s, x0, jobs, steps):
    from . import sweep
    return sweep(r, s, x0, jobs=jobs, steps=steps)


def sweep(scheduler, r, s, x0, jobs=0, lists=False, steps=None, chunk=SWEEP_CHUNK):
    """bistable_switch.sweep on the cluster's workers: SweepResult(x_end, dxdt_end)."""
    from . import SweepResult, _triples
    np = _numpy()
    flat, shape = _triples(np, r, s, x0)
    n = len(flat[0])
    x_end, dxdt_end = np.empty(n), np.empty(n)
    starts = list(range(0, n, max(1, int(chunk))))
    calls = [(_sweep_task, [a[i:i + chunk] for a in flat] + [jobs, steps]) for i in starts]
    for i, part in zip(starts, _gather(scheduler, calls) if calls else []):
        x_end[i:i + chunk] = part.x_end
        dxdt_end[i:i + chunk] = part.dxdt_end
    if shape == ():
        return SweepResult(float(x_end[0]), float(dxdt_end[0]))
    if lists:
        return SweepResult(x_end.tolist(), dxdt_end.tolist())
    return SweepResult(x_end.reshape(shape), dxdt_end.reshape(shape))
