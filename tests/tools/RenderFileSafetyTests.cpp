// What orvo-render does to the files around it when things go wrong: a full disk, a signal, a
// killed run's leftovers, a replaced file's permissions, and damaged or unusual input files.
#include "tools/RenderToolFixture.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utime.h>

namespace
{
// The result of the load is not looked at: a missing file comes out as an empty block, so callers
// that need content must check the size or rely on a later step failing.
juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes;
}

// The mask drops the file type bits and keeps the permissions with the set-id and sticky bits: a
// regular file's 0100640 becomes 0640. The struct starts zeroed and the result of stat is ignored,
// so a missing file reads as mode 0.
mode_t modeOf (const juce::File& file)
{
    struct stat info
    {
    };
    stat (file.getFullPathName().toRawUTF8(), &info);
    return info.st_mode & 07777;
}

// Matches the marker anywhere in the name, whatever output it was staged for and whatever follows
// it. A foreign file such as .out.wav.orvo-render.bak counts as well.
bool staged (const juce::String& name)
{
    return name.contains (".orvo-render.");
}

// Where the samples of a RIFF WAV begin, and where its data chunk's size field lies.
juce::int64 dataChunkAt (const juce::MemoryBlock& wav)
{
    const auto* bytes = static_cast<const char*> (wav.getData());
    // The first chunk follows the 12 bytes of "RIFF", the size and "WAVE". The condition keeps a
    // whole 8-byte chunk header inside the block before it is read. What is returned is the offset
    // of the "data" tag itself: its size field lies 4 bytes on and the samples 8.
    for (size_t at = 12; at + 8 <= wav.getSize();)
    {
        if (std::memcmp (bytes + at, "data", 4) == 0)
            return (juce::int64)at;
        // Steps over the tag, the size field and the contents: a 16-byte format chunk at 12 puts
        // the next one at 12 + 8 + 16 = 36.
        at += 8 + juce::ByteOrder::littleEndianInt (bytes + at + 4);
    }
    // No data chunk was met; callers must rule this out before using the value as an offset.
    return -1;
}

// G.711 as the standard gives it, for the 16-bit values the decoded bytes must come out as.
int muLawToLinear (juce::uint8 byte)
{
    // Mu-law bytes are stored inverted. 0xff becomes 0, which gives (0 + 0x84) - 0x84 = 0; 0x00
    // becomes 0xff, which gives (0x78 + 0x84) << 7 = 32256, less 132, so -32124 as the sign bit is
    // set.
    const int b = ~byte & 0xff;
    const int magnitude = ((((b & 0x0f) << 3) + 0x84) << ((b >> 4) & 7)) - 0x84;
    return (b & 0x80) != 0 ? -magnitude : magnitude;
}

int aLawToLinear (juce::uint8 byte)
{
    // A-law is stored with every other bit flipped, and here a set sign bit means positive, the
    // reverse of mu-law. There is no zero: 0xd5 becomes 0x80 and decodes to 8, 0x55 becomes 0 and
    // decodes to -8.
    const int b = byte ^ 0x55;
    const int exponent = (b >> 4) & 7;
    const int mantissa = b & 0x0f;
    // The lowest segment has no implied leading bit. The next one carries straight on from it:
    // exponent 0 ends at (15 << 4) + 8 = 248 and exponent 1 begins at 0x108 = 264, the same step
    // of 16.
    const int magnitude = exponent == 0 ? (mantissa << 4) + 8 : ((mantissa << 4) + 0x108) << (exponent - 1);
    return (b & 0x80) != 0 ? magnitude : -magnitude;
}

