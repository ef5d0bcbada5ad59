"""Signals and paths shared by the Python package's tests."""

import os
import shutil

import numpy as np
import pytest

A_MINOR_PHRASE = (57, 60, 64, 62, 60, 59, 57, 64, 65, 64, 62, 60, 59, 57)


def sung(rate, notes, note_seconds=0.4, seed=1):
    """A sung vowel, deterministic: harmonics under a vowel-like envelope, vibrato, breath noise,
    each note with an onset and a short gap, as a singer's phrase."""
    rng = np.random.default_rng(seed)
    pieces = []
    for note in notes:
        n = int(rate * note_seconds)
        t = np.arange(n) / rate
        f0 = 440.0 * 2.0 ** ((note - 69) / 12.0) * (1.0 + 0.006 * np.sin(2 * np.pi * 5.5 * t))
        phase = 2 * np.pi * np.cumsum(f0) / rate
        tone = np.zeros(n)
        for k in range(1, 16):
            formants = np.exp(-(((k * f0 - 700.0) / 300.0) ** 2)) + 0.5 * np.exp(-(((k * f0 - 1200.0) / 400.0) ** 2))
            tone += (formants + 0.02) / k * np.sin(k * phase)
        envelope = np.minimum(1.0, np.minimum(t / 0.03, (note_seconds - t) / 0.05).clip(0.0))
        pieces.append(0.3 * envelope * tone + 0.003 * rng.standard_normal(n))
    return np.concatenate(pieces)


@pytest.fixture(scope="session")
def orvo_render():
    path = os.environ.get("ORVO_RENDER") or shutil.which("orvo-render")
    if not path or not os.path.exists(path):
        pytest.fail("ORVO_RENDER must name the built orvo-render (ctest sets it)")
    return path
