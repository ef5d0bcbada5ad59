#pragma once

#include "processor/OrvoProcessor.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

namespace fuzzSupport
{
// Once per process: a private HOME, removed at exit, and the message manager, whose thread is the
// calling one.
void initialise();

// A processor away from its defaults (a factory program with edited values), so that a restore
// that changed anything at all, or only part of the state, shows in the saved bytes.
void editAwayFromDefaults (OrvoProcessor& processor);

std::vector<char> savedState (OrvoProcessor& processor);

// Stops the fuzzer with a message when a promise does not hold.
void require (bool condition, const char* what);

// Every parameter finite and inside its range, the program a factory index.
void requireSaneParameters (OrvoProcessor& processor);
} // namespace fuzzSupport
