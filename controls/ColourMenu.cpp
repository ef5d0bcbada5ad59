/*
 * Builds the theme menu, opens it and applies the choice. Item ids are the theme index plus one,
 * because a dismissed menu returns 0. A choice moves the caller's theme pointer, saves the index
 * and then refreshes the look and the editor.
 */
#include "controls/ColourMenu.h"

// The tick compares addresses, so `current` must point into `themes`.
juce::PopupMenu makeColourMenu (const Theme* current)
{
    juce::PopupMenu menu;
    menu.addSectionHeader ("COLORS");
    for (size_t i = 0; i < themes.size(); ++i)
        menu.addItem ((int)i + 1, themes[i].name, true, current == &themes[i]);
    return menu;
}

void showColourMenu (juce::Component& button, juce::Component& editor, const Theme*& theme, OrvoLook& look)
{
    juce::Component::SafePointer<juce::Component> safeEditor (&editor);
    auto menu = makeColourMenu (theme);
    // A menu opens in a window of its own, which does not inherit the look of its target.
    menu.setLookAndFeel (&look);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&button),
                        [safeEditor, &theme, &look] (int result)
                        {
                            if (auto* e = safeEditor.getComponent())
                                chooseTheme (result, *e, theme, look);
                        });
}

void chooseTheme (int result, juce::Component& editor, const Theme*& theme, OrvoLook& look)
{
    if (result < 1)
        return;
    // An id past the end picks the last theme.
    const int index = juce::jmin (result - 1, (int)themes.size() - 1);
    theme = &themes[(size_t)index];
    saveThemeIndex (index);
    look.applyColours();
    editor.sendLookAndFeelChange();
    editor.repaint();
}
