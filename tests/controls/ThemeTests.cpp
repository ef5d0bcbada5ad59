/*
 * Checks the theme table, the theme index kept in the settings file and the colour menu built from
 * the table. A menu result goes through chooseTheme, which moves the shared theme pointer,
 * recolours the look and stores a zero-based index for loadSavedTheme to find. A test that touches
 * the settings creates a TemporaryHome first, so that openSettingsFile resolves inside it.
 */
#include "ControlsFixture.h"

#include "controls/ColourMenu.h"
#include "controls/Knob.h"
#include "processor/OrvoProcessor.h"

namespace
{
// Plants raw text under the key that loadSavedTheme reads, so a case can hold something that is
// not a number.
void storeTheme (const juce::String& value)
{
    auto file = openSettingsFile();
    file->setValue ("theme", value);
    file->saveIfNeeded();
}
} // namespace

TEST (Themes, TableHoldsSixNamedRowsWithGoldFirst)
{
    const char* names[] = {"GOLD", "ICE", "RED", "MINT", "VIOLET", "LIGHT"};
    for (size_t i = 0; i < themes.size(); ++i)
        EXPECT_STREQ (themes[i].name, names[i]);
    EXPECT_EQ (themes[0].background, juce::Colour (0xFF0A0A0A));
    EXPECT_EQ (themes[0].accent, juce::Colour (0xFFF5C518));
    EXPECT_EQ (themes[5].panel, juce::Colour (0xFFFFFFFF));
    EXPECT_EQ (themes[5].text, juce::Colour (0xFF141414));
}

TEST (Themes, NoSettingsFileGivesGoldAndCreatesNoFile)
{
    TemporaryHome home;
    EXPECT_EQ (loadSavedTheme(), &themes[0]);
    EXPECT_FALSE (home.settingsFile().exists());
    EXPECT_EQ (openSettingsFile()->getFile(), home.settingsFile());
}

TEST (Themes, StoredIndexIsClampedIntoTheTable)
{
    struct Case
    {
        const char* stored;
        const char* expected;
    };
    // The table's last index is 5, so 9 comes down to LIGHT and -3 goes up to GOLD. "blue" has no
    // number in it, reads as 0 and gives GOLD as well.
    const Case cases[] = {{"4", "VIOLET"}, {"9", "LIGHT"}, {"-3", "GOLD"}, {"blue", "GOLD"}, {"5", "LIGHT"}};
    for (const auto& c : cases)
    {
        TemporaryHome home;
        storeTheme (c.stored);
        ASSERT_TRUE (home.settingsFile().existsAsFile());
        EXPECT_STREQ (loadSavedTheme()->name, c.expected) << "stored " << c.stored;
    }
}

TEST_F (ControlsTest, ChooseThemeWritesTheIndexAtOnceAndRecolours)
{
    TemporaryHome home;
    juce::Component editor;
    editor.setLookAndFeel (&look);
    OrvoProcessor processor;
    // The knob is given the address of the theme pointer, so a later choice reaches it without
    // building it again. Declared after the processor, it is destroyed before the parameter it
    // refers to.
    Knob knob (*processor.getValueTreeState().getParameter ("mix"), "MIX", typefaces, &theme);
    editor.addAndMakeVisible (knob);

    chooseTheme (6, editor, theme, look);

    EXPECT_EQ (theme, &themes[5]);
    EXPECT_TRUE (home.settingsFile().existsAsFile());
    EXPECT_EQ (loadSavedTheme(), &themes[5]);
    EXPECT_EQ (look.findColour (juce::PopupMenu::backgroundColourId), themes[5].surface);
    EXPECT_EQ (knob.getSlider().findColour (juce::Slider::textBoxTextColourId), themes[5].text);

    // Moving to row 1 first gives the next call something to prove: 99 has to bring the theme back
    // to row 5, not just leave it there.
    chooseTheme (2, editor, theme, look);
    chooseTheme (99, editor, theme, look);
    EXPECT_EQ (theme, &themes[5]) << "a result past the table picks the last row";
    editor.setLookAndFeel (nullptr);
}

TEST_F (ControlsTest, DismissedMenuChangesNothing)
{
    TemporaryHome home;
    juce::Component editor;
    theme = &themes[2];
    chooseTheme (0, editor, theme, look);
    EXPECT_EQ (theme, &themes[2]);
    EXPECT_FALSE (home.settingsFile().exists());
}

TEST_F (ControlsTest, ShownMenuDismissedWithoutAChoiceLeavesThemeAndFile)
{
    TemporaryHome home;
    juce::Component editor;
    juce::TextButton colorButton ("COLOR");
    editor.setSize (1040, 640);
    colorButton.setBounds (916, 20, 100, 40);
    editor.addAndMakeVisible (colorButton);
    editor.addToDesktop (0);
    editor.setVisible (true);
    theme = &themes[3];

    showColourMenu (colorButton, editor, theme, look);
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus()) << "the menu opens at once, without blocking";
    // The menu reports its dismissal through the message loop, which has to run before the theme
    // and the file are checked.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

    EXPECT_EQ (theme, &themes[3]);
    EXPECT_FALSE (home.settingsFile().exists());
}

TEST (ColourMenu, ListsEveryThemeUnderOneHeaderWithTheCurrentOneTicked)
{
    const auto menu = makeColourMenu (&themes[4]);
    juce::PopupMenu::MenuItemIterator it (menu);
    ASSERT_TRUE (it.next());
    EXPECT_TRUE (it.getItem().isSectionHeader);
    EXPECT_EQ (it.getItem().text, "COLORS");
    for (size_t i = 0; i < themes.size(); ++i)
    {
        ASSERT_TRUE (it.next());
        const auto& item = it.getItem();
        // Ids are the row index plus 1, because a popup menu keeps 0 for no choice; chooseTheme
        // takes the 1 off again.
        EXPECT_EQ (item.itemID, (int)i + 1);
        EXPECT_EQ (item.text, themes[i].name);
        EXPECT_TRUE (item.isEnabled);
        EXPECT_EQ (item.isTicked, i == 4);
    }
    EXPECT_FALSE (it.next());
}
