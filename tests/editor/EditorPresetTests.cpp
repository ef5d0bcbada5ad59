/*
 * Drives the preset box and the save dialog of an open editor and checks the outcome in the
 * parameters, the preset state and the user preset folder. Built-in presets have the item ids 1 to
 * 13 and user files follow from 1001 in sorted order, so files written before open() have known
 * ids. Choosing an item applies its preset at once, while the star in the box is brought up to
 * date by a tick. A dialog result of 1 saves and 0 cancels.
 */
#include "support/EditorFixture.h"
#include "support/TestAccess.h"

namespace
{
struct Item
{
    juce::String text;
    int id; // 0 for a section heading
};

// Reads the box's root menu, because the box's own getNumItems and getItemText pass over section
// headings.
std::vector<Item> itemsOf (juce::ComboBox& box)
{
    std::vector<Item> items;
    for (juce::PopupMenu::MenuItemIterator it (*box.getRootMenu()); it.next();)
    {
        const auto& item = it.getItem();
        items.push_back ({item.text, item.isSectionHeader ? 0 : item.itemID});
    }
    return items;
}

// The id check keeps a preset called YOURS from passing for the heading.
bool hasHeading (juce::ComboBox& box, const juce::String& heading)
{
    for (const auto& item : itemsOf (box))
        if (item.id == 0 && item.text == heading)
            return true;
    return false;
}

// Holds pitch alone, so a test can tell the loaded value, 5, from parameters the file does not
// mention.
const char* const pitchOnlyPreset = "<?xml version=\"1.0\"?>\n<ORVO><PARAM id=\"pitch\" value=\"5\"/></ORVO>";

class EditorPresetTest : public EditorTest
{
protected:
    // Opens the dialog, types a name and ends it as the given button would.
    void saveThroughDialog (const juce::String& typed, int result)
    {
        TestAccess::openSaveDialog (*editor);
        // A failed ASSERT returns from this helper alone; the calling test carries on.
        ASSERT_NE (TestAccess::saveDialog (*editor), nullptr);
        TestAccess::saveDialog (*editor)->getTextEditor ("name")->setText (typed);
        TestAccess::finishSaveDialog (*editor, result);
        EXPECT_EQ (TestAccess::saveDialog (*editor), nullptr);
        runMessageLoopBriefly();
    }

    // Looks for folders too, and inside subfolders, so an empty result means that nothing at all
    // was created.
    juce::Array<juce::File> presetFiles() const
    {
        return getUserPresetFolder().findChildFiles (juce::File::findFilesAndDirectories, true);
    }
};
} // namespace

TEST_F (EditorPresetTest, WithoutUserFilesTheBoxHoldsTheBuiltInPresetsOnly)
{
    auto& e = open();
    EXPECT_EQ (TestAccess::presetBox (e).getNumItems(), 13);
    EXPECT_EQ (PresetItemIds::numBuiltIn, 13);
    EXPECT_TRUE (hasHeading (TestAccess::presetBox (e), "BUILT IN"));
    EXPECT_FALSE (hasHeading (TestAccess::presetBox (e), "YOURS"));
    EXPECT_EQ (TestAccess::presetBox (e).getItemText (0), "DEFAULT");
    EXPECT_EQ (TestAccess::presetBox (e).getItemText (12), "HARD TUNE");
    EXPECT_EQ (TestAccess::presetBox (e).getSelectedId(), 1);
}

TEST_F (EditorPresetTest, UserFilesAreListedUnderYoursInCaseInsensitiveOrder)
{
    for (auto* name : {"b.orvo", "A.orvo", "C.orvo", "notes.txt"})
        writePresetFile (name, pitchOnlyPreset);
    // Neither a folder with the right ending nor a file in a subfolder may be listed. With
    // notes.txt left out as well, 13 + 3 = 16 items remain.
    getUserPresetFolder().getChildFile ("x.orvo").createDirectory();
    getUserPresetFolder().getChildFile ("sub").getChildFile ("deep.orvo").create();

    auto& e = open();
    ASSERT_EQ (TestAccess::presetBox (e).getNumItems(), 16);
    EXPECT_TRUE (hasHeading (TestAccess::presetBox (e), "YOURS"));
    // Sorting by character code would give A, C, b, since capitals come before small letters.
    const char* names[] = {"A", "b", "C"};
    for (int j = 0; j < 3; ++j)
    {
        EXPECT_EQ (TestAccess::presetBox (e).getItemText (13 + j), names[j]);
        EXPECT_EQ (TestAccess::presetBox (e).getItemId (13 + j), 1001 + j);
    }
}