// A mono 8-bit WAV of `tag` (6 A-law, 7 mu-law) holding `samples`.
void writeCompandedWav (const juce::File& file, int tag, const std::vector<juce::uint8>& samples, int rate)
{
    juce::MemoryOutputStream out;
    const auto dataBytes = (int)samples.size();
    out.write ("RIFF", 4);
    // The RIFF size counts all that follows it: "WAVE", the format chunk (8 + 18), the fact chunk
    // (8 + 4), the data chunk's header, the samples and the pad byte. 10240 samples give 50 +
    // 10240 = 10290.
    out.writeInt (4 + 8 + 18 + 8 + 4 + 8 + dataBytes + (dataBytes & 1));
    out.write ("WAVEfmt ", 8);
    // 18 bytes are the 16 of the basic format fields and a 2-byte extension size, written last as
    // 0.
    out.writeInt (18);
    out.writeShort ((short)tag);
    out.writeShort (1);
    out.writeInt (rate);
    // The byte rate equals the sample rate because a frame is one channel of one byte.
    out.writeInt (rate);
    out.writeShort (1);
    out.writeShort (8);
    out.writeShort (0);
    out.write ("fact", 4);
    out.writeInt (4);
    // The fact chunk holds the number of sample frames, here the same as the number of bytes.
    out.writeInt (dataBytes);
    out.write ("data", 4);
    out.writeInt (dataBytes);
    out.write (samples.data(), samples.size());
    // Chunks are padded to an even length. The pad byte counts in the RIFF size above but not in
    // the data chunk's own size.
    if ((dataBytes & 1) != 0)
        out.writeByte (0);
    file.replaceWithData (out.getData(), out.getDataSize());
}

// orvo-render started in the background, for a signal to stop.
struct BackgroundRun
{
    // Valid only after start(). To kill and waitpid, -1 does not name this run but stands for many
    // processes, so neither may be reached before it.
    pid_t pid = -1;

    void start (const juce::File& folder, const std::vector<std::string>& args)
    {
        // From here two processes run this code. The parent returns at once with the child's id;
        // the child must leave through execv or _exit and never fall back into the test.
        pid = fork();
        if (pid == 0)
        {
            // Relative file names in the arguments are resolved against this folder.
            if (chdir (folder.getFullPathName().toRawUTF8()) != 0)
                _exit (126);
            // The child would otherwise share the test's terminal and mix its progress and
            // messages into the test output.
            const int devNull = ::open ("/dev/null", O_RDWR);
            dup2 (devNull, 0);
            dup2 (devNull, 1);
            dup2 (devNull, 2);
            std::vector<char*> argv{const_cast<char*> (ORVO_RENDER_BINARY)};
            for (const auto& a : args)
                argv.push_back (const_cast<char*> (a.c_str()));
            // execv finds the end of the arguments by this null pointer.
            argv.push_back (nullptr);
            execv (ORVO_RENDER_BINARY, argv.data());
            // Reached only when execv fails. _exit skips the exit handlers and stream buffers
            // copied from the test process, which exit would run and flush a second time.
            _exit (127);
        }
    }

    // The exit status, or 128 + the signal that ended it.
    int wait() const
    {
        int status = 0;
        waitpid (pid, &status, 0);
        // A process that catches SIGINT and exits with 130 and one that SIGINT ends both come out
        // as 130, so callers cannot tell the two apart. One ended by SIGKILL gives 128 + 9 = 137.
        return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    }
};

// Adds to the shared fixture the sample rate of most inputs here and two ways of looking for
// staged files in the test's folder.
class RenderFiles : public RenderTool
{
protected:
    static constexpr double rate = 44100.0;

    // Relies on fileNames() listing hidden files too, since the staged names begin with a dot.
    juce::StringArray stagedNames() const
    {
        juce::StringArray names;
        for (const auto& name : fileNames())
            if (staged (name))
                names.add (name);
        return names;
    }

    // Waits until a render has staged its output, for at most a minute.
    bool waitForStagedOutput() const
    {
        // 6000 rounds of 10 ms make the minute. The name looked for is tied to an output called
        // out.wav, so a run that writes elsewhere would wait the whole time and give false.
        for (int i = 0; i < 6000; ++i)
        {
            for (const auto& name : fileNames())
                if (name.startsWith (".out.wav.orvo-render."))
                    return true;
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
        return false;
    }
};
} // namespace

