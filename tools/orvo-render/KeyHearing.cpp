#include "tools/orvo-render/KeyHearing.h"

#include "engine/KeyDecision.h"
#include "engine/OfflineRun.h"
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

    juce::AudioBuffer<float> block (channels, processor.getEngine().getHopSize());
    juce::MidiBuffer midi;
    auto result = juce::Result::ok();
    const auto read = [&] (juce::int64 start, int n)
    {
        result =
            Interruption::requested() ? juce::Result::fail ("interrupted") : input.read (block, 0, start, n);
        return result.wasOk();
    };
    const auto processHop = [&] (int)
    {
        processor.processBlock (block, midi);
        return true;
    };
    if (!OfflineRun::listen (
            input.getLengthInSamples(), block.getNumSamples(), read, processHop,
            [&] { return processor.getEngine().pitchPresent.load(); }, [&] { processor.requestListen(); },
            [&] { return processor.isListenBusy(); }))
        return result;

    processor.runTimerTick();
    const KeyVerdict verdict = decideKey (processor.getEngine().listener.pitchClassMs);
    heard.message = terminalText (verdict);
    heard.confident = verdict.kind == KeyVerdict::Kind::confident;
    auto& state = processor.getValueTreeState();
    heard.tonic = (int)state.getRawParameterValue (ParamIds::key)->load();
    heard.scaleIndex = (int)state.getRawParameterValue (ParamIds::scale)->load();
    return juce::Result::ok();
}
