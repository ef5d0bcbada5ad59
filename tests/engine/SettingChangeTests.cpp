#include "engine/VoiceEngine.h"
#include "support/ReadableCaseName.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <ostream>
#include <vector>

// A setting that moves must not click: around each change, the energy above 8 kHz stays within
// a few dB of what a steady render at the settings in effect gives. The voice has no harmonics
// above 5 kHz, so a click stands out clearly above 8 kHz.
namespace
{
constexpr double rate = 44100.0;
constexpr double twoPi = 6.283185307179586;
constexpr int blockSize = 512;
constexpr double windowSeconds = 0.01;
constexpr double allowedExcessDb = 3.0;

// A sung 196 Hz note with slow vibrato, harmonics up to 5 kHz falling by 12 dB per octave
// like a glottal source.
std::vector<float> bandLimitedVoice (double seconds)
{
    const int length = (int)(seconds * rate);
    std::vector<float> out ((size_t)length);
    double phase = 0.0;
    for (int i = 0; i < length; ++i)
    {
        double v = 0.0;
        for (int k = 1; k * 196.0 <= 5000.0; ++k)
            v += std::sin (k * phase + 0.4 * k) / (k * k);
        out[(size_t)i] = (float)(0.25 * v);
        phase += twoPi * 196.0 * (1.0 + 0.006 * std::sin (twoPi * 5.0 * i / rate)) / rate;
    }
    return out;
}

using Schedule = std::function<VoiceSettings (double seconds)>;

// The engine's output in the input's timeline (latency removed), with the settings of each
// block taken at its start.
std::vector<float> render (const std::vector<float>& input, const Schedule& settingsAt, int block = blockSize)
{
    VoiceEngine engine;
    const int latency = engine.prepare (rate, 1);
    std::vector<float> out = input;
    for (size_t start = 0; start < out.size(); start += (size_t)block)
    {
        float* channel[] = {out.data() + start};
        engine.process (channel, 1, (int)std::min ((size_t)block, out.size() - start),
                        settingsAt ((double)start / rate));
    }
    return std::vector<float> (out.begin() + latency, out.end());
}

std::vector<float> renderSteady (const std::vector<float>& input, const VoiceSettings& settings)
{
    return render (input, [&] (double) { return settings; });
}

// Level above `cutoffHz` in dB, per window of `windowSeconds`, through an 8th-order Butterworth
// high-pass.
std::vector<double> highBandDb (const std::vector<float>& x, double cutoffHz = 8000.0)
{
    struct Section
    {
        double b0, b1, b2, a1, a2, s1 = 0.0, s2 = 0.0;
    };
    std::vector<Section> sections;
    const double w0 = twoPi * cutoffHz / rate, cs = std::cos (w0), sn = std::sin (w0);
    for (const double q : {0.5098, 0.6013, 0.9000, 2.5629})
    {
        const double alpha = sn / (2.0 * q), a0 = 1.0 + alpha;
        sections.push_back ({(1.0 + cs) / 2.0 / a0, -(1.0 + cs) / a0, (1.0 + cs) / 2.0 / a0, -2.0 * cs / a0,
                             (1.0 - alpha) / a0});
    }

    const int window = (int)(windowSeconds * rate);
    std::vector<double> levels;
    double energy = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        double v = x[i];
        for (auto& s : sections)
        {
            const double y = s.b0 * v + s.s1;
            s.s1 = s.b1 * v - s.a1 * y + s.s2;
            s.s2 = s.b2 * v - s.a2 * y;
            v = y;
        }
        energy += v * v;
        if ((i + 1) % (size_t)window == 0)
        {
            levels.push_back (10.0 * std::log10 (energy / window + 1e-20));
            energy = 0.0;
        }
    }
    return levels;
}

