// The menus and the dialog the window opens live in windows of their own: they must still be
// drawn with the window's look, not the framework's stock one.
#include "support/EditorFixture.h"
#include "support/TestAccess.h"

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

    auto* colours = opened ([&e] { TestAccess::colorButton (e).onClick(); });
    ASSERT_NE (colours, nullptr) << "the COLOR menu did not open";
    EXPECT_EQ (&colours->getLookAndFeel(), &TestAccess::look (e)) << "COLOR menu";
    const int colourRow = tallestRow (*colours);
    juce::PopupMenu::dismissAllActiveMenus();
    runMessageLoopBriefly();

    auto* presets = opened ([&e] { TestAccess::presetBox (e).showPopup(); });
    ASSERT_NE (presets, nullptr) << "the preset menu did not open";
    EXPECT_EQ (&presets->getLookAndFeel(), &TestAccess::look (e)) << "preset menu";
    // A row as tall as the preset box would draw an oversized tick beside a 13-unit text.
    EXPECT_EQ (tallestRow (*presets), colourRow);
    EXPECT_LT (colourRow, TestAccess::presetBox (e).getHeight());
}

TEST_F (EditorPopupTest, SaveDialogWritesItsTitleTextAndNameInTheEmbeddedFaces)
{
    auto& e = open();
    TestAccess::openSaveDialog (e);
    ASSERT_NE (TestAccess::saveDialog (e), nullptr);
    auto& look = TestAccess::saveDialog (e)->getLookAndFeel();
    EXPECT_EQ (&look, &TestAccess::look (e));
    EXPECT_EQ (look.getAlertWindowTitleFont().getTypefacePtr(), TestAccess::typefaces (e)[interExtraBold]);
    EXPECT_EQ (look.getAlertWindowMessageFont().getTypefacePtr(),
               TestAccess::typefaces (e)[spaceMonoRegular]);
    auto* name = TestAccess::saveDialog (e)->getTextEditor ("name");
    ASSERT_NE (name, nullptr);
    EXPECT_EQ (name->getFont().getTypefacePtr(), TestAccess::typefaces (e)[spaceMonoRegular]);
    for (auto* child : TestAccess::saveDialog (e)->getChildren())
    {
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
        {
            EXPECT_EQ (&button->getLookAndFeel(), &TestAccess::look (e)) << button->getButtonText();
        }
    }
    TestAccess::finishSaveDialog (e, 0);
}
