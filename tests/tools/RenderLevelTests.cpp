/*
 * Checks the levels orvo-render reports and writes: its clip count and warning, float output,
 * normalizing, and the OutputLevels class that measures peaks. The RenderLevels tests write in.wav
 * in SetUp, run the tool through render(), which reads the output file back, and compare the
 * numbers in its printed text with ones counted from the samples by the helpers below. The two
 * OutputLevels tests need no file or tool: they call measure() on a small buffer first and then
 * query the result.
 */
#include "tools/RenderToolFixture.h"
#include "tools/orvo-render/OutputLevels.h"

#include <cmath>
#include <cstring>

namespace
{
// The largest 24-bit sample, where a clipped positive sample lands.
constexpr float largest24Bit = 8388607.0f / 8388608.0f;

// The largest absolute sample over all channels, as a linear gain; 0 for a buffer without channels
// or samples.
float peakOf (const juce::AudioBuffer<float>& buffer)
{
    float peak = 0.0f;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        peak = std::max (peak, buffer.getMagnitude (c, 0, buffer.getNumSamples()));
    return peak;
}

// Counts each channel's sample on its own, so a stereo frame with both sides over adds two. The
// comparison includes `level` itself, which matters because clipped samples land exactly on it.
juce::int64 countAtLeast (const juce::AudioBuffer<float>& buffer, float level)
{
    juce::int64 count = 0;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            count += std::abs (buffer.getSample (c, i)) >= level ? 1 : 0;
    return count;
}

// The body of a WAV file's chunk before its samples, or null.
const char* chunkBody (const juce::MemoryBlock& wav, const char* id)
{
    const auto* bytes = static_cast<const char*> (wav.getData());
    // Chunks start at byte 12, after "RIFF", the file size and "WAVE". The loop condition keeps a
    // chunk's 4-byte id and 4-byte size inside the block before either is read.
    for (size_t at = 12; at + 8 <= wav.getSize();)
    {
        if (std::memcmp (bytes + at, id, 4) == 0)
            return bytes + at + 8;
        if (std::memcmp (bytes + at, "data", 4) == 0)
            return nullptr;
        const auto size = juce::ByteOrder::littleEndianInt (bytes + at + 4);
        // RIFF pads a chunk of odd length with one byte that its size leaves out: a size of 5
        // moves on by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    return nullptr;
}

// The number before `word` in a summary or warning, as in "1234 samples clipped".
juce::int64 numberBefore (const juce::String& text, const juce::String& word)
{
    // For ", 1234 samples clipped" the head ends in " 1234", and the text after its last space is
    // parsed. If `word` is absent JUCE keeps the whole text, so its last word is parsed instead,
    // which gives 0 when it holds no number.
    const auto head = text.upToFirstOccurrenceOf (word, false, false).trimEnd();
    return head.fromLastOccurrenceOf (" ", false, false).getLargeIntValue();
}
} // namespace

// The test signal peaks at about -3.7 dBFS, so +6 dB through a neutral render drives it over.
class RenderLevels : public RenderTool
{
protected:
    void SetUp() override
    {
        // The base class makes the folder that file() points into, so it has to run before in.wav
        // is written.
        RenderTool::SetUp();
        writeWav (file ("in.wav"), makeSignal (2, 17640, rate), rate, 24);
    }

    // Runs the tool and loads what it wrote. The output name must be the second argument, since
    // args[1] is the file read back. A function that returns a value cannot use ASSERT, so after a
    // failure the test goes on with whatever was loaded; `result` hands the caller the status and
    // printed text.
    AudioFile render (const juce::StringArray& args, ToolRun& result)
    {
        result = run (args);
        AudioFile audio;
        EXPECT_EQ (result.status, 0) << result.err;
        EXPECT_TRUE (readAudio (file (args[1]), audio));
        return audio;
    }

