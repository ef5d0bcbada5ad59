/*
 * Builds the plug-in's window, keeps it in step with the processor and turns clicks into processor
 * calls. Controls are placed in a fixed design space and one scale, set in resized(), maps them to
 * the real window. A timer polls the processor and refreshes the meter, pills, listen button,
 * preset box and status line, while the knobs follow their parameters through their own
 * attachments. Preset choices and the save dialog go to the processor's preset state, and the list
 * is rebuilt when the shown name no longer matches it. The dialog runs without blocking, so its
 * result arrives in a later callback that has to check what still exists.
 */
#include "editor/OrvoEditor.h"

#include "controls/ColourMenu.h"
#include "controls/HelpSheet.h"
#include "engine/KeyDecision.h"
#include "processor/FactoryPresets.h"
#include "processor/UserPresets.h"

namespace
{
// The tick also sets the time axis of the meter: 90 history slots at 33 ms are about 2.97 seconds,
// so another interval stretches or shortens the graph.
constexpr int timerIntervalMs = 33;
// Both limits have the same ratio, 780 / 480 = 2080 / 1280 = 1.625. Change width and height
// together, because the constrainer also holds a fixed aspect ratio.
constexpr int minWidth = 780;
constexpr int minHeight = 480;
constexpr int maxWidth = 2080;
constexpr int maxHeight = 1280;
constexpr double aspectRatio = (double)OrvoEditor::designWidth / OrvoEditor::designHeight;
constexpr float dimmedAlpha = 0.35f;
// In design units; must cover the rectangle in which paint() draws the status text, or a changed
// line is only partly redrawn.
constexpr int statusStripHeight = 48;

const char* const listeningTail = "   LISTENING: PLAY A SUNG PART FOR 6 SECONDS, IT SETS THE KEY FOR SNAP";

const juce::String versionText = JucePlugin_VersionString;

// The status line names a mode or scale by its parameter choice, in capitals.
juce::String choiceWord (Parameter parameter, int32_t engineValue)
{
    // A value that matches no choice gives a negative index and so an empty word, never an access
    // outside the table.
    const int index = choiceIndexOf (parameter, engineValue);
    return index < 0 ? juce::String() : juce::String (rowOf (parameter).choices[index].text).toUpperCase();
}

// The knob row is filled from the left: each knob takes up to its width of what is left.
constexpr int knobRowX = 444;
constexpr int knobRowY = 168;
constexpr int knobRowWidth = 572;
constexpr int knobWidth = 114;
constexpr int knobHeight = 190;
} // namespace

// Children are added before setSize(), because that call runs resized(), which sets the scale and
// transforms the children present at that time. The timer starts last, when everything its
// callback touches is set up.
OrvoEditor::OrvoEditor (OrvoProcessor& processorToShow)
    : juce::AudioProcessorEditor (processorToShow), processor (processorToShow),
      typefaces (createTypefaces()), theme (loadSavedTheme()), look (typefaces, &theme),
      meter (typefaces, &theme),
      pitchKnob (processor.getParameterFor (Parameter::pitch), "PITCH", typefaces, &theme),
      formantKnob (processor.getParameterFor (Parameter::formant), "FORMANT", typefaces, &theme),
      driveKnob (processor.getParameterFor (Parameter::drive), "DRIVE", typefaces, &theme),
      mixKnob (processor.getParameterFor (Parameter::mix), "MIX", typefaces, &theme),
      outputKnob (processor.getParameterFor (Parameter::output), "OUTPUT", typefaces, &theme),
      modePills (processor.getParameterFor (Parameter::mode), "MODE", typefaces, &theme),
      linkPills (processor.getParameterFor (Parameter::link), "LINK", typefaces, &theme),
      keyPills (processor.getParameterFor (Parameter::key), "KEY (SNAP)", typefaces, &theme),
      scalePills (processor.getParameterFor (Parameter::scale), "SCALE (SNAP)", typefaces, &theme),
      helpButton ("i"), saveButton ("SAVE"), listenButton ("LISTEN"), colorButton ("COLOR")
{
    setLookAndFeel (&look);

    for (auto* control : std::initializer_list<juce::Component*>{
             &meter, &pitchKnob, &formantKnob, &driveKnob, &mixKnob, &outputKnob, &modePills, &linkPills,
             &keyPills, &scalePills, &presetBox, &helpButton, &saveButton, &listenButton, &colorButton})
        addAndMakeVisible (control);

    // The list is filled without notifications, so opening the window does not load a preset.
    refreshPresetList();
    presetBox.onChange = [this] { presetChosen(); };

    // A click must not flip the button by itself: setHelpVisible() sets its state, so it is also
    // right when the help is closed by a click on the sheet.
    helpButton.setClickingTogglesState (false);
    helpButton.onClick = [this] { setHelpVisible (!helpVisible); };
    saveButton.onClick = [this] { openSaveDialog(); };
    listenButton.onClick = [this] { processor.requestListen(); };
    colorButton.onClick = [this] { showColourMenu (colorButton, *this, theme, look); };

    overlay.draw = [this] (juce::Graphics& g)
    {
        // The targets must stay in the order of `helpCards`, since card and control are matched by
        // position only. Scale and theme are read at each paint, so the sheet follows resizing and
        // theme changes.
        drawHelpSheet (g, uiScale, *theme, typefaces,
                       {&meter, &pitchKnob, &formantKnob, &driveKnob, &mixKnob, &outputKnob, &modePills,
                        &linkPills, &keyPills, &scalePills});
    };
    overlay.onClick = [this] { setHelpVisible (false); };
    addChildComponent (overlay);

    setResizable (true, true);
    setResizeLimits (minWidth, minHeight, maxWidth, maxHeight);
    getConstrainer()->setFixedAspectRatio (aspectRatio);
    setSize (designWidth, designHeight);

    startTimer (timerIntervalMs);
}

