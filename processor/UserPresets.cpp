#include "processor/UserPresets.h"

#include "processor/OrvoProcessor.h"
#include "xml/UntrustedXml.h"

namespace
{
// On Windows a file named after a device (CON, NUL, COM1..., whatever its extension) opens the
// device, and names with control characters cannot be stored at all.
#if JUCE_WINDOWS
bool isDeviceName (const juce::String& name)
{
    const auto stem = name.upToFirstOccurrenceOf (".", false, false).trimEnd().toUpperCase();
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL")
        return true;
    return stem.length() == 4 && (stem.startsWith ("COM") || stem.startsWith ("LPT")) &&
           stem.getLastCharacter() >= '1' && stem.getLastCharacter() <= '9';
}

juce::String withoutControlCharacters (const juce::String& name)
{
    juce::String kept;
    for (auto c : name)
        if (c >= 0x20)
            kept += juce::String::charToString (c);
    return kept;
}
#else
bool isDeviceName (const juce::String&)
{
    return false;
}

juce::String withoutControlCharacters (const juce::String& name)
{
    return name;
}
#endif
} // namespace

namespace UserPresets
{
juce::StringArray listNames()
{
    juce::StringArray names;
    const auto folder = getUserPresetFolder();
    if (!folder.isDirectory())
        return names;

    for (const auto& file :
         folder.findChildFiles (juce::File::findFiles, false, juce::String ("*") + extension))
    {
        const auto name = file.getFileNameWithoutExtension();
        if (name.isNotEmpty())
            names.add (name);
    }
    names.sort (true);
    return names;
}

juce::File fileFor (const juce::String& name)
{
    if (name.isEmpty() || isDeviceName (name))
        return {};

    // Joined by hand rather than with getChildFile, which would read "..", "~" or a leading
    // separator as a path.
    const auto folder = getUserPresetFolder();
    const juce::File file (folder.getFullPathName() + juce::File::getSeparatorString() + name + extension);
    if (file.getParentDirectory() != folder || file.getFileName() != name + extension)
        return {};
    return file;
}

juce::String cleanName (const juce::String& typedName)
{
    // Trimmed again after cleaning, so that blanks left between removed characters save nothing.
    return juce::File::createLegalFileName (withoutControlCharacters (typedName).trim().toUpperCase()).trim();
}

// Reads at most maxFileBytes and refuses anything larger or empty before parsing, so a huge
// file, a device or a pipe that happens to carry the extension never stalls the window.
std::unique_ptr<juce::XmlElement> read (const juce::File& file)
{
    if (!file.existsAsFile())
        return {};
    const auto size = file.getSize();
    if (size <= 0 || size > maxFileBytes)
        return {};

    juce::FileInputStream in (file);
    if (!in.openedOk())
        return {};
    juce::MemoryBlock bytes;
    in.readIntoMemoryBlock (bytes, (ssize_t)maxFileBytes + 1);
    if (bytes.getSize() == 0 || bytes.getSize() > (size_t)maxFileBytes)
        return {};

    // Parsing from text, not from the file, keeps the parser from following external entities.
    return UntrustedXml::parseFileContent (bytes.getData(), bytes.getSize());
}

bool write (const juce::XmlElement& xml, const juce::File& file)
{
    return getUserPresetFolder().createDirectory().wasOk() && xml.writeTo (file);
}
} // namespace UserPresets
