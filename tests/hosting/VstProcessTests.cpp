// Orvo.vst3 processing audio through the raw VST3 interfaces, called as hosts call them: the bus
// arrangements hosts ask for, and what IAudioProcessor::process allocates and locks on the
// calling (audio) thread, counted with the same counters as the processor's own tests.
#include "hosting/Vst3Module.h"
#include "support/AllocationCounter.h"
#include "support/LockCounter.h"

#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/vstspeaker.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace
{
using namespace rawVst3;
using namespace Steinberg;

// A host's parameter queue: fixed storage, so that filling it allocates nothing.
class ValueQueue : public Vst::IParamValueQueue
{
public:
    // Readies the slot for another parameter. Old points stay in the array, but count hides them.
    void reset (Vst::ParamID newId)
    {
        id = newId;
        count = 0;
    }

    Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return count; }
    tresult PLUGIN_API getPoint (int32 index, int32& sampleOffset, Vst::ParamValue& value) override
    {
        if (index < 0 || index >= count)
            return kResultFalse;
        sampleOffset = points[(size_t)index].first;
        value = points[(size_t)index].second;
        return kResultTrue;
    }
    tresult PLUGIN_API addPoint (int32 sampleOffset, Vst::ParamValue value, int32& index) override
    {
        // The ninth point is refused and index keeps its value. Points are stored in the order
        // they come, not sorted, so the caller adds them by rising sample offset.
        if (count == (int32)points.size())
            return kResultFalse;
        points[(size_t)count] = {sampleOffset, value};
        index = count++;
        return kResultTrue;
    }

    tresult PLUGIN_API queryInterface (const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    // Reference counting is left out: the queues live inside ParameterChanges, and a release by
    // the plug-in must not delete them.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

private:
    Vst::ParamID id = 0;
    int32 count = 0;
    std::array<std::pair<int32, Vst::ParamValue>, 8> points{};
};

// A fixed set of 16 queues, of which the first count are in use. addParameterData resets a queue
// when it hands it out anew, so clear needs to touch only the counter.
class ParameterChanges : public Vst::IParameterChanges
{
public:
    void clear() { count = 0; }

    int32 PLUGIN_API getParameterCount() override { return count; }
    Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override
    {
        return index >= 0 && index < count ? &queues[(size_t)index] : nullptr;
    }
    // A second call with the same id returns the queue already in use, so a parameter has one
    // queue per block, holding several points. With all 16 taken, a new id gets null and index is
    // unchanged.
    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID& id, int32& index) override
    {
        for (int32 i = 0; i < count; ++i)
            if (queues[(size_t)i].getParameterId() == id)
            {
                index = i;
                return &queues[(size_t)i];
            }
        if (count == (int32)queues.size())
            return nullptr;
        queues[(size_t)count].reset (id);
        index = count++;
        return &queues[(size_t)index];
    }

    tresult PLUGIN_API queryInterface (const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

private:
    int32 count = 0;
    std::array<ValueQueue, 16> queues;
};

struct Counts
{
    long allocations = 0;
    long locks = 0;
};

// One instance as a host runs it: arrangement, bus activation, processing set-up, activation.
class ProcessingInstance
{
public:
    // Reads the parameter ids from the controller, since the process data names parameters by id
    // alone. Pitch and Formant are known by title, the program and bypass by flag; an id not found
    // stays 0. A missing component leaves processor null, which isReady reports.
    ProcessingInstance() : instance (*module.factory)
    {
        processor = queryInterfaceOf<Vst::IAudioProcessor> (instance.component, Vst::IAudioProcessor_iid);
        for (int32 i = 0; instance.controller != nullptr && i < instance.controller->getParameterCount(); ++i)
        {
            Vst::ParameterInfo info{};
            instance.controller->getParameterInfo (i, info);
            const auto title = toAscii (info.title);
            if (title == "Pitch")
                pitchId = info.id;
            else if (title == "Formant")
                formantId = info.id;
            else if ((info.flags & Vst::ParameterInfo::kIsProgramChange) != 0)
                programId = info.id;
            else if ((info.flags & Vst::ParameterInfo::kIsBypass) != 0)
                bypassId = info.id;
        }
    }

    // Runs before the members are destroyed, so processing stops and the processor's reference
    // goes back while the component and the module still exist.
    ~ProcessingInstance()
    {
        if (processor != nullptr)
        {
            stop();
            processor->release();
        }
    }

    bool isReady() const { return processor != nullptr; }

    // Both directions go in one call, so the plug-in accepts or refuses them as a pair. It belongs
    // before start, as VST3 lets arrangements change only while the component is inactive.
    tresult arrange (Vst::SpeakerArrangement in, Vst::SpeakerArrangement out)
    {
        return processor->setBusArrangements (&in, 1, &out, 1);
    }

    // Asks the plug-in what it holds now instead of remembering the request, which lets tests see
    // that a refusal changed nothing.
    std::pair<Vst::SpeakerArrangement, Vst::SpeakerArrangement> arrangement() const
    {
        Vst::SpeakerArrangement in = 0, out = 0;
        processor->getBusArrangement (Vst::kInput, 0, in);
        processor->getBusArrangement (Vst::kOutput, 0, out);
        return {in, out};
    }

    // Any earlier run ends first, because setupProcessing is only allowed while the component is
    // inactive. The set-up comes before setActive so that the component is activated for this rate
    // and block size; setProcessing comes last.
    void start (double sampleRate, int maxBlock)
    {
        stop();
        instance.component->activateBus (Vst::kAudio, Vst::kInput, 0, true);
        instance.component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);
        Vst::ProcessSetup setup{Vst::kRealtime, Vst::kSample32, maxBlock, sampleRate};
        processor->setupProcessing (setup);
        instance.component->setActive (true);
        processor->setProcessing (true);
        active = true;
    }

    // Reverses start and does nothing if the instance isn't running, so start and the destructor
    // can call it without checking.
    void stop()
    {
        if (!active)
            return;
        processor->setProcessing (false);
        instance.component->setActive (false);
        active = false;
    }

    int latency() const { return (int)processor->getLatencySamples(); }

    // One host block: the channels given are the host's buses, processed in place into `out`.
    Counts process (std::vector<std::vector<float>>& in, std::vector<std::vector<float>>& out, int offset,
                    int numSamples, Vst::IParameterChanges* changes)
    {
        // There is room for two channels, so in and out may hold at most two each.
        std::array<float*, 2> inPointers{}, outPointers{};
        for (size_t c = 0; c < in.size(); ++c)
            inPointers[c] = in[c].data() + offset;
        for (size_t c = 0; c < out.size(); ++c)
            outPointers[c] = out[c].data() + offset;
        Vst::AudioBusBuffers inBus{}, outBus{};
        inBus.numChannels = (int32)in.size();
        inBus.channelBuffers32 = inPointers.data();
        outBus.numChannels = (int32)out.size();
        outBus.channelBuffers32 = outPointers.data();

        Vst::ProcessData data;
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = numSamples;
        data.numInputs = 1;
        data.numOutputs = 1;
        data.inputs = &inBus;
        data.outputs = &outBus;
        data.inputParameterChanges = changes;
        // One member object collects what the plug-in reports back, emptied for each block so that
        // its 16 slots don't fill up over a run.
        outputChanges.clear();
        data.outputParameterChanges = &outputChanges;

        Counts counts;
        // The counters are created after the host side has prepared everything and read straight
        // after the call. Anything that allocates or locks, if put between them, would be charged
        // to the plug-in.
        AllocationCounter allocations;
        LockCounter locks;
        processor->process (data);
        counts.allocations = allocations.count();
        counts.locks = locks.count();
        return counts;
    }

    Vst::ParamID pitchId = 0, formantId = 0, programId = 0, bypassId = 0;

private:
    // Declaration order matters: module is built first, as instance needs its factory, and
    // destroyed after instance, whose code it holds.
    LoadedModule module;
    ConnectedInstance instance;
    Vst::IAudioProcessor* processor = nullptr;
    ParameterChanges outputChanges;
    bool active = false;
};

