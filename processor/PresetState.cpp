/*
 * Tracks which preset is current and carries parameter values between built-in programs, user
 * preset files and the host's saved state. A route that changes or adopts values ends in
 * becomeCurrent, whose snapshot is what isModified later compares with. User files and saved
 * states share replaceParameters, which checks the XML and completes a separate tree before it
 * touches the live one. Program selections made off the message thread wait in an atomic until
 * takePendingProgram collects them.
 */
#include "processor/PresetState.h"

#include "processor/ParameterLayout.h"
#include "processor/UserPresets.h"

#include <cmath>
#include <limits>

namespace
{
// Absorbs float rounding. It applies to normalised values in isModified and to values in the
// parameter's own units in adoptMatchingProgram.
constexpr float modifiedTolerance = 0.0001f;

bool readsAsFiniteFloat (double value)
{
    // A NaN fails this comparison, and so does infinity. 1e39 is a finite double but is refused
    // too, because float ends near 3.4e38.
    return std::abs (value) <= (double)std::numeric_limits<float>::max();
}

bool onMessageThread()
{
    // Creating the manager here would make the calling thread the message thread. Without one the
    // answer is no, and a selection waits for takePendingProgram.
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->isThisTheMessageThread();
}
} // namespace

PresetState::PresetState (juce::AudioProcessorValueTreeState& parametersToKeep)
    : parameters (parametersToKeep)
{
    // The parameters must already belong to the processor, or the snapshot would be empty;
    // OrvoProcessor therefore declares presets after apvts.
    becomeCurrent (name);
}

void PresetState::becomeCurrent (const juce::String& presetName)
{
    // Call this after the parameters are set: a snapshot of the earlier values would make the new
    // preset look modified at once.
    name = presetName;
    snapshot.clear();
    for (auto* param : parameters.processor.getParameters())
        snapshot.push_back (param->getValue());
}

bool PresetState::isModified() const
{
    const auto& params = parameters.processor.getParameters();
    // A snapshot of another size cannot be compared index by index, so it counts as unmodified.
    if (params.isEmpty() || (int)snapshot.size() != params.size())
        return false;

    for (int i = 0; i < params.size(); ++i)
    {
        // The layout adds parameters in table order, so one index serves both lists. A change to a
        // row that presets do not recall is no edit of the preset.
        if (i < (int)parameterCount && !parameterTable[(size_t)i].recalledByPresets)
            continue;
        if (std::abs (params[i]->getValue() - snapshot[(size_t)i]) > modifiedTolerance)
            return true;
    }
    return false;
}

//==============================================================================
void PresetState::applyProgram (int index)
{
    program = juce::jlimit (0, numPrograms - 1, index);
    const FactoryPreset& preset = factoryPresets[(size_t)program];
    for (const auto& row : parameterTable)
        if (row.recalledByPresets)
            setPlainValueNotifyingHost (parameters, row.id, preset.valueOf (row.parameter), false);
    // Taken after the setters, so the snapshot holds the values as snapped to their steps, not the
    // preset's raw numbers.
    becomeCurrent (preset.name);
}

void PresetState::selectProgram (int index)
{
    index = juce::jlimit (0, numPrograms - 1, index);
    // Applying a program notifies the host and rebuilds the snapshot, which is left to the message
    // thread. The slot holds one index: if 3 and then 5 arrive before a tick, just 5 is applied.
    if (onMessageThread())
        apply (index);
    else
        pendingProgram.exchange (index);
}

void PresetState::takePendingProgram()
{
    // The exchange empties the slot as it reads it, so a selection is applied once. -1 means
    // nothing waits, and a clamped index cannot equal it.
    const int pending = pendingProgram.exchange (-1);
    if (pending >= 0)
        apply (pending);
}

bool PresetState::adoptMatchingProgram()
{
    // Compares the playing values with the preset in the parameters' own units, over the recalled
    // rows alone.
    const auto holds = [this] (const FactoryPreset& preset)
    {
        for (const auto& row : parameterTable)
            if (row.recalledByPresets && std::abs (parameters.getRawParameterValue (row.id)->load() -
                                                   preset.valueOf (row.parameter)) > modifiedTolerance)
                return false;
        return true;
    };
    for (int index = 0; index < numPrograms; ++index)
    {
        if (!holds (factoryPresets[(size_t)index]))
            continue;
        // The values already match, so just the program number, name and snapshot change; the
        // first match in the list wins. With the flag cleared, selecting this program later sets
        // its parameters again.
        program = index;
        stateJustRestored = false;
        becomeCurrent (factoryPresets[(size_t)index].name);
        return true;
    }
    return false;
}

