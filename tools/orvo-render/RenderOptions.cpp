#include "tools/orvo-render/RenderOptions.h"

#include "engine/KeyDecision.h"
#include "processor/FactoryPresets.h"
#include "processor/OrvoProcessor.h"
#include "processor/UserPresets.h"
#include "tools/orvo-render/NotePlot.h"

namespace
{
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

struct NumberOption
{
    const char* flag;
    const char* id;
    float lo;
    float hi;
    const char* unit;
};

constexpr NumberOption numberOptions[] = {
    {"--pitch", ParamIds::pitch, -12.0f, 12.0f, "semitones"},
    {"--formant", ParamIds::formant, -12.0f, 12.0f, "semitones"},
    {"--drive", ParamIds::drive, 0.0f, 100.0f, "%"},
    {"--mix", ParamIds::mix, 0.0f, 100.0f, "%"},
    {"--output", ParamIds::output, -12.0f, 12.0f, "dB"},
};

struct ChoiceOption
{
    const char* flag;
    const char* id;
    juce::StringArray texts;   // the texts shown in the help, by choice index
    juce::StringArray aliases; // also accepted, by choice index (empty for none)
};

const ChoiceOption& modeOption()
{
    static const ChoiceOption option{"--mode", ParamIds::mode, {"shift", "robot", "snap"}, {}};
    return option;
}

const ChoiceOption& linkOption()
{
    // "link" is the parameter's own text for on.
    static const ChoiceOption option{"--link", ParamIds::link, {"off", "on"}, {"", "link"}};
    return option;
}

const ChoiceOption& scaleOption()
{
    static const ChoiceOption option{"--scale", ParamIds::scale, {"major", "minor", "chromatic"}, {}};
    return option;
}

// Flats are accepted as well as the sharps the plug-in shows.
const juce::StringArray flatNames{"C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B"};

juce::Result usageError (const juce::String& message)
{
    return juce::Result::fail (message + " (see orvo-render --help)");
}

juce::File fileFromArgument (const juce::String& arg)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (arg);
}

// Plain decimal numbers only ("-3", "0.5", "+2"): no hexadecimal, exponent, spaces or "inf",
// which the C library's reader would take.
bool parseNumber (const juce::String& text, float& value)
{
    const auto utf8 = text.toStdString();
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
    if (digits == 0)
        return false;
    value = (float)text.getDoubleValue();
    return true;
}

int findPreset (const juce::String& name)
{
    for (size_t i = 0; i < factoryPresets.size(); ++i)
        if (name.trim().equalsIgnoreCase (factoryPresets[i].name))
            return (int)i;
    return -1;
}

