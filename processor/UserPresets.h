#pragma once

#include <juce_core/juce_core.h>

class OrvoProcessor;

// The user's preset files: one XML copy of the parameter state per file, named after the
// preset with the extension ".orvo", directly in getUserPresetFolder(). Shared by the editor's
// preset box and the command-line tools. Every failure ends quietly and changes nothing.
namespace UserPresets
{
inline constexpr const char* extension = ".orvo";

// Files larger than this are never read: a preset holds a few hundred bytes.
inline constexpr juce::int64 maxFileBytes = 1 << 20;

// The names of the preset files in the folder, sorted ignoring case.
juce::StringArray listNames();

// The file a preset name stands for, or an empty File when the name would leave the folder.
juce::File fileFor (const juce::String& name);

// A typed name as it is saved: trimmed, upper case and a legal file name (possibly empty).
juce::String cleanName (const juce::String& typedName);

// Loads the named preset into the processor; false (and nothing changed) when it cannot.
bool load (OrvoProcessor& processor, const juce::String& name);

// Loads a preset file from anywhere; its name is the file name without the extension.
bool loadFile (OrvoProcessor& processor, const juce::File& file);

// Writes the processor's state under the cleaned name; returns the file, or an empty File when
// nothing was written.
juce::File save (OrvoProcessor& processor, const juce::String& typedName);
} // namespace UserPresets
