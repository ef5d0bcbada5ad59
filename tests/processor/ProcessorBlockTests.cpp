/*
 * Checks OrvoProcessor from the host's side: how raw parameter values become VoiceSettings, which
 * bus layouts are accepted, what latency is reported, and what processBlock and
 * processBlockBypassed leave in a buffer. Parameters are written by two routes, setPlain through
 * the parameter object and setRaw straight into the stored value. Audio tests prepare the
 * processor first, then run a known tone through it in place, and several compare the result with
 * a copy shifted by the latency. Each test builds its own processor, so no setting carries over
 * from one test to the next.
 */
#include "processor/OrvoProcessor.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

namespace
{
// Takes a value in the parameter's own units and converts it to the 0 to 1 form that
// setValueNotifyingHost expects. The id must exist, since the pointer is used unchecked.
void setPlain (OrvoProcessor& processor, const char* id, float value)
{
    auto* param = processor.getValueTreeState().getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

// Stores straight into the atomic that the processor reads, past the parameter's range and
// snapping. That is how the table below can present a mode of 3 or a key of -2, values the normal
// route would clamp first.
void setRaw (OrvoProcessor& processor, const char* id, float value)
{
    processor.getValueTreeState().getRawParameterValue (id)->store (value);
}

juce::AudioBuffer<float> toneBuffer (int channels, int samples)
{
    juce::AudioBuffer<float> buffer (channels, samples);
    // The channel number shifts the phase by one radian, so channel 0 starts at 0 and channel 1 at
    // about 0.25. Swapped or duplicated channels would therefore fail a sample comparison.
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (c, i, (float)(0.3 * std::sin (0.03 * i + c)));
    return buffer;
}

TEST (MakeVoiceSettings, MapsRawValuesToEngineUnits)
{
    struct Case
    {
        float mode, link, key, scale, drive, mix;
        VoiceMode expectMode;
        bool expectLink;
        int32_t expectKey;
        EngineScale expectScale;
        float expectDrive, expectMix;
    };
    // The first three rows are ordinary values, with percentages scaled to fractions: drive 40
    // becomes 0.4. The last three test the edges. Mode 3, key 14 and scale 7 stop at the last
    // choice, and negative values stop at the first. Fractions are cut off, not rounded: key 3.7
    // gives 3 and mode 1.9 gives robot, while link 0.9 is still off.
    const Case cases[] = {
        {0, 0, 0, 0, 0, 100, VoiceMode::shift, false, 0, EngineScale::major, 0.0f, 1.0f},
        {2, 1, 11, 1, 40, 20, VoiceMode::snap, true, 11, EngineScale::minor, 0.4f, 0.2f},
        {1, 0, 5, 2, 100, 0, VoiceMode::robot, false, 5, EngineScale::chromatic, 1.0f, 0.0f},
        {3, 1, 14, 7, 50, 50, VoiceMode::snap, true, 11, EngineScale::chromatic, 0.5f, 0.5f},
        {-1, 0.9f, -2, -1, 0, 0, VoiceMode::shift, false, 0, EngineScale::major, 0.0f, 0.0f},
        {1.9f, 1.5f, 3.7f, 0.99f, 0, 0, VoiceMode::robot, true, 3, EngineScale::major, 0.0f, 0.0f},
    };
    OrvoProcessor processor;
    for (const auto& c : cases)
    {
        setRaw (processor, "mode", c.mode);
        setRaw (processor, "link", c.link);
        setRaw (processor, "key", c.key);
        setRaw (processor, "scale", c.scale);
        setRaw (processor, "drive", c.drive);
        setRaw (processor, "mix", c.mix);
        setRaw (processor, "pitch", -3.5f);
        setRaw (processor, "formant", 13.0f);
        setRaw (processor, "output", -6.5f);
        const VoiceSettings s = processor.makeVoiceSettings();
        EXPECT_EQ (s.mode, c.expectMode);
        EXPECT_EQ (s.link, c.expectLink);
        EXPECT_EQ (s.key, c.expectKey);
        EXPECT_EQ (s.scale, c.expectScale);
        EXPECT_FLOAT_EQ (s.drive, c.expectDrive);
        EXPECT_FLOAT_EQ (s.mix, c.expectMix);
        EXPECT_FLOAT_EQ (s.pitch, -3.5f);
        EXPECT_FLOAT_EQ (s.formant, 13.0f) << "no clamping here";
        EXPECT_FLOAT_EQ (s.outputDb, -6.5f);
    }
}

// Chosen by its text, as a host or the KEY pills choose it, each key reaches the engine as its
// pitch class above C.
TEST (MakeVoiceSettings, EveryKeyChoiceGivesTheEngineItsPitchClass)
{
    struct Case
    {
        const char* text;
        int32_t pitchClass;
    };
    const Case cases[] = {{"C", 0},  {"C#", 1}, {"D", 2},  {"D#", 3}, {"E", 4},   {"F", 5},
                          {"F#", 6}, {"G", 7},  {"G#", 8}, {"A", 9},  {"A#", 10}, {"B", 11}};
    OrvoProcessor processor;
    auto* key = processor.getValueTreeState().getParameter ("key");
    for (const auto& c : cases)
    {
        // The text is turned into a normalised value, so this also covers the text conversion.
        // Reading the text back shows that the same choice was selected before the engine's number
        // is compared.
        key->setValueNotifyingHost (key->getValueForText (c.text));
        EXPECT_EQ (key->getCurrentValueAsText(), c.text);
        EXPECT_EQ (processor.makeVoiceSettings().key, c.pitchClass) << c.text;
    }
}

TEST (Processor, AcceptsOnlyMatchingMonoOrStereoLayouts)
{
    using Set = juce::AudioChannelSet;
    struct Case
    {
        Set in, out;
        bool accepted;
    };
    const Case cases[] = {
        {Set::mono(), Set::mono(), true},
        {Set::stereo(), Set::stereo(), true},
        {Set::mono(), Set::stereo(), false},
        {Set::stereo(), Set::mono(), false},
        {Set::disabled(), Set::stereo(), false},
        {Set::createLCR(), Set::createLCR(), false},
        {Set::quadraphonic(), Set::quadraphonic(), false},
    };
    OrvoProcessor processor;
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        // One bus is added per direction because the framework compares the bus counts with the
        // processor's own before it asks about the channel sets.
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

TEST (Processor, IdentityAndDefaults)
{
    OrvoProcessor processor;
    EXPECT_EQ (processor.getName(), "Orvo");
    EXPECT_DOUBLE_EQ (processor.getTailLengthSeconds(), 0.06);
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getTotalNumInputChannels(), 2);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getPresetState().getName(), "DEFAULT");
}

TEST (Processor, PrepareReportsTheEngineLatency)
{
    OrvoProcessor processor;
    processor.prepareToPlay (44100.0, 512);
    // Both figures are about 46.5 ms: the latency follows the sample rate, while the tail below
    // stays at 0.06 s. The second prepareToPlay must replace the first figure.
    EXPECT_EQ (processor.getLatencySamples(), 2052);
    processor.prepareToPlay (48000.0, 512);
    EXPECT_EQ (processor.getLatencySamples(), 2234);
    EXPECT_DOUBLE_EQ (processor.getTailLengthSeconds(), 0.06);
}

TEST (Processor, ProcessesOnlyTheOutputChannelsTheBufferHas)
{
    OrvoProcessor processor;
    processor.prepareToPlay (44100.0, 4096);
    juce::MidiBuffer midi;

    // 4096 samples exceed the latency of 2052, so a single call yields both the leading silence
    // and the start of the delayed tone.
    auto wide = toneBuffer (3, 4096);
    const auto original = wide;
    processor.processBlock (wide, midi);
    EXPECT_EQ (0, std::memcmp (wide.getReadPointer (2), original.getReadPointer (2), 4096 * sizeof (float)))
        << "a third channel is not an output and stays untouched";
    for (int i = 0; i < 2052; ++i)
        ASSERT_EQ (wide.getSample (0, i), 0.0f);
    // With the default settings the output is an exact copy, 2052 samples late: output sample 4095
    // must equal input sample 2043, with no tolerance.
    for (int i = 2052; i < 4096; ++i)
        ASSERT_EQ (wide.getSample (1, i), original.getSample (1, i - 2052));

    processor.prepareToPlay (44100.0, 4096);
    // The layout is still stereo, but this buffer has one channel. The processor must go by what
    // the buffer holds, as reading a second channel would run past it.
    auto narrow = toneBuffer (1, 4096);
    const auto narrowOriginal = narrow;
    processor.processBlock (narrow, midi);
    for (int i = 2052; i < 4096; ++i)
        ASSERT_EQ (narrow.getSample (0, i), narrowOriginal.getSample (0, i - 2052));
}

TEST (Processor, MonoLayoutRunsOneChannel)
{
    OrvoProcessor processor;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::mono());
    layout.outputBuses.add (juce::AudioChannelSet::mono());
    // The layout is set before prepareToPlay, so that preparation sees one channel.
    ASSERT_TRUE (processor.setBusesLayout (layout));
    processor.prepareToPlay (44100.0, 512);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 1);
    juce::MidiBuffer midi;
    auto buffer = toneBuffer (1, 512);
    processor.processBlock (buffer, midi);
    EXPECT_EQ (buffer.getMagnitude (0, 0, 512), 0.0f) << "still inside the latency";
}

