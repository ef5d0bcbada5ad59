// What a Linux host reads from the bundle before it runs a single block: Debian's lv2info on the
// bundle, and the ports and presets in its Turtle data read through lilv.
#include "Lv2TestSupport.h"
#include "processor/FactoryPresets.h"

#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/core/lv2.h>
#include <lv2/port-props/port-props.h>
#include <lv2/presets/presets.h>
#include <lv2/units/units.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>

using namespace lv2Test;

namespace
{
// A command's output and error output, with a last line saying so when it fails.
std::string runCommand (const std::string& command)
{
    // Gathers raw chunks by their byte count, so no chunk needs a terminator and output of any
    // length fits.
    std::string output;
    // The redirection folds error output into the one stream popen can read, so a tool's
    // complaints appear in the report that a failing test prints.
    if (FILE* pipe = popen ((command + " 2>&1").c_str(), "r"))
    {
        char chunk[4096];
        size_t got = 0;
        while ((got = fread (chunk, 1, sizeof chunk, pipe)) > 0)
            output.append (chunk, got);
        // pclose hands back the command's exit status. Callers get nothing but text, so a nonzero
        // status becomes a marker line that they search for.
        if (pclose (pipe) != 0)
            output += "\ncommand failed";
    }
    return output;
}

std::string runLv2Info()
{
    // LV2_PATH names directories that hold bundles, not a bundle itself, so the last path
    // component is cut off: "/build/X.lv2" gives "/build". This relies on bundleDir having no
    // trailing slash. The single quotes keep a path with spaces in one piece.
    const std::string parent = bundleDir.substr (0, bundleDir.find_last_of ('/'));
    return runCommand ("LV2_PATH='" + parent + "' '" ORVO_LV2INFO "' '" + pluginUri + "'");
}

std::string trimmed (const std::string& text)
{
    // Text of nothing but spaces and tabs gives npos here and comes back empty, which is how
    // presetNamesIn recognises a blank line. Otherwise both ends are inclusive, hence the + 1: "
    // ROBOT " has first 2 and last 6, so 5 characters are kept.
    const size_t first = text.find_first_not_of (" \t");
    const size_t last = text.find_last_not_of (" \t");
    return first == std::string::npos ? std::string() : text.substr (first, last - first + 1);
}

// lv2info prints the preset names one to a line under "Presets:", up to the first blank line.
std::set<std::string> presetNamesIn (const std::string& report)
{
    // A set, so the order in which the tool prints the presets does not matter to the comparison,
    // and a name printed twice counts once.
    std::set<std::string> names;
    std::istringstream lines (report);
    std::string line;
    bool inPresets = false;
    while (std::getline (lines, line))
    {
        // rfind at position 0 is a starts-with test; the heading line itself is skipped, not taken
        // as a name.
        if (trimmed (line).rfind ("Presets:", 0) == 0)
        {
            inPresets = true;
            continue;
        }
        // Blank lines before the heading are passed over; the first one after it ends the list, so
        // later sections of the report are not read as presets.
        if (inPresets && trimmed (line).empty())
            break;
        if (inPresets)
            names.insert (trimmed (line));
    }
    return names;
}

// Decides which port properties are expected: menu means enumeration and integer, wholeNumber
// integer alone, toggle toggled alone, and number none of the three.
enum class Kind
{
    number,
    wholeNumber,
    menu,
    toggle
};

// Filled by position, so the member order must match the table's rows. A row's place in the table
// is also the port index the tests expect.
struct DeclaredSetting
{
    const char* symbol;
    const char* name;
    // In this order in each row: mix's 0, 100, 100 is a range of 0 to 100 with a default of 100.
    float minimum, maximum, defaultValue;
    Kind kind;
    // A choice's position is the port value that selects it, so "Snap", third in mode, stands for
    // 2. Empty for settings without scale points.
    std::vector<std::string> choices;
    int rangeSteps;   // pprop:rangeSteps, or 0 where the port declares none
    const char* unit; // units:unit, or null where the port has none
};

// What hosts must show, written out here rather than read from the parameter table.
const DeclaredSetting declaredSettings[] = {
    {"mode", "Mode", 0, 2, 0, Kind::menu, {"Shift", "Robot", "Snap"}, 0, nullptr},
    {"pitch", "Pitch", -12, 12, 0, Kind::number, {}, 241, LV2_UNITS__semitone12TET},
    {"formant", "Formant", -12, 12, 0, Kind::number, {}, 241, LV2_UNITS__semitone12TET},
    {"link", "Link", 0, 1, 0, Kind::toggle, {"Off", "Link"}, 0, nullptr},
    {"key",
     "Key",
     0,
     11,
     0,
     Kind::menu,
     {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"},
     0,
     nullptr},
    {"scale", "Scale", 0, 2, 0, Kind::menu, {"Major", "Minor", "Chromatic"}, 0, nullptr},
    {"drive", "Drive", 0, 100, 0, Kind::wholeNumber, {}, 0, LV2_UNITS__pc},
    {"mix", "Mix", 0, 100, 100, Kind::wholeNumber, {}, 0, LV2_UNITS__pc},
    {"output", "Output", -12, 12, 0, Kind::number, {}, 241, LV2_UNITS__db},
};
// The step a stepped slider of the port moves by: every setting that is not a whole number moves
// in tenths, and its default must lie on that grid.
constexpr float numberStep = 0.1f;
} // namespace

TEST (Lv2Info, ListsThePluginItsPortsLatencyAndPresets)
{
    const std::string report = runLv2Info();
    // Stops here when the tool failed, since the searches below would then only add misleading
    // failures.
    ASSERT_EQ (report.find ("command failed"), std::string::npos) << report;

    // The searched texts include the tool's column padding, so they must match its layout to the
    // space. The closing newline makes the name match whole, not as the start of a longer one.
    EXPECT_NE (report.find ("Name:              Orvo\n"), std::string::npos) << report;
    EXPECT_NE (report.find ("Author:            Zembrol\n"), std::string::npos);
    EXPECT_EQ (report.find ("Author Email:"), std::string::npos) << "an empty e-mail is no address";
    EXPECT_EQ (report.find ("Author Homepage:"), std::string::npos) << "an empty website is no page";
    EXPECT_NE (report.find ("Has latency:       yes"), std::string::npos);
    EXPECT_NE (report.find ("Designation: http://lv2plug.in/ns/lv2core#latency"), std::string::npos);
    EXPECT_NE (report.find ("Designation: http://lv2plug.in/ns/lv2core#enabled"), std::string::npos);
    for (const auto& setting : declaredSettings)
        EXPECT_NE (report.find (std::string ("Symbol:      ") + setting.symbol + "\n"), std::string::npos)
            << setting.symbol;
    for (const char* symbol :
         {"audio_in_1", "audio_in_2", "audio_out_1", "audio_out_2", "latency", "enabled"})
        EXPECT_NE (report.find (std::string ("Symbol:      ") + symbol + "\n"), std::string::npos) << symbol;

    std::set<std::string> expected;
    for (const auto& preset : factoryPresets)
        expected.insert (preset.name);
    // Compares both ways: a preset missing from the bundle fails, and so does one the factory
    // table does not have.
    EXPECT_EQ (presetNamesIn (report), expected);
    // Names that repeat would collapse in the set, so a size of 13 also shows that the factory
    // names are distinct.
    EXPECT_EQ (expected.size(), 13u);
}

// The bundle's Turtle checked against the LV2 specifications' own schemas.
TEST (Lv2Validate, FindsNoErrorInTheBundlesTurtle)
{
    std::string files;
    for (const char* name : {"manifest.ttl", "dsp.ttl", "presets.ttl", "ui.ttl"})
        files += " '" + bundleDir + "/" + name + "'";
    const std::string report = runCommand ("'" ORVO_LV2_VALIDATE "'" + files);
    // Three separate conditions: a nonzero exit status, a reported error and a reported warning
    // each fail the test, whichever of them the validator uses.
    EXPECT_EQ (report.find ("command failed"), std::string::npos) << report;
    EXPECT_EQ (report.find ("error:"), std::string::npos) << report;
    EXPECT_EQ (report.find ("warning:"), std::string::npos) << report;
}

// The files come from the generator at build time: an incremental build after a change to it
// (or to the table it reads) must write them again, or the tests and hosts read stale ones.
TEST (Lv2Bundle, TurtleFilesAreNoOlderThanTheirGenerator)
{
    namespace fs = std::filesystem;
    // last_write_time throws when a file does not exist, so a missing Turtle file fails the test
    // too. Equal times pass, as a coarse file clock may give both the same stamp.
    const auto generated = fs::last_write_time (ORVO_LV2_TURTLE_GENERATOR);
    for (const char* name : {"manifest.ttl", "dsp.ttl", "presets.ttl", "ui.ttl"})
        EXPECT_GE (fs::last_write_time (bundleDir + "/" + name), generated) << name;
}

namespace
{
// Gives every test a fresh lilv world with this bundle loaded by path, so installed plug-ins play
// no part. Nodes the tests must free are collected in one list and released together, which lets a
// test leave early through an ASSERT without freeing them itself.
class BundleData : public testing::Test
{
protected:
    void SetUp() override
    {
        // lilv requires a bundle's URI to end in a slash, which bundleDir lacks.
        LilvNode* bundle = lilv_new_file_uri (world, nullptr, (bundleDir + "/").c_str());
        lilv_world_load_bundle (world, bundle);
        lilv_node_free (bundle);
        LilvNode* uriNode = lilv_new_uri (world, pluginUri.c_str());
        // The plugin belongs to the world and is never freed on its own; the URI node serves the
        // lookup alone and can go right after it.
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uriNode);
        lilv_node_free (uriNode);
        // A fatal failure in SetUp keeps the test body from running, so the tests can use plugin
        // without checking it. TearDown still runs.
        ASSERT_NE (plugin, nullptr);
    }
    void TearDown() override
    {
        // Nodes go before the world they were created in.
        for (LilvNode* node : nodes)
            lilv_node_free (node);
        lilv_world_free (world);
    }

