// orvo-snapshot: the notes its meter shows for a preset, and the pictures it writes.
#include "editor/OrvoEditor.h"
#include "processor/FactoryPresets.h"
#include "processor/OrvoProcessor.h"
#include "tools/RenderToolFixture.h"
#include "tools/orvo-snapshot/DemoNotes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace
{
// One voiced moment of the meter's history. Both values are on a semitone scale in which multiples
// of 12 are Cs.
struct Reading
{
    float sung;
    float out;
};

// An unknown name fails the test but still yields index 0, so the caller runs on with the first
// preset. ADD_FAILURE is used because FAIL and ASSERT cannot appear in a function that returns a
// value.
int programNamed (const juce::String& name)
{
    for (size_t i = 0; i < factoryPresets.size(); ++i)
        if (name == factoryPresets[i].name)
            return (int)i;
    ADD_FAILURE() << "no built-in preset " << name;
    return 0;
}

// The voiced readings the meter holds after the demo phrase was sung through a built-in preset.
std::vector<Reading> demoReadings (const juce::String& preset)
{
    // The preset is applied before the editor exists and before anything is sung, so no reading
    // comes from another preset. The processor is declared first and is therefore destroyed last,
    // after the editor built on it.
    OrvoProcessor processor;
    processor.getPresetState().applyProgram (programNamed (preset));
    OrvoEditor editor (processor);
    DemoNotes::sing (processor, editor);

    const auto& meter = editor.getMeter();
    std::vector<Reading> readings;
    // A sung value of zero or less marks an unvoiced slot and is skipped. Both histories are read
    // at the same index, so each pair belongs to the same moment.
    for (int i = 0; i < Meter::historySize; ++i)
        if (meter.getSungHistory()[(size_t)i] > 0.0f)
            readings.push_back ({meter.getSungHistory()[(size_t)i], meter.getOutHistory()[(size_t)i]});
    return readings;
}

// The member pointer picks which value of a reading is measured. The list must not be empty:
// minmax_element would then return the end iterator twice, and the last line dereferences both.
float spanOf (const std::vector<Reading>& readings, float Reading::*field)
{
    const auto [low, high] = std::minmax_element (readings.begin(), readings.end(),
                                                  [field] (auto& a, auto& b) { return a.*field < b.*field; });
    return (*high).*field - (*low).*field;
}

// Most of the history is singing, over most of the phrase's range.
void expectAPhraseWasSung (const std::vector<Reading>& readings)
{
    // Strictly more than three quarters of the slots must be voiced: a history of 100 would need
    // at least 76. This guards the loops in the tests, which would pass without checking anything
    // if there were no readings.
    EXPECT_GT (readings.size(), (size_t)Meter::historySize * 3 / 4);
    if (!readings.empty())
    {
        EXPECT_GT (spanOf (readings, &Reading::sung), 5.0f);
    }
}

struct ShiftCase
{
    // Must equal a name in factoryPresets exactly, as programNamed compares whole strings.
    const char* preset;
    float semitones;
};

// GoogleTest finds this printer by argument-dependent lookup, so it has to stay in the namespace
// of ShiftCase.
void PrintTo (const ShiftCase& c, std::ostream* out)
{
    *out << c.preset << " (" << c.semitones << " st)";
}

class DemoNotesShift : public testing::TestWithParam<ShiftCase>
{
};

const ShiftCase shiftCases[] = {{"DEFAULT", 0.0f}, {"DEMON", -12.0f}, {"CHIPMUNK", 7.0f}};
} // namespace

TEST_P (DemoNotesShift, OutputLiesThePresetsShiftFromTheSungLine)
{
    const auto readings = demoReadings (GetParam().preset);
    expectAPhraseWasSung (readings);
    // Compares each pair by itself, so the melody need not be known. With DEMON, a sung 60 must
    // come out between 47.9 and 48.1. The assertion ends the test at the first bad reading instead
    // of reporting the whole history.
    for (const auto& r : readings)
        ASSERT_NEAR (r.out - r.sung, GetParam().semitones, 0.1f) << "sung " << r.sung << ", out " << r.out;
}

INSTANTIATE_TEST_SUITE_P (Presets, DemoNotesShift, testing::ValuesIn (shiftCases),
                          [] (const testing::TestParamInfo<ShiftCase>& c)
                          {
                              auto name = std::string (c.param.preset);
                              // GoogleTest allows only letters, digits and underscores in a
                              // parameter name, so a preset such as "HARD TUNE" would have to
                              // become "HARDTUNE".
                              name.erase (std::remove (name.begin(), name.end(), ' '), name.end());
                              return name;
                          });

TEST (DemoNotes, RobotHoldsOneNoteWhileTheMelodyMoves)
{
    const auto readings = demoReadings ("ROBOT");
    expectAPhraseWasSung (readings);
    ASSERT_FALSE (readings.empty());

    // Octaves of one C, not the melody's notes: the robot note moves by a whole octave only where
    // the sung reading strays more than 11.5 semitones from it, as the tracker's harmonic
    // readings at this phrase's note changes do.
    std::set<float> sung, out;
    // The sung values are rounded to whole semitones, so vibrato or small drift does not count as
    // extra notes. The output goes in unrounded, so even a slight wobble of the robot note would
    // add an entry.
    for (const auto& r : readings)
    {
        EXPECT_FLOAT_EQ (std::fmod (r.out, 12.0f), 0.0f) << "out " << r.out;
        sung.insert (std::round (r.sung));
        out.insert (r.out);
    }
    // The melody must really have moved, or a steady output would prove nothing. Two output values
    // leave room for one octave change, such as 48 and 60.
    EXPECT_GE (sung.size(), 5u);
    EXPECT_LE (out.size(), 2u);
}

