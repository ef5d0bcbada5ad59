#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <vector>

// Runs orvo-render as a user would and reads what it wrote.
struct ToolRun
{
    int status = -1;
    juce::String out;
    juce::String err;
};

// `runAs` is a command that runs the tool as another user (setpriv and its options), or empty.
ToolRun runTool (const juce::StringArray& args, const juce::File& workFolder,
                 const juce::StringArray& runAs = {});

struct AudioFile
{
    juce::AudioBuffer<float> samples;
    double sampleRate = 0.0;
    int bitsPerSample = 0;
    bool floatingPoint = false;
    juce::String formatName;
};

bool readAudio (const juce::File& file, AudioFile& result);
void writeWav (const juce::File& file, const juce::AudioBuffer<float>& samples, double sampleRate, int bits);

// A deterministic test signal: two partials and seeded noise, different in each channel.
juce::AudioBuffer<float> makeSignal (int channels, int numSamples, double sampleRate);

struct TraceRow
{
    double seconds;
    float sung;
    float out;
    bool voiced;
};

std::vector<TraceRow> readTrace (const juce::File& csv);
float median (std::vector<float> values);
