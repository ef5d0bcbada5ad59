#include "controls/Theme.h"

#include "xml/UntrustedXml.h"

#include <cstring>

namespace
{
Theme makeTheme (const char* name, std::array<juce::uint32, 9> argb)
{
    return {name,
            juce::Colour (argb[0]),
            juce::Colour (argb[1]),
            juce::Colour (argb[2]),
            juce::Colour (argb[3]),
            juce::Colour (argb[4]),
            juce::Colour (argb[5]),
            juce::Colour (argb[6]),
            juce::Colour (argb[7]),
            juce::Colour (argb[8])};
}

const char* const themeKey = "theme";

// The framework reads its settings files with its own XML parser, which a damaged file can stall
// or crash (see UntrustedXml). Such a file holds nothing usable, so it is removed before use;
// the framework's binary formats do not go through that parser and are left alone.
void removeIfUnreadable (const juce::File& file)
{
    constexpr juce::int64 maxSettingsBytes = 1 << 20;
    if (!file.existsAsFile())
        return;
    juce::MemoryBlock bytes;
    if (file.getSize() <= maxSettingsBytes && file.loadFileAsData (bytes))
    {
        const auto* data = static_cast<const char*> (bytes.getData());
        const bool binary = bytes.getSize() >= 4 &&
                            (std::memcmp (data, "PROP", 4) == 0 || std::memcmp (data, "CPRP", 4) == 0);
        if (binary || UntrustedXml::parseFileContent (bytes.getData(), bytes.getSize()) != nullptr)
            return;
    }
    file.deleteFile();
}
} // namespace

// Columns: background, panel, surface, panelEdge, line, text, textDim, textFaint, accent.
// clang-format off
const std::array<Theme, 6> themes = {
    makeTheme ("GOLD",   { 0xFF0A0A0A, 0xFF0F0F0F, 0xFF161616, 0xFF1C1C1C, 0xFF2C2C2C, 0xFFF0F0F5, 0xFF9CA3AF, 0xFF6B7079, 0xFFF5C518 }),
    makeTheme ("ICE",    { 0xFF080C12, 0xFF0C121A, 0xFF121B26, 0xFF18232F, 0xFF253545, 0xFFEEF6FF, 0xFF94A8BD, 0xFF607385, 0xFF7DD3FC }),
    makeTheme ("RED",    { 0xFF0C0808, 0xFF120C0C, 0xFF1A1212, 0xFF221818, 0xFF352424, 0xFFFFF1F1, 0xFFB8A0A0, 0xFF806A6A, 0xFFFF5D5D }),
    makeTheme ("MINT",   { 0xFF070C09, 0xFF0B120E, 0xFF111A15, 0xFF17231C, 0xFF23362B, 0xFFEEFFF5, 0xFF98B5A4, 0xFF647D6E, 0xFF4ADE80 }),
    makeTheme ("VIOLET", { 0xFF0A0810, 0xFF0F0C17, 0xFF161220, 0xFF1D182A, 0xFF2D2540, 0xFFF5F0FF, 0xFFA9A0C0, 0xFF716A85, 0xFFC084FC }),
    makeTheme ("LIGHT",  { 0xFFF3F3F1, 0xFFFFFFFF, 0xFFEEEEEC, 0xFFE2E2DF, 0xFFCFCFCB, 0xFF141414, 0xFF5B5F66, 0xFF8A8E95, 0xFFB45309 }),
};
// clang-format on

std::unique_ptr<juce::PropertiesFile> openSettingsFile()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Orvo";
    options.folderName = "Zembrol";
    options.filenameSuffix = ".settings";
    removeIfUnreadable (options.getDefaultFile());
    return std::make_unique<juce::PropertiesFile> (options);
}

const Theme* loadSavedTheme()
{
    const int stored = openSettingsFile()->getIntValue (themeKey);
    return &themes[(size_t)juce::jlimit (0, (int)themes.size() - 1, stored)];
}

void saveThemeIndex (int index)
{
    auto file = openSettingsFile();
    file->setValue (themeKey, index);
    file->saveIfNeeded();
}