TEST_F (RenderFiles, AFileSizeLimit_FailsTheRunAndKeepsTheOldFiles)
{
    // A limit on the size of any file the process writes fails the write that crosses it, as a
    // full disk does; wherever it falls, the old files stay and no staged file is left.
    writeWav (file ("in.wav"), makeSignal (2, 44100, rate), rate, 24);
    // Two seconds of silence compress to a very small FLAC. With it a limit of 8000 bytes lets the
    // audio through and stops only the trace or the plot.
    juce::AudioBuffer<float> silence (1, 88200);
    silence.clear();
    writeWav (file ("quiet.wav"), silence, rate, 16);
    ASSERT_EQ (run ({"in.wav", "full.wav", "--quiet"}).status, 0);
    ASSERT_EQ (
        run ({"quiet.wav", "small.flac", "--quiet", "--trace", "full.csv", "--plot", "full.png"}).status, 0);
    // Unlimited runs measure the real sizes first. The checks below guard the 8000 used in the
    // cases: the audio must stay under it and the trace and plot must exceed it, or those cases
    // would test another file than they name.
    const auto wavBytes = file ("full.wav").getSize();
    ASSERT_LT (file ("small.flac").getSize(), 8000);
    ASSERT_GT (file ("full.csv").getSize(), 8000);
    ASSERT_GT (file ("full.png").getSize(), 8000);

    struct Case
    {
        const char* what;
        juce::StringArray args;
        juce::int64 limit;
    };
    const Case cases[] = {
        {"the output's last byte", {"in.wav", "out.wav"}, wavBytes - 1},
        {"the output's last block", {"in.wav", "out.wav"}, wavBytes - 3000},
        {"half the output", {"in.wav", "out.wav"}, wavBytes / 2},
        {"the output's first block", {"in.wav", "out.wav"}, 4000},
        {"the trace", {"quiet.wav", "out.flac", "--trace", "old.csv"}, 8000},
        {"the plot", {"quiet.wav", "out.flac", "--plot", "old.png"}, 8000},
    };
    // Every possible target exists before every case, also those a case does not write, so one
    // check after each run fits them all.
    for (const auto* name : {"out.wav", "out.flac", "old.csv", "old.png"})
        file (name).replaceWithText ("old contents");
    // Taken once, after all the inputs and old files exist. Each case must return the folder to
    // exactly this list, so a stray staged file of any name shows up.
    const auto before = fileNames();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The limit applies to the tool alone, as prlimit starts it. Crossing it also raises
        // SIGXFSZ, which by default ends a process, so status 1 with a message shows that the tool
        // got to handle the failed write itself.
        const auto result = runTool (c.args, folder, {"prlimit", "--fsize=" + juce::String (c.limit)});
        EXPECT_EQ (result.status, 1) << result.err;
        EXPECT_TRUE (result.err.startsWith ("orvo-render: cannot write ")) << result.err;
        EXPECT_TRUE (result.err.endsWith (": file too large\n")) << result.err;
        EXPECT_EQ (fileNames(), before);
        // In the trace and plot cases the audio itself fits the limit, yet out.flac must keep its
        // old contents too: one failed output leaves all of them unreplaced.
        for (const auto* name : {"out.wav", "out.flac", "old.csv", "old.png"})
            EXPECT_EQ (file (name).loadFileAsString(), "old contents") << name;
    }
}

