#pragma once

#include "editor/OrvoEditor.h"
#include "processor/OrvoProcessor.h"
#include "support/TemporaryDocumentsFolder.h"
#include "support/TestAccess.h"

#include <gtest/gtest.h>

#include <memory>

// A processor and its editor with the documents folder in a fresh temporary place. The editor's
// timer is never left to the message loop: tests call `tick` instead.
class EditorTest : public testing::Test
{
protected:
    OrvoEditor& open()
    {
        editor = std::make_unique<OrvoEditor> (processor);
        // Hit tests only find the children of a visible component; no window is opened.
        editor->setVisible (true);
        return *editor;
    }

    void tick() { TestAccess::tick (*editor); }

    void setPlain (const char* id, float value)
    {
        const auto& range = processor.getValueTreeState().getParameterRange (id);
        processor.getValueTreeState().getParameter (id)->setValueNotifyingHost (range.convertTo0to1 (value));
    }

    float plain (const char* id) { return processor.getValueTreeState().getRawParameterValue (id)->load(); }

    void writePresetFile (const juce::String& fileName, const juce::String& text)
    {
        getUserPresetFolder().createDirectory();
        ASSERT_TRUE (getUserPresetFolder().getChildFile (fileName).replaceWithText (text));
    }

    // Lets queued callbacks (modal results, async button clicks) run.
    static void runMessageLoopBriefly() { juce::MessageManager::getInstance()->runDispatchLoopUntil (30); }

    TemporaryDocumentsFolder documents;
    OrvoProcessor processor;
    std::unique_ptr<OrvoEditor> editor;
};
