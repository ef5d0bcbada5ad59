/*
 * Opens the bundle's binary with the system loader, runs its entry function and builds a connected
 * component and controller from its factory. LoadedModule supplies the factory, and
 * ConnectedInstance turns it into the interface pointers that tests call. The code behind those
 * pointers lives in the loaded binary, so a ConnectedInstance must be destroyed before the
 * LoadedModule it came from. A failed load or creation leaves its pointer null, which callers can
 * test.
 */
#pragma once

// The module and one instance of it through the raw VST3 interfaces, as a host's own code holds
// them, with no framework hosting in between.
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmessage.h"

#include <filesystem>
#include <string>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace rawVst3
{
// What differs between the systems: the bundle's binary, how it is opened, and the module's own
// entry and exit (ModuleEntry taking the handle on Linux, InitDll on Windows).
#ifdef _WIN32
inline const char* const binaryFolderSuffix = "-win";
inline const char* const binaryName = "Orvo.vst3";
inline const char* const entryName = "InitDll";
inline const char* const exitName = "ExitDll";
inline void* openModule (const std::string& path)
{
    return LoadLibraryW (std::filesystem::path (path).wstring().c_str());
}
inline void* findSymbol (void* handle, const char* name)
{
    return reinterpret_cast<void*> (GetProcAddress (static_cast<HMODULE> (handle), name));
}
inline bool enterModule (void* entry, void*)
{
    return reinterpret_cast<bool (*)()> (entry)();
}
inline void closeModule (void* handle)
{
    FreeLibrary (static_cast<HMODULE> (handle));
}
#else
inline const char* const binaryFolderSuffix = "-linux";
inline const char* const binaryName = "Orvo.so";
inline const char* const entryName = "ModuleEntry";
inline const char* const exitName = "ModuleExit";
inline void* openModule (const std::string& path)
{
    // RTLD_NOW resolves undefined functions here, so a missing one fails the load rather than a
    // later call; RTLD_LOCAL keeps the module's symbols from satisfying libraries loaded
    // afterwards.
    return dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);
}
inline void* findSymbol (void* handle, const char* name)
{
    return dlsym (handle, name);
}
inline bool enterModule (void* entry, void* handle)
{
    return reinterpret_cast<bool (*) (void*)> (entry) (handle);
}
inline void closeModule (void* handle)
{
    dlclose (handle);
}
#endif

// Takes the first folder under Contents whose name contains the suffix, so x86_64-linux leads to
// Contents/x86_64-linux/Orvo.so without the architecture being spelled out. The result is empty if
// no name matches, and directory_iterator throws if Contents can't be opened.
inline std::string moduleBinary()
{
    for (const auto& entry :
         std::filesystem::directory_iterator (std::filesystem::path (ORVO_VST3_BUNDLE) / "Contents"))
        if (entry.path().filename().string().find (binaryFolderSuffix) != std::string::npos)
            return (entry.path() / binaryName).string();
    return {};
}

// The module as a host holds it while it reads the factory: entered, used, exited, closed.
class LoadedModule
{
public:
    LoadedModule()
    {
        handle = openModule (moduleBinary());
        if (handle == nullptr)
            return;
        using FactoryFunction = Steinberg::IPluginFactory* (*)();
        auto* entry = findSymbol (handle, entryName);
        auto getFactory = reinterpret_cast<FactoryFunction> (findSymbol (handle, "GetPluginFactory"));
        // The entry function has to succeed before the factory is asked for; if it is absent or
        // returns false, factory stays null and the destructor skips the exit call.
        entered = entry != nullptr && enterModule (entry, handle);
        if (entered && getFactory != nullptr)
            factory = getFactory();
    }

    // Undoes the constructor backwards. The factory's release and the exit function both run code
    // inside the binary, so closing the handle comes last.
    ~LoadedModule()
    {
        if (factory != nullptr)
            factory->release();
        if (entered)
            if (auto exit = reinterpret_cast<bool (*)()> (findSymbol (handle, exitName)))
                exit();
        if (handle != nullptr)
            closeModule (handle);
    }

    // queryInterface adds a reference, so a non-null result belongs to the caller, who releases it
    // before this object is destroyed.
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

// A non-null result carries its own reference for the caller to release. A null object gives null,
// so callers can pass on a pointer they haven't tested.
template <typename Interface>
inline Interface* queryInterfaceOf (Steinberg::FUnknown* object, const Steinberg::TUID iid)
{
    void* result = nullptr;
    if (object == nullptr || object->queryInterface (iid, &result) != Steinberg::kResultOk)
        return nullptr;
    return static_cast<Interface*> (result);
}

inline std::string toAscii (const Steinberg::Vst::String128 text)
{
    std::string result;
    // Text that fills all 128 units has no terminator, hence the bound. Each UTF-16 unit is cut to
    // one char, so only ASCII survives unchanged.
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
        // Class 0 is taken as the component and class 1 as the controller, the order the factory
        // tests check.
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
            // Each side is told of its peer separately, because connect works one way; with either
            // interface missing, neither call is made.
            componentPoint->connect (controllerPoint);
            controllerPoint->connect (componentPoint);
        }
    }

    ~ConnectedInstance()
    {
        // The peers are disconnected before either is terminated, and terminate comes before the
        // release of the reference createInstance gave.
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

} // namespace rawVst3