std::vector<std::vector<float>> impulses (int channels, int length)
{
    std::vector<std::vector<float>> buffers ((size_t)channels, std::vector<float> ((size_t)length, 0.0f));
    for (int c = 0; c < channels; ++c)
        buffers[(size_t)c][0] = c == 0 ? 1.0f : 0.5f;
    return buffers;
}

int peakPosition (const std::vector<float>& channel)
{
    int best = 0;
    // The strict comparison keeps the earliest of equal peaks. A silent channel gives 0, which the
    // tests can tell from a real result because they require a latency above 0.
    for (size_t i = 0; i < channel.size(); ++i)
        if (std::abs (channel[i]) > std::abs (channel[(size_t)best]))
            best = (int)i;
    return best;
}

// Plays `in` through the instance into `out` in blocks of `blockSize`.
void play (ProcessingInstance& orvo, std::vector<std::vector<float>>& in,
           std::vector<std::vector<float>>& out, int blockSize)
{
    const int length = (int)in[0].size();
    // The last block is cut to what remains; 4096 samples in blocks of 512 make eight full ones.
    for (int offset = 0; offset < length; offset += blockSize)
        orvo.process (in, out, offset, std::min (blockSize, length - offset), nullptr);
}
} // namespace

// Ardour asks a mono track's plug-in (strict I/O) for stereo in and mono out, ignores the refusal
// and goes on passing two-channel buses: the stereo layout must stay, and the voice come through.
TEST (VstProcess, RefusedStereoInMonoOutKeepsStereoAndTheVoiceComesThrough)
{
    ProcessingInstance orvo;
    ASSERT_TRUE (orvo.isReady());
    EXPECT_EQ (orvo.arrange (Vst::SpeakerArr::kStereo, Vst::SpeakerArr::kMono), kResultFalse);
    EXPECT_EQ (orvo.arrangement(), std::make_pair (Vst::SpeakerArr::kStereo, Vst::SpeakerArr::kStereo));

    orvo.start (48000.0, 512);
    // The hosting tests expect 2234 samples at 48000 Hz, so the impulse should return at sample
    // 186 of the fifth block, well inside the 4096 played.
    const int latency = orvo.latency();
    ASSERT_GT (latency, 0);
    auto in = impulses (2, 4096);
    // The output starts with impulses of its own, so a process call that wrote nothing would leave
    // the peak at 0 instead of at the latency.
    auto out = impulses (2, 4096);
    play (orvo, in, out, 512);
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_EQ (peakPosition (out[(size_t)c]), latency) << "channel " << c;
        EXPECT_NEAR (out[(size_t)c][(size_t)latency], c == 0 ? 1.0f : 0.5f, 1e-6f) << "channel " << c;
    }
}

