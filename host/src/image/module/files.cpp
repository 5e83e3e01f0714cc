// Image files of the image library, through OpenImageIO.
#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>

#include "core/names.h"
#include "image/module/module.h"
#include "core/checkedfile.h"

namespace tqhost {

namespace {

// The image library's errors, one per line, as one line.
std::string oneLineError(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    for (char& c : text)
        if (c == '\n') c = ';';
    // The library's text may quote a file name of any length.
    return text.empty() ? "the image writer failed" : shownPath(text);
}

// The image library writes through this into a checked file, so that a
// failed write is seen (its own file writer does not report one).
class CheckedProxy : public OIIO::Filesystem::IOProxy {
public:
    explicit CheckedProxy(CheckedFile& file) : IOProxy(file.path(), Write), file_(file) {}
    const char* proxytype() const override { return "tqhost"; }
    size_t write(const void* buf, size_t size) override {
        size_t n = pwrite(buf, size, m_pos);
        m_pos += static_cast<int64_t>(n);
        return n;
    }
    size_t pwrite(const void* buf, size_t size, int64_t offset) override {
        return offset >= 0 && file_.writeAt(buf, size, static_cast<uint64_t>(offset)) ? size : 0;
    }
    size_t size() const override { return static_cast<size_t>(file_.size()); }

private:
    CheckedFile& file_;
};

// Opens `path` for a writer of the image library: only formats that write
// through a proxy, as their writes could not be checked otherwise.
std::unique_ptr<OIIO::ImageOutput> checkedOutput(const std::string& formatOrPath, const std::string& shown) {
    auto out = OIIO::ImageOutput::create(formatOrPath);
    if (!out) throw SceneError("unknown output format '" + shown + "'");
    if (!out->supports("ioproxy"))
        throw SceneError("the format '" + shown + "' cannot be written with its writes checked");
    return out;
}

// Writes the image of `spec` from `pixels` (floats, or of `type`: UNKNOWN for
// the image's own channel formats) to `path` through `out`.
void writeThrough(OIIO::ImageOutput& out, const std::string& path, const OIIO::ImageSpec& spec, const void* pixels,
                  OIIO::TypeDesc type = OIIO::TypeDesc::FLOAT) {
    CheckedFile file(path);
    CheckedProxy proxy(file);
    bool ok = out.set_ioproxy(&proxy) && out.open(path, spec) && out.write_image(type, pixels);
    ok = out.close() && ok;
    if (!ok) file.fail(oneLineError(out.geterror()));
    file.finish();
}

}  // namespace

void writeImageFile(const Image& image, const std::string& path, int threads, Precision exr) {
    std::filesystem::path p(path);
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
    std::string ext = p.extension().string();
    std::string lower = ext;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == ".png") return writePng(image, path, threads);
    auto out = checkedOutput(path, shownName(ext));
    out->threads(threads);
    const bool floating = lower == ".exr";
    const OIIO::TypeDesc type = exr == Precision::Float ? OIIO::TypeDesc::FLOAT : OIIO::TypeDesc::HALF;
    OIIO::ImageSpec spec(image.width, image.height, 4, floating ? type : OIIO::TypeDesc::UINT8);
    spec.channelnames = {"R", "G", "B", "A"};
    spec.alpha_channel = 3;
    writeThrough(*out, path, spec, image.pixels.data());
}

namespace {

OIIO::TypeDesc typeOf(Precision p) {
    switch (p) {
    case Precision::UInt8: return OIIO::TypeDesc::UINT8;
    case Precision::UInt16: return OIIO::TypeDesc::UINT16;
    case Precision::Half: return OIIO::TypeDesc::HALF;
    case Precision::Float: break;
    }
    return OIIO::TypeDesc::FLOAT;
}

// What an EXR channel holds for a precision: 8 and 16 bits go to half, as
// the EXR writer stores them.
Precision inExr(Precision p) { return p == Precision::UInt8 || p == Precision::UInt16 ? Precision::Half : p; }

}  // namespace

