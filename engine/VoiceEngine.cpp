#include "engine/VoiceEngine.h"

#include "engine/ParameterTable.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
constexpr double smootherSeconds = 0.02;
constexpr float wetSnapThreshold = 0.0001f;
// Far below a step of the drive setting; the fade lands like the wet amount.
constexpr float driveLanding = 1e-6f;
constexpr float driveFadeLanding = 0.0001f;
// Through a gap in the detection, a mark whose period correlates with the one before below
// this, or whose energy falls below this share of the last voiced period's, no longer follows a
// voice: a vowel's dropout keeps both, a consonant or a word's fading end loses them.
constexpr double heldVoiceCorrelation = 0.7;
constexpr double heldVoiceEnergyShare = 0.85;
// The detector's copy of the input loses its offset below about 20 Hz: an offset keeps the
// normalised square difference from ever reaching zero in a low voice, which then reads unvoiced.
constexpr double analysisDcHz = 20.0;

// One non-finite sample from upstream would otherwise live on in the filter state and the
// rings and corrupt every later output.
float finiteOrZero (float x)
{
    return std::isfinite (x) ? x : 0.0f;
}

int smallestPowerOfTwoAtLeast (double value)
{
    int size = 1;
    while ((double)size < value)
        size <<= 1;
    return size;
}

float clampf (float value, float lo, float hi)
{
    return std::min (hi, std::max (lo, value));
}

// One step of a one-pole glide that lands exactly on its target: within `landing` of it, or
// where float rounding would hold it a few steps short for good.
float glide (float value, float target, float a, float landing)
{
    const float next = (value - target) * a + target;
    return next == value || std::fabs (next - target) < landing ? target : next;
}
} // namespace

VoiceEngine::VoiceEngine() = default;

void VoiceEngine::computeConfiguration (double newSampleRate, int channelCount)
{
    sampleRate = std::isfinite (newSampleRate)
                     ? std::min (highestSampleRate, std::max (lowestSampleRate, newSampleRate))
                     : lowestSampleRate;
    numChannels = std::max (1, channelCount);
    maxPeriod = voiceRange::maxPeriod (sampleRate);
    minPeriod = voiceRange::minPeriod (sampleRate);
    grainLatency = 3 * (int)maxPeriod + 8;
    ringSize = smallestPowerOfTwoAtLeast (2.0 * longestRun + 6.0 * maxPeriod);
    ringMask = (int64_t)ringSize - 1;
    hopSize = std::max (32, (int)(sampleRate / 44100.0 * 128.0 + 0.5));
    windowLength = voiceRange::windowLength (sampleRate);
    extraDelay = std::max (0, windowLength / 2 - (int)(maxPeriod * 0.4));
    latencySamples = grainLatency + extraDelay;
}

int VoiceEngine::prepare (double newSampleRate, int channelCount)
{
    computeConfiguration (newSampleRate, channelCount);

    const size_t ringSamples = (size_t)numChannels * (size_t)ringSize;
    inputRing.assign (ringSamples, 0.0f);
    filteredRing.assign (ringSamples, 0.0f);
    outputRing.assign (ringSamples, 0.0f);
    probeRing.assign ((size_t)ringSize, 0.0f);
    lowpass.reset();
    lowpassRunning = lowpassAlways;
    storedEnd = 0;
    filteredEnd = 0;
    tracker.prepare (sampleRate);
    analysisBuffer.assign ((size_t)(2 * windowLength), 0.0f);
    analysisDc = {};
    voicedMarkEnergy = 0.0;
    analysisDcPole = (float)std::exp (-2.0 * 3.141592653589793 * analysisDcHz / sampleRate);

    gainSmoothed = 1.0f;
    mixSmoothed = -1.0f;
    wetAmount = 0.0f;
    listener.reset();
    std::fill (std::begin (dcX1), std::end (dcX1), 0.0f);
    std::fill (std::begin (dcY1), std::end (dcY1), 0.0f);
    writePos = 0;
    analysisPos = 0;
    hopCounter = 0;

    hopMs = tracker.getHopMs (hopSize);
    marker.prepare (sampleRate, maxPeriod, tracker.getPeriod());
    updateMarkDue();
    synthesiser.prepare (sampleRate, extraDelay, grainLatency);
    targeting.prepare (hopMs);

    pitchPresent.exchange (false);
    return latencySamples;
}

