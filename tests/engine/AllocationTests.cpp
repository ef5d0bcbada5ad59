#include "VoiceSignals.h"
#include "engine/VoiceEngine.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

namespace
{
using namespace voiceSignals;

VoiceSettings settingsFor (int32_t mode, float pitch, float formant, bool link, float drive)
{
    VoiceSettings s;
    s.mode = mode;
    s.pitch = pitch;
    s.formant = formant;
    s.link = link;
    s.drive = drive;
    s.mix = 0.7f;
    return s;
}

// Voice with vibrato, noise and silence, while listening, in every mode with LINK and drive.
TEST (RealTimeSafety, ProcessAllocatesNothingInAnyModeOrSignalState)
{
    const VoiceSettings modes[] = {
        VoiceSettings{},
        settingsFor (shiftMode, 7.0f, 0.0f, false, 0.0f),
        settingsFor (shiftMode, -12.0f, 5.0f, true, 0.5f),
        settingsFor (shiftMode, 12.0f, 12.0f, false, 1.0f),
        settingsFor (snapMode, 2.0f, -7.0f, false, 0.0f),
        settingsFor (robotMode, 0.0f, 0.0f, true, 0.3f),
    };
    const double rate = 48000.0;
    VowelTone tone;
    tone.vibratoCents = 40.0;
    tone.vibratoHz = 4.0;
    auto voice = tone.render (rate, (int)(0.4 * rate));
    const auto noise = whiteNoise (5u, 0.2f, (int)(0.2 * rate));
    voice.insert (voice.end(), noise.begin(), noise.end());
    voice.resize (voice.size() + (size_t)(0.1 * rate), 0.0f);

    VoiceEngine engine;
    engine.prepare (rate, 2);
    std::vector<float> left (voice.size()), right (voice.size());
    for (const auto& settings : modes)
    {
        left = voice;
        right = voice;
        engine.listener.listenRequested.store (true);
        AllocationCounter counter;
        for (size_t start = 0; start < voice.size(); start += 480)
        {
            float* channels[] = {left.data() + start, right.data() + start};
            engine.process (channels, 2, (int)std::min ((size_t)480, voice.size() - start), settings);
        }
        EXPECT_EQ (counter.count(), 0) << "mode " << settings.mode << " pitch " << settings.pitch;
    }
}
} // namespace
