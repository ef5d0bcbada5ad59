// The compiled half of the Python package `orvo`: the engine on numpy arrays, and the parameter
// and preset tables the package's checks are built from. The package's own Python code checks
// every argument first, so the functions here take only what those checks let through.
#include "engine/ParameterTable.h"
#include "engine/SettingValues.h"
#include "engine/VoiceEngine.h"
#include "processor/FactoryPresets.h"
#include "python/Shifter.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cmath>
#include <mutex>
#include <string>
#include <vector>

namespace py = pybind11;

namespace
{
using Audio = py::array_t<float, py::array::c_style>;

// Finds a row by exact, case-sensitive id through a linear scan. An unknown id throws, which
// Python sees as a ValueError, so callers dereference the result without a null check.
const ParameterRow* rowNamed (const std::string& id)
{
    for (const auto& row : parameterTable)
        if (id == row.id)
            return &row;
    throw py::value_error ("unknown setting \"" + id + "\"");
}

// One pointer per row of a C-contiguous (channels, frames) array, which may hold no frames.
std::vector<const float*> channelsOf (const Audio& audio)
{
    std::vector<const float*> channels ((size_t)audio.shape (0));
    // Channels lie one after another, so channel c starts c * frames samples in: with shape (2,
    // 480) the second pointer is data + 480. With no frames the pointers all equal data and must
    // not be read.
    for (py::ssize_t c = 0; c < audio.shape (0); ++c)
        channels[(size_t)c] = audio.data() + c * audio.shape (1);
    return channels;
}

std::vector<float*> writableChannelsOf (Audio& audio)
{
    // mutable_data throws when numpy has marked the array read-only, so such a block is turned
    // down before the engine touches any sample. The pointers stay valid only as long as the array
    // does.
    std::vector<float*> channels ((size_t)audio.shape (0));
    for (py::ssize_t c = 0; c < audio.shape (0); ++c)
        channels[(size_t)c] = audio.mutable_data() + c * audio.shape (1);
    return channels;
}

// Sets values in the dict's own order. An unknown name or a value that does not convert to float
// throws partway, leaving the earlier ones set; render can accept that because its Shifter is a
// local that the exception discards.
void applySettings (SettingValues& values, const py::dict& settings)
{
    for (const auto& [key, value] : settings)
        values.set (rowNamed (key.cast<std::string>())->parameter, value.cast<float>());
}

py::dict describeRow (const ParameterRow& row)
{
    // Stays an empty list for a row with no choices, so the key is present in each dict.
    py::list choices;
    for (int i = 0; i < row.numChoices; ++i)
        choices.append (row.choices[i].text);
    py::dict d;
    d["id"] = row.id;
    d["name"] = row.name;
    d["kind"] = row.kind == ParameterKind::choice ? "choice" : "number";
    d["minimum"] = row.minimum;
    d["maximum"] = row.maximum;
    d["step"] = row.step;
    d["default"] = row.defaultValue;
    d["unit"] = row.unit;
    d["choices"] = choices;
    d["recalled_by_presets"] = row.recalledByPresets;
    return d;
}

py::list parameterRows()
{
    py::list rows;
    for (const auto& row : parameterTable)
        rows.append (describeRow (row));
    return rows;
}

// Each built-in preset's name and the values it sets, in the parameters' own units.
py::list presetRows()
{
    py::list presets;
    for (const auto& preset : factoryPresets)
    {
        py::dict values;
        // Rows that presets do not recall are left out, so a preset's dict can have fewer keys
        // than the parameter table has rows.
        for (const auto& row : parameterTable)
            if (row.recalledByPresets)
                values[row.id] = preset.valueOf (row.parameter);
        presets.append (py::make_tuple (preset.name, values));
    }
    return presets;
}

// A stream's engine behind a lock: a Python object may be used from several threads, and the GIL
// is released while it processes.
class StreamCore
{
public:
    StreamCore (double sampleRate, int channels) : shifter (sampleRate, channels) {}

    void set (const std::string& id, float value)
    {
        // Waits for the mutex while holding the GIL. That cannot deadlock with process or reset,
        // because they give up the mutex before they ask for the GIL again. If rowNamed throws,
        // the guard still unlocks.
        std::lock_guard lock (mutex);
        shifter.settings.set (rowNamed (id)->parameter, value);
    }

    float get (const std::string& id)
    {
        std::lock_guard lock (mutex);
        return shifter.settings.get (rowNamed (id)->parameter);
    }

    void reset()
    {
        // Building the new engine needs no Python objects, so other Python threads may run
        // meanwhile. The settings survive, since Shifter::reset replaces only the engine.
        py::gil_scoped_release released;
        std::lock_guard lock (mutex);
        shifter.reset();
    }

    // Overwrites the caller's array with the processed samples; nothing is returned.
    void process (Audio& block)
    {
        // The pointers and the frame count are read from the Python object while the GIL is still
        // held; past the release only raw memory is used.
        auto channels = writableChannelsOf (block);
        const auto frames = (int64_t)block.shape (1);
        // Must be declared before the lock. Destructors run in reverse, so the mutex is freed
        // first and the GIL taken back afterwards. The other way round, this thread would hold the
        // mutex while waiting for the GIL, and a thread in set would hold the GIL while waiting
        // for the mutex.
        py::gil_scoped_release released;
        std::lock_guard lock (mutex);
        shifter.process (channels.data(), frames);
    }

