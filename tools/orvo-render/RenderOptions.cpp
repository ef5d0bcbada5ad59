/*
 * Turns the command line into a RenderOptions, applies the collected settings to a processor and
 * builds the help text. One table of parameter options, tied row by row to the parameter table,
 * serves parsing, error messages and help alike. The parser walks the arguments once, storing
 * switches and file names directly and queueing presets and parameter values as edits in the order
 * given. Once all arguments are read it checks the positional ones and makes sure that no two
 * files collide. `applyTo` later replays the edits in the same order, so a later one can override
 * an earlier one.
 */
#include "tools/orvo-render/RenderOptions.h"

#include "processor/FactoryPresets.h"
#include "processor/OrvoProcessor.h"
#include "tools/orvo-render/NotePlot.h"

#include <array>
#include <filesystem>
#include <system_error>

namespace
{
// A switch without a value, bound through a member pointer to the bool it turns on. A new switch
// needs a row in the table below and its own lines in the help text, which does not read this
// table.
struct FlagOption
{
    const char* flag;
    const char* shortFlag; // or nullptr
    bool RenderOptions::*target;
};

constexpr FlagOption flagOptions[] = {
    {"--quiet", "-q", &RenderOptions::quiet},
    {"--listen", nullptr, &RenderOptions::listen},
    {"--float", nullptr, &RenderOptions::floatOutput},
    {"--normalize", nullptr, &RenderOptions::normalize},
};

// Both widths count characters. The first 31 of a help line hold the flag and its value, and the
// description starts after them.
constexpr int helpWidth = 80;
constexpr int helpColumn = 31;

// How the command line spells each parameter; the flag ("--" and the id), ranges, choices and
// defaults come from the parameter table. One entry per row, in the table's order.
struct ParameterOption
{
    Parameter parameter;
    const char* valueName;        // the value in the help; null shows the choices, as spelt
    const char* summary;          // the help text; a number adds its range
    const char* remark;           // appended to the help text
    bool showsDefault;            // the help names the default choice
    const char* unitWord;         // a number's unit in range errors; null takes the table's unit
    const char* const* spellings; // a choice's spelling by index; null takes the table's texts
    const char* const* aliases;   // also accepted, by choice index (null or "" for none)
    const char* mustBe;           // the error's demand; null lists the spellings
};

// Indexed by choice, so the order here fixes the value that is set: 0 is off, 1 is on.
const char* const linkSpellings[] = {"off", "on"};
// "link" is the parameter's own text for on.
const char* const linkAliases[] = {"", "link"};
// Flats are accepted as well as the sharps the plug-in shows.
const char* const flatNames[] = {"C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B"};

// clang-format off
constexpr std::array<ParameterOption, parameterCount> parameterOptions = {{
    {Parameter::mode, nullptr, "processing mode", "", true, nullptr, nullptr, nullptr, nullptr},
    {Parameter::pitch, "ST", "shift in semitones", " (ROBOT: the note, 0 = C)", false, "semitones", nullptr, nullptr, nullptr},
    {Parameter::formant, "ST", "formant shift in semitones", "", false, "semitones", nullptr, nullptr, nullptr},
    {Parameter::link, "on|off", "formant follows the pitch shift", "", false, nullptr, linkSpellings, linkAliases, nullptr},
    {Parameter::key, "C..B", "key for SNAP (sharps or flats)", "", false, nullptr, nullptr, flatNames,
     "must be a note name from C to B (C, C#, D, ... B)"},
    {Parameter::scale, nullptr, "scale for SNAP", "", false, nullptr, nullptr, nullptr, nullptr},
    {Parameter::drive, "PCT", "tube drive", "", false, nullptr, nullptr, nullptr, nullptr},
    {Parameter::mix, "PCT", "wet share", "", false, nullptr, nullptr, nullptr, nullptr},
    {Parameter::output, "DB", "output gain", "", false, nullptr, nullptr, nullptr, nullptr},
}};
// clang-format on

constexpr bool optionsFollowTheTable()
{
    // Compares each entry's row with its own position at compile time, so swapping two entries
    // stops the build.
    for (std::size_t i = 0; i < parameterOptions.size(); ++i)
        if (tableIndex (parameterOptions[i].parameter) != i)
            return false;
    return true;
}
static_assert (optionsFollowTheTable(), "one option per parameter row, in the table's order");

juce::String flagOf (const ParameterOption& option)
{
    // The flag follows the parameter's id, so changing an id also changes the command line.
    return juce::String ("--") + rowOf (option.parameter).id;
}

// A choice as the command line spells it: the option's own spelling or the table's text in lower case.
juce::String spellingOf (const ParameterOption& option, int index)
{
    // The index is not checked against the array, so a list of spellings needs an entry for every
    // choice in the row.
    if (option.spellings != nullptr)
        return option.spellings[index];
    return juce::String (rowOf (option.parameter).choices[index].text).toLowerCase();
}

juce::StringArray spellingsOf (const ParameterOption& option)
{
    // Kept in index order, with the last choice at the end, which the error message in `choice`
    // relies on for its "or".
    juce::StringArray spellings;
    for (int i = 0; i < rowOf (option.parameter).numChoices; ++i)
        spellings.add (spellingOf (option, i));
    return spellings;
}

bool namesChoice (const ParameterOption& option, int index, const juce::String& given)
{
    const ParameterRow& row = rowOf (option.parameter);
    // Case does not matter, and both the command line's spelling and the table's text are
    // accepted, so a key can be given as the sharp the table shows.
    if (given.equalsIgnoreCase (spellingOf (option, index)) ||
        given.equalsIgnoreCase (row.choices[index].text))
        return true;
    // Choice 3 of the key is also reached by "Eb" or "eb" here. An empty alias has to be skipped:
    // otherwise "--link=" with nothing after it would match the empty entry for off.
    return option.aliases != nullptr && juce::String (option.aliases[index]).isNotEmpty() &&
           given.equalsIgnoreCase (option.aliases[index]);
}

juce::String helpLine (const ParameterOption& option)
{
    const ParameterRow& row = rowOf (option.parameter);
    // Without a value name the choices themselves are shown, joined as "a|b|c", so the help keeps
    // up with the table.
    const juce::String value = option.valueName != nullptr ? juce::String (option.valueName)
                                                           : spellingsOf (option).joinIntoString ("|");
    const auto start = "  " + flagOf (option) + " " + value;

    // At least two spaces always separate the flag from its description. A start of up to 29
    // characters is padded to 31, while one of 34 is padded to 36 and pushes the description to
    // the right.
    auto line = start.paddedRight (' ', juce::jmax (helpColumn, start.length() + 2)) + option.summary;
    if (row.kind == ParameterKind::number)
        line << ", " << juce::String (row.minimum) << " to " << juce::String (row.maximum);
    // The default is used as a choice index here, so only a row with choices may ask for it to be
    // shown.
    if (option.showsDefault)
        line << " (default " << spellingOf (option, (int)row.defaultValue) << ")";

    // A remark that does not fit goes on a line of its own in the description column.
    const auto remark = juce::String (option.remark).trim();
    if (remark.isNotEmpty() && line.length() + 1 + remark.length() > helpWidth)
        line << "\n" << juce::String::repeatedString (" ", helpColumn) << remark;
    else if (remark.isNotEmpty())
        line << " " << remark;
    return line + "\n";
}

// For mistakes the help can clear up. A number out of range states its limits itself and is
// reported without this hint.
juce::Result usageError (const juce::String& message)
{
    return juce::Result::fail (message + " (see orvo-render --help)");
}

juce::File fileFromArgument (const juce::String& arg)
{
    // A relative name is taken from the working directory, while an absolute one is used as it
    // stands.
    return juce::File::getCurrentWorkingDirectory().getChildFile (arg);
}

// Two names of one file: through a symbolic or hard link (same device and inode) when both exist,
// else through a linked folder.
bool sameFile (const juce::File& a, const juce::File& b)
{
    namespace fs = std::filesystem;
    const fs::path x (a.getFullPathName().toStdString());
    const fs::path y (b.getFullPathName().toStdString());
    // The overloads that take an error code report a failed lookup through it, where the plain
    // ones would throw.
    std::error_code error;
    if (fs::exists (x, error) && fs::exists (y, error))
        return fs::equivalent (x, y, error);
    // This resolves the links in the part of the path that exists and keeps the rest as written,
    // so an output that is not there yet can still be recognised through a linked folder.
    const auto canonicalX = fs::weakly_canonical (x, error);
    // When a path cannot be resolved, the names alone are compared.
    if (error)
        return a == b;
    const auto canonicalY = fs::weakly_canonical (y, error);
    return error ? a == b : canonicalX == canonicalY;
}

// Plain decimal numbers only ("-3", "0.5", "+2"): no hexadecimal, exponent, spaces or "inf",
// which the C library's reader would take.
bool parseNumber (const juce::String& text, float& value)
{
    const auto utf8 = text.toStdString();
    // Skips one leading sign. A second sign is neither digit nor point, so the loop turns down
    // "--3".
    size_t i = utf8.empty() || (utf8[0] != '-' && utf8[0] != '+') ? 0 : 1;
    int digits = 0;
    bool point = false;
    for (; i < utf8.size(); ++i)
    {
        if (utf8[i] >= '0' && utf8[i] <= '9')
            ++digits;
        else if (utf8[i] == '.' && !point)
            point = true;
        else
            return false;
    }
    // Turns down "", "-" and ".", which pass the loop without a digit; "5." and ".5" are accepted.
    if (digits == 0)
        return false;
    // `value` is written only after the whole text has passed, so a failed call leaves it
    // untouched.
    value = (float)text.getDoubleValue();
    return true;
}

// The value is in the parameter's own terms, a number within its range or the index of a choice,
// not a share from 0 to 1.
RenderOptions::Edit parameterEdit (const char* id, float value)
{
    RenderOptions::Edit edit;
    edit.kind = RenderOptions::Edit::Kind::parameter;
    edit.parameterId = id;
    edit.value = value;
    return edit;
}

// Splits "--name=value" into its two halves; a plain "--name" takes its value from the next argument.
struct Argument
{
    juce::String flag;
    juce::String inlineValue;
    bool hasInlineValue = false;
};

Argument splitArgument (const juce::String& arg)
{
    Argument a;
    const int eq = arg.indexOfChar ('=');
    // Only the first "=" splits, so "--trace=a=b.csv" has the value "a=b.csv". At least one
    // character must stand between the dashes and the sign: "--=x" stays whole and ends as an
    // unknown option. Short flags are not split either, so "-q=1" is unknown too.
    if (arg.startsWith ("--") && eq > 2)
    {
        a.flag = arg.substring (0, eq);
        a.inlineValue = arg.substring (eq + 1);
        a.hasInlineValue = true;
    }
    else
    {
        a.flag = arg;
    }
    return a;
}

// Walks the arguments with one `index` that the loop in `run` shares with `value`, which moves it
// past an argument used up as a value. Switches and files go straight into the options; edits are
// appended in order. It holds references only, so the arguments and the options must outlive it.
class Parser
{
public:
    Parser (const juce::StringArray& argsToRead, RenderOptions& optionsToFill)
        : args (argsToRead), options (optionsToFill)
    {
    }

