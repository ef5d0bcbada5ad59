#!/usr/bin/python3
"""Writes the generated sung material of the quality bench, mono 48 kHz float WAV:
sustained vowels at several pitches (SET=vowels) or a melody with glides (SET=melody).
Usage: sung.py vowels|melody OUT.wav [--quick]"""
import sys

import numpy as np
import soundfile as sf

RATE = 48000

# Formants (Hz, bandwidth Hz) of "ah", "oh", "eh", "ee", "oo".
VOWELS = {
    "a": [(730, 90), (1090, 110), (2440, 160), (3400, 250)],
    "o": [(570, 80), (840, 100), (2410, 160), (3300, 250)],
    "e": [(530, 80), (1840, 120), (2480, 160), (3500, 250)],
    "i": [(300, 60), (2200, 140), (3000, 180), (3700, 250)],
    "u": [(320, 60), (870, 90), (2250, 160), (3300, 250)],
}


def resonance(freqs, formants):
    """Magnitude of a cascade of two-pole resonators at freqs (Hz), 1 at 0 Hz."""
    gain = np.ones_like(freqs)
    for centre, bandwidth in formants:
        half = bandwidth / 2.0
        gain *= (centre * centre + half * half) / np.sqrt(
            ((freqs - centre) ** 2 + half * half) * ((freqs + centre) ** 2 + half * half))
    return gain


def sing(notes, rng):
    """notes: (midi, seconds, vowel) in order; glides 60 ms between notes, vibrato 5.5 Hz."""
    total = int(sum(s for _, s, _ in notes) * RATE)
    t = np.arange(total) / RATE
    midi = np.zeros(total)
    vowel_index = np.zeros(total, dtype=int)
    start = 0
    for i, (note, seconds, vowel) in enumerate(notes):
        end = min(total, start + int(seconds * RATE))
        midi[start:end] = note
        vowel_index[start:end] = i
        start = end
    glide = int(0.06 * RATE)
    kernel = np.ones(glide) / glide
    midi = np.convolve(np.pad(midi, (glide // 2, glide - glide // 2 - 1), mode="edge"), kernel, "valid")
    midi += 0.2 * np.sin(2 * np.pi * 5.5 * t) * np.minimum(1.0, t / 0.3)
    f0 = 440.0 * 2.0 ** ((midi - 69.0) / 12.0)
    phase = 2 * np.pi * np.cumsum(f0) / RATE
    out = np.zeros(total)
    for k in range(1, 80):
        freq = k * f0
        # A glottal source falls about 12 dB per octave; a lip radiation adds 6 back.
        amp = (1.0 / k) * np.where(freq < 7000.0, 1.0, 0.0)
        if not amp.any():
            break
        env = np.zeros(total)
        for i, (_, _, vowel) in enumerate(notes):
            mask = vowel_index == i
            env[mask] = resonance(freq[mask], VOWELS[vowel])
        out += amp * env * np.sin(k * phase)
    out += rng.normal(0, 1, total) * 0.002 * np.abs(out).max()
    # Each note starts and ends softly, as a breath does.
    level = np.ones(total)
    start = 0
    for note, seconds, _ in notes:
        n = int(seconds * RATE)
        ramp = np.minimum(1.0, np.minimum(np.arange(n) / (0.04 * RATE), (n - np.arange(n)) / (0.12 * RATE)))
        level[start:start + n] = ramp[: total - start]
        start += n
    return out * level


def main():
    kind, path = sys.argv[1], sys.argv[2]
    quick = "--quick" in sys.argv[3:]
    rng = np.random.default_rng(26)
    if kind == "vowels":
        pitches = [45, 50, 55, 60, 64, 69] if not quick else [48, 57, 64]
        notes = [(p, 1.2, v) for p in pitches for v in ("a", "i", "u")]
    else:
        line = [57, 60, 64, 62, 60, 59, 57, 55, 53, 57, 60, 65, 64, 62, 60, 57]
        line = line if not quick else line[:8]
        notes = [(p - 12 * (i // 8 % 2), 0.4, "aoeiu"[i % 5]) for i, p in enumerate(line)]
    voice = sing(notes, rng)
    sf.write(path, voice / np.abs(voice).max() * 0.5, RATE, subtype="FLOAT")


if __name__ == "__main__":
    main()