VoiceEngine::DriveShape VoiceEngine::shapeForDrive (float d) noexcept
{
    DriveShape shape;
    shape.bias = 0.25f * d;
    shape.biasOut = std::tanh (shape.bias);
    shape.norm = d > 0.0f ? 1.0f / (1.0f + shape.biasOut) : 1.0f;
    shape.preGain = 15.0f * d * d + 1.0f;
    return shape;
}

VoiceEngine::BlockTargets VoiceEngine::startBlock (const VoiceSettings& settings)
{
    listener.takeRequest (sampleRate);

    BlockTargets targets;
    targets.mix = clampf (settings.mix, 0.0f, 1.0f);
    targets.gain = std::pow (10.0f, clampToRange (Parameter::output, settings.outputDb) / 20.0f);
    targets.drive = clampf (settings.drive, 0.0f, 1.0f);
    targets.smoothing = (float)std::exp (-1.0 / (smootherSeconds * sampleRate));

    targets.driveShape = shapeForDrive (targets.drive);
    if (mixSmoothed < 0.0f)
    {
        mixSmoothed = targets.mix;
        gainSmoothed = targets.gain;
        driveSmoothed = targets.drive;
        driveFade = targets.drive > 0.0f ? 1.0f : 0.0f;
        driveShape = targets.driveShape;
    }

    targets.neutral = settings.mode == VoiceMode::shift && std::fabs (settings.pitch) < 0.005f &&
                      std::fabs (settings.formant) < 0.005f;

    // A redesign takes the filter's state along, so the filter runs through it.
    if (lowpass.needsRedesign (targeting.getFormantRatio()))
    {
        startLowpass();
        lowpass.design (targeting.getFormantRatio(), sampleRate);
        settleLowpass();
    }

    // 10 Hz high-pass pole of the drive's DC blocker.
    targets.dcPole = (float)std::exp (-62.8318530717958 / sampleRate);
    return targets;
}

void VoiceEngine::process (float* const* channels, int channelCount, int numSamples,
                           const VoiceSettings& settings)
{
    const BlockTargets targets = startBlock (settings);
    const int processed = std::min (channelCount, numChannels);
    // Before the first prepare there are no rings to work in.
    if (processed <= 0 || ringSize == 0)
        return;

    // In runs that end at the next hop, so the detector sees the window up to the hop's own
    // sample. A run's input goes into the rings first, then each sample's hop, marks and grains,
    // then the run's output: later grains add only at or after their own writePos.
    for (int i = 0; i < numSamples;)
    {
        const int count = std::min ({longestRun, hopSize - hopCounter, numSamples - i});
        storeInput (channels, processed, i, count);
        const int64_t runStart = writePos;
        for (int k = 0; k < count; ++k)
        {
            if (const int idle = idleSamples (count - k); idle > 0)
            {
                hopCounter += idle;
                writePos += idle;
                k += idle - 1;
                continue;
            }
            if (++hopCounter >= hopSize)
            {
                hopCounter = 0;
                runAnalysisHop (settings);
            }

            // Most samples place nothing: the reach changes only with a hop or a new mark.
            if ((double)writePos >= markDue)
                placeMarks();
            while (grainDue() <= (double)writePos)
                synthesiseGrain (processed);
            ++writePos;

            if (listener.listening.load (std::memory_order_relaxed))
                listener.countDown();
        }
        writeOutput (channels, processed, i, count, runStart, targets);
        i += count;
    }
}

// How many of the next samples, at most `limit`, do nothing but count: no hop, no mark due, no
// grain due, no key listening. A sample w has a mark due once w >= markDue, that is once it
// reaches ceil (markDue), and a grain once it reaches ceil (grainDue()); both
// are whole numbers, so the differences are exact. A NaN gives none, and the sample runs as usual.
int VoiceEngine::idleSamples (int limit) const noexcept
{
    if (listener.listening.load (std::memory_order_relaxed))
        return 0;
    const auto now = (double)writePos;
    const double nextMark = std::ceil (markDue);
    const double nextGrain = std::ceil (grainDue());
    double idle = std::min ((double)std::min (limit, hopSize - 1 - hopCounter), nextMark - now);
    idle = std::min (idle, nextGrain - now);
    return idle > 0.0 ? (int)idle : 0;
}

