// Image files: the formats the host writes (PNG, EXR, TIFF), what each holds,
// and the choice of writer (formats.h). Reading goes through the image
// library (library.h).
#include <algorithm>
#include <cctype>
#include <filesystem>

#include "core/names.h"
#include "image/formats.h"

namespace tqhost {

namespace {

// None stands for any name outside the four formats; writeImage and both writeChannels reject it
// before a writer is chosen, and writeIn does nothing with it.
enum class Format { Png, Exr, Tiff, None };

std::string lowered(std::string text) {
    // The cast to unsigned char comes first because std::tolower is undefined for negative values
    // other than EOF, which a plain char outside ASCII can hold.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Matching ignores letter case, so "PNG" and "Tif" are found; "tif" and "tiff" both give Tiff, and
// any other text gives None.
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

// Writes `pixels` in `format` as `stored` says.
void writeIn(Format format, const std::string& path, const Pixels& pixels, const std::vector<ImageChannel>& channels,
             const StoredChannels& stored, int threads) {
    switch (format) {
    // Outside EXR, storedChannels gives every channel the same precision, so the first entry
    // stands for all of them. That needs at least one channel, which imageFormatProblem's check or
    // imageChannels' four ensure.
    case Format::Png: return writePng(path, pixels, stored.precisions[0] == Precision::UInt16, threads);
    case Format::Tiff: return writeTiff(path, pixels, stored.precisions[0], threads);
    case Format::Exr: {
        // Only EXR names its channels in the file and takes the whole list of precisions, which
        // with perChannel may differ from channel to channel.
        std::vector<std::string> names;
        for (const ImageChannel& c : channels) names.push_back(c.name);
        return writeExr(path, pixels, names, stored.precisions, threads);
    }
    case Format::None: break;
    }
}

void writeAs(Format format, const std::string& path, const Pixels& pixels, const std::vector<ImageChannel>& channels,
             const StoredChannels& stored, int threads) {
    // Only running out of memory becomes a SceneError naming the path here; any other exception,
    // the writers' own SceneError among them, passes through unchanged.
    try {
        writeIn(format, path, pixels, channels, stored, threads);
    } catch (const std::bad_alloc&) {
        // The writer's bands: the file is removed, and says why.
        throw SceneError("cannot write '" + shownPath(path) + "': out of memory");
    }
}

// Either `values` holds every row, or it is null and `rows` makes them; Pixels::band reads
// `values` first. Where several channels are named "A", the last sets alpha, so R, G, B, A gives
// 3, and with none it stays -1.
Pixels pixelsOf(int width, int height, const std::vector<ImageChannel>& channels, const float* values,
                PixelRows rows = nullptr) {
    Pixels p;
    p.width = width;
    p.height = height;
    p.channels = static_cast<int>(channels.size());
    p.values = values;
    p.rows = std::move(rows);
    for (size_t i = 0; i < channels.size(); ++i)
        if (channels[i].name == "A") p.alpha = static_cast<int>(i);
    return p;
}

}  // namespace

StoredChannels storedChannels(const std::string& format, const std::vector<ImageChannel>& channels, bool perChannel) {
    const Format f = formatNamed(format);
    // The widest follows the enum's order UInt8 < UInt16 < Half < Float; with no channels it stays
    // UInt8 and the result holds no precisions.
    Precision widest = Precision::UInt8;
    for (const ImageChannel& c : channels) widest = std::max(widest, c.precision);
    StoredChannels stored;
    for (size_t i = 0; i < channels.size(); ++i) {
        // Only EXR can keep each channel's own precision; every other case starts from the widest.
        // For R at UInt8 and Z at Float, EXR gives Half and Float with perChannel, and Float and
        // Float without.
        Precision p = perChannel && f == Format::Exr ? channels[i].precision : widest;
        // EXR holds no integer channels here, so 8 and 16 bits become Half, and TIFF below turns
        // Half into 32-bit Float.
        if (f == Format::Exr && (p == Precision::UInt8 || p == Precision::UInt16)) p = Precision::Half;
        if (f == Format::Tiff && p == Precision::Half) p = Precision::Float;
        // PNG keeps 16 bits only when the widest is UInt16; a widest of Half or Float falls to 8
        // bits.
        if (f == Format::Png && p != Precision::UInt16) p = Precision::UInt8;
        stored.precisions.push_back(p);
        // Only PNG divides colours by alpha, so only PNG sets dividingAlpha; with several channels
        // named "A" the last one wins.
        if (f == Format::Png && channels[i].name == "A") stored.dividingAlpha = static_cast<int>(i);
    }
    return stored;
}

std::string imageFormatOf(const std::string& path) {
    // The extension keeps its letter case and loses its dot: "out/beauty.EXR" gives "EXR",
    // "shot.tar.gz" gives "gz", and a name without a dot gives an empty string, which formatNamed
    // maps to None.
    const std::string ext = std::filesystem::path(path).extension().string();
    return ext.empty() ? ext : ext.substr(1);
}

bool isImageFormat(const std::string& format) { return formatNamed(format) != Format::None; }

std::vector<ImageChannel> imageChannels(const std::string& format, Precision exr) {
    // Any format but EXR, an unknown one included, gets 8-bit channels; only EXR takes `exr`.
    const Precision p = formatNamed(format) == Format::Exr ? exr : Precision::UInt8;
    return {{"R", p}, {"G", p}, {"B", p}, {"A", p}};
}

void writeImage(const Image& image, const std::string& path, int threads, Precision exr) {
    const std::string format = imageFormatOf(path);
    const Format f = formatNamed(format);
    // The format is checked before any directory is made, so an unknown extension creates nothing;
    // the message shows the extension with its dot.
    if (f == Format::None) throw SceneError(unknownFormat(shownName(std::filesystem::path(path).extension().string())));
    const std::filesystem::path p(path);
    // A bare file name has no parent path, so no directory is made for it.
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
    const std::vector<ImageChannel> channels = imageChannels(format, exr);
    // perChannel is false, but the four channels already share one precision, so the stored
    // precisions would match either way.
    writeAs(f, path, pixelsOf(image.width, image.height, channels, image.pixels.data()), channels,
            storedChannels(format, channels, false), threads);
}

std::string imageFormatProblem(const std::string& format, const std::vector<ImageChannel>& channels, bool) {
    const Format f = formatNamed(format);
    // The checks run in this order: unknown format, no channels, then PNG's limit of four; EXR and
    // TIFF take any nonzero number of channels here.
    if (f == Format::None) return unknownFormat(shownName(format));
    const std::string cannot = "the format '" + shownName(format) + "' cannot hold these channels: ";
    if (channels.empty()) return cannot + "there are none";
    if (f == Format::Png && channels.size() > 4)
        return cannot + "PNG holds 1 to 4 channels, not " + std::to_string(channels.size());
    return {};
}

void writeChannels(const std::string& path, const std::string& format, int width, int height,
                   const std::vector<ImageChannel>& channels, const float* pixels, bool perChannel, int threads) {
    // Checking first keeps an unknown format or an empty channel list from reaching storedChannels
    // and writeIn, whose PNG and TIFF cases read the first precision.
    const std::string problem = imageFormatProblem(format, channels, perChannel);
    if (!problem.empty()) throw SceneError(problem);
    writeAs(formatNamed(format), path, pixelsOf(width, height, channels, pixels), channels,
            storedChannels(format, channels, perChannel), threads);
}

void writeChannels(const std::string& path, const std::string& format, int width, int height,
                   const std::vector<ImageChannel>& channels, const PixelRows& rows, bool perChannel, int threads) {
    const std::string problem = imageFormatProblem(format, channels, perChannel);
    if (!problem.empty()) throw SceneError(problem);
    // Null values make Pixels::band call `rows` for each band instead of reading a held frame.
    writeAs(formatNamed(format), path, pixelsOf(width, height, channels, nullptr, rows), channels,
            storedChannels(format, channels, perChannel), threads);
}

uint64_t writingBytes(const std::string& format, int width, int height, const std::vector<ImageChannel>& channels,
                      bool perChannel, bool made, int threads) {
    // Nothing is checked here: PNG and TIFF read the first stored precision, so the channels must
    // be ones imageFormatProblem accepts.
    const StoredChannels stored = storedChannels(format, channels, perChannel);
    const int n = static_cast<int>(channels.size());
    switch (formatNamed(format)) {
    case Format::Png: return pngWritingBytes(width, height, n, stored.precisions[0] == Precision::UInt16, made, threads);
    case Format::Tiff: return tiffWritingBytes(width, height, n, stored.precisions[0], made, threads);
    case Format::Exr: return exrWritingBytes(width, height, stored.precisions, made, threads);
    case Format::None: break;
    }
    // An unknown format is counted as needing no memory.
    return 0;
}

}  // namespace tqhost
