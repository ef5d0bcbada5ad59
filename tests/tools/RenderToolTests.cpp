/*
 * Runs orvo-render as a user would and checks its exit status, its printed text and the files it
 * leaves. Each test writes its inputs into the fixture's private folder, runs the tool there and
 * reads the results back. Many of them rest on one property, checked first: a render without
 * options gives back the input's samples, so outputs can be compared exactly. The tests of refused
 * commands list the folder once their inputs exist and expect the same list after each run.
 */
#include "processor/OrvoProcessor.h"
#include "processor/UserPresets.h"
#include "tools/RenderToolFixture.h"
#include "tools/orvo-render/DemoPhrase.h"

#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Buffers of different shape are never the same, whatever the tolerance. A difference equal to the
// tolerance still passes, so 0 asks for exact equality.
bool sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, float tolerance)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (std::abs (a.getSample (c, i) - b.getSample (c, i)) > tolerance)
                return false;
    return true;
}

// Where the samples of a WAV or AIFF file begin: after the "data" chunk's header, or the "SSND"
// chunk's header and its offset and block size fields.
juce::int64 dataStart (const juce::MemoryBlock& file)
{
    const auto* start = static_cast<const char*> (file.getData());
    // Searches byte by byte from the end of the 12-byte container header, within the first 512
    // bytes and never past the file's end. "data" is tried over the whole stretch before "SSND".
    // An id at byte 36 of a WAV gives 36 + 8 = 44.
    for (const auto& [id, headerBytes] : {std::pair<const char*, int>{"data", 8}, {"SSND", 16}})
        for (size_t i = 12; i + 4 <= juce::jmin ((size_t)512, file.getSize()); ++i)
            if (std::memcmp (start + i, id, 4) == 0)
                return (juce::int64)i + headerBytes;
    // No samples found; a caller has to rule this out before using the result as an offset.
    return -1;
}

bool sameBytes (const juce::File& a, const juce::File& b)
{
    juce::MemoryBlock x, y;
    // A file that cannot be read also gives false, so tests that expect a difference first assert
    // that both runs succeeded.
    return a.loadFileAsData (x) && b.loadFileAsData (y) && x == y;
}
} // namespace

TEST_F (RenderTool, NeutralRender_EqualsInputAfterLatencyRemoval)
{
    struct Case
    {
        int channels;
        double rate;
        // The input's bit depth, where 32 stands for floating point.
        int bits;
        int expectedBits;
        float tolerance;
    };
    // Float input is written as 24-bit, so it can only match to the last 24-bit step.
    const Case cases[] = {
        {1, 44100.0, 24, 24, 0.0f},
        {2, 48000.0, 16, 16, 0.0f},
        {2, 96000.0, 32, 24, 1.0f / 8388608.0f},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.channels) + " channels, " + juce::String (c.rate) + " Hz, " +
                      juce::String (c.bits) + " bits");
        // 0.4 s at any rate: 17640, 19200 or 38400 frames.
        const auto signal = makeSignal (c.channels, (int)(c.rate * 0.4), c.rate);
        writeWav (file ("in.wav"), signal, c.rate, c.bits);
        AudioFile input;
        // The comparison uses the file as read back, not `signal`, so the rounding done when the
        // input was written does not count as a difference.
        ASSERT_TRUE (readAudio (file ("in.wav"), input));

        const auto result = run ({"in.wav", "out.wav", "--quiet"});
        ASSERT_EQ (result.status, 0) << result.err;

        AudioFile output;
        ASSERT_TRUE (readAudio (file ("out.wav"), output));
        EXPECT_EQ (output.sampleRate, c.rate);
        EXPECT_EQ (output.bitsPerSample, c.expectedBits);
        // sameSamples compares lengths as well, so latency left at the start or a tail missing at
        // the end fails here.
        EXPECT_TRUE (sameSamples (output.samples, input.samples, c.tolerance));
    }
}

