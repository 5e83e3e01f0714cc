// Image files: the formats the host writes (PNG, EXR, TIFF), what each holds,
// and the choice of writer (formats.h). Reading goes through the image
// library (library.h).
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <thread>

#include "core/names.h"
#include "image/formats.h"

namespace tqhost {

namespace {

enum class Format { Png, Exr, Tiff, None };

std::string lowered(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

Format formatNamed(const std::string& name) {
    const std::string lower = lowered(name);
    if (lower == "png") return Format::Png;
    if (lower == "exr") return Format::Exr;
    if (lower == "tif" || lower == "tiff") return Format::Tiff;
    return Format::None;
}

std::string unknownFormat(const std::string& shown) {
    return "unknown output format '" + shown + "' (the formats are exr, png, tif and tiff)";
}

// What an EXR channel holds for a precision: 8 and 16 bits go to half.
Precision inExr(Precision p) { return p == Precision::UInt8 || p == Precision::UInt16 ? Precision::Half : p; }

// Writes `channels` of `pixels` in `format`: each channel at its own
// precision (`perChannel`, EXR only) or all at the widest.
void writeAs(Format format, const std::string& path, const Pixels& pixels, const std::vector<ImageChannel>& channels,
             bool perChannel, int threads) {
    Precision widest = Precision::UInt8;
    for (const ImageChannel& c : channels) widest = std::max(widest, c.precision);
    switch (format) {
    case Format::Png: return writePng(path, pixels, widest == Precision::UInt16, threads);
    case Format::Tiff: return writeTiff(path, pixels, widest, threads);
    case Format::Exr: {
        std::vector<ExrChannel> exr;
        const size_t pixelBytes = sizeof(float) * pixels.channels;
        for (size_t i = 0; i < channels.size(); ++i) {
            ExrChannel c;
            c.name = channels[i].name;
            c.precision = inExr(perChannel ? channels[i].precision : widest);
            c.base = reinterpret_cast<const char*>(pixels.values + i);
            c.xStride = pixelBytes;
            c.yStride = pixelBytes * pixels.width;
            exr.push_back(std::move(c));
        }
        return writeExr(path, pixels.width, pixels.height, exr, threads);
    }
    case Format::None: break;
    }
}

Pixels pixelsOf(int width, int height, const std::vector<ImageChannel>& channels, const float* values) {
    Pixels p;
    p.width = width;
    p.height = height;
    p.channels = static_cast<int>(channels.size());
    p.values = values;
    for (size_t i = 0; i < channels.size(); ++i)
        if (channels[i].name == "A") p.alpha = static_cast<int>(i);
    return p;
}

}  // namespace

void writeImage(const Image& image, const std::string& path, int threads, Precision exr) {
    std::filesystem::path p(path);
    const std::string ext = p.extension().string();
    const Format format = formatNamed(ext.empty() ? ext : ext.substr(1));
    if (format == Format::None) throw SceneError(unknownFormat(shownName(ext)));
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
    const Precision precision = format == Format::Exr ? exr : Precision::UInt8;
    const std::vector<ImageChannel> channels = {{"R", precision}, {"G", precision}, {"B", precision}, {"A", precision}};
    writeAs(format, path, pixelsOf(image.width, image.height, channels, image.pixels.data()), channels, false, threads);
}

std::string imageFormatProblem(const std::string& format, const std::vector<ImageChannel>& channels, bool) {
    const Format f = formatNamed(format);
    if (f == Format::None) return unknownFormat(shownName(format));
    const std::string cannot = "the format '" + shownName(format) + "' cannot hold these channels: ";
    if (channels.empty()) return cannot + "there are none";
    if (f == Format::Png && channels.size() > 4)
        return cannot + "PNG holds 1 to 4 channels, not " + std::to_string(channels.size());
    return {};
}

void writeChannels(const std::string& path, const std::string& format, int width, int height,
                   const std::vector<ImageChannel>& channels, const float* pixels, bool perChannel, int threads) {
    const std::string problem = imageFormatProblem(format, channels, perChannel);
    if (!problem.empty()) throw SceneError(problem);
    writeAs(formatNamed(format), path, pixelsOf(width, height, channels, pixels), channels, perChannel, threads);
}

void writeExactExr(const std::string& path, int width, int height, const std::vector<ExactChannel>& channels) {
    std::vector<ExrChannel> exr;
    for (const ExactChannel& c : channels) {
        ExrChannel e;
        e.name = c.name;
        e.precision = Precision::Float;
        e.isUnsigned = c.isUnsigned;
        e.base = static_cast<const char*>(c.samples);
        e.xStride = 4 * c.stride;
        e.yStride = 4 * c.stride * static_cast<size_t>(width);
        exr.push_back(std::move(e));
    }
    writeExr(path, width, height, exr, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
}

}  // namespace tqhost
