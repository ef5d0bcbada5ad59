#pragma once

#include "controls/OrvoLook.h"
#include "controls/Theme.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The COLORS menu: a section header and one item per theme (ids 1 to 6), the current one ticked.
juce::PopupMenu makeColourMenu (const Theme* current);

// Opens the COLORS menu at `button` without blocking; its choice goes to `chooseTheme`.
// `theme` and `look` must be members of `editor`: the callback does nothing once it is gone.
void showColourMenu (juce::Component& button, juce::Component& editor, const Theme*& theme, OrvoLook& look);

// The menu's result: below 1 (dismissed) changes nothing; otherwise switches the window to that
// theme, writes it to the settings file at once and recolours everything.
void chooseTheme (int result, juce::Component& editor, const Theme*& theme, OrvoLook& look);