// Renders to each format and then back to WAV, so the formats are tested both as output and as
// input.
TEST_F (RenderTool, OutputFormat_FollowsTheExtensionAndKeepsAnIntegerInputsBitDepth)
{
    const double rate = 44100.0;
    for (const int bits : {16, 24})
    {
        SCOPED_TRACE (juce::String (bits) + "-bit input");
        writeWav (file ("in.wav"), makeSignal (2, 8000, rate), rate, bits);
        AudioFile input;
        ASSERT_TRUE (readAudio (file ("in.wav"), input));

        struct Case
        {
            const char* name;
            const char* format;
            bool lossless;
            int bitsBack; // of a WAV made from this file
        };
        // Ogg Vorbis decodes to floating point, which comes back as 24 bits.
        const Case cases[] = {
            {"out.flac", "FLAC file", true, bits},
            {"out.aiff", "AIFF file", true, bits},
            {"out.ogg", "Ogg-Vorbis file", false, 24},
        };
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            ASSERT_EQ (run ({"in.wav", c.name, "--quiet"}).status, 0);
            AudioFile output;
            ASSERT_TRUE (readAudio (file (c.name), output));
            EXPECT_EQ (output.formatName, c.format);
            EXPECT_EQ (output.samples.getNumChannels(), 2);
            // Vorbis changes the sample values but must keep the number of frames, so this holds
            // for the lossy case too.
            EXPECT_EQ (output.samples.getNumSamples(), input.samples.getNumSamples());
            if (c.lossless)
            {
                EXPECT_EQ (output.bitsPerSample, bits);
                EXPECT_TRUE (sameSamples (output.samples, input.samples, 0.0f));
            }

            ASSERT_EQ (run ({c.name, "back.wav", "--quiet"}).status, 0);
            AudioFile back;
            ASSERT_TRUE (readAudio (file ("back.wav"), back));
            EXPECT_EQ (back.bitsPerSample, c.bitsBack);
            // Compared with the decoded file, not with the first input, so what Vorbis loses in
            // encoding does not matter. Its float samples may still move by one 24-bit step when
            // written as integers.
            EXPECT_TRUE (sameSamples (back.samples, output.samples, c.lossless ? 0.0f : 1.0f / 8388608.0f));
        }
    }
}

// Four renders of one input differ only in options. Equal settings must give files that are equal
// byte for byte, headers included.
TEST_F (RenderTool, OptionsAfterAPreset_OverrideIt)
{
    writeWav (file ("in.wav"), makeSignal (1, 8000, 44100.0), 44100.0, 24);

    ASSERT_EQ (run ({"in.wav", "after.wav", "--preset", "default", "--output", "-6"}).status, 0);
    ASSERT_EQ (run ({"in.wav", "alone.wav", "--output", "-6"}).status, 0);
    ASSERT_EQ (run ({"in.wav", "before.wav", "--output", "-6", "--preset", "DEFAULT"}).status, 0);
    ASSERT_EQ (run ({"in.wav", "plain.wav"}).status, 0);

    EXPECT_TRUE (sameBytes (file ("after.wav"), file ("alone.wav")));
    // If --output were ignored, the comparisons around this one would still pass.
    EXPECT_FALSE (sameBytes (file ("after.wav"), file ("plain.wav")));
    // A preset given later resets the output to 0 dB.
    EXPECT_TRUE (sameBytes (file ("before.wav"), file ("plain.wav")));
}

