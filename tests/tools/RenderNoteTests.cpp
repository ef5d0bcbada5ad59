/*
 * Runs orvo-render on a generated sung phrase and checks what it did to the notes through exit
 * status, printed text and trace. SetUp writes the phrase into the test's own folder, and each
 * test then starts the tool there and reads back what it left. Tests of pitch and scale work on
 * the voiced trace rows, comparing the sung note with the note put out. Tests of listening compare
 * the printed verdict and summary with a known key. Some first render the phrase a semitone
 * higher, so that the right answer is no longer the default key.
 */
#include "engine/KeyDecision.h"
#include "tools/RenderToolFixture.h"
#include "tools/orvo-render/DemoPhrase.h"

namespace
{
// Semitones above the tonic in the natural minor scale.
constexpr int minorSteps[] = {0, 2, 3, 5, 7, 8, 10};

// True when `note` lies on a semitone of the minor scale on `tonic` (0 is C, 9 is A), in any
// octave. Note 66 with tonic 4 gives 62 % 12 = 2, which is in the scale; note 65 gives 1, which is
// not.
bool isMinorScaleNote (float note, int tonic)
{
    const float nearest = std::round (note);
    // A hop more than a hundredth of a semitone off fails even if its nearest note is in the
    // scale, so a half-corrected pitch does not count as landed.
    if (std::abs (note - nearest) > 0.01f)
        return false;
    // C++ remainders keep the sign of the left side, hence the second addition and remainder: note
    // 5 with tonic 9 gives -4, then 8.
    const int step = (((int)nearest - tonic) % 12 + 12) % 12;
    return std::find (std::begin (minorSteps), std::end (minorSteps), step) != std::end (minorSteps);
}

std::vector<TraceRow> voicedRows (const std::vector<TraceRow>& rows)
{
    std::vector<TraceRow> voiced;
    for (const auto& r : rows)
        if (r.voiced)
            voiced.push_back (r);
    return voiced;
}

float medianOf (const std::vector<TraceRow>& rows, float TraceRow::*field)
{
    std::vector<float> values;
    for (const auto& r : rows)
        values.push_back (r.*field);
    return median (values);
}

// The median of the shifts hop by hop, which differs from the shift between two medians: each hop
// is compared with itself, so the melody's own movement cancels out.
float medianShift (const std::vector<TraceRow>& rows)
{
    std::vector<float> shifts;
    for (const auto& r : rows)
        shifts.push_back (r.out - r.sung);
    return median (shifts);
}

// Most of the phrase's six seconds are sung: about 1900 hops of 2.9 ms.
constexpr size_t fewestVoicedHops = 1500;
} // namespace

class RenderNotes : public RenderTool
{
protected:
    void SetUp() override
    {
        RenderTool::SetUp();
        ASSERT_TRUE (DemoPhrase::writeWav (file ("demo.wav")).wasOk());
    }

    // Renders with `args` and returns only the voiced hops. Each call writes the same trace.csv,
    // so rows must be read before the next run, as they are here.
    std::vector<TraceRow> voicedTrace (juce::StringArray args)
    {
        args.addArray (juce::StringArray{"--trace", "trace.csv", "--quiet"});
        const auto result = run (args);
        // googletest's ASSERT macros return without a value, which a function that returns rows
        // cannot do, so these checks are EXPECT.
        EXPECT_EQ (result.status, 0) << result.err;
        auto rows = voicedRows (readTrace (file ("trace.csv")));
        // Guards callers that loop over the rows: with none, a check of every hop would pass
        // without testing anything.
        EXPECT_GT (rows.size(), fewestVoicedHops);
        return rows;
    }

    // The phrase a semitone up, in A# minor: none of its notes but F is in C major.
    void writeRaisedPhrase()
    {
        ASSERT_EQ (run ({"demo.wav", "raised.wav", "--pitch", "1", "--quiet"}).status, 0);
    }
};

TEST_F (RenderNotes, PitchSeven_MovesTheMedianNoteBySevenSemitones)
{
    const auto input = voicedTrace ({"demo.wav", "up.wav", "--pitch", "7"});
    // First the tool's own account: sung and put-out notes from the same trace.
    EXPECT_NEAR (medianOf (input, &TraceRow::out) - medianOf (input, &TraceRow::sung), 7.0f, 0.1f);

    // The audio itself, heard again, sings seven semitones higher.
    const auto output = voicedTrace ({"up.wav", "again.wav"});
    EXPECT_NEAR (medianOf (output, &TraceRow::sung) - medianOf (input, &TraceRow::sung), 7.0f, 0.1f);
}

