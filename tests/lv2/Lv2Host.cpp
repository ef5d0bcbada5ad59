/*
 * Acts as a small LV2 host around one plugin instance: it loads the bundle through lilv, offers
 * the host features, connects the ports to its own memory and runs audio in blocks. The plugin
 * keeps the addresses of the controlValues entries, so presets change a control by writing to the
 * map, and the next run reads it. State is saved and restored through callbacks that translate
 * between URIDs and URIs with the host's one table, guarded by uridLock. Processing and state
 * calls need the constructor to have produced an instance.
 */
#include "Lv2Host.h"

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>

#include <algorithm>
#include <cstring>

namespace
{
// Reaches storeProperty through the untyped state handle. It lives on saveState's stack, so it is
// valid only during the plugin's save call.
struct SaveContext
{
    Lv2Host* host;
    std::vector<Lv2Host::Property>* properties;
};

// The counterpart for loading; the property list is only read and remains the caller's.
struct RestoreContext
{
    Lv2Host* host;
    const std::vector<Lv2Host::Property>* properties;
};

// Keeps the key and type as URI text, because their numbers mean something only within one host's
// table. A list saved by one Lv2Host can therefore be restored by another that numbered its URIs
// differently.
LV2_State_Status storeProperty (LV2_State_Handle handle, uint32_t key, const void* value, size_t size,
                                uint32_t type, uint32_t)
{
    auto& context = *static_cast<SaveContext*> (handle);
    const auto* bytes = static_cast<const char*> (value);
    // The value is taken by its size, so zero bytes inside it don't cut it short.
    context.properties->push_back (
        {context.host->unmap (key), context.host->unmap (type), {bytes, bytes + size}});
    return LV2_STATE_SUCCESS;
}

const void* retrieveProperty (LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type,
                              uint32_t* flags)
{
    auto& context = *static_cast<RestoreContext*> (handle);
    // Keys are compared as text and the type is mapped afresh, giving the plugin this host's
    // numbers. If a key occurs twice, the first entry wins.
    const std::string wanted = context.host->unmap (key);
    for (const auto& property : *context.properties)
    {
        if (property.key != wanted)
            continue;
        *size = property.value.size();
        *type = context.host->map (property.type);
        *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        // The pointer leads into the caller's list, which must stay unchanged until restore
        // returns.
        return property.value.data();
    }
    // Null tells the plugin that the key isn't stored; size, type and flags are left as they were.
    return nullptr;
}
} // namespace

Lv2Host::Lv2Host (const std::string& bundleDir, const std::string& pluginUri, double sampleRate,
                  uint32_t maxBlockLength, BlockOptions blockOptions, int channels)
    : maxBlock ((int32_t)maxBlockLength), maxBlockLong ((int64_t)maxBlockLength)
{
    const LV2_URID maxKey = map (LV2_BUF_SIZE__maxBlockLength);
    const LV2_URID nominalKey = map (LV2_BUF_SIZE__nominalBlockLength);
    // Maximum and nominal length are both given as maxBlockLength, in the integer width under
    // test. Each option's size and type must agree with the member it points to, and those members
    // have to outlive the instance.
    if (blockOptions == BlockOptions::int32)
        options = {{LV2_OPTIONS_INSTANCE, 0, maxKey, sizeof (int32_t), map (LV2_ATOM__Int), &maxBlock},
                   {LV2_OPTIONS_INSTANCE, 0, nominalKey, sizeof (int32_t), map (LV2_ATOM__Int), &maxBlock}};
    else if (blockOptions == BlockOptions::int64)
        options = {
            {LV2_OPTIONS_INSTANCE, 0, maxKey, sizeof (int64_t), map (LV2_ATOM__Long), &maxBlockLong},
            {LV2_OPTIONS_INSTANCE, 0, nominalKey, sizeof (int64_t), map (LV2_ATOM__Long), &maxBlockLong}};
    // An entry with key 0 and no value marks the end of the options array, so it has to be added
    // last.
    options.push_back ({LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr});
    // The address is taken after the last push_back, since growing the vector could move its
    // contents.
    optionsFeature.data = options.data();
    // The plugin walks this list until it meets null.
    featureList = {&mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr};
    if (blockOptions == BlockOptions::none)
        featureList = {&mapFeature, &unmapFeature, nullptr};

    // Only the bundle under test is loaded: whatever else is installed on the machine stays out.
    world = lilv_world_new();
    LilvNode* bundle = lilv_new_file_uri (world, nullptr, (bundleDir + "/").c_str());
    lilv_world_load_bundle (world, bundle);
    lilv_node_free (bundle);

    LilvNode* uri = lilv_new_uri (world, pluginUri.c_str());
    plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
    lilv_node_free (uri);
    if (plugin == nullptr)
        return;

    // Features and options are complete by now because the plugin may read them while it is being
    // instantiated.
    instance = lilv_plugin_instantiate (plugin, sampleRate, features());
    if (instance == nullptr)
        return;

    // The buffers get their final size before connectPorts passes out their addresses; resizing
    // them later could leave the plugin with stale pointers.
    for (auto& buffer : blockIn)
        buffer.assign (maxBlockLength, 0.0f);
    for (auto& buffer : blockOut)
        buffer.assign (maxBlockLength, 0.0f);
    connectPorts (channels);
    lilv_instance_activate (instance);
}