// A host that asks for mono in and mono out gets it, and one channel each way runs.
TEST (VstProcess, MonoInMonoOutIsAcceptedAndRunsMono)
{
    ProcessingInstance orvo;
    ASSERT_TRUE (orvo.isReady());
    EXPECT_EQ (orvo.arrange (Vst::SpeakerArr::kMono, Vst::SpeakerArr::kMono), kResultTrue);
    EXPECT_EQ (orvo.arrangement(), std::make_pair (Vst::SpeakerArr::kMono, Vst::SpeakerArr::kMono));

    orvo.start (44100.0, 256);
    const int latency = orvo.latency();
    ASSERT_GT (latency, 0);
    auto in = impulses (1, 4096);
    auto out = impulses (1, 4096);
    play (orvo, in, out, 256);
    EXPECT_EQ (peakPosition (out[0]), latency);
    EXPECT_NEAR (out[0][(size_t)latency], 1.0f, 1e-6f);
}

TEST (VstProcess, OtherMixedArrangementsAreRefusedAndChangeNothing)
{
    ProcessingInstance orvo;
    ASSERT_TRUE (orvo.isReady());
    EXPECT_EQ (orvo.arrange (Vst::SpeakerArr::kMono, Vst::SpeakerArr::kStereo), kResultFalse);
    EXPECT_EQ (orvo.arrangement(), std::make_pair (Vst::SpeakerArr::kStereo, Vst::SpeakerArr::kStereo));
    // Moving to mono first makes the next refusal tell more: the layout kept has to be the last
    // one accepted, not the stereo one it began with.
    EXPECT_EQ (orvo.arrange (Vst::SpeakerArr::kMono, Vst::SpeakerArr::kMono), kResultTrue);
    EXPECT_EQ (orvo.arrange (Vst::SpeakerArr::k51, Vst::SpeakerArr::k51), kResultFalse);
    EXPECT_EQ (orvo.arrangement(), std::make_pair (Vst::SpeakerArr::kMono, Vst::SpeakerArr::kMono));
}

