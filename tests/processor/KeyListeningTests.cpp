/*
 * Drives the processor's six-second listening run by hand and checks how it ends: with a key, with
 * a refusal, or with a hint that no audio came. Two calls move it along: processBlock (or its
 * bypassed form) counts down the samples, and runTimerTick, standing in for the timer, turns a
 * finished run into the message and the key and scale settings. A test therefore needs a tick
 * after the last block before it reads the message. Ticks without audio in between count as
 * stalled and finally drop the request.
 */
#include "processor/OrvoProcessor.h"
#include "support/TestAccess.h"

#include <gtest/gtest.h>

namespace
{
// The two ways a run ends without a key: pressPlay when no audio moved the countdown, notEnough
// when it ran out without enough pitched sound. Tests compare the full text.
const juce::String pressPlay = "PRESS PLAY FIRST, THEN LISTEN";
const juce::String notEnough = "NOT ENOUGH SINGING TO HEAR A KEY. PLAY A SUNG PART, THEN LISTEN";

// Rounds up to whole blocks, so slightly more than the asked time passes: 0.2 s at 44100 Hz is
// 17.2 blocks of 512, hence 18. Tests that must stay below six seconds have to leave room for
// this.
void processSilence (OrvoProcessor& processor, double seconds, int blockSize = 512)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    const int blocks = (int)std::ceil (seconds * processor.getSampleRate() / blockSize);
    for (int b = 0; b < blocks; ++b)
    {
        // processBlock writes its output into the same buffer, so it is silenced again before each
        // block.
        buffer.clear();
        processor.processBlock (buffer, midi);
    }
}

// Gives each test a fresh processor, prepared at 44100 Hz, where six seconds are 264600 samples.
struct ListeningProcessor : testing::Test
{
    ListeningProcessor()
    {
        // JUCE stores the rate here, not in prepareToPlay, and processSilence works out its block
        // count from getSampleRate.
        processor.setRateAndBufferSizeDetails (44100.0, 512);
        processor.prepareToPlay (44100.0, 512);
    }
    OrvoProcessor processor;
};

TEST_F (ListeningProcessor, WithoutProcessingTheRequestIsDroppedAfterFortyOneStalledTicks)
{
    // An old result is planted so that the empty message below shows that a new request clears it
    // at once.
    TestAccess::setKeyMessage (processor, "HEARD D MAJOR");
    processor.requestListen();
    EXPECT_TRUE (processor.getKeyMessage().isEmpty());
    EXPECT_TRUE (processor.isListenBusy());

    processor.runTimerTick(); // records the progress it sees
    for (int tick = 1; tick <= 40; ++tick)
    {
        processor.runTimerTick();
        ASSERT_TRUE (processor.isListenBusy()) << tick;
        ASSERT_TRUE (processor.getKeyMessage().isEmpty());
    }
    // The first tick only took a reading, so this is the 41st tick without progress, and the one
    // that drops the request.
    processor.runTimerTick();
    EXPECT_FALSE (processor.isListenBusy());
    EXPECT_EQ (processor.getKeyMessage(), pressPlay);
}

TEST_F (ListeningProcessor, SixSecondsOfSilenceAreNotEnoughSinging)
{
    processor.requestListen();
    // 509 blocks, or 5.91 s: progress is about 0.985 and the run is still open. The 18 blocks that
    // follow bring it to 6.12 s.
    processSilence (processor, 5.9);
    processor.runTimerTick();
    EXPECT_TRUE (processor.isListenBusy());
    EXPECT_GT (processor.getListenProgress(), 0.95f);
    processSilence (processor, 0.2);
    // The audio side ends the run by itself; the message waits for the next tick.
    EXPECT_FALSE (processor.isListenBusy());
    processor.runTimerTick();
    EXPECT_EQ (processor.getKeyMessage(), notEnough);
    processor.runTimerTick();
    EXPECT_EQ (processor.getKeyMessage(), notEnough) << "the result is decided once";
}

TEST_F (ListeningProcessor, ProgressIsHalfWayAfterThreeSeconds)
{
    processor.requestListen();
    EXPECT_EQ (processor.getListenProgress(), 0.0f) << "requested but not yet taken";
    // 441 divides the rate evenly, so 300 blocks make exactly 132300 samples, half of the run,
    // without rounding up.
    processSilence (processor, 3.0, 441);
    EXPECT_NEAR (processor.getListenProgress(), 0.5f, 0.001f);
}

