#!/usr/bin/python3
"""Prints the quality bench's table from its work folder (see run).
Usage: table.py WORK "SHIFTS" SET..."""
import math
import sys

import numpy as np
import soundfile as sf

STEP = 0.01  # Praat's frame step, seconds
WINDOW = 0.04  # the level window around a frame, seconds
QUIET_DB = 40.0  # frames this far below the loudest one count as silence, not as consonants


def read_frames(path):
    with open(path) as f:
        first = float(f.readline())
        return first, np.array([float(line) for line in f if line.strip()])


def frame_levels(samples, rate, first, count):
    """RMS in dB of a WINDOW around each frame's time."""
    energy = np.concatenate(([0.0], np.cumsum(samples.astype(np.float64) ** 2)))
    centres = first + STEP * np.arange(count)
    lo = np.clip(((centres - WINDOW / 2) * rate).astype(int), 0, len(samples))
    hi = np.clip(((centres + WINDOW / 2) * rate).astype(int), 0, len(samples))
    mean = (energy[hi] - energy[lo]) / np.maximum(1, hi - lo)
    return 10 * np.log10(mean + 1e-20)


def rms_db(samples):
    return 10 * math.log10(float(np.mean(samples.astype(np.float64) ** 2)) + 1e-20)


def measure(work, who, name, shift, in_first, in_f0, consonant, in_level):
    base = f"{work}/{who}/{name}@{shift}"
    out_first, out_f0 = read_frames(base + ".f0")
    out, _ = sf.read(base + ".wav", dtype="float32", always_2d=True)
    index = np.rint((in_first + STEP * np.arange(len(in_f0)) - out_first) / STEP).astype(int)
    inside = (index >= 0) & (index < len(out_f0))
    aligned = np.zeros(len(in_f0))
    aligned[inside] = out_f0[index[inside]]
    # Only frames whose target Praat can see (60-600 Hz) count.
    target = in_f0 * 2 ** (int(shift) / 12)
    voiced_in = (in_f0 > 0) & (target >= 60) & (target <= 600)
    voiced_out = aligned > 0
    both = voiced_in & voiced_out
    cents = np.full(len(in_f0), np.inf)
    cents[both] = 1200 * np.log2(aligned[both] / target[both])
    n_voiced = max(1, int(voiced_in.sum()))
    return {
        "voiced": both.sum() / n_voiced,
        "within": (np.abs(cents) < 50).sum() / n_voiced,
        # Too few unvoiced frames (a sung set) give no share worth printing.
        "buzz": (voiced_out & consonant).sum() / consonant.sum() if consonant.sum() >= 20 else float("nan"),
        "cents": float(np.median(np.abs(cents[both]))) if both.any() else float("nan"),
        "level": rms_db(out[:, 0]) - in_level,
    }


COLUMNS = [("voiced", "out voiced", "{:.2f}"), ("within", "within 50 c", "{:.2f}"),
           ("buzz", "unvoiced->voiced", "{:.2f}"), ("cents", "median |c|", "{:.0f}"),
           ("level", "level dB", "{:+.1f}")]


def cell(fmt, value):
    return "-" if math.isnan(value) else fmt.format(value)


def main():
    work, shifts, names = sys.argv[1], sys.argv[2].split(), sys.argv[3:]
    header = f"{'material (input median F0)':<29} {'shift':>5} |" + "|".join(
        f" {title:^15} " for _, title, _ in COLUMNS)
    sub = f"{'':<29} {'':>5} |" + "|".join(f" {'Orvo':>7} {'peer':>7} " for _ in COLUMNS)
    print(header)
    print(sub)
    print("-" * len(header))
    speech = {}
    for name in names:
        in_first, in_f0 = read_frames(f"{work}/in/{name}.f0")
        samples, rate = sf.read(f"{work}/in/{name}.wav", dtype="float32", always_2d=True)
        levels = frame_levels(samples[:, 0], rate, in_first, len(in_f0))
        consonant = (in_f0 == 0) & (levels > levels.max() - QUIET_DB)
        in_level = rms_db(samples[:, 0])
        median_hz = float(np.median(in_f0[in_f0 > 0])) if (in_f0 > 0).any() else 0.0
        label = f"{name} ({median_hz:.0f} Hz)"
        for shift in shifts:
            row = {who: measure(work, who, name, shift, in_first, in_f0, consonant, in_level)
                   for who in ("orvo", "peer")}
            if not name.startswith("sung"):
                speech.setdefault(shift, []).append(row)
            print(f"{label:<29} {int(shift):>+5} |" + "|".join(
                f" {cell(fmt, row['orvo'][key]):>7} {cell(fmt, row['peer'][key]):>7} "
                for key, _, fmt in COLUMNS))
            label = ""
    if speech:
        print("-" * len(header))
        label = "speech sets, mean"
        for shift in shifts:
            rows = speech[shift]
            print(f"{label:<29} {int(shift):>+5} |" + "|".join(
                f" {cell(fmt, np.nanmean([r['orvo'][key] for r in rows])):>7}"
                f" {cell(fmt, np.nanmean([r['peer'][key] for r in rows])):>7} "
                for key, _, fmt in COLUMNS))
            label = ""
    print("Frames counted on the input's voiced frames whose target lies in 60-600 Hz "
          "(Praat To Pitch, 10 ms grid); "
          "unvoiced->voiced: input frames without pitch, less silence "
          f"(more than {QUIET_DB:.0f} dB below the loudest), that come out with one; "
          "level: the whole file's RMS change.")


if __name__ == "__main__":
    main()