TEST (Processor, BypassKeepsTheLatencyAndChangesNoParameter)
{
    OrvoProcessor processor;
    processor.prepareToPlay (44100.0, 512);
    setPlain (processor, "pitch", 7.0f);
    setPlain (processor, "mix", 60.0f);
    // Applied after the two edits, so the preset's values replace them; the pitch expected at the
    // end is therefore -12, not 7.
    processor.getPresetState().applyProgram (3);
    juce::MidiBuffer midi;

    const int total = 8192;
    auto buffer = toneBuffer (2, total);
    const auto original = buffer;
    for (int start = 0; start < total; start += 512)
    {
        // A view into the long buffer, not a copy: sixteen blocks of 512 are processed in place
        // and the result can be compared as one stretch.
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, start, 512);
        processor.processBlockBypassed (block, midi);
    }
    // The pitch is an octave down here, yet the output is the plain input delayed by 2052. Bypass
    // must keep that delay, or the track would shift against others when it is switched.
    for (int i = 2052; i < total; ++i)
        ASSERT_EQ (buffer.getSample (0, i), original.getSample (0, i - 2052)) << i;
    EXPECT_FLOAT_EQ (processor.getValueTreeState().getRawParameterValue ("pitch")->load(), -12.0f);
    EXPECT_EQ (processor.getCurrentProgram(), 3);
    EXPECT_EQ (processor.getPresetState().getName(), "OCTAVE DOWN");
}

TEST (Processor, ProcessBlockAllocatesNothing)
{
    for (int mode = 0; mode < 3; ++mode)
    {
        OrvoProcessor processor;
        processor.prepareToPlay (48000.0, 512);
        setPlain (processor, "mode", (float)mode);
        setPlain (processor, "pitch", 5.0f);
        setPlain (processor, "formant", -3.0f);
        setPlain (processor, "drive", 30.0f);
        juce::MidiBuffer midi;
        auto buffer = toneBuffer (2, 512);
        // Created after preparation and parameter changes, whose allocations are allowed. The 40
        // rounds of two calls cover 40960 samples, well past the latency, and include each switch
        // between processing and bypass.
        AllocationCounter counter;
        for (int b = 0; b < 40; ++b)
        {
            processor.processBlock (buffer, midi);
            processor.processBlockBypassed (buffer, midi);
        }
        EXPECT_EQ (counter.count(), 0) << "mode " << mode;
    }
}
} // namespace