    // In Hz; at this rate the 17640 frames of in.wav last 0.4 s.
    const double rate = 44100.0;
};

// Ties three things together: the count in the summary, the count in the warning and the samples
// in the file. Then it follows the warning's own advice and expects a render without clipping.
TEST_F (RenderLevels, ClippedRender_CountsTheOversAndWarnsWithAnOutputThatAvoidsThem)
{
    ToolRun loud;
    const auto clipped = render ({"in.wav", "loud.wav", "--output", "6"}, loud);

    const auto reported = numberBefore (loud.out, "samples clipped");
    // Without a lower bound the equality below would also hold for zero on both sides.
    EXPECT_GT (reported, 100);
    // Every sample the summary counts sits at full scale in the file.
    EXPECT_EQ (reported, countAtLeast (clipped.samples, largest24Bit));
    EXPECT_TRUE (
        loud.err.startsWith ("orvo-render: warning: " + juce::String (reported) + " samples clipped"))
        << loud.err;
    // trimEnd removes the final newline, so one found after that would mean a second line.
    EXPECT_EQ (loud.err.trimEnd().indexOfChar ('\n'), -1) << loud.err;

    // The suggested value is the word after "--output ". If the warning has no such text the
    // result is empty, and the ASSERT stops the test before an empty value reaches the tool.
    const auto suggested =
        loud.err.fromFirstOccurrenceOf ("--output ", false, false).upToFirstOccurrenceOf (" ", false, false);
    ASSERT_TRUE (suggested.isNotEmpty()) << loud.err;

    ToolRun safe;
    const auto kept = render ({"in.wav", "safe.wav", "--output", suggested}, safe);
    EXPECT_TRUE (safe.out.contains ("; peak ")) << safe.out;
    EXPECT_TRUE (safe.out.contains (", 0 samples clipped")) << safe.out;
    EXPECT_TRUE (safe.err.isEmpty()) << safe.err;
    // Just under full scale, not far below it.
    const float peakDb = juce::Decibels::gainToDecibels (peakOf (kept.samples));
    // The suggestion moves in steps of 0.1 dB, so following it should cost little more than one
    // step of level.
    EXPECT_LT (peakDb, 0.0f);
    EXPECT_GT (peakDb, -0.2f);

    // The warning is no progress message: --quiet keeps it.
    const auto quiet = run ({"in.wav", "quiet.wav", "--output", "6", "--quiet"});
    EXPECT_TRUE (quiet.out.isEmpty());
    // The two runs write different files, so this equality also requires a warning that does not
    // name the output.
    EXPECT_EQ (quiet.err, loud.err);
}

TEST_F (RenderLevels, FloatOutput_KeepsSamplesBeyondFullScale)
{
    ToolRun result;
    const auto wide = render ({"in.wav", "wide.wav", "--output", "6", "--float"}, result);
    EXPECT_TRUE (wide.floatingPoint);
    EXPECT_EQ (wide.bitsPerSample, 32);

    AudioFile input;
    ASSERT_TRUE (readAudio (file ("in.wav"), input));
    // A neutral render changes nothing but the gain: a peak of about 0.653 times 1.995 gives about
    // 1.30, which an integer file could not hold.
    EXPECT_NEAR (peakOf (wide.samples), peakOf (input.samples) * juce::Decibels::decibelsToGain (6.0f),
                 1.0e-4f);

    const auto overs = numberBefore (result.out, "samples over full scale, kept");
    EXPECT_GT (overs, 100);
    // Float samples are stored unclipped, so the limit here is 1.0 itself and not the largest
    // 24-bit value.
    EXPECT_EQ (overs, countAtLeast (wide.samples, 1.0f));
    // Overs that are kept lose nothing, so the summary mentions them and no warning is given.
    EXPECT_TRUE (result.err.isEmpty()) << result.err;
}

TEST_F (RenderLevels, FloatOutput_HasTheHeaderOfANonPcmWav)
{
    for (const int channels : {1, 2})
    {
        SCOPED_TRACE (juce::String (channels) + " channels");
        writeWav (file ("in.wav"), makeSignal (channels, 17640, rate), rate, 24);
        ToolRun result;
        render ({"in.wav", "wide.wav", "--float", "--quiet"}, result);

        // The format chunk carries its extension size, and a fact chunk gives the frame count.
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file ("wide.wav").loadFileAsData (bytes));
        const auto* format = chunkBody (bytes, "fmt ");
        const auto* fact = chunkBody (bytes, "fact");
        ASSERT_NE (format, nullptr);
        ASSERT_NE (fact, nullptr);
        // The four bytes before a chunk's body hold its size: 16 bytes of basic format fields plus
        // the two of cbSize.
        EXPECT_EQ (juce::ByteOrder::littleEndianInt (format - 4), 18u);
        EXPECT_EQ (juce::ByteOrder::littleEndianShort (format), 3u);      // IEEE float
        EXPECT_EQ (juce::ByteOrder::littleEndianShort (format + 16), 0u); // cbSize
        // Frames, not single samples, so the number is the same for one channel and for two.
        EXPECT_EQ (juce::ByteOrder::littleEndianInt (fact), 17640u);

        juce::ChildProcess soxi;
        if (!soxi.start (juce::StringArray{"soxi", file ("wide.wav").getFullPathName()}))
            GTEST_SKIP() << "soxi is not installed (scripts/install-deps installs sox)";
        // Reads until soxi closes its output, before asking for the exit code, which exists only
        // once the process has ended.
        const auto info = soxi.readAllProcessOutput();
        EXPECT_EQ (soxi.getExitCode(), 0u) << info;
        EXPECT_FALSE (info.contains ("WARN")) << info;
        EXPECT_TRUE (info.contains ("17640 samples")) << info;
        EXPECT_TRUE (info.contains ("32-bit Floating Point PCM")) << info;
        file ("wide.wav").deleteFile();
    }
}

