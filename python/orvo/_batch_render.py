"""One file of a batch, as a Dask task runs it on a worker: read, LISTEN when asked, Orvo's engine,
--normalize when asked, and the staged write. Every failure comes back as the file's error, so
that the batch goes on."""

import time

from orvo import audiofiles


def _heard_key(heard):
    """LISTEN's verdict as (key, scale), or None when it heard no clear key."""
    if heard is None:
        return None
    if isinstance(heard, str):
        key, _, scale = heard.partition(" ")
        return key, scale.lower() or "major"
    key, scale = heard
    return key, scale.lower()


def render(job):
    """Renders `job` (a dict made by the batch) and returns its row of the results."""
    import orvo

    started = time.perf_counter()
    row = {"input": job["input"], "output": job["output"], "status": "failed", "error": "", "warning": ""}
    try:
        audio = audiofiles.read(job["input"])
        row["warning"] = audio.warning
        row["duration"] = audio.frames / audio.rate
        values = dict(job["values"])
        if job["listen"]:
            heard = _heard_key(orvo.listen(audio.samples, audio.rate))
            row["key_heard"] = " ".join(heard) if heard else "none"
            # With SNAP, a key the settings do not name comes from what LISTEN heard.
            if heard and orvo.settings(job["preset"], **values)["mode"] == "snap":
                if not job["key_given"]:
                    values["key"] = heard[0]
                if not job["scale_given"]:
                    values["scale"] = heard[1]
        out = orvo.process(audio.samples, audio.rate, preset=job["preset"], **values)
        if job["normalize"]:
            out, _ = audiofiles.normalized(out)
        peak, clipped = audiofiles.levels(out)
        db = audiofiles.peak_db(peak)
        row["peak_dbfs"] = "silent" if db is None else f"{db:.2f}"
        row["clipped"] = clipped
        audiofiles.write(job["output"], out, audio.rate, audio.bits, job["float_output"])
        row["status"] = "rendered"
    except audiofiles.AudioFileError as e:
        row["error"] = str(e)
    except (TypeError, ValueError) as e:
        row["error"] = f"{job['input']}: {e}"
    except MemoryError:
        row["error"] = f"{job['input']}: not enough memory to hold the file"
    row["seconds"] = f"{time.perf_counter() - started:.3f}"
    return row
