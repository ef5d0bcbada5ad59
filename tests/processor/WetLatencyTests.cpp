// The shifted (wet) output lines up with the latency the processor reports, as the neutral one
// does: a host compensates exactly that many samples, so any other delay puts the voice late or
// early against the rest of the mix.
#include "engine/VoiceSignals.h"
#include "processor/OrvoProcessor.h"

#include <gtest/gtest.h>

namespace
{
void setPlain (OrvoProcessor& processor, const char* id, float value)
{
    auto* param = processor.getValueTreeState().getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

std::vector<float> processMono (OrvoProcessor& processor, const std::vector<float>& input, int blockSize)
{
    std::vector<float> output (input);
    juce::MidiBuffer midi;
    for (size_t start = 0; start < output.size(); start += (size_t)blockSize)
    {
        float* channels[] = {output.data() + start};
        juce::AudioBuffer<float> block (channels, 1,
                                        (int)std::min ((size_t)blockSize, output.size() - start));
        processor.processBlock (block, midi);
    }
    return output;
}

// The lag within [from, to] at which the output best matches the input over the given stretch,
// refined by a parabola through the correlation peak.
double bestLag (const std::vector<float>& input, const std::vector<float>& output, int start, int length,
                int from, int to)
{
    auto correlation = [&] (int lag)
    {
        double xy = 0.0, yy = 0.0;
        for (int i = start; i < start + length; ++i)
        {
            xy += (double)output[(size_t)(i + lag)] * input[(size_t)i];
            yy += (double)output[(size_t)(i + lag)] * output[(size_t)(i + lag)];
        }
        return xy / std::sqrt (yy + 1e-30);
    };
    int best = from;
    double bestValue = correlation (from);
    for (int lag = from + 1; lag <= to; ++lag)
        if (const double c = correlation (lag); c > bestValue)
        {
            best = lag;
            bestValue = c;
        }
    const double a = correlation (best - 1), b = bestValue, c = correlation (best + 1);
    const double bend = a - 2.0 * b + c;
    return best + (std::abs (bend) > 1e-12 ? 0.5 * (a - c) / bend : 0.0);
}

struct Shift
{
    const char* name;
    float formant;
};
} // namespace

TEST (WetLatency, ShiftedVoiceLinesUpWithTheReportedLatency)
{
    // With the pitch kept, every output grain sits on the input's own pitch mark: the formant shift
    // reshapes the grains but moves none of them, so the output's timing is the input's.
    const Shift shifts[] = {{"FORMANT +2", 2.0f}, {"FORMANT -3", -3.0f}};
    for (const double sampleRate : {44100.0, 48000.0, 96000.0})
    {
        voiceSignals::VowelTone vowel;
        vowel.f0 = 180.0;
        vowel.vibratoCents = 30.0;
        vowel.vibratoHz = 5.0;
        const int length = (int)(1.5 * sampleRate);
        const auto input = vowel.render (sampleRate, length);

        for (const auto& shift : shifts)
        {
            OrvoProcessor processor;
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (juce::AudioChannelSet::mono());
            layout.outputBuses.add (juce::AudioChannelSet::mono());
            ASSERT_TRUE (processor.setBusesLayout (layout));
            setPlain (processor, "formant", shift.formant);
            processor.prepareToPlay (sampleRate, 512);
            const int latency = processor.getLatencySamples();
            ASSERT_GT (latency, 0);

            const auto output = processMono (processor, input, 512);
            // A stretch well after the tracker has locked on; lags within a third of a period of the
            // reported latency, so that a neighbouring period cannot be taken for the match.
            const int start = (int)(0.5 * sampleRate);
            const int span = (int)(sampleRate / vowel.f0 / 3.0);
            const double lag =
                bestLag (input, output, start, (int)(0.5 * sampleRate), latency - span, latency + span);
            EXPECT_NEAR (lag, latency, 2.0) << shift.name << " at " << sampleRate << " Hz";
        }
    }
}
