/*
 * Joins the host to the voice engine, the presets and the editor. On the audio thread a block
 * reads the parameters through pointers cached at construction, turns them into one VoiceSettings
 * and hands the buffer to the engine. On the message thread a 50 ms timer applies program changes
 * that had to wait and follows a LISTEN from request to verdict. The two sides meet in atomics:
 * the raw parameter values and the listener's flags. A saved state must look complete before it is
 * parsed and given to the presets.
 */
#include "processor/OrvoProcessor.h"

#include "editor/OrvoEditor.h"
#include "engine/KeyDecision.h"
#include "engine/SettingValues.h"
#include "processor/FactoryPresets.h"
#include "xml/UntrustedXml.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int timerIntervalMs = 50;
// Ticks without progress that are tolerated: the 41st in a row gives up, after 41 x 50 ms, about 2
// s.
constexpr int stallTickLimit = 40;
const char* const pressPlayText = "PRESS PLAY FIRST, THEN LISTEN";

// The framework's reader accepts a text that ends inside the root's opening tag, keeping the
// attributes read so far. A whole state ends with the root's closing '>'; the text ends at the
// length field, the block's end or the first zero byte, whichever comes first.
bool textEndsWithClosingBracket (const char* block, int sizeInBytes)
{
    // The text starts at byte 8, after four bytes not examined here and a four-byte little-endian
    // length.
    constexpr int headerSize = 8;
    if (sizeInBytes <= headerSize)
        return false;
    // A length field of 2^31 or more turns negative in the cast and is refused below with zero.
    const int length = (int)juce::ByteOrder::littleEndianInt (block + 4);
    if (length <= 0)
        return false;

    const char* text = block + headerSize;
    // The length field may claim more than the block holds: 100 in a block of 60 bytes searches 60
    // - 8 = 52.
    const char* end = std::find (text, text + juce::jmin (length, sizeInBytes - headerSize), '\0');
    // A line break after the root's closing tag is no sign of truncation. Testing end > text first
    // keeps end[-1] inside the text when it is all blanks.
    while (end > text && juce::CharacterFunctions::isWhitespace (end[-1]))
        --end;
    return end > text && end[-1] == '>';
}
} // namespace

OrvoProcessor::OrvoProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "ORVO", createParameterLayout())
{
    // Looking up by id compares strings, so it is done once here. The parameters live as long as
    // apvts, and the audio thread then needs just the pointers.
    for (const auto& row : parameterTable)
    {
        rawValues[tableIndex (row.parameter)] = apvts.getRawParameterValue (row.id);
        parameterObjects[tableIndex (row.parameter)] = apvts.getParameter (row.id);
    }

    // Started last, when the pointers that a tick or a block relies on are filled.
    startTimer (timerIntervalMs);
}

OrvoProcessor::~OrvoProcessor()
{
    // The Timer base is destroyed after the members, so a tick must not come while presets and
    // engine are going away.
    stopTimer();
}

//==============================================================================
void OrvoProcessor::prepareToPlay (double sampleRate, int)
{
    // The engine gets at least one channel even if the layout has no outputs. The host needs the
    // returned delay to line this track up with others.
    const int latency = engine.prepare (sampleRate, juce::jmax (1, getTotalNumOutputChannels()));
    setLatencySamples (latency);
}

bool OrvoProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // Mono to mono and stereo to stereo pass; mono to stereo does not, since input and output must
    // match.
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    return in == out && (out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo());
}

VoiceSettings OrvoProcessor::makeVoiceSettings() const noexcept
{
    // Relaxed loads are enough because no other data depends on their order. A block that runs
    // while a preset is being applied may therefore see some old and some new values.
    SettingValues::Values values;
    for (std::size_t i = 0; i < parameterCount; ++i)
        values[i] = rawValues[i]->load (std::memory_order_relaxed);
    return SettingValues::voiceSettingsFrom (values);
}

void OrvoProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    const int n = juce::jmin (getTotalNumOutputChannels(), buffer.getNumChannels());
    // Output channels without an input arrive with undefined content, and the engine works in
    // place, so they are silenced first.
    for (int c = getTotalNumInputChannels(); c < n; ++c)
        buffer.clear (c, 0, buffer.getNumSamples());

    const VoiceSettings settings = makeVoiceSettings();
    if (n > 0)
        engine.process (buffer.getArrayOfWritePointers(), n, buffer.getNumSamples(), settings);
}

void OrvoProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // The engine keeps running in bypass, because handing the input straight through would drop
    // the delay reported in prepareToPlay and shift the track in time.
    juce::ScopedNoDenormals noDenormals;
    const int n = juce::jmin (getTotalNumOutputChannels(), buffer.getNumChannels());
    if (n > 0)
        engine.process (buffer.getArrayOfWritePointers(), n, buffer.getNumSamples(), neutralVoiceSettings);
}

juce::AudioProcessorEditor* OrvoProcessor::createEditor()
{
    return new OrvoEditor (*this);
}

//==============================================================================
const juce::String OrvoProcessor::getProgramName (int index)
{
    // Clamped as PresetState clamps a selection, so an index past the end names the program that
    // selecting it would apply.
    return factoryPresets[(size_t)juce::jlimit (0, getNumPrograms() - 1, index)].name;
}

//==============================================================================
void OrvoProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (auto xml = presets.copyStateForSaving().createXml())
        copyXmlToBinary (*xml, destData);
}

void OrvoProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;

    // Refused before parsing, so a truncated block leaves the current parameters and preset as
    // they are instead of restoring part of a state.
    if (!textEndsWithClosingBracket (static_cast<const char*> (data), sizeInBytes))
        return;

    if (auto xml = UntrustedXml::parseStateBlock (data, sizeInBytes))
        presets.restoreSavedState (*xml);
}

juce::File getUserPresetFolder()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
        .getChildFile ("Zembrol")
        .getChildFile ("Orvo Presets");
}

//==============================================================================
void OrvoProcessor::timerCallback()
{
    // A program selected off the message thread waits for this call, normally up to 50 ms.
    presets.takePendingProgram();
    stepKeyListening();
}

void OrvoProcessor::requestListen()
{
    // The old result is cleared before the request is raised, so that a finished earlier period is
    // not taken for the new one. The -1 differs from a progress of 0 or more, so the first tick
    // counts as movement.
    keyMessage = {};
    lastProgress = -1;
    stallTicks = 0;
    engine.listener.listenDone.exchange (false);
    engine.listener.listenRequested.exchange (true);
}

bool OrvoProcessor::isListenBusy() const noexcept
{
    return engine.listener.listenRequested.load() || engine.listener.listening.load();
}

float OrvoProcessor::getListenProgress() const noexcept
{
    return engine.listener.progress (engine.getSampleRate());
}

void OrvoProcessor::stepKeyListening()
{
    auto& listener = engine.listener;
    // A period that ended while LISTEN was pressed again is abandoned: the audio thread clears and
    // fills the totals for the new one, so they may be read only while no request waits and no
    // period runs (only this thread makes requests).
    if (listener.listenDone.exchange (false) && !listener.listenRequested.load() &&
        !listener.listening.load())
    {
        const KeyVerdict verdict = decideKey (listener.pitchClassMs);
        // An unsure verdict leaves key and scale alone but still shows its message.
        if (verdict.kind == KeyVerdict::Kind::confident)
            applyKeyVerdict (verdict.tonic, verdict.major);
        keyMessage = verdict.message;
        return;
    }

    if (!isListenBusy())
        return;

    // A host that does not process audio never advances the countdown: give up after about 2 s.
    const int progress = (int)(getListenProgress() * 1000000.0f);
    // Progress is compared as whole millionths, 0.25 being 250000, and a change of even one
    // restarts the stall count.
    if (progress != lastProgress)
    {
        lastProgress = progress;
        stallTicks = 0;
        return;
    }
    if (++stallTicks <= stallTickLimit)
        return;

    listener.reset();
    keyMessage = pressPlayText;
}

void OrvoProcessor::applyKeyVerdict (int tonic, bool major)
{
    // Key and scale go out as two separate gestures. The tonic is already the key's value, but the
    // engine's scale code must be translated to a choice index, as the parameter lists its scales
    // in another order.
    setPlainValueNotifyingHost (apvts, ParamIds::key, (float)tonic, true);
    const auto scale = major ? EngineScale::major : EngineScale::minor;
    setPlainValueNotifyingHost (apvts, ParamIds::scale,
                                (float)choiceIndexOf (Parameter::scale, (int32_t)scale), true);
}
