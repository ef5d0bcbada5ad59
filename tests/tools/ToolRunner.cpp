/*
 * Starts the renderer through the shell and brings back its exit status and both output streams,
 * and supplies the audio and numbers that tests feed to it or check against. A test typically
 * builds a signal, writes it as a WAV file, runs the tool on it, then reads the resulting audio or
 * trace. The functions share no state beyond the files they are given. Runs in one work folder
 * must follow one another, since the captured output goes to fixed file names there.
 */
#include "tools/ToolRunner.h"

#include "tools/orvo-render/AudioOutput.h"

#include <algorithm>
#include <cstdlib>
#include <sys/wait.h>

namespace
{
// Inside single quotes the shell expands nothing, so only the quote itself needs care: it's
// becomes 'it'\''s', which closes the string, adds an escaped quote and opens it again.
juce::String shellQuoted (const juce::String& arg)
{
    return "'" + arg.replace ("'", "'\\''") + "'";
}
} // namespace

ToolRun runTool (const juce::StringArray& args, const juce::File& workFolder, const juce::StringArray& runAs)
{
    const auto outFile = workFolder.getChildFile (".tool-stdout");
    const auto errFile = workFolder.getChildFile (".tool-stderr");
    // Relative paths in the arguments resolve against the work folder, and && keeps the tool from
    // starting if the folder cannot be entered.
    juce::String command = "cd " + shellQuoted (workFolder.getFullPathName()) + " &&";
    for (const auto& word : runAs)
        command << " " << shellQuoted (word);
    command << " " << shellQuoted (ORVO_RENDER_BINARY);
    for (const auto& arg : args)
        command << " " << shellQuoted (arg);
    // The shell opens these files before the command starts, so with `runAs` they are still opened
    // by the user running the tests. Input from /dev/null ends at once, so the tool cannot wait
    // for typing.
    command << " >" << shellQuoted (outFile.getFullPathName()) << " 2>"
            << shellQuoted (errFile.getFullPathName()) << " </dev/null";

    ToolRun run;
    const int raw = std::system (command.toRawUTF8());
    // std::system returns an encoded wait status, not the exit code itself. Without a normal exit
    // the status is -1.
    run.status = WIFEXITED (raw) ? WEXITSTATUS (raw) : -1;
    run.out = outFile.loadFileAsString();
    run.err = errFile.loadFileAsString();
    outFile.deleteFile();
    errFile.deleteFile();
    return run;
}

bool readAudio (const juce::File& file, AudioFile& result)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return false;
    // The buffer must have its full size before the read below fills it. Samples arrive as floats
    // whatever the file holds, so the bit depth and number type are recorded separately.
    result.samples.setSize ((int)reader->numChannels, (int)reader->lengthInSamples);
    result.sampleRate = reader->sampleRate;
    result.bitsPerSample = (int)reader->bitsPerSample;
    result.floatingPoint = reader->usesFloatingPointData;
    result.formatName = reader->getFormatName();
    return reader->read (&result.samples, 0, (int)reader->lengthInSamples, 0, true, true);
}

void writeWav (const juce::File& file, const juce::AudioBuffer<float>& samples, double sampleRate, int bits)
{
    juce::WavAudioFormat wav;
    // An output stream on an existing file starts at its end, so an old file has to go first.
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream = file.createOutputStream();
    const auto writer = createAudioWriter (wav, stream, sampleRate, samples.getNumChannels(), bits, 0);
    if (writer == nullptr)
        return;
    writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples());
}

juce::AudioBuffer<float> makeSignal (int channels, int numSamples, double sampleRate)
{
    juce::AudioBuffer<float> buffer (channels, numSamples);
    // The fixed seed gives the same noise on every call. One generator serves the channels in
    // turn, so each gets a different stretch of it.
    juce::Random random (1234);
    for (int c = 0; c < channels; ++c)
    {
        float* x = buffer.getWritePointer (c);
        const double f = 220.0 * (c + 1);
        for (int i = 0; i < numSamples; ++i)
        {
            const double t = i / sampleRate;
            // Channel 0 has partials at 220 and 682 Hz, channel 1 at 440 and 1364 Hz. The peak
            // cannot pass 0.4 + 0.2 + 0.05 = 0.65, which stays below full scale.
            x[i] = (float)(0.4 * std::sin (2.0 * juce::MathConstants<double>::pi * f * t) +
                           0.2 * std::sin (2.0 * juce::MathConstants<double>::pi * 3.1 * f * t) +
                           0.05 * (random.nextFloat() * 2.0f - 1.0f));
        }
    }
    return buffer;
}

std::vector<TraceRow> readTrace (const juce::File& csv)
{
    juce::StringArray lines;
    csv.readLines (lines);
    std::vector<TraceRow> rows;
    // The first line is skipped as the heading. A line without exactly four fields is dropped;
    // "0.5,57.2,57,1" becomes 0.5 seconds, sung 57.2, out 57, voiced.
    for (int i = 1; i < lines.size(); ++i)
    {
        juce::StringArray fields;
        fields.addTokens (lines[i], ",", "");
        if (fields.size() != 4)
            continue;
        rows.push_back ({fields[0].getDoubleValue(), fields[1].getFloatValue(), fields[2].getFloatValue(),
                         fields[3] == "1"});
    }
    return rows;
}

// Takes a copy, so sorting leaves the caller's order alone. {1, 2, 10, 20} gives (2 + 10) / 2 = 6,
// and an empty list gives 0.
float median (std::vector<float> values)
{
    if (values.empty())
        return 0.0f;
    std::sort (values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : 0.5f * (values[mid - 1] + values[mid]);
}