// Sets the plugin's parameters, saves them as a user preset and renders with it, then renders with
// the same settings spelled out as options. Both ways must give the same file.
TEST_F (RenderTool, SavedPresetFile_RendersLikeTheSameSettingsAsOptions)
{
    ASSERT_TRUE (DemoPhrase::writeWav (file ("demo.wav")).wasOk());

    OrvoProcessor processor;
    // Plain parameter values, which must match the options further down: mode 0 is shift, link 1
    // is on, key 2 is D and scale 1 is minor. A change on one side needs the same change on the
    // other.
    const std::pair<const char*, float> settings[] = {
        {"mode", 0.0f},  {"pitch", 3.0f},  {"formant", -2.0f}, {"link", 1.0f},    {"key", 2.0f},
        {"scale", 1.0f}, {"drive", 20.0f}, {"mix", 80.0f},     {"output", -3.0f},
    };
    for (const auto& [id, value] : settings)
    {
        auto* param = processor.getValueTreeState().getParameter (id);
        // The host interface takes values from 0 to 1, so the plain value goes through the
        // parameter's own range first. In a linear range of -12 to 12, for example, -3 becomes
        // 0.375.
        param->setValueNotifyingHost (
            processor.getValueTreeState().getParameterRange (id).convertTo0to1 (value));
    }
    const auto preset = processor.getPresetState().saveUserPreset ("render test");
    ASSERT_TRUE (preset.existsAsFile());

    // The full path, because the tool runs inside the test's folder and would look for a bare name
    // there.
    ASSERT_EQ (run ({"demo.wav", "from-file.wav", "--preset-file", preset.getFullPathName()}).status, 0);
    ASSERT_EQ (run ({"demo.wav",  "from-options.wav",
                     "--mode",    "shift",
                     "--pitch",   "3",
                     "--formant", "-2",
                     "--link",    "on",
                     "--key",     "D",
                     "--scale",   "minor",
                     "--drive",   "20",
                     "--mix",     "80",
                     "--output",  "-3"})
                   .status,
               0);
    ASSERT_EQ (run ({"demo.wav", "neutral.wav"}).status, 0);

    EXPECT_TRUE (sameBytes (file ("from-file.wav"), file ("from-options.wav")));
    // Shows that the preset has an audible part at all; two runs that both ignored their settings
    // would also be equal.
    EXPECT_FALSE (sameBytes (file ("from-file.wav"), file ("neutral.wav")));
}

TEST_F (RenderTool, Trace_HasEveryHopAndThePlotIsAPicture)
{
    const double rate = 44100.0;
    const int length = 44100;
    writeWav (file ("in.wav"), makeSignal (2, length, rate), rate, 24);

    const auto result = run ({"in.wav", "out.wav", "--trace", "notes.csv", "--plot", "notes.png"});
    ASSERT_EQ (result.status, 0) << result.err;

    const auto rows = readTrace (file ("notes.csv"));
    const int hop = 128;
    // A row stands for a complete hop, so 44100 / 128 = 344.5 gives 344 rows and the remaining
    // samples give none.
    ASSERT_EQ ((int)rows.size(), length / hop);
    // A hop is stamped with the time of its end: the first row reads 128 / 44100 = 0.0029 s, not
    // 0. The tolerance allows for the decimals printed in the CSV.
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_NEAR (rows[i].seconds, (double)((int)i + 1) * hop / rate, 1e-5);

    const auto image = juce::ImageFileFormat::loadFrom (file ("notes.png"));
    EXPECT_TRUE (image.isValid());
    EXPECT_GT (image.getWidth(), image.getHeight());

    // One summary line: duration, speed and the median notes.
    EXPECT_TRUE (result.out.startsWith ("out.wav: 1.00 s, "));
    EXPECT_TRUE (result.out.contains ("x real time"));
    // The only newline is the one that ends the line.
    EXPECT_EQ (result.out.trimEnd().indexOfChar ('\n'), -1);
}

TEST_F (RenderTool, HelpAndVersion_AnswerOnStandardOutput)
{
    const auto version = run ({"--version"});
    EXPECT_EQ (version.status, 0);
    EXPECT_EQ (version.out, "orvo-render 1.0.1\n");

    const auto help = run ({"--help"});
    EXPECT_EQ (help.status, 0);
    EXPECT_TRUE (help.out.startsWith ("Usage: orvo-render IN OUT [options]"));
    EXPECT_TRUE (help.out.contains ("\"HARD TUNE\""));
    // Help that was asked for is an answer, not an error, so nothing goes to standard error.
    EXPECT_TRUE (help.err.isEmpty());

    // It fits a terminal of 80 columns and explains what the usage errors point at.
    juce::StringArray lines;
    lines.addLines (help.out);
    for (const auto& line : lines)
        EXPECT_LE (line.length(), 80) << line;
    // Joins the wrapped lines, so a phrase is found wherever the text happens to break.
    const auto prose = help.out.replace ("\n", " ").replace ("  ", " ");
    EXPECT_TRUE (prose.contains ("none of them may overwrite IN"));
    // What the numbers it prints are, and the status that tells a failed --listen.
    EXPECT_TRUE (prose.contains ("are MIDI note numbers"));
    EXPECT_TRUE (prose.contains ("3 --listen heard no clear key"));
}

