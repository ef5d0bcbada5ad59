#include "tools/orvo-snapshot/DemoNotes.h"

#include "editor/OrvoEditor.h"
#include "tools/orvo-render/DemoPhrase.h"
#include "tools/orvo-render/OfflineRenderer.h"

#include <cmath>

namespace
{
// The editor's timer ticks every 33 ms; blocks stay within the 512 samples the processor is
// prepared for.
constexpr double tickSeconds = 0.033;
constexpr int maxBlock = 512;

int firstSungSample (const juce::AudioBuffer<float>& phrase)
{
    const float* samples = phrase.getReadPointer (0);
    for (int i = 0; i < phrase.getNumSamples(); ++i)
        if (std::fabs (samples[i]) > 0.0f)
            return i;
    return 0;
}
} // namespace

void DemoNotes::sing (OrvoProcessor& processor, OrvoEditor& editor)
{
    const auto phrase = DemoPhrase::generate();
    OfflineRenderer::prepare (processor, 1, DemoPhrase::sampleRate);

    // The history starts where the voice does and holds the next three seconds of it.
    const int start = firstSungSample (phrase);
    const int ticks = (int)std::ceil (start / (tickSeconds * DemoPhrase::sampleRate)) + Meter::historySize;

    juce::AudioBuffer<float> block (1, maxBlock);
    juce::MidiBuffer midi;
    int position = 0;
    for (int tick = 1; tick <= ticks; ++tick)
    {
        const int tickEnd = juce::jmin (phrase.getNumSamples(),
                                        (int)std::lround (tick * tickSeconds * DemoPhrase::sampleRate));
        while (position < tickEnd)
        {
            const int length = juce::jmin (maxBlock, tickEnd - position);
            block.setSize (1, length, false, false, true);
            block.copyFrom (0, 0, phrase, 0, position, length);
            processor.processBlock (block, midi);
            position += length;
        }
        editor.runTimerTick();
    }
}