void PresetState::apply (int index)
{
    // Keeps a host that selects the saved program after restoring from wiping the user's edits.
    // With program 3 restored, the first selection of 3 changes nothing and a second applies it;
    // selecting 5 applies at once. The flag is used up either way.
    const bool keepRestored = stateJustRestored && index == program;
    stateJustRestored = false;
    if (!keepRestored)
        applyProgram (index);
}

//==============================================================================
bool PresetState::loadUserPreset (const juce::String& presetName)
{
    const auto file = UserPresets::fileFor (presetName);
    return file != juce::File() && loadUserPresetFile (file);
}

bool PresetState::loadUserPresetFile (const juce::File& file)
{
    const auto xml = UserPresets::read (file);
    if (xml == nullptr || !replaceParameters (*xml))
        return false;
    // The preset takes the file's name, while the program number stays as it was.
    becomeCurrent (file.getFileNameWithoutExtension());
    return true;
}

juce::File PresetState::saveUserPreset (const juce::String& typedName)
{
    const auto cleaned = UserPresets::cleanName (typedName);
    const auto file = UserPresets::fileFor (cleaned);
    if (file == juce::File() || file.isDirectory())
        return {};

    const auto xml = copyParameters().createXml();
    if (xml == nullptr || !UserPresets::write (*xml, file))
        return {};
    // Reached after a successful write, so a failed save keeps the old name and still shows the
    // edits as modified. The empty file returned above tells the caller of the failure.
    becomeCurrent (cleaned);
    return file;
}

//==============================================================================
juce::ValueTree PresetState::copyParameters() const
{
    // A host's control port moves a parameter on the audio thread (the LV2 plug-in), where the
    // state tree cannot be told, and the framework clamps a restored value on its way into a
    // parameter but keeps the tree's text (a "mix" of 104 that plays as 100): the values the audio
    // plays are the ones kept.
    auto state = parameters.copyState();
    // This edits a copy, so the live tree and its listeners are not disturbed.
    for (const auto& row : parameterTable)
    {
        auto child = state.getChildWithProperty ("id", row.id);
        if (child.isValid())
            child.setProperty ("value", parameters.getRawParameterValue (row.id)->load(), nullptr);
    }
    return state;
}

juce::ValueTree PresetState::copyStateForSaving() const
{
    auto state = copyParameters();
    // Both are properties of the root. A tree restored earlier may still carry old ones, which
    // these overwrite.
    state.setProperty ("preset", name, nullptr);
    state.setProperty ("program", program, nullptr);
    return state;
}

bool PresetState::restoreSavedState (const juce::XmlElement& xml)
{
    // Done first, so a refused state leaves name, program and flag untouched.
    if (!replaceParameters (xml))
        return false;
    // A missing program reads as 0, and one past the end is clamped to the last.
    program = juce::jlimit (0, numPrograms - 1, xml.getIntAttribute ("program", 0));
    becomeCurrent (xml.getStringAttribute ("preset", "DEFAULT"));
    stateJustRestored = true;
    return true;
}

bool PresetState::replaceParameters (const juce::XmlElement& xml)
{
    if (!xml.hasTagName (parameters.state.getType()))
        return false;

    // The framework sets a parameter from every child that names it, whatever the child's tag,
    // and would pass a "nan" straight to the engine.
    for (auto* child : xml.getChildIterator())
        if (child->hasAttribute ("value") && !readsAsFiniteFloat (child->getDoubleAttribute ("value")))
            return false;

    // The live tree keeps its own type even when the root is spelt in another case.
    juce::ValueTree tree (parameters.state.getType());
    tree.copyPropertiesAndChildrenFrom (juce::ValueTree::fromXml (xml), nullptr);

    // The framework would give a parameter that the tree does not name its default value.
    for (const auto& row : parameterTable)
    {
        // A state saved without "mix", for example, keeps the mix now playing.
        if (tree.getChildWithProperty ("id", row.id).isValid())
            continue;
        juce::ValueTree child ("PARAM",
                               {{"id", row.id}, {"value", parameters.getRawParameterValue (row.id)->load()}});
        tree.appendChild (child, nullptr);
    }

    // The first change to the live state: the refusals above return before it.
    parameters.replaceState (tree);
    return true;
}
