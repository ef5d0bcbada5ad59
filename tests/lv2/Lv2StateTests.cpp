// State as an LV2 host keeps it: saved and restored through the state interface, presets loaded by
// lilv from the bundle, and broken state handed back by a host.
#include "Lv2TestSupport.h"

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

std::string paramText (const std::string& id, const std::string& value)
{
    return "id=\"" + id + "\" value=\"" + value + "\"";
}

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

    void setAndRun (const std::string& id, float value)
    {
        host.setParameter (parameterUri (id), value);
        host.process (silentBlock, maxBlockLength);
    }

    Lv2Host host{bundleDir, pluginUri, sampleRate, maxBlockLength};
};

TEST_F (Lv2State, SavedStateRestoresEveryParameter)
{
    setAndRun ("pitch", 5.0f);
    setAndRun ("mix", 40.0f);
    const auto saved = host.saveState();
    const std::string savedText = savedStateString (host);
    ASSERT_NE (stateXml (savedText).find (paramText ("pitch", "5.0")), std::string::npos)
        << stateXml (savedText);

    setAndRun ("pitch", -3.0f);
    setAndRun ("mix", 100.0f);
    ASSERT_NE (savedStateString (host), savedText);

    EXPECT_EQ (host.restoreState (saved), LV2_STATE_SUCCESS);
    EXPECT_EQ (savedStateString (host), savedText);
    host.forgetAnnouncedParameters();
    host.process (silentBlock, maxBlockLength);
    EXPECT_FLOAT_EQ (host.announcedParameters().at (parameterUri ("pitch")), 5.0f);
    EXPECT_FLOAT_EQ (host.announcedParameters().at (parameterUri ("mix")), 40.0f);
}

// A host project keeps the state string as text; one saved by version 1.0.1 must keep opening.
TEST_F (Lv2State, RestoresAStateStringSavedByVersion101)
{
    std::ifstream file (ORVO_TEST_DATA_DIR "/lv2-state-1.0.1.txt");
    const std::string saved{std::istreambuf_iterator<char> (file), std::istreambuf_iterator<char>()};
    ASSERT_FALSE (saved.empty());

    EXPECT_EQ (host.restoreState ({textProperty (stateStringKey, saved)}), LV2_STATE_SUCCESS);
    host.process (silentBlock, maxBlockLength);

    const std::pair<const char*, float> expected[] = {{"mode", 2.0f},   {"pitch", -3.5f}, {"formant", 1.5f},
                                                      {"link", 1.0f},   {"key", 9.0f},    {"scale", 1.0f},
                                                      {"drive", 25.0f}, {"mix", 80.0f},   {"output", -2.0f}};
    for (const auto& [id, value] : expected)
    {
        ASSERT_EQ (host.announcedParameters().count (parameterUri (id)), 1u) << id;
        EXPECT_FLOAT_EQ (host.announcedParameters().at (parameterUri (id)), value) << id;
    }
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
        {{programKey, LV2_ATOM__Int, {threeBytes, threeBytes + 2}}},
        {textProperty (programKey, "3")},
        {},
    };
    for (size_t i = 0; i < brokenStates.size(); ++i)
    {
        SCOPED_TRACE (i);
        host.restoreState (brokenStates[i]);
        host.forgetAnnouncedParameters();
        host.process (silentBlock, maxBlockLength);
        EXPECT_TRUE (host.announcedParameters().empty());
        EXPECT_EQ (savedStateString (host), before);
    }
}

// Presets select a factory program; off the framework's message thread the processor's timer applies it.
TEST_F (Lv2State, LoadingAPresetAppliesItsProgram)
{
    ASSERT_TRUE (host.applyPreset ("DEMON"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (2);
    while (host.announcedParameters().count (parameterUri ("pitch")) == 0 &&
           std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
        host.process (silentBlock, maxBlockLength);
    }
    ASSERT_EQ (host.announcedParameters().count (parameterUri ("pitch")), 1u);
    EXPECT_FLOAT_EQ (host.announcedParameters().at (parameterUri ("pitch")), -12.0f);
    const std::string xml = stateXml (savedStateString (host));
    EXPECT_NE (xml.find ("preset=\"DEMON\""), std::string::npos) << xml;
    EXPECT_NE (xml.find ("program=\"1\""), std::string::npos);
}

// A host menu for a choice parameter sends the value of the chosen scale point.
TEST_F (Lv2State, ChoiceSetByItsIndexSelectsThatChoice)
{
    setAndRun ("mode", 1.0f);
    setAndRun ("key", 9.0f);
    const std::string xml = stateXml (savedStateString (host));
    EXPECT_NE (xml.find (paramText ("mode", "1.0")), std::string::npos) << xml;
    EXPECT_NE (xml.find (paramText ("key", "9.0")), std::string::npos) << xml;
}