// Each case must fail with one line that names the problem, and must leave the folder as it was.
// That rules out half-written outputs and forgotten temporary files.
TEST_F (RenderTool, BadInput_GivesOneClearLineAndLeavesNoOutput)
{
    struct Case
    {
        const char* what;
        juce::StringArray args;
        // A part of the message, enough to tell this refusal from the others.
        const char* expected;
    };
    const Case cases[] = {
        {"missing input", {"absent.wav", "out.wav"}, "absent.wav: no such file"},
        {"not audio", {"text.wav", "out.wav"}, "not a WAV, AIFF, FLAC or Ogg Vorbis file"},
        {"unsupported output format", {"in.wav", "out.mp3"}, "unknown format \".mp3\""},
        {"cut short before the first sample",
         {"short.wav", "out.wav"},
         "the file is cut short before its first sample"},
        {"more than two channels", {"three.wav", "out.wav"}, "3 channels"},
        {"unknown option", {"in.wav", "out.wav", "--shout"}, "unknown option --shout"},
        {"unknown preset", {"in.wav", "out.wav", "--preset", "LOUDER"}, "unknown preset \"LOUDER\""},
        {"pitch out of range", {"in.wav", "out.wav", "--pitch", "13"}, "--pitch 13 is out of range"},
        {"mix out of range", {"in.wav", "out.wav", "--mix=-1"}, "--mix -1 is out of range"},
        {"drive out of range", {"in.wav", "out.wav", "--drive", "100.5"}, "--drive 100.5 is out of range"},
        {"not a number", {"in.wav", "out.wav", "--formant", "up"}, "--formant needs a number"},
        {"value missing", {"in.wav", "out.wav", "--pitch"}, "--pitch needs a value"},
        {"unknown mode", {"in.wav", "out.wav", "--mode", "loud"}, "--mode must be shift, robot or snap"},
        {"unknown key", {"in.wav", "out.wav", "--key", "H"}, "--key must be a note name"},
        {"no output", {"in.wav"}, "no output file given"},
        {"output over the input", {"in.wav", "in.wav"}, "the output would overwrite the input file"},
        {"trace over the output", {"in.wav", "out.wav", "--trace", "out.wav"}, "name the same file"},
        {"output folder missing", {"in.wav", "nowhere/out.wav"}, "does not exist"},
        {"output is a folder", {"in.wav", "sub"}, "it is a folder"},
        {"trace folder missing", {"in.wav", "out.wav", "--trace", "nowhere/t.csv"}, "does not exist"},
        {"broken preset file", {"in.wav", "out.wav", "--preset-file", "text.wav"}, "not an Orvo preset"},
        {"missing preset file", {"in.wav", "out.wav", "--preset-file", "x.orvo"}, "x.orvo: no such file"},
        {"hexadecimal number",
         {"in.wav", "out.wav", "--pitch", "0x5"},
         "--pitch needs a number, not \"0x5\""},
        {"number with an exponent", {"in.wav", "out.wav", "--output=1e1"}, "--output needs a number"},
        {"infinity", {"in.wav", "out.wav", "--drive", "inf"}, "--drive needs a number"},
        {"output without extension",
         {"in.wav", "out"},
         "no extension to choose the format by (use .wav, .aiff"},
        {"plot in another format",
         {"in.wav", "out.wav", "--plot", "p.gif"},
         "--plot must name a .png or .jpg"},
        {"float into another format", {"in.wav", "out.flac", "--float"}, "--float writes WAV files only"},
        {"flag given a value", {"in.wav", "out.wav", "--normalize=yes"}, "--normalize takes no value"},
        {"empty input", {"empty.wav", "out.wav"}, "empty.wav: empty file"},
        {"demo folder two levels down", {"--demo", "nowhere/demo"}, "nowhere does not exist"},
    };

    writeWav (file ("in.wav"), makeSignal (2, 4000, 44100.0), 44100.0, 24);
    writeWav (file ("three.wav"), makeSignal (3, 4000, 44100.0), 44100.0, 24);
    file ("text.wav").replaceWithText ("this is not audio\n");
    // Exists but holds no bytes, unlike absent.wav, which is never made.
    file ("empty.wav").create();
    {
        juce::MemoryBlock whole;
        ASSERT_TRUE (file ("in.wav").loadFileAsData (whole));
        // Five bytes into the samples: a stereo 24-bit frame takes six, so not even the first one
        // is complete.
        ASSERT_TRUE (file ("short.wav").replaceWithData (whole.getData(), (size_t)dataStart (whole) + 5));
    }
    file ("sub").createDirectory();
    // Taken after the last input is made, and it includes hidden names, so anything a failed run
    // leaves behind shows up as a difference.
    const auto before = fileNames();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto result = run (c.args);
        EXPECT_NE (result.status, 0);
        EXPECT_TRUE (result.err.startsWith ("orvo-render: ")) << result.err;
        EXPECT_TRUE (result.err.contains (c.expected)) << result.err;
        EXPECT_TRUE (result.err.endsWith ("\n"));
        // One line, although the message must end in a newline.
        EXPECT_EQ (result.err.trimEnd().indexOfChar ('\n'), -1) << result.err;
        EXPECT_EQ (fileNames(), before);
        // fileNames() does not look into subfolders, so the folder used as an output name is
        // checked separately.
        EXPECT_EQ (file ("sub").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    }
}