    juce::Result run()
    {
        juce::StringArray positional;
        for (index = 0; index < args.size(); ++index)
        {
            const auto& arg = args[index];
            // A lone "-" counts as a file name. After "--" everything does, which allows a file
            // name that starts with a dash.
            if (arg.startsWith ("-") && arg.length() > 1 && !onlyPositionalFollow)
            {
                const auto result = option (splitArgument (arg));
                if (result.failed())
                    return result;
            }
            else
            {
                positional.add (arg);
            }
        }
        return finish (positional);
    }

private:
    juce::Result option (const Argument& a)
    {
        if (a.flag == "--")
        {
            // The marker itself is dropped. It works only where an option is expected: straight
            // after an option that needs a value, "--" is taken as that value.
            onlyPositionalFollow = true;
            return juce::Result::ok();
        }
        if (a.flag == "--help" || a.flag == "-h")
            return setCommand (RenderOptions::Command::help);
        if (a.flag == "--version")
            return setCommand (RenderOptions::Command::version);
        for (const auto& f : flagOptions)
            if (a.flag == f.flag || (f.shortFlag != nullptr && a.flag == f.shortFlag))
                return flag (a, options.*f.target);
        // The row's kind picks the reader: numbers are checked against the range, choices against
        // their spellings.
        for (const auto& p : parameterOptions)
            if (a.flag == flagOf (p))
                return rowOf (p.parameter).kind == ParameterKind::number ? number (a, p) : choice (a, p);

        if (a.flag == "--preset")
            return preset (a);
        if (a.flag == "--preset-file")
            return presetFile (a);
        if (a.flag == "--trace")
            return fileValue (a, options.traceFile);
        if (a.flag == "--plot")
            return plotFile (a);
        if (a.flag == "--demo-phrase")
        {
            options.command = RenderOptions::Command::demoPhrase;
            return fileValue (a, options.output);
        }
        if (a.flag == "--demo")
        {
            // For this command `output` holds the folder to render into, not a file.
            options.command = RenderOptions::Command::demo;
            return fileValue (a, options.output);
        }
        return usageError ("unknown option " + a.flag);
    }

