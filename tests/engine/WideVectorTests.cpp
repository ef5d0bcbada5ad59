// The loops with a 256-bit variant (the FFT, the detector's sums, the marker's correlation, the
// grains' placement) must give what their narrow variants give. Golden renders check the wide
// path only where the machine has AVX; here both run on the same input, side by side.
#include "VoiceSignals.h"
#include "engine/VoiceEngine.h"
#include "engine/WideVectors.h"
#include "support/VoiceSettingsFor.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace
{
struct WideCase
{
    const char* name;
    VoiceSettings settings;
    double sampleRate;
    int channels;
};

std::ostream& operator<< (std::ostream& out, const WideCase& c)
{
    return out << c.name;
}

VoiceSettings settingsWith (VoiceMode mode, float pitch, float formant, float drive = 0.0f)
{
    auto s = voiceSettingsFor (mode, pitch, formant);
    s.drive = drive;
    return s;
}

const WideCase wideCases[] = {
    {"ShiftUpWithFormantMono44k", settingsWith (VoiceMode::shift, 7.0f, 5.0f), 44100.0, 1},
    {"ShiftDownStereo48k", settingsWith (VoiceMode::shift, -12.0f, 0.0f, 0.3f), 48000.0, 2},
    {"SnapMono96k", settingsWith (VoiceMode::snap, 0.0f, -3.0f), 96000.0, 1},
    {"RobotStereo44k", settingsWith (VoiceMode::robot, 0.0f, 0.0f), 44100.0, 2},
};

// Two seconds of a sung vowel with vibrato (a quieter copy in the second channel), through a fresh
// engine in blocks of 512, with the wide variants allowed or not.
std::vector<std::vector<float>> render (const WideCase& c, bool wide)
{
    wideVectorsAllowed().store (wide);
    VoiceEngine engine;
    engine.prepare (c.sampleRate, c.channels);
    wideVectorsAllowed().store (true);

    voiceSignals::VowelTone vowel;
    vowel.f0 = 196.0;
    vowel.vibratoCents = 40.0;
    vowel.vibratoHz = 5.0;
    const int length = (int)(2.0 * c.sampleRate);
    std::vector<std::vector<float>> channels ((size_t)c.channels, vowel.render (c.sampleRate, length));
    if (c.channels == 2)
        for (auto& s : channels[1])
            s *= 0.5f;
    for (int start = 0; start < length; start += 512)
    {
        float* blocks[2] = {};
        for (int ch = 0; ch < c.channels; ++ch)
            blocks[ch] = channels[(size_t)ch].data() + start;
        engine.process (blocks, c.channels, std::min (512, length - start), c.settings);
    }
    return channels;
}

class WideVectors : public testing::TestWithParam<WideCase>
{
};
} // namespace

TEST_P (WideVectors, NarrowAndWidePathsRenderTheSameSamples)
{
    if (!hasWideVectors())
        GTEST_SKIP() << "this processor has no AVX: there is no wide path to compare";
    const auto& c = GetParam();
    const auto narrow = render (c, false);
    const auto wide = render (c, true);
    for (size_t ch = 0; ch < narrow.size(); ++ch)
        for (size_t i = 0; i < narrow[ch].size(); ++i)
            ASSERT_EQ (narrow[ch][i], wide[ch][i]) << "channel " << ch << ", sample " << i;
}

INSTANTIATE_TEST_SUITE_P (Settings, WideVectors, testing::ValuesIn (wideCases),
                          [] (const testing::TestParamInfo<WideCase>& param)
                          { return std::string (param.param.name); });
