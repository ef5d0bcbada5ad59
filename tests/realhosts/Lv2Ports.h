#pragma once

#include <string>
#include <vector>

// Orvo.lv2's control inputs as a host reads them from the bundle (through lilv), in port order.
struct Lv2ControlInput
{
    std::string symbol;
    std::string name;
    float defaultValue = 0.0f;
};

std::vector<Lv2ControlInput> orvoControlInputs (const std::string& bundleDir, const std::string& uri);
