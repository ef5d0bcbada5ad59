#include "processor/FactoryPresets.h"
#include "processor/OrvoProcessor.h"
#include "processor/UserPresets.h"
#include "support/TemporaryDocumentsFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace
{
// A couple of seconds in the normal suite; the thread-sanitizer run asks for more.
double stressSeconds()
{
    if (const char* text = std::getenv ("ORVO_STRESS_SECONDS"))
        return juce::jlimit (0.1, 600.0, std::atof (text));
    return 2.0;
}

constexpr long minimumSteps = 1000;

float plainValue (OrvoProcessor& processor, const char* id)
{
    return processor.getValueTreeState().getRawParameterValue (id)->load();
}

bool settingsInRange (const VoiceSettings& s)
{
    const int mode = (int)s.mode;
    const int scale = (int)s.scale;
    return mode >= 0 && mode <= 2 && s.key >= 0 && s.key <= 11 && scale >= 0 && scale <= 2 &&
           std::abs (s.pitch) <= 12.0f && std::abs (s.formant) <= 12.0f && s.drive >= 0.0f &&
           s.drive <= 1.0f && s.mix >= 0.0f && s.mix <= 1.0f && std::abs (s.outputDb) <= 12.0f;
}

// The audio thread: blocks of changing size, now and then bypassed, each checked for a
// consistent settings record and for bounded, finite output.
class AudioThread
{
public:
    explicit AudioThread (OrvoProcessor& p) : processor (p), thread ([this] { run(); }) {}
    ~AudioThread() { stop(); }

    void stop()
    {
        running.store (false);
        if (thread.joinable())
            thread.join();
    }

    std::atomic<long> blocks{0};
    std::atomic<long> badBlocks{0};

private:
    void run()
    {
        constexpr int sizes[] = {1, 32, 480, 512, 17, 4096, 256, 1000, 64};
        // +12 dB output on a full-scale voice, with room for the shifter's overlap.
        constexpr float outputBound = 4.0f * 3.99f;
        juce::AudioBuffer<float> buffer (2, 4096);
        juce::MidiBuffer midi;
        double phase = 0.0;
        for (long k = 0; running.load(); ++k)
        {
            const int n = sizes[(size_t)k % std::size (sizes)];
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, 0, n);
            for (int i = 0; i < n; ++i)
            {
                phase += 2.0 * M_PI * 196.0 / 48000.0;
                const float x = (float)(0.5 * std::sin (phase) + 0.25 * std::sin (2.0 * phase));
                block.setSample (0, i, x);
                block.setSample (1, i, -x);
            }
            if (k % 11 == 0)
                processor.processBlockBypassed (block, midi);
            else
                processor.processBlock (block, midi);

            bool good = settingsInRange (processor.makeVoiceSettings());
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                    good = good && std::isfinite (block.getSample (c, i)) &&
                           std::abs (block.getSample (c, i)) <= outputBound;
            if (!good)
                badBlocks.fetch_add (1);
            blocks.fetch_add (1);
        }
    }

    OrvoProcessor& processor;
    std::atomic<bool> running{true};
    std::thread thread;
};

// A host that selects programs from a thread of its own.
class HostProgramThread
{
public:
    explicit HostProgramThread (OrvoProcessor& p) : processor (p), thread ([this] { run(); }) {}
    ~HostProgramThread() { stop(); }

    void stop()
    {
        running.store (false);
        if (thread.joinable())
            thread.join();
    }