int findKey (const juce::String& text)
{
    for (int i = 0; i < 12; ++i)
        if (text.equalsIgnoreCase (noteNames[(size_t)i]) || text.equalsIgnoreCase (flatNames[i]))
            return i;
    return -1;
}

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
        for (const auto& n : numberOptions)
            if (a.flag == n.flag)
                return number (a, n);
        for (const auto* c : {&modeOption(), &linkOption(), &scaleOption()})
            if (a.flag == c->flag)
                return choice (a, *c);

        if (a.flag == "--key")
            return key (a);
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
            options.command = RenderOptions::Command::demo;
            return fileValue (a, options.output);
        }
        return usageError ("unknown option " + a.flag);
    }

    juce::Result setCommand (RenderOptions::Command command)
    {
        wantsInfo = true;
        options.command = command;
        return juce::Result::ok();
    }

    juce::Result flag (const Argument& a, bool& target)
    {
        if (a.hasInlineValue)
            return usageError (a.flag + " takes no value");
        target = true;
        return juce::Result::ok();
    }

    juce::Result value (const Argument& a, juce::String& text)
    {
        if (a.hasInlineValue)
        {
            text = a.inlineValue;
            return juce::Result::ok();
        }
        if (index + 1 >= args.size())
            return usageError (a.flag + " needs a value");
        text = args[++index];
        return juce::Result::ok();
    }

    juce::Result number (const Argument& a, const NumberOption& n)
    {
        juce::String text;
        if (auto r = value (a, text); r.failed())
            return r;
        float v = 0.0f;
        if (!parseNumber (text, v))
            return usageError (a.flag + " needs a number, not \"" + text + "\"");
        if (v < n.lo || v > n.hi)
            return juce::Result::fail (a.flag + " " + text + " is out of range: it must lie between " +
                                       juce::String (n.lo) + " and " + juce::String (n.hi) + " " + n.unit);
        options.edits.push_back (parameterEdit (n.id, v));
        return juce::Result::ok();
    }

    juce::Result choice (const Argument& a, const ChoiceOption& c)
    {
        juce::String text;
        if (auto r = value (a, text); r.failed())
            return r;
        for (int i = 0; i < c.texts.size(); ++i)
        {
            const auto given = text.trim();
            if (given.equalsIgnoreCase (c.texts[i]) ||
                (c.aliases[i].isNotEmpty() && given.equalsIgnoreCase (c.aliases[i])))
            {
                options.edits.push_back (parameterEdit (c.id, (float)i));
                options.scaleGiven |= juce::String (c.id) == ParamIds::scale;
                return juce::Result::ok();
            }
        }
        return usageError (a.flag + " must be " + c.texts.joinIntoString (", ", 0, c.texts.size() - 1) +
                           " or " + c.texts[c.texts.size() - 1] + ", not \"" + text + "\"");
    }

    juce::Result key (const Argument& a)
    {
        juce::String text;
        if (auto r = value (a, text); r.failed())
            return r;
        const int k = findKey (text.trim());
        if (k < 0)
            return usageError ("--key must be a note name from C to B (C, C#, D, ... B), not \"" + text +
                               "\"");
        options.edits.push_back (parameterEdit (ParamIds::key, (float)k));
        options.keyGiven = true;
        return juce::Result::ok();
    }

    juce::Result preset (const Argument& a)
    {
        juce::String text;
        if (auto r = value (a, text); r.failed())
            return r;
        const int p = findPreset (text);
        if (p < 0)
            return usageError ("unknown preset \"" + text + "\"");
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
        if (text.isEmpty())
            return usageError (a.flag + " needs a file name");
        target = fileFromArgument (text);
        return juce::Result::ok();
    }

    juce::Result plotFile (const Argument& a)
    {
        if (auto r = fileValue (a, options.plotFile); r.failed())
            return r;
        if (NotePlot::formatFor (options.plotFile) == nullptr)
            return usageError ("--plot must name a .png or .jpg file, not \"" +
                               options.plotFile.getFileName() + "\"");
        return juce::Result::ok();
    }

    juce::Result finish (const juce::StringArray& positional)
    {
        if (wantsInfo)
            return juce::Result::ok();

        using Command = RenderOptions::Command;
        if (options.command == Command::demoPhrase || options.command == Command::demo)
        {
            if (!positional.isEmpty())
                return usageError ("unexpected argument " + positional[0]);
            return juce::Result::ok();
        }

        if (positional.isEmpty())
            return usageError ("no input file given");
        if (positional.size() > 2)
            return usageError ("unexpected argument " + positional[2]);
        options.input = fileFromArgument (positional[0]);

        if (positional.size() == 1)
        {
            if (!options.listen)
                return usageError ("no output file given");
            if (options.traceFile != juce::File() || options.plotFile != juce::File())
                return usageError ("--trace and --plot need an output file");
            options.command = Command::listenOnly;
            return juce::Result::ok();
        }

        options.output = fileFromArgument (positional[1]);
        if (options.floatOutput && !options.output.hasFileExtension ("wav"))
            return usageError ("--float writes WAV files only, not \"" + options.output.getFileName() + "\"");
        return checkDistinctFiles();
    }

    // Each file written must be a file of its own, and none of them the input.
    juce::Result checkDistinctFiles() const
    {
        const std::pair<const char*, juce::File> written[] = {
            {"the output", options.output}, {"--trace", options.traceFile}, {"--plot", options.plotFile}};
        for (size_t i = 0; i < std::size (written); ++i)
        {
            const auto& [what, f] = written[i];
            if (f == juce::File())
                continue;
            if (f == options.input)
                return usageError (juce::String (what) + " would overwrite the input file");
            for (size_t j = i + 1; j < std::size (written); ++j)
                if (f == written[j].second)
                    return usageError (juce::String (what) + " and " + written[j].first +
                                       " name the same file");
        }
        return juce::Result::ok();
    }

    const juce::StringArray& args;
    RenderOptions& options;
    int index = 0;
    bool onlyPositionalFollow = false;
    bool wantsInfo = false;
};
} // namespace

