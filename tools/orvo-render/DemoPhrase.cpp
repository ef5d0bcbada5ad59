#include "tools/orvo-render/DemoPhrase.h"

#include "tools/orvo-render/AudioOutput.h"

#include <array>
#include <cmath>
#include <complex>
#include <tuple>

namespace
{
struct Formant
{
    float hz;
    float bandwidthHz;
};

using Vowel = std::array<Formant, 5>;

// Formants of a tenor's "ah", "oh", "eh" and "ee".
const Vowel vowels[] = {
    {{{730.0f, 80.0f}, {1090.0f, 100.0f}, {2440.0f, 140.0f}, {3400.0f, 220.0f}, {4300.0f, 300.0f}}},
    {{{570.0f, 70.0f}, {840.0f, 90.0f}, {2410.0f, 140.0f}, {3300.0f, 220.0f}, {4300.0f, 300.0f}}},
    {{{530.0f, 70.0f}, {1840.0f, 110.0f}, {2480.0f, 140.0f}, {3500.0f, 220.0f}, {4400.0f, 300.0f}}},
    {{{300.0f, 60.0f}, {2200.0f, 120.0f}, {3000.0f, 160.0f}, {3700.0f, 220.0f}, {4500.0f, 300.0f}}},
};

// `vowel` is an index into `vowels`, so it must stay within 0 to 3.
struct SungNote
{
    int midiNote;
    double seconds;
    int vowel;
};

// Time per pitch class A 3, C 2, E 2, D 1, B 1, F 1, G 1: unmistakably A minor.
constexpr SungNote melody[] = {
    {57, 0.5, 0}, {60, 0.5, 1}, {64, 0.5, 2}, {62, 0.5, 0}, {60, 0.5, 3}, {59, 0.5, 1},
    {57, 0.5, 0}, {64, 0.5, 2}, {65, 0.5, 1}, {67, 0.5, 3}, {57, 0.5, 0},
};

constexpr double leadInSeconds = 0.15;
constexpr double tailSeconds = 0.35;
// Glide and vowel morph must both be shorter than every note. Each starts from the previous note's
// full pitch and vowel, so a note that ended in mid-glide would make the next one jump.
constexpr double glideSeconds = 0.06;
constexpr double vowelMorphSeconds = 0.08;
constexpr double vibratoHz = 5.5;
constexpr double vibratoSemitones = 0.2;
constexpr double attackSeconds = 0.04;
constexpr double releaseSeconds = 0.12;
constexpr double highestHarmonicHz = 7000.0;
constexpr float peakLevel = 0.5f;

// Equal temperament around note 69 at 440 Hz; the melody's first note, 57, is an octave lower at
// 220 Hz.
double midiToHz (double note)
{
    return 440.0 * std::pow (2.0, (note - 69.0) / 12.0);
}

// The slope is zero at both ends, so ramps begin and end without a corner. Clamping lets callers
// pass times before or after the ramp.
double smoothStep (double x)
{
    x = juce::jlimit (0.0, 1.0, x);
    return x * x * (3.0 - 2.0 * x);
}

// Where the voice is at one instant: note (with glide), vowel blend and loudness.
struct VoiceState
{
    double note = 0.0;
    Vowel vowel{};
    double level = 0.0;
};

Vowel blend (const Vowel& a, const Vowel& b, double t)
{
    Vowel out{};
    for (size_t i = 0; i < out.size(); ++i)
    {
        out[i].hz = (float)(a[i].hz + (b[i].hz - a[i].hz) * t);
        out[i].bandwidthHz = (float)(a[i].bandwidthHz + (b[i].bandwidthHz - a[i].bandwidthHz) * t);
    }
    return out;
}

double phraseSeconds()
{
    double total = 0.0;
    for (const auto& n : melody)
        total += n.seconds;
    return total;
}

// `t` counts seconds from the first sung sample, without the lead-in.
VoiceState voiceAt (double t)
{
    VoiceState state;
    const double sung = phraseSeconds();
    double start = 0.0;
    for (size_t i = 0; i < std::size (melody); ++i)
    {
        const auto& n = melody[i];
        // The last note also takes any later time, so the loop always finds a note.
        if (t < start + n.seconds || i + 1 == std::size (melody))
        {
            // The first note counts as its own predecessor and starts without a glide.
            const auto& prev = melody[i == 0 ? 0 : i - 1];
            const double into = t - start;
            // At t = 0.53 the second note is 0.03 s old, half the glide, so the pitch is halfway
            // from 57 to 60, at 58.5.
            state.note = prev.midiNote + (n.midiNote - prev.midiNote) * smoothStep (into / glideSeconds);
            state.vowel = blend (vowels[prev.vowel], vowels[n.vowel], smoothStep (into / vowelMorphSeconds));
            break;
        }
        start += n.seconds;
    }

    // Vibrato grows over the first 0.3 s of the phrase, not of each note.
    const double vibratoDepth = vibratoSemitones * smoothStep (t / 0.3);
    state.note += vibratoDepth * std::sin (2.0 * juce::MathConstants<double>::pi * vibratoHz * t);
    // The fades belong to the whole phrase: its 11 notes last 5.5 s, so the release begins at 5.38
    // s and notes in between join without a gap.
    state.level = smoothStep (t / attackSeconds) * smoothStep ((sung - t) / releaseSeconds);
    return state;
}

// One period of a glottal pulse (Rosenberg's shape: the glottis opens over 45 % of the period,
// closes faster over 25 % and stays shut for the rest, an open share usual in singing),
// differentiated as the lips radiate it, as the complex amplitudes of its harmonics. Summing them
// keeps the source free of aliasing. With a shorter open phase the second harmonic, lifted by a
// low first formant, outweighs the fundamental so far that the tracker hears the octave above.
constexpr int sourceHarmonics = 64;
constexpr double openShare = 0.45;
constexpr double closingShare = 0.25;

std::array<std::complex<double>, sourceHarmonics + 1> glottalHarmonics()
{
    constexpr int points = 4096;
    const double pi = juce::MathConstants<double>::pi;
    std::array<std::complex<double>, sourceHarmonics + 1> harmonics{};
    for (int n = 0; n < points; ++n)
    {
        const double t = (double)n / points;
        double flow = 0.0;
        if (t < openShare)
            flow = 0.5 * (1.0 - std::cos (pi * t / openShare));
        else if (t < openShare + closingShare)
            flow = std::cos (0.5 * pi * (t - openShare) / closingShare);
        for (int k = 1; k <= sourceHarmonics; ++k)
            harmonics[(size_t)k] += flow * std::polar (1.0 / points, -2.0 * pi * k * t);
    }
    // Radiation from the lips differentiates the flow: harmonic k times j k.
    for (int k = 1; k <= sourceHarmonics; ++k)
        harmonics[(size_t)k] *= std::complex<double> (0.0, (double)k);
    return harmonics;
}

// A two-pole resonator with unit gain at 0 Hz, one per formant, in a cascade as the vocal tract's
// sections are: the fundamental keeps the level it has below the first formant, as in a real voice.
struct Resonator
{
    double y1 = 0.0;
    double y2 = 0.0;