// The largest amount by which a window of `changing` exceeds its reference level, from
// `fromSeconds` on.
double worstExcessDb (const std::vector<double>& changing, const std::function<double (size_t)>& referenceAt,
                      double fromSeconds)
{
    double worst = -1e9;
    for (auto w = (size_t)(fromSeconds / windowSeconds); w < changing.size(); ++w)
        worst = std::max (worst, changing[w] - referenceAt (w));
    return worst;
}

// Steady renders at a rising grid of values of one setting, and the highest level among those
// whose value lies in [lo, hi], widened to the grid values next to it on either side.
struct SteadyGrid
{
    std::vector<double> values;
    std::vector<std::vector<double>> levels;

    double highestBetween (double lo, double hi, size_t w) const
    {
        double highest = -1e9;
        for (size_t j = 0; j < values.size(); ++j)
        {
            const bool wellBelow = j + 1 < values.size() && values[j + 1] <= lo;
            const bool wellAbove = j > 0 && values[j - 1] >= hi;
            if (!wellBelow && !wellAbove && w < levels[j].size())
                highest = std::max (highest, levels[j][w]);
        }
        return highest;
    }
};

constexpr double latencySeconds = 2052.0 / rate;
constexpr double blockSeconds = blockSize / rate;
constexpr double changeAt = 0.3;
constexpr double changeBackAt = 0.7;
constexpr double renderSeconds = 1.15;

// Drive in percent against time in seconds.
struct DriveCase
{
    const char* name;
    double (*percentAt) (double seconds);
};

void PrintTo (const DriveCase& c, std::ostream* out)
{
    *out << c.name;
}

class DriveChange : public testing::TestWithParam<DriveCase>
{
};

TEST_P (DriveChange, HighBandStaysWithinTheSteadyRendersOfTheDrivesInEffect)
{
    const auto input = bandLimitedVoice (renderSeconds);
    const auto percentAt = GetParam().percentAt;
    const auto changing = highBandDb (render (input,
                                              [&] (double t)
                                              {
                                                  VoiceSettings s;
                                                  s.drive = (float)(percentAt (t) / 100.0);
                                                  return s;
                                              }));

    // More drive gives more high band, so the steady renders around the drives in effect
    // bound a clean change.
    SteadyGrid grid;
    for (int percent = 0; percent <= 50; percent += 5)
    {
        VoiceSettings s;
        s.drive = (float)percent / 100.0f;
        grid.values.push_back (percent);
        grid.levels.push_back (highBandDb (renderSteady (input, s)));
    }
    // The drive acts on the delayed signal, so a window shows the settings of one latency
    // later, give or take a block, and the 20 ms smoother trails them by up to 0.1 s.
    auto referenceAt = [&] (size_t w)
    {
        const double t = (double)w * windowSeconds + latencySeconds;
        double lo = 1e9, hi = -1e9;
        for (double u = t - 0.1 - blockSeconds; u <= t + windowSeconds + blockSeconds; u += 0.001)
        {
            lo = std::min (lo, percentAt (u));
            hi = std::max (hi, percentAt (u));
        }
        return grid.highestBetween (lo, hi, w);
    };
    EXPECT_LT (worstExcessDb (changing, referenceAt, changeAt - 0.1), allowedExcessDb) << GetParam().name;
}

// Host automation: one value per block, in whole percent.
double rampPercent (double t, double from, double to)
{
    const double k = std::clamp ((t - changeAt) / (39.0 * blockSeconds), 0.0, 1.0);
    return std::round (from + (to - from) * k);
}

INSTANTIATE_TEST_SUITE_P (Moves, DriveChange,
                          testing::Values (DriveCase{"10 to 50 % over 39 blocks",
                                                     [] (double t) { return rampPercent (t, 10.0, 50.0); }},
                                           DriveCase{"50 to 10 % over 39 blocks",
                                                     [] (double t) { return rampPercent (t, 50.0, 10.0); }},
                                           DriveCase{
                                               "0 to 30 % and back", [] (double t)
                                               { return t >= changeAt && t < changeBackAt ? 30.0 : 0.0; }}),
                          ReadableCaseName());

