// run() under a host's eye: no allocation and no lock, also in the blocks where the host moves
// control ports, switches bypass or passes a block longer than the plug-in's own buffers.
#include "Lv2TestSupport.h"
#include "support/AllocationCounter.h"
#include "support/LockCounter.h"

#include <gtest/gtest.h>

using namespace lv2Test;

TEST (Lv2RealTime, RunNeitherAllocatesNorLocksWhilePortsChange)
{
    // With no block length promised the plug-in works in parts of its own default size.
    for (const auto options : {Lv2Host::BlockOptions::int32, Lv2Host::BlockOptions::none})
    {
        Lv2Host host{bundleDir, pluginUri, sampleRate, 8192, options};
        ASSERT_TRUE (host.isReady());
        long allocations = 0, locks = 0;
        for (int block = 0; block < 48; ++block)
        {
            host.setControl ("pitch", (float)(block % 25 - 12));
            host.setControl ("formant", (float)(block % 7) * 0.5f);
            if (block % 5 == 0)
                host.setControl ("mode", (float)(block / 5 % 3));
            if (block % 8 == 0)
                host.setEnabled (block % 16 != 0);
            const uint32_t length = block % 6 == 0 ? 8192 : 1 + (uint32_t)(block * 37 % 600);
            AllocationCounter allocationCounter;
            LockCounter lockCounter;
            host.runOnce (length);
            allocations += allocationCounter.count();
            locks += lockCounter.count();
        }
        EXPECT_EQ (allocations, 0);
        EXPECT_EQ (locks, 0);
        EXPECT_FLOAT_EQ (savedSetting (host, "pitch"), 10.0f) << "the port changes took effect";
    }
}