TEST_F (RenderFiles, AFullDisk_FailsTheRunAndKeepsTheOldOutput)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root; the file-size limit test covers the same path";
    const auto disk = file ("disk");
    ASSERT_TRUE (disk.createDirectory().wasOk());
    const auto mount = "mount -t tmpfs -o size=2m tmpfs " + disk.getFullPathName().quoted() + " 2>/dev/null";
    if (std::system (mount.toRawUTF8()) != 0)
        GTEST_SKIP() << "tmpfs cannot be mounted here; the file-size limit test covers the same path";
    // Created only once the mount has succeeded. A failing ASSERT returns from the test body
    // early, and the destructor unmounts on that way out as well.
    struct Unmount
    {
        juce::File at;
        ~Unmount() { std::system (("umount " + at.getFullPathName().quoted()).toRawUTF8()); }
    } unmount{disk};

    // 52000 frames of two channels and three bytes are 312000 bytes plus headers, so the 2 MB disk
    // has room for the old output and the staged one until the filler takes it.
    writeWav (file ("in.wav"), makeSignal (2, 52000, rate), rate, 24);
    ASSERT_EQ (run ({"in.wav", "disk/out.wav", "--quiet"}).status, 0);
    const auto old = bytesOf (disk.getChildFile ("out.wav"));
    const auto wanted = (juce::int64)old.getSize();

    // Free space short of the new file by a few bytes up to most of it, in whole pages.
    for (const juce::int64 shortBy : {1, 4096, 12288, 200000})
    {
        SCOPED_TRACE ("short by " + juce::String (shortBy) + " bytes");
        const auto filler = disk.getChildFile ("filler");
        // The last round's filler has to go before the free space is measured.
        filler.deleteFile();
        const auto free = disk.getBytesFreeOnVolume();
        // Leaves wanted - shortBy bytes free. With 1000000 free, 312000 wanted and 4096 short, the
        // filler is 692096 bytes and 307904 remain. The disk hands out whole pages, so a little
        // less may be left.
        const auto fill = juce::jmax ((juce::int64)0, free - wanted + shortBy);
        {
            // The inner scope closes the stream, so that its buffer is on the disk before the free
            // space is checked.
            juce::FileOutputStream out (filler);
            out.writeRepeatedByte (1, (size_t)fill);
        }
        ASSERT_LT (disk.getBytesFreeOnVolume(), wanted);

        // The pitch shift makes the new samples differ from the old ones; without it, a replaced
        // output could be equal to the old bytes and pass unnoticed.
        const auto result = run ({"in.wav", "disk/out.wav", "--pitch", "3", "--quiet"});
        EXPECT_EQ (result.status, 1) << result.err;
        EXPECT_EQ (result.err, "orvo-render: cannot write " +
                                   disk.getChildFile ("out.wav").getFullPathName() + ": the disk is full\n");
        EXPECT_TRUE (bytesOf (disk.getChildFile ("out.wav")) == old);
        // The two are out.wav and the filler. Counting once without and once with hidden files
        // shows that nothing hidden was left beside them.
        EXPECT_EQ (disk.getNumberOfChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles), 2);
        EXPECT_EQ (disk.getNumberOfChildFiles (juce::File::findFiles), 2); // no staged file left
    }
}

TEST_F (RenderFiles, AReplacedFile_KeepsItsModeAndOwner)
{
    writeWav (file ("in.wav"), makeSignal (1, 4000, rate), rate, 24);
    // As root a read-only file is replaced, as cp replaces it; others are refused (ReadOnlyFiles).
    std::vector<mode_t> modes{0600, 0640, 0664, 0700};
    if (geteuid() == 0)
        modes.push_back (0444);
    for (const mode_t mode : modes)
        for (const auto* name : {"out.wav", "notes.csv"})
        {
            SCOPED_TRACE (juce::String (name) + " " + juce::String::toHexString ((int)mode));
            file (name).replaceWithText ("old");
            ASSERT_EQ (chmod (file (name).getFullPathName().toRawUTF8(), mode), 0);
            // Only root can give a file to another user, so the owner is checked only then. 65534
            // is an id other than root's, which a plainly recreated file would not have.
            if (geteuid() == 0)
            {
                ASSERT_EQ (chown (file (name).getFullPathName().toRawUTF8(), 65534, 65534), 0);
            }

            // One run writes both files, but only the one under test existed before; the other is
            // created new.
            const auto result = run ({"in.wav", "out.wav", "--trace", "notes.csv", "--quiet"});
            ASSERT_EQ (result.status, 0) << result.err;
            // Shows that the contents were replaced, so that the mode and owner checked next are
            // not simply those of an untouched file.
            EXPECT_NE (file (name).loadFileAsString(), "old");
            EXPECT_EQ (modeOf (file (name)), mode);
            if (geteuid() == 0)
            {
                struct stat info
                {
                };
                ASSERT_EQ (stat (file (name).getFullPathName().toRawUTF8(), &info), 0);
                EXPECT_EQ (info.st_uid, 65534u);
                EXPECT_EQ (info.st_gid, 65534u);
            }
            // Both go, so that the next round again starts with just the file it sets up, without
            // the mode or owner of this one.
            file ("out.wav").deleteFile();
            file ("notes.csv").deleteFile();
        }

    // A new file gets what the umask leaves of 0666, as any program's new file.
    const mode_t mask = umask (0);
    // The mask can only be read by setting it, so it is put back at once, before the tool inherits
    // it. A mask of 022 leaves 0666 & ~022 = 0644.
    umask (mask);
    ASSERT_EQ (run ({"in.wav", "new.wav", "--quiet"}).status, 0);
    EXPECT_EQ (modeOf (file ("new.wav")), 0666 & ~mask);
}