TEST_F (EditorPresetTest, ChoosingABuiltInItemAppliesItsProgram)
{
    auto& e = open();
    // An item id is the program number plus 1, so id 2 is program 1. The synchronous notification
    // applies the preset before setSelectedId returns.
    TestAccess::presetBox (e).setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (processor.getPresetState().getName(), "DEMON");
    EXPECT_FLOAT_EQ (plain (ParamIds::pitch), -12.0f);
    EXPECT_EQ (processor.getCurrentProgram(), 1);
}

TEST_F (EditorPresetTest, ChoosingTheStarredPresetAgainReloadsIt)
{
    writePresetFile ("MINE.orvo", pitchOnlyPreset);
    auto& e = open();
    TestAccess::presetBox (e).setSelectedId (1001, juce::sendNotificationSync);
    ASSERT_EQ (processor.getPresetState().getName(), "MINE");

    setPlain (ParamIds::pitch, -2.0f);
    // The tick puts the star in the box. Without that change the next setSelectedId would find the
    // same id and text already shown and notify nobody.
    tick();
    ASSERT_EQ (TestAccess::presetBox (e).getText(), "MINE *");

    TestAccess::presetBox (e).setSelectedId (1001, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (plain (ParamIds::pitch), 5.0f);
    tick();
    EXPECT_EQ (TestAccess::presetBox (e).getText(), "MINE");
}

TEST_F (EditorPresetTest, SavingATrimmedNameWritesItAndSelectsIt)
{
    auto& e = open();
    saveThroughDialog ("  my take ", 1);

    // The name is trimmed and put in capitals before it becomes the file name.
    EXPECT_TRUE (getUserPresetFolder().getChildFile ("MY TAKE.orvo").existsAsFile());
    EXPECT_EQ (TestAccess::presetBox (e).getSelectedId(), 1001);
    EXPECT_EQ (TestAccess::presetBox (e).getText(), "MY TAKE");
    tick();
    EXPECT_EQ (TestAccess::presetBox (e).getText(), "MY TAKE");

    // The next dialog proposes the name just saved.
    TestAccess::openSaveDialog (e);
    EXPECT_EQ (TestAccess::saveDialog (e)->getTextEditorContents ("name"), "MY TAKE");
    TestAccess::finishSaveDialog (e, 0);
}

TEST_F (EditorPresetTest, DialogProposesMyOrvoInTheFocusedNameFieldAfterABuiltInPreset)
{
    auto& e = open();
    TestAccess::openSaveDialog (e);
    ASSERT_NE (TestAccess::saveDialog (e), nullptr);
    auto* first = TestAccess::saveDialog (e).get();
    EXPECT_EQ (TestAccess::saveDialog (e)->getTextEditorContents ("name"), "MY ORVO");
    EXPECT_TRUE (TestAccess::saveDialog (e)->getTextEditor ("name")->hasKeyboardFocus (false));

    TestAccess::openSaveDialog (e);
    EXPECT_EQ (TestAccess::saveDialog (e).get(), first);
    TestAccess::finishSaveDialog (e, 0);
}

TEST_F (EditorPresetTest, IllegalCharactersAreRemovedFromTheFileName)
{
    open();
    saveThroughDialog ("A/B?", 1);
    EXPECT_TRUE (getUserPresetFolder().getChildFile ("AB.orvo").existsAsFile());
    EXPECT_EQ (processor.getPresetState().getName(), "AB");
}

TEST_F (EditorPresetTest, BlankNamesAndCancelWriteNothing)
{
    auto& e = open();
    // The second name is not blank as typed but is empty once illegal characters are gone. The
    // third is valid, so there the cancel alone has to stop the save.
    const struct
    {
        const char* typed;
        int result;
    } cases[] = {{"   ", 1}, {"?*/", 1}, {"MY TAKE", 0}};
    for (const auto& c : cases)
    {
        saveThroughDialog (c.typed, c.result);
        EXPECT_TRUE (presetFiles().isEmpty()) << c.typed;
        EXPECT_EQ (processor.getPresetState().getName(), "DEFAULT");
    }
    EXPECT_EQ (TestAccess::presetBox (e).getNumItems(), 13);
}

TEST_F (EditorPresetTest, UserPresetWinsTheSelectionOverTheBuiltInOneOfTheSameName)
{
    writePresetFile ("DEMON.orvo", pitchOnlyPreset);
    // The current preset is now the built-in DEMON, which both item 2 and the user file match by
    // name.
    processor.getPresetState().applyProgram (1);
    auto& e = open();
    EXPECT_EQ (TestAccess::presetBox (e).getSelectedId(), 1001);
}

TEST_F (EditorPresetTest, BadUserFilesLoadNothing)
{
    // BROKEN lacks its closing tag; OTHER is well formed but has the wrong root element. In sorted
    // order they are 1001 and 1002.
    writePresetFile ("BROKEN.orvo", "<ORVO><PARAM id=\"pitch\" value=\"5\"/>");
    writePresetFile ("OTHER.orvo", "<PRESET><PARAM id=\"pitch\" value=\"5\"/></PRESET>");
    auto& e = open();
    // Differs from both the default 0 and the 5 in the files, so a load of either would show.
    setPlain (ParamIds::pitch, 1.0f);

    for (int id : {1001, 1002})
    {
        TestAccess::presetBox (e).setSelectedId (id, juce::sendNotificationSync);
        EXPECT_FLOAT_EQ (plain (ParamIds::pitch), 1.0f);
        EXPECT_EQ (processor.getPresetState().getName(), "DEFAULT");
    }

    // The next tick finds the box out of step and shows the current preset again.
    tick();
    EXPECT_EQ (TestAccess::presetBox (e).getText(), "DEFAULT *");
}

TEST_F (EditorPresetTest, FileWithoutSomeParamLeavesThatParameterAsItWas)
{
    writePresetFile ("PART.orvo", pitchOnlyPreset);
    auto& e = open();
    setPlain (ParamIds::mix, 30.0f);

    TestAccess::presetBox (e).setSelectedId (1001, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (plain (ParamIds::pitch), 5.0f);
    EXPECT_FLOAT_EQ (plain (ParamIds::mix), 30.0f);
    EXPECT_EQ (processor.getPresetState().getName(), "PART");
}

TEST_F (EditorPresetTest, ClosingTheWindowWithTheDialogOpenSavesNothing)
{
    auto& e = open();
    TestAccess::openSaveDialog (e);
    TestAccess::saveDialog (e)->getTextEditor ("name")->setText ("MY TAKE");
    // The dialog goes away with the editor. The message loop then runs, so that a late result
    // would be noticed by the checks.
    editor.reset();
    runMessageLoopBriefly();

    EXPECT_TRUE (presetFiles().isEmpty());
    EXPECT_EQ (processor.getPresetState().getName(), "DEFAULT");
}

TEST_F (EditorPresetTest, DialogResultArrivesThroughTheModalCallback)
{
    auto& e = open();
    TestAccess::openSaveDialog (e);
    TestAccess::saveDialog (e)->getTextEditor ("name")->setText ("MY TAKE");
    // Ends the dialog as a button does. The callback is delivered from the message loop, so the
    // result is not handled until that runs.
    TestAccess::saveDialog (e)->exitModalState (1);
    runMessageLoopBriefly();

    EXPECT_EQ (TestAccess::saveDialog (e), nullptr);
    EXPECT_TRUE (getUserPresetFolder().getChildFile ("MY TAKE.orvo").existsAsFile());
    EXPECT_EQ (processor.getPresetState().getName(), "MY TAKE");
}

TEST_F (EditorPresetTest, ALateResultOfAnEarlierDialogLeavesTheNextOneOpen)
{
    auto& e = open();
    TestAccess::openSaveDialog (e);
    TestAccess::finishSaveDialog (e, 0);
    TestAccess::openSaveDialog (e);
    // The message loop has not run since the first dialog was closed, so its modal callback
    // arrives now, with the second dialog open, and must not close it.
    runMessageLoopBriefly();

    EXPECT_NE (TestAccess::saveDialog (e), nullptr);
    TestAccess::finishSaveDialog (e, 0);
}
