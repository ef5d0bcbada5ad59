#include "tools/orvo-render/AudioOutput.h"

#include "tools/orvo-render/WavFloatHeader.h"

#include <algorithm>
#include <cmath>

namespace
{
// The smallest depth of the format that holds the wanted one (FLAC has no 8 bits), else its largest.
int bitDepthFor (juce::AudioFormat& format, int wanted)
{
    auto depths = format.getPossibleBitDepths();
    depths.sort();
    for (const int depth : depths)
        if (depth >= wanted)
            return depth;
    return depths.isEmpty() ? wanted : depths.getLast();
}

// The format's own default when it names one (FLAC), else its best quality (Ogg Vorbis).
int qualityIndexFor (juce::AudioFormat& format)
{
    const auto options = format.getQualityOptions();
    for (int i = 0; i < options.size(); ++i)
        if (options[i].containsIgnoreCase ("default"))
            return i;
    return juce::jmax (0, options.size() - 1);
}
// Rounded at the file's own depth, half away from zero as std::round does, and placed in the top
// bits, as the writers expect. Samples read from a file of that depth come back exactly. A float
// times a power of two plus one half is exact in double, so truncating it rounds; at most 32 bits,
// every value fits an int. One loop without calls, which the compiler vectorises.
void toFullScaleInts (const float* in, int* out, int count, int bits)
{
    const double scale = std::ldexp (1.0, bits - 1);
    const auto shift = (int)std::ldexp (1.0, 32 - bits);
    for (int i = 0; i < count; ++i)
    {
        const double y = std::min (scale - 1.0, std::max (-scale, (double)in[i] * scale));
        out[i] = (int)(y + std::copysign (0.5, y)) * shift;
    }
}
} // namespace

AudioOutput::AudioOutput()
{
    formats.registerBasicFormats();
}

juce::AudioFormat* AudioOutput::formatFor (const juce::File& target)
{
    return formats.findFormatForFileExtension (target.getFileExtension());
}

std::unique_ptr<juce::AudioFormatWriter> createAudioWriter (juce::AudioFormat& format,
                                                            std::unique_ptr<juce::OutputStream>& stream,
                                                            double sampleRate, int numChannels,
                                                            int bitsPerSample, int qualityIndex)
{
#if JUCE_MAJOR_VERSION >= 8
    auto options = juce::AudioFormatWriterOptions{}
                       .withSampleRate (sampleRate)
                       .withNumChannels (numChannels)
                       .withBitsPerSample (bitsPerSample)
                       .withQualityOptionIndex (qualityIndex);
    // Version 7 wrote 32-bit WAV samples as floating point (and AIFF ones as integers); keep it so.
    if (bitsPerSample == 32 && dynamic_cast<juce::WavAudioFormat*> (&format) != nullptr)
        options = options.withSampleFormat (juce::AudioFormatWriterOptions::SampleFormat::floatingPoint);
    return format.createWriterFor (stream, options);
#else
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (
        stream.get(), sampleRate, (unsigned int)numChannels, bitsPerSample, {}, qualityIndex));
    if (writer != nullptr)
        stream.release();
    return writer;
#endif
}

juce::Result AudioOutput::checkFormat (const juce::File& target)
{
    if (target.isDirectory())
        return StagedFile::cannotWrite (target, "it is a folder");
    AudioOutput probe;
    if (probe.formatFor (target) != nullptr)
        return juce::Result::ok();
    const juce::String extensions = "use .wav, .aiff, .flac or .ogg";
    if (target.getFileExtension().isEmpty())
        return StagedFile::cannotWrite (target, "no extension to choose the format by (" + extensions + ")");
    return StagedFile::cannotWrite (target, "unknown format \"" + target.getFileExtension() + "\" (" +
                                                extensions + ")");
}

juce::Result AudioOutput::open (const juce::File& target, double sampleRate, int numChannels, int bitDepth)
{
    auto* format = formatFor (target);
    if (format == nullptr)
        return checkFormat (target);

    staged = std::make_unique<StagedFile> (target);
    const auto opened = staged->open();
    if (opened.failed())
        return opened;

    std::unique_ptr<juce::OutputStream> stream = staged->releaseStream();
    const int bits = bitDepthFor (*format, bitDepth);
    writer = createAudioWriter (*format, stream, sampleRate, numChannels, bits, qualityIndexFor (*format));
    if (writer == nullptr)
        return StagedFile::cannotWrite (target, format->getFormatName() + " cannot store " +
                                                    juce::String (numChannels) + " channels at " +
                                                    juce::String (sampleRate) + " Hz, " +
                                                    juce::String (bits) + " bits");
    bitsPerSample = bits;
    floatWav = writer->isFloatingPoint() && dynamic_cast<juce::WavAudioFormat*> (format) != nullptr;
    return juce::Result::ok();
}

juce::Result AudioOutput::write (const juce::AudioBuffer<float>& buffer, int start, int numSamples)
{
    if (numSamples <= 0)
        return juce::Result::ok();

    const int channels = buffer.getNumChannels();
    scratch.resize ((size_t)channels);
    std::vector<const int*> sources ((size_t)channels + 1, nullptr);
    for (int c = 0; c < channels; ++c)
    {
        const float* in = buffer.getReadPointer (c, start);
        if (writer->isFloatingPoint())
        {
            // Floating-point writers take their floats through the integer interface.
            sources[(size_t)c] = reinterpret_cast<const int*> (in);
            continue;
        }
        auto& ints = scratch[(size_t)c];
        ints.resize ((size_t)juce::jmax (numSamples, (int)ints.size()));
        toFullScaleInts (in, ints.data(), numSamples, bitsPerSample);
        sources[(size_t)c] = ints.data();
    }

    if (!writer->write (sources.data(), numSamples))
        return StagedFile::cannotWrite (staged->getTarget(), "the disk refused the data");
    return juce::Result::ok();
}

juce::Result AudioOutput::commit()
{
    writer.reset();
    if (floatWav)
        if (auto r = WavFloatHeader::complete (staged->getStagedFile()); r.failed())
            return StagedFile::cannotWrite (staged->getTarget(), r.getErrorMessage());
    return staged->commit();
}
