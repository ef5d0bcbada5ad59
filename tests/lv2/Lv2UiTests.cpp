// The plug-in's own window as an LV2 host shows it: embedded in a host window through the X11 UI.
#include "Lv2TestSupport.h"
#include "Lv2Ui.h"

#include <gtest/gtest.h>

using namespace lv2Test;

TEST (Lv2Ui, OpensTheEditorInsideTheHostWindowAtItsDesignSize)
{
    Lv2Host host{bundleDir, pluginUri, sampleRate, maxBlockLength};
    ASSERT_TRUE (host.isReady());
    ASSERT_EQ (host.firstUi().first, pluginUri + ":UI");

    Lv2Ui ui{host, pluginUri};
    ASSERT_TRUE (ui.isOpen()) << "an X display is needed (run under xvfb-run)";
    ui.idle (5);
    EXPECT_EQ (ui.requestedWidth, 1040);
    EXPECT_EQ (ui.requestedHeight, 640);

    const auto output =
        host.process ({std::vector<float> (4096, 0.1f), std::vector<float> (4096, 0.1f)}, 512);
    ui.idle (5);
    EXPECT_FLOAT_EQ (output.left.back(), 0.1f);
}
