/*
 * Writes rendered audio through libsndfile into a staged file, which takes the target's place only
 * at commit. Opening picks container and sample type from the extension and the wanted depth, then
 * builds a chain in which libsndfile calls the Sink and the Sink writes to the StagedFile. Each
 * write interleaves the channels, rounds them to integers where the format holds integers, and
 * hands them to libsndfile. The order is open, any number of writes, then commit, which runs
 * finish itself. Errors met in the Sink are kept there, because libsndfile's callbacks can only
 * return counts. A separate helper creates JUCE writers under either form of JUCE's interface.
 */
#include "tools/orvo-render/AudioOutput.h"

#include "tools/orvo-render/SampleBits.h"
#include "tools/orvo-render/WavFloatHeader.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <sys/stat.h>

namespace
{
struct Container
{
    const char* extension;
    int major;
    // False for Ogg, where depth and float requests are ignored and a quality level is set
    // instead.
    bool hasBitDepth;
    bool hasEightBits;
};

// WAV goes through RF64, which libsndfile writes as a plain WAV below 4 GB.
constexpr Container containers[] = {
    {".wav", SF_FORMAT_RF64, true, true},  {".bwf", SF_FORMAT_RF64, true, true},
    {".aiff", SF_FORMAT_AIFF, true, true}, {".aif", SF_FORMAT_AIFF, true, true},
    {".flac", SF_FORMAT_FLAC, true, true}, {".ogg", SF_FORMAT_OGG, false, false},
    {".oga", SF_FORMAT_OGG, false, false},
};

// Matches the extension without regard to case, so .WAV finds .wav. The pointer is into the
// constant table and stays valid; null means an unknown format.
const Container* containerFor (const juce::File& target)
{
    for (const auto& c : containers)
        if (target.getFileExtension().equalsIgnoreCase (c.extension))
            return &c;
    return nullptr;
}

// The subtype that holds `bits`: 8, 16, 24 or 32-bit integers, 32 only where the format has them.
int subtypeFor (const Container& container, int bits, bool floatSamples)
{
    if (!container.hasBitDepth)
        return SF_FORMAT_VORBIS;
    // Tested before the depth, so a float request wins whatever `bits` says.
    if (floatSamples)
        return SF_FORMAT_FLOAT;
    // Eight-bit WAV samples are unsigned by definition, while AIFF and FLAC store them signed.
    if (bits <= 8)
        return container.major == SF_FORMAT_RF64 ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_S8;
    if (bits <= 16)
        return SF_FORMAT_PCM_16;
    // Depths in between go up to the next size, 20 bits to 24. FLAC stops here, so a request for
    // 32 bits gives 24.
    if (bits <= 24 || container.major == SF_FORMAT_FLAC)
        return SF_FORMAT_PCM_24;
    return SF_FORMAT_PCM_32;
}

// Full-scale 32-bit integers whose low bits below `bits` are zero, rounded half away from zero at
// `bits` and clipped there, so that an integer input rendered neutral comes back exactly, and so
// that every writer of Orvo's files (the batch's too) rounds the same: libsndfile's own float
// conversion rounds halves down.
void toFullScaleInts (const float* in, int* out, int count, int bits)
{
    // For 16 bits the scale is 32768 and the shift 65536: a sample of 0.5 becomes 16384, stored as
    // 1073741824, and 1.0 is clipped to 32767, stored as 2147418112.
    const double scale = std::ldexp (1.0, bits - 1);
    const auto shift = (int64_t)std::ldexp (1.0, 32 - bits);
    if (bits < 32)
    {
        // Below 32 bits the rounded value and its shifted one both fit an int: the same steps in
        // 32-bit integers, which the compiler vectorises.
        const auto intShift = (int32_t)shift;
        for (int i = 0; i < count; ++i)
        {
            // Clipped before rounding, so the half added next cannot reach a value outside the
            // range. The cast drops the fraction, so a half with y's own sign takes 2.5 to 3 and
            // -2.5 to -3.
            const double y = std::min (scale - 1.0, std::max (-scale, (double)in[i] * scale));
            out[i] = (int32_t)(y + std::copysign (0.5, y)) * intShift;
        }
        return;
    }
    // Reached at 32 bits, where the shift is 1 and the rounded value is already full scale.
    for (int i = 0; i < count; ++i)
    {
        const double y = std::min (scale - 1.0, std::max (-scale, (double)in[i] * scale));
        out[i] = (int)((int64_t)(y + std::copysign (0.5, y)) * shift);
    }
}
} // namespace

