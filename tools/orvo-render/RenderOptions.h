#pragma once

#include <juce_core/juce_core.h>

#include <vector>

class OrvoProcessor;

// What the command line asks for.
struct RenderOptions
{
    // One change to the processor's settings, applied in command-line order so that options
    // given after a preset override it.
    struct Edit
    {
        enum class Kind
        {
            factoryPreset,
            presetFile,
            parameter
        };

        Kind kind = Kind::parameter;
        int presetIndex = 0;
        juce::File file;
        juce::String parameterId;
        float value = 0.0f; // in the parameter's own units (semitones, percent, dB, choice index)
    };

    enum class Command
    {
        render,
        listenOnly,
        demoPhrase,
        demo,
        help,
        version
    };

    Command command = Command::render;
    juce::File input;
    juce::File output;
    std::vector<Edit> edits;
    bool listen = false;
    bool quiet = false;
    bool floatOutput = false; // 32-bit float WAV, which keeps samples beyond full scale
    bool normalize = false;   // scale the finished render to a peak of -1 dBFS
    bool keyGiven = false;
    bool scaleGiven = false;
    juce::File traceFile;
    juce::File plotFile;

    // Reads the arguments after the program name. Every value is checked against its range
    // and reported, never clamped.
    static juce::Result parse (const juce::StringArray& args, RenderOptions& options);

    // Applies the edits in order to a prepared processor.
    juce::Result applyTo (OrvoProcessor& processor) const;

    // Sets one parameter in its own units, as the host does: snapped and normalised.
    static void setParameter (OrvoProcessor& processor, const juce::String& id, float plainValue);

    static juce::String helpText();
};
