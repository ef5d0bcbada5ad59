/*
 * Exercises how an OrvoProcessor saves its state to a block and reads one back, mostly through
 * getStateInformation and setStateInformation as a host does. The helpers turn a saved block into
 * XML and frame an edited tree again, so that a test can alter one attribute and leave the rest
 * valid; other blocks are put together by hand. Where a leftover setting could pass for a restored
 * one, the receiving instance is given different settings first. Two kept data files hold the
 * stored formats in place, and the last test checks where user presets are kept.
 */
#include "processor/OrvoProcessor.h"
#include "support/ParameterAccess.h"
#include "support/ShellFolders.h"
#include "support/TestAccess.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace
{
// One parameter and its value in the parameter's own units rather than the host's 0 to 1 scale, so
// a full mix is 100 and not 1.
struct PlainValues
{
    // Must match the id attribute of a PARAM element, since the same string finds both the
    // parameter and its saved child.
    const char* id;
    float value;
};

// Rows are looked up by id, so their order does not matter, but expectValues accepts a table of
// exactly nine.
constexpr PlainValues defaultValues[] = {
    {"mode", 0.0f},  {"pitch", 0.0f}, {"formant", 0.0f}, {"link", 0.0f},   {"key", 0.0f},
    {"scale", 0.0f}, {"drive", 0.0f}, {"mix", 100.0f},   {"output", 0.0f},
};

// What tests/data/state-1.0.1.bin holds: DEMON chosen, then every parameter edited.
constexpr PlainValues fixtureStateValues[] = {
    {"mode", 2.0f},  {"pitch", -3.5f}, {"formant", -4.2f}, {"link", 1.0f},   {"key", 9.0f},
    {"scale", 1.0f}, {"drive", 55.0f}, {"mix", 80.0f},     {"output", 2.5f},
};

// What tests/data/MY TAKE.orvo holds.
constexpr PlainValues fixturePresetValues[] = {
    {"mode", 1.0f},  {"pitch", 4.0f},  {"formant", 1.5f}, {"link", 0.0f},    {"key", 2.0f},
    {"scale", 0.0f}, {"drive", 30.0f}, {"mix", 100.0f},   {"output", -1.0f},
};

// ORVO_TEST_DATA_DIR has to be an absolute path, because juce::File does not take relative ones.
juce::File dataFile (const char* name)
{
    return juce::File (ORVO_TEST_DATA_DIR).getChildFile (name);
}

juce::MemoryBlock saveState (OrvoProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

void restore (OrvoProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation (block.getData(), (int)block.getSize());
}

// Null when the block does not parse, so a test that dereferences the result at once relies on the
// save having worked.
std::unique_ptr<juce::XmlElement> savedXml (OrvoProcessor& processor)
{
    const auto block = saveState (processor);
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int)block.getSize());
}

// Gives an edited tree a correct magic number and length, so a restore is judged by the XML alone
// and not by its framing.
juce::MemoryBlock blockFromXml (const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    return block;
}

// Shifts the low byte out first, which gives the same layout whatever the byte order of the
// machine: 0x21324356 becomes 56 43 32 21.
void writeLittleEndian32 (void* destination, juce::uint32 value)
{
    auto* bytes = static_cast<unsigned char*> (destination);
    for (int i = 0; i < 4; ++i)
        bytes[i] = (unsigned char)(value >> (8 * i));
}

// Overwrites the first eight bytes in place, so the block must already be at least that long. The
// length is taken as given and need not match the text, which is what the bad-block cases need.
void writeHeader (juce::MemoryBlock& block, juce::uint32 magic, juce::uint32 length)
{
    writeLittleEndian32 (block.getData(), magic);
    writeLittleEndian32 (juce::addBytesToPointer (block.getData(), 4), length);
}

// A well-formed header around any text, with the trailing zero.
juce::MemoryBlock blockWithText (const std::string& text)
{
    // The block starts zero-filled and the copy stops one byte before its end, so the trailing
    // zero is already there.
    juce::MemoryBlock block (8 + text.size() + 1, true);
    writeHeader (block, 0x21324356, (juce::uint32)text.size());
    block.copyFrom (text.data(), 8, text.size());
    return block;
}

