#pragma once

#include "processor/OrvoProcessor.h"

// Parameter values in their own units, read and written as a host would.
inline float plainValue (OrvoProcessor& processor, const char* id)
{
    return processor.getValueTreeState().getRawParameterValue (id)->load();
}

inline void setPlainValue (OrvoProcessor& processor, const char* id, float value)
{
    auto* param = processor.getValueTreeState().getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}
