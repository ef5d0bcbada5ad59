#include "tools/orvo-render/AudioInput.h"

#include "tools/orvo-render/FlacChecksum.h"
#include "tools/orvo-render/SampleBits.h"

#include <algorithm>
#include <cstring>

namespace
{
constexpr int maxChannels = 2;
constexpr int floatInputOutputBits = 24;
constexpr int companderOutputBits = 16;
constexpr int countBlockFrames = 16384;
constexpr int headerSearchBytes = 65536;

juce::Result cannotRead (const juce::File& file, const juce::String& why)
{
    return juce::Result::fail ("cannot read " + file.getFullPathName() + ": " + why);
}

int subtypeOf (const SF_INFO& info)
{
    return info.format & SF_FORMAT_SUBMASK;
}

int majorOf (const SF_INFO& info)
{
    return info.format & SF_FORMAT_TYPEMASK;
}

// The bytes of one sample of an uncompressed subtype; zero for coded ones.
int sampleBytes (int subtype)
{
    switch (subtype)
    {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
        return 1;
    case SF_FORMAT_PCM_16:
        return 2;
    case SF_FORMAT_PCM_24:
        return 3;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
        return 4;
    case SF_FORMAT_DOUBLE:
        return 8;
    default:
        return 0;
    }
}

bool isRiff (int major)
{
    return major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64 ||
           major == SF_FORMAT_W64;
}

juce::String secondsText (juce::int64 samples, double rate)
{
    return juce::String ((double)samples / rate, 2) + " s";
}

juce::String logOf (SNDFILE* sound)
{
    char log[16384] = {};
    sf_command (sound, SFC_GET_LOG_INFO, log, sizeof (log));
    return juce::String::fromUTF8 (log);
}

// The number after `key` on the first log line that starts with it.
juce::int64 numberInLog (const juce::String& log, const juce::String& key)
{
    juce::StringArray lines;
    lines.addLines (log);
    for (const auto& line : lines)
        if (const auto trimmed = line.trim(); trimmed.startsWith (key))
            return trimmed.substring (key.length()).trimStart().getLargeIntValue();
    return -1;
}

// How many frames the header promises, as libsndfile logged it while finding fewer in the file.
juce::int64 promisedFrames (SNDFILE* sound, const SF_INFO& info)
{
    const auto log = logOf (sound);
    const int frameBytes = sampleBytes (subtypeOf (info)) * info.channels;
    if (frameBytes > 0 && isRiff (majorOf (info)) && log.contains ("(should be "))
        return numberInLog (log, "data :") / frameBytes;
    if (majorOf (info) == SF_FORMAT_AIFF)
        if (const auto at = log.indexOf ("Frame count read from 'COMM' chunk ("); at >= 0)
            return log.substring (at).fromFirstOccurrenceOf ("(", false, false).getLargeIntValue();
    return -1;
}

// Where the body of a RIFF WAV's chunk `id` begins (for "data", its samples); -1 when not found.
juce::int64 wavChunkBody (const juce::File& file, const char* id, juce::MemoryBlock& header)
{
    juce::FileInputStream in (file);
    if (in.failedToOpen())
        return -1;
    in.readIntoMemoryBlock (header, headerSearchBytes);
    const auto* bytes = static_cast<const char*> (header.getData());
    const auto size = (juce::int64)header.getSize();
    if (size < 12 || std::memcmp (bytes, "RIFF", 4) != 0 || std::memcmp (bytes + 8, "WAVE", 4) != 0)
        return -1;
    for (juce::int64 at = 12; at + 8 <= size;)
    {
        const auto chunkSize = (juce::int64)juce::ByteOrder::littleEndianInt (bytes + at + 4);
        if (std::memcmp (bytes + at, id, 4) == 0)
            return at + 8;
        at += 8 + chunkSize + (chunkSize & 1);
    }
    return -1;
}

struct WavEncoding
{
    juce::uint16 tag;
    const char* name;
};

// The encodings a WAV file may name most often, for a refusal that says which it is.
constexpr WavEncoding wavEncodings[] = {
    {0x0001, "PCM"},
    {0x0002, "Microsoft ADPCM"},
    {0x0003, "IEEE float"},
    {0x0006, "A-law"},
    {0x0007, "mu-law"},
    {0x0011, "IMA ADPCM"},
    {0x0031, "GSM 6.10"},
    {0x0050, "MPEG audio"},
    {0x0055, "MPEG Layer 3 (MP3)"},
    {0x00ff, "AAC"},
    {0x0161, "Windows Media Audio"},
    {0x2000, "AC-3"},
    {0xfffe, "extensible"},
};

// Why a file libsndfile cannot open is refused: a WAV's encoding by name, when it is a WAV.
juce::String refusalOf (const juce::File& file)
{
    juce::MemoryBlock header;
    const auto format = wavChunkBody (file, "fmt ", header);
    if (format < 0 || format + 2 > (juce::int64)header.getSize())
        return "not a WAV, AIFF, FLAC or Ogg Vorbis file (" +
               juce::String (sf_strerror (nullptr)).trimCharactersAtEnd (".").toLowerCase() + ")";
    const auto tag =
        juce::ByteOrder::littleEndianShort (static_cast<const char*> (header.getData()) + format);
    juce::String samples = "samples of an unknown encoding";
    for (const auto& e : wavEncodings)
        if (e.tag == tag)
            samples = juce::String (e.name) + " samples";
    return "a WAV file of " + samples + " (format 0x" +
           juce::String::toHexString ((int)tag).paddedLeft ('0', 4) + "), which cannot be read";
}

// libsndfile's words for a decoding error, as "flac decoder lost sync".
juce::String decoderReason (SNDFILE* sound)
{
    const juce::String error = sf_strerror (sound);
    return error.fromFirstOccurrenceOf ("Error : ", false, false).upToLastOccurrenceOf (".", false, false);
}
} // namespace

