"""orvo-batch's command line: orvo-render's settings with the same names and meaning, applied in the
order given, and the batch's own options."""

import functools
import hashlib
import os

import numpy as np


class UsageError(Exception):
    """A bad command line, said in one line."""


RANGE_SETTINGS = {"--pitch-range": "pitch", "--formant-range": "formant"}
# The settings' steps: a drawn shift is rounded to one, as the engine snaps what it is given.
DRAW_STEP = 0.1


@functools.lru_cache(maxsize=None)
def _table():
    """The settings as the engine's parameter table declares them: name -> (kind, kept by presets)."""
    from orvo import _orvo

    return {row["id"]: (row["kind"], not row["recalled_by_presets"]) for row in _orvo.parameters()}


FLAGS = {"--listen": "listen", "--normalize": "normalize", "--float": "float_output",
         "--quiet": "quiet", "-q": "quiet"}
BATCH_VALUES = {"--scheduler": "scheduler", "--workers": "workers", "--results": "results",
                "--format": "format", "--seed": "seed"}
FORMATS = ("wav", "aiff", "flac", "ogg")
# orvo-render's options that make no sense per file of a batch.
NOT_TAKEN = {"--trace": "orvo-batch writes no traces", "--plot": "orvo-batch draws no plots",
             "--demo": "use orvo-render --demo", "--demo-phrase": "use orvo-render --demo-phrase",
             "--preset-file": "orvo-batch takes built-in presets (--preset)"}


def usage_error(message):
    return UsageError(f"{message} (see orvo-batch --help)")


def is_plain_number(text):
    """Plain decimals only ("-3", "0.5", "+2"), as orvo-render takes them: no exponent, "inf" or
    spaces."""
    body = text[1:] if text[:1] in "+-" else text
    return body.count(".") <= 1 and any(c.isdigit() for c in body) and all(c.isdigit() or c == "." for c in body)


class Edit:
    """One change of the settings, in command-line order: a preset, a value, a range to draw each
    file's value from, or (in a manifest row) one of the flags --listen, --normalize, --float."""

    def __init__(self, kind, name, value=None, low=None, high=None):
        self.kind = kind  # "preset", "value", "range" or "flag"
        self.name = name
        self.value = value
        self.low = low
        self.high = high


def _number(flag, text):
    if not is_plain_number(text):
        raise usage_error(f'{flag} needs a number, not "{text}"')
    return float(text)


def _range(flag, text):
    low, sep, high = text.partition(":")
    if not sep or not is_plain_number(low) or not is_plain_number(high):
        raise usage_error(f'{flag} needs LO:HI, two numbers, not "{text}"')
    if float(low) > float(high):
        raise usage_error(f"{flag} {text}: LO is above HI")
    return float(low), float(high)


class Arguments:
    """Walks the arguments, "--name value" or "--name=value", with "--" ending the options."""

    def __init__(self, args):
        self.args = list(args)
        self.index = 0

    def __iter__(self):
        only_positional = False
        while self.index < len(self.args):
            arg = self.args[self.index]
            self.index += 1
            if only_positional or not arg.startswith("-") or len(arg) == 1:
                yield None, arg, False
            elif arg == "--":
                only_positional = True
            elif arg.startswith("--") and "=" in arg[2:]:
                flag, value = arg.split("=", 1)
                yield flag, value, True
            else:
                yield arg, None, False

    def value(self, flag, inline):
        if inline is not None:
            return inline
        if self.index >= len(self.args):
            raise usage_error(f"{flag} needs a value")
        self.index += 1
        return self.args[self.index - 1]


def parse_setting(flag, walker, inline, edits):
    """Reads one setting option into `edits`; False when `flag` is none. A choice goes to the
    engine's checks as spelt; a number must be a plain decimal first."""
    name = flag[2:] if flag.startswith("--") else None
    table = _table()
    if name in table and table[name][0] == "number":
        edits.append(Edit("value", name, _number(flag, walker.value(flag, inline))))
    elif name in table:
        edits.append(Edit("value", name, walker.value(flag, inline).strip()))
    elif flag == "--preset":
        edits.append(Edit("preset", walker.value(flag, inline).strip()))
    elif flag in RANGE_SETTINGS:
        low, high = _range(flag, walker.value(flag, inline))
        edits.append(Edit("range", RANGE_SETTINGS[flag], low=low, high=high))
    else:
        return False
    return True


# The options a manifest row may give besides settings.
ROW_FLAGS = ("--listen", "--normalize", "--float")