namespace
{
struct ProcessRun
{
    double sampleRate;
    int maxBlock;
    int blockSize;
    int channels;
};

// first covers block 0 alone; plain and automated are sums over their blocks. changes counts the
// parameters changed in each automated block, not their points.
struct BlockCounts
{
    Counts first, plain, automated;
    int plainBlocks = 0, automatedBlocks = 0, changes = 0;
};

// The first block after set-up, then blocks of a voice-like tone with and without automation of
// PITCH, FORMANT, the program and the bypass arriving in the process data.
BlockCounts countEveryBlock (const ProcessRun& run)
{
    ProcessingInstance orvo;
    BlockCounts result;
    // An instance that isn't ready returns zero block counts, which the test's ASSERT_GT checks
    // turn into a failure.
    if (!orvo.isReady())
        return result;
    const auto arrangement = run.channels == 1 ? Vst::SpeakerArr::kMono : Vst::SpeakerArr::kStereo;
    orvo.arrange (arrangement, arrangement);
    orvo.start (run.sampleRate, run.maxBlock);

    // Gives 64 whole blocks: the first, 21 automated and 42 plain.
    const int length = run.blockSize * 64;
    std::vector<std::vector<float>> in ((size_t)run.channels, std::vector<float> ((size_t)length));
    for (int c = 0; c < run.channels; ++c)
        for (int i = 0; i < length; ++i)
            in[(size_t)c][(size_t)i] = (float)(0.3 * std::sin (i * 2.0 * M_PI * 180.0 / run.sampleRate) +
                                               0.1 * std::sin (i * 2.0 * M_PI * 540.0 / run.sampleRate + c));
    auto out = in;

    ParameterChanges changes;
    for (int block = 0; block * run.blockSize < length; ++block)
    {
        const int offset = block * run.blockSize;
        changes.clear();
        const bool automated = block > 0 && block % 3 == 0;
        if (automated)
        {
            int32 index = 0;
            const int32 last = run.blockSize - 1;
            // Both pitch points go to one queue, at the first and last sample. Values are
            // normalised: block 27 sends 3/24 and then 4/24. At most four of the 16 queues are
            // used per block, so addParameterData doesn't return null here.
            changes.addParameterData (orvo.pitchId, index)->addPoint (0, (block % 24) / 24.0, index);
            changes.addParameterData (orvo.pitchId, index)->addPoint (last, (block % 23) / 24.0, index);
            changes.addParameterData (orvo.formantId, index)->addPoint (last / 2, (block % 7) / 8.0, index);
            // The divisor fits 13 programs: block 9 sends 9/12, which is program 9 of 0 to 12.
            if (block % 9 == 0)
                changes.addParameterData (orvo.programId, index)->addPoint (0, (block % 13) / 12.0, index);
            // Block 12 sends 1 and block 24 sends 0, so the bypass changes at each turn and plain
            // blocks are counted in both states.
            if (block % 12 == 0)
                changes.addParameterData (orvo.bypassId, index)->addPoint (0, (block / 12) % 2, index);
        }
        // Block 3 adds 2, block 9 adds 3, and block 36, where program and bypass meet, adds 4.
        // With four distinct ids a full run comes to 54.
        result.changes += automated ? changes.getParameterCount() : 0;
        const Counts counts = orvo.process (in, out, offset, run.blockSize, automated ? &changes : nullptr);
        // The first block has its own sum, so that one-off work after set-up can't hide among
        // later blocks.
        auto& sum = block == 0 ? result.first : automated ? result.automated : result.plain;
        sum.allocations += counts.allocations;
        sum.locks += counts.locks;
        (automated ? result.automatedBlocks : result.plainBlocks) += block == 0 ? 0 : 1;
    }
    return result;
}

const ProcessRun processRuns[] = {
    {44100.0, 64, 64, 2},  {44100.0, 512, 333, 2},   {48000.0, 512, 512, 1},
    {48000.0, 1024, 1, 2}, {96000.0, 2048, 2048, 2}, {96000.0, 256, 100, 1},
};
} // namespace

// Known framework limits (JUCE 7's VST3 wrapper), none of them reachable from the plug-in's code:
// - every process call allocates once: ClientBufferMapperData::setUpInputChannels (juce_VST3Common.h,
//   inlined into JuceVST3Component::processAudio) copies the input bus's DynamicChannelMapping,
//   whose channel table is a std::vector;
// - every process call takes the processor's callback lock: JuceVST3Component::processAudio holds
//   AudioProcessor::getCallbackLock() around processBlock;
// - every parameter change in the process data takes two more: AudioProcessorParameter::
//   sendValueChangedMessageToListeners (its listener lock) and, inside it, the listener list of
//   AudioProcessorValueTreeState::ParameterAdapter::parameterValueChanged.
// The counts may not exceed those: anything the plug-in adds shows.
TEST (VstProcess, KnownFrameworkLimit_ProcessAllocatesAndLocksOnlyInTheWrapper)
{
#ifdef _WIN32
    // Skipping returns from the test here, so the limits below are checked only on other systems.
    GTEST_SKIP()
        << "the Windows module links its own C and C++ runtime: counters in the host cannot see into it";
#endif
    for (const auto& run : processRuns)
    {
        const auto counts = countEveryBlock (run);
        const auto where = testing::Message()
                           << run.sampleRate << " Hz, prepared for " << run.maxBlock << ", blocks of "
                           << run.blockSize << ", " << run.channels << " channel(s)";
        ASSERT_GT (counts.plainBlocks, 0) << where;
        ASSERT_GT (counts.automatedBlocks, 0) << where;

        EXPECT_LE (counts.first.allocations, 1) << "first block after set-up, " << where;
        EXPECT_LE (counts.first.locks, 1) << "first block after set-up, " << where;
        EXPECT_LE (counts.plain.allocations, counts.plainBlocks) << where;
        EXPECT_LE (counts.plain.locks, counts.plainBlocks) << where;
        EXPECT_LE (counts.automated.allocations, counts.automatedBlocks) << "with automation, " << where;
        // For a full run that is 21 + 2 * 54 = 129 locks. The bound is an upper one, so a wrapper
        // that takes fewer still passes.
        EXPECT_LE (counts.automated.locks, counts.automatedBlocks + 2 * counts.changes)
            << "with automation, " << where;
    }
}
