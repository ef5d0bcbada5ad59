"""Every bad argument gets a one-line TypeError or ValueError naming it, and changes nothing."""

import numpy as np
import pytest

import orvo

RATE = 44100


def good_audio(channels=1, n=4000):
    rng = np.random.default_rng(7)
    audio = (0.1 * rng.standard_normal((channels, n))).astype(np.float32)
    return audio[0].copy() if channels == 1 else audio


def with_bad_sample(dtype, value):
    audio = good_audio(2).astype(dtype)
    audio[1, 1234] = value
    return audio


# (id, audio, sample rate, keywords, error, the words the message must hold)
PROCESS_CASES = [
    ("int16 audio", np.zeros(100, np.int16), RATE, {}, TypeError, "audio"),
    ("float16 audio", np.zeros(100, np.float16), RATE, {}, TypeError, "float16"),
    ("a list", [0.0, 0.1], RATE, {}, TypeError, "audio"),
    ("three dimensions", np.zeros((1, 2, 100), np.float32), RATE, {}, ValueError, "shape"),
    ("three channels", np.zeros((3, 100), np.float32), RATE, {}, ValueError, "channels"),
    ("frames by channels", np.zeros((100, 2), np.float32), RATE, {}, ValueError, ".T"),
    ("NaN", with_bad_sample(np.float32, np.nan), RATE, {}, ValueError, "NaN"),
    ("infinity", with_bad_sample(np.float64, -np.inf), RATE, {}, ValueError, "infinity"),
    ("beyond float32", with_bad_sample(np.float64, 1e300), RATE, {}, ValueError, "float32's range"),
    ("rate too low", good_audio(), 4000, {}, ValueError, "sample_rate"),
    ("rate too high", good_audio(), 1e6, {}, ValueError, "sample_rate"),
    ("rate NaN", good_audio(), float("nan"), {}, ValueError, "sample_rate"),
    ("rate as text", good_audio(), "44100", {}, TypeError, "sample_rate"),
    ("unknown preset", good_audio(), RATE, dict(preset="LOUD"), ValueError, "preset"),
    ("preset as a number", good_audio(), RATE, dict(preset=3), TypeError, "preset"),
    ("unknown setting", good_audio(), RATE, dict(pich=3), TypeError, "pich"),
    ("pitch above range", good_audio(), RATE, dict(pitch=12.5), ValueError, "pitch"),
    ("formant below range", good_audio(), RATE, dict(formant=-13), ValueError, "formant"),
    ("mix above range", good_audio(), RATE, dict(mix=101), ValueError, "mix"),
    ("drive below range", good_audio(), RATE, dict(drive=-1), ValueError, "drive"),
    ("output NaN", good_audio(), RATE, dict(output=float("nan")), ValueError, "output"),
    ("pitch beyond any float", good_audio(), RATE, dict(pitch=10**400), ValueError, "pitch"),
    ("pitch as text", good_audio(), RATE, dict(pitch="7"), TypeError, "pitch"),
    ("pitch as a bool", good_audio(), RATE, dict(pitch=True), TypeError, "pitch"),
    ("unknown mode", good_audio(), RATE, dict(mode="loud"), ValueError, "mode"),
    ("unknown key", good_audio(), RATE, dict(key="H"), ValueError, "key"),
    ("key as a number", good_audio(), RATE, dict(key=9), TypeError, "key"),
    ("unknown scale", good_audio(), RATE, dict(scale="blues"), ValueError, "scale"),
    ("link as a word", good_audio(), RATE, dict(link="maybe"), ValueError, "link"),
    ("link as a number", good_audio(), RATE, dict(link=1), TypeError, "link"),
    ("override after a bad preset", good_audio(), RATE, dict(preset="NOPE", pitch=3), ValueError, "preset"),
]


def check_error(raised, words):
    message = str(raised.value)
    assert "\n" not in message
    assert words in message


@pytest.mark.parametrize("audio, rate, keywords, error, words", [c[1:] for c in PROCESS_CASES], ids=[c[0] for c in PROCESS_CASES])
def test_process_refuses_bad_input_and_leaves_it_alone(audio, rate, keywords, error, words):
    before = np.array(audio, copy=True)
    with pytest.raises(error) as raised:
        orvo.process(audio, rate, **keywords)
    check_error(raised, words)
    assert np.array_equal(np.asarray(audio), before, equal_nan=True)


@pytest.mark.parametrize("audio, rate, error, words", [c[1:3] + c[4:] for c in PROCESS_CASES if not c[3]], ids=[c[0] for c in PROCESS_CASES if not c[3]])
def test_listen_refuses_bad_audio_and_rates(audio, rate, error, words):
    with pytest.raises(error) as raised:
        orvo.listen(audio, rate)
    check_error(raised, words)


def test_a_bad_block_leaves_the_block_and_the_stream_as_they_were():
    shifter = orvo.Shifter(RATE, 2, pitch=5)
    reference = orvo.Shifter(RATE, 2, pitch=5)
    blocks = [good_audio(2, 700) for _ in range(3)]
    for bad, error, words in [
        (with_bad_sample(np.float32, np.nan), ValueError, "NaN"),
        (good_audio(1, 700), ValueError, "made for 2"),
        (np.zeros((2, 10), np.int32), TypeError, "block"),
    ]:
        before = bad.copy()
        with pytest.raises(error) as raised:
            shifter.process(bad)
        check_error(raised, words)
        assert np.array_equal(bad, before, equal_nan=True)
    for block in blocks:
        assert np.array_equal(shifter.process(block.copy()), reference.process(block.copy()))


SETTING_CASES = [
    ("pitch", 99, ValueError),
    ("pitch", "high", TypeError),
    ("mode", "loud", ValueError),
    ("key", "H#", ValueError),
    ("scale", 2, TypeError),
    ("mix", float("inf"), ValueError),
    ("link", None, TypeError),
]


@pytest.mark.parametrize("name, value, error", SETTING_CASES)
def test_a_bad_setting_keeps_the_value_it_had(name, value, error):
    shifter = orvo.Shifter(RATE, 1, preset="HARD TUNE", key="A", scale="minor", pitch=2)
    before = {setting: getattr(shifter, setting) for setting in orvo.SETTINGS}
    with pytest.raises(error) as raised:
        setattr(shifter, name, value)
    check_error(raised, name)
    assert {setting: getattr(shifter, setting) for setting in orvo.SETTINGS} == before


@pytest.mark.parametrize(
    "arguments, keywords, error, words",
    [
        ((RATE, 3), {}, ValueError, "channels"),
        ((RATE, 1.0), {}, TypeError, "channels"),
        ((100, 1), {}, ValueError, "sample_rate"),
        ((RATE, 1), dict(preset="nope"), ValueError, "preset"),
        ((RATE, 1), dict(volume=3), TypeError, "volume"),
    ],
)
def test_a_bad_shifter_is_not_made(arguments, keywords, error, words):
    with pytest.raises(error) as raised:
        orvo.Shifter(*arguments, **keywords)
    check_error(raised, words)


def test_an_unknown_attribute_is_refused_not_added():
    shifter = orvo.Shifter(RATE, 1)
    with pytest.raises(AttributeError):
        shifter.pich = 3
    with pytest.raises(AttributeError):
        shifter.pich
