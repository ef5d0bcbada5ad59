// Settings as an LV2 host keeps them: control ports, state saved and restored through the state
// interface, presets applied by lilv from the bundle, and broken state handed back by a host.
#include "Lv2TestSupport.h"
#include "processor/FactoryPresets.h"

#include <gtest/gtest.h>
#include <lv2/atom/atom.h>
#include <lv2/state/state.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

using namespace lv2Test;

namespace
{
const Lv2Host::Stereo silentBlock{std::vector<float> (maxBlockLength), std::vector<float> (maxBlockLength)};

Lv2Host::Property textProperty (const std::string& key, const std::string& text)
{
    std::vector<char> bytes (text.begin(), text.end());
    bytes.push_back ('\0');
    return {key, LV2_ATOM__String, bytes};
}
} // namespace

class Lv2State : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE (host.isReady()); }

    void setAndRun (const std::string& symbol, float value)
    {
        host.setControl (symbol, value);
        run();
    }
    void run() { host.process (silentBlock, maxBlockLength); }

    Lv2Host host{bundleDir, pluginUri, sampleRate, maxBlockLength};
};

// A port's value is snapped and limited as the parameter itself would be.
TEST_F (Lv2State, PortValuesBecomeTheParametersLegalValues)
{
    const struct
    {
        const char* symbol;
        float portValue, setting;
    } cases[] = {
        {"pitch", 7.0f, 7.0f},      {"pitch", 3.14f, 3.1f},   {"mix", 49.6f, 50.0f}, {"mix", 140.0f, 100.0f},
        {"mode", 1.0f, 1.0f},       {"mode", 7.0f, 2.0f},     {"key", 9.0f, 9.0f},   {"link", 1.0f, 1.0f},
        {"output", -30.0f, -12.0f}, {"formant", NAN, -12.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.symbol << " = " << c.portValue);
        setAndRun (c.symbol, c.portValue);
        EXPECT_FLOAT_EQ (savedSetting (host, c.symbol), c.setting);
    }
}

TEST_F (Lv2State, SavedStateRestoresEveryParameterAndThePortsWinAfterwards)
{
    setAndRun ("pitch", 5.0f);
    setAndRun ("mix", 40.0f);
    const auto saved = host.saveState();
    const std::string savedText = savedStateString (host);

    setAndRun ("pitch", -3.0f);
    setAndRun ("mix", 100.0f);
    ASSERT_NE (savedStateString (host), savedText);

    // The ports keep -3 and 70 after the restore, as a host's generic controls would: the restored
    // settings stay, however many blocks run, even over a port moved just before the restore.
    host.setControl ("mix", 70.0f);
    EXPECT_EQ (host.restoreState (saved), LV2_STATE_SUCCESS);
    run();
    run();
    EXPECT_EQ (savedStateString (host), savedText);
    EXPECT_FLOAT_EQ (savedSetting (host, "pitch"), 5.0f);

    setAndRun ("pitch", 2.0f);
    EXPECT_FLOAT_EQ (savedSetting (host, "pitch"), 2.0f) << "a port the host moves after the restore wins";
    EXPECT_FLOAT_EQ (savedSetting (host, "mix"), 40.0f);
}

// A host session keeps the state string as text; one saved by the framework's bundle of version
// 1.0.1 (state only, no control ports) must keep opening with its settings.
TEST_F (Lv2State, RestoresAStateStringSavedByVersion101)
{
    std::ifstream file (ORVO_TEST_DATA_DIR "/lv2-state-1.0.1.txt");
    const std::string saved{std::istreambuf_iterator<char> (file), std::istreambuf_iterator<char>()};
    ASSERT_FALSE (saved.empty());

    EXPECT_EQ (host.restoreState ({textProperty (stateStringKey, saved)}), LV2_STATE_SUCCESS);
    run();

    const std::pair<const char*, float> expected[] = {{"mode", 2.0f},   {"pitch", -3.5f}, {"formant", 1.5f},
                                                      {"link", 1.0f},   {"key", 9.0f},    {"scale", 1.0f},
                                                      {"drive", 25.0f}, {"mix", 80.0f},   {"output", -2.0f}};
    for (const auto& [id, value] : expected)
        EXPECT_FLOAT_EQ (savedSetting (host, id), value) << id;
    EXPECT_EQ (savedStateString (host), saved);
}