AudioInput::AudioInput() = default;
AudioInput::~AudioInput() = default;

juce::Result AudioInput::reopen()
{
    position = 0;
    if (rawStart >= 0)
    {
        // A WAV whose header says it holds no samples, read as raw data from where they begin.
        SF_INFO raw{};
        raw.samplerate = info.samplerate;
        raw.channels = info.channels;
        raw.format = SF_FORMAT_RAW | subtypeOf (info) | SF_ENDIAN_LITTLE;
        sound.reset (sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &raw));
        if (sound == nullptr)
            return cannotRead (file, sf_strerror (nullptr));
        auto start = (sf_count_t)rawStart;
        if (sf_command (sound.get(), SFC_SET_RAW_START_OFFSET, &start, sizeof (start)) != 0 ||
            sf_seek (sound.get(), 0, SEEK_SET) != 0)
            return cannotRead (file, "its samples could not be found");
        return juce::Result::ok();
    }
    SF_INFO again{};
    sound.reset (sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &again));
    return sound != nullptr ? juce::Result::ok() : cannotRead (file, sf_strerror (nullptr));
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

    sound.reset (sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &info));
    if (sound == nullptr)
        return cannotRead (file, refusalOf (file));
    if (info.channels < 1 || info.channels > maxChannels)
    {
        sound.reset();
        return cannotRead (file, juce::String (info.channels) +
                                     " channels; only mono and stereo files are supported");
    }
    if (info.samplerate <= 0 || info.frames < 0)
    {
        sound.reset();
        return cannotRead (file, "the file's header is damaged");
    }
    length = info.frames;
    return checkLength();
}

juce::Result AudioInput::checkLength()
{
    const double rate = getSampleRate();
    const int major = majorOf (info);
    const bool coded = major == SF_FORMAT_FLAC || major == SF_FORMAT_OGG || major == SF_FORMAT_MPEG;
    if (coded || sampleBytes (subtypeOf (info)) == 0)
        return countDecodable();

    // A recording cut short by a crash is worth rescuing: what is there is read.
    const auto promised = promisedFrames (sound.get(), info);
    if (promised <= length)
        return length == 0 && isRiff (majorOf (info)) ? rescueUnclosedWav() : juce::Result::ok();
    if (length == 0)
        return cannotRead (file, "the file is cut short before its first sample (its header promises " +
                                     secondsText (promised, rate) + ")");
    warning = file.getFullPathName() + " is cut short: its header promises " + secondsText (promised, rate) +
              ", the file holds " + secondsText (length, rate) + " (" + juce::String (length) + " of " +
              juce::String (promised) + " samples)";
    return juce::Result::ok();
}

// A recorder that crashed before it closed its file leaves a data chunk that says 0 bytes in front
// of the audio: the audio up to the end of the file is read.
juce::Result AudioInput::rescueUnclosedWav()
{
    const int frameBytes = sampleBytes (subtypeOf (info)) * info.channels;
    juce::MemoryBlock header;
    const auto start = wavChunkBody (file, "data", header);
    if (start < 0)
        return juce::Result::ok();
    const auto held = (file.getSize() - start) / frameBytes;
    if (held <= 0)
        return juce::Result::ok();
    rawStart = start;
    if (auto r = reopen(); r.failed())
        return r;
    length = held;
    warning =
        file.getFullPathName() + " was not closed: its header says it holds no samples, the file holds " +
        secondsText (held, getSampleRate()) + " (" + juce::String (held) + " samples), which are rendered";
    return juce::Result::ok();
}