    LilvNode* uri (const std::string& text)
    {
        return nodes.emplace_back (lilv_new_uri (world, text.c_str()));
    }

    // For nodes the caller has to free. Null passes through unrecorded, so a test can still check
    // for an absent value. A node borrowed from a collection, such as a scale point's label, must
    // not come here, or it would be freed twice.
    LilvNode* owned (LilvNode* node) { return node != nullptr ? nodes.emplace_back (node) : nullptr; }

    // Null when the plugin has no port of that symbol. The port belongs to the plugin and is not
    // freed.
    const LilvPort* port (const std::string& symbol)
    {
        return lilv_plugin_get_port_by_symbol (plugin, owned (lilv_new_string (world, symbol.c_str())));
    }

    bool hasProperty (const LilvPort* p, const char* property)
    {
        return lilv_port_has_property (plugin, p, uri (property));
    }

    LilvWorld* world = lilv_world_new();
    const LilvPlugin* plugin = nullptr;
    std::vector<LilvNode*> nodes;
};
} // namespace

TEST_F (BundleData, HasOneControlPortPerSettingWithItsRangeDefaultAndKind)
{
    LilvNode* controlClass = uri (LV2_CORE__ControlPort);
    LilvNode* inputClass = uri (LV2_CORE__InputPort);
    for (size_t index = 0; index < std::size (declaredSettings); ++index)
    {
        const auto& expected = declaredSettings[index];
        SCOPED_TRACE (expected.symbol);
        const LilvPort* p = port (expected.symbol);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (lilv_port_get_index (plugin, p), index) << "the parameters' own order";
        EXPECT_TRUE (lilv_port_is_a (plugin, p, controlClass));
        EXPECT_TRUE (lilv_port_is_a (plugin, p, inputClass));
        EXPECT_STREQ (lilv_node_as_string (owned (lilv_port_get_name (plugin, p))), expected.name);

        LilvNode *defaultValue = nullptr, *minimum = nullptr, *maximum = nullptr;
        lilv_port_get_range (plugin, p, &defaultValue, &minimum, &maximum);
        ASSERT_NE (owned (defaultValue), nullptr);
        ASSERT_NE (owned (minimum), nullptr);
        ASSERT_NE (owned (maximum), nullptr);
        EXPECT_FLOAT_EQ (lilv_node_as_float (defaultValue), expected.defaultValue);
        EXPECT_FLOAT_EQ (lilv_node_as_float (minimum), expected.minimum);
        EXPECT_FLOAT_EQ (lilv_node_as_float (maximum), expected.maximum);

        // Equality, not just presence: a property on a port of the wrong kind fails as well as a
        // missing one.
        EXPECT_EQ (hasProperty (p, LV2_CORE__enumeration), expected.kind == Kind::menu);
        EXPECT_EQ (hasProperty (p, LV2_CORE__toggled), expected.kind == Kind::toggle);
        EXPECT_EQ (hasProperty (p, LV2_CORE__integer),
                   expected.kind == Kind::menu || expected.kind == Kind::wholeNumber);

        // A stepped slider offers rangeSteps values from the minimum to the maximum: with one too
        // few it misses the grid of tenths, and 0 with it.
        const LilvNode* steps = owned (lilv_port_get (plugin, p, uri (LV2_PORT_PROPS__rangeSteps)));
        if (expected.rangeSteps == 0)
            EXPECT_EQ (steps, nullptr);
        else
        {
            ASSERT_NE (steps, nullptr);
            EXPECT_EQ (lilv_node_as_int (steps), expected.rangeSteps);
            // The steps count both ends, so there is one interval fewer: 24 / (241 - 1) = 0.1.
            // With 240 steps it would be 24 / 239, about 0.1004, outside the tolerance.
            const float step = (expected.maximum - expected.minimum) / (float)(lilv_node_as_int (steps) - 1);
            EXPECT_NEAR (step, numberStep, 1e-6f);
            // For pitch, (0 + 12) / 0.1 = 120 steps, a whole number within rounding, so a slider
            // can return to its default.
            const float stepsToDefault = (expected.defaultValue - expected.minimum) / step;
            EXPECT_NEAR (stepsToDefault, std::round (stepsToDefault), 1e-3f)
                << "the default lies between steps";
        }
        const LilvNode* unit = owned (lilv_port_get (plugin, p, uri (LV2_UNITS__unit)));
        // EXPECT_STREQ takes two null pointers as equal and null against a string as different, so
        // settings without a unit need no branch.
        EXPECT_STREQ (unit != nullptr ? lilv_node_as_uri (unit) : nullptr, expected.unit);

        // A host's menu sends the chosen scale point's value, which must select that choice.
        LilvScalePoints* points = lilv_port_get_scale_points (plugin, p);
        EXPECT_EQ (points != nullptr ? lilv_scale_points_size (points) : 0u, expected.choices.size());
        LILV_FOREACH (scale_points, i, points)
        {
            const LilvScalePoint* point = lilv_scale_points_get (points, i);
            const std::string label = lilv_node_as_string (lilv_scale_point_get_label (point));
            // Looks the choice up by its label, so the order in which lilv lists the points is
            // irrelevant; the position found is the value expected, 2 for "Chromatic".
            const auto choice = std::find (expected.choices.begin(), expected.choices.end(), label);
            ASSERT_NE (choice, expected.choices.end()) << label;
            EXPECT_FLOAT_EQ (lilv_node_as_float (lilv_scale_point_get_value (point)),
                             (float)(choice - expected.choices.begin()))
                << label;
        }
        lilv_scale_points_free (points);
    }
}