// Settings `from` until changeAt, `to` until changeBackAt, then `from` again.
struct FormantCase
{
    const char* name;
    VoiceSettings from;
    VoiceSettings to;
};

double formantRatioOf (const VoiceSettings& s)
{
    return std::pow (2.0, (s.formant + (s.link ? s.pitch : 0.0f)) / 12.0);
}

void PrintTo (const FormantCase& c, std::ostream* out)
{
    *out << c.name;
}

class FormantChange : public testing::TestWithParam<FormantCase>
{
};

TEST_P (FormantChange, HighBandStaysWithinTheSteadyRendersOfTheRatiosInEffect)
{
    const auto& c = GetParam();
    const auto input = bandLimitedVoice (renderSeconds);
    auto settingsAt = [&] (double t) { return t >= changeAt && t < changeBackAt ? c.to : c.from; };
    const auto changing = highBandDb (render (input, settingsAt));

    // Steady renders along the ratio's path, finely near 1, where raising the formant starts.
    const double fromSemitones = 12.0 * std::log2 (formantRatioOf (c.from));
    const double toSemitones = 12.0 * std::log2 (formantRatioOf (c.to));
    SteadyGrid grid;
    for (const double magnitude :
         {0.0, 0.05, 0.1, 0.2, 0.35, 0.5, 0.75, 1.0, 1.5, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0})
        for (const double semitones : {-magnitude, magnitude})
            if (semitones >= std::min (fromSemitones, toSemitones) - 1e-9 &&
                semitones <= std::max (fromSemitones, toSemitones) + 1e-9 &&
                (grid.values.empty() || semitones > grid.values.back()))
            {
                VoiceSettings s = c.from;
                s.link = false;
                s.formant = (float)semitones;
                grid.values.push_back (semitones);
                grid.levels.push_back (highBandDb (renderSteady (input, s)));
            }
    std::vector<size_t> order (grid.values.size());
    for (size_t j = 0; j < order.size(); ++j)
        order[j] = j;
    std::sort (order.begin(), order.end(),
               [&] (size_t a, size_t b) { return grid.values[a] < grid.values[b]; });
    SteadyGrid sorted;
    for (const size_t j : order)
    {
        sorted.values.push_back (grid.values[j]);
        sorted.levels.push_back (grid.levels[j]);
    }

    // The ratio glides with 20 ms; a window holds grains made over the following 5 to 35 ms,
    // which read input from about 15 ms before that.
    auto semitonesAt = [&] (double t)
    {
        const double target = t >= changeAt && t < changeBackAt ? toSemitones : fromSemitones;
        const double rFrom = std::pow (2.0, fromSemitones / 12.0), rTo = std::pow (2.0, toSemitones / 12.0);
        double r = rFrom;
        if (t >= changeAt)
            r = rTo + (rFrom - rTo) * std::exp (-(std::min (t, changeBackAt) - changeAt) / 0.02);
        if (t >= changeBackAt)
            r = rFrom + (r - rFrom) * std::exp (-(t - changeBackAt) / 0.02);
        (void)target;
        return 12.0 * std::log2 (r);
    };
    auto referenceAt = [&] (size_t w)
    {
        const double t = (double)w * windowSeconds;
        double lo = 1e9, hi = -1e9;
        for (double u = t - 0.015; u <= t + windowSeconds + 0.045; u += 0.001)
        {
            lo = std::min (lo, semitonesAt (u));
            hi = std::max (hi, semitonesAt (u));
        }
        return sorted.highestBetween (lo, hi, w);
    };
    EXPECT_LT (worstExcessDb (changing, referenceAt, changeAt - 0.1), allowedExcessDb) << c.name;
}

VoiceSettings shifted (float pitch, float formant, bool link)
{
    VoiceSettings s;
    s.pitch = pitch;
    s.formant = formant;
    s.link = link;
    return s;
}

