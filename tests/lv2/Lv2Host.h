#pragma once

#include <lilv/lilv.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// A small LV2 host of its own on lilv, free of any framework code, that drives a plug-in the way
// Linux hosts do: control ports by symbol, stereo or mono audio ports, the latency and enabled
// ports, presets applied as port values and the state interface.
class Lv2Host
{
public:
    struct Stereo
    {
        std::vector<float> left, right;
    };

    // One state property as the state interface hands it over.
    struct Property
    {
        std::string key;
        std::string type;
        std::vector<char> value;
    };

    // How the host passes its block lengths: 4-byte atom:Int options (jalv, Ardour), 8-byte
    // atom:Long ones (Audacity) or no options at all.
    enum class BlockOptions
    {
        int32,
        int64,
        none
    };

    // `channels` 1 leaves the second audio pair unconnected, as a mono host may.
    Lv2Host (const std::string& bundleDir, const std::string& pluginUri, double sampleRate,
             uint32_t maxBlockLength, BlockOptions blockOptions = BlockOptions::int32, int channels = 2);
    ~Lv2Host();
    Lv2Host (const Lv2Host&) = delete;
    Lv2Host& operator= (const Lv2Host&) = delete;

    bool isReady() const { return instance != nullptr; }

    // The control input ports by symbol, with the values the host holds for them.
    std::map<std::string, float>& controls() { return controlValues; }
    void setControl (const std::string& symbol, float value) { controlValues.at (symbol) = value; }
    void setEnabled (bool on) { enabled = on ? 1.0f : 0.0f; }

    // Runs the plug-in over the whole input in blocks of at most blockLength samples; the right
    // channel is ignored (and comes back empty) when the second pair is not connected.
    Stereo process (const Stereo& input, uint32_t blockLength);

    // One run of `length` samples on whatever the audio buffers hold, for counting what run does.
    void runOnce (uint32_t length);

    // As a host that keeps one instance for several renders: deactivate, connect the control
    // ports to a new array holding the same values (change them with setControl before
    // activate), activate again.
    void deactivateAndReconnectControls();
    void activate() { lilv_instance_activate (instance); }

    int reportedLatency() const { return (int)latency; }

    std::vector<Property> saveState();
    int restoreState (const std::vector<Property>& properties);
    // Applies a preset of the bundle by its label as hosts do: its port values into the controls.
    bool applyPreset (const std::string& label);

    LV2_URID map (const std::string& uri);
    std::string unmap (LV2_URID urid);

    // What a UI of the plug-in needs from its host.
    LV2_Handle pluginHandle() const { return lilv_instance_get_handle (instance); }
    const LV2_Feature* const* features() const { return featureList.data(); }
    // The first UI the bundle declares: its URI and the path of its binary, or empty texts.
    std::pair<std::string, std::string> firstUi() const;
    // The symbol of the port with this index, or an empty text.
    std::string portSymbol (uint32_t index) const;

private:
    static LV2_URID mapCallback (LV2_URID_Map_Handle handle, const char* uri);
    static const char* unmapCallback (LV2_URID_Unmap_Handle handle, LV2_URID urid);
    static void setPortValue (const char* symbol, void* host, const void* value, uint32_t size,
                              uint32_t type);

    void connectPorts (int channels);

    std::mutex uridLock;
    std::deque<std::string> uris; // URID n is uris[n - 1]; a deque keeps unmapped texts in place

    LV2_URID_Map uridMap{this, mapCallback};
    LV2_URID_Unmap uridUnmap{this, unmapCallback};
    int32_t maxBlock = 0;
    int64_t maxBlockLong = 0;
    std::vector<LV2_Options_Option> options;
    LV2_Feature mapFeature{LV2_URID__map, &uridMap};
    LV2_Feature unmapFeature{LV2_URID__unmap, &uridUnmap};
    LV2_Feature optionsFeature{LV2_OPTIONS__options, nullptr};
    LV2_Feature boundedFeature{LV2_BUF_SIZE__boundedBlockLength, nullptr};
    std::vector<const LV2_Feature*> featureList;

    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    LilvInstance* instance = nullptr;

    std::map<std::string, float> controlValues; // a map keeps each value's address
    std::vector<float> blockIn[2], blockOut[2];
    float latency = 0.0f, enabled = 1.0f;
};