TEST_F (RenderFiles, ASignal_RemovesTheStagedFileKeepsTheOldOutputAndExitsWithItsNumber)
{
    // Long enough to be caught in the middle, under load too.
    writeWav (file ("in.wav"), makeSignal (2, (int)(rate * 240), rate), rate, 16);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
    {
        SCOPED_TRACE (strsignal (signal));
        file ("out.wav").replaceWithText ("old output");
        // There is no t.csv in this list, so the interrupted run must not leave a trace behind
        // either.
        const auto before = fileNames();
        BackgroundRun render;
        render.start (folder, {"in.wav", "out.wav", "--trace", "t.csv"});
        // The signal may only be sent once the staged file exists; sent earlier, there would be
        // nothing to clean up and the checks below would prove nothing.
        ASSERT_TRUE (waitForStagedOutput());
        kill (render.pid, signal);
        EXPECT_EQ (render.wait(), 128 + signal);
        EXPECT_EQ (fileNames(), before);
        EXPECT_EQ (file ("out.wav").loadFileAsString(), "old output");
    }
}

TEST_F (RenderFiles, AKilledRunsLeftovers_AreRemovedByTheNextRunUnlessARunHoldsThem)
{
    writeWav (file ("in.wav"), makeSignal (2, (int)(rate * 240), rate), rate, 16);
    BackgroundRun killed;
    killed.start (folder, {"in.wav", "out.wav", "--quiet"});
    ASSERT_TRUE (waitForStagedOutput());
    // SIGKILL cannot be caught, so the run has no chance to remove its staged file.
    kill (killed.pid, SIGKILL);
    EXPECT_EQ (killed.wait(), 128 + SIGKILL);
    const auto leftovers = stagedNames();
    // Exactly one, as no trace or plot was asked for. The name is used below, so the test stops
    // here if there is none.
    ASSERT_EQ (leftovers.size(), 1);

    // One a running render holds (its lock), and one just made, are not a dead run's; another
    // program's hidden file is not this tool's.
    file (".out.wav.orvo-render.HELD01").replaceWithText ("running");
    file (".out.wav.orvo-render.FRESH1").replaceWithText ("just made");
    file (".out.wav.orvo-render.bak").replaceWithText ("someone else's");
    // A flock belongs to this opening of the file, so another process that opens the file itself
    // finds it locked. The descriptor stays open until the next run has ended, as closing it gives
    // up the lock.
    const int held = ::open (file (".out.wav.orvo-render.HELD01").getFullPathName().toRawUTF8(), O_RDONLY);
    ASSERT_EQ (flock (held, LOCK_EX), 0);
    // Both the real leftover and the held file are made an hour old. So the lock alone is what
    // spares HELD01, and its recent time is what spares FRESH1.
    const struct utimbuf hourAgo
    {
        time (nullptr) - 3600, time (nullptr) - 3600
    };
    for (const auto& name : {leftovers[0], juce::String (".out.wav.orvo-render.HELD01")})
        ASSERT_EQ (utime (file (name).getFullPathName().toRawUTF8(), &hourAgo), 0);

    writeWav (file ("short.wav"), makeSignal (1, 4000, rate), rate, 16);
    // Writes other.wav, not out.wav: the leftovers of runs with another output name are removed
    // too.
    ASSERT_EQ (run ({"short.wav", "other.wav", "--quiet"}).status, 0);
    ::close (held);
    EXPECT_FALSE (file (leftovers[0]).exists());
    EXPECT_TRUE (file (".out.wav.orvo-render.HELD01").exists());
    EXPECT_TRUE (file (".out.wav.orvo-render.FRESH1").exists());
    EXPECT_TRUE (file (".out.wav.orvo-render.bak").exists());
}