// A grain waits until the detector's window is centred past its read: a voiced grain by half its
// hop, since the newest period sets its hop to the next grain and the output's pitch then moves
// with the input's instead of half a hop and more behind it; an unvoiced grain by the longest
// period, so that a voice starting under it is found first and its first periods come out
// shifted, not as the input's own pitch. No grain waits so long that its start would fall in
// output already written, nor less than its input takes to arrive.
double VoiceEngine::grainDue() const noexcept
{
    const double period = tracker.getPeriod();
    const double ratio = targeting.getPitchRatio();
    const double formant = targeting.getFormantRatio();
    const bool voiced = tracker.isVoiceHeld() && ratio > 0.0;
    const double pastRead = voiced ? 0.5 * period / ratio : maxPeriod;
    const double halfLength = (voiced ? period : synthesiser.getUnvoicedReach()) / formant;
    const double centred = (double)(windowLength / 2 - extraDelay) + 0.5 * hopSize + pastRead;
    const double latest = (double)grainLatency - halfLength - 2.0;
    return synthesiser.getSynthTime() + std::max (period + 3.0, std::min (centred, latest));
}

void VoiceEngine::advanceSmoothers (const BlockTargets& targets) noexcept
{
    const float a = targets.smoothing;
    const float wetTarget = targets.neutral ? 0.0f : 1.0f;
    wetAmount = (wetAmount - wetTarget) * a + wetTarget;
    if (targets.neutral && wetAmount < wetSnapThreshold)
        wetAmount = 0.0f;
    mixSmoothed = (mixSmoothed - targets.mix) * a + targets.mix;
    gainSmoothed = (gainSmoothed - targets.gain) * a + targets.gain;

    driveFade = glide (driveFade, targets.drive > 0.0f ? 1.0f : 0.0f, a, driveFadeLanding);
    // Faded out, the stage is at rest: the next drive fades in from 0 as after prepare.
    if (driveFade == 0.0f)
    {
        driveSmoothed = 0.0f;
        driveShape = targets.driveShape;
    }
    else if (driveSmoothed != targets.drive)
    {
        driveSmoothed = glide (driveSmoothed, targets.drive, a, driveLanding);
        driveShape = driveSmoothed == targets.drive ? targets.driveShape : shapeForDrive (driveSmoothed);
    }
}

void VoiceEngine::storeInput (float* const* channels, int channelCount, int from, int count) noexcept
{
    // A run's samples go into a ring in at most two contiguous parts, the second from its start.
    const auto slot = (size_t)(writePos & ringMask);
    const int beforeEnd = (int)std::min ((int64_t)count, (int64_t)ringSize - (int64_t)slot);
    auto copyToRing = [slot, beforeEnd, count] (float* ringStart, const float* run)
    {
        std::memcpy (ringStart + slot, run, (size_t)beforeEnd * sizeof (float));
        std::memcpy (ringStart, run + beforeEnd, (size_t)(count - beforeEnd) * sizeof (float));
    };

    float monoSum[longestRun] = {};
    float runs[2][longestRun];
    // The detector's copy, the channels' mean without its offset. Its filter waits on each
    // sample's predecessor as the low-pass does: with one pass of the low-pass over all the
    // channels, the mean is whole before it and the two recursions run in one loop.
    float mono[longestRun];
    AntiAliasLowpass::OffsetFilter offset{mono, analysisDc.x1, analysisDc.y1, analysisDcPole};
    bool offsetFiltered = false;
    for (int c = 0; c < channelCount;)
    {
        // Two channels with slots of their own share one pass of the low-pass.
        const int together = c + 1 < channelCount && c + 1 < maxStateSlots ? 2 : 1;
        for (int n = 0; n < together; ++n)
        {
            const float* in = channels[c + n] + from;
            for (int k = 0; k < count; ++k)
            {
                const float x = finiteOrZero (in[k]);
                monoSum[k] += x;
                runs[n][k] = x;
            }
            copyToRing (ring (inputRing, c + n), runs[n]);
        }
        if (!lowpassRunning)
        {
            c += together;
            continue;
        }
        AntiAliasLowpass::OffsetFilter* beside = nullptr;
        if (c == 0 && together == channelCount)
        {
            for (int k = 0; k < count; ++k)
                mono[k] = monoSum[k] / (float)channelCount;
            beside = &offset;
            offsetFiltered = true;
        }
        if (together == 2)
            lowpass.processPair (c, runs[0], runs[1], count, beside);
        else
            lowpass.process (std::min (c, maxStateSlots - 1), runs[0], count, beside);
        for (int n = 0; n < together; ++n)
            copyToRing (ring (filteredRing, c + n), runs[n]);
        c += together;
    }
    copyToRing (probeRing.data(), monoSum);
    storedEnd = writePos + count;

    // More channels, or no low-pass: the offset filter in a loop of its own.
    if (!offsetFiltered)
    {
        for (int k = 0; k < count; ++k)
            mono[k] = monoSum[k] / (float)channelCount;
        AntiAliasLowpass::runOffset (offset, 0, count);
    }
    analysisDc = {offset.x1, offset.y1};

    // The analysis window's samples twice, so that it always reads one contiguous stretch.
    for (int k = 0; k < count;)
    {
        const int part = std::min (count - k, windowLength - analysisPos);
        float* once = analysisBuffer.data() + analysisPos;
        float* twice = once + windowLength;
        for (int i = 0; i < part; ++i)
        {
            once[i] = mono[k + i];
            twice[i] = mono[k + i];
        }
        k += part;
        analysisPos += part;
        if (analysisPos >= windowLength)
            analysisPos = 0;
    }
}

