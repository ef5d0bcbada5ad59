/*
 * Loads a single LV2 bundle into a lilv world of its own, finds the plugin by URI and copies out
 * the symbol, name and default of each port that is both a control and an input. The results are
 * plain strings and floats, so they stay valid after the world is freed on return.
 */
#include "Lv2Ports.h"

#include <lilv/lilv.h>

#include <cmath>
#include <memory>

std::vector<Lv2ControlInput> orvoControlInputs (const std::string& bundleDir, const std::string& uri)
{
    std::vector<Lv2ControlInput> inputs;
    // Declared before the nodes so that it is destroyed after them; lilv nodes must not outlive
    // their world.
    const std::unique_ptr<LilvWorld, decltype (&lilv_world_free)> world (lilv_world_new(), lilv_world_free);
    const auto node = [&world] (const std::string& u)
    {
        return std::unique_ptr<LilvNode, decltype (&lilv_node_free)> (lilv_new_uri (world.get(), u.c_str()),
                                                                      lilv_node_free);
    };
    // The trailing slash is needed: lilv expects a bundle URI to name a directory.
    const auto bundle = std::unique_ptr<LilvNode, decltype (&lilv_node_free)> (
        lilv_new_file_uri (world.get(), nullptr, (bundleDir + "/").c_str()), lilv_node_free);
    lilv_world_load_bundle (world.get(), bundle.get());

    const auto pluginUri = node (uri);
    const LilvPlugin* plugin =
        lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world.get()), pluginUri.get());
    if (plugin == nullptr)
        return inputs;
    const auto control = node (LILV_URI_CONTROL_PORT);
    const auto input = node (LILV_URI_INPUT_PORT);
    const uint32_t count = lilv_plugin_get_num_ports (plugin);
    // A port without a default is left as NaN, which becomes 0 below.
    std::vector<float> defaults (count, NAN);
    lilv_plugin_get_port_ranges_float (plugin, nullptr, nullptr, defaults.data());
    for (uint32_t i = 0; i < count; ++i)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index (plugin, i);
        if (!lilv_port_is_a (plugin, port, control.get()) || !lilv_port_is_a (plugin, port, input.get()))
            continue;
        // The caller owns the name node and must free it, while the symbol node belongs to the
        // port and must not be freed.
        LilvNode* name = lilv_port_get_name (plugin, port);
        inputs.push_back ({lilv_node_as_string (lilv_port_get_symbol (plugin, port)),
                           lilv_node_as_string (name), std::isnan (defaults[i]) ? 0.0f : defaults[i]});
        lilv_node_free (name);
    }
    return inputs;
}