TEST_F (RenderFiles, DamagedFlacAndOgg_RenderWhatDecodesAndWarn)
{
    const int length = 44100;
    writeWav (file ("take.wav"), makeSignal (2, length, rate), rate, 24);
    ASSERT_EQ (run ({"take.wav", "take.flac", "--quiet"}).status, 0);
    const auto flac = bytesOf (file ("take.flac"));
    AudioFile whole;
    ASSERT_TRUE (readAudio (file ("take.wav"), whole));

    struct Case
    {
        const char* what;
        size_t keep;       // bytes kept from the start
        size_t garbleFrom; // where 2000 bytes are overwritten, or 0
    };
    const Case cases[] = {
        {"cut in half", flac.getSize() / 2, 0},
        {"2000 bytes corrupted", flac.getSize(), flac.getSize() / 3},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::MemoryBlock damaged (flac.getData(), c.keep);
        if (c.garbleFrom > 0)
        {
            // A fixed seed gives the same damage in every run.
            juce::Random random (29);
            // The range must lie inside the block: a third of the file plus 2000 bytes may not
            // pass its end, so the FLAC must be at least 3000 bytes long.
            for (size_t i = 0; i < 2000; ++i)
                static_cast<juce::uint8*> (damaged.getData())[c.garbleFrom + i] =
                    (juce::uint8)random.nextInt (256);
        }
        ASSERT_TRUE (file ("damaged.flac").replaceWithData (damaged.getData(), damaged.getSize()));

        const auto result = run ({"damaged.flac", "out.wav", "--quiet"});
        ASSERT_EQ (result.status, 0) << result.err;
        EXPECT_TRUE (
            result.err.startsWith ("orvo-render: warning: " + file ("damaged.flac").getFullPathName() +
                                   " is damaged: its header promises 1.00 s, "))
            << result.err;
        EXPECT_TRUE (result.err.contains (" of 44100 samples")) << result.err;

        // What decoded, unchanged by a neutral render, and nothing after it.
        AudioFile out;
        ASSERT_TRUE (readAudio (file ("out.wav"), out));
        // The number of samples that survive depends on the encoder's frames, so it is taken from
        // the output and then looked for in the warning, with only loose bounds: above 0 and below
        // 39690.
        const int held = out.samples.getNumSamples();
        EXPECT_GT (held, 0);
        EXPECT_LT (held, length * 9 / 10);
        EXPECT_TRUE (result.err.contains ("(" + juce::String (held) + " of 44100 samples")) << result.err;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < held; ++i)
                ASSERT_EQ (out.samples.getSample (ch, i), whole.samples.getSample (ch, i)) << i;
    }
    // Frames intact but the checksum of the whole in the header not theirs: all of it is rendered.
    // The MD5 follows the stream marker, the block header and 18 bytes of stream information.
    constexpr size_t md5At = 4 + 4 + 18;
    auto altered = flac;
    // md5At is 26, so one bit of byte 31 flips, inside the checksum. The audio frames stay as they
    // were.
    static_cast<juce::uint8*> (altered.getData())[md5At + 5] ^= 1;
    ASSERT_TRUE (file ("altered.flac").replaceWithData (altered.getData(), altered.getSize()));
    const auto result = run ({"altered.flac", "out.wav", "--quiet"});
    ASSERT_EQ (result.status, 0) << result.err;
    EXPECT_EQ (result.err, "orvo-render: warning: " + file ("altered.flac").getFullPathName() +
                               " is damaged: its samples do not match the MD5 checksum in its header; they "
                               "are rendered as decoded\n");
    AudioFile out;
    ASSERT_TRUE (readAudio (file ("out.wav"), out));
    EXPECT_EQ (out.samples.getNumSamples(), length);
    // The untouched file is the control: it must give no warning at all.
    EXPECT_TRUE (run ({"take.flac", "out.wav", "--quiet"}).err.isEmpty());

    // An Ogg Vorbis stream cut in half has no end mark, and so no length, left.
    ASSERT_EQ (run ({"take.wav", "take.ogg", "--quiet"}).status, 0);
    const auto ogg = bytesOf (file ("take.ogg"));
    ASSERT_TRUE (file ("cut.ogg").replaceWithData (ogg.getData(), ogg.getSize() / 2));
    const auto cut = run ({"cut.ogg", "out.wav", "--quiet"});
    ASSERT_EQ (cut.status, 0) << cut.err;
    EXPECT_TRUE (cut.err.startsWith ("orvo-render: warning: " + file ("cut.ogg").getFullPathName() +
                                     " is cut short: it ends without its end-of-stream mark; "))
        << cut.err;
    AudioFile fromOgg;
    ASSERT_TRUE (readAudio (file ("out.wav"), fromOgg));
    // Half the bytes of a variable-rate stream are not exactly half the samples, so anything
    // between 11025 and 33075 is accepted.
    EXPECT_GT (fromOgg.samples.getNumSamples(), length / 4);
    EXPECT_LT (fromOgg.samples.getNumSamples(), length * 3 / 4);
    EXPECT_TRUE (cut.err.contains ("(" + juce::String (fromOgg.samples.getNumSamples()) + " samples)"))
        << cut.err;
}

