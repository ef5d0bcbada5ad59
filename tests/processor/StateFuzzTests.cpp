#include "processor/OrvoProcessor.h"
#include "support/ParameterAccess.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace
{
using Bytes = std::vector<unsigned char>;

Bytes saveState (OrvoProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    const auto* data = static_cast<const unsigned char*> (block.getData());
    return Bytes (data, data + block.getSize());
}

void restore (OrvoProcessor& processor, const Bytes& block)
{
    // An exact-size copy, so that a read past the end lands outside the allocation.
    const std::unique_ptr<unsigned char[]> exact (new unsigned char[block.size() + 1]);
    std::copy (block.begin(), block.end(), exact.get());
    processor.setStateInformation (block.empty() ? nullptr : exact.get(), (int)block.size());
}

// Independent reading of a block: does it hold a whole XML document whose root is an ORVO tree?
// (The framework's parser also takes a document cut off inside the root's opening tag.)
bool holdsOrvoTree (const Bytes& block)
{
    if (block.size() <= 8)
        return false;
    const auto length = (int)juce::ByteOrder::littleEndianInt (block.data() + 4);
    if (juce::ByteOrder::littleEndianInt (block.data()) != 0x21324356 || length <= 0)
        return false;
    std::string text (block.begin() + 8, block.begin() + 8 + juce::jmin (length, (int)block.size() - 8));
    text = text.c_str();
    const auto whole = juce::String::fromUTF8 (text.c_str()).trimEnd();
    const auto xml = juce::parseXML (whole);
    return xml != nullptr && xml->hasTagName ("ORVO") && whole.endsWithChar ('>');
}

struct Snapshot
{
    Bytes state;
    juce::String name;
    int program;
    bool modified;

    bool operator== (const Snapshot& o) const
    {
        return state == o.state && name == o.name && program == o.program && modified == o.modified;
    }
};

Snapshot snapshotOf (OrvoProcessor& processor)
{
    return {saveState (processor), processor.getPresetState().getName(), processor.getCurrentProgram(),
            processor.getPresetState().isModified()};
}

// An accepted block must still leave every parameter legal and the instance consistent.
void expectConsistent (OrvoProcessor& processor, const char* kind, size_t caseIndex)
{
    for (auto* param : processor.getParameters())
    {
        const float value = param->getValue();
        EXPECT_TRUE (value >= 0.0f && value <= 1.0f) << kind << " " << caseIndex;
    }
    for (const auto& row : parameterTable)
    {
        const char* id = row.id;
        const auto& range = processor.getValueTreeState().getParameterRange (id);
        const float plain = plainValue (processor, id);
        EXPECT_FLOAT_EQ (range.snapToLegalValue (plain), plain) << kind << " " << caseIndex << " " << id;
    }
    EXPECT_GE (processor.getCurrentProgram(), 0);
    EXPECT_LE (processor.getCurrentProgram(), 12);
    EXPECT_FALSE (processor.getPresetState().isModified());

    const auto saved = saveState (processor);
    OrvoProcessor copy;
    restore (copy, saved);
    EXPECT_TRUE (saveState (copy) == saved)
        << kind << " " << caseIndex << ": the saved state is not what plays";
}

Bytes editedStateOf (int program, float pitch)
{
    OrvoProcessor source;
    source.getPresetState().applyProgram (program);
    setPlainValue (source, ParamIds::pitch, pitch);
    setPlainValue (source, ParamIds::key, 5.0f);
    return saveState (source);
}
} // namespace

// Damaged copies of a valid block: every truncation, single and multiple bit flips, and random
// bytes behind a valid or a random header (fixed seed). A damaged block that is no longer an ORVO
// tree must change nothing at all. One that still is (a flipped digit in a value, say) is a
// legal state and may be restored, but only to legal parameter values and a consistent instance.
TEST (StateFuzz, DamagedBlocksChangeNothingUnlessStillAnOrvoTree)
{
    const Bytes valid = editedStateOf (6, -2.7f);
    const Bytes reference = editedStateOf (2, 5.5f);
    std::mt19937 random (20261220u);

    struct Damaged
    {
        const char* kind;
        Bytes block;
    };
    std::vector<Damaged> cases;
    for (size_t size = 0; size < valid.size(); ++size)
        cases.push_back ({"truncated", Bytes (valid.begin(), valid.begin() + (long)size)});
    for (int i = 0; i < 2500; ++i)
    {
        Bytes block = valid;
        const int flips = i < 2000 ? 1 : 2 + (int)(random() % 6);
        for (int f = 0; f < flips; ++f)
            block[random() % block.size()] ^= (unsigned char)(1u << (random() % 8));
        cases.push_back ({"bit-flipped", std::move (block)});
    }
    for (int i = 0; i < 600; ++i)
    {
        Bytes block (random() % (valid.size() * 2));
        for (auto& b : block)
            b = (unsigned char)random();
        if (i % 2 == 0 && block.size() > 8)
            std::copy (valid.begin(), valid.begin() + 8, block.begin());
        cases.push_back ({"random", std::move (block)});
    }

    OrvoProcessor processor;
    restore (processor, reference);
    const Snapshot before = snapshotOf (processor);
    for (size_t i = 0; i < cases.size(); ++i)
    {
        restore (processor, cases[i].block);
        if (snapshotOf (processor) == before)
            continue;

        EXPECT_TRUE (holdsOrvoTree (cases[i].block)) << cases[i].kind << " " << i << " changed the instance";
        expectConsistent (processor, cases[i].kind, i);
        restore (processor, reference);
        ASSERT_TRUE (snapshotOf (processor) == before);
    }
}
