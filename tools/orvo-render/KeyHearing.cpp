/*
 * Finds the key of a recording by playing its opening through a separate processor. The options
 * are applied before listening is requested, then blocks of one hop are fed in until the processor
 * stops being busy. The audio it produces is discarded; only the verdict counts.
 */
#include "tools/orvo-render/KeyHearing.h"

#include "engine/KeyDecision.h"
#include "processor/OrvoProcessor.h"
#include "tools/orvo-render/Interruption.h"
#include "tools/orvo-render/OfflineRenderer.h"

juce::Result KeyHearing::hear (AudioInput& input, const RenderOptions& options, Verdict& heard)
{
    OrvoProcessor processor;
    const int channels = input.getNumChannels();
    if (auto r = OfflineRenderer::prepare (processor, channels, input.getSampleRate()); r.failed())
        return r;
    if (auto r = options.applyTo (processor); r.failed())
        return r;

    processor.requestListen();
    const int hop = processor.getEngine().getHopSize();
    juce::AudioBuffer<float> block (channels, hop);
    juce::MidiBuffer midi;
    juce::int64 position = 0;

    // A file shorter than six seconds is followed by silence, as when playback stops early.
    do
    {
        if (Interruption::requested())
            return juce::Result::fail ("interrupted");
        if (auto r = input.read (block, 0, position, hop); r.failed())
            return r;
        processor.processBlock (block, midi);
        position += hop;
    } while (processor.isListenBusy());

    // The timer's work is done by hand here, and must come before the message and the parameters
    // are read below.
    processor.runTimerTick();
    // Decided again from the listener's tallies, because the message alone does not tell whether
    // the verdict is confident.
    const KeyVerdict verdict = decideKey (processor.getEngine().listener.pitchClassMs);
    heard.message = processor.getKeyMessage();
    heard.confident = verdict.kind == KeyVerdict::Kind::confident;
    auto& state = processor.getValueTreeState();
    heard.tonic = (int)state.getRawParameterValue (ParamIds::key)->load();
    heard.scaleIndex = (int)state.getRawParameterValue (ParamIds::scale)->load();
    return juce::Result::ok();
}
