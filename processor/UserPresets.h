#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// The user's preset files: one XML copy of the parameter state per file, named after the
// preset with the extension ".orvo", directly in getUserPresetFolder(). PresetState loads and
// saves them; the editor's preset box lists them. Every failure ends quietly and changes nothing.
namespace UserPresets
{
inline constexpr const char* extension = ".orvo";

// Files larger than this are never read: a preset holds a few hundred bytes.
inline constexpr juce::int64 maxFileBytes = 1 << 20;

// The names of the preset files in the folder, sorted ignoring case.
juce::StringArray listNames();

// The file a preset name stands for, or an empty File when the name would leave the folder (or,
// on Windows, names a device).
juce::File fileFor (const juce::String& name);

// A typed name as it is saved: trimmed, upper case and a legal file name (possibly empty).
juce::String cleanName (const juce::String& typedName);

// A preset file's tree, or null when the file is missing, empty, too large or not plain XML.
std::unique_ptr<juce::XmlElement> read (const juce::File& file);

// Writes a tree into a file of the folder, creating the folder first; false when it cannot.
bool write (const juce::XmlElement& xml, const juce::File& file);
} // namespace UserPresets
