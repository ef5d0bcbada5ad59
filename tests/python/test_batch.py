"""orvo-batch on small corpora: local clusters of two workers on loopback, a worker killed mid-run,
reruns, failing files, and outputs against orvo-render's."""

import csv
import os
import shutil
import signal
import subprocess
import sys
import time

import numpy as np
import pytest
import soundfile

import orvo

CORPUS_FILES = 20
RUN_TIMEOUT = 300


def voice(rate, seconds, note=57, seed=0):
    """A sung vowel: harmonics under a formant-like envelope, with vibrato and a little noise."""
    rng = np.random.default_rng(seed)
    t = np.arange(int(rate * seconds)) / rate
    f0 = 440.0 * 2.0 ** ((note - 69) / 12.0) * (1.0 + 0.006 * np.sin(2 * np.pi * 5.5 * t))
    phase = 2 * np.pi * np.cumsum(f0) / rate
    tone = sum((np.exp(-(((k * f0 - 700.0) / 300.0) ** 2)) + 0.02) / k * np.sin(k * phase) for k in range(1, 12))
    return 0.3 * tone + 0.003 * rng.standard_normal(len(t))


def make_corpus(folder, count=CORPUS_FILES, seconds=0.6):
    """`count` files in two subfolders: mono 16-bit WAV, stereo 24-bit FLAC, at 44.1 and 48 kHz."""
    paths = []
    for i in range(count):
        sub = os.path.join(folder, "speaker-a" if i % 2 else "speaker-b")
        os.makedirs(sub, exist_ok=True)
        rate = 44100 if i % 3 else 48000
        x = voice(rate, seconds, note=50 + i, seed=i)
        if i % 4 == 3:
            path = os.path.join(sub, f"take{i:02}.flac")
            soundfile.write(path, np.stack([x, 0.7 * x], axis=1), rate, subtype="PCM_24")
        else:
            path = os.path.join(sub, f"take{i:02}.wav")
            soundfile.write(path, x, rate, subtype="PCM_16")
        paths.append(path)
    return paths


def batch(*args, timeout=RUN_TIMEOUT, **popen):
    return subprocess.run([sys.executable, "-m", "orvo.batch", *map(str, args)], capture_output=True, text=True,
                          timeout=timeout, **popen)


def results(path):
    with open(path, newline="") as f:
        return {os.path.relpath(row["input"]): row for row in csv.DictReader(f)}


def mirrored(corpus, source, target):
    return [os.path.join(target, os.path.relpath(p, source)) for p in corpus]


def staged_leftovers(folder):
    return [os.path.join(r, f) for r, _, files in os.walk(folder) for f in files if ".orvo-batch-" in f]


def expected(path, **settings):
    """What the batch must write for `path`: the engine's render at the file's own depth."""
    data, rate = soundfile.read(path, dtype="float32", always_2d=True)
    info = soundfile.info(path)
    out = orvo.process(np.ascontiguousarray(data.T), rate, **settings)
    bits = {"PCM_16": 16, "PCM_24": 24}[info.subtype]
    return np.round(np.clip(out * 2.0 ** (bits - 1), -(2.0 ** (bits - 1)), 2.0 ** (bits - 1) - 1)).T


def as_written(path):
    info = soundfile.info(path)
    bits = {"PCM_16": 16, "PCM_24": 24}[info.subtype]
    data, _ = soundfile.read(path, dtype="int32", always_2d=True)
    return data // (1 << (32 - bits))


def assert_whole(inputs, outputs, **settings):
    for source, target in zip(inputs, outputs):
        assert os.path.isfile(target), target
        assert soundfile.info(target).frames == soundfile.info(source).frames
        # Half-way rounding aside, the render is the engine's: within one step of the file's depth.
        assert np.max(np.abs(as_written(target) - expected(source, **settings))) <= 1, target


@pytest.fixture
def corpus(tmp_path):
    return make_corpus(tmp_path / "in")


