#pragma once

#include "processor/FactoryPresets.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <vector>

// The current preset: its name, the factory program, the snapshot of the values it set (from
// which the modified mark follows) and the flag that keeps a restored state through the host's
// first selection of the same program. Every way of changing the preset goes through here, so
// name, program, snapshot and flag always change together. Message thread only, except
// selectProgram.
class PresetState
{
public:
    static constexpr int numPrograms = (int)factoryPresets.size();

    // `parameters` holds one parameter per row of parameterTable, in its order.
    explicit PresetState (juce::AudioProcessorValueTreeState& parameters);

    const juce::String& getName() const noexcept { return name; }
    int getProgram() const noexcept { return program; }

    // True when a parameter that presets recall differs from the snapshot.
    bool isModified() const;

    // Applies a factory preset now; the index is clamped to the table.
    void applyProgram (int index);

    // A host's program change, from any thread. On the message thread it applies at once, except
    // that the first selection of the program a state restore brought back keeps that state;
    // from another thread only the latest request is parked for takePendingProgram.
    void selectProgram (int index);

    // Applies a program parked by selectProgram, with the same rule; the processor's timer calls it.
    void takePendingProgram();

    // Makes the factory preset whose values the parameters already hold the current preset (its
    // name, program and snapshot), for a host that applied it by setting the values itself (LV2
    // presets of port values). False, and nothing changed, when no factory preset matches.
    bool adoptMatchingProgram();

    // User preset files (see UserPresets); the name becomes the current preset's. Every failure
    // changes nothing and gives false or an empty File.
    bool loadUserPreset (const juce::String& presetName);
    bool loadUserPresetFile (const juce::File& file);
    juce::File saveUserPreset (const juce::String& typedName);

    // The parameter tree as the host saves it, with the preset's name and program.
    juce::ValueTree copyStateForSaving() const;

    // Brings back a saved tree with its name and program; false, and nothing changed, when the
    // tree is refused (see replaceParameters).
    bool restoreSavedState (const juce::XmlElement& xml);

    // Replaces the parameters with an "ORVO" tree (tag compared ignoring case), as saved state
    // and user preset files hold it; parameters it does not name keep their values. A tree with
    // another tag or with a value that is not a finite number changes nothing and gives false.
    // The preset's name, program and snapshot stay as they are.
    bool replaceParameters (const juce::XmlElement& xml);

private:
    juce::ValueTree copyParameters() const;
    void apply (int index);
    void becomeCurrent (const juce::String& presetName);

    juce::AudioProcessorValueTreeState& parameters;
    juce::String name{"DEFAULT"};
    int program = 0;
    std::vector<float> snapshot;
    bool stateJustRestored = false;
    std::atomic<int> pendingProgram{-1};

    friend struct TestAccess;
    JUCE_DECLARE_NON_COPYABLE (PresetState)
};
