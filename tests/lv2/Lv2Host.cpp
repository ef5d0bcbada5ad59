#include "Lv2Host.h"

#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/patch/patch.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>

#include <algorithm>
#include <cstring>

namespace
{
struct SaveContext
{
    Lv2Host* host;
    std::vector<Lv2Host::Property>* properties;
};

struct RestoreContext
{
    Lv2Host* host;
    const std::vector<Lv2Host::Property>* properties;
};

LV2_State_Status storeProperty (LV2_State_Handle handle, uint32_t key, const void* value, size_t size,
                                uint32_t type, uint32_t)
{
    auto& context = *static_cast<SaveContext*> (handle);
    const auto* bytes = static_cast<const char*> (value);
    context.properties->push_back (
        {context.host->unmap (key), context.host->unmap (type), {bytes, bytes + size}});
    return LV2_STATE_SUCCESS;
}

const void* retrieveProperty (LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type,
                              uint32_t* flags)
{
    auto& context = *static_cast<RestoreContext*> (handle);
    const std::string wanted = context.host->unmap (key);
    for (const auto& property : *context.properties)
    {
        if (property.key != wanted)
            continue;
        *size = property.value.size();
        *type = context.host->map (property.type);
        *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        return property.value.data();
    }
    return nullptr;
}
} // namespace

Lv2Host::Lv2Host (const std::string& bundleDir, const std::string& pluginUri, double sampleRate,
                  uint32_t maxBlockLength)
    : maxBlock ((int32_t)maxBlockLength)
{
    atomChunk = map (LV2_ATOM__Chunk);
    atomFloat = map (LV2_ATOM__Float);
    atomObject = map (LV2_ATOM__Object);
    atomUrid = map (LV2_ATOM__URID);
    patchSet = map (LV2_PATCH__Set);
    patchProperty = map (LV2_PATCH__property);
    patchValue = map (LV2_PATCH__value);

    const LV2_URID atomInt = map (LV2_ATOM__Int);
    options = {
        {LV2_OPTIONS_INSTANCE, 0, map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), atomInt, &maxBlock},
        {LV2_OPTIONS_INSTANCE, 0, map (LV2_BUF_SIZE__nominalBlockLength), sizeof (int32_t), atomInt,
         &maxBlock},
        {LV2_OPTIONS_INSTANCE, 0, map (LV2_BUF_SIZE__sequenceSize), sizeof (int32_t), atomInt, &sequenceSize},
        {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr},
    };
    optionsFeature.data = options.data();
    featureList = {&mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr};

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

    instance = lilv_plugin_instantiate (plugin, sampleRate, features());
    if (instance == nullptr)
        return;

    atomIn.assign (atomCapacity / sizeof (uint64_t), 0);
    atomOut.assign (atomCapacity / sizeof (uint64_t), 0);
    for (auto& buffer : blockIn)
        buffer.assign (maxBlockLength, 0.0f);
    for (auto& buffer : blockOut)
        buffer.assign (maxBlockLength, 0.0f);
    lv2_atom_forge_init (&forge, &uridMap);
    connectPorts();
    lilv_instance_activate (instance);
}

Lv2Host::~Lv2Host()
{
    if (instance != nullptr)
    {
        lilv_instance_deactivate (instance);
        lilv_instance_free (instance);
    }
    lilv_world_free (world);
}

void Lv2Host::connectPorts()
{
    LilvNode* audioClass = lilv_new_uri (world, LV2_CORE__AudioPort);
    LilvNode* inputClass = lilv_new_uri (world, LV2_CORE__InputPort);
    LilvNode* controlDesignation = lilv_new_uri (world, LV2_CORE__control);
    LilvNode* enabledDesignation = lilv_new_uri (world, LV2_CORE__enabled);
    LilvNode* freeWheelingDesignation = lilv_new_uri (world, LV2_CORE__freeWheeling);
    LilvNode* outputClass = lilv_new_uri (world, LV2_CORE__OutputPort);

    size_t audioInputs = 0, audioOutputs = 0;
    for (uint32_t i = 0; i < lilv_plugin_get_num_ports (plugin); ++i)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index (plugin, i);
        if (!lilv_port_is_a (plugin, port, audioClass))
            continue;
        auto& buffer = lilv_port_is_a (plugin, port, inputClass)
                           ? blockIn[std::min<size_t> (audioInputs++, 1)]
                           : blockOut[std::min<size_t> (audioOutputs++, 1)];
        lilv_instance_connect_port (instance, i, buffer.data());
    }

    const auto connectDesignated = [&] (const LilvNode* direction, const LilvNode* designation, void* data)
    {
        if (const LilvPort* port = lilv_plugin_get_port_by_designation (plugin, direction, designation))
            lilv_instance_connect_port (instance, lilv_port_get_index (plugin, port), data);
    };
    connectDesignated (inputClass, controlDesignation, atomIn.data());
    connectDesignated (outputClass, controlDesignation, atomOut.data());
    connectDesignated (inputClass, enabledDesignation, &enabled);
    connectDesignated (inputClass, freeWheelingDesignation, &freeWheeling);
    if (lilv_plugin_has_latency (plugin))
        lilv_instance_connect_port (instance, lilv_plugin_get_latency_port_index (plugin), &latency);

    for (LilvNode* node : {audioClass, inputClass, controlDesignation, enabledDesignation,
                           freeWheelingDesignation, outputClass})
        lilv_node_free (node);
}

void Lv2Host::setParameter (const std::string& parameterUri, float value)
{
    pendingSets.emplace_back (map (parameterUri), value);
}

