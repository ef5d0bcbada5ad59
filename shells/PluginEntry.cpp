#include "processor/OrvoProcessor.h"

// The framework's wrappers (VST3 and standalone) create every instance through this entry.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new OrvoProcessor();
}
