#include "controls/ControlsFixture.h"
#include "controls/Theme.h"
#include "processor/OrvoProcessor.h"
#include "processor/UserPresets.h"
#include "support/ParameterAccess.h"
#include "support/TemporaryDocumentsFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace
{
const char* const pitchPreset = "<?xml version=\"1.0\"?>\n<ORVO><PARAM id=\"pitch\" value=\"7\"/></ORVO>\n";

class HostileFiles : public testing::Test
{
protected:
    HostileFiles()
    {
        processor.getPresetState().applyProgram (9);
        setPlainValue (processor, "mix", 71.0f);
        folder.createDirectory();
        home.createDirectory();
    }

    juce::MemoryBlock saved()
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        return block;
    }

    // Every file and folder below the documents folder and the outside folder.
    juce::StringArray everything() const
    {
        juce::StringArray paths;
        for (const auto& root : {documents.folder, home})
            for (const auto& entry :
                 juce::RangedDirectoryIterator (root, true, "*", juce::File::findFilesAndDirectories))
                paths.add (entry.getFile().getFullPathName());
        paths.sort (false);
        return paths;
    }

    TemporaryDocumentsFolder documents;
    const juce::File folder = getUserPresetFolder();
    const juce::File home = documents.folder.getSiblingFile (documents.folder.getFileName() + "-outside");
    OrvoProcessor processor;

public:
    ~HostileFiles() override { home.deleteRecursively(); }
};

// Hundreds of megabytes that begin like a preset: refused by size, before a byte is read.
TEST_F (HostileFiles, EnormousFileIsRefusedWithoutBeingRead)
{
    const auto file = UserPresets::fileFor ("HUGE");
    ASSERT_TRUE (file.replaceWithText (pitchPreset));
    std::filesystem::resize_file (file.getFullPathName().toStdString(), 300u << 20);
    const auto before = saved();

    EXPECT_FALSE (processor.getPresetState().loadUserPreset ("HUGE"));
    EXPECT_EQ (saved(), before);
    EXPECT_TRUE (UserPresets::listNames().contains ("HUGE"));
    file.deleteFile();
}

// Opening a pipe for reading would wait for a writer that never comes.
TEST_F (HostileFiles, PipeNamedLikeAPresetNeverBlocks)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows keeps named pipes out of the file system: no folder can hold one";
#else
    const auto pipe = UserPresets::fileFor ("PIPE");
    ASSERT_EQ (mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    const auto before = saved();

    EXPECT_FALSE (processor.getPresetState().loadUserPreset ("PIPE"));
    EXPECT_EQ (saved(), before);
#endif
}

TEST_F (HostileFiles, NamesThatLeadOutsideTheFolderLoadNothing)
{
    ASSERT_TRUE (home.getChildFile ("OUTSIDE.orvo").replaceWithText (pitchPreset));
    ASSERT_TRUE (folder.getParentDirectory().getChildFile ("UP.orvo").replaceWithText (pitchPreset));
    const auto before = saved();
    const juce::String outside = "../../../" + home.getFileName() + "/OUTSIDE";

    for (const auto& name : {outside, juce::String ("../UP"), home.getChildFile ("OUTSIDE").getFullPathName(),
                             juce::String ("~/OUTSIDE"), juce::String ("sub/../../UP")})
    {
        EXPECT_FALSE (processor.getPresetState().loadUserPreset (name)) << name;
        EXPECT_EQ (saved(), before) << name;
    }
}

// Separators, dots, control characters, escapes, very long and non-ASCII names: whatever is
// written lands directly in the preset folder, nothing else anywhere, and every name reads back.
TEST_F (HostileFiles, OddNamesWriteOnlyIntoThePresetFolder)
{
    const auto before = everything();
    const juce::String names[] = {
        "a/b",
        "..\\..\\x",
        "../../../../../../tmp/orvo-escape",
        "..",
        ".",
        juce::String::charToString (1) + juce::String::charToString (2) + juce::String::charToString (0x7f),
        "line\nbreak",
        "tab\tname",
        juce::String::charToString (0x1b) + "[31mRED",
        juce::String::repeatedString ("LONG", 2000),
        juce::String::repeatedString (juce::CharPointer_UTF8 ("\xe2\x82\xac"), 200),
        juce::CharPointer_UTF8 ("\xc3\x84\xc3\x96\xc3\x9c \xe2\x82\xac"),
    };
    int savedCount = 0;
    for (const auto& name : names)
    {
        const auto file = processor.getPresetState().saveUserPreset (name);
        if (file == juce::File())
            continue;
        ++savedCount;
        EXPECT_EQ (file.getParentDirectory(), folder) << name;
        EXPECT_TRUE (processor.getPresetState().loadUserPreset (file.getFileNameWithoutExtension())) << name;
    }

    for (const auto& path : everything())
    {
        if (!before.contains (path))
        {
            EXPECT_EQ (juce::File (path).getParentDirectory(), folder) << path;
        }
    }
    EXPECT_GE (savedCount, 9) << "most names have something legal left to save under";
    EXPECT_FALSE (juce::File ("/tmp/orvo-escape.orvo").exists());
    for (const auto& listed : UserPresets::listNames())
        EXPECT_NE (UserPresets::fileFor (listed), juce::File()) << listed;
}

// Saving over a preset that is a link replaces the link, never the file it points to.
TEST_F (HostileFiles, SavingOverALinkLeavesItsTargetAlone)
{
#ifdef _WIN32
    GTEST_SKIP() << "creating a symbolic link on Windows needs a privilege that users do not have";
#endif
    const auto target = home.getChildFile ("TARGET.orvo");
    ASSERT_TRUE (target.replaceWithText (pitchPreset));
    const auto targetText = target.loadFileAsString();
    const auto link = UserPresets::fileFor ("LINK");
    ASSERT_TRUE (target.createSymbolicLink (link, false));

    EXPECT_EQ (processor.getPresetState().saveUserPreset ("LINK"), link);
    EXPECT_EQ (target.loadFileAsString(), targetText);
    EXPECT_FALSE (link.isSymbolicLink());
}
// A damaged settings file would stall or crash the framework's parser when a window opens; it is
// dropped instead, the theme falls back to GOLD and the next choice is stored as usual.
TEST (HostileSettings, DamagedSettingsFileFallsBackAndIsReplaced)
{
    const juce::String damaged[] = {
        "<PROPERTIES><?x?>a<VALUE name=\"theme\" val=\"3\"/></PROPERTIES>",
        "<PROPERTIES>" + juce::String::repeatedString ("<A>", 100000) + "</PROPERTIES>",
    };
    for (const auto& text : damaged)
    {
        TemporaryHome home;
        ASSERT_TRUE (home.settingsFile().getParentDirectory().createDirectory());
        ASSERT_TRUE (home.settingsFile().replaceWithText (text));
        EXPECT_EQ (loadSavedTheme(), &themes[0]);
        saveThemeIndex (4);
        EXPECT_EQ (loadSavedTheme(), &themes[4]);
    }
}
} // namespace
