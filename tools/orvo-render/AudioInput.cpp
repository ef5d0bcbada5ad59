/*
 * Opens a sound file with whichever registered format accepts it and delivers its samples as
 * floats. `open` has to succeed first, since the other methods use the reader without checking it.
 * It rejects what the tool cannot process and shortens the reader's length when the file holds
 * fewer frames than its header promises. `read` then takes blocks through an integer scratch
 * buffer, because the framework's readers deliver even floating-point samples in int arrays.
 */
#include "tools/orvo-render/AudioInput.h"

#include <cstring>

namespace
{
// Sizes the fixed pointer arrays in `framesHeld` and `read`. `open` turns away files with more
// channels, so neither array is overrun; raising the limit enlarges both.
constexpr int maxChannels = 2;
constexpr int floatInputOutputBits = 24;

juce::Result cannotRead (const juce::File& file, const juce::String& why)
{
    return juce::Result::fail ("cannot read " + file.getFullPathName() + ": " + why);
}
} // namespace

// The reader's stream, remembering where it was last moved: asked for its first sample, an
// uncompressed reader moves to the start of the sample data.
class AudioInput::SeekRecorder : public juce::InputStream
{
public:
    explicit SeekRecorder (std::unique_ptr<juce::InputStream> source) : in (std::move (source)) {}

    // -1 means "not moved since", which `framesHeld` takes as an unknown start of the data.
    void forget() noexcept { lastSeek = -1; }
    juce::int64 getLastSeek() const noexcept { return lastSeek; }

    juce::int64 getTotalLength() override { return in->getTotalLength(); }
    bool isExhausted() override { return in->isExhausted(); }
    int read (void* destination, int maxBytes) override { return in->read (destination, maxBytes); }
    juce::int64 getPosition() override { return in->getPosition(); }
    // The position asked for is recorded before the move, whether or not the move succeeds.
    bool setPosition (juce::int64 position) override
    {
        lastSeek = position;
        return in->setPosition (position);
    }

private:
    std::unique_ptr<juce::InputStream> in;
    juce::int64 lastSeek = -1;
};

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
    // Opening a stream is the real proof of access; this one is dropped at once.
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
        // Every attempt gets a new stream, because a format that declined may already have read
        // part of the last one.
        auto source = file.createInputStream();
        if (source == nullptr)
            continue;
        auto stream = std::make_unique<SeekRecorder> (std::move (source));
        // With `false` a failed attempt leaves the stream to the unique_ptr, which deletes it
        // before the next format is tried. On success the reader owns it, so it must be released
        // here or it would be deleted twice. `seeks` is then valid only as long as the reader
        // lives.
        if (auto* opened = format->createReaderFor (stream.get(), false))
        {
            seeks = stream.release();
            reader.reset (opened);
            compressed = format->isCompressed();
            break;
        }
    }

    if (reader == nullptr)
        return cannotRead (file, "not a WAV, AIFF, FLAC or Ogg Vorbis file");
    if (reader->numChannels < 1 || (int)reader->numChannels > maxChannels)
    {
        // Copied first, because the message still needs the count after the reader is gone.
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
    // A recording cut short by a crash is worth rescuing: what is there is read, and the readers
    // give silence after it.
    if (const auto held = framesHeld(); held < reader->lengthInSamples)
    {
        // Worked out while the reader exists, since the branch below deletes it: 88200 frames at
        // 44100 Hz read "2.00".
        const auto promised = juce::String ((double)reader->lengthInSamples / reader->sampleRate, 2);
        if (held == 0)
        {
            reader.reset();
            return cannotRead (file, "the file is cut short before its first sample (its header promises " +
                                         promised + " s)");
        }
        // The header's length is kept before the next line overwrites it with the frames really
        // there.
        promisedLength = reader->lengthInSamples;
        reader->lengthInSamples = held;
    }
    return juce::Result::ok();
}

// The whole frames an uncompressed file holds after the start of its sample data.
juce::int64 AudioInput::framesHeld()
{
    // Compressed data has no fixed number of bytes per frame, so the file size says nothing about
    // its length.
    if (compressed || reader->lengthInSamples == 0)
        return reader->lengthInSamples;
    int first[maxChannels] = {};
    int* destinations[maxChannels] = {first, first + 1};
    seeks->forget();
    // One frame is read just to make the reader seek; the sample values are thrown away. `forget`
    // must come first, or an earlier seek made while parsing the header could pass for the start
    // of the data.
    reader->read (destinations, (int)reader->numChannels, 0, 1, false);
    const auto dataStart = seeks->getLastSeek();
    const auto frameBytes = (juce::int64)reader->numChannels * (juce::int64) (reader->bitsPerSample / 8);
    if (dataStart < 0 || frameBytes <= 0)
        return reader->lengthInSamples;
    // For 16-bit stereo a frame is 4 bytes, so a 1044-byte file with data from byte 44 holds (1044
    // - 44) / 4 = 250 frames. The division drops a partial last frame, and the upper limit keeps
    // chunks stored after the audio from counting as frames.
    return juce::jlimit ((juce::int64)0, reader->lengthInSamples, (file.getSize() - dataStart) / frameBytes);
}

int AudioInput::getOutputBitDepth() const noexcept
{
    // Ogg Vorbis decodes to floating point, like a float WAV.
    if (reader->usesFloatingPointData)
        return floatInputOutputBits;
    return (int)reader->bitsPerSample;
}

juce::Result AudioInput::read (juce::AudioBuffer<float>& into, int offset, juce::int64 start, int numSamples)
{
    const int channels = getNumChannels();
    scratch.resize ((size_t)channels);
    int* destinations[maxChannels] = {};
    for (int c = 0; c < channels; ++c)
    {
        // Buffers grow but never shrink, so a short block between long ones causes no new
        // allocation.
        scratch[(size_t)c].resize ((size_t)juce::jmax (numSamples, (int)scratch[(size_t)c].size()));
        destinations[c] = scratch[(size_t)c].data();
    }
    if (!reader->read (destinations, channels, start, numSamples, false))
        return cannotRead (file, "the audio data is damaged");

    // The framework's own conversion scales by 2^31 - 1, which does not survive a round trip.
    constexpr float fromFullScaleInt = 1.0f / 2147483648.0f;
    // Integer samples arrive in the top bits of 32: a 16-bit 16384 comes as 1073741824 and becomes
    // 0.5. Floating-point readers leave float bit patterns in the int buffers, so those are copied
    // as bytes; converting them as numbers would give garbage.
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
