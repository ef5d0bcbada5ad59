#include "tools/orvo-render/WavFloatHeader.h"

#include <cstring>
#include <vector>

namespace
{
// The writer's header ends far sooner; a file whose samples start later was not written here.
constexpr int headerSearchBytes = 4096;
constexpr int riffHeaderBytes = 12;
constexpr int chunkHeaderBytes = 8;
constexpr int plainFormatBytes = 16;
constexpr int factBytes = 4;
constexpr juce::uint16 pcmFormatTag = 1;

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
std::vector<Chunk> readChunks (const juce::MemoryBlock& header)
{
    const auto* bytes = static_cast<const char*> (header.getData());
    const int length = (int)header.getSize();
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
} // namespace

juce::Result WavFloatHeader::complete (const juce::File& wav)
{
    juce::MemoryBlock header;
    {
        juce::FileInputStream in (wav);
        if (in.failedToOpen())
            return notCompleted();
        in.readIntoMemoryBlock (header, headerSearchBytes);
    }
    const auto* bytes = static_cast<const char*> (header.getData());
    if (header.getSize() < (size_t)riffHeaderBytes || std::memcmp (bytes + 8, "WAVE", 4) != 0)
        return notCompleted();
    // Past 4 GB the writer turns the file into RF64, whose extensible format chunk has its cbSize.
    if (std::memcmp (bytes, "RF64", 4) == 0)
        return juce::Result::ok();

    const auto chunks = readChunks (header);
    const Chunk* format = find (chunks, "fmt ");
    if (chunks.empty() || format == nullptr || format->size < plainFormatBytes || (format->size & 1) != 0)
        return notCompleted();
    if (juce::ByteOrder::littleEndianShort (format->body()) == pcmFormatTag ||
        (format->size > plainFormatBytes && find (chunks, "fact") != nullptr))
        return juce::Result::ok();

    const Chunk& data = chunks.back();
    const auto blockAlign = juce::ByteOrder::littleEndianShort (format->body() + 12);
    if (blockAlign == 0)
        return notCompleted();

    // The format chunk with its cbSize, the fact chunk, any other chunk but padding, and padding
    // up to the data chunk.
    juce::MemoryOutputStream rewritten;
    rewritten.write ("fmt ", 4);
    rewritten.writeInt (juce::jmax (format->size, plainFormatBytes + 2));
    rewritten.write (format->body(), (size_t)format->size);
    if (format->size == plainFormatBytes)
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

    juce::FileOutputStream out (wav);
    if (out.failedToOpen() || !out.setPosition (riffHeaderBytes) ||
        !out.write (rewritten.getData(), rewritten.getDataSize()))
        return notCompleted();
    out.flush();
    return out.getStatus().wasOk() ? juce::Result::ok() : notCompleted();
}
