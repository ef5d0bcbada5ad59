// Reads the module's factory through the raw VST3 interfaces, as a host's scanner does.
#include "hosting/Vst3Module.h"

#include <gtest/gtest.h>

#include "pluginterfaces/vst/ivstunits.h"
#include "pluginterfaces/vst/vsttypes.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace
{
using namespace rawVst3;

using ClassId = std::array<unsigned char, 16>;

// TUID is an array of plain char, which may be signed, so 0xAB could compare as a negative number;
// copying the bytes to unsigned char gives values that match the expected table. The parameter has
// decayed to a pointer, so the length comes from the destination.
ClassId classIdOf (const Steinberg::TUID cid)
{
    ClassId id;
    std::memcpy (id.data(), cid, id.size());
    return id;
}
} // namespace

TEST (VstFactory, NamesZembrolWithoutWebOrMailAndUnicodeClasses)
{
    LoadedModule module;
    ASSERT_NE (module.factory, nullptr) << moduleBinary();

    Steinberg::PFactoryInfo info;
    ASSERT_EQ (module.factory->getFactoryInfo (&info), Steinberg::kResultOk);
    EXPECT_STREQ (info.vendor, "Zembrol");
    EXPECT_STREQ (info.url, "");
    EXPECT_STREQ (info.email, "");
    // Only this bit is tested; other factory flags may be set too.
    EXPECT_NE (info.flags & Steinberg::PFactoryInfo::kUnicode, 0);
}

TEST (VstFactory, OffersTheEffectAndItsControllerBothNamedOrvo)
{
    LoadedModule module;
    auto* factory = module.factory2();
    ASSERT_NE (factory, nullptr);
    ASSERT_EQ (factory->countClasses(), 2);

    // The order is part of the check: ConnectedInstance creates its component from class 0 and its
    // controller from class 1.
    const char* categories[] = {kVstAudioEffectClass, kVstComponentControllerClass};
    for (Steinberg::int32 i = 0; i < 2; ++i)
    {
        Steinberg::PClassInfo2 info;
        ASSERT_EQ (factory->getClassInfo2 (i, &info), Steinberg::kResultOk);
        EXPECT_STREQ (info.category, categories[i]);
        EXPECT_STREQ (info.name, "Orvo");
        EXPECT_STREQ (info.vendor, "Zembrol");
        EXPECT_STREQ (info.version, "1.0.1");
        EXPECT_STREQ (info.subCategories, "Fx|Pitch Shift");
        EXPECT_STREQ (info.sdkVersion, kVstVersionString);
        EXPECT_EQ (info.cardinality, (Steinberg::int32)Steinberg::PClassInfo::kManyInstances);
        EXPECT_EQ (info.classFlags, 0u);
    }
    // factory2 handed over a reference, which goes back before module releases its own and unloads
    // the code.
    factory->release();
}

// Hosts store these identifiers in their projects: they must follow from "Zmbr" and "Orv1" alone.
TEST (VstFactory, ClassIdsFollowOnlyFromTheTwoCodes)
{
    LoadedModule module;
    ASSERT_NE (module.factory, nullptr);

    // The effect comes first, then the controller. They differ only in bytes 4 to 7, and both end
    // in the eight characters of the two codes.
    const ClassId expected[] = {
        {0xAB, 0xCD, 0xEF, 0x01, 0x91, 0x82, 0xFA, 0xEB, 'Z', 'm', 'b', 'r', 'O', 'r', 'v', '1'},
        {0xAB, 0xCD, 0xEF, 0x01, 0x12, 0x34, 0xAB, 0xCD, 'Z', 'm', 'b', 'r', 'O', 'r', 'v', '1'},
    };
    for (Steinberg::int32 i = 0; i < 2; ++i)
    {
        Steinberg::PClassInfo info;
        ASSERT_EQ (module.factory->getClassInfo (i, &info), Steinberg::kResultOk);
        // A copy, because the Windows branch reorders it: AB CD EF 01 becomes 01 EF CD AB, 91 82
        // becomes 82 91, FA EB becomes EB FA, and the last eight bytes stay put.
        auto id = expected[i];
#ifdef _WIN32
        // The same identifier: on Windows the SDK lays out its first three fields as a COM GUID does.
        std::reverse (id.begin(), id.begin() + 4);
        std::reverse (id.begin() + 4, id.begin() + 6);
        std::reverse (id.begin() + 6, id.begin() + 8);
#endif
        EXPECT_EQ (classIdOf (info.cid), id) << info.category;
    }
}

TEST (VstController, PublishesTheFactoryPresetsAndTheWrappersProgramAndBypass)
{
    LoadedModule module;
    ASSERT_NE (module.factory, nullptr);
    ConnectedInstance instance (*module.factory);
    ASSERT_NE (instance.controller, nullptr);

    auto* units =
        queryInterfaceOf<Steinberg::Vst::IUnitInfo> (instance.controller, Steinberg::Vst::IUnitInfo_iid);
    ASSERT_NE (units, nullptr);
    ASSERT_EQ (units->getProgramListCount(), 1);
    Steinberg::Vst::ProgramListInfo list{};
    ASSERT_EQ (units->getProgramListInfo (0, list), Steinberg::kResultOk);
    EXPECT_EQ (toAscii (list.name), "Factory Presets");
    EXPECT_EQ (list.programCount, 13);
    // First, last and one between, so that a list shifted by one entry fails.
    const std::pair<int, const char*> names[] = {{0, "DEFAULT"}, {5, "THICK DOUBLE"}, {12, "HARD TUNE"}};
    for (const auto& [index, name] : names)
    {
        Steinberg::Vst::String128 text{};
        // Names are looked up by the list's own id, not by the index 0 used above.
        ASSERT_EQ (units->getProgramName (list.id, index, text), Steinberg::kResultOk);
        EXPECT_EQ (toAscii (text), name);
    }
    units->release();

    // The nine own parameters, then the two the wrapper adds.
    ASSERT_EQ (instance.controller->getParameterCount(), 11);
    // Both stay empty unless a parameter carries the matching flag, so a missing one fails the
    // comparisons after the loop.
    std::string programTitle, bypassTitle;
    for (Steinberg::int32 i = 0; i < instance.controller->getParameterCount(); ++i)
    {
        Steinberg::Vst::ParameterInfo info{};
        ASSERT_EQ (instance.controller->getParameterInfo (i, info), Steinberg::kResultOk);
        if ((info.flags & Steinberg::Vst::ParameterInfo::kIsProgramChange) != 0)
        {
            programTitle = toAscii (info.title);
            // The step count is one less than the number of values: 13 programs take 12 steps.
            EXPECT_EQ (info.stepCount, 12);
        }
        if ((info.flags & Steinberg::Vst::ParameterInfo::kIsBypass) != 0)
            bypassTitle = toAscii (info.title);
    }
    EXPECT_EQ (programTitle, "Program");
    EXPECT_EQ (bypassTitle, "Bypass");
}