TEST_F (RenderFiles, AWavWhoseDataChunkSaysNothing_IsReadToItsEndWithAWarning)
{
    // A recorder that crashed before closing its file: the sizes it meant to fill in at the end
    // are 0, its RIFF size too or not.
    const int length = 44100;
    writeWav (file ("take.wav"), makeSignal (2, length, rate), rate, 24);
    AudioFile whole;
    ASSERT_TRUE (readAudio (file ("take.wav"), whole));
    for (const bool riffSizeToo : {false, true})
    {
        SCOPED_TRACE (riffSizeToo ? "RIFF size 0 too" : "data size 0");
        auto bytes = bytesOf (file ("take.wav"));
        // Also catches the -1 for a missing chunk before the value is used as an offset.
        const auto data = dataChunkAt (bytes);
        ASSERT_GT (data, 0);
        auto* raw = static_cast<char*> (bytes.getData());
        // Clears only the chunk's size field, 4 bytes after its tag; the samples behind it stay
        // whole, so all of them can be expected back.
        std::memset (raw + data + 4, 0, 4);
        if (riffSizeToo)
            std::memset (raw + 4, 0, 4);
        ASSERT_TRUE (file ("crashed.wav").replaceWithData (bytes.getData(), bytes.getSize()));

        const auto result = run ({"crashed.wav", "out.wav", "--quiet"});
        ASSERT_EQ (result.status, 0) << result.err;
        EXPECT_EQ (result.err, "orvo-render: warning: " + file ("crashed.wav").getFullPathName() +
                                   " was not closed: its header says it holds no samples, the file holds "
                                   "1.00 s (44100 samples), which are rendered\n");
        AudioFile out;
        ASSERT_TRUE (readAudio (file ("out.wav"), out));
        ASSERT_EQ (out.samples.getNumSamples(), length);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < length; ++i)
                ASSERT_EQ (out.samples.getSample (ch, i), whole.samples.getSample (ch, i)) << i;
    }
}

