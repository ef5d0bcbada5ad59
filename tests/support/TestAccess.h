#pragma once

#include "processor/OrvoProcessor.h"

// The one door through which tests set state that no host or user sets directly. Each class
// it opens names it as a friend; nothing outside the tests defines it.
struct TestAccess
{
    static void setKeyMessage (OrvoProcessor& processor, const juce::String& message)
    {
        processor.keyMessage = message;
    }

    // The name alone, as if the parameters had been edited after choosing that preset.
    static void setPresetName (OrvoProcessor& processor, const juce::String& name)
    {
        processor.presets.name = name;
    }
};
