"""orvo-batch: Orvo over a folder, a glob or a manifest of audio files, on a Dask cluster.

    python3 -m orvo.batch INPUT OUTPUT [settings]

Each output is written as orvo-render writes it for the same file and settings, staged beside its
place and renamed into it when whole; a file that fails is recorded with its error and the batch
goes on; a stopped run started again skips the outputs already complete.
"""

import logging
import os
import signal
import sys
import threading
import time

from orvo import _batch_jobs, _batch_options, _batch_results, audiofiles
from orvo._batch_options import UsageError
from orvo._batch_render import render

USAGE_FAILURE = 2
RUN_FAILURE = 1
INTERRUPTED = 130
RESULTS_NAME = "orvo-batch.csv"
STOPPED = "interrupted; run the same command again to finish (the outputs done are kept)"
# Time a remote scheduler is given to answer before the batch gives up.
CONNECT_TIMEOUT = "10s"
# Seconds the client and the local cluster are given to close.
CLOSE_TIMEOUT = 20
# How often the loop looks for a stop while no file completes.
POLL_SECONDS = 0.05
# Seconds a stopped run waits for each finished file's result.
HARVEST_TIMEOUT = 2

HELP = """\
Usage: orvo-batch INPUT OUTPUT [settings] [options]
       python3 -m orvo.batch INPUT OUTPUT [settings] [options]

Runs Orvo over every audio file (WAV, AIFF, FLAC or Ogg Vorbis, mono or stereo) of
INPUT, a folder (searched with its subfolders), a glob ("takes/*/*.wav", quoted)
or a .csv manifest with the columns input, output and settings (input relative
to the manifest, output relative to OUTPUT, settings as on this command line,
applied after it). OUTPUT is a folder that mirrors INPUT's layout; each output
is what orvo-render writes for the same file and settings (same channels, rate,
bit depth, length and format; float and Vorbis input give 24 bits). Outputs are
staged and renamed into place when whole; no output may overwrite an input; a
file that fails is recorded with its error and the others go on. Run again
after a stop (Ctrl+C, a lost worker) and it skips the outputs already complete.

Settings, orvo-render's, applied in the order given (options after a preset
override it):
  --mode shift|robot|snap      processing mode (default shift)
  --pitch ST                   shift in semitones, -12 to 12 (ROBOT: the note)
  --formant ST                 formant shift in semitones, -12 to 12
  --link on|off                formant follows the pitch shift
  --key C..B                   key for SNAP (sharps or flats)
  --scale major|minor|chromatic  scale for SNAP
  --drive PCT                  tube drive, 0 to 100
  --mix PCT                    wet share, 0 to 100
  --output DB                  output gain, -12 to 12
  --preset NAME                a built-in preset (any case)
  --pitch-range LO:HI          each file's pitch drawn from LO to HI (step 0.1)
  --formant-range LO:HI        each file's formant drawn from LO to HI
  --seed N                     seeds the draws (default 0); a draw depends only
                               on the seed and the file's path inside INPUT
  --listen                     hear each file's key (first six seconds); with
                               SNAP and no --key, render in that key
  --normalize                  scale each render to a peak of -1 dBFS
  --float                      write 32-bit float WAV (with --format wav for
                               inputs that are not WAV)

Other options:
  --format wav|aiff|flac|ogg   the outputs' format (default: the input's)
  --scheduler ADDRESS          run on this Dask scheduler (tcp://host:8786), whose
                               workers import orvo and see the same files
  --workers N                  worker processes of the local cluster (default:
                               one per core)
  --results FILE.csv           the results (default OUTPUT/orvo-batch.csv):
                               input, output, status, duration, peak, clipped
                               samples, key heard, seconds, drawn pitch and
                               formant, error, warning
  --quiet                      no progress bar and no summary
  --help, --version

Exit status: 0 every file done, 1 a file failed, 2 a bad command line,
130 interrupted.
"""


def say(text, stream=sys.stderr):
    print(f"orvo-batch: {text}", file=stream, flush=True)


class Interrupted(Exception):
    pass