    juce::Result setCommand (RenderOptions::Command command)
    {
        // Parsing goes on after --help or --version, so a bad option later in the line is still
        // reported. The mark only spares the checks on files in `finish`.
        wantsInfo = true;
        options.command = command;
        return juce::Result::ok();
    }

    juce::Result flag (const Argument& a, bool& target)
    {
        // "--quiet=0" is refused here, since a switch can only be turned on.
        if (a.hasInlineValue)
            return usageError (a.flag + " takes no value");
        target = true;
        return juce::Result::ok();
    }

    juce::Result value (const Argument& a, juce::String& text)
    {
        // An inline value may be empty, as in "--trace=", and it is left to the caller to accept
        // or refuse that.
        if (a.hasInlineValue)
        {
            text = a.inlineValue;
            return juce::Result::ok();
        }
        // `index` still points at the option itself, so its value is one further on, and an option
        // in last place has none.
        if (index + 1 >= args.size())
            return usageError (a.flag + " needs a value");
        // The next argument is taken whatever it looks like, so in "--output -3" the -3 is a value
        // and not an option. Moving `index` keeps the loop from reading it again.
        text = args[++index];
        return juce::Result::ok();
    }

    juce::Result number (const Argument& a, const ParameterOption& n)
    {
        juce::String text;
        if (auto r = value (a, text); r.failed())
            return r;
        float v = 0.0f;
        // Hands on plain numbers only. Words such as "nan", which would slip through the range
        // comparison below, are refused here.
        if (!parseNumber (text, v))
            return usageError (a.flag + " needs a number, not \"" + text + "\"");
        const ParameterRow& row = rowOf (n.parameter);
        // Both limits are themselves allowed.
        if (v < row.minimum || v > row.maximum)
            return juce::Result::fail (a.flag + " " + text + " is out of range: it must lie between " +
                                       juce::String (row.minimum) + " and " + juce::String (row.maximum) +
                                       " " + (n.unitWord != nullptr ? n.unitWord : row.unit));
        // Appended, not merged: giving the same option twice leaves two edits, and the later one
        // is applied last.
        options.edits.push_back (parameterEdit (row.id, v));
        return juce::Result::ok();
    }