TEST_F (BundleData, ServesAMonoHostThroughTheFirstPairWithTheSecondOptional)
{
    for (const char* symbol : {"audio_in_1", "audio_out_1", "audio_in_2", "audio_out_2"})
    {
        const LilvPort* p = port (symbol);
        ASSERT_NE (p, nullptr) << symbol;
        // The symbol's last character tells the pair: audio_in_2 must be optional, and audio_in_1
        // must not be.
        EXPECT_EQ (hasProperty (p, LV2_CORE__connectionOptional), symbol[std::strlen (symbol) - 1] == '2')
            << symbol;
    }
    const LilvPort* enabled = port ("enabled");
    ASSERT_NE (enabled, nullptr);
    // Both lookups return the plugin's own port object, so comparing pointers shows that the
    // designation leads to the very port with this symbol.
    EXPECT_EQ (
        lilv_plugin_get_port_by_designation (plugin, uri (LV2_CORE__InputPort), uri (LV2_CORE__enabled)),
        enabled);
    EXPECT_TRUE (hasProperty (enabled, LV2_CORE__toggled));
    EXPECT_TRUE (lilv_plugin_has_latency (plugin));
    EXPECT_EQ (lilv_plugin_get_latency_port_index (plugin), lilv_port_get_index (plugin, port ("latency")));
}