// A redesign mid-stream would otherwise ring at the cutoff, above 8 kHz, and the grains read
// that ringing a few milliseconds later as a click whenever the formant moves.
void VoiceEngine::settleLowpass() noexcept
{
    if (ringSize == 0)
        return;
    float history[AntiAliasLowpass::settleLength];
    for (int c = 0; c < std::min (numChannels, maxStateSlots); ++c)
    {
        const float* input = ring (inputRing, c);
        for (int k = 0; k < AntiAliasLowpass::settleLength; ++k)
            history[k] = input[(writePos - AntiAliasLowpass::settleLength + k) & ringMask];
        lowpass.settle (c, history);
    }
}

void VoiceEngine::followLowpassNeed() noexcept
{
    const double ratio = targeting.getFormantRatio();
    // Resting, the filter keeps its state and design for the moment it is needed again.
    if (lowpassAlways || ratio > 1.0 || lowpass.isFading (std::min (numChannels, maxStateSlots)))
        startLowpass();
    else if (lowpassRunning)
    {
        filteredEnd = storedEnd;
        lowpassRunning = false;
    }
}

// The filtered ring brought up to the input ring. After a short rest the filter goes on from where
// it stopped, as if it had never rested; no redesign comes between. After a long one it starts
// again from a cleared state at the input ring's oldest sample: its start rings out within
// `settleLength` samples, and the grains reach back less far than the ring holds less that.
// Channels beyond the last slot share it in turn, as they do while the filter runs.
void VoiceEngine::startLowpass() noexcept
{
    if (lowpassRunning)
        return;
    lowpassRunning = true;
    int64_t from = filteredEnd;
    if (storedEnd - filteredEnd > ringSize)
    {
        lowpass.clearState();
        from = std::max ((int64_t)0, storedEnd - ringSize);
    }
    float run[longestRun];
    for (; from < storedEnd; from += longestRun)
    {
        const int count = (int)std::min ((int64_t)longestRun, storedEnd - from);
        for (int c = 0; c < numChannels; ++c)
        {
            const float* input = ring (inputRing, c);
            for (int k = 0; k < count; ++k)
                run[k] = input[(from + k) & ringMask];
            lowpass.process (std::min (c, maxStateSlots - 1), run, count);
            float* filtered = ring (filteredRing, c);
            for (int k = 0; k < count; ++k)
                filtered[(from + k) & ringMask] = run[k];
        }
    }
}

