// What a Linux host reads from the bundle before it runs a single block: Debian's lv2info on the
// bundle, and the parameter descriptions in its Turtle data read through lilv.
#include "Lv2TestSupport.h"
#include "processor/FactoryPresets.h"

#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/core/lv2.h>
#include <lv2/patch/patch.h>

#include <cstdio>
#include <set>
#include <sstream>

using namespace lv2Test;

namespace
{
std::string runLv2Info()
{
    const std::string parent = bundleDir.substr (0, bundleDir.find_last_of ('/'));
    const std::string command = "LV2_PATH='" + parent + "' '" ORVO_LV2INFO "' '" + pluginUri + "' 2>&1";
    std::string output;
    if (FILE* pipe = popen (command.c_str(), "r"))
    {
        char chunk[4096];
        size_t got = 0;
        while ((got = fread (chunk, 1, sizeof chunk, pipe)) > 0)
            output.append (chunk, got);
        if (pclose (pipe) != 0)
            output += "\nlv2info failed";
    }
    return output;
}

std::string trimmed (const std::string& text)
{
    const size_t first = text.find_first_not_of (" \t");
    const size_t last = text.find_last_not_of (" \t");
    return first == std::string::npos ? std::string() : text.substr (first, last - first + 1);
}

// lv2info prints the preset names one to a line under "Presets:", up to the first blank line.
std::set<std::string> presetNamesIn (const std::string& report)
{
    std::set<std::string> names;
    std::istringstream lines (report);
    std::string line;
    bool inPresets = false;
    while (std::getline (lines, line))
    {
        if (trimmed (line).rfind ("Presets:", 0) == 0)
        {
            inPresets = true;
            continue;
        }
        if (inPresets && trimmed (line).empty())
            break;
        if (inPresets)
            names.insert (trimmed (line));
    }
    return names;
}
} // namespace

TEST (Lv2Info, ListsThePluginItsAudioPortsLatencyAndPresets)
{
    const std::string report = runLv2Info();
    ASSERT_EQ (report.find ("lv2info failed"), std::string::npos) << report;

    EXPECT_NE (report.find ("Name:              Orvo\n"), std::string::npos) << report;
    EXPECT_NE (report.find ("Author:            Zembrol\n"), std::string::npos);
    EXPECT_EQ (report.find ("Author Email:"), std::string::npos) << "an empty e-mail is no address";
    EXPECT_EQ (report.find ("Author Homepage:"), std::string::npos) << "an empty website is no page";
    EXPECT_NE (report.find ("Has latency:       yes"), std::string::npos);
    EXPECT_NE (report.find ("Designation: http://lv2plug.in/ns/lv2core#latency"), std::string::npos);
    for (const char* symbol : {"audio_in_1", "audio_in_2", "audio_out_1", "audio_out_2"})
        EXPECT_NE (report.find (std::string ("Symbol:      ") + symbol + "\n"), std::string::npos) << symbol;

    std::set<std::string> expected;
    for (const auto& preset : factoryPresets)
        expected.insert (preset.name);
    EXPECT_EQ (presetNamesIn (report), expected);
    EXPECT_EQ (expected.size(), 13u);
}

