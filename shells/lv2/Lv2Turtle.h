#pragma once

#include <string>

// The bundle's Turtle files, written from the parameter table and the factory presets so that the
// ports a host sees are the parameters every other format has. Pure text: no framework involved.
class Lv2Turtle
{
public:
    struct Identity
    {
        std::string uri;
        std::string binary; // the shared object's file name inside the bundle
        std::string name;
        std::string maker;
        std::string version; // "major.minor.micro"
    };

    explicit Lv2Turtle (Identity identityToWrite);

    static constexpr const char* pluginFile = "dsp.ttl";
    static constexpr const char* presetsFile = "presets.ttl";
    static constexpr const char* uiFile = "ui.ttl";

    std::string uiUri() const { return identity.uri + ":UI"; }
    // Preset n (from 0) keeps the URI the framework's bundle gave it, so hosts find remembered ones.
    std::string presetUri (size_t index) const;

    std::string manifest() const;
    std::string plugin() const;
    std::string presets() const;
    std::string ui() const;

    // A number as a Turtle decimal ("12.0", "-0.5"), which hosts read as a float.
    static std::string decimal (float value);

private:
    Identity identity;
};