TEST (DemoNotes, HardTuneLandsOnNotesOfCMajor)
{
    const auto readings = demoReadings ("HARD TUNE");
    expectAPhraseWasSung (readings);
    // Semitones above C within one octave.
    constexpr int cMajor[] = {0, 2, 4, 5, 7, 9, 11};
    for (const auto& r : readings)
    {
        // The distance to the nearest semitone is checked first, since the note name means
        // something only for a reading that sits on one. For example, 64.004 rounds to 64, is
        // 0.004 away, and 64 % 12 = 4 is in the table; 66 would give 6, which is not.
        const float nearest = std::round (r.out);
        ASSERT_NEAR (r.out, nearest, 0.01f) << "sung " << r.sung;
        EXPECT_NE (std::find (std::begin (cMajor), std::end (cMajor), (int)nearest % 12), std::end (cMajor))
            << "out " << r.out;
    }
}

namespace
{
struct SnapshotRun
{
    // Stays -1 when the program could not be started or did not finish in time, which matches
    // neither the 0 nor the 2 that the tests expect.
    int status = -1;
    juce::String output; // stdout and stderr together
};

SnapshotRun runSnapshot (const juce::StringArray& args)
{
    // The arguments travel as a list and not as one command line, so "HARD TUNE" reaches the
    // program as a single argument.
    juce::StringArray command (ORVO_SNAPSHOT_BINARY);
    command.addArray (args);
    juce::ChildProcess child;
    SnapshotRun run;
    if (!child.start (command))
        return run;
    // The output is drained before the wait. A child that fills the pipe while nobody reads it
    // would block and never exit.
    run.output = child.readAllProcessOutput();
    if (child.waitForProcessToFinish (60000))
        run.status = (int)child.getExitCode();
    return run;
}

// A private folder per test, as the renderer's tests have.
class SnapshotPicture : public RenderTool
{
};

// How many different colours the picture holds: one for an empty or blank picture.
size_t coloursIn (const juce::Image& image)
{
    std::set<juce::uint32> colours;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            colours.insert (image.getPixelAt (x, y).getARGB());
    return colours.size();
}

// The width is kept as text because it goes onto the command line and into the test's name as it
// stands.
struct PictureCase
{
    const char* width;
    int expectedWidth;
    int expectedHeight;
    std::vector<const char*> extra;
};

void PrintTo (const PictureCase& c, std::ostream* out)
{
    *out << "width " << c.width;
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second testing::Test
// base beside the one from the fixture.
class SnapshotPictureSize : public SnapshotPicture, public testing::WithParamInterface<PictureCase>
{
};

// The heights follow from a fixed 13:8 shape: 780 / 13 * 8 = 480, and 2080 / 13 * 8 = 1280. The
// first and last widths are the limits themselves, so both ends must be accepted.
const PictureCase pictureCases[] = {
    {"780", 780, 480, {"--theme", "LIGHT", "--help-sheet"}},
    {"1040", 1040, 640, {"--notes", "--preset", "HARD TUNE"}},
    {"2080", 2080, 1280, {"--theme", "ICE"}},
};
} // namespace

TEST_P (SnapshotPictureSize, WritesAPictureOfTheAskedSizeWithTheWindowInIt)
{
    const auto png = folder.getChildFile ("window.png");
    juce::StringArray args;
    args.addArray ({"--out", png.getFullPathName(), "--width", GetParam().width});
    for (const auto* arg : GetParam().extra)
        args.add (arg);
    const auto run = runSnapshot (args);
    ASSERT_EQ (run.status, 0) << run.output;

    // The picture is read back from disk, so a missing or undecodable file shows up here as an
    // invalid image, before its size is looked at.
    const auto image = juce::ImageFileFormat::loadFrom (png);
    ASSERT_TRUE (image.isValid()) << "no PNG read from " << png.getFullPathName();
    EXPECT_EQ (image.getWidth(), GetParam().expectedWidth);
    EXPECT_EQ (image.getHeight(), GetParam().expectedHeight);
    // Knobs, pills, text and the meter give far more than a handful of colours.
    EXPECT_GT (coloursIn (image), 200u);
}

INSTANTIATE_TEST_SUITE_P (Widths, SnapshotPictureSize, testing::ValuesIn (pictureCases),
                          [] (const testing::TestParamInfo<PictureCase>& c)
                          { return std::string ("Width") + c.param.width; });

TEST_F (SnapshotPicture, RefusesAWidthOutsideTheLimitsAndWritesNothing)
{
    // 779 and 2081 lie one step outside the limits, 1000.5 is inside them but not whole, and
    // "wide" is no number at all.
    for (const char* width : {"779", "2081", "5000", "1000.5", "wide"})
    {
        SCOPED_TRACE (width);
        const auto png = folder.getChildFile ("window.png");
        const auto run = runSnapshot ({"--out", png.getFullPathName(), "--width", width});
        EXPECT_EQ (run.status, 2);
        // The captured text holds both output streams, so an exact match also shows that nothing
        // else was printed. Only the trailing line break is trimmed.
        EXPECT_EQ (run.output.trimEnd(),
                   "orvo-snapshot: --width must be a whole number from 780 to 2080, not \"" +
                       juce::String (width) + "\"");
        EXPECT_FALSE (png.exists());
    }
}