TEST_F (RenderFiles, MuLawAndALawWav_AreDecodedAsTheStandardSaysAndOtherEncodingsNamed)
{
    // Every byte value, twice over, so that a neutral render keeps each decoded sample.
    std::vector<juce::uint8> samples;
    // 40 passes over 256 values give 10240 samples, 1.28 s at 8000 Hz.
    for (int repeat = 0; repeat < 40; ++repeat)
        for (int b = 0; b < 256; ++b)
            samples.push_back ((juce::uint8)b);

    struct Case
    {
        const char* name;
        int tag;
        int (*decode) (juce::uint8);
    };
    const Case cases[] = {{"ulaw.wav", 7, muLawToLinear}, {"alaw.wav", 6, aLawToLinear}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        writeCompandedWav (file (c.name), c.tag, samples, 8000);
        const auto result = run ({c.name, "out.wav", "--quiet"});
        ASSERT_EQ (result.status, 0) << result.err;
        EXPECT_TRUE (result.err.isEmpty()) << result.err;

        AudioFile out;
        ASSERT_TRUE (readAudio (file ("out.wav"), out));
        // The companded bytes hold 8 bits, but their decoded values reach 32256 and need 16.
        EXPECT_EQ (out.bitsPerSample, 16);
        EXPECT_EQ (out.sampleRate, 8000.0);
        ASSERT_EQ (out.samples.getNumSamples(), (int)samples.size());
        // Reading scales the samples to the range of -1 to 1; multiplying by 32768 brings back the
        // integers the decoders give, such as -32124 for mu-law byte 0x00.
        for (size_t i = 0; i < samples.size(); ++i)
            ASSERT_EQ (juce::roundToInt (out.samples.getSample (0, (int)i) * 32768.0f), c.decode (samples[i]))
                << "byte " << (int)samples[i];
    }
    // An encoding that cannot be read is named.
    const std::pair<int, const char*> refused[] = {
        {0x55, "MPEG Layer 3 (MP3) samples (format 0x0055)"},
        {0x1234, "samples of an unknown encoding (format 0x1234)"},
    };
    for (const auto& [tag, named] : refused)
    {
        // Only the format tag differs from a file that is read, so the refusal rests on the tag
        // and not on damaged data.
        writeCompandedWav (file ("odd.wav"), tag, samples, 8000);
        const auto result = run ({"odd.wav", "out.wav"});
        EXPECT_EQ (result.status, 1);
        EXPECT_EQ (result.err, "orvo-render: cannot read " + file ("odd.wav").getFullPathName() +
                                   ": a WAV file of " + named + ", which cannot be read\n");
    }
}

TEST_F (RenderFiles, DemoOutputs_AreWrittenLikeEveryOtherOutput)
{
    file ("taken").replaceWithText ("a file");
    file ("private.wav").replaceWithText ("old");
    ASSERT_EQ (chmod (file ("private.wav").getFullPathName().toRawUTF8(), 0600), 0);

    struct Case
    {
        juce::StringArray args;
        int status;
        juce::String out;
        juce::String err;
    };
    // The refused cases come first. The last two write the same file, and --quiet may only drop
    // the line on standard output.
    const Case cases[] = {
        {{"--demo", "taken"},
         1,
         "",
         "orvo-render: cannot write " + file ("taken").getFullPathName() +
             ": it is a file, and --demo writes into a folder\n"},
        {{"--demo-phrase", "phrase.mp3"},
         1,
         "",
         "orvo-render: cannot write " + file ("phrase.mp3").getFullPathName() +
             ": unknown format \".mp3\" (use .wav, .aiff, .flac or .ogg)\n"},
        {{"--demo-phrase", "private.wav"},
         0,
         "private.wav: 6.00 s, the demo phrase in A minor, 24-bit mono WAV\n",
         ""},
        {{"--demo-phrase", "private.wav", "--quiet"}, 0, "", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args.joinIntoString (" "));
        const auto result = run (c.args);
        EXPECT_EQ (result.status, c.status);
        EXPECT_EQ (result.out, c.out);
        EXPECT_EQ (result.err, c.err);
        // Checked after the refused runs as well as the successful ones.
        EXPECT_TRUE (stagedNames().isEmpty());
    }
    EXPECT_EQ (file ("taken").loadFileAsString(), "a file");
    // The file was replaced twice by now and must still have the mode it was given at the start.
    EXPECT_EQ (modeOf (file ("private.wav")), 0600u);
    AudioFile phrase;
    EXPECT_TRUE (readAudio (file ("private.wav"), phrase));
}
