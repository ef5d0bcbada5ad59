"""Audio files read and written as orvo-render reads and writes them, through soundfile.

orvo-render keeps a file's channels, rate, bit depth and length, turns float and Ogg Vorbis input
into 24-bit samples, scales integer samples by a power of two both ways (so that a file read and
written back is unchanged) and rounds half away from zero at the file's own depth. libsndfile's own
float conversions scale by 2^(bits-1) - 1 on writing, which does not survive a round trip, so the
integers are made here and handed to it as they go into the file.
"""

import ctypes
import ctypes.util
import errno
import os
import secrets
import struct

import numpy as np
import soundfile

# The formats orvo-render reads and writes, by the names libsndfile gives them.
READABLE_FORMATS = {"WAV", "WAVEX", "RF64", "W64", "AIFF", "CAF", "AU", "FLAC", "OGG"}

# Output format by extension, and the bit depths each one stores (the renderer's writers' own).
FORMAT_BY_EXTENSION = {".wav": "WAV", ".bwf": "WAV", ".aiff": "AIFF", ".aif": "AIFF",
                       ".flac": "FLAC", ".ogg": "OGG"}
BIT_DEPTHS = {"WAV": (8, 16, 24, 32), "AIFF": (8, 16, 24), "FLAC": (16, 24)}

# What an input's samples are, as bits the output keeps; float and Vorbis input give 24.
INPUT_BITS = {"PCM_U8": 8, "PCM_S8": 8, "PCM_16": 16, "PCM_24": 24, "PCM_32": 32,
              "ULAW": 16, "ALAW": 16, "FLOAT": None, "DOUBLE": None, "VORBIS": None}
FLOAT_INPUT_OUTPUT_BITS = 24
FLOAT_OUTPUT_BITS = 32

# libsndfile's command for an encoder's compression (Vorbis: 0 is its best quality, as the
# renderer writes it); soundfile 0.12 has no argument for it.
_SET_COMPRESSION_LEVEL = 0x1301

STAGING_MARK = ".orvo-batch-"


class AudioFileError(Exception):
    """A file that cannot be read or written, with a message that names it."""


def cannot_read(path, why):
    return AudioFileError(f"cannot read {path}: {why}")


def cannot_write(path, why):
    return AudioFileError(f"cannot write {path}: {why}")


class AudioIn:
    """A file's samples as float32, shaped (frames,) for mono or (2, frames) for stereo."""

    def __init__(self, samples, rate, bits, warning):
        self.samples = samples
        self.rate = rate
        self.bits = bits  # the depth an output keeps
        self.warning = warning  # what is wrong with a file that could still be read

    @property
    def channels(self):
        return 1 if self.samples.ndim == 1 else self.samples.shape[0]

    @property
    def frames(self):
        return self.samples.shape[-1]


def read(path):
    """Reads a WAV, AIFF, FLAC or Ogg Vorbis file, mono or stereo; raises AudioFileError."""
    if os.path.isdir(path):
        raise cannot_read(path, "it is a folder")
    if not os.path.isfile(path):
        raise cannot_read(path, "no such file")
    if not os.access(path, os.R_OK):
        raise cannot_read(path, "permission denied")
    if os.path.getsize(path) == 0:
        raise cannot_read(path, "empty file (0 bytes)")
    try:
        with soundfile.SoundFile(path) as f:
            return _read_open(path, f)
    except AudioFileError:
        raise
    except (RuntimeError, soundfile.SoundFileError) as e:
        detail = str(e).split(": ", 1)[-1] if path in str(e) else str(e)
        if _looks_like_audio(path):
            raise cannot_read(path, f"the file is damaged or cut short ({detail})") from None
        raise cannot_read(path, f"not a WAV, AIFF, FLAC or Ogg Vorbis file ({detail})") from None
    except OSError as e:
        raise cannot_read(path, os.strerror(e.errno) if e.errno else str(e)) from None


def _looks_like_audio(path):
    """Whether the file starts as one of the formats read here does."""
    try:
        with open(path, "rb") as f:
            head = f.read(12)
    except OSError:
        return False
    return head[:4] in (b"fLaC", b"OggS") or (head[:4] in (b"RIFF", b"RF64") and head[8:12] == b"WAVE") or (
        head[:4] == b"FORM" and head[8:12] in (b"AIFF", b"AIFC"))