    juce::Result choice (const Argument& a, const ParameterOption& c)
    {
        juce::String text;
        if (auto r = value (a, text); r.failed())
            return r;
        // Spaces around the value are ignored for matching, while the error message quotes it as
        // typed.
        const auto given = text.trim();
        for (int i = 0; i < rowOf (c.parameter).numChoices; ++i)
        {
            if (namesChoice (c, i, given))
            {
                options.edits.push_back (parameterEdit (rowOf (c.parameter).id, (float)i));
                // These marks tell the renderer which of the two a heard key must leave alone.
                // Or-ing them in keeps a mark once it is set, whatever other choices follow.
                options.keyGiven |= c.parameter == Parameter::key;
                options.scaleGiven |= c.parameter == Parameter::scale;
                return juce::Result::ok();
            }
        }
        // The key has a wording of its own, because its list of spellings would show just one name
        // per note although flats are accepted too.
        if (c.mustBe != nullptr)
            return usageError (a.flag + " " + c.mustBe + ", not \"" + text + "\"");
        // All but the last spelling are joined with commas and the last follows "or": two choices
        // read "off or on", three read "a, b or c".
        const auto spellings = spellingsOf (c);
        return usageError (a.flag + " must be " + spellings.joinIntoString (", ", 0, spellings.size() - 1) +
                           " or " + spellings[spellings.size() - 1] + ", not \"" + text + "\"");
    }

