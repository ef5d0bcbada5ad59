// Every factory preset's output on two fixed inputs, against data rendered once and kept in
// tests/data/golden: the demo phrase (mono, 44.1 kHz) and a minute of generated singing (stereo,
// 48 kHz). A change that only computes the same results faster must keep them to within float
// rounding. To regenerate the data deliberately, after a change meant to alter the sound:
//     ORVO_WRITE_GOLDEN=1 build/tests/tools/OrvoToolTests --gtest_filter='*Golden*'
// (`make golden` does the same).
#include "processor/FactoryPresets.h"
#include "processor/OrvoProcessor.h"
#include "tools/orvo-render/DemoPhrase.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace
{
constexpr int blockSize = 512;
constexpr double twoPi = 6.283185307179586476925286766559;

// Per 0.1 s of output and channel the sum and the sum of squares; and one stretch of samples.
constexpr double sumSeconds = 0.1;
constexpr int excerptLength = 512;
constexpr uint32_t fileMagic = 0x4744524f; // "ORDG"

struct Source
{
    const char* name;
    double sampleRate;
    int channels;
    double excerptSeconds;
    juce::AudioBuffer<float> (*make)();
};

// A minute of a singer who glides over two octaves with vibrato and breathes every twelve
// seconds; the right channel is quieter and carries its own breath noise.
juce::AudioBuffer<float> singingMinute()
{
    constexpr double rate = 48000.0;
    juce::AudioBuffer<float> out (2, (int)(60.0 * rate));
    double phase = 0.0;
    uint32_t noise = 1;
    auto nextNoise = [&noise]
    {
        noise = noise * 1664525u + 1013904223u;
        return (float)(noise >> 8) / 8388608.0f - 1.0f;
    };
    for (int t = 0; t < out.getNumSamples(); ++t)
    {
        const double seconds = t / rate;
        const bool breathing = std::fmod (seconds, 12.0) >= 10.5;
        const double hz = 220.0 * std::pow (2.0, std::sin (seconds * twoPi / 30.0)) *
                          (1.0 + 0.01 * std::sin (twoPi * 5.5 * seconds));
        phase = std::fmod (phase + twoPi * hz / rate, twoPi);
        const auto voice = (float)(0.4 * std::sin (phase) + 0.25 * std::sin (2.0 * phase + 0.3) +
                                   0.1 * std::sin (3.0 * phase) + 0.05 * std::sin (5.0 * phase + 1.0));
        const float left = 0.05f * nextNoise(), right = 0.05f * nextNoise();
        out.setSample (0, t, breathing ? left : voice + 0.1f * left);
        out.setSample (1, t, breathing ? right : 0.8f * voice + 0.1f * right);
    }
    return out;
}

const Source sources[] = {
    {"demo phrase", DemoPhrase::sampleRate, 1, 2.0, DemoPhrase::generate},
    {"singing minute", 48000.0, 2, 31.0, singingMinute},
};

struct Rendering
{
    std::vector<float> sums;
    std::vector<float> excerpt;
};

Rendering render (const Source& source, const juce::AudioBuffer<float>& input, int preset)
{
    OrvoProcessor processor;
    const auto set = source.channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    processor.setBusesLayout (layout);
    processor.setCurrentProgram (preset);
    processor.setRateAndBufferSizeDetails (source.sampleRate, blockSize);
    processor.prepareToPlay (source.sampleRate, blockSize);

    juce::AudioBuffer<float> output (input);
    juce::MidiBuffer midi;
    for (int start = 0; start < output.getNumSamples(); start += blockSize)
    {
        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), output.getNumChannels(), start,
                                        std::min (blockSize, output.getNumSamples() - start));
        processor.processBlock (block, midi);
    }

    Rendering r;
    const int sumLength = (int)(sumSeconds * source.sampleRate);
    const int excerptStart = (int)(source.excerptSeconds * source.sampleRate);
    for (int c = 0; c < output.getNumChannels(); ++c)
    {
        const float* y = output.getReadPointer (c);
        for (int start = 0; start < output.getNumSamples(); start += sumLength)
        {
            double sum = 0.0, squares = 0.0;
            for (int i = start; i < std::min (start + sumLength, output.getNumSamples()); ++i)
            {
                sum += y[i];
                squares += (double)y[i] * y[i];
            }
            r.sums.push_back ((float)sum);
            r.sums.push_back ((float)squares);
        }
        r.excerpt.insert (r.excerpt.end(), y + excerptStart, y + excerptStart + excerptLength);
    }
    return r;
}

