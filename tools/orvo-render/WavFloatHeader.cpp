#include "tools/orvo-render/WavFloatHeader.h"

#include <cstring>
#include <unistd.h>
#include <vector>

namespace
{
// The writer's header ends far sooner; a file whose samples start later was not written here.
constexpr int headerSearchBytes = 4096;
constexpr int riffHeaderBytes = 12;
constexpr int chunkHeaderBytes = 8;
constexpr int plainFormatBytes = 16;
constexpr int extensibleFormatBytes = 40;
constexpr int subFormatOffset = 24;
constexpr int factBytes = 4;
constexpr juce::uint16 floatFormatTag = 3;
constexpr juce::uint16 extensibleFormatTag = 0xfffe;

// One chunk of the header read into memory.
struct Chunk
{
    const char* header;
    int start;
    int size; // of its body

    bool is (const char* id) const { return std::memcmp (header, id, 4) == 0; }
    const char* body() const { return header + chunkHeaderBytes; }
    int paddedBytes() const { return chunkHeaderBytes + size + (size & 1); }
};

// The chunks up to and including the data chunk's header; empty when the header is not whole.
std::vector<Chunk> readChunks (const char* bytes, int length)
{
    std::vector<Chunk> chunks;
    for (int at = riffHeaderBytes; at + chunkHeaderBytes <= length;)
    {
        const auto size = juce::ByteOrder::littleEndianInt (bytes + at + 4);
        chunks.push_back ({bytes + at, at, (int)juce::jmin (size, (juce::uint32)headerSearchBytes)});
        if (chunks.back().is ("data"))
            return chunks;
        at += chunks.back().paddedBytes();
    }
    return {};
}

const Chunk* find (const std::vector<Chunk>& chunks, const char* id)
{
    for (const auto& c : chunks)
        if (c.is (id))
            return &c;
    return nullptr;
}

juce::Result notCompleted()
{
    return juce::Result::fail ("its float WAV header could not be completed");
}

bool isFloat (const Chunk& format)
{
    const auto tag = juce::ByteOrder::littleEndianShort (format.body());
    if (tag == floatFormatTag)
        return true;
    return tag == extensibleFormatTag && format.size >= extensibleFormatBytes &&
           juce::ByteOrder::littleEndianShort (format.body() + subFormatOffset) == floatFormatTag;
}
} // namespace

juce::Result WavFloatHeader::complete (StagedFile& wav)
{
    char bytes[headerSearchBytes] = {};
    const auto length = ::pread (wav.getDescriptor(), bytes, sizeof (bytes), 0);
    if (length < riffHeaderBytes || std::memcmp (bytes + 8, "WAVE", 4) != 0)
        return notCompleted();
    // Past 4 GB the file stays RF64, whose readers know the extensible format chunk.
    if (std::memcmp (bytes, "RF64", 4) == 0)
        return juce::Result::ok();

    const auto chunks = readChunks (bytes, (int)length);
    const Chunk* format = find (chunks, "fmt ");
    if (chunks.empty() || format == nullptr || format->size < plainFormatBytes || !isFloat (*format))
        return notCompleted();

    const Chunk& data = chunks.back();
    const auto blockAlign = juce::ByteOrder::littleEndianShort (format->body() + 12);
    if (blockAlign == 0)
        return notCompleted();

    // The plain float format chunk with its cbSize, the fact chunk, any other chunk but padding,
    // and padding up to the data chunk.
    juce::MemoryOutputStream rewritten;
    rewritten.write ("fmt ", 4);
    rewritten.writeInt (plainFormatBytes + 2);
    rewritten.writeShort ((short)floatFormatTag);
    rewritten.write (format->body() + 2, plainFormatBytes - 2);
    rewritten.writeShort (0);
    rewritten.write ("fact", 4);
    rewritten.writeInt (factBytes);
    rewritten.writeInt ((int)(juce::ByteOrder::littleEndianInt (data.body() - 4) / blockAlign));
    for (const auto& c : chunks)
        if (!c.is ("fmt ") && !c.is ("fact") && !c.is ("JUNK") && !c.is ("data"))
            rewritten.write (c.header, (size_t)c.paddedBytes());

    const int room = data.start - riffHeaderBytes - (int)rewritten.getDataSize();
    if (room != 0 && room < chunkHeaderBytes)
        return notCompleted(); // the padding the writer left is too small
    if (room > 0)
    {
        rewritten.write ("JUNK", 4);
        rewritten.writeInt (room - chunkHeaderBytes);
        rewritten.writeRepeatedByte (0, (size_t)(room - chunkHeaderBytes));
    }
    return wav.writeAt (riffHeaderBytes, rewritten.getData(), rewritten.getDataSize());
}