namespace
{
struct DeclaredParameter
{
    const char* id;
    const char* label;
    float minimum, maximum, defaultValue;
    std::vector<std::string> choices;
};

const DeclaredParameter declaredParameters[] = {
    {"mode", "Mode", 0, 2, 0, {"Shift", "Robot", "Snap"}},
    {"pitch", "Pitch", -12, 12, 0, {}},
    {"formant", "Formant", -12, 12, 0, {}},
    {"link", "Link", 0, 1, 0, {"Off", "Link"}},
    {"key", "Key", 0, 11, 0, {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"}},
    {"scale", "Scale", 0, 2, 0, {"Major", "Minor", "Chromatic"}},
    {"drive", "Drive", 0, 100, 0, {}},
    {"mix", "Mix", 0, 100, 100, {}},
    {"output", "Output", -12, 12, 0, {}},
};

class BundleData : public testing::Test
{
protected:
    void SetUp() override
    {
        LilvNode* bundle = lilv_new_file_uri (world, nullptr, (bundleDir + "/").c_str());
        lilv_world_load_bundle (world, bundle);
        lilv_node_free (bundle);
        lilv_world_load_resource (world, plugin);
    }
    void TearDown() override
    {
        for (LilvNode* node : nodes)
            lilv_node_free (node);
        lilv_node_free (plugin);
        lilv_world_free (world);
    }

    LilvNode* uri (const std::string& text)
    {
        return nodes.emplace_back (lilv_new_uri (world, text.c_str()));
    }

    // The one object of (subject, predicate), or nullptr.
    const LilvNode* object (const LilvNode* subject, const char* predicate)
    {
        LilvNode* found = lilv_world_get (world, subject, uri (predicate), nullptr);
        return found != nullptr ? nodes.emplace_back (found) : nullptr;
    }

    float number (const LilvNode* subject, const char* predicate)
    {
        const LilvNode* node = object (subject, predicate);
        return node != nullptr ? lilv_node_as_float (node) : NAN;
    }

    LilvWorld* world = lilv_world_new();
    LilvNode* plugin = lilv_new_uri (world, pluginUri.c_str());
    std::vector<LilvNode*> nodes;
};
} // namespace

TEST_F (BundleData, DeclaresTheNineParametersWithTheirLabelsRangesAndDefaults)
{
    LilvNodes* writable = lilv_world_find_nodes (world, plugin, uri (LV2_PATCH__writable), nullptr);
    ASSERT_NE (writable, nullptr);
    EXPECT_EQ (lilv_nodes_size (writable), 9u);

    for (const auto& expected : declaredParameters)
    {
        SCOPED_TRACE (expected.id);
        const LilvNode* parameter = uri (parameterUri (expected.id));
        EXPECT_TRUE (lilv_nodes_contains (writable, parameter));
        const LilvNode* label = object (parameter, LILV_NS_RDFS "label");
        ASSERT_NE (label, nullptr);
        EXPECT_STREQ (lilv_node_as_string (label), expected.label);
        EXPECT_FLOAT_EQ (number (parameter, LV2_CORE__minimum), expected.minimum);
        EXPECT_FLOAT_EQ (number (parameter, LV2_CORE__maximum), expected.maximum);
        EXPECT_FLOAT_EQ (number (parameter, LV2_CORE__default), expected.defaultValue);
    }
    lilv_nodes_free (writable);
}

// A host that offers a choice parameter as a menu sends the chosen scale point's value in a patch:Set,
// which the plug-in reads in the parameter's own units: the value of choice i must be i.
TEST_F (BundleData, ChoiceScalePointsCarryTheValueThatSelectsThem)
{
    for (const auto& expected : declaredParameters)
    {
        if (expected.choices.empty())
            continue;
        SCOPED_TRACE (expected.id);
        LilvNodes* points = lilv_world_find_nodes (world, uri (parameterUri (expected.id)),
                                                   uri (LV2_CORE__scalePoint), nullptr);
        ASSERT_NE (points, nullptr);
        EXPECT_EQ (lilv_nodes_size (points), expected.choices.size());
        LILV_FOREACH (nodes, i, points)
        {
            const LilvNode* point = lilv_nodes_get (points, i);
            const LilvNode* label = object (point, LILV_NS_RDFS "label");
            ASSERT_NE (label, nullptr);
            const auto choice = std::find (expected.choices.begin(), expected.choices.end(),
                                           std::string (lilv_node_as_string (label)));
            ASSERT_NE (choice, expected.choices.end()) << lilv_node_as_string (label);
            EXPECT_FLOAT_EQ (number (point, LILV_NS_RDF "value"), (float)(choice - expected.choices.begin()))
                << *choice;
        }
        lilv_nodes_free (points);
    }
}
