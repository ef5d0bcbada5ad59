#include "tools/orvo-render/AudioInput.h"

#include <cstring>

namespace
{
constexpr int maxChannels = 2;
constexpr int compressedOutputBits = 24;

juce::Result cannotRead (const juce::File& file, const juce::String& why)
{
    return juce::Result::fail ("cannot read " + file.getFullPathName() + ": " + why);
}
} // namespace

AudioInput::AudioInput()
{
    formats.registerBasicFormats();
}

juce::Result AudioInput::open (const juce::File& inputFile)
{
    file = inputFile;
    if (file.isDirectory())
        return cannotRead (file, "it is a folder");
    if (!file.existsAsFile())
        return cannotRead (file, "no such file");
    if (!file.hasReadAccess() || file.createInputStream() == nullptr)
        return cannotRead (file, "permission denied");
    if (file.getSize() == 0)
        return cannotRead (file, "empty file (0 bytes)");

    // Formats that claim the extension first, then the others, so that a misnamed file still opens.
    juce::Array<juce::AudioFormat*> order;
    for (auto* format : formats)
        if (format->canHandleFile (file))
            order.add (format);
    for (auto* format : formats)
        order.addIfNotAlreadyThere (format);

    for (auto* format : order)
    {
        auto stream = file.createInputStream();
        if (stream == nullptr)
            continue;
        if (auto* opened = format->createReaderFor (stream.get(), false))
        {
            stream.release();
            reader.reset (opened);
            compressed = format->isCompressed();
            break;
        }
    }

    if (reader == nullptr)
        return cannotRead (file, "not a WAV, AIFF, FLAC or Ogg Vorbis file");
    if (reader->numChannels < 1 || (int)reader->numChannels > maxChannels)
    {
        const auto channels = (int)reader->numChannels;
        reader.reset();
        return cannotRead (file,
                           juce::String (channels) + " channels; only mono and stereo files are supported");
    }
    if (reader->sampleRate <= 0.0 || reader->lengthInSamples < 0)
    {
        reader.reset();
        return cannotRead (file, "the file's header is damaged");
    }
    if (isCutShort())
    {
        const auto promised = juce::String ((double)reader->lengthInSamples / reader->sampleRate, 2);
        reader.reset();
        return cannotRead (file, "the file is cut short (its header promises " + promised + " s)");
    }
    return juce::Result::ok();
}

// The readers of uncompressed files would play silence where the data ends early.
bool AudioInput::isCutShort() const
{
    if (compressed)
        return false;
    const auto dataBytes = reader->lengthInSamples * (juce::int64)reader->numChannels *
                           (juce::int64) (reader->bitsPerSample / 8);
    return file.getSize() < dataBytes;
}

int AudioInput::getOutputBitDepth() const noexcept
{
    if (compressed || reader->usesFloatingPointData)
        return compressedOutputBits;
    return (int)reader->bitsPerSample;
}

juce::Result AudioInput::read (juce::AudioBuffer<float>& into, int offset, juce::int64 start, int numSamples)
{
    const int channels = getNumChannels();
    scratch.resize ((size_t)channels);
    int* destinations[maxChannels] = {};
    for (int c = 0; c < channels; ++c)
    {
        scratch[(size_t)c].resize ((size_t)juce::jmax (numSamples, (int)scratch[(size_t)c].size()));
        destinations[c] = scratch[(size_t)c].data();
    }
    if (!reader->read (destinations, channels, start, numSamples, false))
        return cannotRead (file, "the audio data is damaged");

    // The framework's own conversion scales by 2^31 - 1, which does not survive a round trip.
    constexpr float fromFullScaleInt = 1.0f / 2147483648.0f;
    for (int c = 0; c < channels; ++c)
    {
        float* out = into.getWritePointer (c, offset);
        const int* in = destinations[c];
        if (reader->usesFloatingPointData)
            std::memcpy (out, in, sizeof (float) * (size_t)numSamples);
        else
            for (int i = 0; i < numSamples; ++i)
                out[i] = (float)in[i] * fromFullScaleInt;
    }
    return juce::Result::ok();
}