// libsndfile's file access, over the staged file: every write is checked, and the first failure
// is kept to be reported. libsndfile writes a few kilobytes at a time; runs of contiguous writes
// are held and written together, a system call per `heldBytes`, and before any read, any length
// asked for, and the close.
class AudioOutput::Sink
{
public:
    explicit Sink (StagedFile& file) : staged (file) { held.reserve (heldBytes); }

    // libsndfile is given this table's address and the Sink as `user`, so the Sink must not move
    // or go away while the sound is open. The entries are in the order SF_VIRTUAL_IO declares
    // them.
    SF_VIRTUAL_IO io{&length, &seek, &read, &write, &tell};
    juce::Result error = juce::Result::ok();

    // Writes what is held; the first failure stays in `error`.
    void flush()
    {
        // After a failure the held bytes are dropped, so nothing more reaches the file and the
        // first error is not overwritten.
        if (!held.empty() && error.wasOk())
            error = staged.writeAt (heldStart, held.data(), held.size());
        held.clear();
    }

private:
    static constexpr size_t heldBytes = 256 * 1024;

    static Sink& of (void* user) { return *static_cast<Sink*> (user); }

    static sf_count_t length (void* user)
    {
        auto& s = of (user);
        s.flush();
        return s.staged.getLength();
    }
    static sf_count_t tell (void* user) { return of (user).position; }
    static sf_count_t seek (sf_count_t offset, int whence, void* user)
    {
        // Only a seek from the end needs the file's true length, so other seeks leave the held
        // bytes alone.
        auto& s = of (user);
        if (whence == SEEK_END)
            s.flush();
        const sf_count_t base = whence == SEEK_CUR   ? s.position
                                : whence == SEEK_END ? s.staged.getLength()
                                                     : 0;
        // Moving writes nothing. The next write sees whether it still continues the held run.
        s.position = base + offset;
        return s.position;
    }
    static sf_count_t read (void* destination, sf_count_t count, void* user)
    {
        auto& s = of (user);
        s.flush();
        // Reads at the Sink's own position, whatever the descriptor's offset is. An error and the
        // end of the file both return 0.
        const auto n = ::pread (s.staged.getDescriptor(), destination, (size_t)count, (off_t)s.position);
        if (n <= 0)
            return 0;
        s.position += n;
        return n;
    }
    static sf_count_t write (const void* source, sf_count_t count, void* user)
    {
        auto& s = of (user);
        // With 100 bytes held from 400, a write at 500 joins them; one at 0, as when a header is
        // updated, makes the run go out first. That keeps overlapping writes in the order they
        // were made.
        const bool follows = !s.held.empty() && s.position == s.heldStart + (sf_count_t)s.held.size();
        if (!follows || s.held.size() + (size_t)count > heldBytes)
            s.flush();
        // Once a write has failed, each later one returns 0, which libsndfile sees as a short
        // write.
        if (s.error.failed())
            return 0;
        // A block this large goes straight to the file. Nothing is held by now, since the test
        // above has flushed any earlier run, so the order is kept.
        if ((size_t)count >= heldBytes)
            s.error = s.staged.writeAt (s.position, source, (size_t)count);
        else
        {
            if (s.held.empty())
                s.heldStart = s.position;
            const auto* bytes = static_cast<const char*> (source);
            s.held.insert (s.held.end(), bytes, bytes + count);
        }
        if (s.error.failed())
            return 0;
        s.position += count;
        return count;
    }

