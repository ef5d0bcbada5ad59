// orvo-render: Orvo's processor on audio files, from the command line.
#include "tools/orvo-render/DemoPhrase.h"
#include "tools/orvo-render/DemoRun.h"
#include "tools/orvo-render/Interruption.h"
#include "tools/orvo-render/OfflineRenderer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>

namespace
{
constexpr int usageFailure = 2;
constexpr int runFailure = 1;
// --listen heard no clear key; a render is still written, in the key its summary names.
constexpr int noKeyHeard = 3;
// As a shell reports a program ended by a signal: 128 and its number (130 for Ctrl-C).
constexpr int signalStatusBase = 128;
const char* const version = "1.0.1";

// Flushing each line keeps stdout and stderr in order when both go to the same pipe or log.
void printLine (FILE* stream, const juce::String& text)
{
    std::fputs ((text + "\n").toRawUTF8(), stream);
    std::fflush (stream);
}

int fail (const juce::Result& result, int status)
{
    printLine (stderr, "orvo-render: " + result.getErrorMessage());
    return Interruption::requested() ? signalStatusBase + Interruption::signalNumber() : status;
}

juce::String samplesText (juce::int64 count)
{
    return juce::String (count) + (count == 1 ? " sample" : " samples");
}

// The gain is tested for presence, not for being non-zero, so a gain of 0 is still reported. Only
// a positive one needs its sign added: 2.5 reads "+2.5 dB", while -2.5 brings its own minus.
// Samples over full scale survive in float output and are lost otherwise, hence the two endings.
juce::String levelsOf (const OfflineRenderer::Report& report)
{
    auto text = "peak " + OutputLevels::describePeak (report.levels.peakDb());
    if (const auto gain = report.normalizedByDb)
        text << " (normalized, " << (*gain > 0.0f ? "+" : "") << juce::String (*gain, 1) << " dB)";
    const auto overs = samplesText (report.levels.getOvers());
    return text + ", " + overs + (report.floatOutput ? " over full scale, kept" : " clipped");
}

// The key a SNAP render used and, with --listen, which half of it was heard and which given:
// --key and --scale win over what LISTEN hears.
juce::String keyOf (const RenderOptions& options, const OfflineRenderer::Report& report)
{
    if (report.snapKey.isEmpty())
        return {};
    const auto key = "; key " + report.snapKey;
    if (!options.listen)
        return key;
    if (!report.keyHeard)
        return key + " (no key heard)";
    if (options.keyGiven && options.scaleGiven)
        return key + " (given, not heard)";
    if (options.keyGiven)
        return key + " (key given, scale heard)";
    if (options.scaleGiven)
        return key + " (key heard, scale given)";
    return key + " (heard)";
}

juce::String summaryOf (const RenderOptions& options, const OfflineRenderer::Report& report)
{
    // Audio length over elapsed time: 10 s rendered in 0.5 s gives 20.0x. An elapsed time of zero
    // gives 0.0x instead of a division by zero.
    const double speed = report.wallSeconds > 0.0 ? report.audioSeconds / report.wallSeconds : 0.0;
    // The share is a fraction, so 0.734 prints as 73 %.
    const int voicedPercent = juce::roundToInt (100.0 * report.trace.voicedShare());
    return options.output.getFileName() + ": " + juce::String (report.audioSeconds, 2) + " s, " +
           juce::String (speed, 1) + "x real time; sung " + NoteTrace::describe (report.trace.sungSpread()) +
           "; out " + NoteTrace::describe (report.trace.outSpread()) + keyOf (options, report) + "; voiced " +
           juce::String (voicedPercent) + " %; " + levelsOf (report);
}

// Clipping spoils a render without failing it: said even with --quiet.
void warnOfClipping (const OfflineRenderer::Report& report)
{
    if (report.floatOutput || report.levels.getOvers() == 0)
        return;
    // With a safe output level of -3.2 the advice reads "--output -3.2 or --normalize avoids it";
    // without one, only --normalize is offered.
    juce::String remedy = "--normalize";
    if (report.safeOutputDb.has_value())
        remedy = "--output " + juce::String (*report.safeOutputDb, 1) + " or " + remedy;
    printLine (stderr, "orvo-render: warning: " + samplesText (report.levels.getOvers()) + " clipped (peak " +
                           OutputLevels::describePeak (report.levels.peakDb()) + "); " + remedy +
                           " avoids it");
}

// Serves both render and listenOnly. The report is read only after the run succeeded. Results go
// to stdout and warnings to stderr, so a script can capture the first alone.
int render (const RenderOptions& options)
{
    OfflineRenderer::Report report;
    const auto result = OfflineRenderer::run (options, report);
    if (result.failed())
        return fail (result, runFailure);

    // A damaged input spoils a render without failing it: said even with --quiet.
    if (report.inputWarning.isNotEmpty())
        printLine (stderr, "orvo-render: warning: " + report.inputWarning);
    // The heard key is printed even with --quiet, which silences only the summary below.
    if (options.listen)
        printLine (stdout, report.heardKey);
    if (options.command == RenderOptions::Command::render && !options.quiet)
        printLine (stdout, summaryOf (options, report));
    warnOfClipping (report);
    // Reached only after a successful run, so status 3 means that listening found no key, not that
    // the run failed.
    return options.listen && !report.keyHeard ? noKeyHeard : 0;
}

int runCommand (const RenderOptions& options)
{
    using Command = RenderOptions::Command;
    switch (options.command)
    {
    case Command::help:
        std::fputs (RenderOptions::helpText().toRawUTF8(), stdout);
        return 0;
    case Command::version:
        printLine (stdout, juce::String ("orvo-render ") + version);
        return 0;
    case Command::demoPhrase:
        if (auto r = DemoPhrase::writeWav (options.output); r.failed())
            return fail (r, runFailure);
        // As a render names what it wrote.
        if (!options.quiet)
            printLine (stdout,
                       options.output.getFileName() + ": " +
                           juce::String (
                               (double)DemoPhrase::generate().getNumSamples() / DemoPhrase::sampleRate, 2) +
                           " s, the demo phrase in A minor, 24-bit mono WAV");
        return 0;
    case Command::demo:
    {
        juce::String table;
        if (auto r = DemoRun::run (options.output, table); r.failed())
            return fail (r, runFailure);
        std::fputs (table.toRawUTF8(), stdout);
        return 0;
    }
    case Command::render:
    case Command::listenOnly:
        break;
    }
    return render (options);
}
} // namespace

int main (int argc, char** argv)
{
    // The processor owns a timer, which needs the framework's message machinery.
    juce::ScopedJuceInitialiser_GUI framework;
    // Installed before any command starts, so that fail can tell an interrupted run from a failed
    // one.
    Interruption::install();

    juce::StringArray args;
    // Starts at 1 because parse expects the arguments without the program name. Decoding them as
    // UTF-8 keeps file names with accents intact.
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    RenderOptions options;
    if (auto r = RenderOptions::parse (args, options); r.failed())
        return fail (r, usageFailure);
    return runCommand (options);
}