TEST_F (RenderNotes, HardTuneInAMinorKey_LandsEveryVoicedHopOnItsScale)
{
    writeRaisedPhrase();
    // E minor as well, whose notes differ from those of the default key, C major.
    const std::pair<const char*, int> keys[] = {{"A", 9}, {"E", 4}};
    for (const auto& [key, tonic] : keys)
    {
        SCOPED_TRACE (key);
        const auto rows = voicedTrace (
            {"raised.wav", "tuned.wav", "--preset", "HARD TUNE", "--key", key, "--scale", "minor"});
        // Counted rather than asserted per hop, so a failure gives one number for each key instead
        // of up to thousands of messages.
        size_t offScale = 0;
        for (const auto& r : rows)
            if (!isMinorScaleNote (r.out, tonic))
                ++offScale;
        EXPECT_EQ (offScale, 0u);
    }
}

TEST_F (RenderNotes, OptionsAfterAPreset_OverrideItsPitch)
{
    // The later option wins. Here 3 replaces the preset's pitch; in the next run the preset comes
    // last and its 7 replaces the 3. The two spellings also show that case does not matter in a
    // preset's name.
    EXPECT_NEAR (medianShift (voicedTrace ({"demo.wav", "a.wav", "--preset", "chipmunk", "--pitch", "3"})),
                 3.0f, 0.05f);
    EXPECT_NEAR (medianShift (voicedTrace ({"demo.wav", "b.wav", "--pitch", "3", "--preset", "CHIPMUNK"})),
                 7.0f, 0.05f);
}

TEST_F (RenderNotes, Listen_PrintsTheKeyThePhraseWasWrittenIn)
{
    const auto result = run ({"demo.wav", "--listen"});
    EXPECT_EQ (result.status, 0) << result.err;
    const juce::String scale = DemoPhrase::keyIsMajor ? " major" : " minor";
    // Compared whole, so an extra line of output fails as well.
    EXPECT_EQ (result.out, "Heard " + juce::String (noteNames[(size_t)DemoPhrase::keyTonic]) + scale + "\n");
    EXPECT_FALSE (file ("demo.wav").getSiblingFile ("out.wav").exists());
}

TEST_F (RenderNotes, ListenWithSnapAndNoKey_SnapsToTheHeardKey)
{
    writeRaisedPhrase();
    const auto result =
        run ({"raised.wav", "tuned.wav", "--listen", "--mode", "snap", "--trace", "trace.csv"});
    ASSERT_EQ (result.status, 0) << result.err;
    EXPECT_TRUE (result.out.startsWith ("Heard A# minor\n")) << result.out;
    EXPECT_TRUE (result.out.contains ("; key A# minor (heard); ")) << result.out;

    const auto rows = voicedRows (readTrace (file ("trace.csv")));
    // Must stop the test here, since the loop below would pass on an empty trace.
    ASSERT_GT (rows.size(), fewestVoicedHops);
    for (const auto& r : rows)
        ASSERT_TRUE (isMinorScaleNote (r.out, 10)) << r.seconds << " s: " << r.out;
}

TEST_F (RenderNotes, ListenAfterALongIntro_HearsTheSixSecondsOfSingingThatFollow)
{
    AudioFile phrase;
    ASSERT_TRUE (readAudio (file ("demo.wav"), phrase));
    // Longer than the phrase itself, so the opening seconds alone hold only silence. At 44100 Hz
    // this is 308700 samples.
    const int intro = (int)(7.0 * phrase.sampleRate);
    juce::AudioBuffer<float> late (1, intro + phrase.samples.getNumSamples());
    // A new AudioBuffer holds undefined samples, so the intro is silent only after this.
    late.clear();
    late.copyFrom (0, intro, phrase.samples, 0, 0, phrase.samples.getNumSamples());
    writeWav (file ("late.wav"), late, phrase.sampleRate, 16);

    const auto result = run ({"late.wav", "--listen"});
    EXPECT_EQ (result.status, 0) << result.err;
    EXPECT_EQ (result.out, "Heard " + juce::String (noteNames[(size_t)DemoPhrase::keyTonic]) +
                               (DemoPhrase::keyIsMajor ? " major" : " minor") + "\n");
}

TEST_F (RenderNotes, ListenWithHalfAKeyGiven_KeepsThatHalfAndSaysWhichWasHeard)
{
    writeRaisedPhrase(); // sung in A# minor
    // The heard key is A# minor each time; the half given on the command line replaces its
    // counterpart. A given D keeps the heard minor, and a given major keeps the heard A#.
    const struct
    {
        juce::StringArray given;
        const char* key;
    } cases[] = {
        {{"--key", "D"}, "; key D minor (key given, scale heard); "},
        {{"--scale", "major"}, "; key A# major (key heard, scale given); "},
        {{"--key", "E", "--scale", "major"}, "; key E major (given, not heard); "},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.key);
        juce::StringArray args{"raised.wav", "tuned.wav", "--listen", "--mode", "snap"};
        args.addArray (c.given);
        const auto result = run (args);
        EXPECT_EQ (result.status, 0) << result.err;
        EXPECT_TRUE (result.out.startsWith ("Heard A# minor\n")) << result.out;
        EXPECT_TRUE (result.out.contains (c.key)) << result.out;
    }
}