// The same file can be reached by several names: through symbolic links, hard links or a linked
// folder. Comparing the names as typed would miss these, and a render could destroy its own input.
TEST_F (RenderTool, LinkedNames_AreRefusedAsTheFileTheyName)
{
    namespace fs = std::filesystem;
    writeWav (file ("take.wav"), makeSignal (1, 4000, 44100.0), 44100.0, 24);
    writeWav (file ("out.wav"), makeSignal (1, 2000, 44100.0), 44100.0, 16);
    // The test process does not run inside the folder, so links are made by full path.
    const auto path = [this] (const char* name)
    { return fs::path (file (name).getFullPathName().toStdString()); };
    // A relative target is resolved from the folder of the link, so this names the take.wav beside
    // it.
    fs::create_symlink ("take.wav", path ("link.wav"));
    fs::create_hard_link (path ("take.wav"), path ("hard.wav"));
    fs::create_hard_link (path ("out.wav"), path ("out-too.wav"));
    // "here" leads back to the same folder, which gives each file in it a second path.
    fs::create_directory_symlink (".", path ("here"));

    struct Case
    {
        const char* what;
        juce::StringArray args;
        const char* expected;
    };
    // In the last case n.png does not exist yet, so there is no file to identify: the clash can
    // only be seen from the folder and the name. The plot case combines a linked folder with a
    // link to the input.
    const Case cases[] = {
        {"input through a symbolic link",
         {"link.wav", "take.wav"},
         "the output would overwrite the input file"},
        {"input through a hard link", {"hard.wav", "take.wav"}, "the output would overwrite the input file"},
        {"output a link to the input", {"take.wav", "link.wav"}, "the output would overwrite the input file"},
        {"trace a hard link to the input",
         {"take.wav", "new.wav", "--trace", "hard.wav"},
         "--trace would overwrite the input file"},
        {"plot a link to the input",
         {"take.wav", "new.wav", "--plot", "here/link.wav.png"},
         "--plot would overwrite the input file"},
        {"trace a hard link to the output",
         {"take.wav", "out.wav", "--trace", "out-too.wav"},
         "the output and --trace name the same file"},
        {"trace and plot through a linked folder",
         {"take.wav", "new.wav", "--trace", "n.png", "--plot", "here/n.png"},
         "--trace and --plot name the same file"},
    };
    // --plot accepts only picture extensions, so this link to the input needs a name ending in
    // .png to get as far as the overwrite check.
    fs::create_symlink ("take.wav", path ("link.wav.png"));

    // The contents are kept as well as the names, since a file overwritten in place would leave
    // the list of names unchanged.
    juce::MemoryBlock take, out;
    ASSERT_TRUE (file ("take.wav").loadFileAsData (take));
    ASSERT_TRUE (file ("out.wav").loadFileAsData (out));
    const auto before = fileNames();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto result = run (c.args);
        EXPECT_NE (result.status, 0);
        // The whole message is compared here, with the hint at --help that follows a usage error.
        EXPECT_EQ (result.err, "orvo-render: " + juce::String (c.expected) + " (see orvo-render --help)\n");
        EXPECT_EQ (fileNames(), before);
        juce::MemoryBlock takeNow, outNow;
        EXPECT_TRUE (file ("take.wav").loadFileAsData (takeNow) && takeNow == take);
        EXPECT_TRUE (file ("out.wav").loadFileAsData (outNow) && outNow == out);
    }
}