def test_batch_of_twenty_files_on_two_local_workers_completes(tmp_path, corpus):
    done = batch(tmp_path / "in", tmp_path / "out", "--pitch", "5", "--formant", "-2", "--workers", "2")
    assert done.returncode == 0, done.stderr
    outputs = mirrored(corpus, tmp_path / "in", tmp_path / "out")
    assert_whole(corpus, outputs, pitch=5, formant=-2)
    rows = results(tmp_path / "out" / "orvo-batch.csv")
    assert len(rows) == CORPUS_FILES
    assert {r["status"] for r in rows.values()} == {"rendered"}
    assert all(float(r["duration"]) == pytest.approx(0.6, abs=1e-3) and r["error"] == "" for r in rows.values())
    assert "20 files: 20 rendered" in done.stdout
    assert not staged_leftovers(tmp_path / "out")


def test_the_orvo_batch_command_runs_on_a_folder(tmp_path):
    """The installed command, whose file the local cluster's workers load again as their main."""
    corpus = make_corpus(tmp_path / "in", count=4)
    # As make install puts it: away from the package's sources.
    command = tmp_path / "orvo-batch"
    shutil.copy(os.path.join(os.path.dirname(__file__), "..", "..", "python", "orvo-batch"), command)
    done = subprocess.run([sys.executable, command, tmp_path / "in", tmp_path / "out", "--pitch", "2", "--workers", "2"],
                          capture_output=True, text=True, timeout=RUN_TIMEOUT)
    assert done.returncode == 0, done.stderr
    assert_whole(corpus, mirrored(corpus, tmp_path / "in", tmp_path / "out"), pitch=2)


class KillOnce:
    """A worker plugin that kills its own worker (SIGKILL, as the out-of-memory killer would) a
    moment after it starts its third file, once per test: the marker file tells the worker that
    the nanny starts again not to."""

    name = "orvo-test-kill-once"

    def __init__(self, marker):
        self.marker = marker
        self.started = 0

    def setup(self, worker):
        self.started = 0

    def transition(self, key, start, finish, **kwargs):
        if finish != "executing" or not str(key).startswith("orvo-"):
            return
        self.started += 1
        if self.started == 3:
            try:
                os.close(os.open(self.marker, os.O_CREAT | os.O_EXCL | os.O_WRONLY))
            except FileExistsError:
                return
            import threading

            threading.Timer(0.003, os.kill, (os.getpid(), signal.SIGKILL)).start()


def test_batch_with_a_worker_killed_mid_run_completes_with_every_output_whole(tmp_path):
    from distributed import Client, LocalCluster

    corpus = make_corpus(tmp_path / "in", seconds=2.0)
    marker = tmp_path / "killed"
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                      dashboard_address="127.0.0.1:0", silence_logs=50) as cluster, Client(cluster) as client:
        client.register_worker_plugin(KillOnce(str(marker)))
        done = batch(tmp_path / "in", tmp_path / "out", "--pitch", "-3", "--scheduler", cluster.scheduler_address)
    assert marker.exists(), "no worker was killed"
    assert done.returncode == 0, done.stderr
    assert_whole(corpus, mirrored(corpus, tmp_path / "in", tmp_path / "out"), pitch=-3)
    rows = results(tmp_path / "out" / "orvo-batch.csv")
    assert len(rows) == CORPUS_FILES and {r["status"] for r in rows.values()} == {"rendered"}
    assert not staged_leftovers(tmp_path / "out")


