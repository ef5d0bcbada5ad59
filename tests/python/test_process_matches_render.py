"""orvo.process gives what orvo-render --float writes for the same file and settings, bit for bit."""

import subprocess

import numpy as np
import pytest
import soundfile

import orvo
from conftest import A_MINOR_PHRASE, sung

# (file, sample rate, channels, subtype): a float mono file and a 16-bit stereo one, whose samples
# both readers scale the same way.
FILES = {
    "mono": (44100, 1, "FLOAT"),
    "stereo": (48000, 2, "PCM_16"),
}

# The command line's options and the same settings as keywords, in the order given.
CASES = [
    (["--preset", "chipmunk"], dict(preset="chipmunk")),
    (["--preset", "DEMON", "--mix", "80"], dict(preset="DEMON", mix=80)),
    (["--preset", "Hard Tune", "--key", "A", "--scale", "minor"], dict(preset="Hard Tune", key="A", scale="minor")),
]


@pytest.fixture(scope="module")
def recordings(tmp_path_factory):
    folder = tmp_path_factory.mktemp("recordings")
    made = {}
    for name, (rate, channels, subtype) in FILES.items():
        voice = sung(rate, A_MINOR_PHRASE, note_seconds=0.3)
        frames = voice if channels == 1 else np.stack([voice, 0.6 * np.roll(voice, 211)], axis=1)
        path = folder / f"{name}.wav"
        soundfile.write(path, frames, rate, subtype=subtype)
        made[name] = path
    return made


def render_file(orvo_render, source, target, options):
    subprocess.run([orvo_render, str(source), str(target), "--float", "--quiet", *options], check=True)
    rendered, _ = soundfile.read(target, dtype="float32", always_2d=True)
    return rendered.T


@pytest.mark.parametrize("name", FILES)
@pytest.mark.parametrize("options, keywords", CASES, ids=[c[1]["preset"] for c in CASES])
def test_process_equals_the_renderers_float_output(orvo_render, recordings, tmp_path, name, options, keywords):
    source = recordings[name]
    expected = render_file(orvo_render, source, tmp_path / "out.wav", options)
    frames, rate = soundfile.read(source, dtype="float32", always_2d=True)
    audio = frames.T.copy() if frames.shape[1] == 2 else frames[:, 0].copy()

    result = orvo.process(audio, rate, **keywords)

    assert result.dtype == np.float32 and result.shape == audio.shape
    assert np.array_equal(result.reshape(expected.shape), expected)
    # Not a render that left the voice alone.
    assert np.abs(result.reshape(expected.shape) - frames.T).max() > 0.01


def test_off_step_values_snap_as_the_renderer_snaps_them(orvo_render, recordings, tmp_path):
    options = ["--pitch", "3.14", "--formant", "-1.26", "--drive", "12.5", "--output", "-0.05"]
    expected = render_file(orvo_render, recordings["mono"], tmp_path / "out.wav", options)
    frames, rate = soundfile.read(recordings["mono"], dtype="float32")
    result = orvo.process(frames, rate, pitch=3.14, formant=-1.26, drive=12.5, output=-0.05)
    assert np.array_equal(result, expected[0])


def test_float64_input_renders_as_its_float32_samples(recordings):
    frames, rate = soundfile.read(recordings["mono"], dtype="float64")
    assert np.array_equal(orvo.process(frames, rate, pitch=-5), orvo.process(frames.astype(np.float32), rate, pitch=-5))


def test_a_strided_view_renders_as_its_copy(recordings):
    frames, rate = soundfile.read(recordings["stereo"], dtype="float32", always_2d=True)
    view = frames.T  # (2, n), not C-contiguous
    assert np.array_equal(orvo.process(view, rate, preset="robot"), orvo.process(view.copy(), rate, preset="robot"))


def test_short_and_empty_recordings_keep_their_length():
    for n in (0, 1, 100, 2051, 2053):
        audio = np.full(n, 0.1, dtype=np.float32)
        assert orvo.process(audio, 44100, pitch=7).shape == (n,)
    assert orvo.process(np.zeros((2, 5), np.float32), 44100).shape == (2, 5)


def test_listen_hears_what_the_renderers_listen_hears(orvo_render, recordings, tmp_path):
    one_note = tmp_path / "one-note.wav"
    soundfile.write(one_note, sung(44100, [62] * 12), 44100, subtype="FLOAT")
    for source in (recordings["mono"], recordings["stereo"], one_note):
        run = subprocess.run([orvo_render, str(source), "--listen"], capture_output=True, text=True)
        frames, rate = soundfile.read(source, dtype="float32", always_2d=True)
        heard = orvo.listen(frames.T, rate)
        if heard is None:
            assert run.returncode == 3, run.stdout
        else:
            assert run.returncode == 0 and run.stdout.strip() == "HEARD " + heard.upper()