// The timer stops first so that no tick meets a half-dismantled editor. The dialog closes while
// `look`, which it uses, still exists, and the editor then lets go of `look` before that member is
// destroyed.
OrvoEditor::~OrvoEditor()
{
    stopTimer();
    closeSaveDialog();
    setLookAndFeel (nullptr);
}

//==============================================================================
void OrvoEditor::paint (juce::Graphics& g)
{
    const Theme& t = *theme;
    // Filled before the transform is added, so the background covers the whole window; everything
    // drawn below is in design units.
    g.fillAll (t.background);
    g.addTransform (juce::AffineTransform::scale (uiScale));

    g.setColour (t.text);
    g.setFont (makeFont (typefaces[interExtraBold], 30.0f));
    g.drawText ("ORVO", juce::Rectangle<float> (76.0f, 0.0f, 110.0f, 80.0f), juce::Justification::centredLeft,
                true);

    g.setColour (t.textFaint);
    g.setFont (makeFont (typefaces[spaceMonoRegular], 11.0f));
    g.drawText ("VOICE SHIFTER  " + versionText, juce::Rectangle<float> (176.0f, 8.0f, 200.0f, 80.0f),
                juce::Justification::centredLeft, true);

    g.setColour (t.textDim);
    g.setFont (makeFont (typefaces[spaceMonoRegular], 12.0f));
    g.drawText (statusText, juce::Rectangle<float> (24.0f, 592.0f, 992.0f, 48.0f),
                juce::Justification::centredLeft, true);
}

// The bounds of every control in design units, before scaling. A new control needs an entry here
// as well as in the constructor's list, or it gets no size. The overlay is left out because it
// takes the window's own bounds.
std::vector<OrvoEditor::Placement> OrvoEditor::designLayout()
{
    std::vector<Placement> layout = {
        {&helpButton, {24, 22, 36, 36}},    {&presetBox, {376, 20, 230, 40}},
        {&saveButton, {616, 20, 90, 40}},   {&listenButton, {716, 20, 190, 40}},
        {&colorButton, {916, 20, 100, 40}}, {&meter, {24, 92, 400, 500}},
        {&modePills, {444, 92, 327, 70}},   {&linkPills, {787, 92, 229, 70}},
        {&keyPills, {444, 368, 572, 112}},  {&scalePills, {444, 480, 382, 112}},
    };

    // The knobs start at 444, 558, 672, 786 and 900, and 2 of the 572 units stay free. With a knob
    // width of 120 the fifth would shrink to the remaining 92 instead of running past the row's
    // right edge at 1016.
    int x = knobRowX;
    int left = knobRowWidth;
    for (auto* knob : {&pitchKnob, &formantKnob, &driveKnob, &mixKnob, &outputKnob})
    {
        const int width = juce::jmin (left, knobWidth);
        layout.push_back ({knob, {x, knobRowY, width, knobHeight}});
        x += width;
        left -= width;
    }
    return layout;
}

void OrvoEditor::resized()
{
    // The width alone decides the scale; this fits the height too because the constrainer keeps
    // the aspect ratio fixed.
    uiScale = (float)getWidth() / (float)designWidth;

    for (const auto& placement : designLayout())
        placement.control->setBounds (placement.bounds);

    // The corner resizer stays in window units so that it sits at the window's corner at every
    // size; the overlay scales its own drawing.
    const auto scale = juce::AffineTransform::scale (uiScale);
    for (auto* child : getChildren())
        if (child != &overlay && child != resizableCorner.get() && child->getTransform() != scale)
            child->setTransform (scale);

    overlay.setBounds (getLocalBounds());
}

