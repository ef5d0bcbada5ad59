// Feeds arbitrary bytes to setStateInformation. The bytes are judged first by a reader of this
// file's own, independent of the processor's: a block that plainly holds no "ORVO" tree must leave
// the processor exactly as it was; a block in the plain form a saved state has must be taken in
// whole; any block leaves sane parameters behind, and what is then saved restores to the same bytes.
#include "fuzz/FuzzSupport.h"

#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <string>

namespace
{
// The framework's binary block: the magic "VC2!", a little-endian text length, then the text,
// which ends at that length, the block's end or the first zero byte.
std::optional<std::string> blockText (const uint8_t* data, size_t size)
{
    if (size < 8 || std::memcmp (data, "VC2!", 4) != 0)
        return std::nullopt;
    const uint32_t length =
        (uint32_t)data[4] | (uint32_t)data[5] << 8 | (uint32_t)data[6] << 16 | (uint32_t)data[7] << 24;
    if (length == 0 || length > (uint32_t)std::numeric_limits<int>::max())
        return std::nullopt;
    const size_t end = std::min ((size_t)length, size - 8);
    const auto* text = reinterpret_cast<const char*> (data + 8);
    return std::string (text, strnlen (text, end));
}

bool equalsIgnoringCase (const std::string& a, const char* b)
{
    const size_t n = std::strlen (b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower ((unsigned char)a[i]) != std::tolower ((unsigned char)b[i]))
            return false;
    return true;
}

// What the plain form of a saved state says: the root's attributes and the PARAM values by id.
struct PlainState
{
    std::map<std::string, std::string> rootAttributes;
    std::map<std::string, double> values;
};

// A deliberately narrow grammar, that of the blocks the processor itself saves: an optional XML
// declaration, then <ORVO ...> (any case) holding only <PARAM id="..." value="number"/> elements,
// then </ORVO>; ASCII only, no entities, comments or text. Anything else is not judged.
class PlainReader
{
public:
    explicit PlainReader (const std::string& textToRead) : text (textToRead) {}

    std::optional<PlainState> read()
    {
        for (char c : text)
            if ((unsigned char)c >= 0x80 || c == '&')
                return std::nullopt;
        skipSpace();
        if (text.compare (pos, 5, "<?xml") == 0)
        {
            const auto end = text.find ("?>", pos);
            if (end == std::string::npos)
                return std::nullopt;
            pos = end + 2;
            skipSpace();
        }
        PlainState state;
        std::string rootName;
        bool rootClosed = false;
        if (!element (rootName, state.rootAttributes, rootClosed) || !equalsIgnoringCase (rootName, "ORVO"))
            return std::nullopt;
        while (!rootClosed)
        {
            skipSpace();
            if (text.compare (pos, 2, "</") == 0)
            {
                pos += 2;
                if (name() != rootName || !take ('>'))
                    return std::nullopt;
                break;
            }
            std::string childName;
            std::map<std::string, std::string> attributes;
            bool closed = false;
            if (!element (childName, attributes, closed) || childName != "PARAM" || !closed)
                return std::nullopt;
            if (attributes.count ("value") == 0 || attributes.count ("id") == 0)
                return std::nullopt;
            const auto number = decimal (attributes["value"]);
            if (!number)
                return std::nullopt;
            // The framework reads the children in order: the last of an id counts.
            state.values[attributes["id"]] = *number;
        }
        skipSpace();
        return pos == text.size() ? std::optional<PlainState> (state) : std::nullopt;
    }

private:
    void skipSpace()
    {
        while (pos < text.size() && std::isspace ((unsigned char)text[pos]))
            ++pos;
    }

    bool take (char c)
    {
        if (pos >= text.size() || text[pos] != c)
            return false;
        ++pos;
        return true;
    }

    std::string name()
    {
        const size_t start = pos;
        while (pos < text.size() && (std::isalnum ((unsigned char)text[pos]) || text[pos] == '_'))
            ++pos;
        return text.substr (start, pos - start);
    }