TEST_F (ListeningProcessor, PrepareEndsListeningSilentlyAndKeepsTheOldText)
{
    TestAccess::setKeyMessage (processor, "HEARD E MINOR");
    processor.requestListen();
    // Set again because the request has just cleared it; otherwise there would be no old text to
    // keep.
    TestAccess::setKeyMessage (processor, "HEARD E MINOR");
    processSilence (processor, 1.0);
    processor.prepareToPlay (48000.0, 512);
    EXPECT_FALSE (processor.isListenBusy());
    // Fifty ticks are more than the 41 that drop a stalled request, so a run still open after the
    // prepare would show the pressPlay hint here.
    for (int tick = 0; tick < 50; ++tick)
        processor.runTimerTick();
    EXPECT_EQ (processor.getKeyMessage(), "HEARD E MINOR");
}

TEST_F (ListeningProcessor, ASecondRequestRestartsTheSixSeconds)
{
    processor.requestListen();
    processSilence (processor, 4.0);
    processor.requestListen();
    EXPECT_TRUE (processor.isListenBusy());
    // Two blocks, 1024 of 264600 samples, give a progress of about 0.004. Without the restart it
    // would be near 0.67.
    processSilence (processor, 0.02);
    EXPECT_LT (processor.getListenProgress(), 0.01f);
    processSilence (processor, 5.0);
    EXPECT_TRUE (processor.isListenBusy()) << "the first request would have ended by now";
    processSilence (processor, 1.1);
    EXPECT_FALSE (processor.isListenBusy());
}

TEST_F (ListeningProcessor, BypassedBlocksStillCountDown)
{
    processor.requestListen();
    juce::AudioBuffer<float> buffer (2, 441);
    juce::MidiBuffer midi;
    // 620 blocks of 441 samples are 6.2 s, just past the end of the run.
    for (int b = 0; b < 620; ++b)
    {
        buffer.clear();
        processor.processBlockBypassed (buffer, midi);
    }
    processor.runTimerTick();
    EXPECT_EQ (processor.getKeyMessage(), notEnough);
}
} // namespace

namespace
{
// A sung-vowel-like note: harmonics under a fixed formant envelope, with a soft onset.
void addVowelNote (std::vector<float>& out, double sampleRate, float midiNote, double seconds)
{
    // Equal temperament from A4: note 57 lies twelve semitones below 69, so it sounds at 220 Hz.
    const double hz = 440.0 * std::pow (2.0, (midiNote - 69.0) / 12.0);
    const int length = (int)(seconds * sampleRate);
    const size_t start = out.size();
    out.resize (start + (size_t)length, 0.0f);
    // Harmonics at or above half the sample rate would alias, so the sum stops before them.
    for (int h = 1; h <= 12 && h * hz < sampleRate / 2; ++h)
    {
        // The envelope peaks at 1.4 around 650 Hz and falls to 0.4 far from it. For 220 Hz the
        // third harmonic, 660 Hz, gets about 1.4, so its amplitude is 0.12 * 1.4 / 3 = 0.056.
        const double envelope = 0.4 + std::exp (-std::pow ((h * hz - 650.0) / 300.0, 2.0));
        for (int i = 0; i < length; ++i)
            out[start + (size_t)i] +=
                (float)(0.12 * envelope / h * std::sin (2.0 * M_PI * h * hz * i / sampleRate + 0.5 * h));
    }
    // Fades in over 200 samples, 4.5 ms at 44100 Hz, to avoid a click where notes join. A shorter
    // note ends before full level.
    for (int i = 0; i < std::min (length, 200); ++i)
        out[start + (size_t)i] *= (float)i / 200.0f;
}

// Counts what a host would be told, by parameter index. Looking up a missing index with [] adds a
// zero entry, so tests that expect nothing use empty().
struct GestureCounter : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
    {
        ++changes[index];
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        ++begins[index];
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        ++ends[index];
    }
    std::map<int, int> changes, begins, ends;
};

// Positions in the processor's parameter list, which is what JUCE hands to listeners; they must
// follow the order of the parameters.
constexpr int keyIndex = 4;
constexpr int scaleIndex = 5;

