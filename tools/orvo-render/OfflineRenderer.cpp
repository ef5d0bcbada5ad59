/*
 * Runs one command-line job: opens the input, prepares the processor, applies the options and,
 * when asked, listens for a key, all before an output is opened. Audio then passes hop by hop to a
 * sink, which either writes it to the file or holds it in memory until the gain for a normalised
 * render is known. Levels, notes and timings collect in the report along the way. Audio, trace and
 * plot are committed last, so an error before that point leaves none of them committed.
 */
#include "tools/orvo-render/OfflineRenderer.h"

#include "engine/KeyDecision.h"
#include "engine/OfflineRun.h"
#include "processor/OrvoProcessor.h"
#include "tools/orvo-render/AudioInput.h"
#include "tools/orvo-render/AudioOutput.h"
#include "tools/orvo-render/Interruption.h"
#include "tools/orvo-render/KeyHearing.h"
#include "tools/orvo-render/NotePlot.h"
#include "tools/orvo-render/ProgressBar.h"
#include "tools/orvo-render/StagedFile.h"

#include <functional>
#include <memory>
#include <new>

namespace
{
// Frames handed to the file per step when a held render is played back.
constexpr int chunkFrames = 8192;
constexpr int floatBits = 32;

float parameterValue (OrvoProcessor& processor, const char* id)
{
    // `id` must name a parameter of the tree, since the lookup gives a null pointer for an unknown
    // one.
    return processor.getValueTreeState().getRawParameterValue (id)->load();
}

// With SNAP, a key the command line did not set comes from what LISTEN heard.
void useHeardKey (OrvoProcessor& processor, const RenderOptions& options, const KeyHearing::Verdict& heard)
{
    // The mode comes from the processor, not the options, so SNAP chosen by a preset counts too.
    if (!heard.confident || processor.makeVoiceSettings().mode != VoiceMode::snap)
        return;
    // Key and scale are decided separately: with "--key A" and no --scale, A stays and the heard
    // scale is still taken.
    if (!options.keyGiven)
        RenderOptions::setParameter (processor, ParamIds::key, (float)heard.tonic);
    if (!options.scaleGiven)
        RenderOptions::setParameter (processor, ParamIds::scale, (float)heard.scaleIndex);
}

juce::String cutShortWarning (const juce::File& file, juce::int64 held, juce::int64 promised, double rate)
{
    // At 44100 Hz, 66150 samples read "1.50 s".
    const auto seconds = [rate] (juce::int64 samples)
    { return juce::String ((double)samples / rate, 2) + " s"; };
    return file.getFullPathName() + " is cut short: its header promises " + seconds (promised) +
           ", the file holds " + seconds (held) + " (" + juce::String (held) + " of " +
           juce::String (promised) + " samples)";
}

// "A# minor", or "chromatic", whose notes need no key.
juce::String snapKeyOf (OrvoProcessor& processor)
{
    const auto settings = processor.makeVoiceSettings();
    const auto& scale = rowOf (Parameter::scale);
    // The parameter's value is the index of the choice stored as a float, so the cast leads
    // straight to the table's text.
    const auto scaleText =
        juce::String (scale.choices[(int)parameterValue (processor, ParamIds::scale)].text).toLowerCase();
    if (settings.scale == EngineScale::chromatic)
        return scaleText;
    return juce::String (noteNames[(size_t)settings.key]) + " " + scaleText;
}

// Does nothing when no file was asked for or `result` has already failed, so several calls can
// share one result that is checked once at the end. A null return with a good result means the
// file is not wanted.
std::unique_ptr<StagedFile> openOptional (const juce::File& file, juce::Result& result)
{
    if (file == juce::File() || result.failed())
        return {};
    auto staged = std::make_unique<StagedFile> (file);
    result = staged->open();
    return staged;
}

// Takes each stretch of finished output, in order.
using Sink = std::function<juce::Result (const juce::AudioBuffer<float>&, int start, int numSamples)>;

// The whole render in memory, for --normalize, whose gain is known only at the end.
class HeldRender
{
public:
    // Takes all the memory before the first hop is processed, so a render that does not fit fails
    // at once and not halfway through.
    juce::Result allocate (int numChannels, juce::int64 length)
    {
        try
        {
            channels.assign ((size_t)numChannels, std::vector<float> ((size_t)length));
        }
        catch (const std::bad_alloc&)
        {
            channels.clear();
            return juce::Result::fail ("not enough memory to hold the whole render for --normalize");
        }
        return juce::Result::ok();
    }

