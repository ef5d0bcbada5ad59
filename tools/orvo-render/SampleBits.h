#pragma once

#include <sndfile.h>

// The bits of one of libsndfile's integer PCM subtypes, 0 for any other (float, companded, coded).
inline int integerBitsOf (int subtype) noexcept
{
    switch (subtype)
    {
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_S8:
        return 8;
    case SF_FORMAT_PCM_16:
        return 16;
    case SF_FORMAT_PCM_24:
        return 24;
    case SF_FORMAT_PCM_32:
        return 32;
    default:
        return 0;
    }
}