def test_second_run_skips_what_is_done_and_renders_the_rest(tmp_path, corpus):
    source, target = tmp_path / "in", tmp_path / "out"
    assert batch(source, target, "--preset", "demon", "--workers", "2").returncode == 0
    outputs = mirrored(corpus, source, target)
    removed, damaged, kept = outputs[0], outputs[1], outputs[2:]
    os.unlink(removed)
    with open(damaged, "r+b") as f:
        f.truncate(100)
    before = {p: os.stat(p) for p in kept}

    again = batch(source, target, "--preset", "demon", "--workers", "2")
    assert again.returncode == 0, again.stderr
    assert "2 rendered, 18 skipped" in again.stdout
    for p in kept:
        assert (os.stat(p).st_ino, os.stat(p).st_mtime_ns) == (before[p].st_ino, before[p].st_mtime_ns)
    assert_whole(corpus, outputs, preset="demon")
    rows = results(target / "orvo-batch.csv")
    assert len(rows) == CORPUS_FILES
    assert sorted(r["status"] for r in rows.values()).count("skipped") == 18

    # Other settings make other outputs: nothing is skipped.
    changed = batch(source, target, "--preset", "demon", "--pitch", "2", "--workers", "2")
    assert changed.returncode == 0 and "20 rendered, 0 skipped" in changed.stdout


def test_interrupted_run_leaves_whole_outputs_and_a_rerun_finishes(tmp_path):
    corpus = make_corpus(tmp_path / "in", count=40, seconds=3.0)
    source, target = tmp_path / "in", tmp_path / "out"
    run = subprocess.Popen([sys.executable, "-m", "orvo.batch", source, target, "--workers", "2"],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)
    deadline = time.monotonic() + RUN_TIMEOUT
    listed = target / "orvo-batch.csv"
    while not listed.exists() or len(open(listed).read().splitlines()) < 2:
        assert time.monotonic() < deadline and run.poll() is None, "the batch finished no file"
        time.sleep(0.01)
    os.killpg(run.pid, signal.SIGINT)  # Ctrl+C in a terminal reaches the whole group
    _, err = run.communicate(timeout=RUN_TIMEOUT)
    assert run.returncode in (130, 0), err
    assert not staged_leftovers(target)
    outputs = mirrored(corpus, source, target)
    present = [p for p in outputs if os.path.exists(p)]
    assert_whole([c for c, o in zip(corpus, outputs) if o in present], present)
    # Every output listed is whole; one renamed into place while the run stopped may miss its row
    # and is rendered again.
    listed = [r["output"] for r in results(listed).values() if r["status"] == "rendered"]
    assert listed and set(listed) <= {os.path.abspath(p) for p in present}
    before = {p: os.stat(p).st_mtime_ns for p in listed}

    again = batch(source, target, "--workers", "2")
    assert again.returncode == 0, again.stderr
    assert f"{len(corpus) - len(listed)} rendered, {len(listed)} skipped" in again.stdout
    assert all(os.stat(p).st_mtime_ns == t for p, t in before.items())
    assert_whole(corpus, outputs)


