/*
 * Feeds awkward XML to the processor by both of its entrances, state blocks through
 * setStateInformation and preset files through loadUserPreset, using one shared list of texts. A
 * refused text must leave the saved bytes exactly as they were. The last test guards the other
 * side: ordinary text with a declaration, comments, a byte-order mark or nesting at the limit must
 * still load, so the checks cannot simply be tightened until everything fails.
 */
#include "processor/OrvoProcessor.h"
#include "processor/UserPresets.h"
#include "support/ParameterAccess.h"
#include "support/TemporaryDocumentsFolder.h"
#include "xml/UntrustedXml.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace
{
// Has no preset or program attribute and names two parameters, the least a test needs to see that
// a tree was applied.
const std::string validTree =
    "<ORVO><PARAM id=\"pitch\" value=\"5\"/><PARAM id=\"mix\" value=\"40\"/></ORVO>";

// The root adds a level of its own, so nested (2) is three levels deep. PARAM follows the closed
// elements as a direct child of the root, where it has an effect if the text is accepted.
std::string nested (int depth)
{
    std::string text = "<ORVO>";
    for (int i = 0; i < depth; ++i)
        text += "<A>";
    for (int i = 0; i < depth; ++i)
        text += "</A>";
    return text + "<PARAM id=\"pitch\" value=\"5\"/></ORVO>";
}

// Texts on which the framework's own parser reads out of bounds, reads a character that saves as
// another, never returns, overflows the stack, expands a declared entity into elements, or keeps
// both copies of a repeated attribute.
struct Hostile
{
    const char* what;
    std::string text;
};

std::vector<Hostile> hostileTexts()
{
    return {
        {"a character cut off at the end", "<ORVO>\xc2"},
        {"an overlong character", "<ORVO><P\xc1\xadRAM id=\"pitch\" value=\"5\"/></ORVO>"},
        {"stray continuation bytes", "<ORVO><PARAM id=\"pitch\" value=\"5\"/>\x91\x91</ORVO>"},
        {"an instruction followed by text in an element",
         "<ORVO><?x?>a<PARAM id=\"pitch\" value=\"5\"/></ORVO>"},
        {"an instruction hidden in a malformed tag", "<?\?><ORVO><d=<?\?>.</ORVO>"},
        {"nesting deeper than the stack", nested (100000)},
        {"a document type with an element entity",
         "<!DOCTYPE ORVO [<!ENTITY e \"<PARAM id='pitch' value='5'/>\">]><ORVO>&e;</ORVO>"},
        {"a repeated attribute", "<ORVO><PARAM id=\"mix\" id=\"pitch\" value=\"5\"/></ORVO>"},
    };
}

// The framework's block layout: magic number, little-endian length, text, a zero byte.
juce::MemoryBlock stateBlock (const std::string& text)
{
    // Assembled by hand because the framework's own writer starts from an XmlElement and so could
    // not produce these malformed texts.
    juce::MemoryBlock block;
    const auto length = juce::ByteOrder::swapIfBigEndian ((juce::uint32)text.size());
    block.append ("VC2!", 4);
    block.append (&length, 4);
    block.append (text.data(), text.size());
    block.append ("", 1);
    return block;
}

// Writes the bytes untouched, with no change of encoding or line ends, which the malformed
// characters and the UTF-16 file depend on.
bool writePreset (const char* name, const std::string& bytes)
{
    return UserPresets::fileFor (name).replaceWithData (bytes.data(), bytes.size());
}

juce::MemoryBlock saved (OrvoProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

class UntrustedXmlTest : public testing::Test
{
protected:
    // Moves the processor away from its defaults, so a text that is wrongly accepted shows up: one
    // without a preset attribute, for example, would turn the name VOICE DOWN into DEFAULT.
    UntrustedXmlTest()
    {
        processor.getPresetState().applyProgram (8);
        setPlainValue (processor, "mix", 63.0f);
        // writePreset puts files straight into this folder, so it has to exist before a test
        // begins.
        getUserPresetFolder().createDirectory();
    }

    // Declared before the processor, so it is built first and destroyed last, and the processor
    // never runs against the real documents folder.
    TemporaryDocumentsFolder documents;
    OrvoProcessor processor;
};

TEST_F (UntrustedXmlTest, HostileStateBlocksChangeNothing)
{
    for (const auto& hostile : hostileTexts())
    {
        const auto before = saved (processor);
        const auto block = stateBlock (hostile.text);
        processor.setStateInformation (block.getData(), (int)block.getSize());
        EXPECT_EQ (saved (processor), before) << hostile.what;
        EXPECT_EQ (processor.getPresetState().getName(), "VOICE DOWN") << hostile.what;
    }
}

TEST_F (UntrustedXmlTest, HostilePresetFilesLoadNothing)
{
    for (const auto& hostile : hostileTexts())
    {
        const auto before = saved (processor);
        // A failed write must end the test, or the load below would return false merely because
        // there is no file.
        ASSERT_TRUE (writePreset ("HOSTILE", hostile.text));
        EXPECT_FALSE (processor.getPresetState().loadUserPreset ("HOSTILE")) << hostile.what;
        EXPECT_EQ (saved (processor), before) << hostile.what;
    }
}

TEST_F (UntrustedXmlTest, OrdinaryTextStillLoads)
{
    const auto declared =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!-- hand edited -->\r\n" + validTree;
    const auto block = stateBlock (declared);
    processor.setStateInformation (block.getData(), (int)block.getSize());
    EXPECT_FLOAT_EQ (plainValue (processor, "pitch"), 5.0f);

    // A byte-order mark, also of UTF-16 as some editors write it, and nesting up to the limit.
    const auto tree = nested (UntrustedXml::maxDepth - 1);
    // FF FE marks little-endian UTF-16. A zero after each character is a correct encoding only
    // because the tree is plain ASCII: the character < becomes 3C 00.
    std::string utf16 = "\xff\xfe";
    for (char c : tree)
        utf16 += std::string{c, '\0'};
    const std::pair<const char*, std::string> files[] = {
        {"PLAIN", tree}, {"UTF8 MARK", "\xef\xbb\xbf" + tree}, {"UTF16", utf16}};
    for (const auto& [name, bytes] : files)
    {
        // Back to 0 before each file, so a pitch of 5 can only come from the file just loaded.
        setPlainValue (processor, "pitch", 0.0f);
        ASSERT_TRUE (writePreset (name, bytes));
        EXPECT_TRUE (processor.getPresetState().loadUserPreset (name)) << name;
        EXPECT_FLOAT_EQ (plainValue (processor, "pitch"), 5.0f) << name;
    }
}
} // namespace