namespace {

// The image `out` is given for `channels`; with `perChannel`, a format that
// holds a precision per channel gets each channel's own.
OIIO::ImageSpec channelSpec(const OIIO::ImageOutput& out, int width, int height,
                            const std::vector<ImageChannel>& channels, bool perChannel) {
    perChannel = perChannel && out.supports("channelformats");
    Precision widest = Precision::UInt8;
    for (const ImageChannel& c : channels) widest = std::max(widest, c.precision);
    OIIO::ImageSpec spec(width, height, static_cast<int>(channels.size()), typeOf(perChannel ? inExr(widest) : widest));
    spec.channelnames.clear();
    spec.alpha_channel = -1;
    for (size_t i = 0; i < channels.size(); ++i) {
        spec.channelnames.push_back(channels[i].name);
        if (perChannel) spec.channelformats.push_back(typeOf(inExr(channels[i].precision)));
        if (channels[i].name == "A") spec.alpha_channel = static_cast<int>(i);
    }
    return spec;
}

}  // namespace

std::string formatProblem(const std::string& format, const std::vector<ImageChannel>& channels, bool perChannel) {
    // A format written only where its writes cannot be checked (a terminal,
    // a screen) is no file format.
    auto out = OIIO::ImageOutput::create(format);
    if (!out || !out->supports("ioproxy")) return "unknown output format '" + shownName(format) + "'";
    // What a format holds (PNG: at most 4 channels, ...) is known only to its
    // writer: one pixel is written in memory as the file would be.
    OIIO::ImageSpec spec = channelSpec(*out, 1, 1, channels, perChannel);
    OIIO::Filesystem::IOVecOutput memory;
    std::vector<float> pixel(channels.size(), 0.0f);
    bool ok = out->set_ioproxy(&memory) && out->open("memory." + format, spec) &&
              out->write_image(OIIO::TypeDesc::FLOAT, pixel.data());
    ok = out->close() && ok;
    return ok ? "" : "the format '" + shownName(format) + "' cannot hold these channels: " + oneLineError(out->geterror());
}

void writeChannelsFile(const std::string& path, const std::string& format, int width, int height,
                       const std::vector<ImageChannel>& channels, const float* pixels, bool perChannel, int threads) {
    auto out = checkedOutput(format, shownName(format));
    out->threads(threads);
    writeThrough(*out, path, channelSpec(*out, width, height, channels, perChannel), pixels);
}

void writeExactExrFile(const std::string& path, int width, int height, const std::vector<ExactChannel>& channels) {
    auto out = checkedOutput("openexr", "openexr");
    OIIO::ImageSpec spec(width, height, static_cast<int>(channels.size()), OIIO::TypeDesc::FLOAT);
    spec.channelnames.clear();
    spec.alpha_channel = -1;
    for (size_t i = 0; i < channels.size(); ++i) {
        spec.channelnames.push_back(channels[i].name);
        spec.channelformats.push_back(channels[i].isUnsigned ? OIIO::TypeDesc::UINT : OIIO::TypeDesc::FLOAT);
        if (channels[i].name == "A") spec.alpha_channel = static_cast<int>(i);
    }
    // Every sample is 4 bytes, so the pixels interleave as words in the
    // channels' own types.
    const size_t pixels = static_cast<size_t>(width) * height, n = channels.size();
    std::vector<uint32_t> words(pixels * n);
    for (size_t c = 0; c < n; ++c) {
        const unsigned char* from = static_cast<const unsigned char*>(channels[c].samples);
        for (size_t i = 0; i < pixels; ++i) std::memcpy(&words[i * n + c], from + 4 * i * channels[c].stride, 4);
    }
    writeThrough(*out, path, spec, words.data(), OIIO::TypeDesc::UNKNOWN);
}

Image readImageFile(const std::string& path) {
    auto in = OIIO::ImageInput::open(path);
    if (!in) throw SceneError("cannot read image '" + shownPath(path) + "': " + shownPath(OIIO::geterror()));
    const OIIO::ImageSpec& spec = in->spec();
    Image image;
    image.width = spec.width;
    image.height = spec.height;
    std::vector<float> raw(static_cast<size_t>(spec.width) * spec.height * spec.nchannels);
    if (!in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::FLOAT, raw.data()))
        throw SceneError("cannot read image '" + shownPath(path) + "': " + shownPath(in->geterror()));
    image.pixels.resize(static_cast<size_t>(spec.width) * spec.height * 4);
    for (size_t i = 0; i < static_cast<size_t>(spec.width) * spec.height; ++i)
        rgbaFromChannels(&raw[i * spec.nchannels], spec.nchannels, &image.pixels[i * 4]);
    return image;
}

}  // namespace tqhost
