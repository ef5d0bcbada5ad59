#include "processor/OrvoProcessor.h"

#include <gtest/gtest.h>

TEST (Parameters, HostSeesNineParametersInIndexOrder)
{
    OrvoProcessor processor;
    const auto& params = processor.getParameters();
    ASSERT_EQ (params.size(), 9);
    const char* names[] = { "Mode", "Pitch", "Formant", "Link", "Key", "Scale", "Drive", "Mix", "Output" };
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ (params[i]->getName (64), juce::String (names[i]));
}
