/*
 * Plays a synthetic voice through the processor in blocks of very different sizes and counts the
 * heap allocations and locks made during the block calls, for the factory presets and some extra
 * settings at nine sample rates. Each run gets a processor of its own, set up in the order layout,
 * program, extra settings, prepareToPlay, and its output must also stay finite. Two more tests
 * check that the counters see the framework's own locks and buffers, since a zero from a blind
 * counter would prove nothing. The last test feeds subnormal samples and looks for subnormal
 * output.
 */
#include "processor/FactoryPresets.h"
#include "processor/OrvoProcessor.h"
#include "support/AllocationCounter.h"
#include "support/LockCounter.h"
#include "support/ReadableCaseName.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
// The block sizes 1024 and 8192 below exceed this, so the processor has to handle them without
// growing a buffer inside the block call.
constexpr int preparedBlockSize = 512;

// Host block sizes from one sample up to far beyond the size given to prepareToPlay.
constexpr int blockSizes[] = {1, 7, 64, 333, 512, 1024, 8192};

// The value is in the parameter's own units, not 0 to 1; a null id marks an unused slot.
struct ExtraSetting
{
    const char* id;
    float value;
};

// The factory presets cover every mode; these add the scales, LINK and a ROBOT note.
struct Configuration
{
    int program;
    ExtraSetting extras[3];
};

const Configuration extraConfigurations[] = {
    {12, {{"scale", 1.0f}, {"key", 9.0f}, {"pitch", 3.0f}}},
    {12, {{"scale", 2.0f}, {"link", 1.0f}, {"formant", 5.0f}}},
    {11, {{"pitch", -7.0f}, {"mix", 50.0f}, {"output", 12.0f}}},
};

// The host call takes 0 to 1, so a plain value such as 12 for "output" goes through the
// parameter's range first. The id must be one the tree knows, as the pointer is used as it comes.
void setPlain (OrvoProcessor& processor, const char* id, float value)
{
    auto* param = processor.getValueTreeState().getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

// A sung glide from 110 Hz to 520 Hz with a pause and a noisy stretch, so that every block size
// meets voiced and unvoiced hops, note changes and grain synthesis.
std::vector<float> hostileVoice (double sampleRate, int length)
{
    std::vector<float> out ((size_t)length);
    double phase = 0.0;
    uint32_t noise = 1;
    for (int i = 0; i < length; ++i)
    {
        const double t = (double)i / length;
        // The glide is even in pitch, not in hertz: half way through, at t = 0.5, it is at about
        // 239 Hz.
        const double hz = 110.0 * std::pow (520.0 / 110.0, t);
        // Adding up the phase keeps the wave continuous while the frequency moves; computing it
        // from hz and time would make it jump.
        phase += 2.0 * M_PI * hz / sampleRate;
        float x = (float)(0.4 * std::sin (phase) + 0.2 * std::sin (2.0 * phase + 0.4) +
                          0.1 * std::sin (3.0 * phase + 1.3));
        if (t > 0.45 && t < 0.55)
            x = 0.0f;
        if (t > 0.8)
        {
            // The generator starts at 1 and wraps at 32 bits, so each run gets the same noise. Its
            // top 24 bits, divided by 8388608 and less 1, lie from -1 to just under 1. With the
            // tone's peak of at most 0.7 the sum stays within about 1.
            noise = noise * 1664525u + 1013904223u;
            x += 0.3f * ((float)(noise >> 8) / 8388608.0f - 1.0f);
        }
        out[(size_t)i] = x;
    }
    return out;
}

// Totals over all blocks of one run; finite starts true and one NaN or infinity turns it false for
// good.
struct BlockRun
{
    long allocations = 0;
    long locks = 0;
    bool finite = true;
};

// Plays the signal through the processor in every block size; only the block calls are measured.
BlockRun playThroughEveryBlockSize (OrvoProcessor& processor, const std::vector<float>& signal, int channels)
{
    int total = 0;
    for (int size : blockSizes)
        total += size;
    // One buffer of 10133 samples holds all seven blocks end to end, so nothing has to be
    // allocated between them.
    juce::AudioBuffer<float> buffer (channels, total);
    // A signal shorter than the buffer repeats: at 8000 Hz it has 4000 samples, so sample 4000 is
    // sample 0 again. The second channel is quieter so that the two differ.
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < total; ++i)
            buffer.setSample (c, i, signal[(size_t)i % signal.size()] * (c == 0 ? 1.0f : 0.8f));

    juce::MidiBuffer midi;
    BlockRun run;
    int start = 0;
    int index = 0;
    for (int size : blockSizes)
    {
        // Asked for before the 333-sample block and outside the counters: the request's own cost
        // is not measured, but the blocks that follow it are.
        if (index == 3)
            processor.requestListen();
        {
            // The counters live just around the block call and are read before they go out of
            // scope. The block is a view into the large buffer, so the processor writes its output
            // over the input there.
            AllocationCounter allocations;
            LockCounter locks;
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), channels, start, size);
            // The 1024-sample block takes the bypass path and the 8192-sample one returns to
            // normal, so the change is measured in both directions.
            if (index == 5)
                processor.processBlockBypassed (block, midi);
            else
                processor.processBlock (block, midi);
            run.allocations += allocations.count();
            run.locks += locks.count();
        }
        // The blocks start at 0, 1, 8, 72, 405, 917 and 1941.
        start += size;
        ++index;
    }
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < total; ++i)
            run.finite = run.finite && std::isfinite (buffer.getSample (c, i));
    return run;
}