    // Not owned: the staged file must outlive the Sink.
    StagedFile& staged;
    sf_count_t position = 0;
    std::vector<char> held;
    sf_count_t heldStart = 0;
};

AudioOutput::AudioOutput() = default;

// Closing can still write through the Sink, so it happens here, before the members are destroyed.
// Without commit the staged file does not replace the target.
AudioOutput::~AudioOutput()
{
    if (sound != nullptr)
        sf_close (sound);
}

// Hides the two forms of JUCE's createWriterFor from callers. Null means that no writer could be
// made for these settings.
std::unique_ptr<juce::AudioFormatWriter> createAudioWriter (juce::AudioFormat& format,
                                                            std::unique_ptr<juce::OutputStream>& stream,
                                                            double sampleRate, int numChannels,
                                                            int bitsPerSample, int qualityIndex)
{
#if JUCE_MAJOR_VERSION >= 8
    auto options = juce::AudioFormatWriterOptions{}
                       .withSampleRate (sampleRate)
                       .withNumChannels (numChannels)
                       .withBitsPerSample (bitsPerSample)
                       .withQualityOptionIndex (qualityIndex);
    // Version 7 wrote 32-bit WAV samples as floating point (and AIFF ones as integers); keep it so.
    if (bitsPerSample == 32 && dynamic_cast<juce::WavAudioFormat*> (&format) != nullptr)
        options = options.withSampleFormat (juce::AudioFormatWriterOptions::SampleFormat::floatingPoint);
    return format.createWriterFor (stream, options);
#else
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (
        stream.get(), sampleRate, (unsigned int)numChannels, bitsPerSample, {}, qualityIndex));
    // The writer owns the raw pointer it was given, so the caller's pointer lets go to avoid a
    // second delete. When no writer was made, the stream stays with the caller.
    if (writer != nullptr)
        stream.release();
    return writer;
#endif
}

// Judges the name alone and creates nothing, so it can be asked before any rendering.
juce::Result AudioOutput::checkFormat (const juce::File& target)
{
    // Comes first because a folder may be called takes.wav and would pass the extension test.
    if (target.isDirectory())
        return StagedFile::cannotWrite (target, "it is a folder");
    if (containerFor (target) != nullptr)
        return juce::Result::ok();
    const juce::String extensions = "use .wav, .aiff, .flac or .ogg";
    if (target.getFileExtension().isEmpty())
        return StagedFile::cannotWrite (target, "no extension to choose the format by (" + extensions + ")");
    return StagedFile::cannotWrite (target, "unknown format \"" + target.getFileExtension() + "\" (" +
                                                extensions + ")");
}