Lv2Host::Stereo Lv2Host::process (const Stereo& input, uint32_t blockLength)
{
    const size_t length = std::min (input.left.size(), input.right.size());
    Stereo output{std::vector<float> (length), std::vector<float> (length)};
    blockLength = std::min (blockLength, (uint32_t)maxBlock);

    for (size_t position = 0; position < length; position += blockLength)
    {
        const auto count = (uint32_t)std::min<size_t> (blockLength, length - position);
        std::copy_n (input.left.begin() + (long)position, count, blockIn[0].begin());
        std::copy_n (input.right.begin() + (long)position, count, blockIn[1].begin());
        writeInputSequence();
        clearOutputSequence();
        lilv_instance_run (instance, count);
        readOutputSequence();
        std::copy_n (blockOut[0].begin(), count, output.left.begin() + (long)position);
        std::copy_n (blockOut[1].begin(), count, output.right.begin() + (long)position);
    }
    return output;
}

void Lv2Host::writeInputSequence()
{
    lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (atomIn.data()), atomCapacity);
    LV2_Atom_Forge_Frame sequence;
    lv2_atom_forge_sequence_head (&forge, &sequence, 0);
    for (const auto& [property, value] : pendingSets)
    {
        lv2_atom_forge_frame_time (&forge, 0);
        LV2_Atom_Forge_Frame object;
        lv2_atom_forge_object (&forge, &object, 0, patchSet);
        lv2_atom_forge_key (&forge, patchProperty);
        lv2_atom_forge_urid (&forge, property);
        lv2_atom_forge_key (&forge, patchValue);
        lv2_atom_forge_float (&forge, value);
        lv2_atom_forge_pop (&forge, &object);
    }
    lv2_atom_forge_pop (&forge, &sequence);
    pendingSets.clear();
}

// The host hands an output sequence over as an empty chunk whose size is the space available.
void Lv2Host::clearOutputSequence()
{
    auto* sequence = reinterpret_cast<LV2_Atom_Sequence*> (atomOut.data());
    sequence->atom.type = atomChunk;
    sequence->atom.size = (uint32_t)(atomCapacity - sizeof (LV2_Atom));
}

void Lv2Host::readOutputSequence()
{
    const auto* sequence = reinterpret_cast<const LV2_Atom_Sequence*> (atomOut.data());
    if (sequence->atom.type == atomChunk)
        return;

    LV2_ATOM_SEQUENCE_FOREACH (sequence, event)
    {
        if (event->body.type != atomObject)
            continue;
        const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
        if (object->body.otype != patchSet)
            continue;
        const LV2_Atom* property = nullptr;
        const LV2_Atom* value = nullptr;
        lv2_atom_object_get (object, patchProperty, &property, patchValue, &value, 0);
        if (property != nullptr && property->type == atomUrid && value != nullptr && value->type == atomFloat)
            announced[unmap (reinterpret_cast<const LV2_Atom_URID*> (property)->body)] =
                reinterpret_cast<const LV2_Atom_Float*> (value)->body;
    }
}

std::vector<Lv2Host::Property> Lv2Host::saveState()
{
    std::vector<Property> properties;
    const auto* state = static_cast<const LV2_State_Interface*> (
        lilv_instance_get_extension_data (instance, LV2_STATE__interface));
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
    if (state == nullptr)
        return LV2_STATE_ERR_UNKNOWN;
    RestoreContext context{this, &properties};
    return state->restore (lilv_instance_get_handle (instance), retrieveProperty, &context,
                           LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features());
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
        lilv_world_load_resource (world, preset);
        LilvNode* name = lilv_world_get (world, preset, labelProperty, nullptr);
        const bool matches = name != nullptr && label == lilv_node_as_string (name);
        lilv_node_free (name);
        if (!matches)
            continue;
        if (LilvState* state = lilv_state_new_from_world (world, &uridMap, preset))
        {
            lilv_state_restore (state, instance, nullptr, nullptr, 0, features());
            lilv_state_free (state);
            applied = true;
        }
        break;
    }

    lilv_nodes_free (presets);
    lilv_node_free (labelProperty);
    lilv_node_free (presetClass);
    return applied;
}

std::pair<std::string, std::string> Lv2Host::firstUi() const
{
    std::pair<std::string, std::string> found;
    LilvUIs* uis = lilv_plugin_get_uis (plugin);
    LILV_FOREACH (uis, i, uis)
    {
        const LilvUI* ui = lilv_uis_get (uis, i);
        if (char* path = lilv_file_uri_parse (lilv_node_as_uri (lilv_ui_get_binary_uri (ui)), nullptr))
        {
            found = {lilv_node_as_uri (lilv_ui_get_uri (ui)), path};
            lilv_free (path);
        }
        break;
    }
    lilv_uis_free (uis);
    return found;
}

LV2_URID Lv2Host::map (const std::string& uri)
{
    const std::lock_guard<std::mutex> guard (uridLock);
    const auto found = std::find (uris.begin(), uris.end(), uri);
    if (found != uris.end())
        return (LV2_URID)(found - uris.begin()) + 1;
    uris.push_back (uri);
    return (LV2_URID)uris.size();
}

std::string Lv2Host::unmap (LV2_URID urid)
{
    const std::lock_guard<std::mutex> guard (uridLock);
    return urid >= 1 && urid <= uris.size() ? uris[urid - 1] : std::string();
}

LV2_URID Lv2Host::mapCallback (LV2_URID_Map_Handle handle, const char* uri)
{
    return static_cast<Lv2Host*> (handle)->map (uri);
}

const char* Lv2Host::unmapCallback (LV2_URID_Unmap_Handle handle, LV2_URID urid)
{
    auto& host = *static_cast<Lv2Host*> (handle);
    const std::lock_guard<std::mutex> guard (host.uridLock);
    return urid >= 1 && urid <= host.uris.size() ? host.uris[urid - 1].c_str() : nullptr;
}
