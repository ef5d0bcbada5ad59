// The bundle's entry points: the plug-in (lv2_descriptor) and its window (lv2ui_descriptor).
#include "shells/lv2/Lv2BlockLength.h"
#include "shells/lv2/Lv2EditorWindow.h"
#include "shells/lv2/Lv2Plugin.h"

#include <lv2/instance-access/instance-access.h>

#include <cstring>

namespace
{
// What run is ready for when the host promises no block length.
constexpr int defaultMaxBlock = 4096;

// Walks the host's null-terminated feature array and casts the first match's data. Null means that
// the array or the feature is absent, or that its data is null, so callers test the result. The
// cast is unchecked: Data must be the type the LV2 specification ties to that URI.
template <typename Data> Data featureData (const LV2_Feature* const* features, const char* uri)
{
    for (auto* const* feature = features; feature != nullptr && *feature != nullptr; ++feature)
        if (std::strcmp ((*feature)->URI, uri) == 0)
            return static_cast<Data> ((*feature)->data);
    return nullptr;
}

Lv2Plugin& pluginOf (LV2_Handle instance)
{
    return *static_cast<Lv2Plugin*> (instance);
}

LV2_Handle instantiate (const LV2_Descriptor*, double sampleRate, const char*,
                        const LV2_Feature* const* features)
{
    const auto* map = featureData<const LV2_URID_Map*> (features, LV2_URID__map);
    // Options cannot be read without the URID map, so it is required. Writing the rate test as a
    // negation also refuses NaN, which fails any comparison. A null handle tells the host that
    // instantiation failed.
    if (map == nullptr || !(sampleRate > 0.0))
        return nullptr;
    const auto* options = featureData<const LV2_Options_Option*> (features, LV2_OPTIONS__options);
    return new Lv2Plugin (sampleRate, Lv2BlockLength::fromOptions (options, *map, defaultMaxBlock), *map);
}

LV2_State_Status saveState (LV2_Handle instance, LV2_State_Store_Function store, LV2_State_Handle handle,
                            uint32_t, const LV2_Feature* const*)
{
    return pluginOf (instance).save (store, handle);
}

LV2_State_Status restoreState (LV2_Handle instance, LV2_State_Retrieve_Function retrieve,
                               LV2_State_Handle handle, uint32_t, const LV2_Feature* const*)
{
    return pluginOf (instance).restore (retrieve, handle);
}

const void* extensionData (const char* uri)
{
    // Static, because the host keeps using the returned pointer after this call ends.
    static const LV2_State_Interface state{saveState, restoreState};
    return std::strcmp (uri, LV2_STATE__interface) == 0 ? &state : nullptr;
}

// The entries are matched by position to LV2_Descriptor's fields: connect_port, activate, run,
// deactivate, cleanup. Deactivate has nothing to do; cleanup frees what instantiate allocated.
// Lambdas without captures convert to the plain C function pointers the struct needs.
const LV2_Descriptor descriptor{
    ORVO_LV2_URI,
    instantiate,
    [] (LV2_Handle instance, uint32_t port, void* data) { pluginOf (instance).connect (port, data); },
    [] (LV2_Handle instance) { pluginOf (instance).activate(); },
    [] (LV2_Handle instance, uint32_t numSamples) { pluginOf (instance).run (numSamples); },
    [] (LV2_Handle) {},
    [] (LV2_Handle instance) { delete static_cast<Lv2Plugin*> (instance); },
    extensionData,
};

//==============================================================================
Lv2EditorWindow& windowOf (LV2UI_Handle ui)
{
    return *static_cast<Lv2EditorWindow*> (ui);
}

LV2UI_Handle instantiateUi (const LV2UI_Descriptor*, const char*, const char*, LV2UI_Write_Function write,
                            LV2UI_Controller controller, LV2UI_Widget* widget,
                            const LV2_Feature* const* features)
{
    // Instance access passes the plug-in's LV2_Handle, which is the very Lv2Plugin pointer
    // instantiate returned, so this works only with the plug-in in the same process.
    auto* plugin = featureData<Lv2Plugin*> (features, LV2_INSTANCE_ACCESS_URI);
    auto* parent = featureData<void*> (features, LV2_UI__parent);
    // One window per instance: the editor belongs to the window that made it.
    if (plugin == nullptr || parent == nullptr || write == nullptr ||
        plugin->getProcessor().getActiveEditor() != nullptr)
        return nullptr;

    // The host's UI thread becomes the message thread before any window exists.
    const juce::SharedResourcePointer<Lv2HostEventLoop> eventLoop;
    // The resize feature is optional: without it the window receives a null pointer, while a
    // missing parent or write function has already ended the call.
    auto* window = new Lv2EditorWindow (*plugin, write, controller, parent,
                                        featureData<const LV2UI_Resize*> (features, LV2_UI__resize));
    *widget = window->getWidget();
    return window;
}

void cleanupUi (LV2UI_Handle ui)
{
    // Holds the event loop until the delete has finished. The window's own reference is a member,
    // and members go before base classes, so without this one the loop could end while the
    // juce::Component base is still being destroyed.
    const juce::SharedResourcePointer<Lv2HostEventLoop> eventLoop;
    delete static_cast<Lv2EditorWindow*> (ui);
}

const void* uiExtensionData (const char* uri)
{
    static const LV2UI_Idle_Interface idle{[] (LV2UI_Handle ui)
                                           {
                                               windowOf (ui).idle();
                                               // Zero asks the host to go on calling; a nonzero
                                               // value would say that the window has closed.
                                               return 0;
                                           }};
    // The handle is null because, when the plug-in's side offers this struct, the host passes the
    // UI handle as the first argument instead.
    static const LV2UI_Resize resize{nullptr, [] (LV2UI_Feature_Handle ui, int width, int height)
                                     { return windowOf (ui).resizeFromHost (width, height); }};
    if (std::strcmp (uri, LV2_UI__idleInterface) == 0)
        return &idle;
    if (std::strcmp (uri, LV2_UI__resize) == 0)
        return &resize;
    return nullptr;
}

// The UI's URI is the plug-in's with ":UI" joined on by the preprocessor's string literals.
const LV2UI_Descriptor uiDescriptor{
    ORVO_LV2_URI ":UI",
    instantiateUi,
    cleanupUi,
    // The window follows the processor itself, not the host's port events.
    [] (LV2UI_Handle, uint32_t, uint32_t, uint32_t, const void*) {},
    uiExtensionData,
};
} // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    // Hosts count the index up from 0 until they get null, so index 1 ends the list after this one
    // plug-in.
    return index == 0 ? &descriptor : nullptr;
}

LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index)
{
    // Listed the same way: one window, then null.
    return index == 0 ? &uiDescriptor : nullptr;
}