    std::atomic<long> calls{0};

private:
    void run()
    {
        for (int k = 0; running.load(); ++k)
        {
            processor.setCurrentProgram ((k * 5) % 13);
            calls.fetch_add (1);
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    }

    OrvoProcessor& processor;
    std::atomic<bool> running{true};
    std::thread thread;
};

// A saved block as the message thread sees it right after applying a program must carry that
// program, its name and its values: nothing from another thread may land in between.
bool savedStateMatchesProgram (OrvoProcessor& processor, int program)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int)block.getSize());
    if (xml == nullptr)
        return false;
    const auto tree = juce::ValueTree::fromXml (*xml);
    const FactoryPreset& row = factoryPresets[(size_t)program];
    // Far below every parameter's step, so that a value from another program never passes.
    auto holds = [&tree] (const char* id, float expected)
    {
        const auto value = (float)tree.getChildWithProperty ("id", juce::String (id)).getProperty ("value");
        return std::abs (value - expected) < 1.0e-4f;
    };
    return tree.getProperty ("preset").toString() == row.name &&
           (int)tree.getProperty ("program") == program && holds ("mode", row.valueOf (Parameter::mode)) &&
           holds ("pitch", row.valueOf (Parameter::pitch)) &&
           holds ("formant", row.valueOf (Parameter::formant)) &&
           holds ("link", row.valueOf (Parameter::link)) && holds ("drive", row.valueOf (Parameter::drive)) &&
           holds ("mix", row.valueOf (Parameter::mix)) && holds ("output", 0.0f);
}

TEST (ThreadStress, AudioHostAndMessageThreadsShareTheProcessor)
{
    TemporaryDocumentsFolder documents;
    OrvoProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);

    int tornSteps = 0;
    int modifiedAfterStep = 0;
    int userPresetFailures = 0;
    long steps = 0;
    {
        AudioThread audio (processor);
        HostProgramThread host (processor);

        // The interleavings are what counts, not the speed: a slow machine (or Wine, where a 1 ms
        // dispatch loop lasts a whole timer tick) runs on until it has made enough steps.
        const auto start = std::chrono::steady_clock::now();
        const auto end = start + std::chrono::duration<double> (stressSeconds());
        const auto giveUp = end + std::chrono::seconds (60);
        for (auto now = start; (now < end || steps <= minimumSteps) && now < giveUp;
             ++steps, now = std::chrono::steady_clock::now())
        {
            const int program = (int)(steps % 13);
            const juce::String userName = "STRESS " + juce::String (program % 3);
            switch (steps % 8)
            {
            case 0:
                processor.getPresetState().applyProgram (program);
                tornSteps += savedStateMatchesProgram (processor, program) ? 0 : 1;
                break;
            case 1:
                processor.getStateInformation (saved);
                break;
            case 2:
                processor.setStateInformation (saved.getData(), (int)saved.getSize());
                break;
            case 3:
                // Now and then just as a listening period ends, when the audio thread hands over.
                if (!processor.isListenBusy() || processor.getListenProgress() > 0.99f)
                    processor.requestListen();
                break;
            case 4:
                processor.runTimerTick();
                break;
            case 5:
                userPresetFailures +=
                    processor.getPresetState().saveUserPreset (userName).existsAsFile() ? 0 : 1;
                break;
            case 6:
                if (UserPresets::fileFor (userName).existsAsFile())
                    userPresetFailures += processor.getPresetState().loadUserPreset (userName) &&
                                                  processor.getPresetState().getName() == userName
                                              ? 0
                                              : 1;
                break;
            default:
                processor.setCurrentProgram (program);
                juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
                break;
            }
            // Every step either sets a reference or touches only key and scale.
            modifiedAfterStep += processor.getPresetState().isModified() ? 1 : 0;
        }
        audio.stop();
        host.stop();
        EXPECT_GT (audio.blocks.load(), 100);
        EXPECT_EQ (audio.badBlocks.load(), 0);
        EXPECT_GT (host.calls.load(), 100);
    }
    EXPECT_GT (steps, minimumSteps);
    EXPECT_EQ (tornSteps, 0);
    EXPECT_EQ (modifiedAfterStep, 0);
    EXPECT_EQ (userPresetFailures, 0);

    // The last host request still arrives, and what is saved restores to the same bytes.
    processor.runTimerTick();
    juce::MemoryBlock finalState;
    processor.getStateInformation (finalState);
    OrvoProcessor restored;
    restored.setStateInformation (finalState.getData(), (int)finalState.getSize());
    juce::MemoryBlock again;
    restored.getStateInformation (again);
    EXPECT_EQ (again, finalState);
    EXPECT_FLOAT_EQ (plainValue (restored, "mix"), plainValue (processor, "mix"));
}
} // namespace