TEST_F (RenderLevels, Normalize_ScalesTheWholeRenderToMinusOneDecibel)
{
    ToolRun floatRun, normalRun;
    const auto wide = render ({"in.wav", "wide.wav", "--output", "6", "--float"}, floatRun);
    const auto normal = render ({"in.wav", "normal.wav", "--output", "6", "--normalize"}, normalRun);

    EXPECT_EQ (normal.bitsPerSample, 24);
    EXPECT_NEAR (juce::Decibels::gainToDecibels (peakOf (normal.samples)), -1.0f, 0.01f);
    EXPECT_TRUE (normalRun.out.contains ("peak -1.0 dBFS (normalized, ")) << normalRun.out;
    EXPECT_TRUE (normalRun.out.contains (", 0 samples clipped")) << normalRun.out;
    EXPECT_TRUE (normalRun.err.isEmpty()) << normalRun.err;

    // One gain for the whole file: the unclipped render scaled, not a clipped one.
    const float gain = juce::Decibels::decibelsToGain (-1.0f) / peakOf (wide.samples);
    float worst = 0.0f;
    for (int c = 0; c < wide.samples.getNumChannels(); ++c)
        for (int i = 0; i < wide.samples.getNumSamples(); ++i)
            worst = std::max (
                worst, std::abs (normal.samples.getSample (c, i) - gain * wide.samples.getSample (c, i)));
    // Two 24-bit steps leave room for rounding to integers and for the float gain worked out
    // above. Tops flattened before scaling would miss by far more.
    EXPECT_LT (worst, 2.0f / 8388608.0f);

    // A quiet render is raised the same way.
    ToolRun quietRun;
    // At -12 dB the signal peaks at about -15.7 dBFS, so normalizing has to add about 14.7 dB.
    const auto raised = render ({"in.wav", "raised.wav", "--output", "-12", "--normalize"}, quietRun);
    EXPECT_NEAR (juce::Decibels::gainToDecibels (peakOf (raised.samples)), -1.0f, 0.01f);
}

TEST (OutputLevels, SafeOutput_IsALegalValueThatBringsThePeakJustUnderFullScale)
{
    const juce::NormalisableRange<float> range (-12.0f, 12.0f, 0.1f);
    struct Case
    {
        float peakDb;
        float currentDb;
        std::optional<float> expected;
    };
    // currentDb - peakDb is the output that would put the peak at exactly 0 dBFS, and the answer
    // is the next legal step below it. In the first case 6.0 - 6.02 = -0.02 goes down to -0.1; in
    // the fourth -3.0 - 2.5 = -5.5 is itself a step, so it goes on to -5.6. The last would need
    // -13, below the range's -12, so there is no value.
    const Case cases[] = {
        {6.02f, 6.0f, -0.1f}, // just over: one step down
        {0.3f, 0.0f, -0.4f},  // exactly on a step: half a step more, against rounding
        {0.0f, 0.0f, -0.1f},  // at full scale
        {2.5f, -3.0f, -5.6f}, // from a gain already lowered
        {13.0f, 0.0f, {}},    // further than the range reaches
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.peakDb) + " dBFS at " + juce::String (c.currentDb) + " dB");
        juce::AudioBuffer<float> buffer (1, 1);
        buffer.setSample (0, 0, juce::Decibels::decibelsToGain (c.peakDb));
        OutputLevels levels;
        levels.measure (buffer, 0, 1);
        const auto safe = levels.safeOutputDb (c.currentDb, range);
        // An ASSERT, because both optionals are dereferenced below once `safe` is known to hold a
        // value.
        ASSERT_EQ (safe.has_value(), c.expected.has_value());
        if (!safe.has_value())
            continue;
        EXPECT_NEAR (*safe, *c.expected, 1.0e-4f);
        // Snapping must leave the value where it is; one between two steps could be rounded up and
        // clip again.
        EXPECT_FLOAT_EQ (range.snapToLegalValue (*safe), *safe);
        // Applies the change of output to the measured peak: in the first case 6.02 + (-0.1 - 6.0)
        // = -0.08 dB, just under full scale.
        EXPECT_LT (levels.getPeak() * juce::Decibels::decibelsToGain (*safe - c.currentDb), 1.0f);
    }
}

TEST (OutputLevels, SampleExactlyAtFullScale_CountsAsClipped)
{
    // The float next to 1.0 on the lower side, so the limit is tested with no gap between what
    // counts and what does not.
    const float belowFullScale = std::nextafter (1.0f, 0.0f);
    struct Case
    {
        const char* what;
        std::vector<float> samples;
        juce::int64 overs;
    };
    // An integer file has no +1.0: a sample there is clipped to the largest value below it.
    const Case cases[] = {
        {"one positive sample at full scale", {0.2f, 1.0f, -0.3f}, 1},
        {"one negative sample at full scale", {0.2f, -1.0f, 0.3f}, 1},
        {"just below full scale", {belowFullScale, -belowFullScale}, 0},
        {"at and beyond", {1.0f, -1.5f, belowFullScale, -1.0f}, 3},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::AudioBuffer<float> buffer (1, (int)c.samples.size());
        std::copy (c.samples.begin(), c.samples.end(), buffer.getWritePointer (0));
        OutputLevels levels;
        levels.measure (buffer, 0, buffer.getNumSamples());
        // In the last case 1.0, -1.5 and -1.0 count and the value just below 1.0 does not, which
        // gives 3.
        EXPECT_EQ (levels.getOvers(), c.overs);
        EXPECT_EQ (levels.getPeak(), buffer.getMagnitude (0, 0, buffer.getNumSamples()));
    }
}
