"""The files of a batch: found in a folder, by a glob or in a manifest, each with the output that
mirrors it, and checked so that no output is an input or another file's output."""

import csv
import glob
import os
import shlex

from orvo import _batch_options
from orvo._batch_options import UsageError, usage_error

AUDIO_EXTENSIONS = (".wav", ".bwf", ".aif", ".aiff", ".flac", ".ogg")
MANIFEST_COLUMNS = ("input", "output", "settings")


class Job:
    """One file: its input, its output, its path inside the batch (which keys its draws) and the
    edits of its manifest row after the command line's."""

    def __init__(self, input_path, output_path, relative, edits, where=""):
        self.input = input_path
        self.output = output_path
        self.relative = relative
        self.edits = edits
        self.where = where  # the manifest line it comes from, for errors
        self.problem = None  # why it cannot be rendered, found before any work


def is_audio(name):
    return name.lower().endswith(AUDIO_EXTENSIONS) and not name.startswith(".")


def inside(path, folder):
    path, folder = os.path.realpath(path), os.path.realpath(folder)
    return path == folder or path.startswith(folder.rstrip(os.sep) + os.sep)


def output_name(relative, format_name):
    if format_name is None:
        return relative
    return os.path.splitext(relative)[0] + "." + format_name


def find(options):
    """The batch's jobs in a stable order; raises UsageError for an INPUT that names nothing."""
    source = options.input
    if os.path.isdir(source):
        if os.path.realpath(source) == os.path.realpath(options.output):
            raise usage_error("OUTPUT is the input folder: the outputs would overwrite the inputs")
        base, found = source, _walk(source, options.output)
        return [_mirrored(options, base, path, []) for path in found]
    if os.path.isfile(source) and source.lower().endswith(".csv"):
        return _manifest(options, source)
    if glob.has_magic(source):
        base = _fixed_prefix(source)
        found = sorted(p for p in glob.glob(source, recursive=True)
                       if os.path.isfile(p) and is_audio(os.path.basename(p))
                       and not inside(p, options.output))
        if not found:
            raise usage_error(f'no audio files match "{source}"')
        return [_mirrored(options, base, path, []) for path in found]
    if os.path.isfile(source):
        raise usage_error(f"INPUT {source} is a file: give a folder, a glob or a .csv manifest")
    raise usage_error(f"INPUT {source}: no such folder, manifest or matching files")


def _walk(folder, output):
    found = []
    for root, dirs, files in os.walk(folder):
        dirs[:] = sorted(d for d in dirs if not d.startswith(".") and not inside(os.path.join(root, d), output))
        found.extend(os.path.join(root, f) for f in sorted(files) if is_audio(f))
    if not found:
        raise usage_error(f"no audio files (.wav, .aiff, .flac, .ogg) in {folder}")
    return found


def _fixed_prefix(pattern):
    parts = pattern.split(os.sep)
    fixed = []
    for part in parts[:-1]:
        if glob.has_magic(part):
            break
        fixed.append(part)
    return os.sep.join(fixed) if fixed else "."


def _mirrored(options, base, path, edits):
    relative = os.path.relpath(path, base)
    output = os.path.join(options.output, output_name(relative, options.format))
    return Job(path, output, relative.replace(os.sep, "/"), edits)


def _manifest(options, manifest):
    folder = os.path.dirname(manifest)
    jobs = []
    try:
        with open(manifest, newline="", encoding="utf-8") as f:
            rows = list(csv.reader(f))
    except (OSError, UnicodeDecodeError, csv.Error) as e:
        raise usage_error(f"cannot read the manifest {manifest}: {e}") from None
    for number, row in enumerate(rows, 1):
        where = f"{manifest} line {number}"
        cells = [c.strip() for c in row]
        if not any(cells) or cells[0].startswith("#"):
            continue
        if number == 1 and cells[0].lower() == "input":
            continue
        if len(cells) > len(MANIFEST_COLUMNS):
            raise UsageError(f"{where}: more than the three columns input, output, settings")
        cells += [""] * (len(MANIFEST_COLUMNS) - len(cells))
        source, target, settings = cells
        if not source:
            raise UsageError(f"{where}: no input")
        try:
            edits = _batch_options.parse_settings(shlex.split(settings), where)
        except ValueError as e:
            raise UsageError(f"{where}: the settings cannot be read: {e}") from None
        path = os.path.join(folder, source)
        relative = os.path.normpath(source) if not os.path.isabs(source) else os.path.basename(source)
        if relative.startswith(".." + os.sep):
            relative = os.path.basename(source)
        output = os.path.join(options.output, target or output_name(relative, options.format))
        jobs.append(Job(path, output, relative.replace(os.sep, "/"), edits, where))
    if not jobs:
        raise UsageError(f"{manifest}: the manifest lists no files")
    return jobs


def _identity(path):
    try:
        s = os.stat(path)
        return (s.st_dev, s.st_ino)
    except OSError:
        return None


def names_of(path):
    """The names one file goes by: its device and inode when it exists, and its real path."""
    return {name for name in (_identity(path), os.path.realpath(path)) if name is not None}


def check_results_file(jobs, results_path):
    """The results may overwrite no input of the batch."""
    results = names_of(results_path)
    for job in jobs:
        if results & names_of(job.input):
            raise usage_error(f"the results {results_path} would overwrite the input {job.input}")


def check(jobs, extra_files):
    """Marks each job whose output would overwrite an input (under any name or link), another job's
    output, or one of `extra_files` (the manifest, the results)."""
    inputs = {}
    for job in jobs:
        for name in (_identity(job.input), os.path.realpath(job.input)):
            if name is not None:
                inputs.setdefault(name, job.input)
    for path in extra_files:
        for name in (_identity(path), os.path.realpath(path)):
            if name is not None:
                inputs.setdefault(name, path)
    outputs = {}
    for job in jobs:
        real = os.path.realpath(job.output)
        overwritten = inputs.get(_identity(job.output)) or inputs.get(real)
        if overwritten is not None and job.problem is None:
            same = os.path.realpath(overwritten) == os.path.realpath(job.input) or _identity(overwritten) == _identity(job.input)
            job.problem = (f"cannot write {job.output}: it would overwrite "
                           + ("the input file" if same else f"{overwritten}"))
        elif real in outputs and job.problem is None:
            job.problem = f"cannot write {job.output}: it is already the output of {outputs[real]}"
        outputs.setdefault(real, job.input)