    int latency()
    {
        // Locked although it only reads: a reset on another thread destroys the engine this call
        // asks.
        std::lock_guard lock (mutex);
        return shifter.getLatencySamples();
    }

private:
    // Guards the whole shifter, its settings as well as its engine.
    std::mutex mutex;
    Shifter shifter;
};

// The position of the first NaN or infinity in a (channels, frames) array, or -1.
py::ssize_t firstNonFinite (const Audio& audio)
{
    // The array is scanned as one flat run, channel after channel. In shape (2, 100) a result of
    // 130 means channel 1, frame 30. An empty array gives -1.
    const float* samples = audio.data();
    const auto count = audio.size();
    py::gil_scoped_release released;
    for (py::ssize_t i = 0; i < count; ++i)
        if (!std::isfinite (samples[i]))
            return i;
    return -1;
}

// Each call has its own Shifter, so calls share no engine state and need no lock, unlike
// StreamCore.
Audio render (const Audio& audio, double sampleRate, const py::dict& settings)
{
    Shifter shifter (sampleRate, (int)audio.shape (0));
    applySettings (shifter.settings, settings);
    // A newly allocated array, which meets Shifter::render's demand that output and input do not
    // overlap.
    Audio output ({audio.shape (0), audio.shape (1)});
    const auto in = channelsOf (audio);
    auto out = writableChannelsOf (output);
    {
        // The inner scope ends the release before the return, because handing back a Python object
        // needs the GIL.
        py::gil_scoped_release released;
        shifter.render (in.data(), out.data(), (int64_t)audio.shape (1));
    }
    return output;
}

// Takes no settings, so the engine listens with the defaults of a new SettingValues.
py::object listen (const Audio& audio, double sampleRate)
{
    Shifter shifter (sampleRate, (int)audio.shape (0));
    const auto in = channelsOf (audio);
    // Declared outside the scope so that the verdict outlives the GIL-free part; the tuple below
    // creates Python objects and needs the GIL.
    KeyVerdict verdict;
    {
        py::gil_scoped_release released;
        verdict = shifter.listen (in.data(), (int64_t)audio.shape (1));
    }
    return py::make_tuple (verdict.kind == KeyVerdict::Kind::confident, verdict.tonic, verdict.major,
                           verdict.message);
}
} // namespace

// The name must match the built module's file name, since Python's import looks for an init
// function derived from it.
PYBIND11_MODULE (_orvo, m)
{
    m.doc() = "Orvo's voice engine on numpy arrays (the compiled part of the package orvo).";

    m.attr ("version") = ORVO_VERSION;
    m.attr ("lowest_sample_rate") = VoiceEngine::lowestSampleRate;
    m.attr ("highest_sample_rate") = VoiceEngine::highestSampleRate;
    // The lambda is called on the spot, so the list is built once at import and is one shared
    // object, unlike parameters() and presets(), which build new lists per call.
    m.attr ("note_names") = []
    {
        py::list names;
        for (const char* name : noteNames)
            names.append (name);
        return names;
    }();

    m.def ("parameters", &parameterRows, "The parameter table: one dict per setting, in host order.");
    m.def ("presets", &presetRows, "The built-in presets: (name, {setting: value}) in menu order.");
    m.def (
        "find_preset", [] (const std::string& name) { return findFactoryPreset (name); },
        "The index of the built-in preset of this name (any case), or -1.");
    m.def (
        "stored_value",
        [] (const std::string& id, float value)
        { return SettingValues::storedValue (rowNamed (id)->parameter, value); },
        "The value a setting holds once set to `value`: snapped to its step.");
    // With noconvert an array of another type or layout is refused with a TypeError instead of
    // being copied silently into a converted temporary.
    m.def ("first_non_finite", &firstNonFinite, py::arg ("audio").noconvert(),
           "The flat index of the first NaN or infinity in a float32 C-contiguous array, or -1.");
    m.def ("render", &render, py::arg ("audio").noconvert(), py::arg ("sample_rate"), py::arg ("settings"),
           "A checked float32 (channels, n) C-contiguous array through a fresh engine, aligned.");
    m.def ("listen", &listen, py::arg ("audio").noconvert(), py::arg ("sample_rate"),
           "LISTEN over a checked float32 (channels, n) array: (confident, tonic, major, message).");

    // For process, noconvert is essential: it works in place, so a converted temporary would
    // receive the result and the caller's array would stay unchanged.
    py::class_<StreamCore> (m, "StreamCore")
        .def (py::init<double, int>())
        .def ("set", &StreamCore::set)
        .def ("get", &StreamCore::get)
        .def ("reset", &StreamCore::reset)
        .def ("process", &StreamCore::process, py::arg ("block").noconvert())
        .def_property_readonly ("latency", &StreamCore::latency);
}
