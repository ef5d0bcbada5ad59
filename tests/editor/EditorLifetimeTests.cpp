/*
 * Checks that the processor creates an OrvoEditor, and that opening and closing it ten times
 * leaves the window count unchanged and no modal component behind. Odd rounds close the editor
 * while the save dialog is still open.
 */
#include "support/EditorFixture.h"
#include "support/TestAccess.h"

namespace
{
int openWindows()
{
    return juce::Desktop::getInstance().getNumComponents();
}
int modalComponents()
{
    return juce::ModalComponentManager::getInstance()->getNumModalComponents();
}
} // namespace

TEST_F (EditorTest, ProcessorCreatesTheOrvoEditor)
{
    std::unique_ptr<juce::AudioProcessorEditor> created (processor.createEditor());
    EXPECT_NE (dynamic_cast<OrvoEditor*> (created.get()), nullptr);
}

TEST_F (EditorTest, OpensAndClosesRepeatedlyLeavingNoWindowOrModalStateBehind)
{
    const int windowsBefore = openWindows();
    for (int round = 0; round < 10; ++round)
    {
        auto& e = open();
        e.addToDesktop (0);
        TestAccess::tick (e);
        if (round % 2 == 1)
        {
            TestAccess::openSaveDialog (e);
            ASSERT_NE (TestAccess::saveDialog (e), nullptr);
            EXPECT_EQ (modalComponents(), 1);
        }
        e.setHelpVisible (true);
        editor.reset();
        // Runs what the close left in the message queue, so late clean-up is done before the
        // counts.
        runMessageLoopBriefly();

        EXPECT_EQ (openWindows(), windowsBefore);
        EXPECT_EQ (modalComponents(), 0);
    }
}
