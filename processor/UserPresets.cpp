#include "processor/UserPresets.h"

#include "processor/OrvoProcessor.h"
#include "xml/UntrustedXml.h"

namespace
{
// Reads at most maxFileBytes and refuses anything larger or empty before parsing, so a huge
// file, a device or a pipe that happens to carry the extension never stalls the window.
std::unique_ptr<juce::XmlElement> readPresetXml (const juce::File& file)
{
    if (!file.existsAsFile())
        return {};
    const auto size = file.getSize();
    if (size <= 0 || size > UserPresets::maxFileBytes)
        return {};

    juce::FileInputStream in (file);
    if (!in.openedOk())
        return {};
    juce::MemoryBlock bytes;
    in.readIntoMemoryBlock (bytes, (ssize_t)UserPresets::maxFileBytes + 1);
    if (bytes.getSize() == 0 || bytes.getSize() > (size_t)UserPresets::maxFileBytes)
        return {};

    // Parsing from text, not from the file, keeps the parser from following external entities.
    return UntrustedXml::parseFileContent (bytes.getData(), bytes.getSize());
}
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
    if (name.isEmpty())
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
    return juce::File::createLegalFileName (typedName.trim().toUpperCase()).trim();
}

bool loadFile (OrvoProcessor& processor, const juce::File& file)
{
    const auto xml = readPresetXml (file);
    if (xml == nullptr || !processor.replaceParameterState (*xml))
        return false;

    processor.currentPresetName = file.getFileNameWithoutExtension();
    processor.takePresetSnapshot();
    return true;
}

bool load (OrvoProcessor& processor, const juce::String& name)
{
    const auto file = fileFor (name);
    return file != juce::File() && loadFile (processor, file);
}

juce::File save (OrvoProcessor& processor, const juce::String& typedName)
{
    const auto name = cleanName (typedName);
    const auto file = fileFor (name);
    if (file == juce::File() || file.isDirectory())
        return {};

    const auto xml = processor.apvts.copyState().createXml();
    if (xml == nullptr)
        return {};
    if (!getUserPresetFolder().createDirectory().wasOk())
        return {};
    if (!xml->writeTo (file))
        return {};

    processor.currentPresetName = name;
    processor.takePresetSnapshot();
    return file;
}
} // namespace UserPresets