    // `held` is the write position in every channel. Nothing grows here, so the stretches added
    // must not exceed the allocated length in total.
    juce::Result add (const juce::AudioBuffer<float>& buffer, int start, int numSamples)
    {
        for (size_t c = 0; c < channels.size(); ++c)
            std::copy_n (buffer.getReadPointer ((int)c, start), numSamples, channels[c].data() + held);
        // Measured before any gain, since this peak is what the gain is worked out from.
        levels.measure (buffer, start, numSamples);
        held += numSamples;
        return juce::Result::ok();
    }

    const OutputLevels& getLevels() const noexcept { return levels; }

    // Hands the render to `sink` scaled by `gain`, a chunk at a time.
    juce::Result play (float gain, int chunkSize, const Sink& sink)
    {
        // The scaled copy goes into a scratch buffer that every step reuses, so the sink must be
        // done with the samples when it returns.
        juce::AudioBuffer<float> chunk ((int)channels.size(), chunkSize);
        for (juce::int64 done = 0; done < held; done += chunkSize)
        {
            // The last step takes what is left: 20000 held samples in chunks of 8192 go out as
            // 8192, 8192 and 3616.
            const int n = (int)juce::jmin ((juce::int64)chunkSize, held - done);
            for (size_t c = 0; c < channels.size(); ++c)
                juce::FloatVectorOperations::multiply (chunk.getWritePointer ((int)c),
                                                       channels[c].data() + done, gain, n);
            if (auto r = sink (chunk, 0, n); r.failed())
                return r;
        }
        return juce::Result::ok();
    }

private:
    std::vector<std::vector<float>> channels;
    juce::int64 held = 0;
    OutputLevels levels;
};

// Supplies the three callbacks of the offline run: fetch input, process one hop, keep finished
// output. `read` and `keep` leave their error in the shared `result` and return false, and that
// result is what the caller gets. The processor must have been prepared before this is called.
juce::Result renderAudio (OrvoProcessor& processor, AudioInput& input, const Sink& sink,
                          ProgressBar& progress, NoteTrace& trace)
{
    const auto& engine = processor.getEngine();
    const int hop = engine.getHopSize();
    const int channels = input.getNumChannels();
    const double rate = input.getSampleRate();
    const juce::int64 length = input.getLengthInSamples();

    juce::AudioBuffer<float> chunk (channels, OfflineRun::chunkFrames (hop));
    juce::MidiBuffer midi;
    juce::int64 written = 0;
    auto result = juce::Result::ok();

    const auto read = [&] (juce::int64 start, int n)
    {
        // An interruption is noticed at the next read and becomes an ordinary failure, so it
        // leaves by the same path as a read error.
        result =
            Interruption::requested() ? juce::Result::fail ("interrupted") : input.read (chunk, 0, start, n);
        return result.wasOk();
    };
    const auto processHop = [&] (int offset, int n, juce::int64 end)
    {
        // `block` refers to the chunk's own memory, so the processor's output replaces the input
        // in place and `keep` finds it in `chunk`.
        juce::AudioBuffer<float> block (chunk.getArrayOfWritePointers(), channels, offset, n);
        processor.processBlock (block, midi);
        // Only a full hop that ends within the input is traced. With 1000 samples and a hop of
        // 256, a hop ending at 768 counts and one ending at 1024 does not.
        if (n == hop && end <= length)
            trace.add ({(double)end / rate, engine.sungNote.load(), engine.outputNote.load(),
                        engine.pitchPresent.load()});
        return true;
    };
    const auto keep = [&] (int offset, int n)
    {
        result = sink (chunk, offset, n);
        if (result.failed())
            return false;
        written += n;
        // The lower bound of 1 avoids a division by zero for an empty input.
        progress.update ((double)written / (double)juce::jmax ((juce::int64)1, length));
        return true;
    };
    OfflineRun::render (length, processor.getLatencySamples(), hop, read, processHop, keep);
    return result;
}
} // namespace

juce::Result OfflineRenderer::prepare (OrvoProcessor& processor, int numChannels, double sampleRate)
{
    const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    if (!processor.setBusesLayout (layout))
        return juce::Result::fail ("the processor does not take " + juce::String (numChannels) + " channels");

    // The block size only matters to hosts; blocks here are one hop long.
    constexpr int blockSize = 512;
    // The base class learns its rate and block size from this call, as prepareToPlay does not
    // store them itself.
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
    return juce::Result::ok();
}