class StopSignals:
    """Ctrl+C and SIGTERM as a request that the batch's loop checks, so that it always stops in
    order. The local cluster's workers share the terminal's process group: they inherit SIGINT
    ignored, and the batch closes them. The signals stay blocked in every thread of the batch (the
    cluster's threads start later and inherit that) and are taken by a thread of their own; a
    second one ends the batch at once."""

    SIGNALS = {signal.SIGINT, signal.SIGTERM}

    def __init__(self):
        self.requested = threading.Event()
        self.finished = False

    def __enter__(self):
        self.previous = signal.getsignal(signal.SIGINT)
        signal.pthread_sigmask(signal.SIG_BLOCK, self.SIGNALS)
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        self.thread = threading.Thread(target=self._take, name="orvo-batch-signals", daemon=True)
        self.thread.start()
        return self

    def _take(self):
        while True:
            signal.sigwait(self.SIGNALS)
            if self.finished:
                return
            if self.requested.is_set():
                end_local_workers()
                os._exit(INTERRUPTED)
            self.requested.set()

    def check(self):
        if self.requested.is_set():
            raise Interrupted()

    def __exit__(self, *exc):
        self.finished = True
        signal.pthread_kill(self.thread.ident, signal.SIGTERM)
        self.thread.join()
        signal.signal(signal.SIGINT, self.previous)
        signal.pthread_sigmask(signal.SIG_UNBLOCK, self.SIGNALS)
        return False


def end_local_workers():
    """Kills the worker processes this batch started, by their ids."""
    import psutil

    for child in psutil.Process().children(recursive=True):
        try:
            child.kill()
        except psutil.Error:
            pass


def engine_version():
    import orvo

    return getattr(orvo, "__version__", "")


def make_job(options, job):
    resolved = _batch_options.resolve(options.edits + job.edits, options.seed, job.relative)
    flags = {edit.name for edit in job.edits if edit.kind == "flag"}
    return {
        "input": os.path.abspath(job.input),
        "output": os.path.abspath(job.output),
        "preset": resolved.preset,
        "values": resolved.values,
        "drawn": resolved.drawn,
        "listen": options.listen or "listen" in flags,
        "normalize": options.normalize or "normalize" in flags,
        "float_output": options.float_output or "float_output" in flags,
        "key_given": resolved.key_given,
        "scale_given": resolved.scale_given,
    }


def as_option(message):
    """The engine's word on a setting, said of the option: "--pitch 40 is out of range: ..."."""
    import orvo

    message = message.split(": ", 1)[1] if message.startswith("orvo.") else message
    name = message.split(" ", 1)[0]
    return f"--{message}" if name in orvo.SETTINGS else message


def validate(options, batch_jobs, jobs):
    """Checks each distinct group of settings once with the engine before any work, so that a bad
    value is a bad command line, not a thousand failed files. A drawn value is checked at the two
    ends of its range."""
    import numpy as np
    import orvo

    silence = np.zeros(64, dtype=np.float32)

    def check(where, preset, values):
        try:
            orvo.process(silence, 44100, preset=preset, **values)
        except (TypeError, ValueError) as e:
            raise UsageError(f"{where}{as_option(str(e))}") from None

    seen = set()
    for job, task in zip(batch_jobs, jobs):
        values = {k: v for k, v in task["values"].items() if k not in task["drawn"]}
        key = (task["preset"], tuple(sorted(values.items())))
        if key not in seen:
            seen.add(key)
            check(f"{job.where}: " if job.where else "", task["preset"], values)
    for edit in options.edits + [e for job in batch_jobs for e in job.edits]:
        if edit.kind == "range" and (edit.name, edit.low, edit.high) not in seen:
            seen.add((edit.name, edit.low, edit.high))
            for end in (edit.low, edit.high):
                check(f"--{edit.name}-range {edit.low:g}:{edit.high:g}: ", None, {edit.name: end})


def check_outputs(options, batch_jobs, jobs):
    """Refuses what cannot be written before any work: a --float output that is not WAV."""
    for job, task in zip(batch_jobs, jobs):
        if job.problem is None:
            try:
                audiofiles.output_format(job.output)
            except audiofiles.AudioFileError as e:
                job.problem = str(e)
        if task["float_output"] and job.problem is None and audiofiles.output_format(job.output) != "WAV":
            where = f"{job.where}: " if job.where else ""
            raise UsageError(f"{where}--float writes WAV files only, not {job.output} (add --format wav)")


