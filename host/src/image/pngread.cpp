// PNG files read with libpng. libpng reports errors by longjmp, so every call
// into it that can fail runs in readSteps, whose frame holds nothing with a
// destructor; what it fills belongs to its caller.
#include "image/pngread.h"

#include <png.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/jsonfile.h"

namespace tqhost {

namespace {

// A stream of a regular file (a device or pipe would be read without end),
// or null with why.
FILE* openRegular(const std::string& path, std::string& why) {
    try {
        RegularFile regular(path, UINT64_MAX, "PNG file");
        FILE* file = ::fdopen(regular.fd(), "rb");
        if (!file) {
            why = std::strerror(errno);
            return nullptr;
        }
        regular.release();
        return file;
    } catch (const FileError& e) {
        why = e.why();  // the caller names the file
        return nullptr;
    }
}

struct Reader {
    FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    unsigned long long offset = 0;  // bytes read so far
    const char* part = "header";    // what is being read
    char message[256] = {};
    char warning[128] = {};         // libpng's first
    ~Reader() {
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        if (file) std::fclose(file);
    }
};

// libpng's texts say little of what is wrong with the file ("IHDR: CRC
// error"); the message says it, with libpng's text where it adds to it.
std::string explained(const std::string& text, const std::string& warning) {
    // A chunk's error starts with the chunk's name.
    const bool chunk = text.size() > 6 && text.compare(4, 2, ": ") == 0;
    const std::string what = chunk ? text.substr(6) : text;
    if (what == "CRC error")
        return "the file is damaged: its " + text.substr(0, 4) + " chunk does not match its checksum (CRC)";
    if (what == kLibpngNotPng) return kNotPngSignature;
    if (what == "Not enough image data") return "the file is damaged: its image data ends before the last row";
    // libpng says what is wrong with a header in a warning before its error.
    if (what == "Invalid IHDR data" && !warning.empty())
        return "the file is damaged: its header (IHDR) is invalid: " + warning;
    std::string lower = what;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find("memory") != std::string::npos) return what;
    return "the file is damaged (libpng: " + text + ")";
}

void onError(png_structp png, png_const_charp text) {
    Reader* r = static_cast<Reader*>(png_get_error_ptr(png));
    if (!text) text = "";
    try {
        std::snprintf(r->message, sizeof r->message, "%s", explained(text, r->warning).c_str());
    } catch (...) {  // nothing is thrown through libpng
        std::snprintf(r->message, sizeof r->message, "%s", text);
    }
    png_longjmp(png, 1);
}

// libpng would print its warnings (an unknown profile, a bad ancillary
// chunk) to standard error; the image reads as it does without them.
void onWarning(png_structp png, png_const_charp text) {
    Reader* r = static_cast<Reader*>(png_get_error_ptr(png));
    if (!r->warning[0]) std::snprintf(r->warning, sizeof r->warning, "%s", text ? text : "");
}

// Reads through stdio as libpng would, but a short read says why: the file
// ends early (header or pixels alike), or the system's error.
void onRead(png_structp png, png_bytep data, size_t length) {
    Reader* r = static_cast<Reader*>(png_get_io_ptr(png));
    const size_t got = std::fread(data, 1, length, r->file);
    r->offset += got;
    if (got == length) return;
    if (std::ferror(r->file))
        std::snprintf(r->message, sizeof r->message, "cannot read it: %s", std::strerror(errno));
    else
        std::snprintf(r->message, sizeof r->message, "the file ends early, in its %s (after %llu byte%s)", r->part,
                      r->offset, r->offset == 1 ? "" : "s");
    png_longjmp(png, 1);
}

// How the colours are multiplied by the alpha.
struct Association {
    bool byGamma = false;  // alpha^gamma, else integer steps
    float gamma = 1.0f;
};

bool littleEndian() {
    const uint16_t one = 1;
    unsigned char first;
    std::memcpy(&first, &one, 1);
    return first == 1;
}

// The gamma the image library takes from a file: a gAMA chunk's, inverted
// and kept to two decimals, unless an sRGB chunk says the file is sRGB.
Association associationOf(png_structp png, png_infop info) {
    Association a;
    png_fixed_point fixed = 0;
    if (png_get_valid(png, info, PNG_INFO_sRGB) || !png_get_gAMA_fixed(png, info, &fixed) || fixed <= 0) return a;
    const float fileGamma = static_cast<float>(fixed / 100000.0);
    const float gamma = std::round(100.0f / fileGamma) / 100.0f;
    if (std::isfinite(gamma) && gamma != 1.0f) {
        a.byGamma = true;
        a.gamma = gamma;
    }
    return a;
}

// The steps that may longjmp. With `pixels` null only the header is read;
// else the pixels too, if the header is still `expected`.
bool readSteps(Reader& r, PixelLayout& layout, Association& association, const PixelLayout* expected,
               HeldPixels* pixels, std::vector<png_bytep>* rows) {
    if (setjmp(png_jmpbuf(r.png))) return false;
    png_set_read_fn(r.png, &r, onRead);
    png_read_info(r.png, r.info);
    association = associationOf(r.png, r.info);
    png_set_expand(r.png);
    if (png_get_bit_depth(r.png, r.info) == 16 && littleEndian()) png_set_swap(r.png);
    png_set_interlace_handling(r.png);
    png_read_update_info(r.png, r.info);
    layout.width = static_cast<int>(png_get_image_width(r.png, r.info));
    layout.height = static_cast<int>(png_get_image_height(r.png, r.info));
    layout.channels = png_get_channels(r.png, r.info);
    layout.type = png_get_bit_depth(r.png, r.info) == 16 ? SampleType::UInt16 : SampleType::UInt8;
    if (!pixels) return true;
    if (!(layout == *expected)) {
        std::snprintf(r.message, sizeof r.message, "%s", "the file changed after its header was read");
        return false;
    }
    const size_t rowBytes = png_get_rowbytes(r.png, r.info);
    pixels->allocate();
    unsigned char* bytes = pixels->samples();
    rows->resize(static_cast<size_t>(layout.height));
    for (size_t y = 0; y < rows->size(); ++y) (*rows)[y] = bytes + y * rowBytes;
    r.part = "pixel data";
    png_read_image(r.png, rows->data());
    return true;
}

bool start(Reader& r, const std::string& path, std::string& why) {
    r.file = openRegular(path, why);
    if (!r.file) return false;
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r, onError, onWarning);
    if (r.png) r.info = png_create_info_struct(r.png);
    if (!r.png || !r.info) {
        why = "out of memory";
        return false;
    }
    // The header's limits are the host's, checked before any pixel is read.
    png_set_user_limits(r.png, 0x7fffffff, 0x7fffffff);
    return true;
}