    juce::Result preset (const Argument& a)
    {
        juce::String text;
        if (auto r = value (a, text); r.failed())
            return r;
        // A negative index means that no preset has this name.
        const int p = findFactoryPreset (text.toStdString());
        if (p < 0)
            return usageError ("unknown preset \"" + text + "\"");
        // Unlike a preset file, a built-in preset does not mark key or scale as given, so with
        // --listen a clearly heard key can still replace them.
        RenderOptions::Edit edit;
        edit.kind = RenderOptions::Edit::Kind::factoryPreset;
        edit.presetIndex = p;
        options.edits.push_back (edit);
        return juce::Result::ok();
    }

    juce::Result presetFile (const Argument& a)
    {
        juce::String text;
        if (auto r = value (a, text); r.failed())
            return r;
        RenderOptions::Edit edit;
        edit.kind = RenderOptions::Edit::Kind::presetFile;
        // Only the path is kept here. Whether the file exists and can be loaded is found out in
        // `applyTo`.
        edit.file = fileFromArgument (text);
        options.edits.push_back (edit);
        // A preset file carries a key and a scale of its own.
        options.keyGiven = true;
        options.scaleGiven = true;
        return juce::Result::ok();
    }

    juce::Result fileValue (const Argument& a, juce::File& target)
    {
        juce::String text;
        if (auto r = value (a, text); r.failed())
            return r;
        // An empty name would otherwise resolve to the working directory itself.
        if (text.isEmpty())
            return usageError (a.flag + " needs a file name");
        target = fileFromArgument (text);
        return juce::Result::ok();
    }

    juce::Result plotFile (const Argument& a)
    {
        if (auto r = fileValue (a, options.plotFile); r.failed())
            return r;
        // Checked while parsing, so a wrong extension is reported as a bad command line before any
        // rendering.
        if (NotePlot::formatFor (options.plotFile) == nullptr)
            return usageError ("--plot must name a .png or .jpg file, not \"" +
                               options.plotFile.getFileName() + "\"");
        return juce::Result::ok();
    }

    juce::Result finish (const juce::StringArray& positional)
    {
        // Help and version need no files, so "--help" on its own must not fail for want of an
        // input.
        if (wantsInfo)
            return juce::Result::ok();

        using Command = RenderOptions::Command;
        // The demos make their own input and already have their output from the option, so a
        // positional argument can only be a mistake.
        if (options.command == Command::demoPhrase || options.command == Command::demo)
        {
            if (!positional.isEmpty())
                return usageError ("unexpected argument " + positional[0]);
            return juce::Result::ok();
        }

        if (positional.isEmpty())
            return usageError ("no input file given");
        // The first two are input and output; the message names the first one too many.
        if (positional.size() > 2)
            return usageError ("unexpected argument " + positional[2]);
        options.input = fileFromArgument (positional[0]);

        if (positional.size() == 1)
        {
            // One name on its own is complete only with --listen. Without it the output is
            // missing.
            if (!options.listen)
                return usageError ("no output file given");
            // Listening alone renders nothing, so there would be no notes to trace or draw.
            if (options.traceFile != juce::File() || options.plotFile != juce::File())
                return usageError ("--trace and --plot need an output file");
            options.command = Command::listenOnly;
            return juce::Result::ok();
        }

        options.output = fileFromArgument (positional[1]);
        // The extension is compared without regard to case, so "OUT.WAV" passes as well.
        if (options.floatOutput && !options.output.hasFileExtension ("wav"))
            return usageError ("--float writes WAV files only, not \"" + options.output.getFileName() + "\"");
        return checkDistinctFiles();
    }

