"""Orvo's voice engine for numpy arrays: pitch and formant shifting, ROBOT and SNAP, key listening.

    import soundfile, orvo
    voice, rate = soundfile.read("take.wav", dtype="float32", always_2d=True)
    shifted = orvo.process(voice.T, rate, preset="CHIPMUNK", formant=2)
    soundfile.write("out.wav", shifted.T, rate, subtype="FLOAT")

``process`` renders a whole recording exactly as ``orvo-render --float`` renders the same file with
the same settings; ``Shifter`` processes a stream block by block; ``listen`` hears the key sung.
Audio is float32 or float64, shape (n,) for one channel or (channels, n) for one or two; what comes
back is float32 in the same shape. The engine releases the GIL while it works, so threads run in
parallel.
"""

import numbers

from . import _orvo

__version__ = _orvo.version

__all__ = ["process", "Shifter", "listen", "settings", "presets", "latency_samples", "SETTINGS"]

_ROWS = {row["id"]: row for row in _orvo.parameters()}
_PRESETS = _orvo.presets()
_KEY_FLATS = ("C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B")
_LINK_WORDS = {"off": False, "on": True, "link": True}

#: The settings' names in the order hosts list them.
SETTINGS = tuple(_ROWS)

# The units a number's range errors give.
_UNIT_WORDS = {"st": "semitones", "%": "%", "dB": "dB"}


class _Default:
    """A keyword's default, told apart from the same value given: with a preset, only the settings
    given override it."""


class _DefaultFloat(float, _Default):
    pass


class _DefaultStr(str, _Default):
    pass


class _DefaultFalse(int, _Default):
    def __repr__(self):
        return "False"

    __str__ = __repr__


_DEFAULTS = {
    "mode": _DefaultStr("shift"),
    "pitch": _DefaultFloat(0.0),
    "formant": _DefaultFloat(0.0),
    "link": _DefaultFalse(0),
    "key": _DefaultStr("C"),
    "scale": _DefaultStr("major"),
    "drive": _DefaultFloat(0.0),
    "mix": _DefaultFloat(100.0),
    "output": _DefaultFloat(0.0),
}
assert tuple(_DEFAULTS) == SETTINGS


def _fail(kind, where, message):
    raise kind(f"{where}: {message}")


def _number(where, name, value):
    row = _ROWS[name]
    if isinstance(value, bool) or not _is_real(value):
        _fail(TypeError, where, f"{name} must be a number, not {type(value).__name__}")
    try:
        value = float(value)
    except OverflowError:  # an int too large for a float
        value = float("inf") if value > 0 else float("-inf")
    lo, hi = row["minimum"], row["maximum"]
    if value != value:
        _fail(ValueError, where, f"{name} must be a number, not NaN")
    if not lo <= value <= hi:
        unit = _UNIT_WORDS.get(row["unit"], row["unit"])
        _fail(ValueError, where, f"{name} {value:g} is out of range: it must lie between {lo:g} and {hi:g} {unit}")
    return value


def _is_real(value):
    return isinstance(value, numbers.Real)


def _choice(where, name, value):
    """A choice's index from its text in any case (key: sharps or flats; link: a bool or on/off)."""
    row = _ROWS[name]
    if name == "link":
        if isinstance(value, bool) or type(value).__name__ == "bool_":
            return 1.0 if value else 0.0
        if isinstance(value, str) and value.strip().lower() in _LINK_WORDS:
            return 1.0 if _LINK_WORDS[value.strip().lower()] else 0.0
        if isinstance(value, str):
            _fail(ValueError, where, f'link must be True or False (or "on", "off"), not "{value}"')
        _fail(TypeError, where, f"link must be True or False, not {type(value).__name__}")
    if not isinstance(value, str):
        _fail(TypeError, where, f"{name} must be a string, not {type(value).__name__}")
    given = value.strip().lower()
    for index, text in enumerate(row["choices"]):
        if given == text.lower() or (name == "key" and given == _KEY_FLATS[index].lower()):
            return float(index)
    if name == "key":
        _fail(ValueError, where, f'key must be a note name from C to B (C, C#, Db, ... B), not "{value}"')
    spellings = [text.lower() for text in row["choices"]]
    _fail(ValueError, where, f'{name} must be {", ".join(spellings[:-1])} or {spellings[-1]}, not "{value}"')