Lv2Host::~Lv2Host()
{
    // The order matters: deactivate, free the instance, then free the world that owns the plugin's
    // description. An instance that was never created is skipped.
    if (instance != nullptr)
    {
        lilv_instance_deactivate (instance);
        lilv_instance_free (instance);
    }
    lilv_world_free (world);
}

void Lv2Host::connectPorts (int channels)
{
    LilvNode* audioClass = lilv_new_uri (world, LV2_CORE__AudioPort);
    LilvNode* controlClass = lilv_new_uri (world, LV2_CORE__ControlPort);
    LilvNode* inputClass = lilv_new_uri (world, LV2_CORE__InputPort);
    LilvNode* enabledDesignation = lilv_new_uri (world, LV2_CORE__enabled);

    const uint32_t numPorts = lilv_plugin_get_num_ports (plugin);
    std::vector<float> defaults (numPorts, 0.0f);
    // Null for the minimum and maximum arrays tells lilv that only the defaults are wanted.
    lilv_plugin_get_port_ranges_float (plugin, nullptr, nullptr, defaults.data());

    size_t audioInputs = 0, audioOutputs = 0;
    const LilvPort* enabledPort =
        lilv_plugin_get_port_by_designation (plugin, inputClass, enabledDesignation);
    for (uint32_t i = 0; i < numPorts; ++i)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index (plugin, i);
        const bool input = lilv_port_is_a (plugin, port, inputClass);
        if (lilv_port_is_a (plugin, port, audioClass))
        {
            // Inputs and outputs are counted separately, so the first audio port of each direction
            // is channel 0.
            const size_t channel = input ? audioInputs++ : audioOutputs++;
            auto& buffer =
                input ? blockIn[std::min<size_t> (channel, 1)] : blockOut[std::min<size_t> (channel, 1)];
            // With channels at 1, the first input and output get buffers and the second ones get
            // null, which LV2 allows only for ports marked connectionOptional.
            lilv_instance_connect_port (instance, i, channel < (size_t)channels ? buffer.data() : nullptr);
        }
        else if (port == enabledPort)
        {
            // Tested ahead of the general control case because this port is a control input too.
            // It stays out of controlValues, so setPortValue can't reach it.
            lilv_instance_connect_port (instance, i, &enabled);
        }
        else if (lilv_port_is_a (plugin, port, controlClass) && input)
        {
            // Adding to a std::map doesn't move existing entries, so the address given to the
            // plugin stays good as further ports are added.
            float& value = controlValues[lilv_node_as_string (lilv_port_get_symbol (plugin, port))];
            value = defaults[i];
            lilv_instance_connect_port (instance, i, &value);
        }
    }
    // Latency is an output control port, which the loop above leaves unconnected.
    if (lilv_plugin_has_latency (plugin))
        lilv_instance_connect_port (instance, lilv_plugin_get_latency_port_index (plugin), &latency);

    for (LilvNode* node : {audioClass, controlClass, inputClass, enabledDesignation})
        lilv_node_free (node);
}