template <class T>
void associate(T* s, size_t pixels, int channels, const Association& how) {
    constexpr uint64_t max = sizeof(T) == 1 ? 255 : 65535;
    const float step = 1.0f / static_cast<float>(max);
    for (size_t p = 0; p < pixels; ++p, s += channels) {
        const T alpha = s[channels - 1];
        if (how.byGamma) {
            const float scale = std::pow(alpha * step, how.gamma);
            for (int c = 0; c + 1 < channels; ++c) s[c] = static_cast<T>(s[c] * scale);
        } else {
            for (int c = 0; c + 1 < channels; ++c) s[c] = static_cast<T>(uint64_t(s[c]) * alpha / max);
        }
    }
}

}  // namespace

bool readPngLayout(const std::string& path, PixelLayout& layout, std::string& why) {
    Reader r;
    if (!start(r, path, why)) return false;
    Association unused;
    if (!readSteps(r, layout, unused, nullptr, nullptr, nullptr)) {
        why = r.message;
        return false;
    }
    return true;
}

bool readPngPixels(const std::string& path, const PixelLayout& expected, HeldPixels& pixels, std::string& why) {
    Reader r;
    if (!start(r, path, why)) return false;
    Association association;
    std::vector<png_bytep> rows;
    if (!readSteps(r, pixels.layout, association, &expected, &pixels, &rows)) {
        why = r.message;
        pixels.storage.clear();
        return false;
    }
    const PixelLayout& l = pixels.layout;
    if (l.channels == 2 || l.channels == 4) {
        const size_t count = static_cast<size_t>(l.width) * l.height;
        if (l.type == SampleType::UInt8)
            associate(pixels.samples(), count, l.channels, association);
        else
            associate(reinterpret_cast<uint16_t*>(pixels.samples()), count, l.channels, association);
    }
    return true;
}

}  // namespace tqhost