def _plain_value(where, name, value):
    """A setting in its own units (a choice as its index), checked; never clamped."""
    if name not in _ROWS:
        _fail(TypeError, where, f'unknown setting "{name}" (the settings: {", ".join(SETTINGS)})')
    if _ROWS[name]["kind"] == "choice":
        return _choice(where, name, value)
    return _number(where, name, value)


def _preset_values(where, preset):
    if not isinstance(preset, str):
        _fail(TypeError, where, f"preset must be a preset's name, not {type(preset).__name__}")
    index = _orvo.find_preset(preset)
    if index < 0:
        names = ", ".join(name for name, _ in _PRESETS)
        _fail(ValueError, where, f'unknown preset "{preset}" (the presets: {names})')
    return dict(_PRESETS[index][1])


def _resolve(where, preset, given):
    """The plain values to set, in the settings' order: the preset's, then each setting given."""
    values = {} if preset is None else _preset_values(where, preset)
    for name, value in given.items():
        if not isinstance(value, _Default):
            values[name] = _plain_value(where, name, value)
    return values


def _step_decimals(step):
    """The decimals a step shows with: 1 for 0.1 (a single-precision 0.1 read as 0.1)."""
    text = f"{step:.7g}"
    return len(text.partition(".")[2])


def _shown(name, plain):
    """A stored value as the Python API spells it."""
    row = _ROWS[name]
    if row["kind"] == "number":
        # Stored values lie on the step's grid up to single-precision rounding (3.1000004).
        return round(plain, _step_decimals(row["step"]))
    index = int(plain)
    if name == "link":
        return bool(index)
    text = row["choices"][index]
    return text if name == "key" else text.lower()


def settings(preset=None, **overrides):
    """The nine settings that a preset with overrides gives, as `process` would use them.

    Takes the same keywords as `process` and returns a dict in the settings' order, every value as
    stored (numbers snapped to their step: pitch 3.14 gives 3.1) and spelt as the keywords take it.
    Raises the same errors as `process` for an unknown preset or setting, or a value out of range.
    """
    values = _resolve("orvo.settings", preset, overrides)
    out = {}
    for name, row in _ROWS.items():
        plain = values.get(name, row["default"])
        out[name] = _shown(name, _orvo.stored_value(name, plain))
    return out


def presets():
    """The built-in presets' names, in menu order (DEFAULT first). Key and scale stay as set."""
    return [name for name, _ in _PRESETS]


def _check_rate(where, sample_rate):
    if isinstance(sample_rate, bool) or not _is_real(sample_rate):
        _fail(TypeError, where, f"sample_rate must be a number of Hz, not {type(sample_rate).__name__}")
    rate = float(sample_rate)
    lo, hi = _orvo.lowest_sample_rate, _orvo.highest_sample_rate
    if not lo <= rate <= hi:
        _fail(ValueError, where, f"sample_rate {rate:g} Hz is not one the engine takes: it must lie between {lo:g} and {hi:g} Hz")
    return rate


def _channels(count):
    return f"{count} channel" + ("" if count == 1 else "s")