    // Each file written must be a file of its own, and none of them the input.
    juce::Result checkDistinctFiles() const
    {
        // Each path is paired with the words that name it in an error. An empty path stands for a
        // file that was not asked for and is skipped below.
        const std::pair<const char*, juce::File> written[] = {
            {"the output", options.output}, {"--trace", options.traceFile}, {"--plot", options.plotFile}};
        for (size_t i = 0; i < std::size (written); ++i)
        {
            const auto& [what, f] = written[i];
            if (f == juce::File())
                continue;
            if (sameFile (f, options.input))
                return usageError (juce::String (what) + " would overwrite the input file");
            // Starting after `i` compares each pair once: output with trace, output with plot,
            // then trace with plot.
            for (size_t j = i + 1; j < std::size (written); ++j)
                if (written[j].second != juce::File() && sameFile (f, written[j].second))
                    return usageError (juce::String (what) + " and " + written[j].first +
                                       " name the same file");
        }
        return juce::Result::ok();
    }

    const juce::StringArray& args;
    RenderOptions& options;
    // The argument being read; `value` advances it as well as the loop.
    int index = 0;
    bool onlyPositionalFollow = false;
    bool wantsInfo = false;
};
} // namespace

juce::Result RenderOptions::parse (const juce::StringArray& args, RenderOptions& options)
{
    // Starts from the defaults, so nothing is left over from an earlier parse. After a failure the
    // options may be partly filled and should not be used.
    options = RenderOptions();
    return Parser (args, options).run();
}

// Used for the queued edits and for a heard key alike, so both reach the processor in the same
// way.
void RenderOptions::setParameter (OrvoProcessor& processor, const juce::String& id, float plainValue)
{
    setPlainValueNotifyingHost (processor.getValueTreeState(), id.toRawUTF8(), plainValue, false);
}

juce::Result RenderOptions::applyTo (OrvoProcessor& processor) const
{
    // Order matters: a --mix after a preset changes what the preset set, while a preset after it
    // is applied on top. The first edit that fails ends the loop, and the edits before it stay
    // applied.
    for (const auto& edit : edits)
    {
        switch (edit.kind)
        {
        case RenderOptions::Edit::Kind::factoryPreset:
            processor.getPresetState().applyProgram (edit.presetIndex);
            break;
        case RenderOptions::Edit::Kind::presetFile:
            // Tested before loading, so a missing file and a file that is not a preset get
            // different messages.
            if (!edit.file.existsAsFile())
                return juce::Result::fail ("cannot read preset file " + edit.file.getFullPathName() +
                                           ": no such file");
            if (!processor.getPresetState().loadUserPresetFile (edit.file))
                return juce::Result::fail ("cannot read preset file " + edit.file.getFullPathName() +
                                           ": not an Orvo preset");
            break;
        case RenderOptions::Edit::Kind::parameter:
            RenderOptions::setParameter (processor, edit.parameterId, edit.value);
            break;
        }
    }
    return juce::Result::ok();
}

