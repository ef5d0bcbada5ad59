#pragma once

#include "tools/ToolRunner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// A private folder per test; orvo-render runs inside it.
class RenderTool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp, because the test processes run in parallel and a name merely unused at the
        // moment could be taken by two of them.
        auto templ = juce::File::getSpecialLocation (juce::File::tempDirectory)
                         .getChildFile ("orvo-render-test-XXXXXX")
                         .getFullPathName()
                         .toStdString();
        ASSERT_NE (mkdtemp (templ.data()), nullptr);
        folder = juce::File (templ);
    }

    void TearDown() override { folder.deleteRecursively(); }

    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }
    ToolRun run (const juce::StringArray& args) const { return runTool (args, folder); }

    // Every file name in the folder, hidden ones included.
    juce::StringArray fileNames() const
    {
        juce::StringArray names;
        for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
            names.add (f.getFileName());
        names.sort (false);
        return names;
    }

    juce::File folder;
};