def _check_audio(where, audio, name="audio"):
    """A (channels, n) float32 C-contiguous view or copy of `audio`, checked; `audio` is left alone."""
    import numpy as np

    if not isinstance(audio, np.ndarray):
        _fail(TypeError, where, f"{name} must be a numpy array of float32 or float64, not {type(audio).__name__}")
    if audio.dtype not in (np.float32, np.float64):
        _fail(TypeError, where, f"{name} must be float32 or float64, not {audio.dtype}")
    if audio.ndim == 1:
        planar = audio[np.newaxis, :]
    elif audio.ndim == 2:
        planar = audio
    else:
        _fail(ValueError, where, f"{name} must have shape (n,) or (channels, n), not {audio.shape}")
    if planar.shape[0] not in (1, 2):
        hint = " (soundfile reads (n, channels): pass its array's .T)" if planar.shape[1] in (1, 2) else ""
        _fail(ValueError, where, f"{name} has {_channels(planar.shape[0])} in shape {audio.shape}; Orvo takes one or two{hint}")
    with np.errstate(over="ignore"):  # a float64 sample beyond float32's range is reported below
        samples = np.ascontiguousarray(planar, dtype=np.float32)
    bad = _orvo.first_non_finite(samples)
    if bad >= 0:
        channel, frame = divmod(bad, samples.shape[1])
        where_bad = f"sample {frame}" if audio.ndim == 1 else f"channel {channel}, sample {frame}"
        what = "NaN or infinity" if not np.isfinite(planar[channel, frame]) else "a sample beyond float32's range"
        _fail(ValueError, where, f"{name} holds {what} (first at {where_bad}, counting from 0)")
    return samples


def latency_samples(sample_rate):
    """The engine's delay in samples at this rate (2052 at 44100 Hz, about 46.5 ms at any rate).

    `process` removes it; a `Shifter`'s output comes this much after its input.
    """
    rate = _check_rate("orvo.latency_samples", sample_rate)
    return _orvo.StreamCore(rate, 1).latency


def process(
    audio,
    sample_rate,
    *,
    preset=None,
    mode=_DEFAULTS["mode"],
    pitch=_DEFAULTS["pitch"],
    formant=_DEFAULTS["formant"],
    link=_DEFAULTS["link"],
    key=_DEFAULTS["key"],
    scale=_DEFAULTS["scale"],
    drive=_DEFAULTS["drive"],
    mix=_DEFAULTS["mix"],
    output=_DEFAULTS["output"],
):
    """Render a whole recording through Orvo; returns a new float32 array of the same shape.

    The result is aligned with the input (the engine's latency removed) and as long, and equals bit
    for bit what ``orvo-render IN OUT --float`` writes for a file holding the same samples with the
    same settings. The input array is never changed.

    Arguments:
      audio        numpy float32 or float64 array, shape (n,) for mono or (channels, n) with one or
                   two channels (soundfile reads (n, channels): pass ``data.T``); finite samples,
                   full scale = 1.0.
      sample_rate  samples per second (Hz), 8000 to 768000.
      preset       a built-in preset's name in any case (see ``orvo.presets()``), or None. It sets
                   every setting but key and scale; the settings given after it override it.
      mode         "shift" moves the voice by `pitch`; "robot" holds it on one note, `pitch`
                   semitones above C (0 = C, 7 = G); "snap" pulls each sung note onto `key`/`scale`.
      pitch        semitones, -12 to 12 in steps of 0.1 (finer values are snapped to the step).
      formant      formant shift in semitones, -12 to 12, steps of 0.1: moves the voice's colour
                   (negative = larger, darker; positive = smaller, brighter) independently of pitch.
      link         True: the formants follow the pitch shift (a chipmunk); False keeps them.
      key          SNAP's key: a note name C to B, sharps or flats ("A", "F#", "Bb").
      scale        SNAP's scale: "major", "minor" or "chromatic".
      drive        tube drive in percent, 0 to 100 in whole steps.
      mix          wet share in percent, 0 to 100 (100 = only the processed voice).
      output       output gain in dB, -12 to 12, steps of 0.1. Samples beyond full scale are kept.

    Raises TypeError for an argument of the wrong type (a dtype other than float32/float64, an
    unknown setting) and ValueError for a bad value (shape, more than two channels, a rate outside
    8000 to 768000 Hz, NaN or infinity in the audio, an unknown preset, a value out of range), each
    naming the argument; nothing is computed then.
    """
    where = "orvo.process"
    given = dict(mode=mode, pitch=pitch, formant=formant, link=link, key=key, scale=scale, drive=drive, mix=mix, output=output)
    values = _resolve(where, preset, given)
    rate = _check_rate(where, sample_rate)
    planar = _check_audio(where, audio)
    rendered = _orvo.render(planar, rate, values)
    return rendered.reshape(audio.shape)