// A header that promises more text than the block holds, the block ending in that text.
juce::MemoryBlock blockCutOffIn (const std::string& text)
{
    // Leaves no room for a trailing zero: the last byte of the text is the last byte of the block,
    // and a reader that trusts the length would run past it.
    juce::MemoryBlock block (8 + text.size(), true);
    writeHeader (block, 0x21324356, (juce::uint32)text.size() + 100);
    block.copyFrom (text.data(), 8, text.size());
    return block;
}

// Looks at the direct children of the root and gives null when none has that id.
juce::XmlElement* paramChild (juce::XmlElement& root, const char* id)
{
    return root.getChildByAttribute ("id", id);
}

// Taking the array by reference with its size makes a table with a row too many or too few fail to
// compile. The tolerance leaves room for float rounding on the way through text and range
// conversion.
void expectValues (OrvoProcessor& processor, const PlainValues (&expected)[9])
{
    for (const auto& [id, value] : expected)
        EXPECT_NEAR (plainValue (processor, id), value, 1.0e-4f) << id;
}

// An instance that has been edited since its preset was chosen, with no restore pending: a block
// that wrongly reached it would change its values, its mark or its restore flag.
void makeEditedInstance (OrvoProcessor& processor)
{
    processor.getPresetState().applyProgram (2);
    setPlainValue (processor, ParamIds::pitch, 5.5f);
    setPlainValue (processor, ParamIds::key, 4.0f);
}

// Builds a new edited instance per call, so one bad block cannot hide or cause a failure in the
// next. The name, program and modified mark must all outlast the restore, and a final program
// change looks for a pending one.
void expectUnchangedBy (const char* what, const juce::MemoryBlock& block)
{
    OrvoProcessor processor;
    makeEditedInstance (processor);
    const auto before = saveState (processor);

    restore (processor, block);

    EXPECT_EQ (saveState (processor).toString(), before.toString()) << what;
    EXPECT_EQ (processor.getPresetState().getName(), "CHIPMUNK") << what;
    EXPECT_EQ (processor.getCurrentProgram(), 2) << what;
    EXPECT_TRUE (processor.getPresetState().isModified()) << what;
    // Selecting program 2 again must replace the edited pitch of 5.5 with the preset's 7.0. If a
    // restore were still pending, the selection would not take effect and the pitch would stay at
    // 5.5.
    processor.setCurrentProgram (2);
    EXPECT_FLOAT_EQ (plainValue (processor, ParamIds::pitch), 7.0f) << what << ": a restore was left pending";
}
} // namespace

TEST (State, FreshInstanceSavesDefaultProgramZeroAndNineDefaults)
{
    OrvoProcessor processor;
    const auto xml = savedXml (processor);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "ORVO");
    EXPECT_EQ (xml->getStringAttribute ("preset"), "DEFAULT");
    // The fallback of -1 tells a missing attribute from a stored 0; the -99 used for the values
    // below does the same.
    EXPECT_EQ (xml->getIntAttribute ("program", -1), 0);
    EXPECT_EQ (xml->getNumChildElements(), 9);
    for (const auto& [id, value] : defaultValues)
    {
        auto* child = paramChild (*xml, id);
        ASSERT_NE (child, nullptr) << id;
        EXPECT_EQ (child->getTagName(), "PARAM");
        EXPECT_FLOAT_EQ ((float)child->getDoubleAttribute ("value", -99.0), value) << id;
    }
}

TEST (State, SavesTheAppliedPresetAndProgram)
{
    OrvoProcessor processor;
    processor.getPresetState().applyProgram (1);
    const auto xml = savedXml (processor);
    EXPECT_EQ (xml->getStringAttribute ("preset"), "DEMON");
    EXPECT_EQ (xml->getIntAttribute ("program"), 1);

    // A user preset loaded afterwards names the state but leaves the program.
    TestAccess::setPresetName (processor, "MY TAKE");
    const auto afterUserPreset = savedXml (processor);
    EXPECT_EQ (afterUserPreset->getStringAttribute ("preset"), "MY TAKE");
    EXPECT_EQ (afterUserPreset->getIntAttribute ("program"), 1);
}