def _read_open(path, f):
    if f.format not in READABLE_FORMATS or f.subtype not in INPUT_BITS:
        raise cannot_read(path, f"not a WAV, AIFF, FLAC or Ogg Vorbis file ({f.format}, {f.subtype})")
    if not 1 <= f.channels <= 2:
        raise cannot_read(path, f"{f.channels} channels; only mono and stereo files are supported")
    if f.samplerate <= 0:
        raise cannot_read(path, "the file's header is damaged")

    promised = _promised_frames(path, f.format)
    if promised is not None and promised > f.frames and f.frames == 0:
        raise cannot_read(path, "the file is cut short before its first sample (its header promises "
                                f"{promised / f.samplerate:.2f} s)")
    warning = ""
    if promised is not None and promised > f.frames:
        warning = (f"{path} is cut short: its header promises {promised / f.samplerate:.2f} s, the file "
                   f"holds {f.frames / f.samplerate:.2f} s ({f.frames} of {promised} samples)")

    bits = INPUT_BITS[f.subtype]
    if bits is None:
        samples = f.read(dtype="float32", always_2d=True)
        bits = FLOAT_INPUT_OUTPUT_BITS
    else:
        # Top-aligned 32-bit integers, scaled by 2^-31 exactly as the renderer scales them.
        samples = f.read(dtype="int32", always_2d=True).astype(np.float32) * np.float32(2.0 ** -31)
    if len(samples) < f.frames and f.format in ("FLAC", "OGG"):
        raise cannot_read(path, "the audio data is damaged")
    samples = np.ascontiguousarray(samples.T)
    return AudioIn(samples[0] if f.channels == 1 else samples, f.samplerate, bits, warning)


def _promised_frames(path, format_name):
    """The frames a WAV or AIFF header promises, which libsndfile trims to what the file holds."""
    try:
        with open(path, "rb") as f:
            head = f.read(1 << 16)
    except OSError:
        return None
    if format_name in ("WAV", "WAVEX") and head[:4] == b"RIFF" and head[8:12] == b"WAVE":
        return _riff_frames(head)
    if format_name == "AIFF" and head[:4] == b"FORM" and head[8:12] in (b"AIFF", b"AIFC"):
        return _aiff_frames(head)
    return None


def _riff_frames(head):
    block_align = None
    at = 12
    while at + 8 <= len(head):
        chunk, size = head[at:at + 4], struct.unpack_from("<I", head, at + 4)[0]
        if chunk == b"fmt " and at + 8 + 14 <= len(head):
            block_align = struct.unpack_from("<H", head, at + 8 + 12)[0]
        if chunk == b"data":
            return size // block_align if block_align else None
        at += 8 + size + (size & 1)
    return None


def _aiff_frames(head):
    at = 12
    while at + 8 <= len(head):
        chunk, size = head[at:at + 4], struct.unpack_from(">I", head, at + 4)[0]
        if chunk == b"COMM" and at + 8 + 6 <= len(head):
            return struct.unpack_from(">I", head, at + 8 + 2)[0]
        at += 8 + size + (size & 1)
    return None


def output_format(path):
    """The libsndfile format an output's extension names; raises AudioFileError."""
    extension = os.path.splitext(path)[1].lower()
    if extension in FORMAT_BY_EXTENSION:
        return FORMAT_BY_EXTENSION[extension]
    if not extension:
        raise cannot_write(path, "no extension to choose the format by (use .wav, .aiff, .flac or .ogg)")
    raise cannot_write(path, f'unknown format "{extension}" (use .wav, .aiff, .flac or .ogg)')


def output_subtype(format_name, wanted_bits):
    """The subtype that holds `wanted_bits`: the format's smallest depth that holds it, else its
    largest; 32-bit WAV is floating point, as the renderer writes it."""
    if format_name == "OGG":
        return "VORBIS", None
    depths = BIT_DEPTHS[format_name]
    bits = next((d for d in depths if d >= wanted_bits), depths[-1])
    if bits == 32:
        return "FLOAT", 32
    if bits == 8:
        return ("PCM_U8" if format_name == "WAV" else "PCM_S8"), 8
    return f"PCM_{bits}", bits


def to_file_integers(samples, bits):
    """Float samples rounded at `bits`, half away from zero, clipped to the depth's range, as the
    integers libsndfile passes to the file unchanged (16-bit for 8 and 16 bits, else 32-bit)."""
    scale = 2.0 ** (bits - 1)
    y = np.clip(samples.astype(np.float64) * scale, -scale, scale - 1.0)
    rounded = np.trunc(y + np.copysign(0.5, y)).astype(np.int64)
    if bits <= 16:
        return (rounded << (16 - bits)).astype(np.int16)
    return (rounded << (32 - bits)).astype(np.int32)


def staging_name(target):
    folder, name = os.path.split(target)
    return os.path.join(folder, f".{name}{STAGING_MARK}{secrets.token_hex(6)}.tmp")