// A compressed file's header gives its length, but only decoding shows whether it holds it. A
// FLAC is decoded once with its checksum checked, and counted again as libsndfile reads it only
// when that found damage, since libsndfile stops at the first error.
juce::Result AudioInput::countDecodable()
{
    const auto promised = length;
    const double rate = getSampleRate();
    if (majorOf (info) == SF_FORMAT_FLAC)
    {
        juce::int64 decoded = 0;
        const auto verdict = FlacChecksum::check (file, decoded);
        // A header that gives no length (0), or another than decoded, is left to the count below.
        const bool whole = promised > 0 && decoded == promised;
        if (whole && verdict != FlacChecksum::Verdict::unreadable)
        {
            if (verdict == FlacChecksum::Verdict::differs)
                warning = file.getFullPathName() +
                          " is damaged: its samples do not match the MD5 checksum in "
                          "its header; they are rendered as decoded";
            return juce::Result::ok();
        }
    }

    std::vector<float> block ((size_t)countBlockFrames * (size_t)info.channels);
    juce::int64 decoded = 0;
    bool failed = false;
    for (sf_count_t n; !failed && (n = sf_readf_float (sound.get(), block.data(), countBlockFrames)) > 0;)
    {
        decoded += n;
        failed = sf_error (sound.get()) != SF_ERR_NO_ERROR;
    }
    failed = failed || sf_error (sound.get()) != SF_ERR_NO_ERROR;
    const auto reason = failed ? decoderReason (sound.get()) : juce::String();
    if (auto r = reopen(); r.failed())
        return r;

    length = decoded;
    if (!failed && decoded >= promised)
        return juce::Result::ok();
    // A stream cut short before its end mark (Ogg) gives no length at all.
    if (!failed && promised == SF_COUNT_MAX && decoded > 0)
    {
        warning = file.getFullPathName() + " is cut short: it ends without its end-of-stream mark; " +
                  secondsText (decoded, rate) + " could be decoded (" + juce::String (decoded) + " samples)";
        return juce::Result::ok();
    }
    if (decoded == 0)
        return cannotRead (file, "the audio data is damaged before its first sample" +
                                     (reason.isEmpty() ? juce::String() : " (" + reason + ")"));
    warning = file.getFullPathName() + " is damaged: its header promises " + secondsText (promised, rate) +
              ", " + secondsText (decoded, rate) + " could be decoded (" + juce::String (decoded) + " of " +
              juce::String (promised) + " samples" + (reason.isEmpty() ? juce::String() : "; " + reason) +
              ")";
    return juce::Result::ok();
}

int AudioInput::getOutputBitDepth() const noexcept
{
    const int subtype = subtypeOf (info);
    if (const int bits = integerBitsOf (subtype))
        return bits;
    if (subtype == SF_FORMAT_ULAW || subtype == SF_FORMAT_ALAW)
        return companderOutputBits;
    return floatInputOutputBits; // float, double, Vorbis, Opus, MPEG and ADPCM decode to more than 16 bits
}

juce::Result AudioInput::read (juce::AudioBuffer<float>& into, int offset, juce::int64 start, int numSamples)
{
    const int channels = getNumChannels();
    const int held = (int)juce::jlimit ((juce::int64)0, (juce::int64)numSamples, length - start);
    if (held > 0 && start != position)
    {
        if (sf_seek (sound.get(), (sf_count_t)start, SEEK_SET) < 0)
            return cannotRead (file, "the audio data is damaged");
        position = start;
    }
    interleaved.resize ((size_t)juce::jmax (held, 1) * (size_t)channels);
    if (held > 0)
    {
        if (sf_readf_float (sound.get(), interleaved.data(), held) != held)
            return cannotRead (file, "the audio data is damaged");
        position += held;
    }
    for (int c = 0; c < channels; ++c)
    {
        float* out = into.getWritePointer (c, offset);
        for (int i = 0; i < held; ++i)
            out[i] = interleaved[(size_t)(i * channels + c)];
        std::fill (out + held, out + numSamples, 0.0f);
    }
    return juce::Result::ok();
}