juce::Result RenderOptions::parse (const juce::StringArray& args, RenderOptions& options)
{
    options = RenderOptions();
    return Parser (args, options).run();
}

void RenderOptions::setParameter (OrvoProcessor& processor, const juce::String& id, float plainValue)
{
    auto* param = processor.apvts.getParameter (id);
    if (param == nullptr)
        return;
    const auto& range = processor.apvts.getParameterRange (id);
    param->setValueNotifyingHost (range.convertTo0to1 (range.snapToLegalValue (plainValue)));
}

juce::Result RenderOptions::applyTo (OrvoProcessor& processor) const
{
    for (const auto& edit : edits)
    {
        switch (edit.kind)
        {
        case RenderOptions::Edit::Kind::factoryPreset:
            processor.applyProgram (edit.presetIndex);
            break;
        case RenderOptions::Edit::Kind::presetFile:
            if (!edit.file.existsAsFile())
                return juce::Result::fail ("cannot read preset file " + edit.file.getFullPathName() +
                                           ": no such file");
            if (!UserPresets::loadFile (processor, edit.file))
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
constexpr int helpWidth = 80;
constexpr int helpColumn = 31;

// A list, comma-separated, wrapped at the help's width in its description column.
juce::String wrapped (const juce::StringArray& words)
{
    const auto indent = juce::String::repeatedString (" ", helpColumn);
    juce::String text;
    juce::String line = indent;
    for (int i = 0; i < words.size(); ++i)
    {
        const auto word = words[i] + (i + 1 < words.size() ? "," : "");
        if (line.length() > helpColumn && line.length() + 1 + word.length() > helpWidth)
        {
            text << line << "\n";
            line = indent;
        }
        line << (line.length() > helpColumn ? " " : "") << word;
    }
    return text + line + "\n";
}
} // namespace

juce::String RenderOptions::helpText()
{
    juce::StringArray presetNames;
    for (const auto& p : factoryPresets)
        presetNames.add (juce::String ("\"") + p.name + "\"");

    return juce::String() +
           "Usage: orvo-render IN OUT [options]\n"
           "       orvo-render IN --listen\n"
           "       orvo-render --demo DIR | --demo-phrase OUT.wav\n"
           "\n"
           "Runs Orvo's voice processor over an audio file (WAV, AIFF, FLAC or Ogg Vorbis,\n"
           "mono or stereo). OUT keeps the input's channels, rate, bit depth (24-bit for\n"
           "float or compressed input) and length; its extension chooses the format (.wav,\n"
           ".aiff, .flac, .ogg). OUT, --trace and --plot each name a file of their own, and\n"
           "none of them may overwrite IN. Samples at or beyond full scale are clipped in\n"
           "the file: the summary counts them, and a warning names an --output value that\n"
           "avoids them.\n"
           "\n"
           "Settings, applied in the order given (options after a preset override it):\n"
           "  --mode shift|robot|snap      processing mode (default shift)\n"
           "  --pitch ST                   shift in semitones, -12 to 12\n"
           "                               (ROBOT: the note, 0 = C)\n"
           "  --formant ST                 formant shift in semitones, -12 to 12\n"
           "  --link on|off                formant follows the pitch shift\n"
           "  --key C..B                   key for SNAP (sharps or flats)\n"
           "  --scale major|minor|chromatic  scale for SNAP\n"
           "  --drive PCT                  tube drive, 0 to 100\n"
           "  --mix PCT                    wet share, 0 to 100\n"
           "  --output DB                  output gain, -12 to 12\n"
           "  --preset NAME                a built-in preset (any case):\n" +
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
           "  --trace FILE.csv             write time, sung and output note of every\n"
           "                               analysis hop\n"
           "  --plot FILE.png|FILE.jpg     draw the sung and output notes over time\n"
           "  --quiet                      no progress bar and no summary\n"
           "  --demo DIR                   render the built-in phrase through every preset\n"
           "                               into DIR (its parent folder must exist)\n"
           "  --demo-phrase OUT.wav        write the built-in phrase (A minor)\n"
           "  --help, --version\n";
}
