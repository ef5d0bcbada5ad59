// The block length the plug-in prepares for, read from the options a host passes: hosts send it
// as a 4-byte atom:Int or an 8-byte atom:Long (Audacity does), as a maximum or only as a nominal
// length. A misread option falls back to 4096 unseen, since run splits larger blocks anyway.
#include "shells/lv2/Lv2BlockLength.h"

#include <gtest/gtest.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{
constexpr int fallback = 4096;

class BlockOptions : public testing::Test
{
protected:
    LV2_URID urid (const char* uri)
    {
        for (size_t i = 0; i < uris.size(); ++i)
            if (uris[i] == uri)
                return (LV2_URID)(i + 1);
        uris.emplace_back (uri);
        return (LV2_URID)uris.size();
    }

    LV2_Options_Option option (const char* key, const int32_t& value)
    {
        return {LV2_OPTIONS_INSTANCE, 0, urid (key), sizeof value, urid (LV2_ATOM__Int), &value};
    }

    LV2_Options_Option option (const char* key, const int64_t& value)
    {
        return {LV2_OPTIONS_INSTANCE, 0, urid (key), sizeof value, urid (LV2_ATOM__Long), &value};
    }

    // The options as a host passes them: ended by an all-zero entry.
    int read (std::vector<LV2_Options_Option> options)
    {
        options.push_back ({LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr});
        return Lv2BlockLength::fromOptions (options.data(), map, fallback);
    }

    static LV2_URID mapCallback (LV2_URID_Map_Handle handle, const char* uri)
    {
        return static_cast<BlockOptions*> (handle)->urid (uri);
    }

    std::vector<std::string> uris;
    LV2_URID_Map map{this, mapCallback};
};
} // namespace

TEST_F (BlockOptions, ReadsAFourByteMaximum)
{
    const int32_t maximum = 1024, nominal = 256;
    EXPECT_EQ (read ({option (LV2_BUF_SIZE__nominalBlockLength, nominal),
                      option (LV2_BUF_SIZE__maxBlockLength, maximum)}),
               1024);
}

TEST_F (BlockOptions, ReadsAnEightByteMaximum)
{
    const int64_t maximum = 1024, nominal = 256;
    EXPECT_EQ (read ({option (LV2_BUF_SIZE__nominalBlockLength, nominal),
                      option (LV2_BUF_SIZE__maxBlockLength, maximum)}),
               1024);
}

TEST_F (BlockOptions, TakesTheNominalLengthWhenNoMaximumIsGiven)
{
    const int32_t nominal32 = 256;
    const int64_t nominal64 = 512;
    EXPECT_EQ (read ({option (LV2_BUF_SIZE__nominalBlockLength, nominal32)}), 256);
    EXPECT_EQ (read ({option (LV2_BUF_SIZE__nominalBlockLength, nominal64)}), 512);
}

TEST_F (BlockOptions, FallsBackWithoutALength)
{
    EXPECT_EQ (Lv2BlockLength::fromOptions (nullptr, map, fallback), fallback) << "no options at all";
    EXPECT_EQ (read ({}), fallback) << "an empty list";
    const int32_t sampleRate = 48000;
    EXPECT_EQ (read ({option (LV2_BUF_SIZE__sequenceSize, sampleRate)}), fallback) << "other options only";
    const int32_t zero = 0;
    EXPECT_EQ (read ({option (LV2_BUF_SIZE__maxBlockLength, zero)}), fallback) << "a maximum of 0";
}

// A promise beyond 65536 samples is not believed: run splits whatever it gets.
TEST_F (BlockOptions, LimitsAnImplausibleMaximum)
{
    const int64_t huge = int64_t{1} << 40;
    EXPECT_EQ (read ({option (LV2_BUF_SIZE__maxBlockLength, huge)}), 65536);
}
