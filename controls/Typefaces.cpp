/*
 * Turns the font data compiled into the binary into typefaces, and typefaces into fonts of a given
 * height on either side of the framework's version 8 API change.
 */
#include "controls/Typefaces.h"

#include "BinaryData.h"

namespace
{
juce::Typeface::Ptr typefaceFrom (const char* data, int size)
{
    // A null result is passed on as it is; makeFont handles it.
    return juce::Typeface::createSystemTypefaceFor (data, (size_t)size);
}
} // namespace

Typefaces createTypefaces()
{
    // Callers index this array with TypefaceIndex, so the order here must match that enum.
    return {typefaceFrom (OrvoFonts::InterMedium_ttf, OrvoFonts::InterMedium_ttfSize),
            typefaceFrom (OrvoFonts::InterExtraBold_ttf, OrvoFonts::InterExtraBold_ttfSize),
            typefaceFrom (OrvoFonts::SpaceMonoRegular_ttf, OrvoFonts::SpaceMonoRegular_ttfSize),
            typefaceFrom (OrvoFonts::SpaceMonoBold_ttf, OrvoFonts::SpaceMonoBold_ttfSize)};
}

juce::Font makeFont (const juce::Typeface::Ptr& typeface, float height)
{
    // A typeface that failed to load falls back to the default font rather than crashing.
#if JUCE_MAJOR_VERSION >= 8
    if (typeface == nullptr)
        return juce::Font (juce::FontOptions().withHeight (height));
    return juce::Font (juce::FontOptions (typeface).withHeight (height));
#else
    if (typeface == nullptr)
        return juce::Font (height);
    return juce::Font (typeface).withHeight (height);
#endif
}
