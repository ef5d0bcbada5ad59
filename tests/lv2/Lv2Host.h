#pragma once

#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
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
// Linux hosts do: stereo audio ports, patch:Set messages on the atom control input, the latency,
// enabled and free-wheeling ports, presets and the state interface.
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

    Lv2Host (const std::string& bundleDir, const std::string& pluginUri, double sampleRate,
             uint32_t maxBlockLength);
    ~Lv2Host();
    Lv2Host (const Lv2Host&) = delete;
    Lv2Host& operator= (const Lv2Host&) = delete;

    bool isReady() const { return instance != nullptr; }

    // Queues a patch:Set of one parameter, in the parameter's own units, for the next block.
    void setParameter (const std::string& parameterUri, float value);
    void setEnabled (bool on) { enabled = on ? 1.0f : 0.0f; }

    // Runs the plug-in over the whole input in blocks of at most blockLength samples.
    Stereo process (const Stereo& input, uint32_t blockLength);

    int reportedLatency() const { return (int)latency; }

    // The last value of each parameter the plug-in announced on its atom output, by parameter URI.
    const std::map<std::string, float>& announcedParameters() const { return announced; }
    void forgetAnnouncedParameters() { announced.clear(); }

    std::vector<Property> saveState();
    int restoreState (const std::vector<Property>& properties);
    bool applyPreset (const std::string& label);

    LV2_URID map (const std::string& uri);
    std::string unmap (LV2_URID urid);

    // What a UI of the plug-in needs from its host.
    LV2_Handle pluginHandle() const { return lilv_instance_get_handle (instance); }
    const LV2_Feature* const* features() const { return featureList.data(); }
    // The first UI the bundle declares: its URI and the path of its binary, or empty texts.
    std::pair<std::string, std::string> firstUi() const;

private:
    static LV2_URID mapCallback (LV2_URID_Map_Handle handle, const char* uri);
    static const char* unmapCallback (LV2_URID_Unmap_Handle handle, LV2_URID urid);

    void connectPorts();
    void writeInputSequence();
    void clearOutputSequence();
    void readOutputSequence();

    static constexpr size_t atomCapacity = 1 << 16;

    std::mutex uridLock;
    std::deque<std::string> uris; // URID n is uris[n - 1]; a deque keeps unmapped texts in place

    LV2_URID_Map uridMap{this, mapCallback};
    LV2_URID_Unmap uridUnmap{this, unmapCallback};
    int32_t maxBlock = 0;
    int32_t sequenceSize = (int32_t)atomCapacity;
    std::vector<LV2_Options_Option> options;
    LV2_Feature mapFeature{LV2_URID__map, &uridMap};
    LV2_Feature unmapFeature{LV2_URID__unmap, &uridUnmap};
    LV2_Feature optionsFeature{LV2_OPTIONS__options, nullptr};
    LV2_Feature boundedFeature{LV2_BUF_SIZE__boundedBlockLength, nullptr};
    std::vector<const LV2_Feature*> featureList;

    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    LilvInstance* instance = nullptr;

    std::vector<uint64_t> atomIn, atomOut; // 64-bit words keep the sequences aligned
    LV2_Atom_Forge forge{};
    LV2_URID atomChunk = 0, atomFloat = 0, atomObject = 0, atomUrid = 0;
    LV2_URID patchSet = 0, patchProperty = 0, patchValue = 0;
    std::vector<std::pair<LV2_URID, float>> pendingSets;
    std::map<std::string, float> announced;

    std::vector<float> blockIn[2], blockOut[2];
    float latency = 0.0f, enabled = 1.0f, freeWheeling = 0.0f;
};
