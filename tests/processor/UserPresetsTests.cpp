/*
 * Saves, lists and loads user presets against a temporary documents folder, so real files are not
 * touched. Tests change parameters through the value tree state, write files through
 * saveUserPreset or by hand, and then look at the parameters, the current name and the folder
 * itself. Three rules run through them: a typed name is cleaned before it becomes a file name,
 * nothing is written outside the preset folder, and a file that cannot be used changes neither the
 * values nor the name.
 */
#include "processor/OrvoProcessor.h"
#include "processor/UserPresets.h"
#include "support/TemporaryDocumentsFolder.h"
#include "support/TestAccess.h"

#include <gtest/gtest.h>

namespace
{
class UserPresetsTest : public testing::Test
{
protected:
    // The host-facing setter takes a value from 0 to 1, so the plain value is converted through
    // the parameter's own range first. The id must exist, as the parameter pointer is used
    // unchecked.
    void setPlain (const char* id, float value)
    {
        const auto& range = processor.getValueTreeState().getParameterRange (id);
        processor.getValueTreeState().getParameter (id)->setValueNotifyingHost (range.convertTo0to1 (value));
    }

    // Reads the raw value, which is in plain units already and needs no conversion back.
    float plain (const char* id) { return processor.getValueTreeState().getRawParameterValue (id)->load(); }

    juce::File presetFolder() const { return getUserPresetFolder(); }

    void writePresetFile (const juce::String& fileName, const juce::String& text)
    {
        presetFolder().createDirectory();
        // A failed assertion here leaves this helper but not the calling test, which carries on
        // and fails at its next check.
        ASSERT_TRUE (presetFolder().getChildFile (fileName).replaceWithText (text));
    }

    // Must stay ahead of the processor: members are built in this order and destroyed in reverse,
    // so the redirected folder is in place for the processor's whole life.
    TemporaryDocumentsFolder documents;
    OrvoProcessor processor;
};

// Names a single parameter, so it also serves to show what happens to those a file leaves out.
const char* const pitchOnlyPreset = "<?xml version=\"1.0\"?>\n<ORVO><PARAM id=\"pitch\" value=\"5\"/></ORVO>";
} // namespace

TEST_F (UserPresetsTest, PresetFolderLiesInTheTemporaryDocuments)
{
    EXPECT_TRUE (presetFolder().isAChildOf (documents.folder));
}

// The temporary documents start without a preset folder, and listing must cope with that by giving
// an empty list.
TEST_F (UserPresetsTest, NoFolderListsNothing)
{
    EXPECT_TRUE (UserPresets::listNames().isEmpty());
}

TEST_F (UserPresetsTest, ListsOnlyPresetFilesDirectlyInTheFolderSortedIgnoringCase)
{
    for (auto* name : {"b.orvo", "A.orvo", "C.orvo", "notes.txt"})
        writePresetFile (name, pitchOnlyPreset);
    // A directory that carries the preset extension, and below it a preset one level too deep;
    // both must stay out of the list, as must notes.txt.
    presetFolder().getChildFile ("x.orvo").createDirectory();
    presetFolder().getChildFile ("sub").getChildFile ("deep.orvo").create();

    // Sorting by character code would give A, C, b, so this order shows that case is ignored.
    EXPECT_EQ (UserPresets::listNames(), juce::StringArray ({"A", "b", "C"}));
}