    // <name attr="value" ...> or <name .../>; attribute names unique.
    bool element (std::string& elementName, std::map<std::string, std::string>& attributes, bool& selfClosed)
    {
        if (!take ('<'))
            return false;
        elementName = name();
        if (elementName.empty())
            return false;
        for (;;)
        {
            skipSpace();
            if (take ('>'))
                return true;
            if (take ('/'))
                return selfClosed = take ('>');
            const auto attribute = name();
            if (attribute.empty() || !take ('=') || !take ('"'))
                return false;
            const auto end = text.find_first_of ("\"<", pos);
            if (end == std::string::npos || text[end] != '"')
                return false;
            if (!attributes.emplace (attribute, text.substr (pos, end - pos)).second)
                return false;
            pos = end + 1;
        }
    }

    // A plain decimal number that is finite as a float; nothing else counts as a value.
    static std::optional<double> decimal (const std::string& s)
    {
        size_t i = 0, digits = 0;
        if (i < s.size() && (s[i] == '-' || s[i] == '+'))
            ++i;
        for (; i < s.size() && std::isdigit ((unsigned char)s[i]); ++i)
            ++digits;
        if (i < s.size() && s[i] == '.')
            for (++i; i < s.size() && std::isdigit ((unsigned char)s[i]); ++i)
                ++digits;
        if (digits == 0 || digits > 12 || i != s.size())
            return std::nullopt;
        const double value = std::strtod (s.c_str(), nullptr);
        if (std::abs (value) > (double)std::numeric_limits<float>::max())
            return std::nullopt;
        return value;
    }

    const std::string& text;
    size_t pos = 0;
};

// Plainly no ORVO tree: no block header, or a text in which no element named ORVO (any case) can
// even begin.
bool plainlyHoldsNoOrvoTree (const uint8_t* data, size_t size)
{
    const auto text = blockText (data, size);
    if (!text)
        return true;
    for (size_t at = text->find ('<'); at != std::string::npos; at = text->find ('<', at + 1))
    {
        size_t i = at + 1;
        while (i < text->size() && std::isspace ((unsigned char)(*text)[i]))
            ++i;
        if (equalsIgnoringCase (text->substr (i, 4), "ORVO"))
            return false;
    }
    return true;
}

void requirePlainStateTaken (OrvoProcessor& processor, const PlainState& state)
{
    using fuzzSupport::require;
    auto& parameters = processor.getValueTreeState();
    for (const auto& row : parameterTable)
    {
        const char* id = row.id;
        const auto given = state.values.find (id);
        if (given == state.values.end())
            continue;
        const auto& range = parameters.getParameterRange (id);
        const float expected = range.snapToLegalValue ((float)given->second);
        const float value = parameters.getRawParameterValue (id)->load();
        require (std::abs (value - expected) <= 1.0e-3f * (range.end - range.start),
                 "a plain saved state sets every parameter it names");
    }
    const auto preset = state.rootAttributes.find ("preset");
    require (processor.getPresetState().getName() ==
                 juce::String (preset == state.rootAttributes.end() ? "DEFAULT" : preset->second.c_str()),
             "a plain saved state sets the preset name");
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fuzzSupport::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace fuzzSupport;
    if (size > (size_t)std::numeric_limits<int>::max())
        return 0;

    OrvoProcessor processor;
    editAwayFromDefaults (processor);
    const auto before = savedState (processor);
    const auto nameBefore = processor.getPresetState().getName();

    processor.setStateInformation (data, (int)size);
    const auto after = savedState (processor);
    requireSaneParameters (processor);

    if (plainlyHoldsNoOrvoTree (data, size))
    {
        require (after == before, "a block without an ORVO tree leaves the saved state byte-identical");
        require (processor.getPresetState().getName() == nameBefore,
                 "a block without an ORVO tree keeps the name");
        return 0;
    }

    if (const auto text = blockText (data, size))
        if (const auto plain = PlainReader (*text).read())
            requirePlainStateTaken (processor, *plain);

    OrvoProcessor second;
    second.setStateInformation (after.data(), (int)after.size());
    require (savedState (second) == after, "a saved state restores to the same bytes");
    return 0;
}