class Run:
    """A batch on a Dask client: the files to do, progress, results."""

    def __init__(self, options, batch_jobs, jobs, results):
        self.options = options
        self.batch_jobs = batch_jobs
        self.jobs = jobs
        self.results = results
        self.rows = [None] * len(jobs)
        self.audio_seconds = 0.0
        self.started = time.monotonic()

    def settle_before(self, version):
        """Rows for the files done in an earlier run and those refused; the rest is to do."""
        todo = []
        for i, (job, task) in enumerate(zip(self.batch_jobs, self.jobs)):
            task["fingerprint"] = _batch_results.fingerprint(task, version)
            if job.problem is not None:
                self.rows[i] = self.row_of(task, {"status": "failed", "error": job.problem})
                continue
            earlier = self.results.done_before(task, task["fingerprint"])
            if earlier is not None:
                self.rows[i] = dict(earlier, status="skipped")
                continue
            todo.append(i)
        return todo

    def prepare_folders(self, todo):
        """The output folders, cleared of what an earlier run left staged."""
        audiofiles.remove_staging_files(self.jobs[i]["output"] for i in todo)
        for folder in sorted({os.path.dirname(self.jobs[i]["output"]) for i in todo}):
            os.makedirs(folder, exist_ok=True)

    def row_of(self, task, row):
        row = dict(row)
        row.setdefault("input", task["input"])
        row.setdefault("output", task["output"])
        for name, value in task["drawn"].items():
            row[name] = f"{value:.1f}"
        row["fingerprint"] = task["fingerprint"]
        if row.get("status") == "rendered":
            try:
                row["bytes"] = os.path.getsize(task["output"])
            except OSError:
                row["status"], row["error"] = "failed", f"{task['output']} vanished after it was written"
        return row

    def finish(self, i, row):
        row = self.row_of(self.jobs[i], row)
        self.rows[i] = row
        self.results.append(row)
        try:
            self.audio_seconds += float(row.get("duration") or 0.0)
        except ValueError:
            pass

    @staticmethod
    def completed(futures, stops):
        """The futures as they complete, with their results fetched in the background, until a stop
        is asked for."""
        while not futures.is_empty():
            stops.check()
            done = futures.next_batch(block=False)
            if not done:
                stops.requested.wait(POLL_SECONDS)
            yield from done

    def execute(self, client, todo, stops):
        from distributed import as_completed

        from tqdm import tqdm

        show = not self.options.quiet and sys.stderr.isatty()
        bar = tqdm(total=len(todo), unit="file", disable=not show, dynamic_ncols=True, file=sys.stderr,
                   bar_format="{l_bar}{bar}| {n_fmt}/{total_fmt} files [{elapsed}<{remaining}, {rate_fmt}]{postfix}")
        token = os.urandom(4).hex()
        futures = client.map(render, [self.jobs[i] for i in todo], key=[f"orvo-{token}-{i}" for i in todo],
                             pure=False)
        index = {f.key: i for f, i in zip(futures, todo)}
        try:
            arriving = as_completed(futures, with_results=True, raise_errors=False)
            for future, result in self.completed(arriving, stops):
                i = index[future.key]
                # The row as it arrived, even when the worker that held it has died since.
                if isinstance(result, dict):
                    row = result
                else:  # a worker lost too often, a task the cluster gave up
                    error = result[1] if isinstance(result, tuple) and len(result) == 3 else result
                    row = {"status": "failed", "error": f"{self.jobs[i]['input']}: {type(error).__name__}: {error}"}
                self.finish(i, row)
                future.release()
                bar.update(1)
                elapsed = max(time.monotonic() - self.started, 1e-9)
                bar.set_postfix_str(f"{self.audio_seconds / 3600:.2f} h audio, "
                                    f"{self.audio_seconds / elapsed:.0f}x real time", refresh=False)
        except Interrupted:
            self.harvest(futures, index)
            raise
        finally:
            bar.close()
            client.cancel([f for f in futures if not f.done()])

    def harvest(self, futures, index):
        """Records the files finished when the run was stopped, so that a rerun skips them."""
        for future in futures:
            i = index[future.key]
            if self.rows[i] is None and future.status == "finished":
                try:
                    self.finish(i, future.result(timeout=HARVEST_TIMEOUT))
                except Exception:  # what did not arrive is rendered again by the rerun
                    pass


def open_client(options):
    from distributed import Client, LocalCluster

    if options.scheduler:
        client = Client(options.scheduler, timeout=CONNECT_TIMEOUT)
        try:
            if not client.scheduler_info()["workers"]:
                raise RuntimeError("it has no workers")
            for worker, problem in client.run(_can_import_orvo).items():
                if problem:
                    raise RuntimeError(f"its worker {worker} cannot import orvo: {problem}")
        except Exception as e:  # a worker that cannot even load this check says so here
            client.close()
            raise RuntimeError(str(e) if isinstance(e, RuntimeError) else f"its workers cannot run orvo-batch: {e}") from None
        return client, None
    # One single-threaded worker process per core: the engine holds no lock, and processes keep
    # each file's Python work out of the others' way.
    cluster = LocalCluster(n_workers=options.workers, threads_per_worker=1, processes=True,
                           host="127.0.0.1", dashboard_address="127.0.0.1:0", silence_logs=logging.CRITICAL)
    return Client(cluster), cluster