// Cleaning trims the ends and turns the name to capitals, and the cleaned form serves as both file
// name and preset name. Saving also makes the current values the reference, so the pitch edited
// beforehand no longer counts as a modification.
TEST_F (UserPresetsTest, SaveWritesTheCleanedNameAndMarksThePresetCurrent)
{
    setPlain (ParamIds::pitch, 3.0f);

    const auto file = processor.getPresetState().saveUserPreset ("  my take ");

    EXPECT_EQ (file, presetFolder().getChildFile ("MY TAKE.orvo"));
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_EQ (processor.getPresetState().getName(), "MY TAKE");
    EXPECT_FALSE (processor.getPresetState().isModified());
    EXPECT_TRUE (
        file.loadFileAsString().startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<ORVO"));
}

// Illegal characters are dropped and not replaced, so A/B? becomes AB with no gap, and the slash
// does not create a subfolder.
TEST_F (UserPresetsTest, SaveRemovesIllegalCharacters)
{
    EXPECT_EQ (processor.getPresetState().saveUserPreset ("A/B?"), presetFolder().getChildFile ("AB.orvo"));
    EXPECT_EQ (processor.getPresetState().getName(), "AB");
}

TEST_F (UserPresetsTest, NamesWithNothingLeftWriteNothing)
{
    // The last name needs a trim after the removal: without its quote and bar it is nothing but
    // spaces, and trimming beforehand alone would leave one between them.
    for (auto* typed : {"", "   ", "?/:*", " \" | "})
    {
        EXPECT_EQ (processor.getPresetState().saveUserPreset (typed), juce::File()) << typed;
        EXPECT_EQ (processor.getPresetState().getName(), "DEFAULT");
    }
    // The name has to be rejected before the folder is made, otherwise a useless attempt would
    // leave an empty folder behind.
    EXPECT_FALSE (presetFolder().exists());
}

// Tries names that would climb out of the folder if they were used as paths. Saving under a
// cleaned name and refusing to save are both acceptable, so the test looks at where files end up
// and not at which names are accepted.
TEST_F (UserPresetsTest, NoNameWritesOutsideThePresetFolder)
{
    for (auto* typed :
         {"..", "../x", "../../escape", "/tmp/orvo-escape", "~/escape", "~", ".", "sub/../../x"})
    {
        const auto file = processor.getPresetState().saveUserPreset (typed);
        if (file != juce::File())
        {
            EXPECT_EQ (file.getParentDirectory(), presetFolder()) << typed;
            EXPECT_TRUE (file.existsAsFile()) << typed;
        }
    }

    // Walks the whole temporary tree, which also finds a stray file that the returned path did not
    // mention.
    juce::Array<juce::File> everything;
    for (const auto& entry :
         juce::RangedDirectoryIterator (documents.folder, true, "*", juce::File::findFilesAndDirectories))
        everything.add (entry.getFile());
    // Three things may exist: the preset folder, its parent, and entries directly inside the
    // preset folder.
    for (const auto& f : everything)
        EXPECT_TRUE (f == presetFolder().getParentDirectory() || f == presetFolder() ||
                     f.getParentDirectory() == presetFolder())
            << f.getFullPathName();
    EXPECT_FALSE (juce::File ("/tmp/orvo-escape.orvo").exists());
    EXPECT_FALSE (juce::File ("~/escape.orvo").exists());
    // Where ../x would land, in capitals, if it were followed as a path: one level above the
    // preset folder.
    EXPECT_FALSE (documents.folder.getChildFile ("Zembrol").getChildFile ("X.orvo").exists());
}

// Windows opens a device for a file named CON, NUL, COM1... (whatever its extension) and cannot
// store some characters. Such names save nothing there, and everywhere else they save into the
// preset folder under a name that loads back; nothing is ever written elsewhere.
TEST_F (UserPresetsTest, NamesWindowsCannotStoreNeverWriteElsewhere)
{
    struct Case
    {
        const char* typed;
        // The name after cleaning, without extension, which must also be the one that is listed
        // and loads again.
        const char* saved;
        // True where Windows reserves the name. That holds whatever follows the first dot, so
        // Lpt9.take and aux .x count, while COM0 and CONSOLE merely look similar.
        bool deviceName;
    };
    // Dots at the end are kept but spaces are not, so "take. . " is saved as "TAKE. .". The last
    // name loses its seven forbidden characters and keeps its eight letters.
    const Case cases[] = {
        {"CON", "CON", true},           {"nul", "NUL", true},
        {"com1", "COM1", true},         {"Lpt9.take", "LPT9.TAKE", true},
        {"aux .x", "AUX .X", true},     {"COM0", "COM0", false},
        {"CONSOLE", "CONSOLE", false},  {"take.", "TAKE.", false},
        {"take. . ", "TAKE. .", false}, {"a<b>c:d\"e|f?g*h", "ABCDEFGH", false},
    };
#if JUCE_WINDOWS
    const bool windows = true;
#else
    const bool windows = false;
#endif
    for (const auto& c : cases)
    {
        const auto file = processor.getPresetState().saveUserPreset (c.typed);
        if (c.deviceName && windows)
        {
            // Both directions are refused: saving returns an empty File, and loading must fail too
            // instead of opening the device.
            EXPECT_EQ (file, juce::File()) << c.typed;
            EXPECT_FALSE (processor.getPresetState().loadUserPreset (c.saved)) << c.typed;
            continue;
        }
        EXPECT_EQ (file, presetFolder().getChildFile (juce::String (c.saved) + ".orvo")) << c.typed;
        EXPECT_TRUE (file.existsAsFile()) << c.typed;
        EXPECT_TRUE (UserPresets::listNames().contains (c.saved)) << c.typed;
        EXPECT_TRUE (processor.getPresetState().loadUserPreset (c.saved)) << c.typed;
    }

    // Runs on every platform, so on Windows it also confirms that the refused names left nothing
    // behind.
    for (const auto& entry :
         juce::RangedDirectoryIterator (documents.folder, true, "*", juce::File::findFilesAndDirectories))
    {
        const auto f = entry.getFile();
        EXPECT_TRUE (f == presetFolder().getParentDirectory() || f == presetFolder() ||
                     f.getParentDirectory() == presetFolder())
            << f.getFullPathName();
    }
}

TEST_F (UserPresetsTest, SavedPresetLoadsBackEveryParameter)
{
    setPlain (ParamIds::pitch, -7.0f);
    setPlain (ParamIds::mix, 40.0f);
    processor.getPresetState().saveUserPreset ("round trip");

    // Moves both values and the name away from what was saved, so a load that does nothing cannot
    // pass.
    setPlain (ParamIds::pitch, 2.0f);
    setPlain (ParamIds::mix, 90.0f);
    TestAccess::setPresetName (processor, "DEFAULT");

    // Asks for the cleaned name, since the save stored "round trip" in capitals.
    ASSERT_TRUE (processor.getPresetState().loadUserPreset ("ROUND TRIP"));
    EXPECT_FLOAT_EQ (plain (ParamIds::pitch), -7.0f);
    EXPECT_FLOAT_EQ (plain (ParamIds::mix), 40.0f);
    EXPECT_EQ (processor.getPresetState().getName(), "ROUND TRIP");
    EXPECT_FALSE (processor.getPresetState().isModified());
}

// A preset file follows the same rule as a saved state: a parameter without an element is not
// reset, so mix stays at 30 and does not return to its default of 100.
TEST_F (UserPresetsTest, FileWithoutSomeParamLeavesThoseParametersAsTheyWere)
{
    setPlain (ParamIds::mix, 30.0f);
    writePresetFile ("PART.orvo", pitchOnlyPreset);

    ASSERT_TRUE (processor.getPresetState().loadUserPreset ("PART"));
    EXPECT_FLOAT_EQ (plain (ParamIds::pitch), 5.0f);
    EXPECT_FLOAT_EQ (plain (ParamIds::mix), 30.0f);
}

TEST_F (UserPresetsTest, RootTagMatchesIgnoringCaseAndTheStateKeepsItsType)
{
    writePresetFile ("LOWER.orvo", "<orvo><PARAM id=\"pitch\" value=\"4\"/></orvo>");

    ASSERT_TRUE (processor.getPresetState().loadUserPreset ("LOWER"));
    EXPECT_FLOAT_EQ (plain (ParamIds::pitch), 4.0f);
    // The lower-case tag of the file must not replace the type of the live tree, which is what
    // would happen if the loaded tree were swapped in whole.
    EXPECT_EQ (processor.getValueTreeState().state.getType().toString(), "ORVO");
}

// Loading is all or nothing. The mix of 50 is valid by itself, yet it must not be applied when the
// pitch beside it is not a number, so mix stays at 80.
TEST_F (UserPresetsTest, AFileWithANonFiniteValueLoadsNothing)
{
    setPlain (ParamIds::pitch, 2.0f);
    setPlain (ParamIds::mix, 80.0f);
    TestAccess::setPresetName (processor, "BEFORE");
    writePresetFile ("NAN.orvo",
                     "<ORVO><PARAM id=\"pitch\" value=\"nan\"/><PARAM id=\"mix\" value=\"50\"/></ORVO>");

    EXPECT_FALSE (processor.getPresetState().loadUserPreset ("NAN"));
    EXPECT_FLOAT_EQ (plain (ParamIds::pitch), 2.0f);
    EXPECT_FLOAT_EQ (plain (ParamIds::mix), 80.0f);
    EXPECT_EQ (processor.getPresetState().getName(), "BEFORE");
}

TEST_F (UserPresetsTest, BadFilesLoadNothing)
{
    juce::MemoryBlock binary;
    // The length is passed explicitly because the four bytes begin with a zero, at which a plain
    // string would end. The result is 16384 bytes that are not text.
    for (int i = 0; i < 4096; ++i)
        binary.append ("\0\xff\x01\x80", 4);
    // The padding alone equals the size limit, so the tags around it push the file over. HUGE is
    // otherwise a well-formed preset, which leaves its size as the one reason to refuse it.
    const juce::String padding = juce::String::repeatedString (" ", (int)UserPresets::maxFileBytes);

    const struct
    {
        const char* name;
        juce::String text;
    } cases[] = {
        {"OTHER", "<PRESET><PARAM id=\"pitch\" value=\"5\"/></PRESET>"},
        {"BROKEN", "<ORVO><PARAM id=\"pitch\" value=\"5\"/>"},
        {"EMPTY", ""},
        {"HUGE", "<ORVO>" + padding + "<PARAM id=\"pitch\" value=\"5\"/></ORVO>"},
    };

    // Differs from the pitch of 5 in the files, so any of them being applied would show at the
    // end.
    setPlain (ParamIds::pitch, 1.0f);
    TestAccess::setPresetName (processor, "KEEP");
    for (const auto& c : cases)
    {
        writePresetFile (juce::String (c.name) + ".orvo", c.text);
        EXPECT_FALSE (processor.getPresetState().loadUserPreset (c.name)) << c.name;
    }
    // Written as raw bytes, since the text helper could not carry them; the folder exists by now
    // because the loop above created it.
    presetFolder().getChildFile ("BINARY.orvo").replaceWithData (binary.getData(), binary.getSize());
    EXPECT_FALSE (processor.getPresetState().loadUserPreset ("BINARY"));
    EXPECT_FALSE (processor.getPresetState().loadUserPreset ("MISSING"));

    EXPECT_FLOAT_EQ (plain (ParamIds::pitch), 1.0f);
    EXPECT_EQ (processor.getPresetState().getName(), "KEEP");
}
