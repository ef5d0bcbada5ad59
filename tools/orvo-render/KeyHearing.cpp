#include "tools/orvo-render/KeyHearing.h"

#include "engine/KeyDecision.h"
#include "processor/OrvoProcessor.h"
#include "tools/orvo-render/Interruption.h"
#include "tools/orvo-render/OfflineRenderer.h"

namespace
{
// The window's verdicts are upper case, as all its texts; a terminal gets them in sentence case,
// and names the options where the window names its controls.
juce::String terminalText (const KeyVerdict& verdict)
{
    switch (verdict.kind)
    {
    case KeyVerdict::Kind::confident:
        return juce::String ("Heard ") + noteNames[(size_t)verdict.tonic] +
               (verdict.major ? " major" : " minor");
    case KeyVerdict::Kind::unsure:
        return juce::String ("Mostly ") + noteNames[(size_t)verdict.dominant] +
               ": not sure of the key. Set it with --key and --scale, or listen to a part with more notes";
    case KeyVerdict::Kind::notEnoughSinging:
        break;
    }
    return "Not enough singing to hear a key. Listen to a sung part";
}
} // namespace

juce::Result KeyHearing::hear (AudioInput& input, const RenderOptions& options, Verdict& heard)
{
    OrvoProcessor processor;
    const int channels = input.getNumChannels();
    if (auto r = OfflineRenderer::prepare (processor, channels, input.getSampleRate()); r.failed())
        return r;
    if (auto r = options.applyTo (processor); r.failed())
        return r;

    const int hop = processor.getEngine().getHopSize();
    juce::AudioBuffer<float> block (channels, hop);
    juce::MidiBuffer midi;
    juce::int64 position = 0;
    const auto step = [&]() -> juce::Result
    {
        if (Interruption::requested())
            return juce::Result::fail ("interrupted");
        if (auto r = input.read (block, 0, position, hop); r.failed())
            return r;
        processor.processBlock (block, midi);
        position += hop;
        return juce::Result::ok();
    };

    // The six seconds start with the singing, wherever it starts in the file, as a singer
    // presses LISTEN before a sung part: an intro or a silence first does not use them up.
    while (!processor.getEngine().pitchPresent.load() && position < input.getLengthInSamples())
        if (auto r = step(); r.failed())
            return r;

    // A file that ends within the six seconds is followed by silence, as when playback stops early.
    processor.requestListen();
    do
    {
        if (auto r = step(); r.failed())
            return r;
    } while (processor.isListenBusy());

    processor.runTimerTick();
    const KeyVerdict verdict = decideKey (processor.getEngine().listener.pitchClassMs);
    heard.message = terminalText (verdict);
    heard.confident = verdict.kind == KeyVerdict::Kind::confident;
    auto& state = processor.getValueTreeState();
    heard.tonic = (int)state.getRawParameterValue (ParamIds::key)->load();
    heard.scaleIndex = (int)state.getRawParameterValue (ParamIds::scale)->load();
    return juce::Result::ok();
}