def close_cluster(client, cluster):
    """Closes the client and the local cluster within a time limit; False when they did not."""
    try:
        if client is not None:
            client.close(timeout=CLOSE_TIMEOUT)
        if cluster is not None:
            cluster.close(timeout=CLOSE_TIMEOUT)
    except (TimeoutError, OSError, RuntimeError):
        return False
    return True


def _can_import_orvo():
    try:
        import orvo  # noqa: F401
    except Exception as e:  # what a worker without the module says
        return f"{type(e).__name__}: {e}"
    return ""


def summarize(run, took):
    rows = run.rows
    counts = {s: sum(1 for r in rows if r and r.get("status") == s) for s in ("rendered", "skipped", "failed")}
    speed = run.audio_seconds / took if took > 0 else 0.0
    return (f"{len(rows)} files: {counts['rendered']} rendered, {counts['skipped']} skipped (done before), "
            f"{counts['failed']} failed; {run.audio_seconds / 3600:.3f} h of audio in {took:.1f} s "
            f"({speed:.0f}x real time); results in {run.results.path}")


def main(argv=None):
    args = sys.argv[1:] if argv is None else argv
    try:
        options = _batch_options.parse(args)
    except UsageError as e:
        say(str(e))
        return USAGE_FAILURE
    if options.help:
        sys.stdout.write(HELP)
        return 0
    if options.version:
        print(f"orvo-batch {engine_version()}")
        return 0

    try:
        with StopSignals() as stops:
            return run_batch(options, stops)
    except UsageError as e:
        say(str(e))
        return USAGE_FAILURE
    except Interrupted:
        say(STOPPED)
        return INTERRUPTED


def run_batch(options, stops):
    results_path = options.results or os.path.join(options.output, RESULTS_NAME)
    if os.path.exists(options.output) and not os.path.isdir(options.output):
        raise UsageError(f"OUTPUT {options.output} is a file, not a folder")
    batch_jobs = _batch_jobs.find(options)
    extra = [results_path] + ([options.input] if os.path.isfile(options.input) else [])
    _batch_jobs.check(batch_jobs, extra)
    _batch_jobs.check_results_file(batch_jobs, results_path)
    jobs = [make_job(options, job) for job in batch_jobs]
    check_outputs(options, batch_jobs, jobs)
    validate(options, batch_jobs, jobs)
    stops.check()

    results = _batch_results.Results(results_path)
    results.read_earlier()
    run = Run(options, batch_jobs, jobs, results)
    todo = run.settle_before(engine_version())

    client = cluster = None
    stopped = False
    try:
        if todo:
            try:
                client, cluster = open_client(options)
            except (OSError, RuntimeError, TimeoutError) as e:
                raise UsageError(f"cannot use the scheduler {options.scheduler}: {e}"
                                 if options.scheduler else f"cannot start a local cluster: {e}") from None
        run.prepare_folders(todo)
        results.open_for_appending()
        for row in run.rows:
            if row is not None and row["status"] == "failed":
                results.append(row)
        if todo:
            stops.check()
            run.execute(client, todo, stops)
    except Interrupted:
        stopped = True
        raise
    finally:
        closed = close_cluster(client, cluster)
        # The workers are gone or done: what a lost or stopped one staged is no output.
        audiofiles.remove_staging_files(jobs[i]["output"] for i in todo)
        if all(r is not None for r in run.rows):
            # Rows of files outside this batch stay, for a later run over them.
            ours = {task["output"] for task in jobs}
            results.write_whole(run.rows + [r for out, r in results.earlier.items() if out not in ours])
        elif results.file is not None:
            results.file.close()
        if stopped and not closed:
            say(f"{STOPPED}; the local cluster did not close in time and is ended with the batch")
            os._exit(INTERRUPTED)

    took = time.monotonic() - run.started
    failed = [r for r in run.rows if r["status"] == "failed"]
    for row in failed:
        say(row["error"])
    for row in run.rows:
        if row.get("warning"):
            say(f"warning: {row['warning']}")
    if not options.quiet:
        say(summarize(run, took), sys.stdout)
    status = RUN_FAILURE if failed else 0
    if not closed:
        # A cluster that would not close would hold the interpreter's exit as well.
        say("warning: the local cluster did not close in time; it is ended with the batch")
        sys.stdout.flush()
        os._exit(status)
    return status


if __name__ == "__main__":
    sys.exit(main())