void VoiceEngine::runAnalysisHop (const VoiceSettings& settings) noexcept
{
    const bool onsetWaiting = tracker.hasOnset();
    const TrackedHop hop = tracker.track (analysisBuffer.data() + analysisPos);
    if (tracker.hasOnset() && !onsetWaiting)
        marker.rewindUnusedTicks (synthesiser.getLastUsedMark());
    if (hop.voiced)
    {
        if (hop.restartTargeting)
            targeting.restart (settings.mode);
        if (listener.listening.load (std::memory_order_relaxed))
            listener.addVoicedHop (hop.note, hopMs);
        targeting.targetVoicedHop (hop.note, settings, tracker.getVoicedRun() == 1);
        publishVoicedHop (targeting.getTargetedNote());
    }
    else if (hop.longSilence)
    {
        pitchPresent.exchange (false);
        targeting.targetSilentHop (settings);
    }
    // The formant glides on every hop, after the pitch ratio it may follow.
    targeting.updateFormant (settings);
    followLowpassNeed();
    updateMarkDue();
}

void VoiceEngine::publishVoicedHop (float note) noexcept
{
    sungNote.exchange (note);
    outputNote.exchange (note + targeting.getShiftSemitones());
    pitchPresent.exchange (true);
}

void VoiceEngine::placeMarks() noexcept
{
    // Marks follow the waveform while the voice is held.
    const bool voiced = tracker.isVoiceHeld();
    const int64_t placedBefore = marker.getMarkCount();
    if (marker.placeMarks (probeRing.data(), ringMask, writePos, tracker.getPeriod(), voiced,
                           tracker.hasOnset()))
        tracker.clearOnset();
    if (marker.getMarkCount() != placedBefore && voiced)
        followHeldVoice();
    updateMarkDue();
}

void VoiceEngine::followHeldVoice() noexcept
{
    const double energy = marker.getLastEnergy();
    if (tracker.getUnvoicedRun() == 0)
    {
        if (energy >= 0.0)
            voicedMarkEnergy = energy;
        return;
    }
    if (marker.getLastCorrelation() < heldVoiceCorrelation ||
        (energy >= 0.0 && energy < heldVoiceEnergyShare * voicedMarkEnergy))
        tracker.endHeldVoice();
}

void VoiceEngine::updateMarkDue() noexcept
{
    markDue = marker.nextMarkReach (tracker.getPeriod(), tracker.isVoiceHeld(), tracker.hasOnset());
}

void VoiceEngine::synthesiseGrain (int channelCount) noexcept
{
    GrainRings rings;
    rings.input = inputRing.data();
    rings.filtered = filteredRing.data();
    rings.output = outputRing.data();
    rings.ringSize = ringSize;
    rings.channels = channelCount;

    GrainRequest request;
    request.writePos = writePos;
    request.period = tracker.getPeriod();
    request.pitchRatio = targeting.getPitchRatio();
    request.formantRatio = targeting.getFormantRatio();
    request.formantTarget = targeting.getFormantTarget();
    request.pitchSynchronous = tracker.isVoiceHeld();
    synthesiser.synthesiseGrain (rings, marker, request);
}

size_t VoiceEngine::getBufferBytes() const noexcept
{
    const size_t floats = inputRing.capacity() + filteredRing.capacity() + outputRing.capacity() +
                          probeRing.capacity() + analysisBuffer.capacity();
    return floats * sizeof (float) + marker.getBufferBytes() + tracker.getBufferBytes() +
           synthesiser.getBufferBytes();
}

