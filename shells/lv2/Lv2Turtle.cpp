/*
 * Generates the bundle's Turtle descriptions as strings: the manifest, the plug-in with its ports,
 * the factory presets and the window. The manifest is the host's way in and refers to the other
 * three by file name, so the URIs it prints have to equal those the other documents use as
 * subjects. Ports and preset values both come from parameterTable, with row ids as port symbols
 * and indices from Lv2PortLayout, which the running plug-in reads too. A unit label without an LV2
 * unit or a malformed version throws std::runtime_error instead of yielding a partial description.
 */
#include "shells/lv2/Lv2Turtle.h"

#include "processor/FactoryPresets.h"
#include "shells/lv2/Lv2PortLayout.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace
{
// Turtle prefixes hold for one document only, so each of the four starts with this block. A new
// prefixed name below needs its prefix declared here.
const char* const prefixes = "@prefix doap:  <http://usefulinc.com/ns/doap#> .\n"
                             "@prefix foaf:  <http://xmlns.com/foaf/0.1/> .\n"
                             "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
                             "@prefix bufs:  <http://lv2plug.in/ns/ext/buf-size#> .\n"
                             "@prefix opts:  <http://lv2plug.in/ns/ext/options#> .\n"
                             "@prefix pprop: <http://lv2plug.in/ns/ext/port-props#> .\n"
                             "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
                             "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                             "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
                             "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                             "@prefix ui:    <http://lv2plug.in/ns/extensions/ui#> .\n"
                             "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
                             "@prefix urid:  <http://lv2plug.in/ns/ext/urid#> .\n"
                             "\n";

// The LV2 unit of each unit label the table uses; a label without one stops the build.
const char* unitFor (const ParameterRow& row)
{
    // Labels are compared byte for byte with the table's unit text; "%" gives units:pc, for
    // example.
    static constexpr std::pair<const char*, const char*> units[] = {
        {"st", "units:semitone12TET"},
        {"%", "units:pc"},
        {"dB", "units:db"},
    };
    for (const auto& [label, unit] : units)
        if (std::strcmp (label, row.unit) == 0)
            return unit;
    throw std::runtime_error (std::string ("no LV2 unit for the label \"") + row.unit + "\" of " + row.id);
}

bool isWholeNumber (float value)
{
    return std::floor (value) == value;
}

// Makes a Turtle string literal, putting a backslash before quotes and backslashes: a"b becomes
// "a\"b". Other bytes, UTF-8 included, pass through unchanged.
std::string quoted (const std::string& text)
{
    std::string out = "\"";
    for (char c : text)
    {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// Writes the inside of one port's brackets; plugin() writes the brackets themselves. Every
// statement ends in a semicolon, so more can follow in any order.
void writeSettingPort (std::ostringstream& os, const ParameterRow& row)
{
    os << "\t\ta lv2:InputPort , lv2:ControlPort ;\n"
       << "\t\tlv2:index " << Lv2PortLayout::settingPort (row.parameter) << " ;\n"
       << "\t\tlv2:symbol " << quoted (row.id) << " ;\n"
       << "\t\tlv2:name " << quoted (row.name) << " ;\n"
       << "\t\tlv2:default " << Lv2Turtle::decimal (row.defaultValue) << " ;\n"
       << "\t\tlv2:minimum " << Lv2Turtle::decimal (row.minimum) << " ;\n"
       << "\t\tlv2:maximum " << Lv2Turtle::decimal (row.maximum) << " ;\n";

    if (row.kind == ParameterKind::choice)
    {
        // Two choices are a switch in hosts' generic controls; more make a menu.
        os << (row.numChoices == 2 ? "\t\tlv2:portProperty lv2:toggled ;\n"
                                   : "\t\tlv2:portProperty lv2:integer , lv2:enumeration ;\n");
        os << "\t\tlv2:scalePoint ";
        // A choice travels over the port as its index, so the first label gets 0.0, the second 1.0
        // and so on. Reordering the choices would change what saved port values mean.
        for (int i = 0; i < row.numChoices; ++i)
            os << (i > 0 ? " , " : "") << "[ rdfs:label " << quoted (row.choices[i].text) << " ; rdf:value "
               << Lv2Turtle::decimal ((float)i) << " ]";
        os << " ;\n";
    }
    else
    {
        // Counts positions, both ends included: 0 to 1 in steps of 0.25 gives 4 intervals and 5
        // positions. Rounding absorbs the float error of the division.
        const auto steps = (long)std::lround ((row.maximum - row.minimum) / row.step) + 1;
        // lv2:integer fits only when every reachable value is whole. A step of 1 from 0.5 to 4.5
        // fails that test and is written as 5 range steps.
        if (row.step == 1.0f && isWholeNumber (row.minimum) && isWholeNumber (row.maximum))
            os << "\t\tlv2:portProperty lv2:integer ;\n";
        else
            os << "\t\tpprop:rangeSteps " << steps << " ;\n";
        os << "\t\tunits:unit " << unitFor (row) << " ;\n";
    }
}

// The channel counts from 0 and must stay below maxChannels, as it indexes the symbol arrays.
// Names count from 1: input channel 1 is "Audio In 2" with the symbol audio_in_2.
void writeAudioPort (std::ostringstream& os, bool input, uint32_t channel)
{
    const uint32_t index =
        (input ? Lv2PortLayout::firstAudioInput : Lv2PortLayout::firstAudioOutput) + channel;
    const char* symbol =
        input ? Lv2PortLayout::audioInputSymbols[channel] : Lv2PortLayout::audioOutputSymbols[channel];
    os << "\t\ta lv2:" << (input ? "InputPort" : "OutputPort") << " , lv2:AudioPort ;\n"
       << "\t\tlv2:index " << index << " ;\n"
       << "\t\tlv2:symbol " << quoted (symbol) << " ;\n"
       << "\t\tlv2:name \"Audio " << (input ? "In " : "Out ") << channel + 1 << "\" ;\n";
    // A mono host connects the first pair only; the plug-in then processes one channel.
    if (channel > 0)
        os << "\t\tlv2:portProperty lv2:connectionOptional ;\n";
}
} // namespace

Lv2Turtle::Lv2Turtle (Identity identityToWrite) : identity (std::move (identityToWrite)) {}

// Prints up to six significant digits and makes sure the number does not read as a Turtle integer:
// 12 becomes "12.0", 0.5 stays "0.5", and 1000000 stays "1e+06", which the exponent already marks
// as a double.
std::string Lv2Turtle::decimal (float value)
{
    char text[32];
    std::snprintf (text, sizeof text, "%g", (double)value);
    std::string out = text;
    if (out.find_first_of (".e") == std::string::npos)
        out += ".0";
    return out;
}

// Numbers from 1, so index 0 ends in ":preset1". The number is the preset's place in
// factoryPresets, so inserting or reordering presets shifts the URIs.
std::string Lv2Turtle::presetUri (size_t index) const
{
    return identity.uri + ":preset" + std::to_string (index + 1);
}

std::string Lv2Turtle::manifest() const
{
    std::ostringstream os;
    os << prefixes;
    os << "<" << identity.uri << ">\n"
       << "\ta lv2:Plugin ;\n"
       << "\tlv2:binary <" << identity.binary << "> ;\n"
       << "\trdfs:seeAlso <" << pluginFile << "> .\n\n";
    os << "<" << uiUri() << ">\n"
       << "\ta ui:X11UI ;\n"
       << "\tlv2:binary <" << identity.binary << "> ;\n"
       << "\trdfs:seeAlso <" << uiFile << "> .\n";
    // The label is repeated here so that a host can list the presets before it loads their values.
    for (size_t i = 0; i < factoryPresets.size(); ++i)
        os << "\n<" << presetUri (i) << ">\n"
           << "\ta pset:Preset ;\n"
           << "\tlv2:appliesTo <" << identity.uri << "> ;\n"
           << "\trdfs:label " << quoted (factoryPresets[i].name) << " ;\n"
           << "\trdfs:seeAlso <" << presetsFile << "> .\n";
    return os.str();
}

std::string Lv2Turtle::plugin() const
{
    const auto firstDot = identity.version.find ('.');
    // Without a first dot, npos + 1 wraps to 0 and this search finds nothing either, so the check
    // below catches both cases. "1.4.2" yields minor 4 and micro 2; the major number appears only
    // in doap:revision.
    const auto secondDot = identity.version.find ('.', firstDot + 1);
    if (firstDot == std::string::npos || secondDot == std::string::npos)
        throw std::runtime_error ("the version needs the form major.minor.micro: " + identity.version);
    const std::string minor = identity.version.substr (firstDot + 1, secondDot - firstDot - 1);
    const std::string micro = identity.version.substr (secondDot + 1);

    std::ostringstream os;
    os << prefixes;
    os << "<" << identity.uri << ">\n"
       << "\ta lv2:Plugin , lv2:PitchPlugin , doap:Project ;\n"
       << "\tdoap:name " << quoted (identity.name) << " ;\n"
       << "\tdoap:maintainer [ a foaf:Person ; foaf:name " << quoted (identity.maker) << " ] ;\n"
       << "\tdoap:release [ a doap:Version ; doap:revision " << quoted (identity.version) << " ] ;\n"
       << "\tlv2:minorVersion " << minor << " ;\n"
       << "\tlv2:microVersion " << micro << " ;\n"
       << "\tui:ui <" << uiUri() << "> ;\n"
       << "\tlv2:requiredFeature urid:map ;\n"
       << "\tlv2:optionalFeature lv2:hardRTCapable , opts:options , bufs:boundedBlockLength ;\n"
       << "\topts:supportedOption bufs:maxBlockLength , bufs:nominalBlockLength ;\n"
       << "\tlv2:extensionData state:interface ;\n"
       << "\tlv2:port [\n";

    bool first = true;
    // Has to be called before every port, the first included. The opening bracket of the first
    // port is already written, so that call only clears the flag; later calls close one port and
    // open the next. The last bracket is closed after the enabled port.
    const auto nextPort = [&os, &first]
    {
        if (!first)
            os << "\t] , [\n";
        first = false;
    };
    for (const auto& row : parameterTable)
    {
        nextPort();
        writeSettingPort (os, row);
    }
    for (bool input : {true, false})
        for (uint32_t channel = 0; channel < Lv2PortLayout::maxChannels; ++channel)
        {
            nextPort();
            writeAudioPort (os, input, channel);
        }
    nextPort();
    // Optional because run skips a null latency port. The unit is frames, matching the sample
    // count run writes there.
    os << "\t\ta lv2:OutputPort , lv2:ControlPort ;\n"
       << "\t\tlv2:index " << Lv2PortLayout::latency << " ;\n"
       << "\t\tlv2:symbol \"latency\" ;\n"
       << "\t\tlv2:name \"Latency\" ;\n"
       << "\t\tlv2:designation lv2:latency ;\n"
       << "\t\tlv2:portProperty lv2:reportsLatency , lv2:integer , lv2:connectionOptional , pprop:notOnGUI "
          ";\n"
       << "\t\tunits:unit units:frame ;\n";
    nextPort();
    // The default of 1.0 means processing. The plug-in bypasses below 0.5 and treats an
    // unconnected port as enabled.
    os << "\t\ta lv2:InputPort , lv2:ControlPort ;\n"
       << "\t\tlv2:index " << Lv2PortLayout::enabled << " ;\n"
       << "\t\tlv2:symbol \"enabled\" ;\n"
       << "\t\tlv2:name \"Enabled\" ;\n"
       << "\t\tlv2:designation lv2:enabled ;\n"
       << "\t\tlv2:default 1.0 ;\n"
       << "\t\tlv2:minimum 0.0 ;\n"
       << "\t\tlv2:maximum 1.0 ;\n"
       << "\t\tlv2:portProperty lv2:toggled , lv2:connectionOptional , pprop:notOnGUI ;\n"
       << "\t] .\n";
    return os.str();
}

std::string Lv2Turtle::presets() const
{
    std::ostringstream os;
    os << prefixes;
    for (size_t i = 0; i < factoryPresets.size(); ++i)
    {
        const FactoryPreset& preset = factoryPresets[i];
        os << "<" << presetUri (i) << ">\n"
           << "\ta pset:Preset ;\n"
           << "\tlv2:appliesTo <" << identity.uri << "> ;\n"
           << "\trdfs:label " << quoted (preset.name) << " ;\n"
           << "\tlv2:port ";
        // Restarts for each preset. A flag is used instead of the row index because skipped rows
        // must not leave a leading comma.
        bool first = true;
        for (const auto& row : parameterTable)
        {
            // A preset sets only what presets recall: key and scale stay the song's.
            if (!row.recalledByPresets)
                continue;
            // The symbol has to equal the one writeSettingPort gives the row, since hosts match
            // preset values to ports by symbol.
            os << (first ? "" : " , ") << "[ lv2:symbol " << quoted (row.id) << " ; pset:value "
               << decimal (preset.valueOf (row.parameter)) << " ]";
            first = false;
        }
        os << " .\n\n";
    }
    return os.str();
}

// The required features mirror what the window cannot do without: instantiateUi returns null
// without a parent or instance-access, and the framework's messages run only from the idle call
// while a window is open. Resize is optional, as its lookup may give null.
std::string Lv2Turtle::ui() const
{
    std::ostringstream os;
    os << prefixes;
    os << "<" << uiUri() << ">\n"
       << "\tlv2:extensionData ui:idleInterface , ui:resize ;\n"
       << "\tlv2:requiredFeature ui:idleInterface , ui:parent , <http://lv2plug.in/ns/ext/instance-access> "
          ";\n"
       << "\tlv2:optionalFeature ui:resize .\n";
    return os.str();
}