INSTANTIATE_TEST_SUITE_P (
    Moves, FormantChange,
    testing::Values (
        FormantCase{"LINK on and off with PITCH +7", shifted (7.0f, 0.0f, false), shifted (7.0f, 0.0f, true)},
        FormantCase{"FORMANT 0 to +5 and back with PITCH +7", shifted (7.0f, 0.0f, false),
                    shifted (7.0f, 5.0f, false)},
        FormantCase{"FORMANT 0 to +5 and back", shifted (0.0f, 0.0f, false), shifted (0.0f, 5.0f, false)},
        FormantCase{"FORMANT +5 to -5 and back", shifted (0.0f, 5.0f, false), shifted (0.0f, -5.0f, false)}),
    ReadableCaseName());

// A redesign of the formant low-pass starts from the state the new design would hold, rebuilt
// from the input: a state carried over from the old design rings at the new cutoff, which the
// raised grains put out near 16 kHz, where this voice has nothing. Long host blocks let the
// ratio move further between redesigns, so the carried state is further off.
struct RedesignCase
{
    int block;
    int channels;
};

void PrintTo (const RedesignCase& c, std::ostream* out)
{
    *out << c.channels << " channel(s) in blocks of " << c.block;
}

class FormantRedesign : public testing::TestWithParam<RedesignCase>
{
};

// Each channel's output above 12 kHz, the same voice in every channel.
std::vector<std::vector<double>> bandAboveTwelveKHz (const std::vector<float>& voice,
                                                     const Schedule& settingsAt, int block, int channels)
{
    VoiceEngine engine;
    const int latency = engine.prepare (rate, channels);
    std::vector<std::vector<float>> out ((size_t)channels, voice);
    for (size_t start = 0; start < voice.size(); start += (size_t)block)
    {
        std::vector<float*> pointers;
        for (auto& channel : out)
            pointers.push_back (channel.data() + start);
        engine.process (pointers.data(), channels, (int)std::min ((size_t)block, voice.size() - start),
                        settingsAt ((double)start / rate));
    }
    std::vector<std::vector<double>> levels;
    for (const auto& channel : out)
        levels.push_back (
            highBandDb (std::vector<float> (channel.begin() + latency, channel.end()), 12000.0));
    return levels;
}

double loudestAfterTheStart (const std::vector<double>& levels)
{
    return *std::max_element (levels.begin() + 10, levels.end());
}

TEST_P (FormantRedesign, RaisedFormantMovingLeavesNoRingingAtTheCutoff)
{
    const auto& c = GetParam();
    const auto input = bandLimitedVoice (renderSeconds);
    auto formantOf = [] (float semitones)
    {
        VoiceSettings s;
        s.formant = semitones;
        return s;
    };

    double steady = -1e9;
    for (const float semitones : {2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f})
        for (const auto& levels : bandAboveTwelveKHz (
                 input, [&] (double) { return formantOf (semitones); }, c.block, c.channels))
            steady = std::max (steady, loudestAfterTheStart (levels));

    const auto moving = bandAboveTwelveKHz (
        input, [&] (double t) { return formantOf (t >= changeAt && t < changeBackAt ? 7.0f : 2.0f); },
        c.block, c.channels);
    for (size_t channel = 0; channel < moving.size(); ++channel)
        EXPECT_LT (loudestAfterTheStart (moving[channel]), steady + allowedExcessDb) << "channel " << channel;
}

INSTANTIATE_TEST_SUITE_P (Hosts, FormantRedesign,
                          testing::Values (RedesignCase{512, 1}, RedesignCase{2048, 1},
                                           RedesignCase{2048, 2}),
                          ReadableCaseName());

// The formant low-pass runs only while a grain can read its output, and rebuilds its history when
// one first can again: the output stays that of a filter that never rests. The voice carries
// noise up to the rate's limit, where a filtered history that differed would show.
struct LowpassRestCase
{
    const char* name;
    VoiceSettings from;
    VoiceSettings to;
    // How long `to` holds from changeAt on, before `from` returns.
    double toSeconds;
    int block;
    int channels;
};