TEST_F (RenderNotes, RobotOnAFractionalPitch_NamesTheNearestNoteWithItsCents)
{
    const auto result = run ({"demo.wav", "robot.wav", "--mode", "robot", "--pitch", "11.5"});
    ASSERT_EQ (result.status, 0) << result.err;
    // Which octave of the robot's note the median lands on is the robot's choice; its name is not.
    auto median =
        result.out.fromFirstOccurrenceOf ("; out ", false, false).upToFirstOccurrenceOf (";", false, false);
    // The summary may give a range with its median or a single note; both are cut down to the
    // note's name.
    if (median.contains ("median "))
        median = median.fromFirstOccurrenceOf ("median ", false, false);
    // A pitch ending in .50 is named from the note above: 59.5 is C less 50 cents. Each ? stands
    // for exactly one character, here the octave and the two digits of the note number.
    EXPECT_TRUE (median.matchesWildcard ("C? -50 c (??.50)", false)) << result.out;
}

TEST_F (RenderNotes, ListenWithoutAClearKey_ExitsThreeAndTheSummaryNamesTheKeyUsed)
{
    const double rate = 44100.0;
    // Too little singing, and one held note, whose key cannot be told.
    juce::AudioBuffer<float> silence (1, (int)(2.0 * rate));
    silence.clear();
    juce::AudioBuffer<float> heldNote (1, (int)(3.0 * rate));
    // Six harmonics of 220 Hz (A3), each weaker by its number. Their peaks add up to at most 0.3 *
    // 2.45 = 0.735, so the 16-bit file does not clip.
    for (int i = 0; i < heldNote.getNumSamples(); ++i)
    {
        float x = 0.0f;
        for (int harmonic = 1; harmonic <= 6; ++harmonic)
            x += 0.3f / (float)harmonic *
                 (float)std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * harmonic * i / rate);
        heldNote.setSample (0, i, x);
    }
    writeWav (file ("silence.wav"), silence, rate, 16);
    writeWav (file ("held.wav"), heldNote, rate, 16);

    const std::pair<const char*, const char*> cases[] = {
        {"silence.wav", "Not enough singing to hear a key"},
        {"held.wav", "Mostly A: not sure of the key"},
    };
    for (const auto& [name, verdict] : cases)
    {
        SCOPED_TRACE (name);
        const auto listened = run ({name, "--listen"});
        EXPECT_EQ (listened.status, 3) << listened.err;
        EXPECT_TRUE (listened.out.startsWith (verdict)) << listened.out;
        // With the trailing line break trimmed, no other may remain: the verdict is a single line.
        EXPECT_EQ (listened.out.trimEnd().indexOfChar ('\n'), -1) << listened.out;

        // The render is still made, in the key the command line (here the default) gives.
        const auto rendered = run ({name, "snapped.wav", "--listen", "--mode", "snap"});
        // Status 3 reports the missing key, not a failed render, so the output file is checked
        // separately below.
        EXPECT_EQ (rendered.status, 3) << rendered.err;
        EXPECT_TRUE (rendered.out.startsWith (verdict)) << rendered.out;
        EXPECT_TRUE (rendered.out.contains ("; key C major (no key heard); ")) << rendered.out;
        AudioFile audio;
        EXPECT_TRUE (readAudio (file ("snapped.wav"), audio));
        // Otherwise the second case could pass on the file the first one left.
        file ("snapped.wav").deleteFile();
    }
}

TEST_F (RenderNotes, Summary_GivesTheSungRangeOfAMelodyAndItsVoicedShare)
{
    const auto result = run ({"demo.wav", "out.wav", "--trace", "trace.csv"});
    ASSERT_EQ (result.status, 0) << result.err;

    // The phrase runs from A3 to G4 (57 to 67), never long on one note.
    EXPECT_TRUE (result.out.contains ("; sung A3 to G4, median ")) << result.out;
    EXPECT_TRUE (result.out.contains ("; out A3 to G4, median ")) << result.out;

    // All rows this time, since the unvoiced ones belong in the denominator.
    const auto rows = readTrace (file ("trace.csv"));
    ASSERT_FALSE (rows.empty());
    const auto voiced = std::count_if (rows.begin(), rows.end(), [] (const TraceRow& r) { return r.voiced; });
    // Rounded to a whole percent as the summary prints it: 1900 voiced rows of 2100 are 90.48,
    // shown as 90.
    const int percent = juce::roundToInt (100.0 * (double)voiced / (double)rows.size());
    EXPECT_TRUE (result.out.contains ("; voiced " + juce::String (percent) + " %; ")) << result.out;
}
