"""Shifter on a stream, LISTEN on a recording, settings and presets, and threads in parallel."""

import threading

import numpy as np
import pytest

import orvo
from conftest import A_MINOR_PHRASE, sung

RATE = 44100


@pytest.fixture(scope="module")
def phrase():
    voice = sung(RATE, A_MINOR_PHRASE, note_seconds=0.35).astype(np.float32)
    return np.stack([voice, 0.5 * voice])


def stream(shifter, audio, block_sizes):
    """The audio and `latency` samples of silence after it through the shifter, in blocks whose
    sizes cycle through `block_sizes`; the output with the latency dropped."""
    padded = np.concatenate([audio, np.zeros((audio.shape[0], shifter.latency), np.float32)], axis=1)
    out, start, i = [], 0, 0
    while start < padded.shape[1]:
        n = block_sizes[i % len(block_sizes)]
        out.append(shifter.process(padded[:, start : start + n].copy()))
        start, i = start + n, i + 1
    return np.concatenate(out, axis=1)[:, shifter.latency :]


@pytest.mark.parametrize("block_sizes", [[512], [1, 64, 333, 4096, 7]], ids=["512", "mixed"])
def test_a_stream_gives_the_render_delayed_by_the_latency(phrase, block_sizes):
    shifter = orvo.Shifter(RATE, 2, preset="HARD TUNE", key="A", scale="minor")
    assert shifter.latency == orvo.latency_samples(RATE) == 2052
    expected = orvo.process(phrase, RATE, preset="HARD TUNE", key="A", scale="minor")
    assert np.array_equal(stream(shifter, phrase, block_sizes), expected)


def test_reset_starts_a_new_stream_with_the_settings_kept(phrase):
    # A formant shift jitters its grains from a sequence that a new stream starts again.
    shifter = orvo.Shifter(RATE, 2, preset="VOICE DOWN")
    shifter.process(phrase.copy())
    shifter.reset()
    assert (shifter.pitch, shifter.formant) == (-4, -3)
    assert np.array_equal(stream(shifter, phrase, [1000]), orvo.process(phrase, RATE, preset="VOICE DOWN"))


def test_a_setting_changed_between_blocks_applies_from_the_next_block(phrase):
    first, second = phrase[:, :20000], phrase[:, 20000:]
    changed = orvo.Shifter(RATE, 2, pitch=3)
    a = changed.process(first.copy())
    changed.pitch = -3
    b = changed.process(second.copy())
    reference = orvo.Shifter(RATE, 2, pitch=3)
    assert np.array_equal(a, reference.process(first.copy()))
    assert not np.array_equal(b, reference.process(second.copy()))


def test_a_writable_float32_block_is_processed_in_place_and_others_are_copied(phrase):
    shifter = orvo.Shifter(RATE, 1, pitch=7)
    block = phrase[0, :3000].copy()
    assert shifter.process(block) is block

    stereo = orvo.Shifter(RATE, 2, pitch=7)
    for other in (phrase[0, :3000].astype(np.float64), phrase[:, :3000].T.copy().T, phrase[0, :6000:2]):
        before = other.copy()
        out = (stereo if other.ndim == 2 else shifter).process(other)
        assert out is not other and out.dtype == np.float32 and out.shape == other.shape
        assert np.array_equal(other, before)

    read_only = phrase[0, :3000].copy()
    read_only.flags.writeable = False
    out = shifter.process(read_only)
    assert out is not read_only and np.array_equal(read_only, phrase[0, :3000])


def test_attributes_hold_the_settings_as_stored():
    shifter = orvo.Shifter(48000, 2, preset="chipmunk", key="Bb")
    assert (shifter.pitch, shifter.link, shifter.key, shifter.mode) == (7.0, True, "A#", "shift")
    shifter.pitch = 3.14
    shifter.mix = 49.6
    shifter.mode = "Robot"
    shifter.link = "off"
    assert (shifter.pitch, shifter.mix, shifter.mode, shifter.link) == (3.1, 50.0, "robot", False)
    assert shifter.sample_rate == 48000 and shifter.channels == 2 and shifter.latency == 2234


def test_a_preset_sets_all_but_key_and_scale_and_keywords_given_override_it():
    assert orvo.settings(preset="demon") == orvo.settings(pitch=-12, formant=-5, drive=40)
    assert orvo.settings(preset="demon", pitch=0.0)["pitch"] == 0.0
    assert orvo.settings(preset="  hard TUNE ", key="F#", scale="minor")["mode"] == "snap"
    assert orvo.settings(key="A", scale="minor", preset="DEFAULT")[("key")] == "A"
    assert orvo.presets()[0] == "DEFAULT" and len(orvo.presets()) == 13


def test_listen_hears_the_key_sung_and_answers_none_without_one(phrase):
    assert orvo.listen(phrase, RATE) == "A minor"
    assert orvo.listen(phrase[0], RATE) == "A minor"
    one_note = sung(RATE, [62] * 16, note_seconds=0.4)
    assert orvo.listen(one_note, RATE) is None
    assert orvo.listen(np.zeros(RATE, np.float32), RATE) is None
    key, scale = orvo.listen(phrase, RATE).split()
    orvo.process(phrase, RATE, mode="snap", key=key, scale=scale)


def test_threads_process_in_parallel_with_the_same_results(phrase):
    long = np.tile(phrase, 40)  # about 3 minutes of stereo
    expected = orvo.process(long, RATE, preset="OCTAVE UP")
    results = [None] * 3
    counted = [0]

    def work(i):
        results[i] = orvo.process(long, RATE, preset="OCTAVE UP")

    workers = [threading.Thread(target=work, args=(i,)) for i in range(3)]
    for worker in workers:
        worker.start()
    # With the GIL held for the whole render, this thread would hardly run before the renders end.
    while any(worker.is_alive() for worker in workers):
        counted[0] += 1
    for worker in workers:
        worker.join()
    assert all(np.array_equal(result, expected) for result in results)
    assert counted[0] > 1000


def test_help_documents_every_argument_with_its_units():
    import inspect

    doc = inspect.getdoc(orvo.process)
    for name in inspect.signature(orvo.process).parameters:
        assert f"\n  {name} " in doc, name
    for unit in ("Hz", "semitones", "percent", "dB"):
        assert unit in doc
    assert str(inspect.signature(orvo.process)).endswith(
        "preset=None, mode='shift', pitch=0.0, formant=0.0, link=False, key='C', scale='major', drive=0.0, mix=100.0, output=0.0)"
    )