TEST_F (RenderTool, ReadOnlyFiles_AreRefusedAndKept)
{
    // Root may write any file, as cp does; the refusal is for everyone else. Under root the tool
    // runs as the unprivileged user "nobody" in a folder of its own.
    constexpr uid_t nobody = 65534;
    // Left empty, the tool runs as the current user; otherwise these words are put before its
    // command line.
    juce::StringArray runAs;
    if (geteuid() == 0)
    {
        runAs = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        // A trial run that writes nothing. It shows whether setpriv works and whether that user
        // can start the tool, before any file is prepared.
        if (runTool ({"--version"}, folder, runAs).status != 0)
            GTEST_SKIP() << "running as root, and orvo-render cannot be run as the user nobody through "
                            "setpriv (setpriv missing or the build folder closed to other users)";
    }

    writeWav (file ("in.wav"), makeSignal (1, 4000, 44100.0), 44100.0, 24);
    // One file for each kind of output: audio, trace and plot.
    const char* const readOnly[] = {"ro.wav", "ro.csv", "ro.png"};
    for (const auto* name : readOnly)
        file (name).replaceWithText ("kept");
    file ("mine.wav").replaceWithText ("replaced");
    // The modes are set explicitly, so they do not depend on the umask: 0444 for the names
    // starting with "ro." and 0644 for the rest.
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*"))
        ASSERT_EQ (chmod (f.getFullPathName().toRawUTF8(), f.getFileName().startsWith ("ro.") ? 0444 : 0644),
                   0);
    if (!runAs.isEmpty())
    {
        // The folder goes to the unprivileged user too. It may then create files there, so a
        // refusal has to come from the mode of the file and not from the folder.
        ASSERT_EQ (chown (folder.getFullPathName().toRawUTF8(), nobody, nobody), 0);
        for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*"))
            ASSERT_EQ (chown (f.getFullPathName().toRawUTF8(), nobody, nobody), 0);
    }

    const std::pair<juce::StringArray, const char*> cases[] = {
        {{"in.wav", "ro.wav"}, "ro.wav"},
        {{"in.wav", "new.wav", "--trace", "ro.csv"}, "ro.csv"},
        {{"in.wav", "new.wav", "--plot", "ro.png"}, "ro.png"},
    };
    const auto before = fileNames();
    for (const auto& [args, refused] : cases)
    {
        SCOPED_TRACE (refused);
        const auto result = runTool (args, folder, runAs);
        EXPECT_NE (result.status, 0);
        // The message gives the full path although the command line held a bare name.
        EXPECT_EQ (result.err,
                   "orvo-render: cannot write " + file (refused).getFullPathName() + ": it is read-only\n");
        // In the trace and plot cases new.wav could have been written, so its absence shows that
        // the refusal comes before any output is made.
        EXPECT_EQ (fileNames(), before);
    }
    // Checks the mode as well as the text: putting a new file in the old one's place could leave a
    // different mode behind.
    for (const auto* name : readOnly)
    {
        SCOPED_TRACE (name);
        EXPECT_EQ (file (name).loadFileAsString(), juce::String ("kept"));
        struct stat info;
        ASSERT_EQ (stat (file (name).getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_EQ (info.st_mode & 0777, 0444u);
    }

    // The same user replaces a file it may write.
    const auto writable = runTool ({"in.wav", "mine.wav", "--quiet"}, folder, runAs);
    // The counterpart to the refusals: same user and same folder, so what differs is the mode of
    // the file.
    EXPECT_EQ (writable.status, 0) << writable.err;
    AudioFile rendered;
    // mine.wav held plain text before, so audio read from it proves that it was replaced.
    EXPECT_TRUE (readAudio (file ("mine.wav"), rendered));
}

TEST_F (RenderTool, CutShortFile_RendersWhatIsThereAndWarns)
{
    const double rate = 44100.0;
    const int length = 44100;
    writeWav (file ("whole.wav"), makeSignal (2, length, rate), rate, 24);
    // The tool makes the AIFF itself. It keeps the 24 bits of its input, so both files have frames
    // of six bytes.
    ASSERT_EQ (run ({"whole.wav", "whole.aiff", "--quiet"}).status, 0);

    struct Case
    {
        const char* whole;
        // Taken off the end of the file; 44100 * 3 bytes are half of its 44100 frames.
        juce::int64 bytesCut;
    };
    // Half the file, and one byte of its last sample.
    const Case cases[] = {{"whole.wav", 44100 * 3}, {"whole.wav", 1}, {"whole.aiff", 44100 * 3}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.whole) + " less " + juce::String (c.bytesCut) + " bytes");
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file (c.whole).loadFileAsData (bytes));
        ASSERT_EQ (bytes.getSize() % 2, 0u); // no pad byte at the end, which holds no sample
        const auto start = dataStart (bytes);
        // dataStart gives -1 when it finds nothing, which would spoil the sums below.
        ASSERT_GT (start, 0);
        const auto cutSize = (juce::int64)bytes.getSize() - c.bytesCut;
        // Six bytes make a stereo 24-bit frame, and the division drops an incomplete one. With
        // 264600 bytes of samples, cutting half leaves 132300 / 6 = 22050 frames, and cutting one
        // byte leaves 264599 / 6 = 44099.
        const auto held = (cutSize - start) / 6;
        // Keeps the extension of the whole file, so the name still fits the contents.
        const auto cut = file ("cut" + file (c.whole).getFileExtension());
        ASSERT_TRUE (cut.replaceWithData (bytes.getData(), (size_t)cutSize));

        // --quiet silences the summary but not the warning, so the text on standard error is the
        // same in both runs.
        for (const bool quiet : {false, true})
        {
            juce::StringArray args{cut.getFileName(), "out.wav"};
            if (quiet)
                args.add ("--quiet");
            const auto result = run (args);
            ASSERT_EQ (result.status, 0) << result.err;
            // Half the file reads as 0.50 s. With one byte missing the 44099 frames still round to
            // 1.00 s, and only the sample count in brackets shows the loss.
            EXPECT_EQ (result.err, "orvo-render: warning: " + cut.getFullPathName() +
                                       " is cut short: its header promises 1.00 s, the file holds " +
                                       juce::String ((double)held / rate, 2) + " s (" + juce::String (held) +
                                       " of 44100 samples)\n");
            EXPECT_EQ (result.out.isEmpty(), quiet) << result.out;

            // What is there, unchanged by a neutral render.
            AudioFile whole, out;
            ASSERT_TRUE (readAudio (file (c.whole), whole));
            ASSERT_TRUE (readAudio (file ("out.wav"), out));
            ASSERT_EQ (out.samples.getNumSamples(), held);
            // A view of the first `held` frames of `whole`, not a copy, so `whole` has to outlive
            // it.
            juce::AudioBuffer<float> kept (whole.samples.getArrayOfWritePointers(), 2, (int)held);
            EXPECT_TRUE (sameSamples (out.samples, kept, 0.0f));
        }
    }
}