// The pointer changes first because applyColours() reads the theme through it. The look and feel
// change then reaches all children, so those that copied colours can fetch them again. The theme
// must outlive the editor, as the entries of `themes` do.
void OrvoEditor::showTheme (const Theme* themeToShow)
{
    theme = themeToShow;
    look.applyColours();
    sendLookAndFeelChange();
}

void OrvoEditor::setHelpVisible (bool show)
{
    helpVisible = show;
    helpButton.setToggleState (show, juce::dontSendNotification);
    overlay.setVisible (show);
    if (show)
        overlay.toFront (false);
    // Raised after the overlay, so the button stays visible and clickable above the sheet and can
    // close it.
    helpButton.toFront (false);
}

//==============================================================================
void OrvoEditor::timerCallback()
{
    // Runs every tick, even when nothing has changed, so the steps after the meter should stay
    // cheap and repaint only on a difference.
    updateMeter();
    for (auto* pills : {&modePills, &linkPills, &keyPills, &scalePills})
        pills->refresh();
    updateSnapRowsAlpha();
    updateListenButton();
    updatePresetBoxText();
    updateStatusLine();
}

// Adds a reading even when no pitch is present, so the history keeps moving at a steady pace
// through pauses.
void OrvoEditor::updateMeter()
{
    const auto& engine = processor.getEngine();
    meter.addReading (engine.pitchPresent.load(), engine.sungNote.load(), engine.outputNote.load());
}

void OrvoEditor::updateSnapRowsAlpha()
{
    // Key and scale count only in snap mode; elsewhere their rows are dimmed but can still be
    // clicked. An alpha of 0.35 is kept as 89 / 255 = 0.349, so an exact comparison would differ
    // on every tick and set it again. Testing one row is enough, as both are set together.
    const float target = processor.makeVoiceSettings().mode == VoiceMode::snap ? 1.0f : dimmedAlpha;
    // The component keeps its alpha in eight bits, so compare with the nearest step.
    if (std::abs (keyPills.getAlpha() - target) > 0.5f / 255.0f)
    {
        keyPills.setAlpha (target);
        scalePills.setAlpha (target);
    }
}

void OrvoEditor::updateListenButton()
{
    const bool busy = processor.isListenBusy();
    listenButton.setToggleState (busy, juce::dontSendNotification);
    // The percentage is cut, not rounded: a progress of 0.999 shows 99%.
    listenButton.setButtonText (
        busy ? "LISTENING " + juce::String ((int)(processor.getListenProgress() * 100.0f)) + "%" : "LISTEN");
}

// Compares the text shown with the text wanted, so a preset changed from outside the window is
// noticed too, and the list is rebuilt only on a difference.
void OrvoEditor::updatePresetBoxText()
{
    const bool modified = processor.getPresetState().isModified();
    const juce::String name = processor.getPresetState().getName();
    const juce::String display = modified ? name + " *" : name;
    if (presetBox.getText() == display)
        return;

    refreshPresetList();
    // The starred text matches no item, which leaves nothing selected. Picking the same preset
    // again therefore counts as a change and reloads it, dropping the edits.
    if (modified)
        presetBox.setText (display, juce::dontSendNotification);
}

juce::String OrvoEditor::makeStatusText() const
{
    const auto settings = processor.makeVoiceSettings();
    const auto& engine = processor.getEngine();

    juce::String line = choiceWord (Parameter::mode, (int32_t)settings.mode);
    if (settings.mode == VoiceMode::snap)
        line << "  " << noteNames[(size_t)settings.key] << " "
             << choiceWord (Parameter::scale, (int32_t)settings.scale);
    // A note about the audio device takes the place of the delay. Otherwise the latency is rounded
    // to whole milliseconds: 2048 samples at 48000 Hz are 42.67, shown as 43.
    if (processor.getAudioDeviceNote().isNotEmpty())
        line << "   " << processor.getAudioDeviceNote();
    else
        line << "   DELAY " << juce::roundToInt (engine.getLatencySamples() * 1000.0 / engine.getSampleRate())
             << " MS";

    // While listening runs, its hint hides any key message, which can appear again afterwards.
    if (processor.isListenBusy())
        line << listeningTail;
    else if (processor.getKeyMessage().isNotEmpty())
        line << "   " << processor.getKeyMessage();
    return line;
}

void OrvoEditor::updateStatusLine()
{
    statusText = makeStatusText();
    if (statusText == shownStatusText)
        return;

    // Only the bottom strip is redrawn. At a scale of 1.5 it is 72 + 2 = 74 pixels high, the 2
    // covering rounding at the edge.
    const int strip = juce::jmin (getHeight(), juce::roundToInt (uiScale * (float)statusStripHeight) + 2);
    repaint (0, getHeight() - strip, getWidth(), strip);
    shownStatusText = statusText;
}