def parse_settings(args, where):
    """A manifest row's settings: setting options, and --listen, --normalize or --float."""
    edits = []
    walker = Arguments(args)
    for flag, value, inline in walker:
        try:
            if flag is None:
                raise UsageError(f"unexpected argument {value}")
            if flag in ROW_FLAGS:
                if inline:
                    raise UsageError(f"{flag} takes no value")
                edits.append(Edit("flag", FLAGS[flag]))
            elif not parse_setting(flag, walker, value, edits):
                raise UsageError(f"{flag} is not a setting")
        except UsageError as e:
            raise UsageError(f"{where}: {str(e).replace(' (see orvo-batch --help)', '')}") from None
    return edits


class BatchOptions:
    def __init__(self):
        self.input = None
        self.output = None
        self.edits = []
        self.listen = False
        self.normalize = False
        self.float_output = False
        self.quiet = False
        self.scheduler = None
        self.workers = os.cpu_count() or 1
        self.results = None
        self.format = None
        self.seed = 0
        self.help = False
        self.version = False


def parse(args):
    """The command line after the program's name; raises UsageError."""
    options = BatchOptions()
    positional = []
    walker = Arguments(args)
    for flag, value, inline in walker:
        if flag is None:
            positional.append(value)
        elif flag in ("--help", "-h"):
            options.help = True
        elif flag == "--version":
            options.version = True
        elif flag in FLAGS:
            if inline:
                raise usage_error(f"{flag} takes no value")
            setattr(options, FLAGS[flag], True)
        elif flag in BATCH_VALUES:
            _batch_value(options, flag, walker.value(flag, value))
        elif flag in NOT_TAKEN:
            raise usage_error(f"{flag} is orvo-render's only: {NOT_TAKEN[flag]}")
        elif not parse_setting(flag, walker, value, options.edits):
            raise usage_error(f"unknown option {flag}")
    if options.help or options.version:
        return options
    if not positional:
        raise usage_error("no INPUT given (a folder, a glob or a .csv manifest)")
    if len(positional) == 1:
        raise usage_error("no OUTPUT folder given")
    if len(positional) > 2:
        raise usage_error(f"unexpected argument {positional[2]}")
    options.input, options.output = positional
    if options.float_output and options.format not in (None, "wav"):
        raise usage_error(f"--float writes WAV files only, not .{options.format}")
    return options


def _batch_value(options, flag, text):
    if flag == "--workers":
        if not text.isdigit() or int(text) < 1:
            raise usage_error(f'--workers needs a whole number of at least 1, not "{text}"')
        options.workers = int(text)
    elif flag == "--seed":
        if not text.isdigit():
            raise usage_error(f'--seed needs a whole number, not "{text}"')
        options.seed = int(text)
    elif flag == "--format":
        if text.lower().lstrip(".") not in FORMATS:
            raise usage_error(f'--format must be wav, aiff, flac or ogg, not "{text}"')
        options.format = text.lower().lstrip(".")
    elif not text:
        raise usage_error(f"{flag} needs a value")
    else:
        setattr(options, BATCH_VALUES[flag], text)


def draw(seed, relative_path, name, low, high):
    """A file's value in [low, high] on the settings' step, from a generator keyed by the seed,
    the file's path inside the batch and the setting, so that each file draws the same value on
    every run, whatever else the batch holds."""
    digest = hashlib.sha256(f"{seed}\0{relative_path}\0{name}".encode()).digest()
    generator = np.random.default_rng(int.from_bytes(digest[:16], "little"))
    value = round(float(generator.uniform(low, high)) / DRAW_STEP) * DRAW_STEP
    return round(min(max(value, low), high), 1)


class Resolved:
    """A file's settings once the edits are applied in order: the last preset, and the values
    that still hold after it."""

    def __init__(self, preset, values, drawn, key_given, scale_given):
        self.preset = preset
        self.values = values
        self.drawn = drawn
        self.key_given = key_given
        self.scale_given = scale_given


def resolve(edits, seed, relative_path):
    kept = {name for name, (_, kept_by_presets) in _table().items() if kept_by_presets}
    preset = None
    values = {}
    drawn = {}
    for edit in edits:
        if edit.kind == "flag":
            continue
        if edit.kind == "preset":
            preset = edit.name
            # A preset sets every setting but those it keeps (the key and the scale).
            values = {k: v for k, v in values.items() if k in kept}
            drawn = {}
        elif edit.kind == "range":
            values[edit.name] = draw(seed, relative_path, edit.name, edit.low, edit.high)
            drawn[edit.name] = values[edit.name]
        else:
            values[edit.name] = edit.value
            drawn.pop(edit.name, None)
    names = {e.name for e in edits if e.kind == "value"}
    return Resolved(preset, values, drawn, "key" in names, "scale" in names)
