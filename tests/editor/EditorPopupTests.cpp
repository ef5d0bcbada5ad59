// The menus and the dialog the window opens live in windows of their own: they must still be
// drawn with the window's look, not the framework's stock one.
#include "support/EditorFixture.h"

#include <functional>

namespace
{
class EditorPopupTest : public EditorTest
{
protected:
    // The window that `show` put on the desktop, or nothing.
    static juce::Component* opened (const std::function<void()>& show)
    {
        auto& desktop = juce::Desktop::getInstance();
        const int before = desktop.getNumComponents();
        show();
        return desktop.getNumComponents() > before ? desktop.getComponent (desktop.getNumComponents() - 1)
                                                   : nullptr;
    }

    // The tallest row of an open menu window.
    static int tallestRow (juce::Component& menu)
    {
        int tallest = 0;
        for (auto* row : menu.getChildren())
            tallest = juce::jmax (tallest, row->getHeight());
        return tallest;
    }

    void TearDown() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        runMessageLoopBriefly();
    }
};
} // namespace

TEST_F (EditorPopupTest, BothMenusWearTheWindowsLookWithRowsOfOneHeight)
{
    auto& e = open();
    e.addToDesktop (0);

    auto* colours = opened ([&e] { e.colorButton.onClick(); });
    ASSERT_NE (colours, nullptr) << "the COLOR menu did not open";
    EXPECT_EQ (&colours->getLookAndFeel(), &e.look) << "COLOR menu";
    const int colourRow = tallestRow (*colours);
    juce::PopupMenu::dismissAllActiveMenus();
    runMessageLoopBriefly();

    auto* presets = opened ([&e] { e.presetBox.showPopup(); });
    ASSERT_NE (presets, nullptr) << "the preset menu did not open";
    EXPECT_EQ (&presets->getLookAndFeel(), &e.look) << "preset menu";
    // A row as tall as the preset box would draw an oversized tick beside a 13-unit text.
    EXPECT_EQ (tallestRow (*presets), colourRow);
    EXPECT_LT (colourRow, e.presetBox.getHeight());
}

TEST_F (EditorPopupTest, SaveDialogWritesItsTitleTextAndNameInTheEmbeddedFaces)
{
    auto& e = open();
    e.openSaveDialog();
    ASSERT_NE (e.saveDialog, nullptr);
    auto& look = e.saveDialog->getLookAndFeel();
    EXPECT_EQ (&look, &e.look);
    EXPECT_EQ (look.getAlertWindowTitleFont().getTypefacePtr(), e.typefaces[interExtraBold]);
    EXPECT_EQ (look.getAlertWindowMessageFont().getTypefacePtr(), e.typefaces[spaceMonoRegular]);
    auto* name = e.saveDialog->getTextEditor ("name");
    ASSERT_NE (name, nullptr);
    EXPECT_EQ (name->getFont().getTypefacePtr(), e.typefaces[spaceMonoRegular]);
    for (auto* child : e.saveDialog->getChildren())
    {
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
        {
            EXPECT_EQ (&button->getLookAndFeel(), &e.look) << button->getButtonText();
        }
    }
    e.finishSaveDialog (0);
}