    double process (double x, const Formant& f, double rate)
    {
        const double pi = juce::MathConstants<double>::pi;
        const double c = -std::exp (-2.0 * pi * f.bandwidthHz / rate);
        const double b = 2.0 * std::exp (-pi * f.bandwidthHz / rate) * std::cos (2.0 * pi * f.hz / rate);
        const double y = (1.0 - b - c) * x + b * y1 + c * y2;
        y2 = y1;
        y1 = y;
        return y;
    }
};
} // namespace

juce::AudioBuffer<float> DemoPhrase::generate()
{
    const double sung = phraseSeconds();
    const int leadIn = (int)(leadInSeconds * sampleRate);
    const int sungSamples = (int)(sung * sampleRate);
    const int total = leadIn + sungSamples + (int)(tailSeconds * sampleRate);

    juce::AudioBuffer<float> buffer (1, total);
    buffer.clear();
    float* out = buffer.getWritePointer (0);

    const auto source = glottalHarmonics();
    std::array<Resonator, std::tuple_size<Vowel>::value> tract{};
    double phase = 0.0;
    for (int i = 0; i < sungSamples; ++i)
    {
        const VoiceState v = voiceAt ((double)i / sampleRate);
        const double f0 = midiToHz (v.note);
        phase = std::fmod (phase + 2.0 * juce::MathConstants<double>::pi * f0 / sampleRate,
                           2.0 * juce::MathConstants<double>::pi);

        double y = 0.0;
        const int harmonics =
            juce::jmin (sourceHarmonics, (int)(juce::jmin (highestHarmonicHz, 0.45 * sampleRate) / f0));
        for (int k = 1; k <= harmonics; ++k)
            y += std::abs (source[(size_t)k]) * std::cos (k * phase + std::arg (source[(size_t)k]));
        y *= v.level;
        for (size_t f = 0; f < tract.size(); ++f)
            y = tract[f].process (y, v.vowel[f], sampleRate);
        out[leadIn + i] = (float)y;
    }

    const float peak = buffer.getMagnitude (0, 0, total);
    if (peak > 0.0f)
        buffer.applyGain (peakLevel / peak);
    return buffer;
}

juce::Result DemoPhrase::writeWav (const juce::File& file)
{
    const auto phrase = generate();
    AudioOutput output;
    const auto opened = output.open (file, sampleRate, 1, 24);
    if (opened.failed())
        return opened;
    const auto written = output.write (phrase, 0, phrase.getNumSamples());
    if (written.failed())
        return written;
    // The target appears only with this commit, so the early returns above leave no half-written
    // WAV under its name.
    return output.commit();
}