juce::Result AudioOutput::open (const juce::File& target, double sampleRate, int numChannels, int bitDepth,
                                bool floatSamples)
{
    const auto* container = containerFor (target);
    // The same lookup has just failed, so checkFormat returns a failure here, with the fitting
    // message.
    if (container == nullptr)
        return checkFormat (target);

    // Staged file, Sink and sound are made in this order because each works through the one before
    // it.
    staged = std::make_unique<StagedFile> (target);
    if (auto r = staged->open(); r.failed())
        return r;

    SF_INFO info{};
    info.samplerate = juce::roundToInt (sampleRate);
    info.channels = numChannels;
    const int subtype = subtypeFor (*container, bitDepth, floatSamples);
    info.format = container->major | subtype;
    // Above zero for integer samples; zero for float and Vorbis, which sends write down its float
    // branch.
    integerBits = integerBitsOf (subtype);
    sink = std::make_unique<Sink> (*staged);
    sound = sf_open_virtual (&sink->io, SFM_WRITE, &info, sink.get());
    // Opening may already write, so the Sink's error is the nearer cause. Only the part after its
    // last colon is used, because cannotWrite puts its own beginning in front.
    if (sound == nullptr)
        return StagedFile::cannotWrite (
            target, sink->error.failed()
                        ? sink->error.getErrorMessage().fromLastOccurrenceOf (": ", false, false)
                        : juce::String (sf_strerror (nullptr)));
    sf_command (sound, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // Without this request even a small file would stay RF64. It is made before the first frame is
    // written.
    if (container->major == SF_FORMAT_RF64)
        sf_command (sound, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    if (!container->hasBitDepth)
    {
        // Vorbis at its best quality.
        double level = 0.0;
        // libsndfile's level runs from 0.0, the least compression, to 1.0, the most.
        sf_command (sound, SFC_SET_COMPRESSION_LEVEL, &level, sizeof (level));
    }
    channels = numChannels;
    // Float AIFF is left out: the header step in finish is for WAV alone.
    floatWav = floatSamples && container->major == SF_FORMAT_RF64;
    return juce::Result::ok();
}

// Takes `numSamples` frames from `start` of each channel; zero or fewer is a success that writes
// nothing. The buffer must have at least as many channels as open was given.
juce::Result AudioOutput::write (const juce::AudioBuffer<float>& buffer, int start, int numSamples)
{
    if (numSamples <= 0)
        return juce::Result::ok();
    interleaved.resize ((size_t)numSamples * (size_t)channels);
    for (int c = 0; c < channels; ++c)
    {
        const float* in = buffer.getReadPointer (c, start);
        // Frame by frame, as libsndfile expects: in stereo, frame 3 of channel 1 goes to index 7.
        for (int i = 0; i < numSamples; ++i)
            interleaved[(size_t)(i * channels + c)] = in[i];
    }
    sf_count_t written = 0;
    if (integerBits > 0)
    {
        integers.resize (interleaved.size());
        toFullScaleInts (interleaved.data(), integers.data(), (int)interleaved.size(), integerBits);
        // Takes 32-bit full-scale values and keeps the upper bits the file has room for. The lower
        // ones are already zero, so no second rounding happens.
        written = sf_writef_int (sound, integers.data(), numSamples);
    }
    else
    {
        written = sf_writef_float (sound, interleaved.data(), numSamples);
    }
    if (written != numSamples)
    {
        // The Sink's error names the failed file access; libsndfile itself knows only that too
        // little was written.
        if (sink->error.failed())
            return sink->error;
        return StagedFile::cannotWrite (staged->getTarget(), sf_strerror (sound));
    }
    framesWritten += numSamples;
    return juce::Result::ok();
}

juce::Result AudioOutput::closeSound()
{
    // Closing writes the final header and any remaining data through the Sink, so the flush must
    // follow it. The handle is gone whatever the result, hence the null at once, which keeps the
    // destructor from closing it again.
    const int closed = sf_close (sound);
    sound = nullptr;
    sink->flush();
    if (sink->error.failed())
        return sink->error;
    if (closed != 0)
        return StagedFile::cannotWrite (staged->getTarget(), sf_error_number (closed));
    return juce::Result::ok();
}

// Completes the staged file without touching the target. The sound is closed first, because until
// then bytes may still be held in the Sink and the header step would work on an incomplete file. A
// later call finds the sound null and skips the close.
juce::Result AudioOutput::finish()
{
    if (sound != nullptr)
        if (auto r = closeSound(); r.failed())
            return r;
    if (floatWav)
        if (auto r = WavFloatHeader::complete (*staged); r.failed())
            return StagedFile::cannotWrite (staged->getTarget(), r.getErrorMessage());
    floatWav = false; // completed once
    return staged->finish();
}

// The replacement is reached only when closing, header and staged file have all succeeded.
juce::Result AudioOutput::commit()
{
    if (auto r = finish(); r.failed())
        return r;
    return staged->replace();
}