juce::Result OfflineRenderer::run (const RenderOptions& options, Report& report)
{
    AudioInput input;
    if (auto r = input.open (options.input); r.failed())
        return r;
    // A shortened input is no failure: the run goes on with the samples there are, and the report
    // carries the warning.
    if (const auto promised = input.getPromisedLength(); promised > 0)
        report.inputWarning =
            cutShortWarning (options.input, input.getLengthInSamples(), promised, input.getSampleRate());
    const bool rendering = options.command == RenderOptions::Command::render;
    // Asked before the slower work, so an unsuitable output name fails without any listening or
    // rendering.
    if (rendering)
        if (auto r = AudioOutput::checkFormat (options.output); r.failed())
            return r;

    OrvoProcessor processor;
    if (auto r = prepare (processor, input.getNumChannels(), input.getSampleRate()); r.failed())
        return r;
    if (auto r = options.applyTo (processor); r.failed())
        return r;

    // Listening has to follow the options, because the mode they lead to decides whether the heard
    // key is used, and that key is set on top of them.
    if (options.listen)
    {
        KeyHearing::Verdict heard;
        if (auto r = KeyHearing::hear (input, options, heard); r.failed())
            return r;
        report.heardKey = heard.message;
        report.keyHeard = heard.confident;
        useHeardKey (processor, options, heard);
    }
    if (!rendering)
        return juce::Result::ok();
    // Read after the heard key has been set, so the report names the key the render will use.
    if (processor.makeVoiceSettings().mode == VoiceMode::snap)
        report.snapKey = snapKeyOf (processor);

    // Both side files are opened ahead of the render, so a path that cannot be opened does not
    // cost a whole run.
    auto result = juce::Result::ok();
    auto traceFile = openOptional (options.traceFile, result);
    auto plotFile = openOptional (options.plotFile, result);
    if (result.failed())
        return result;

    AudioOutput output;
    if (auto r = output.open (options.output, input.getSampleRate(), input.getNumChannels(),
                              options.floatOutput ? floatBits : input.getOutputBitDepth());
        r.failed())
        return r;
    report.floatOutput = options.floatOutput;
    // With --normalize this sink is fed by the second pass, so the report's levels include the
    // gain.
    const Sink toFile = [&output, &report] (const juce::AudioBuffer<float>& buffer, int start, int n)
    {
        report.levels.measure (buffer, start, n);
        return output.write (buffer, start, n);
    };

    HeldRender held;
    if (options.normalize)
        if (auto r = held.allocate (input.getNumChannels(), input.getLengthInSamples()); r.failed())
            return r;
    const Sink toHeld = [&held] (const juce::AudioBuffer<float>& buffer, int start, int n)
    { return held.add (buffer, start, n); };

    report.audioSeconds = (double)input.getLengthInSamples() / input.getSampleRate();
    // The time covers rendering and the normalising pass, not the listening before them or the
    // commits after them.
    const double started = juce::Time::getMillisecondCounterHiRes();
    {
        // The inner scope destroys the bar as soon as the audio is through, on failure as well.
        ProgressBar progress (options.quiet, report.audioSeconds);
        if (auto r =
                renderAudio (processor, input, options.normalize ? toHeld : toFile, progress, report.trace);
            r.failed())
            return r;
    }
    if (options.normalize)
    {
        const auto peakDb = held.getLevels().peakDb();
        // A peak of -7 dB gives -1 - (-7) = +6 dB. Silence has no peak to aim with and passes at 0
        // dB.
        const float gainDb = peakDb.has_value() ? OfflineRenderer::normalizedPeakDb - *peakDb : 0.0f;
        report.normalizedByDb = gainDb;
        if (auto r = held.play (juce::Decibels::decibelsToGain (gainDb), chunkFrames, toFile); r.failed())
            return r;
    }
    report.wallSeconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    if (report.levels.getOvers() > 0)
        report.safeOutputDb =
            report.levels.safeOutputDb (parameterValue (processor, ParamIds::output),
                                        processor.getValueTreeState().getParameterRange (ParamIds::output));

    if (traceFile != nullptr)
        report.trace.writeCsv (traceFile->stream());
    if (plotFile != nullptr && !NotePlot::write (report.trace, options.plotFile, plotFile->stream()))
        return StagedFile::cannotWrite (options.plotFile, "the picture could not be encoded");

    // The audio goes first: if its commit fails, neither side file is committed.
    if (auto r = output.commit(); r.failed())
        return r;
    for (auto* staged : {traceFile.get(), plotFile.get()})
        if (staged != nullptr)
            if (auto r = staged->commit(); r.failed())
                return r;
    return juce::Result::ok();
}