void VoiceEngine::writeOutput (float* const* channels, int channelCount, int from, int count,
                               int64_t runStart, const BlockTargets& targets) noexcept
{
    // The smoothers' values for each sample of the run first. A step that leaves every value as
    // it was (bit for bit) has reached the fixed point of these targets: the rest of the run
    // holds it.
    auto values = [this]
    {
        std::array<uint32_t, 9> bits;
        const float all[] = {wetAmount,          mixSmoothed,     gainSmoothed,
                             driveFade,          driveSmoothed,   driveShape.norm,
                             driveShape.preGain, driveShape.bias, driveShape.biasOut};
        std::memcpy (bits.data(), all, sizeof all);
        return bits;
    };
    for (int k = 0; k < count; ++k)
    {
        const auto before = values();
        advanceSmoothers (targets);
        const bool settled = values() == before;
        const int end = settled ? count : k + 1;
        for (int held = k; held < end; ++held)
        {
            rows.wet[held] = wetAmount;
            rows.mix[held] = mixSmoothed;
            rows.gain[held] = gainSmoothed;
            rows.fade[held] = driveFade;
        }
        // The shape is read only where the fade is above zero.
        if (!settled || driveFade > 0.0f)
            for (int held = k; held < end; ++held)
                rows.shape[held] = driveShape;
        if (settled)
            break;
    }

    // Channels that own their DC blocker run one after another, its state in locals; any beyond
    // the last slot share it and take their turns sample by sample.
    const int ownSlots = channelCount > maxStateSlots ? maxStateSlots - 1 : channelCount;
    const bool driven = std::any_of (rows.fade, rows.fade + count, [] (float fade) { return fade > 0.0f; });
    for (int c = 0; c < ownSlots; ++c)
    {
        const float* input = ring (inputRing, c);
        float* wetRing = ring (outputRing, c);
        float* out = channels[c] + from;
        DcBlocker dc{dcX1[c], dcY1[c]};
        if (driven)
        {
            for (int k = 0; k < count; ++k)
            {
                const int64_t outSlot = (runStart + k) & ringMask;
                const float dry = input[(runStart + k - latencySamples) & ringMask];
                out[k] = mixDrivenOutput (dry, wetRing[outSlot], dc, k, rows, targets.dcPole);
                wetRing[outSlot] = 0.0f;
            }
        }
        else if (count > 0)
        {
            // mixDrivenOutput without drive, in stretches where neither ring wraps, which the
            // compiler vectorises.
            for (int k = 0; k < count;)
            {
                const int64_t outSlot = (runStart + k) & ringMask;
                const int64_t drySlot = (runStart + k - latencySamples) & ringMask;
                const int n = (int)std::min ({(int64_t)(count - k), ringSize - outSlot, ringSize - drySlot});
                const float* dry = input + drySlot;
                float* wet = wetRing + outSlot;
                for (int i = 0; i < n; ++i)
                {
                    const float y = dry[i] + (wet[i] - dry[i]) * rows.wet[k + i];
                    out[k + i] = (dry[i] + (y - dry[i]) * rows.mix[k + i]) * rows.gain[k + i];
                    wet[i] = 0.0f;
                }
                k += n;
            }
            dc = {};
        }
        dcX1[c] = dc.x1;
        dcY1[c] = dc.y1;
    }
    for (int k = 0; k < count && ownSlots < channelCount; ++k)
    {
        const int64_t outSlot = (runStart + k) & ringMask;
        const int64_t drySlot = (runStart + k - latencySamples) & ringMask;
        for (int c = ownSlots; c < channelCount; ++c)
        {
            float* wetRing = ring (outputRing, c);
            DcBlocker dc{dcX1[maxStateSlots - 1], dcY1[maxStateSlots - 1]};
            channels[c][from + k] =
                mixDrivenOutput (ring (inputRing, c)[drySlot], wetRing[outSlot], dc, k, rows, targets.dcPole);
            dcX1[maxStateSlots - 1] = dc.x1;
            dcY1[maxStateSlots - 1] = dc.y1;
            wetRing[outSlot] = 0.0f;
        }
    }
}

// One output sample from its dry and wet values: the bypass crossfade, the drive stage, the mix
// and the output gain, with the smoothers' values of run sample k. Without drive the DC blocker
// rests, so turning drive up starts it from zero.
inline float VoiceEngine::mixDrivenOutput (float dry, float wet, DcBlocker& dc, int k,
                                           const SmootherRows& rows, float dcPole) noexcept
{
    float y = dry + (wet - dry) * rows.wet[k];
    if (rows.fade[k] > 0.0f)
        y = applyDrive (y, dc, dcPole, rows.shape[k], rows.fade[k]);
    else
        dc = {};
    return (dry + (y - dry) * rows.mix[k]) * rows.gain[k];
}

float VoiceEngine::applyDrive (float y, DcBlocker& dc, float dcPole, const DriveShape& shape,
                               float fade) noexcept
{
    // The bias adds even harmonics; subtracting its own tanh removes the static offset.
    const float u = (std::tanh (y * shape.preGain + shape.bias) - shape.biasOut) * shape.norm;
    const float out = u - dc.x1 + dcPole * dc.y1;
    dc = {u, out};
    return fade == 1.0f ? out : y + (out - y) * fade;
}