namespace
{
// A list, comma-separated, wrapped at the help's width in its description column.
juce::String wrapped (const juce::StringArray& words)
{
    const auto indent = juce::String::repeatedString (" ", helpColumn);
    juce::String text;
    juce::String line = indent;
    for (int i = 0; i < words.size(); ++i)
    {
        // The comma is part of the word before its length is measured, so it cannot stick out past
        // the width.
        const auto word = words[i] + (i + 1 < words.size() ? "," : "");
        // A line wraps only when it already holds a word, so a word too long for the width gets a
        // line to itself without an empty one before it. On a line of 70 characters a word of 9
        // still fits, 70 + 1 + 9 = 80, and one of 10 moves down.
        if (line.length() > helpColumn && line.length() + 1 + word.length() > helpWidth)
        {
            text << line << "\n";
            line = indent;
        }
        line << (line.length() > helpColumn ? " " : "") << word;
    }
    // The last line is still pending when the loop ends, so it is added here.
    return text + line + "\n";
}
} // namespace

juce::String RenderOptions::helpText()
{
    juce::String parameterHelp;
    // These lines come from the tables, so a changed range or choice appears in the help without
    // an edit here.
    for (const auto& option : parameterOptions)
        parameterHelp << helpLine (option);

    juce::StringArray presetNames;
    // The quotes show where a name of several words begins and ends, as it has to be typed in a
    // shell.
    for (const auto& p : factoryPresets)
        presetNames.add (juce::String ("\"") + p.name + "\"");

    // The rest is laid out by hand to match `helpColumn` and `helpWidth`, and it repeats facts
    // kept elsewhere, such as the -1 dBFS of `normalizedPeakDb`. Changing one of those means
    // changing the text too.
    return juce::String() +
           "Usage: orvo-render IN OUT [options]\n"
           "       orvo-render IN --listen\n"
           "       orvo-render --demo DIR | --demo-phrase OUT.wav\n"
           "\n"
           "Runs Orvo's voice processor over an audio file (WAV, AIFF, FLAC or Ogg Vorbis,\n"
           "mono or stereo). OUT keeps the input's channels, rate, bit depth and length;\n"
           "its extension chooses the format (.wav, .aiff, .flac, .ogg). Float and Ogg\n"
           "Vorbis input give 24-bit samples; an .ogg OUT is Vorbis at its best quality,\n"
           "which has no bit depth; --float writes 32-bit float whatever the input. Of a\n"
           "WAV or AIFF file cut short, the samples it holds are rendered, with a warning.\n"
           "OUT, --trace and --plot each name a file of their own, none of them may\n"
           "overwrite IN, and a read-only file is not replaced. Samples at or beyond full\n"
           "scale are clipped in the file: the summary counts them, and a warning names an\n"
           "--output value that avoids them. The summary's notes in parentheses, like the\n"
           "trace's sung and out columns, are MIDI note numbers (60 = C4, 69 = A4).\n"
           "\n"
           "Settings, applied in the order given (options after a preset override it):\n" +
           parameterHelp + "  --preset NAME                a built-in preset (any case):\n" +
           wrapped (presetNames) +
           "  --preset-file FILE           a saved .orvo preset file\n"
           "Numbers are plain decimals (-3, 0.5).\n"
           "\n"
           "Other options:\n"
           "  --normalize                  scale the finished render to a peak of -1 dBFS\n"
           "  --float                      write OUT as 32-bit float WAV, which keeps\n"
           "                               samples beyond full scale unclipped\n"
           "  --listen                     hear the key in the first six seconds and print\n"
           "                               it; with SNAP and no --key, render in that key\n"
           "  --trace FILE.csv             write the time, the sung and output note (MIDI\n"
           "                               numbers) and voicing of every analysis hop\n"
           "  --plot FILE.png|FILE.jpg     draw the sung and output notes over time\n"
           "  --quiet                      no progress bar and no summary (warnings stay)\n"
           "  --demo DIR                   render the built-in phrase through every preset\n"
           "                               into DIR (its parent folder must exist)\n"
           "  --demo-phrase OUT.wav        write the built-in phrase (A minor)\n"
           "  --help, --version\n"
           "\n"
           "Exit status: 0 done, 1 the run failed, 2 a bad command line, 3 --listen heard\n"
           "no clear key (a render is still written, in the key its summary names),\n"
           "130 interrupted.\n";
}