def listen(audio, sample_rate):
    """The key LISTEN hears in a recording's first six seconds, as "A minor" or "C major", or None.

    Takes the audio as `process` does. LISTEN counts how long each note is sung and matches that
    against the major and minor key profiles; None means no clear key (less than a second of
    singing, or mostly one note), as when the plug-in's LISTEN says so. A recording shorter than six
    seconds is heard as if silence followed it. The answer's two words are what `process` takes as
    `key` and `scale`.
    """
    where = "orvo.listen"
    rate = _check_rate(where, sample_rate)
    planar = _check_audio(where, audio)
    confident, tonic, major, _message = _orvo.listen(planar, rate)
    if not confident:
        return None
    return f"{_orvo.note_names[tonic]} {'major' if major else 'minor'}"


class Shifter:
    """Orvo on a stream, block by block: ``Shifter(sample_rate, channels, **settings)``.

    ``process(block)`` takes blocks of any length, shape (n,) for one channel or (channels, n);
    its output comes ``latency`` samples after its input, as in a plug-in host. The nine settings
    are attributes (``shifter.pitch = 5``) with the same values and checks as `process`'s keywords;
    a change applies from the next block on. The constructor also takes ``preset=``.
    """

    __slots__ = ("_core", "_channels", "_rate")

    def __init__(self, sample_rate, channels=1, *, preset=None, **settings):
        where = "orvo.Shifter"
        rate = _check_rate(where, sample_rate)
        if isinstance(channels, bool) or not isinstance(channels, int):
            _fail(TypeError, where, f"channels must be 1 or 2, not {type(channels).__name__}")
        if channels not in (1, 2):
            _fail(ValueError, where, f"channels must be 1 or 2, not {channels}")
        values = _resolve(where, preset, settings)
        object.__setattr__(self, "_rate", rate)
        object.__setattr__(self, "_channels", channels)
        object.__setattr__(self, "_core", _orvo.StreamCore(rate, channels))
        for name, value in values.items():
            self._core.set(name, value)

    @property
    def latency(self):
        """The delay from input to output in samples (2052 at 44100 Hz)."""
        return self._core.latency

    @property
    def sample_rate(self):
        """The rate in Hz the shifter runs at."""
        return self._rate

    @property
    def channels(self):
        """1 or 2."""
        return self._channels

    def reset(self):
        """Forget the stream so far (the next block starts a new one); the settings stay."""
        self._core.reset()

    def process(self, block):
        """Process the next block; returns the output block, the input's shape, float32.

        A writable float32 C-contiguous array is processed in place and returned itself; any other
        array (float64, a slice with strides) is left alone and a new array is returned. A bad block
        (dtype, shape, channels other than the shifter's, NaN or infinity) raises TypeError or
        ValueError and leaves both the block and the stream as they were.
        """
        import numpy as np

        where = "Shifter.process"
        planar = _check_audio(where, block, "block")
        if planar.shape[0] != self._channels:
            _fail(ValueError, where, f"block has {_channels(planar.shape[0])}; this shifter was made for {self._channels}")
        in_place = (
            block.dtype == np.float32 and block.flags.c_contiguous and block.flags.writeable and np.shares_memory(planar, block)
        )
        if not in_place and np.shares_memory(planar, block):
            planar = planar.copy()
        self._core.process(planar)
        return block if in_place else planar.reshape(block.shape)

    def __getattr__(self, name):
        if name in _ROWS:
            return _shown(name, self._core.get(name))
        raise AttributeError(f"'Shifter' object has no attribute '{name}'")

    def __setattr__(self, name, value):
        if name not in _ROWS:
            raise AttributeError(f"'Shifter' object has no setting '{name}' (the settings: {', '.join(SETTINGS)})")
        self._core.set(name, _plain_value(f"Shifter.{name}", name, value))

    def __dir__(self):
        return sorted(set(super().__dir__()) | set(SETTINGS))

    def __repr__(self):
        shown = ", ".join(f"{name}={getattr(self, name)!r}" for name in SETTINGS)
        return f"orvo.Shifter({self._rate:g}, {self._channels}, {shown})"
