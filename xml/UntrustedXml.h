#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// Parses XML that came from outside: saved state from a host, user preset files. The framework's
// parser reads past the end of text that is not valid UTF-8, loops forever on a processing
// instruction followed by text inside an element, recurses once per nesting level (a few hundred
// kilobytes of nested tags overflow the stack) and expands entities that a document type
// declares, also into elements. Such text is refused before it reaches the parser, and so is an
// element that repeats an attribute. The trees this program writes are two levels deep, plain
// UTF-8, with an XML declaration at most.
namespace UntrustedXml
{
inline constexpr int maxDepth = 64;

// UTF-8 text that ends at `size` or at the first zero byte; nothing when it is refused or does
// not parse.
std::unique_ptr<juce::XmlElement> parse (const char* text, size_t size);

// The bytes of a file: UTF-8, or UTF-16 or UTF-8 behind a byte-order mark.
std::unique_ptr<juce::XmlElement> parseFileContent (const void* data, size_t size);

// The framework's binary state block (magic number, length, text), read by the same rules as
// AudioProcessor::getXmlFromBinary.
std::unique_ptr<juce::XmlElement> parseStateBlock (const void* data, int sizeInBytes);
} // namespace UntrustedXml