TEST (State, SavedBlockIsMagicLengthTextAndATrailingZero)
{
    OrvoProcessor processor;
    const auto block = saveState (processor);
    const auto* bytes = static_cast<const unsigned char*> (block.getData());
    // Stops here if there is no text, since the subtractions of 9 below are unsigned and would
    // wrap for a shorter block.
    ASSERT_GT (block.getSize(), 9u);

    const unsigned char magic[] = {0x56, 0x43, 0x32, 0x21};
    EXPECT_EQ (std::memcmp (bytes, magic, 4), 0);
    // The length counts the text alone: the block size less eight bytes of header and one trailing
    // zero.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32)block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    const std::string text (reinterpret_cast<const char*> (bytes + 8), block.getSize() - 9);
    // Searching backwards from position 0 can match only at the very start, so this is a test for
    // a prefix.
    EXPECT_EQ (text.rfind ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
    // The XML is written on a single line, and with no zero inside the text the trailing one marks
    // its end.
    EXPECT_EQ (text.find ('\n'), std::string::npos);
    EXPECT_EQ (text.find ('\0'), std::string::npos);
}

// All nine values are edited after program 3 is applied, so the name and program in the target
// have to come from their own attributes and not from matching the values to a preset. The
// restored values become the new reference, which is why the target counts as unmodified.
TEST (State, RoundTripRestoresValuesNameAndProgramUnmodified)
{
    OrvoProcessor source;
    source.getPresetState().applyProgram (3);
    for (const auto& [id, value] : fixtureStateValues)
        setPlainValue (source, id, value);

    OrvoProcessor target;
    restore (target, saveState (source));

    expectValues (target, fixtureStateValues);
    EXPECT_EQ (target.getPresetState().getName(), "OCTAVE DOWN");
    EXPECT_EQ (target.getCurrentProgram(), 3);
    EXPECT_FALSE (target.getPresetState().isModified());
    EXPECT_EQ (saveState (target).toString(), saveState (source).toString());
}

TEST (State, MissingPresetReadsAsDefault)
{
    OrvoProcessor source;
    auto xml = savedXml (source);
    xml->removeAttribute ("preset");

    OrvoProcessor processor;
    // Moves the name to DEMON first; a new instance is already called DEFAULT and would pass even
    // if the restore did nothing.
    processor.getPresetState().applyProgram (1);
    restore (processor, blockFromXml (*xml));
    EXPECT_EQ (processor.getPresetState().getName(), "DEFAULT");
}

TEST (State, ProgramIsClampedOrReadAsZero)
{
    // Programs run from 0 to 12, so 40 becomes 12 and -3 becomes 0, while text that is not a
    // number reads as 0.
    const std::pair<const char*, int> cases[] = {{"40", 12}, {"-3", 0}, {"seven", 0}, {"", 0}};
    for (const auto& [text, expected] : cases)
    {
        OrvoProcessor source;
        auto xml = savedXml (source);
        xml->setAttribute ("program", text);

        OrvoProcessor processor;
        // Starts from program 4, which is none of the expected results, so a restore that leaves
        // the program alone fails in all the cases.
        processor.getPresetState().applyProgram (4);
        restore (processor, blockFromXml (*xml));
        EXPECT_EQ (processor.getCurrentProgram(), expected) << text;
    }
}

// Separates two kinds of gap. A PARAM element that is present without a value resets its
// parameter, so pitch goes from 5 to 0; an element that is absent leaves its parameter alone, so
// drive stays at 70. Mix arriving as 30 proves that the block was applied at all.
TEST (State, ParamWithoutValueGivesItsDefaultAndMissingParamKeepsItsValue)
{
    OrvoProcessor source;
    setPlainValue (source, ParamIds::mix, 30.0f);
    auto xml = savedXml (source);
    paramChild (*xml, "pitch")->removeAttribute ("value");
    xml->removeChildElement (paramChild (*xml, "drive"), true);

    OrvoProcessor processor;
    setPlainValue (processor, ParamIds::pitch, 5.0f);
    setPlainValue (processor, ParamIds::drive, 70.0f);
    restore (processor, blockFromXml (*xml));

    EXPECT_FLOAT_EQ (plainValue (processor, ParamIds::pitch), 0.0f);
    EXPECT_FLOAT_EQ (plainValue (processor, ParamIds::drive), 70.0f);
    EXPECT_FLOAT_EQ (plainValue (processor, ParamIds::mix), 30.0f);
    // The element missing from the restored tree is written again by the next save.
    EXPECT_EQ (savedXml (processor)->getNumChildElements(), 9);
}

// A value beyond its parameter's range, from a hand-edited file or another build, is clamped to
// the range: the parameter and the next saved state hold the nearest legal value, also when the
// parameter already held that value, so the tree cannot keep the stray text.
TEST (State, ValueOutsideItsRangeIsSavedNextAsTheNearestLegalValue)
{
    struct Case
    {
        const char* id;
        // Goes into the attribute as text, so forms such as 1e9 reach the reader exactly as typed.
        const char* stored;
        float saved;
    };
    // Between them the rows go past the upper and the lower end: pitch 40 is held at 12, formant
    // -13 at -12, and mode 7 at 2, the last of its choices.
    const Case cases[] = {{"pitch", "40", 12.0f}, {"formant", "-13", -12.0f}, {"mix", "250", 100.0f},
                          {"drive", "-5", 0.0f},  {"output", "1e9", 12.0f},   {"mode", "7", 2.0f},
                          {"key", "15", 11.0f},   {"scale", "-1", 0.0f},      {"link", "3", 1.0f}};
    for (const auto& c : cases)
    {
        // In the second round the parameter already sits at the limit, so clamping gives no change
        // of value that could rewrite the tree. With pitch at 12 and 40 restored, the next save
        // must still say 12.
        for (const bool alreadyThere : {false, true})
        {
            SCOPED_TRACE (juce::String (c.id) + " = " + c.stored + (alreadyThere ? ", held before" : ""));
            OrvoProcessor source;
            auto xml = savedXml (source);
            paramChild (*xml, c.id)->setAttribute ("value", c.stored);

            OrvoProcessor processor;
            if (alreadyThere)
            {
                setPlainValue (processor, c.id, c.saved);
                // The framework copies a parameter into its tree later, as a save does here.
                saveState (processor);
            }
            restore (processor, blockFromXml (*xml));

            EXPECT_FLOAT_EQ (plainValue (processor, c.id), c.saved);
            const auto saved = savedXml (processor);
            ASSERT_NE (saved, nullptr);
            EXPECT_FLOAT_EQ ((float)paramChild (*saved, c.id)->getDoubleAttribute ("value", -99.0), c.saved);
            // Clamping is part of the restore and must not count as an edit by the user.
            EXPECT_FALSE (processor.getPresetState().isModified());
        }
    }
}

// The name DEMON and the pitch of -12 both differ from a new instance, so they show that the tree
// was really taken in and not just tolerated.
TEST (State, RootTagIsComparedIgnoringCase)
{
    OrvoProcessor source;
    source.getPresetState().applyProgram (1);
    auto xml = savedXml (source);
    xml->setTagName ("orvo");

    OrvoProcessor processor;
    restore (processor, blockFromXml (*xml));
    EXPECT_EQ (processor.getPresetState().getName(), "DEMON");
    EXPECT_FLOAT_EQ (plainValue (processor, ParamIds::pitch), -12.0f);
}

TEST (State, BadBlocksChangeNothing)
{
    OrvoProcessor source;
    source.getPresetState().applyProgram (1);
    const auto valid = saveState (source);
    // Keeps the first bytes of the valid block, header included, so the stored length still
    // promises the full text. The size must not exceed that of the valid block.
    const auto sized = [&valid] (size_t size) { return juce::MemoryBlock (valid.getData(), size); };
    // Replaces the header and leaves the valid text behind it untouched, so the header is the one
    // thing wrong.
    const auto withHeader = [&valid] (juce::uint32 magic, juce::uint32 length)
    {
        auto block = valid;
        writeHeader (block, magic, length);
        return block;
    };
    const auto withZeroAt = [&valid] (size_t position)
    {
        auto block = valid;
        block[position] = 0;
        return block;
    };
    // Edits the value in the tree and frames it afresh, so the block is well formed and can be
    // refused only for the number it holds.
    const auto withParamValue = [&source] (const char* value)
    {
        auto xml = savedXml (source);
        paramChild (*xml, "pitch")->setAttribute ("value", value);
        return blockFromXml (*xml);
    };
    auto otherRoot = savedXml (source);
    otherRoot->setTagName ("OTHERSTATE");

    // Each row breaks one thing. Byte 60 lies in the opening root tag, because the header takes 8
    // bytes and the XML declaration 38, so the tag cannot begin before byte 46. A length of
    // 0x80000000 turns negative when read as a signed integer. The byte F0 announces a four-byte
    // UTF-8 character whose other three bytes are not there. 1e39 fits a double but exceeds the
    // largest float, about 3.4e38, so it becomes infinite if narrowed unchecked.
    const std::pair<const char*, juce::MemoryBlock> cases[] = {
        {"another root tag", blockFromXml (*otherRoot)},
        {"empty block", {}},
        {"one byte", sized (1)},
        {"eight bytes", sized (8)},
        {"bad magic", withHeader (0x21324357, (juce::uint32)valid.getSize() - 9)},
        {"zero length", withHeader (0x21324356, 0)},
        {"negative length", withHeader (0x21324356, 0x80000000u)},
        {"all-ones length", withHeader (0x21324356, 0xffffffffu)},
        {"text cut short", sized (valid.getSize() - 12)},
        {"text cut inside the opening tag", sized (60)},
        {"a zero byte inside the opening tag", withZeroAt (60)},
        {"not XML", blockWithText ("VC2! is not a state")},
        {"an unclosed root", blockWithText ("<ORVO preset=\"X\"><PARAM id=\"pitch\" value=\"3\"/>")},
        {"a character cut off by the end of the block", blockCutOffIn ("<ORVO preset=\"\xF0")},
        {"a value that is not a number", withParamValue ("nan")},
        {"an infinite value", withParamValue ("inf")},
        {"a value beyond any float", withParamValue ("1e39")},
    };
    for (const auto& [what, block] : cases)
        expectUnchangedBy (what, block);
}

TEST (State, NullDataChangesNothing)
{
    OrvoProcessor processor;
    makeEditedInstance (processor);
    const auto before = saveState (processor);
    // The size stays positive, so the null pointer has to be noticed by itself.
    processor.setStateInformation (nullptr, 100);
    EXPECT_EQ (saveState (processor).toString(), before.toString());
}

// Guards sessions that users have already saved: if the reader changes so that this file no longer
// gives these values, name and program, the reader is at fault and the file must not be
// regenerated to suit it.
TEST (State, KeptBlockFromVersion101StillLoads)
{
    juce::MemoryBlock block;
    ASSERT_TRUE (dataFile ("state-1.0.1.bin").loadFileAsData (block));

    OrvoProcessor processor;
    restore (processor, block);
    expectValues (processor, fixtureStateValues);
    EXPECT_EQ (processor.getPresetState().getName(), "DEMON");
    EXPECT_EQ (processor.getCurrentProgram(), 1);
    EXPECT_FALSE (processor.getPresetState().isModified());
}

// A user preset file holds the same tree as XML text; this keeps its format loadable.
TEST (State, KeptPresetFileFromVersion101StillLoads)
{
    const auto xml = juce::XmlDocument::parse (dataFile ("MY TAKE.orvo"));
    ASSERT_NE (xml, nullptr);

    OrvoProcessor processor;
    // Begins with DEMON and its pitch of -12, so the 4 expected from the file cannot be a value
    // left in place.
    processor.getPresetState().applyProgram (1);
    ASSERT_TRUE (processor.getPresetState().replaceParameters (*xml));
    expectValues (processor, fixturePresetValues);
}

// Asks for the path alone and checks that asking creates neither the folder nor its parent. No
// temporary documents folder is set up here, so the test needs a real one in which that parent
// does not exist yet.
TEST (PresetFolder, IsZembrolOrvoPresetsInTheDocumentsFolderAndIsNotCreated)
{
#ifdef _WIN32
    const auto documents = shellDocumentsFolder();
    ASSERT_NE (documents, juce::File());
#else
    const auto documents =
        juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Documents");
#endif
    const auto folder = getUserPresetFolder();
    EXPECT_EQ (folder, documents.getChildFile ("Zembrol").getChildFile ("Orvo Presets"));
    EXPECT_FALSE (folder.exists());
    EXPECT_FALSE (folder.getParentDirectory().exists());
}