// Each preset sets the ports its factory preset sets, and leaves key and scale to the song.
TEST_F (BundleData, PresetsHoldTheFactoryPresetsPortValuesInTheirOrder)
{
    LilvNode* labelProperty = uri (LILV_NS_RDFS "label");
    LilvNode* portProperty = uri (LV2_CORE__port);
    LilvNode* symbolProperty = uri (LV2_CORE__symbol);
    LilvNode* valueProperty = uri (LV2_PRESETS__value);
    for (size_t i = 0; i < factoryPresets.size(); ++i)
    {
        const auto& expected = factoryPresets[i];
        SCOPED_TRACE (expected.name);
        // Preset URIs count from 1 while the table counts from 0: the first entry is ":preset1",
        // the thirteenth ":preset13".
        LilvNode* preset = uri (pluginUri + ":preset" + std::to_string (i + 1));
        // lilv reads the files a resource refers to when asked, not with the bundle, so this has
        // to come before the queries on the preset.
        lilv_world_load_resource (world, preset);
        const LilvNode* label = owned (lilv_world_get (world, preset, labelProperty, nullptr));
        ASSERT_NE (label, nullptr);
        EXPECT_STREQ (lilv_node_as_string (label), expected.name);

        std::map<std::string, float> values;
        LilvNodes* ports = lilv_world_find_nodes (world, preset, portProperty, nullptr);
        LILV_FOREACH (nodes, p, ports)
        {
            // Borrowed from the collection, so it is not handed to owned. Symbol and value are new
            // nodes and are.
            const LilvNode* portNode = lilv_nodes_get (ports, p);
            const LilvNode* symbol = owned (lilv_world_get (world, portNode, symbolProperty, nullptr));
            const LilvNode* value = owned (lilv_world_get (world, portNode, valueProperty, nullptr));
            ASSERT_TRUE (symbol != nullptr && value != nullptr);
            // Copies the text and the number, so the map stays valid once the collection is freed.
            values[lilv_node_as_string (symbol)] = lilv_node_as_float (value);
        }
        lilv_nodes_free (ports);

        EXPECT_EQ (values.count ("key") + values.count ("scale"), 0u);
        for (const auto& row : parameterTable)
        {
            if (!row.recalledByPresets)
                continue;
            // Must come before values[row.id], which would insert a 0 for a missing port and so
            // pass wherever the preset's value is 0.
            ASSERT_EQ (values.count (row.id), 1u) << row.id;
            EXPECT_FLOAT_EQ (values[row.id], expected.valueOf (row.parameter)) << row.id;
        }
    }
}