juce::File goldenFile (int preset)
{
    const auto name =
        juce::String (factoryPresets[(size_t)preset].name).toLowerCase().replaceCharacter (' ', '-');
    return juce::File (ORVO_TEST_DATA_DIR)
        .getChildFile ("golden")
        .getChildFile (juce::String (preset + 1).paddedLeft ('0', 2) + "-" + name + ".bin");
}

// Little-endian: the magic, then per source the two counts and their floats.
void writeGolden (const juce::File& file, const std::vector<Rendering>& renderings)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk()) << file.getFullPathName();
    out.writeInt ((int)fileMagic);
    for (const auto& r : renderings)
    {
        out.writeInt ((int)r.sums.size());
        out.writeInt ((int)r.excerpt.size());
        for (const auto* part : {&r.sums, &r.excerpt})
            for (float v : *part)
                out.writeFloat (v);
    }
}

bool readGolden (const juce::File& file, std::vector<Rendering>& renderings)
{
    juce::FileInputStream in (file);
    if (!in.openedOk() || (uint32_t)in.readInt() != fileMagic)
        return false;
    for (auto& r : renderings)
    {
        const int sums = in.readInt(), excerpt = in.readInt();
        const auto floatsLeft = (in.getTotalLength() - in.getPosition()) / 4;
        if (sums < 0 || excerpt < 0 || sums + (juce::int64)excerpt > floatsLeft)
            return false;
        r.sums.resize ((size_t)sums);
        r.excerpt.resize ((size_t)excerpt);
        for (auto* part : {&r.sums, &r.excerpt})
            for (float& v : *part)
                v = in.readFloat();
    }
    return in.isExhausted();
}

// A few float steps at the level of the signal: samples near zero are sums of larger terms and
// carry their rounding.
::testing::AssertionResult withinRounding (const std::vector<float>& expected,
                                           const std::vector<float>& actual, float floor, float steps)
{
    if (expected.size() != actual.size())
        return ::testing::AssertionFailure() << "size " << actual.size() << ", expected " << expected.size();
    for (size_t i = 0; i < expected.size(); ++i)
    {
        const float tolerance = steps * FLT_EPSILON * std::max (std::fabs (expected[i]), floor);
        if (!(std::fabs (actual[i] - expected[i]) <= tolerance))
            return ::testing::AssertionFailure()
                   << "value " << i << " is " << actual[i] << ", expected " << expected[i];
    }
    return ::testing::AssertionSuccess();
}

class GoldenRender : public ::testing::TestWithParam<int>
{
};
} // namespace

TEST_P (GoldenRender, PresetOutputMatchesStoredRendering)
{
    const int preset = GetParam();
    std::vector<Rendering> actual;
    for (const auto& source : sources)
        actual.push_back (render (source, source.make(), preset));

    const auto file = goldenFile (preset);
    if (std::getenv ("ORVO_WRITE_GOLDEN") != nullptr)
    {
        writeGolden (file, actual);
        return;
    }

    std::vector<Rendering> expected (std::size (sources));
    ASSERT_TRUE (readGolden (file, expected)) << "unreadable " << file.getFullPathName();
    for (size_t s = 0; s < std::size (sources); ++s)
    {
        SCOPED_TRACE (sources[s].name);
        EXPECT_TRUE (withinRounding (expected[s].excerpt, actual[s].excerpt, 1.0f / 16.0f, 4.0f));
        // Each sum adds thousands of samples that may each move by their rounding.
        EXPECT_TRUE (withinRounding (expected[s].sums, actual[s].sums, 1.0f, 64.0f));
    }
}

INSTANTIATE_TEST_SUITE_P (
    EveryFactoryPreset, GoldenRender, ::testing::Range (0, (int)factoryPresets.size()),
    [] (const ::testing::TestParamInfo<int>& preset) {
        return juce::String (factoryPresets[(size_t)preset.param].name).removeCharacters (" ").toStdString();
    });