def cut_short(path, folder):
    soundfile.write(path, voice(44100, 1.0), 44100, subtype="PCM_16")
    with open(path, "r+b") as f:
        f.truncate(os.path.getsize(path) // 2)


def flac_cut_short(path, folder):
    soundfile.write(path, voice(44100, 1.0), 44100, subtype="PCM_16")
    with open(path, "r+b") as f:
        f.truncate(os.path.getsize(path) // 2)


def three_channels(path, folder):
    soundfile.write(path, np.zeros((1000, 3)), 44100, subtype="PCM_16")


def not_audio(path, folder):
    with open(path, "w") as f:
        f.write("not a sound\n")


def empty(path, folder):
    open(path, "w").close()


def read_only_output(path, folder):
    soundfile.write(path, voice(44100, 0.5), 44100, subtype="PCM_16")
    target = os.path.join(folder, os.path.basename(path))
    shutil.copy(path, target)
    os.chmod(target, 0o444)


# name, how it is made, whether an output is written, what the results say
FAILING_CASES = [
    ("cut-short.wav", cut_short, True, "is cut short: its header promises 1.00 s, the file holds 0.50 s"),
    ("cut-short.flac", flac_cut_short, False, "the file is damaged or cut short"),
    ("three.wav", three_channels, False, "3 channels; only mono and stereo files are supported"),
    ("text.wav", not_audio, False, "not a WAV, AIFF, FLAC or Ogg Vorbis file"),
    ("empty.flac", empty, False, "empty file (0 bytes)"),
    ("locked.wav", read_only_output, False, "it is read-only"),
]


def test_failing_files_are_reported_and_the_others_written(tmp_path):
    corpus = make_corpus(tmp_path / "in", count=6)
    os.makedirs(tmp_path / "out")
    for name, make, _, _ in FAILING_CASES:
        make(str(tmp_path / "in" / name), str(tmp_path / "out"))

    done = batch(tmp_path / "in", tmp_path / "out", "--pitch", "3", "--workers", "2")
    assert done.returncode == 1
    assert_whole(corpus, mirrored(corpus, tmp_path / "in", tmp_path / "out"), pitch=3)
    rows = results(tmp_path / "out" / "orvo-batch.csv")
    assert len(rows) == len(corpus) + len(FAILING_CASES)
    for name, _, written, said in FAILING_CASES:
        row = rows[os.path.relpath(tmp_path / "in" / name)]
        assert said in row["error"] + row["warning"], (name, row)
        assert (row["status"] == "rendered") == written, (name, row)
        assert said in done.stderr
    # The cut-short file's samples are rendered, as orvo-render renders them.
    assert soundfile.info(tmp_path / "out" / "cut-short.wav").frames == soundfile.info(tmp_path / "in" / "cut-short.wav").frames
    assert os.stat(tmp_path / "out" / "locked.wav").st_size == os.stat(tmp_path / "in" / "locked.wav").st_size


def render_with_orvo_render(orvo_render, source, target, settings):
    done = subprocess.run([orvo_render, source, target, "--quiet", *settings], capture_output=True, text=True)
    assert done.returncode in (0, 3), done.stderr
    return target


def test_outputs_equal_orvo_renders_for_the_same_file_and_settings(tmp_path, orvo_render):
    source = tmp_path / "in"
    os.makedirs(source)
    phrase = np.concatenate([voice(44100, 0.4, note=n, seed=n) for n in (57, 60, 64, 62, 60, 59, 57, 64)])
    soundfile.write(source / "mono.wav", phrase, 44100, subtype="PCM_16")
    soundfile.write(source / "stereo.wav", np.stack([phrase, -0.5 * phrase], 1).astype(np.float32), 44100,
                    subtype="FLOAT")
    soundfile.write(source / "quiet.flac", 0.1 * phrase, 44100, subtype="PCM_24")
    with open(tmp_path / "manifest.csv", "w", newline="") as f:
        csv.writer(f).writerows([
            ("input", "output", "settings"),
            ("in/mono.wav", "snap.wav", '--preset "HARD TUNE" --listen'),
            ("in/stereo.wav", "stereo.wav", "--pitch 7 --normalize"),
            ("in/quiet.flac", "drawn.flac", "--pitch-range -4:4 --formant-range 1:3 --mix 80"),
        ])
    done = batch(tmp_path / "manifest.csv", tmp_path / "out", "--drive", "20", "--seed", "7", "--workers", "2")
    assert done.returncode == 0, done.stderr
    rows = {os.path.basename(r["output"]): r for r in results(tmp_path / "out" / "orvo-batch.csv").values()}
    drawn = rows["drawn.flac"]
    assert -4 <= float(drawn["pitch"]) <= 4 and 1 <= float(drawn["formant"]) <= 3
    assert rows["snap.wav"]["key_heard"] == "A minor"

    cases = [
        ("mono.wav", "snap.wav", ["--drive", "20", "--preset", "HARD TUNE", "--listen"]),
        ("stereo.wav", "stereo.wav", ["--drive", "20", "--pitch", "7", "--normalize"]),
        ("quiet.flac", "drawn.flac", ["--drive", "20", "--pitch", drawn["pitch"], "--formant", drawn["formant"],
                                      "--mix", "80"]),
    ]
    for name, output, settings in cases:
        reference = render_with_orvo_render(orvo_render, source / name, tmp_path / f"ref-{output}", settings)
        ours, theirs = soundfile.info(tmp_path / "out" / output), soundfile.info(reference)
        assert (ours.subtype, ours.samplerate, ours.channels) == (theirs.subtype, theirs.samplerate, theirs.channels)
        a, _ = soundfile.read(tmp_path / "out" / output, dtype="float64")
        b, _ = soundfile.read(reference, dtype="float64")
        assert np.array_equal(a, b), (name, settings)


def test_draws_depend_only_on_the_seed_and_the_files_path(tmp_path, corpus):
    source = tmp_path / "in"
    whole = batch(source, tmp_path / "whole", "--pitch-range", "-6:6", "--seed", "3", "--workers", "2")
    part = batch(f"{source}/*/take0*.wav", tmp_path / "part", "--pitch-range", "-6:6", "--seed", "3",
                 "--workers", "2")
    assert whole.returncode == 0 and part.returncode == 0, whole.stderr + part.stderr
    drawn = {os.path.basename(k): r["pitch"] for k, r in results(tmp_path / "whole" / "orvo-batch.csv").items()}
    parts = {os.path.basename(k): r["pitch"] for k, r in results(tmp_path / "part" / "orvo-batch.csv").items()}
    assert parts and all(drawn[k] == v for k, v in parts.items())
    assert len(set(drawn.values())) > 5


BAD_COMMAND_LINES = [
    ([], "no INPUT given"),
    (["{in}"], "no OUTPUT folder given"),
    (["{in}", "{out}", "extra"], "unexpected argument extra"),
    (["{in}", "{out}", "--bogus"], "unknown option --bogus"),
    (["{in}", "{out}", "--pitch", "40"], "--pitch 40 is out of range"),
    (["{in}", "{out}", "--pitch", "1e3"], '--pitch needs a number, not "1e3"'),
    (["{in}", "{out}", "--key", "H"], "--key must be a note name"),
    (["{in}", "{out}", "--preset", "nope"], 'unknown preset "nope"'),
    (["{in}", "{out}", "--pitch-range", "3:1"], "LO is above HI"),
    (["{in}", "{out}", "--pitch-range", "-20:1"], "out of range"),
    (["{in}", "{out}", "--float", "--format", "flac"], "--float writes WAV files only"),
    (["{in}", "{out}", "--workers", "0"], "--workers needs a whole number"),
    (["{in}", "{out}", "--trace", "t.csv"], "--trace is orvo-render's only"),
    (["{in}", "{out}", "--pitch"], "--pitch needs a value"),
    (["{in}", "{in}"], "OUTPUT is the input folder"),
    (["{tmp}/missing", "{out}"], "no such folder, manifest or matching files"),
    (["{tmp}/bad.csv", "{out}"], "line 2: --pitch 99 is out of range"),
    (["{in}", "{out}", "--results", "{in}/speaker-a/take01.wav"], "would overwrite the input"),
]


@pytest.mark.parametrize("args, said", BAD_COMMAND_LINES)
def test_bad_arguments_give_a_one_line_error_and_write_nothing(tmp_path, args, said):
    make_corpus(tmp_path / "in", count=2)
    with open(tmp_path / "bad.csv", "w") as f:
        f.write("input,output,settings\nin/speaker-a/take01.wav,,--pitch 99\n")
    names = {"in": tmp_path / "in", "out": tmp_path / "out", "tmp": tmp_path}
    done = batch(*[a.format(**names) for a in args])
    assert done.returncode == 2
    assert done.stderr.count("\n") == 1 and done.stderr.startswith("orvo-batch: ")
    assert said in done.stderr
    assert not (tmp_path / "out").exists()
