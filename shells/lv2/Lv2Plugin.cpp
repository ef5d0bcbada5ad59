#include "shells/lv2/Lv2Plugin.h"

#include <lv2/atom/atom.h>
#include <lv2/options/options.h>

#include <algorithm>
#include <cstring>

namespace
{
// How often the message thread passes port changes on to the window and other listeners.
constexpr int portEchoIntervalMs = 30;

// Whether a port still holds the value last seen there; a NaN a host keeps writing is no change.
bool sameBits (float a, float b) noexcept
{
    return std::memcmp (&a, &b, sizeof a) == 0;
}

// The framework's wrapper stored the state under this key; sessions saved by it still open.
constexpr const char* stateKeyUri = ORVO_LV2_URI ":StateString";
} // namespace

Lv2Plugin::Lv2Plugin (double rate, int maxBlockLength, LV2_URID_Map map)
    : sampleRate (rate), maxBlock (maxBlockLength), atomString (map.map (map.handle, LV2_ATOM__String)),
      stateKey (map.map (map.handle, stateKeyUri)), buffer ((int)Lv2PortLayout::maxChannels, maxBlockLength)
{
    for (const auto& row : parameterTable)
    {
        const auto port = Lv2PortLayout::settingPort (row.parameter);
        rawValues[port] = processor.getValueTreeState().getRawParameterValue (row.id);
        lastPortValue[port] = row.defaultValue;
    }
    processor.setRateAndBufferSizeDetails (sampleRate, maxBlock);
    processor.prepareToPlay (sampleRate, maxBlock);
    startTimer (portEchoIntervalMs);
}

Lv2Plugin::~Lv2Plugin()
{
    stopTimer();
}

void Lv2Plugin::connect (uint32_t port, void* data) noexcept
{
    using namespace Lv2PortLayout;
    if (port < numSettingPorts)
        settingPorts[port] = static_cast<const float*> (data);
    else if (port < firstAudioOutput)
        audioIn[port - firstAudioInput] = static_cast<const float*> (data);
    else if (port < latency)
        audioOut[port - firstAudioOutput] = static_cast<float*> (data);
    else if (port == latency)
        latencyPort = static_cast<float*> (data);
    else if (port == enabled)
        enabledPort = static_cast<const float*> (data);
}

void Lv2Plugin::activate()
{
    // A new activation starts from silence, as after a transport jump.
    processor.prepareToPlay (sampleRate, maxBlock);
}

void Lv2Plugin::run (uint32_t numSamples) noexcept
{
    applyPorts();

    // A host that connects only the first pair (a mono track) gets one channel processed.
    const int numChannels = audioIn[1] != nullptr && audioOut[1] != nullptr ? 2 : 1;
    for (uint32_t offset = 0; offset < numSamples;)
    {
        const auto count = std::min (numSamples - offset, (uint32_t)maxBlock);
        processChunk (offset, count, numChannels);
        offset += count;
    }

    if (latencyPort != nullptr)
        *latencyPort = (float)processor.getLatencySamples();
}

void Lv2Plugin::applyPorts() noexcept
{
    const bool adopt = adoptPortValues.exchange (false);
    const bool preset = presetPortsFollow.exchange (false);
    if (preset)
        presetApplied.store (true);
    for (const auto& row : parameterTable)
    {
        const auto port = Lv2PortLayout::settingPort (row.parameter);
        if (settingPorts[port] == nullptr)
            continue;
        const float value = *settingPorts[port];
        if (sameBits (value, lastPortValue[port]) && !(preset && row.recalledByPresets))
            continue;
        lastPortValue[port] = value;
        if (adopt)
            continue;

        // The block reads the raw value and the parameter object keeps the same value; neither
        // write locks or allocates. Listeners hear of it on the message thread (timerCallback).
        auto& parameter = processor.getParameterFor (row.parameter);
        const auto& range = parameter.getNormalisableRange();
        const float legal = range.snapToLegalValue (clampToRange (row.parameter, value));
        parameter.setValue (parameter.convertTo0to1 (legal));
        rawValues[port]->store (legal);
        changedByPort[port].store (true);
    }
}

void Lv2Plugin::processChunk (uint32_t offset, uint32_t numSamples, int numChannels) noexcept
{
    const auto count = (int)numSamples;
    for (int c = 0; c < numChannels; ++c)
    {
        if (const float* in = audioIn[(size_t)c])
            buffer.copyFrom (c, 0, in + offset, count);
        else
            buffer.clear (c, 0, count);
    }

    // A view of the preallocated channels: an AudioBuffer that refers to data allocates nothing.
    juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), numChannels, count);
    const bool bypassed = enabledPort != nullptr && *enabledPort < 0.5f;
    if (bypassed)
        processor.processBlockBypassed (block, midi);
    else
        processor.processBlock (block, midi);

    for (size_t c = 0; c < Lv2PortLayout::maxChannels; ++c)
        if (float* out = audioOut[c])
            std::copy_n (block.getReadPointer (std::min ((int)c, numChannels - 1)), count, out + offset);
}

void Lv2Plugin::timerCallback()
{
    // The window's preset box names a factory preset the host applied through the ports.
    if (presetApplied.exchange (false))
        processor.getPresetState().adoptMatchingProgram();

    for (const auto& row : parameterTable)
    {
        const auto port = Lv2PortLayout::settingPort (row.parameter);
        if (!changedByPort[port].exchange (false))
            continue;
        auto& parameter = processor.getParameterFor (row.parameter);
        passingOnHostChange.store (true);
        parameter.sendValueChangedMessageToListeners (parameter.getValue());
        passingOnHostChange.store (false);
    }
}

LV2_State_Status Lv2Plugin::save (LV2_State_Store_Function store, LV2_State_Handle handle)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    const auto text = block.toBase64Encoding();
    return store (handle, stateKey, text.toRawUTF8(), text.getNumBytesAsUTF8() + 1, atomString,
                  LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
}

LV2_State_Status Lv2Plugin::restore (LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle)
{
    size_t size = 0;
    uint32_t type = 0, flags = 0;
    const auto* data = static_cast<const char*> (retrieve (handle, stateKey, &size, &type, &flags));
    if (data == nullptr)
    {
        // A state without Orvo's own is a preset of port values, which hosts write into the ports
        // next: every setting a preset recalls counts, also one whose port already held its value.
        presetPortsFollow.store (true);
        return LV2_STATE_ERR_NO_PROPERTY;
    }
    if (type != atomString)
        return LV2_STATE_ERR_BAD_TYPE;

    juce::MemoryBlock block;
    if (!block.fromBase64Encoding (juce::String::fromUTF8 (data, (int)strnlen (data, size))))
        return LV2_STATE_ERR_UNKNOWN;
    processor.setStateInformation (block.getData(), (int)block.getSize());
    // The ports still hold what the host had before: they count as seen, not as changes.
    adoptPortValues.store (true);
    return LV2_STATE_SUCCESS;
}
