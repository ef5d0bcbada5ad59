// SettingValues stands in for the framework's parameters wherever the engine runs without them
// (the Python module): it must hold the very floats the processor holds, or renders differ.
#include "engine/SettingValues.h"
#include "processor/FactoryPresets.h"
#include "processor/OrvoProcessor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
// Stricter than ==, which takes 0.0 and -0.0 for equal; here they differ.
bool sameBits (float a, float b)
{
    return std::memcmp (&a, &b, sizeof (float)) == 0;
}

// Every legal value, the points between steps, values beyond both ends and a few odd ones.
std::vector<float> valuesToTry (const ParameterRow& row)
{
    std::vector<float> values;
    const float span = row.maximum - row.minimum;
    // Adding a half before the cut to int rounds to the nearest count, so a quotient of 239.9999
    // still gives 240 steps.
    const int steps = (int)(span / row.step + 0.5f);
    // A row from 0 to 100 in steps of 1 gets -3 to 103.75, 535 values in all. The offsets 0.5 and
    // 0.5001 sit on and just past the midpoint, where two ways of rounding would part first.
    for (int i = -3; i <= steps + 3; ++i)
        for (const float offset : {0.0f, 0.25f, 0.5f, 0.5001f, 0.75f})
            values.push_back (row.minimum + ((float)i + offset) * row.step);
    for (const float odd : {3.14f, -7.77f, 49.6f, 1e-7f, -1e-7f, 1e9f, -1e9f})
        values.push_back (odd);
    return values;
}
} // namespace

TEST (SettingValues, HoldTheFloatsTheProcessorHoldsForEveryValueAHostSets)
{
    OrvoProcessor processor;
    auto& state = processor.getValueTreeState();
    for (const auto& row : parameterTable)
    {
        SCOPED_TRACE (row.id);
        int mismatches = 0;
        for (const float value : valuesToTry (row))
        {
            // The processor's side goes through its parameter and is read back, while storedValue
            // computes its float from the same input directly.
            setPlainValueNotifyingHost (state, row.id, value, false);
            const float held = state.getRawParameterValue (row.id)->load();
            const float stored = SettingValues::storedValue (row.parameter, value);
            // The count rises for each mismatch, but just the first five per row are printed; the
            // check after the loop still fails on the total.
            if (!sameBits (held, stored) && ++mismatches <= 5)
                ADD_FAILURE() << "set to " << value << ": the processor holds " << held << ", SettingValues "
                              << stored;
        }
        EXPECT_EQ (mismatches, 0);
    }
}

TEST (SettingValues, GiveTheProcessorsVoiceSettingsForPresetsWithOverrides)
{
    OrvoProcessor processor;
    auto& state = processor.getValueTreeState();
    SettingValues values;
    // Floats are compared by their bits, the other fields by ==.
    const auto expectSame = [&]
    {
        const VoiceSettings a = processor.makeVoiceSettings();
        const VoiceSettings b = values.voiceSettings();
        EXPECT_EQ (a.mode, b.mode);
        EXPECT_TRUE (sameBits (a.pitch, b.pitch));
        EXPECT_TRUE (sameBits (a.formant, b.formant));
        EXPECT_EQ (a.link, b.link);
        EXPECT_EQ (a.key, b.key);
        EXPECT_EQ (a.scale, b.scale);
        EXPECT_TRUE (sameBits (a.drive, b.drive));
        EXPECT_TRUE (sameBits (a.mix, b.mix));
        EXPECT_TRUE (sameBits (a.outputDb, b.outputDb));
    };
    // Before anything is set, the defaults on both sides must agree.
    expectSame();

    for (size_t p = 0; p < factoryPresets.size(); ++p)
    {
        SCOPED_TRACE (factoryPresets[p].name);
        processor.getPresetState().applyProgram ((int)p);
        // Rows that presets do not recall are left alone, so they keep what the previous round
        // gave them; this matches only if applyProgram leaves them alone as well.
        for (const auto& row : parameterTable)
            if (row.recalledByPresets)
                values.set (row.parameter, factoryPresets[p].valueOf (row.parameter));
        expectSame();

        const std::pair<Parameter, float> overrides[] = {{Parameter::key, 9.0f},
                                                         {Parameter::scale, 1.0f},
                                                         {Parameter::pitch, 2.37f},
                                                         {Parameter::mix, 33.3f}};
        for (const auto& [parameter, value] : overrides)
        {
            // Both sides get the raw value, such as 2.37, so any rounding has to come out the same
            // in each. Neither object is reset between presets, so the next round starts from
            // these overrides.
            setPlainValueNotifyingHost (state, rowOf (parameter).id, value, false);
            values.set (parameter, value);
        }
        expectSame();
    }
}