Lv2Host::Stereo Lv2Host::process (const Stereo& input, uint32_t blockLength)
{
    const size_t length = input.left.size();
    // A right channel shorter than the left is treated as mono, and the output's right side is
    // then empty.
    const bool stereo = input.right.size() >= length;
    Stereo output{std::vector<float> (length), std::vector<float> (stereo ? length : 0)};
    // Requests are capped at the buffer size: with buffers of 512, a blockLength of 1024 runs as
    // 512. It must be at least 1, because the loop advances by it.
    blockLength = std::min (blockLength, (uint32_t)blockIn[0].size());

    for (size_t position = 0; position < length; position += blockLength)
    {
        // The last block takes what is left: 1000 samples in blocks of 256 run as 256, 256, 256
        // and 232.
        const auto count = (uint32_t)std::min<size_t> (blockLength, length - position);
        std::copy_n (input.left.begin() + (long)position, count, blockIn[0].begin());
        if (stereo)
            std::copy_n (input.right.begin() + (long)position, count, blockIn[1].begin());
        lilv_instance_run (instance, count);
        std::copy_n (blockOut[0].begin(), count, output.left.begin() + (long)position);
        if (stereo)
            std::copy_n (blockOut[1].begin(), count, output.right.begin() + (long)position);
    }
    return output;
}

void Lv2Host::runOnce (uint32_t length)
{
    // Runs on whatever the buffers hold at the moment; length must not exceed the maxBlockLength
    // they were sized for.
    lilv_instance_run (instance, length);
}

void Lv2Host::deactivateAndReconnectControls()
{
    // Deactivation comes before the ports move, and the instance is still inactive on return.
    lilv_instance_deactivate (instance);
    // The swap hands the copy's nodes, at new addresses, to controlValues.
    std::map<std::string, float> fresh = controlValues;
    // The old entries now sit in fresh and are destroyed on return. By then each control has been
    // connected to its new address, so a plugin that still read an old one would touch freed
    // memory.
    controlValues.swap (fresh);
    for (auto& [symbol, value] : controlValues)
    {
        LilvNode* name = lilv_new_string (world, symbol.c_str());
        if (const LilvPort* port = lilv_plugin_get_port_by_symbol (plugin, name))
            lilv_instance_connect_port (instance, lilv_port_get_index (plugin, port), &value);
        lilv_node_free (name);
    }
}

std::vector<Lv2Host::Property> Lv2Host::saveState()
{
    std::vector<Property> properties;
    const auto* state = static_cast<const LV2_State_Interface*> (
        lilv_instance_get_extension_data (instance, LV2_STATE__interface));
    // A plugin without the state interface yields an empty list.
    if (state == nullptr)
        return properties;
    SaveContext context{this, &properties};
    state->save (lilv_instance_get_handle (instance), storeProperty, &context,
                 LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features());
    return properties;
}

int Lv2Host::restoreState (const std::vector<Property>& properties)
{
    const auto* state = static_cast<const LV2_State_Interface*> (
        lilv_instance_get_extension_data (instance, LV2_STATE__interface));
    // Here the missing interface is reported as an error code; otherwise the result is the
    // plugin's own status.
    if (state == nullptr)
        return LV2_STATE_ERR_UNKNOWN;
    RestoreContext context{this, &properties};
    return state->restore (lilv_instance_get_handle (instance), retrieveProperty, &context,
                           LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features());
}

void Lv2Host::setPortValue (const char* symbol, void* host, const void* value, uint32_t size, uint32_t type)
{
    // lilv calls this for each port value in a preset. Unknown symbols and anything but a float of
    // the right size are ignored; an accepted value lands in the memory the plugin's port is
    // connected to.
    auto& self = *static_cast<Lv2Host*> (host);
    const auto found = self.controlValues.find (symbol);
    if (found == self.controlValues.end() || size != sizeof (float) || type != self.map (LV2_ATOM__Float))
        return;
    // The value arrives as untyped bytes, so it is copied rather than read through a cast pointer.
    std::memcpy (&found->second, value, sizeof (float));
}