// Input and output get the same channel set. The caller does this before prepareToPlay, so that
// the processor prepares for the channels it will be given.
void useLayout (OrvoProcessor& processor, int channels)
{
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    processor.setBusesLayout (layout);
}

TEST (LockCounter, SeesTheFrameworksLocks)
{
#ifdef _WIN32
    GTEST_SKIP()
        << "Windows has no symbol interposition to count locks with; the lock counts below see nothing there";
#endif
    // Both objects exist before the counter does, so that only their use is counted.
    juce::CriticalSection section;
    juce::WaitableEvent event;
    LockCounter locks;
    {
        const juce::ScopedLock sl (section);
    }
    // Nothing signals the event, so this returns after a millisecond. It adds at least one lock to
    // that of the ScopedLock, hence two or more.
    event.wait (1);
    EXPECT_GE (locks.count(), 2) << "a counter that sees nothing would pass every test below";
}

// The framework's buffers allocate through malloc and its kin, not operator new.
TEST (AllocationCounter, SeesTheFrameworksBuffers)
{
#ifdef _WIN32
    GTEST_SKIP()
        << "the framework's buffers call the C runtime's malloc, which Windows lets no program replace";
#endif
    juce::AudioBuffer<float> source (2, 256);
    source.clear();
    {
        AllocationCounter allocations;
        juce::AudioBuffer<float> copy (source);
        EXPECT_GE (allocations.count(), 1) << "an AudioBuffer copy went unseen";
    }
    {
        AllocationCounter allocations;
        // Asks for zeroed memory, which comes from calloc rather than malloc, so this covers a
        // second way to allocate.
        juce::HeapBlock<float> block (512, true);
        // Seen from outside, so that the compiler cannot drop an unused allocation.
        const void* volatile escaped = block.get();
        EXPECT_NE (escaped, nullptr);
        EXPECT_GE (allocations.count(), 1) << "a HeapBlock went unseen";
    }
}

class RealTimeSafety : public testing::TestWithParam<double>
{
};

TEST_P (RealTimeSafety, ProcessBlockNeitherAllocatesNorLocks)
{
    const double sampleRate = GetParam();
    const auto signal = hostileVoice (sampleRate, (int)(sampleRate * 0.5));

    // Factory presets get empty extras, whose null ids are skipped when the settings are applied.
    std::vector<Configuration> configurations;
    for (int p = 0; p < (int)factoryPresets.size(); ++p)
        configurations.push_back ({p, {}});
    for (const auto& extra : extraConfigurations)
        configurations.push_back (extra);

    for (int channels : {1, 2})
    {
        for (const auto& configuration : configurations)
        {
            // A fresh processor keeps one configuration's state out of the next. The extras follow
            // the program, which would otherwise overwrite those it sets itself.
            OrvoProcessor processor;
            useLayout (processor, channels);
            processor.getPresetState().applyProgram (configuration.program);
            for (const auto& extra : configuration.extras)
                if (extra.id != nullptr)
                    setPlain (processor, extra.id, extra.value);
            processor.prepareToPlay (sampleRate, preparedBlockSize);

            const BlockRun run = playThroughEveryBlockSize (processor, signal, channels);
            const auto where = testing::Message() << sampleRate << " Hz, " << channels << " channel(s), "
                                                  << factoryPresets[(size_t)configuration.program].name;
            EXPECT_EQ (run.allocations, 0) << where;
            EXPECT_EQ (run.locks, 0) << where;
            EXPECT_TRUE (run.finite) << where;
        }
    }
}

// The block guard flushes tiny values: none reach the host, however the input is made up.
TEST (RealTimeSafety, DenormalInputLeavesNoDenormalOutput)
{
    for (int program : {0, 1, 11, 12})
    {
        OrvoProcessor processor;
        processor.getPresetState().applyProgram (program);
        processor.prepareToPlay (48000.0, 512);
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        int denormals = 0;
        for (int block = 0; block < 40; ++block)
        {
            // The factors run from 1 to 900, far below the 8388608 at which a multiple of the
            // smallest subnormal becomes a normal float. For i = 200 in block 3, 1403 % 900 + 1
            // gives 504. Adding the block number shifts the pattern from block to block.
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample (
                        c, i, std::numeric_limits<float>::denorm_min() * (float)(1 + (i * 7 + block) % 900));
            processor.processBlock (buffer, midi);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    denormals += std::fpclassify (buffer.getSample (c, i)) == FP_SUBNORMAL ? 1 : 0;
        }
        EXPECT_EQ (denormals, 0) << factoryPresets[(size_t)program].name;
    }
}

// Each rate becomes a test case of its own. The same 10133 samples last about 1.27 s at 8000 Hz
// but only 53 ms at 192000 Hz.
INSTANTIATE_TEST_SUITE_P (SampleRates, RealTimeSafety,
                          testing::Values (8000.0, 11025.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0,
                                           176400.0, 192000.0),
                          ReadableCaseName());
} // namespace
