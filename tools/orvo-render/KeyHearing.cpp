/*
 * Feeds a file to a private processor until its listening ends, then reports the key it arrived
 * at. The order matters: prepare, apply the options, request the listen, process hops, run the
 * timer tick, and only then read the results.
 */
#include "tools/orvo-render/KeyHearing.h"

#include "engine/KeyDecision.h"
#include "engine/OfflineRun.h"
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
    juce::AudioBuffer<float> block (channels, processor.getEngine().getHopSize());
    juce::MidiBuffer midi;
    // Holds the reason a read stopped, since the callbacks themselves can only return true or
    // false.
    auto result = juce::Result::ok();
    const auto read = [&] (juce::int64 start, int n)
    {
        // Checked before every read, so an interruption ends the listen within a hop.
        result =
            Interruption::requested() ? juce::Result::fail ("interrupted") : input.read (block, 0, start, n);
        return result.wasOk();
    };
    const auto processHop = [&] (int)
    {
        processor.processBlock (block, midi);
        return true;
    };
    if (!OfflineRun::listen (block.getNumSamples(), read, processHop,
                             [&] { return processor.isListenBusy(); }))
        return result;

    processor.runTimerTick();
    const KeyVerdict verdict = decideKey (processor.getEngine().listener.pitchClassMs);
    heard.message = processor.getKeyMessage();
    heard.confident = verdict.kind == KeyVerdict::Kind::confident;
    auto& state = processor.getValueTreeState();
    // Tonic and scale come from the parameters, not from `verdict`, so they are filled in even
    // when `confident` is false.
    heard.tonic = (int)state.getRawParameterValue (ParamIds::key)->load();
    heard.scaleIndex = (int)state.getRawParameterValue (ParamIds::scale)->load();
    return juce::Result::ok();
}
