/*
 * Hands painting and clicks to the owner's callbacks, skipping unset ones.
 */
#include "editor/Overlay.h"

Overlay::~Overlay() = default;

void Overlay::mouseDown (const juce::MouseEvent&)
{
    if (onClick)
        onClick();
}

void Overlay::paint (juce::Graphics& g)
{
    if (draw)
        draw (g);
}
