"""The results CSV: one row per file, appended as each file ends so that a stopped run leaves a
record, and written whole, in the batch's order, at the end. A rerun reads it to know which outputs
are complete: an output only ever appears by a rename after its data reached the disk, and its row
comes after that rename, so a listed output whose size and fingerprint match is whole."""

import csv
import hashlib
import json
import os

from orvo import audiofiles
from orvo._batch_options import UsageError

COLUMNS = ("input", "output", "status", "duration", "peak_dbfs", "clipped", "key_heard", "seconds",
           "pitch", "formant", "error", "warning", "bytes", "fingerprint")
DONE = ("rendered", "skipped")


def fingerprint(job, engine_version):
    """What makes an output what it is: the input file as it is now, the settings, the options."""
    try:
        s = os.stat(job["input"])
        source = [os.path.realpath(job["input"]), s.st_size, s.st_mtime_ns]
    except OSError:
        source = [job["input"]]
    what = {k: job[k] for k in ("preset", "values", "listen", "normalize", "float_output")}
    text = json.dumps([source, what, engine_version], sort_keys=True)
    return hashlib.sha256(text.encode()).hexdigest()[:16]


class Results:
    def __init__(self, path):
        self.path = path
        self.earlier = {}
        self.file = None
        self.writer = None

    def read_earlier(self):
        """The rows of an earlier run, the last one for each output."""
        if not os.path.exists(self.path):
            return
        try:
            with open(self.path, newline="", encoding="utf-8") as f:
                reader = csv.DictReader(f)
                if tuple(reader.fieldnames or ()) != COLUMNS:
                    raise UsageError(f"{self.path} is not an orvo-batch results file; name another with --results")
                for row in reader:
                    # A run stopped while it appended may leave its last line short.
                    if None not in row.values() and row.get("output"):
                        self.earlier[row["output"]] = row
        except (OSError, UnicodeDecodeError, csv.Error) as e:
            raise UsageError(f"cannot read the results {self.path}: {e}") from None

    def done_before(self, job, print_):
        """The earlier row when this output is complete with these settings, else None."""
        row = self.earlier.get(job["output"])
        if row is None or row["status"] not in DONE or row["fingerprint"] != print_:
            return None
        try:
            if os.path.getsize(job["output"]) != int(row["bytes"]):
                return None
        except (OSError, ValueError):
            return None
        return row

    def open_for_appending(self):
        folder = os.path.dirname(self.path) or "."
        os.makedirs(folder, exist_ok=True)
        fresh = not os.path.exists(self.path) or os.path.getsize(self.path) == 0
        self.file = open(self.path, "a", newline="", encoding="utf-8")
        self.writer = csv.DictWriter(self.file, COLUMNS, extrasaction="ignore")
        if fresh:
            self.writer.writeheader()
        self.file.flush()

    def append(self, row):
        self.writer.writerow(row)
        self.file.flush()

    def write_whole(self, rows):
        """Every row in the batch's order, staged and renamed over the appended file."""
        if self.file is not None:
            self.file.close()
            self.file = None
        staged = audiofiles.staging_name(self.path)
        try:
            with open(staged, "w", newline="", encoding="utf-8") as f:
                writer = csv.DictWriter(f, COLUMNS, extrasaction="ignore")
                writer.writeheader()
                writer.writerows(rows)
                f.flush()
                os.fsync(f.fileno())
            os.replace(staged, self.path)
        finally:
            if os.path.lexists(staged):
                os.unlink(staged)