TEST_F (ListeningProcessor, ASungMelodyInAMinorSetsKeyAndScale)
{
    // Time per note in the ratio A 3, C 2, E 2, D 1, B 1, F 1, G 1, as a phrase of notes.
    const std::pair<float, double> phrase[] = {{57, 1.5},  {60, 0.55}, {64, 0.55}, {62, 0.55}, {60, 0.55},
                                               {59, 0.55}, {64, 0.55}, {65, 0.55}, {67, 0.55}, {69, 0.3}};
    std::vector<float> melody;
    for (const auto& [note, seconds] : phrase)
        addVowelNote (melody, 44100.0, note, seconds);
    // The notes last 1.5 + 8 * 0.55 + 0.3 = 6.2 s and silence fills up to 6.3 s, so the run ends
    // inside the music. It hears 0.1 s of the last A, which makes 1.6 s of A against 1.1 s of C.
    melody.resize ((size_t)(6.3 * 44100.0), 0.0f);

    TestAccess::setKeyMessage (processor, "OLD");
    auto* key = processor.getValueTreeState().getParameter ("key");
    // Starts from D, so that A must come from the listening. This happens before the listener is
    // added and stays out of its counts.
    key->setValueNotifyingHost (key->convertTo0to1 (2.0f));
    GestureCounter host;
    processor.addListener (&host);

    processor.requestListen();
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    for (size_t start = 0; start + 512 <= melody.size(); start += 512)
    {
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, melody.data() + start, 512);
        processor.processBlock (buffer, midi);
        // One tick per four blocks, about 46 ms of audio, so progress moves between ticks and none
        // counts as stalled. Ticks go on after the run has ended, so the single gestures below
        // also show that the result is applied once.
        if ((start / 512) % 4 == 0)
            processor.runTimerTick();
    }
    processor.runTimerTick();
    processor.removeListener (&host);

    EXPECT_EQ (processor.getKeyMessage(), "HEARD A MINOR");
    EXPECT_EQ ((int)processor.getValueTreeState().getRawParameterValue ("key")->load(), 9);
    EXPECT_EQ ((int)processor.getValueTreeState().getRawParameterValue ("scale")->load(), 1);
    EXPECT_EQ (host.begins[keyIndex], 1);
    EXPECT_EQ (host.ends[keyIndex], 1);
    EXPECT_EQ (host.begins[scaleIndex], 1);
    EXPECT_EQ (host.ends[scaleIndex], 1);
    EXPECT_EQ (host.begins.size(), 2u) << "no other parameter is touched";
}

TEST_F (ListeningProcessor, OneSungNoteIsUnsureAndChangesNothing)
{
    std::vector<float> note;
    // A steady E for 6.2 s has plenty of pitch, but one note fits several keys.
    addVowelNote (note, 44100.0, 64.0f, 6.2);
    GestureCounter host;
    processor.addListener (&host);
    processor.requestListen();
    juce::AudioBuffer<float> buffer (1, 441);
    juce::MidiBuffer midi;
    for (size_t start = 0; start + 441 <= note.size(); start += 441)
    {
        buffer.copyFrom (0, 0, note.data() + start, 441);
        processor.processBlock (buffer, midi);
    }
    processor.runTimerTick();
    processor.removeListener (&host);
    EXPECT_TRUE (processor.getKeyMessage().startsWith ("MOSTLY E: NOT SURE OF THE KEY."));
    EXPECT_TRUE (host.changes.empty());
    EXPECT_TRUE (host.begins.empty());
}
} // namespace

namespace
{
TEST_F (ListeningProcessor, NoiseEndsInNotEnoughSinging)
{
    processor.requestListen();
    // A fixed seed repeats the same noise on every run. Loud sound without a pitch must end like
    // silence.
    juce::Random random (7);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    for (int b = 0; b < 530; ++b)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);
        processor.processBlock (buffer, midi);
    }
    processor.runTimerTick();
    EXPECT_EQ (processor.getKeyMessage(), notEnough);
    EXPECT_FALSE (processor.isListenBusy());
}

TEST_F (ListeningProcessor, AHostThatStopsMidListenGetsThePressPlayHint)
{
    processor.requestListen();
    processSilence (processor, 2.0);
    processor.runTimerTick();
    for (int tick = 0; tick < 41; ++tick)
        processor.runTimerTick();
    EXPECT_FALSE (processor.isListenBusy());
    EXPECT_EQ (processor.getKeyMessage(), pressPlay);
    // With the 2 s from before, this passes six seconds, so a run that was still counting would
    // finish here and replace the hint.
    processSilence (processor, 5.0);
    processor.runTimerTick();
    EXPECT_EQ (processor.getKeyMessage(), pressPlay) << "a dropped run never reports later";
}
} // namespace
