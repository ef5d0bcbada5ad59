#include "xml/UntrustedXml.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <set>

namespace
{
constexpr juce::uint32 stateMagic = 0x21324356;
constexpr int stateHeaderSize = 8;

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF. The framework's own
// check lets overlong forms through, which read back as other characters than they save as.
bool isWellFormedUtf8 (const unsigned char* at, const unsigned char* end)
{
    while (at < end)
    {
        const unsigned char lead = *at++;
        if (lead < 0x80)
            continue;
        int continuations = 0;
        unsigned char low = 0x80, high = 0xbf;
        if (lead >= 0xc2 && lead <= 0xdf)
            continuations = 1;
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            continuations = 2;
            low = lead == 0xe0 ? 0xa0 : 0x80;
            high = lead == 0xed ? 0x9f : 0xbf;
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            continuations = 3;
            low = lead == 0xf0 ? 0x90 : 0x80;
            high = lead == 0xf4 ? 0x8f : 0xbf;
        }
        else
            return false;
        if (end - at < continuations || *at < low || *at > high)
            return false;
        for (int i = 0; i < continuations; ++i, ++at)
            if ((*at & 0xc0) != 0x80)
                return false;
    }
    return true;
}

bool startsWith (const char* at, const char* end, const char* prefix)
{
    const size_t n = std::strlen (prefix);
    return (size_t)(end - at) >= n && std::memcmp (at, prefix, n) == 0;
}

const char* skipPast (const char* at, const char* end, const char* terminator)
{
    const size_t n = std::strlen (terminator);
    const auto found = std::search (at, end, terminator, terminator + n);
    return found == end ? end : found + n;
}

// Counts element nesting the way the parser would open elements, erring towards deeper: every
// '<' that starts neither a closing tag, a comment nor a processing instruction opens one unless
// its tag ends in "/>". A tag ends at the next '>' or, malformed, at the next '<', where the parser
// carries on too. Any other "<!" (a document type, a CDATA section), and a processing instruction
// after the first element has opened, are refused.
bool isSafeToParse (const char* text, const char* end)
{
    int depth = 0;
    bool elementSeen = false;
    for (const char* at = text; at < end;)
    {
        if (*at != '<')
        {
            ++at;
            continue;
        }
        if (startsWith (at, end, "<!--"))
            at = skipPast (at + 4, end, "-->");
        else if (startsWith (at, end, "<!") || (elementSeen && startsWith (at, end, "<?")))
            return false;
        else if (startsWith (at, end, "<?"))
            at = skipPast (at + 2, end, "?>");
        else if (startsWith (at, end, "</"))
        {
            depth = std::max (0, depth - 1);
            at = skipPast (at + 2, end, ">");
        }
        else
        {
            elementSeen = true;
            const char* close = std::find_if (at + 1, end, [] (char c) { return c == '>' || c == '<'; });
            const bool selfClosing = close != end && *close == '>' && close[-1] == '/';
            if (!selfClosing && ++depth > UntrustedXml::maxDepth)
                return false;
            at = close != end && *close == '>' ? close + 1 : close;
        }
    }
    return true;
}
// Not well-formed XML, which the framework reads anyway: a tree built from it holds both values
// under one name but saves only one of them, so a parameter can drop out of the saved state.
bool repeatsAnAttribute (const juce::XmlElement& element)
{
    std::set<juce::String> names;
    for (int i = 0; i < element.getNumAttributes(); ++i)
        if (!names.insert (element.getAttributeName (i)).second)
            return true;
    for (const auto* child : element.getChildIterator())
        if (repeatsAnAttribute (*child))
            return true;
    return false;
}
} // namespace

namespace UntrustedXml
{
std::unique_ptr<juce::XmlElement> parse (const char* text, size_t size)
{
    if (text == nullptr || size > (size_t)std::numeric_limits<int>::max())
        return {};
    const char* end = std::find (text, text + size, '\0');
    const int length = (int)(end - text);
    const auto* bytes = reinterpret_cast<const unsigned char*> (text);
    if (length == 0 || !isWellFormedUtf8 (bytes, bytes + length))
        return {};
    if (!isSafeToParse (text, end))
        return {};
    auto xml = juce::parseXML (juce::String::fromUTF8 (text, length));
    if (xml != nullptr && repeatsAnAttribute (*xml))
        return {};
    return xml;
}

std::unique_ptr<juce::XmlElement> parseFileContent (const void* data, size_t size)
{
    const auto* bytes = static_cast<const unsigned char*> (data);
    if (size >= 2 && ((bytes[0] == 0xff && bytes[1] == 0xfe) || (bytes[0] == 0xfe && bytes[1] == 0xff)))
    {
        // Decoding UTF-16 always gives well-formed UTF-8.
        if (size > (size_t)std::numeric_limits<int>::max())
            return {};
        const auto text = juce::String::createStringFromData (data, (int)size);
        return parse (text.toRawUTF8(), std::strlen (text.toRawUTF8()));
    }
    if (size >= 3 && bytes[0] == 0xef && bytes[1] == 0xbb && bytes[2] == 0xbf)
        return parse (reinterpret_cast<const char*> (bytes + 3), size - 3);
    return parse (reinterpret_cast<const char*> (bytes), size);
}

std::unique_ptr<juce::XmlElement> parseStateBlock (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= stateHeaderSize)
        return {};
    const auto* bytes = static_cast<const char*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != stateMagic)
        return {};
    const int length = (int)juce::ByteOrder::littleEndianInt (bytes + 4);
    if (length <= 0)
        return {};
    return parse (bytes + stateHeaderSize, (size_t)juce::jmin (length, sizeInBytes - stateHeaderSize));
}
} // namespace UntrustedXml
