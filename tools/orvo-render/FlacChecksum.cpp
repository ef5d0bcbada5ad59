/*
 * Decodes a whole FLAC file with libFLAC, keeping no audio, to learn whether its checksum holds.
 * The callbacks record what they see in one `Progress`, reached through the user pointer, and
 * `check` turns it into a verdict once the decoder has finished.
 */
#include "tools/orvo-render/FlacChecksum.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <memory>

namespace
{
struct DecoderDeleter
{
    void operator() (FLAC__StreamDecoder* decoder) const { FLAC__stream_decoder_delete (decoder); }
};

struct Progress
{
    bool hasChecksum = false;
    bool failed = false;
    juce::int64 samples = 0;
};

// The samples are only counted: the decoder computes the checksum itself.
FLAC__StreamDecoderWriteStatus countSamples (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                             const FLAC__int32* const[], void* user)
{
    // `blocksize` counts samples per channel: a stereo block of 4096 adds 4096, not 8192.
    static_cast<Progress*> (user)->samples += frame->header.blocksize;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void noteStreamInfo (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* user)
{
    if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO)
        return;
    const auto& md5 = metadata->data.stream_info.md5sum;
    // An MD5 field of all zeros is FLAC's way of saying that none was computed.
    static_cast<Progress*> (user)->hasChecksum =
        std::any_of (std::begin (md5), std::end (md5), [] (FLAC__byte b) { return b != 0; });
}

void noteError (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* user)
{
    // The decoder can find its place again after an error and still reach the end, so the error
    // must be remembered here.
    static_cast<Progress*> (user)->failed = true;
}
} // namespace

FlacChecksum::Verdict FlacChecksum::check (const juce::File& flac, juce::int64& samples)
{
    std::unique_ptr<FLAC__StreamDecoder, DecoderDeleter> decoder (FLAC__stream_decoder_new());
    if (decoder == nullptr)
        return Verdict::unreadable;
    // Off by default, and it must be set before the decoder is initialised.
    FLAC__stream_decoder_set_md5_checking (decoder.get(), true);
    Progress progress;
    if (FLAC__stream_decoder_init_file (decoder.get(), flac.getFullPathName().toRawUTF8(), countSamples,
                                        noteStreamInfo, noteError,
                                        &progress) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return Verdict::unreadable;
    const bool decoded = FLAC__stream_decoder_process_until_end_of_stream (decoder.get());
    // finish() is where the decoder compares the checksum.
    const bool matched = FLAC__stream_decoder_finish (decoder.get());
    samples = progress.samples;
    if (!decoded || progress.failed)
        return Verdict::unreadable;
    // Asked before `matched`, which is also true when there was no checksum to compare.
    if (!progress.hasChecksum)
        return Verdict::absent;
    return matched ? Verdict::matches : Verdict::differs;
}