bool Lv2Host::applyPreset (const std::string& label)
{
    LilvNode* presetClass = lilv_new_uri (world, LV2_PRESETS__Preset);
    LilvNode* labelProperty = lilv_new_uri (world, LILV_NS_RDFS "label");
    LilvNodes* presets = lilv_plugin_get_related (plugin, presetClass);

    bool applied = false;
    LILV_FOREACH (nodes, i, presets)
    {
        const LilvNode* preset = lilv_nodes_get (presets, i);
        // The preset's label may be in a file that isn't read until its resource is loaded, so
        // this precedes the lookup.
        lilv_world_load_resource (world, preset);
        LilvNode* name = lilv_world_get (world, preset, labelProperty, nullptr);
        const bool matches = name != nullptr && label == lilv_node_as_string (name);
        lilv_node_free (name);
        if (!matches)
            continue;
        if (LilvState* state = lilv_state_new_from_world (world, &uridMap, preset))
        {
            // Restoring sends port values through setPortValue, with this as its host argument,
            // and hands any stored state to the instance.
            lilv_state_restore (state, instance, setPortValue, this, 0, features());
            lilv_state_free (state);
            applied = true;
        }
        // The first preset with the label ends the search, even if its state couldn't be built;
        // the result is then false.
        break;
    }

    lilv_nodes_free (presets);
    lilv_node_free (labelProperty);
    lilv_node_free (presetClass);
    return applied;
}

std::pair<std::string, std::string> Lv2Host::firstUi() const
{
    // Holds the UI's URI, then the path of its binary. Both stay empty when there is no UI or its
    // location isn't a file URI.
    std::pair<std::string, std::string> found;
    LilvUIs* uis = lilv_plugin_get_uis (plugin);
    LILV_FOREACH (uis, i, uis)
    {
        const LilvUI* ui = lilv_uis_get (uis, i);
        if (char* path = lilv_file_uri_parse (lilv_node_as_uri (lilv_ui_get_binary_uri (ui)), nullptr))
        {
            found = {lilv_node_as_uri (lilv_ui_get_uri (ui)), path};
            // lilv allocates the parsed path, and it is released once the pair has its own copy.
            lilv_free (path);
        }
        // Leaves after one pass, so only the first UI is considered.
        break;
    }
    lilv_uis_free (uis);
    return found;
}

std::string Lv2Host::portSymbol (uint32_t index) const
{
    const LilvPort* port = lilv_plugin_get_port_by_index (plugin, index);
    // An index past the last port gives an empty string.
    return port != nullptr ? lilv_node_as_string (lilv_port_get_symbol (plugin, port)) : std::string();
}

LV2_URID Lv2Host::map (const std::string& uri)
{
    const std::lock_guard<std::mutex> guard (uridLock);
    const auto found = std::find (uris.begin(), uris.end(), uri);
    // A URID is the position in uris plus 1, because LV2 reserves 0. The first URI gets 1, the
    // next new one 2, and a repeated URI gets its earlier number back.
    if (found != uris.end())
        return (LV2_URID)(found - uris.begin()) + 1;
    uris.push_back (uri);
    return (LV2_URID)uris.size();
}

std::string Lv2Host::unmap (LV2_URID urid)
{
    const std::lock_guard<std::mutex> guard (uridLock);
    // The copy is made while the lock is held; 0 and numbers not yet given out return an empty
    // string.
    return urid >= 1 && urid <= uris.size() ? uris[urid - 1] : std::string();
}

LV2_URID Lv2Host::mapCallback (LV2_URID_Map_Handle handle, const char* uri)
{
    return static_cast<Lv2Host*> (handle)->map (uri);
}

const char* Lv2Host::unmapCallback (LV2_URID_Unmap_Handle handle, LV2_URID urid)
{
    auto& host = *static_cast<Lv2Host*> (handle);
    // Takes the lock and reads the table directly, because the string returned by unmap would be
    // destroyed before the plugin could read its characters. Unknown numbers give null.
    const std::lock_guard<std::mutex> guard (host.uridLock);
    return urid >= 1 && urid <= host.uris.size() ? host.uris[urid - 1].c_str() : nullptr;
}