TEST_F (Lv2State, BrokenStateFromTheHostChangesNothing)
{
    setAndRun ("pitch", 5.0f);
    setAndRun ("drive", 30.0f);
    const std::string before = savedStateString (host);
    const std::string cut = before.substr (0, before.size() / 2);
    const int32_t three = 3;
    const char* threeBytes = reinterpret_cast<const char*> (&three);

    const std::vector<std::vector<Lv2Host::Property>> brokenStates = {
        {textProperty (stateStringKey, "")},
        {textProperty (stateStringKey, "no state at all")},
        {textProperty (stateStringKey, cut)},
        {textProperty (stateStringKey, "12.ABCDEFGHIJKL")},
        {{stateStringKey, LV2_ATOM__Int, {threeBytes, threeBytes + 4}}},
        {{stateStringKey, LV2_ATOM__String, {'9', '9', '.', 'A'}}},
        {},
    };
    for (size_t i = 0; i < brokenStates.size(); ++i)
    {
        SCOPED_TRACE (i);
        host.restoreState (brokenStates[i]);
        run();
        EXPECT_EQ (savedStateString (host), before);
    }
}

// Hosts apply a preset by writing its port values into their controls.
TEST_F (Lv2State, EveryPresetAppliedThroughItsPortValuesGivesItsSettings)
{
    setAndRun ("key", 9.0f);
    setAndRun ("scale", 1.0f);
    for (size_t i = 0; i < factoryPresets.size(); ++i)
    {
        // From the other end of the list, so that every preset changes something.
        const auto& preset = factoryPresets[factoryPresets.size() - 1 - i];
        SCOPED_TRACE (preset.name);
        ASSERT_TRUE (host.applyPreset (preset.name));
        run();
        for (const auto& row : parameterTable)
        {
            if (row.recalledByPresets)
            {
                EXPECT_FLOAT_EQ (savedSetting (host, row.id), preset.valueOf (row.parameter)) << row.id;
            }
        }
        EXPECT_FLOAT_EQ (savedSetting (host, "key"), 9.0f);
        EXPECT_FLOAT_EQ (savedSetting (host, "scale"), 1.0f);
    }
}

// After an old session's state, the host's ports sit at their defaults; a preset that gives a
// setting that same default must still set it.
TEST_F (Lv2State, APresetAfterAnOldSessionsStateSetsEverySettingItRecalls)
{
    std::ifstream file (ORVO_TEST_DATA_DIR "/lv2-state-1.0.1.txt");
    const std::string saved{std::istreambuf_iterator<char> (file), std::istreambuf_iterator<char>()};
    ASSERT_EQ (host.restoreState ({textProperty (stateStringKey, saved)}), LV2_STATE_SUCCESS);
    run();
    ASSERT_FLOAT_EQ (savedSetting (host, "pitch"), -3.5f);

    ASSERT_TRUE (host.applyPreset ("DEFAULT"));
    run();
    for (const auto& row : parameterTable)
    {
        if (row.recalledByPresets)
        {
            EXPECT_FLOAT_EQ (savedSetting (host, row.id), row.defaultValue) << row.id;
        }
    }
    EXPECT_FLOAT_EQ (savedSetting (host, "key"), 9.0f) << "presets leave the song's key alone";
    EXPECT_FLOAT_EQ (savedSetting (host, "scale"), 1.0f);
}

// The window's preset box and the saved state name the factory preset a host applied through the
// ports, as they do for one chosen in the window; the message thread catches up within moments.
TEST_F (Lv2State, APresetAppliedThroughThePortsBecomesTheCurrentPreset)
{
    ASSERT_TRUE (host.applyPreset ("DEMON"));
    run();
    std::string xml;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (2);
    while (xml.find ("preset=\"DEMON\"") == std::string::npos && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
        xml = stateXml (savedStateString (host));
    }
    EXPECT_NE (xml.find ("preset=\"DEMON\""), std::string::npos) << xml;
    EXPECT_NE (xml.find ("program=\"1\""), std::string::npos);
}
