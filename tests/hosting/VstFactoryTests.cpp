// Reads the module's factory through the raw VST3 interfaces, as a host's scanner does.
#include <gtest/gtest.h>

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/ivstunits.h"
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

template <typename Interface>
Interface* queryInterfaceOf (Steinberg::FUnknown* object, const Steinberg::TUID iid)
{
    void* result = nullptr;
    if (object == nullptr || object->queryInterface (iid, &result) != Steinberg::kResultOk)
        return nullptr;
    return static_cast<Interface*> (result);
}

std::string toAscii (const Steinberg::Vst::String128 text)
{
    std::string result;
    for (int i = 0; i < 128 && text[i] != 0; ++i)
        result += (char)text[i];
    return result;
}

// One instance as a host builds it from the factory: the processing component and its edit
// controller, initialised and connected to each other.
class ConnectedInstance
{
public:
    explicit ConnectedInstance (Steinberg::IPluginFactory& factory)
    {
        Steinberg::PClassInfo componentInfo, controllerInfo;
        if (factory.getClassInfo (0, &componentInfo) != Steinberg::kResultOk ||
            factory.getClassInfo (1, &controllerInfo) != Steinberg::kResultOk)
            return;
        factory.createInstance (componentInfo.cid, Steinberg::Vst::IComponent_iid,
                                reinterpret_cast<void**> (&component));
        factory.createInstance (controllerInfo.cid, Steinberg::Vst::IEditController_iid,
                                reinterpret_cast<void**> (&controller));
        if (component == nullptr || controller == nullptr)
            return;
        component->initialize (nullptr);
        controller->initialize (nullptr);
        componentPoint = queryInterfaceOf<Steinberg::Vst::IConnectionPoint> (
            component, Steinberg::Vst::IConnectionPoint_iid);
        controllerPoint = queryInterfaceOf<Steinberg::Vst::IConnectionPoint> (
            controller, Steinberg::Vst::IConnectionPoint_iid);
        if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            componentPoint->connect (controllerPoint);
            controllerPoint->connect (componentPoint);
        }
    }

    ~ConnectedInstance()
    {
        if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            controllerPoint->disconnect (componentPoint);
            componentPoint->disconnect (controllerPoint);
        }
        for (auto* point : {componentPoint, controllerPoint})
            if (point != nullptr)
                point->release();
        if (controller != nullptr)
        {
            controller->terminate();
            controller->release();
        }
        if (component != nullptr)
        {
            component->terminate();
            component->release();
        }
    }

    Steinberg::Vst::IComponent* component = nullptr;
    Steinberg::Vst::IEditController* controller = nullptr;

private:
    Steinberg::Vst::IConnectionPoint* componentPoint = nullptr;
    Steinberg::Vst::IConnectionPoint* controllerPoint = nullptr;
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
    const std::pair<int, const char*> names[] = {{0, "DEFAULT"}, {5, "THICK DOUBLE"}, {12, "HARD TUNE"}};
    for (const auto& [index, name] : names)
    {
        Steinberg::Vst::String128 text{};
        ASSERT_EQ (units->getProgramName (list.id, index, text), Steinberg::kResultOk);
        EXPECT_EQ (toAscii (text), name);
    }
    units->release();

    // The nine own parameters, then the two the wrapper adds.
    ASSERT_EQ (instance.controller->getParameterCount(), 11);
    std::string programTitle, bypassTitle;
    for (Steinberg::int32 i = 0; i < instance.controller->getParameterCount(); ++i)
    {
        Steinberg::Vst::ParameterInfo info{};
        ASSERT_EQ (instance.controller->getParameterInfo (i, info), Steinberg::kResultOk);
        if ((info.flags & Steinberg::Vst::ParameterInfo::kIsProgramChange) != 0)
        {
            programTitle = toAscii (info.title);
            EXPECT_EQ (info.stepCount, 12);
        }
        if ((info.flags & Steinberg::Vst::ParameterInfo::kIsBypass) != 0)
            bypassTitle = toAscii (info.title);
    }
    EXPECT_EQ (programTitle, "Program");
    EXPECT_EQ (bypassTitle, "Bypass");
}
