#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// A deterministic sung phrase for the demo and the tests: a glottal source through a cascade of
// formant resonators, as a vocal tract shapes it, with vibrato, glides between notes and a melody
// in A minor.
struct DemoPhrase
{
    static constexpr double sampleRate = 44100.0;
    static constexpr int keyTonic = 9; // A
    static constexpr bool keyIsMajor = false;

    // Mono, at `sampleRate`, peaking at -6 dBFS.
    static juce::AudioBuffer<float> generate();

    // Writes the phrase as a 24-bit mono WAV file.
    static juce::Result writeWav (const juce::File& file);
};