def is_staging_file_of(name, target_name):
    return name.startswith(f".{target_name}{STAGING_MARK}") and name.endswith(".tmp")


def remove_staging_files(targets):
    """Removes what a stopped run or a lost worker left staged beside any of `targets`, reading
    each folder once."""
    by_folder = {}
    for target in targets:
        folder, name = os.path.split(target)
        by_folder.setdefault(folder or ".", set()).add(name)
    for folder, names in by_folder.items():
        try:
            entries = os.listdir(folder)
        except OSError:
            continue
        for entry in entries:
            name = entry[1:].split(STAGING_MARK, 1)[0]
            if entry.startswith(".") and name in names and is_staging_file_of(entry, name):
                try:
                    os.unlink(os.path.join(folder, entry))
                except OSError:
                    pass


def check_writable(target):
    """Refuses what the renderer refuses: a folder, a missing folder, a read-only file."""
    if os.path.isdir(target):
        raise cannot_write(target, "it is a folder")
    folder = os.path.dirname(target) or "."
    if not os.path.isdir(folder):
        raise cannot_write(target, f"the folder {folder} does not exist")
    # The rename over the target would pass over its permissions: refuse a file that nobody may
    # write, even to a user (root) whom the permissions do not stop.
    if os.path.isfile(target) and (not os.access(target, os.W_OK) or not os.stat(target).st_mode & 0o222):
        raise cannot_write(target, "it is read-only")


def write(target, samples, rate, bits, float_output=False):
    """Writes `samples` (float32, (frames,) or (channels, frames)) in the format the target's
    extension names at the depth the renderer would, staged beside it, flushed to the disk and
    renamed over it, so the target is whole or untouched; raises AudioFileError."""
    format_name = output_format(target)
    check_writable(target)
    if float_output and format_name != "WAV":
        raise cannot_write(target, "--float writes WAV files only")
    subtype, file_bits = output_subtype(format_name, FLOAT_OUTPUT_BITS if float_output else bits)
    frames = np.ascontiguousarray(np.atleast_2d(samples).T)
    channels = frames.shape[1]
    data = frames if file_bits in (None, 32) else to_file_integers(frames, file_bits)

    staged = staging_name(target)
    try:
        with soundfile.SoundFile(staged, "w", samplerate=rate, channels=channels, subtype=subtype,
                                 format=format_name) as f:
            if format_name == "OGG":
                _set_best_vorbis_quality(f)
            f.write(data)
        _flush_to_disk(staged)
        os.replace(staged, target)
        _flush_to_disk(os.path.dirname(target) or ".")
    except (RuntimeError, soundfile.SoundFileError) as e:
        raise cannot_write(target, str(e)) from None
    except OSError as e:
        if e.errno in (errno.EACCES, errno.EPERM):
            raise cannot_write(target, "permission denied") from None
        raise cannot_write(target, os.strerror(e.errno) if e.errno else str(e)) from None
    finally:
        if os.path.lexists(staged):
            os.unlink(staged)


def _flush_to_disk(path):
    fd = os.open(path, os.O_RDONLY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


def _set_best_vorbis_quality(f):
    level = soundfile._ffi.new("double*", 0.0)
    soundfile._snd.sf_command(f._file, _SET_COMPRESSION_LEVEL, level, soundfile._ffi.sizeof("double"))


_libm = ctypes.CDLL(ctypes.util.find_library("m"))
_libm.log10f.restype = ctypes.c_float
_libm.log10f.argtypes = [ctypes.c_float]
_libm.powf.restype = ctypes.c_float
_libm.powf.argtypes = [ctypes.c_float, ctypes.c_float]

NORMALIZED_PEAK_DB = -1.0
_MINUS_INFINITY_DB = -100.0


def peak_db(peak):
    """The peak in dBFS in single precision, as the renderer computes it; None for silence."""
    return None if peak <= 0.0 else float(np.float32(20.0) * np.float32(_libm.log10f(peak)))


def normalized(samples):
    """`samples` scaled to a peak of -1 dBFS, with the renderer's single-precision gain."""
    db = peak_db(float(np.max(np.abs(samples), initial=0.0)))
    gain_db = np.float32(0.0) if db is None else np.float32(NORMALIZED_PEAK_DB) - np.float32(db)
    gain = _libm.powf(10.0, float(gain_db * np.float32(0.05))) if gain_db > _MINUS_INFINITY_DB else 0.0
    return samples * np.float32(gain), float(gain_db)


def levels(samples):
    """The peak (linear) and the samples at or beyond full scale, which an integer file clips."""
    magnitude = np.abs(samples)
    return float(np.max(magnitude, initial=0.0)), int(np.count_nonzero(magnitude >= 1.0))