//==============================================================================
void OrvoEditor::refreshPresetList()
{
    // Rebuilt as a whole, because a user preset's id is just its position in the names listed here
    // and shifts when presets come or go.
    presetBox.clear (juce::dontSendNotification);
    presetBox.addSectionHeading ("BUILT IN");
    for (int program = 0; program < PresetItemIds::numBuiltIn; ++program)
        presetBox.addItem (factoryPresets[(size_t)program].name, PresetItemIds::forProgram (program));

    const auto names = UserPresets::listNames();
    if (!names.isEmpty())
    {
        presetBox.addSectionHeading ("YOURS");
        for (int index = 0; index < names.size(); ++index)
            presetBox.addItem (names[index], PresetItemIds::forUserPreset (index));
    }

    // Every match is selected in turn, so a user preset wins over a built-in one of the same name.
    const juce::String current = processor.getPresetState().getName();
    for (int i = 0; i < presetBox.getNumItems(); ++i)
        if (presetBox.getItemText (i) == current)
            presetBox.setSelectedId (presetBox.getItemId (i), juce::dontSendNotification);

    // The current name may be in neither group. Showing it as plain text keeps it visible and
    // stops updatePresetBoxText() from rebuilding the list on every tick.
    if (presetBox.getSelectedId() == 0)
        presetBox.setText (current, juce::dontSendNotification);
}

void OrvoEditor::presetChosen()
{
    // An id of 0 means free text with no item behind it. User presets are loaded by name rather
    // than by id, since the id only gives a place in the list.
    const int id = presetBox.getSelectedId();
    if (id <= 0)
        return;
    if (PresetItemIds::isBuiltIn (id))
        processor.getPresetState().applyProgram (PresetItemIds::programOf (id));
    else if (PresetItemIds::isUserPreset (id))
        processor.getPresetState().loadUserPreset (presetBox.getItemText (presetBox.getSelectedItemIndex()));
}

// Opens at most one dialog and returns at once; the name is handled in finishSaveDialog() when a
// button ends the modal state.
void OrvoEditor::openSaveDialog()
{
    if (saveDialog != nullptr)
        return;

    saveDialog =
        std::make_unique<juce::AlertWindow> ("SAVE PRESET", "Name it. It shows up under YOURS in every Orvo.",
                                             juce::MessageBoxIconType::NoIcon, this);
    // The dialog is a window of its own, not a child of the editor, so it does not inherit the
    // look.
    saveDialog->setLookAndFeel (&look);

    const juce::String current = processor.getPresetState().getName();
    // Only a current name starting with "MY " is offered again, so MY CHOIR comes back as it is,
    // while any other name gives the suggestion MY ORVO.
    saveDialog->addTextEditor ("name", current.startsWith ("MY ") ? current : juce::String ("MY ORVO"), {},
                               false);
    saveDialog->addButton ("SAVE", 1, juce::KeyPress (juce::KeyPress::returnKey));
    saveDialog->addButton ("CANCEL", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    // The result belongs to this dialog only: one ended and deleted early must not close a later one.
    juce::Component::SafePointer<OrvoEditor> editor (this);
    juce::Component::SafePointer<juce::AlertWindow> dialog (saveDialog.get());
    // The callback runs later from the message loop, when the window may be closed already, hence
    // the weak pointers instead of `this`. The last argument keeps the framework from deleting the
    // dialog, which `saveDialog` owns.
    saveDialog->enterModalState (true,
                                 juce::ModalCallbackFunction::create (
                                     [editor, dialog] (int result)
                                     {
                                         if (auto* e = editor.getComponent();
                                             e != nullptr && dialog != nullptr)
                                             e->finishSaveDialog (result);
                                     }),
                                 false);

    // The framework would focus the SAVE button; the name is what the user types first.
    if (auto* nameField = saveDialog->getTextEditor ("name"))
        nameField->grabKeyboardFocus();
}

void OrvoEditor::finishSaveDialog (int result)
{
    if (saveDialog == nullptr)
        return;

    // The text must be read before closeSaveDialog(), which destroys the field holding it.
    const auto typed = saveDialog->getTextEditorContents ("name");
    closeSaveDialog();
    if (result != 1)
        return;

    // An empty File means nothing was saved, and the list then stays as it is.
    if (processor.getPresetState().saveUserPreset (typed) != juce::File())
        refreshPresetList();
}

// Shared by the normal end and the destructor. After a button press the dialog is no longer modal,
// so only the clean-up below remains; with no dialog it does nothing.
void OrvoEditor::closeSaveDialog()
{
    if (saveDialog == nullptr)
        return;
    // Ending the modal state first makes the pending callback run (later) with CANCEL's result,
    // and the dialog is already gone by then.
    if (saveDialog->isCurrentlyModal (false))
        saveDialog->exitModalState (0);
    saveDialog->setLookAndFeel (nullptr);
    saveDialog.reset();
}
