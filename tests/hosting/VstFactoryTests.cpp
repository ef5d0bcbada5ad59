// Reads the module's factory through the raw VST3 interfaces, as a host's scanner does.
#include <gtest/gtest.h>

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/vsttypes.h"

#include <dlfcn.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <string>

namespace
{
std::string moduleBinary()
{
    for (const auto& entry :
         std::filesystem::directory_iterator (std::filesystem::path (ORVO_VST3_BUNDLE) / "Contents"))
        if (entry.path().filename().string().find ("-linux") != std::string::npos)
            return (entry.path() / "Orvo.so").string();
    return {};
}

// The module as a host holds it while it reads the factory: entered, used, exited, closed.
class LoadedModule
{
public:
    LoadedModule()
    {
        handle = dlopen (moduleBinary().c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return;
        using EntryFunction = bool (*) (void*);
        using FactoryFunction = Steinberg::IPluginFactory* (*)();
        auto entry = reinterpret_cast<EntryFunction> (dlsym (handle, "ModuleEntry"));
        auto getFactory = reinterpret_cast<FactoryFunction> (dlsym (handle, "GetPluginFactory"));
        entered = entry != nullptr && entry (handle);
        if (entered && getFactory != nullptr)
            factory = getFactory();
    }

    ~LoadedModule()
    {
        if (factory != nullptr)
            factory->release();
        if (entered)
            if (auto exit = reinterpret_cast<bool (*)()> (dlsym (handle, "ModuleExit")))
                exit();
        if (handle != nullptr)
            dlclose (handle);
    }

    Steinberg::IPluginFactory2* factory2() const
    {
        Steinberg::IPluginFactory2* result = nullptr;
        if (factory != nullptr)
            factory->queryInterface (Steinberg::IPluginFactory2_iid, reinterpret_cast<void**> (&result));
        return result;
    }

    void* handle = nullptr;
    bool entered = false;
    Steinberg::IPluginFactory* factory = nullptr;
};

using ClassId = std::array<unsigned char, 16>;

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
    EXPECT_NE (info.flags & Steinberg::PFactoryInfo::kUnicode, 0);
}

TEST (VstFactory, OffersTheEffectAndItsControllerBothNamedOrvo)
{
    LoadedModule module;
    auto* factory = module.factory2();
    ASSERT_NE (factory, nullptr);
    ASSERT_EQ (factory->countClasses(), 2);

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
    factory->release();
}

// Hosts store these identifiers in their projects: they must follow from "Zmbr" and "Orv1" alone.
TEST (VstFactory, ClassIdsFollowOnlyFromTheTwoCodes)
{
    LoadedModule module;
    ASSERT_NE (module.factory, nullptr);

    const ClassId expected[] = {
        {0xAB, 0xCD, 0xEF, 0x01, 0x91, 0x82, 0xFA, 0xEB, 'Z', 'm', 'b', 'r', 'O', 'r', 'v', '1'},
        {0xAB, 0xCD, 0xEF, 0x01, 0x12, 0x34, 0xAB, 0xCD, 'Z', 'm', 'b', 'r', 'O', 'r', 'v', '1'},
    };
    for (Steinberg::int32 i = 0; i < 2; ++i)
    {
        Steinberg::PClassInfo info;
        ASSERT_EQ (module.factory->getClassInfo (i, &info), Steinberg::kResultOk);
        EXPECT_EQ (classIdOf (info.cid), expected[i]) << info.category;
    }
}