void PrintTo (const LowpassRestCase& c, std::ostream* out)
{
    *out << c.name << ", " << c.channels << " channel(s) in blocks of " << c.block;
}

class LowpassRest : public testing::TestWithParam<LowpassRestCase>
{
};

std::vector<std::vector<float>> renderChannels (const std::vector<std::vector<float>>& input,
                                                const Schedule& settingsAt, int block, bool lowpassAlways)
{
    VoiceEngine engine;
    engine.runLowpassAlways (lowpassAlways);
    engine.prepare (rate, (int)input.size());
    auto out = input;
    const size_t length = input[0].size();
    for (size_t start = 0; start < length; start += (size_t)block)
    {
        std::vector<float*> pointers;
        for (auto& channel : out)
            pointers.push_back (channel.data() + start);
        engine.process (pointers.data(), (int)out.size(), (int)std::min ((size_t)block, length - start),
                        settingsAt ((double)start / rate));
    }
    return out;
}

TEST_P (LowpassRest, OutputStaysThatOfAFilterThatNeverRests)
{
    const auto& c = GetParam();
    const auto voice = bandLimitedVoice (renderSeconds);
    std::vector<std::vector<float>> input ((size_t)c.channels, voice);
    uint32_t noise = 7;
    for (auto& channel : input)
        for (float& x : channel)
        {
            noise = noise * 1664525u + 1013904223u;
            x += 0.05f * ((float)(noise >> 8) / 8388608.0f - 1.0f);
        }
    auto settingsAt = [&] (double t) { return t >= changeAt && t < changeAt + c.toSeconds ? c.to : c.from; };

    const auto resting = renderChannels (input, settingsAt, c.block, false);
    const auto running = renderChannels (input, settingsAt, c.block, true);
    for (size_t channel = 0; channel < running.size(); ++channel)
    {
        double peak = 0.0, worst = 0.0;
        for (size_t i = 0; i < running[channel].size(); ++i)
        {
            peak = std::max (peak, (double)std::fabs (running[channel][i]));
            worst = std::max (worst, (double)std::fabs (resting[channel][i] - running[channel][i]));
        }
        ASSERT_GT (peak, 0.1) << "channel " << channel;
        EXPECT_LT (20.0 * std::log10 (worst / peak + 1e-30), -100.0) << "channel " << channel;
    }
}

VoiceSettings snappedWithLink()
{
    VoiceSettings s;
    s.mode = VoiceMode::snap;
    s.link = true;
    return s;
}

INSTANTIATE_TEST_SUITE_P (
    Moves, LowpassRest,
    testing::Values (
        LowpassRestCase{"FORMANT 0 to +5 and back with PITCH +7", shifted (7.0f, 0.0f, false),
                        shifted (7.0f, 5.0f, false), 0.4, blockSize, 1},
        LowpassRestCase{"LINK on and off with PITCH +7", shifted (7.0f, 0.0f, false),
                        shifted (7.0f, 0.0f, true), 0.4, 37, 2},
        LowpassRestCase{"FORMANT +5 to 0 and back with PITCH +7", shifted (7.0f, 5.0f, false),
                        shifted (7.0f, 0.0f, false), 0.7, blockSize, 2},
        // Too small a move for a redesign: the filter rests for less than the ring holds.
        LowpassRestCase{"FORMANT +0.03 to -0.03 for 50 ms and back with PITCH +7",
                        shifted (7.0f, 0.03f, false), shifted (7.0f, -0.03f, false), 0.05, 64, 1},
        LowpassRestCase{"FORMANT -5 to +5 and back", shifted (0.0f, -5.0f, false),
                        shifted (0.0f, 5.0f, false), 0.4, 4096, 9},
        LowpassRestCase{"SNAP with LINK", snappedWithLink(), snappedWithLink(), 0.0, blockSize, 1}),
    ReadableCaseName());
} // namespace
