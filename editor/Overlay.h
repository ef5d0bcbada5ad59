#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// A sheet whose drawing and click are supplied by its owner. It keeps the framework's default of
// intercepting clicks, so while it is shown nothing beneath it can be clicked.
struct Overlay : public juce::Component
{
    ~Overlay() override;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics& g) override;

    std::function<void (juce::Graphics&)> draw;
    std::function<void()> onClick;

    JUCE_LEAK_DETECTOR (Overlay)
};
