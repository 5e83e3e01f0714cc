// TIFF files through libtiff: strips of 32 rows, converted, predicted and
// compressed side by side, and handed to libtiff in order as they are done,
// as they are to be stored.
#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/bands.h"
#include "core/checkedfile.h"
#include "core/names.h"
#include "image/formats.h"

namespace tqhost {

namespace {

// Used both as TIFFTAG_ROWSPERSTRIP and to cut strips, so the two always agree; the last strip may
// hold fewer rows.
constexpr int kStripRows = 32;

// libtiff writes through these into a checked file.
struct Stream {
    // writeTo advances `position` and seekTo sets it; libtiff keeps no position of its own here.
    CheckedFile& file;
    uint64_t position = 0;
};

// The file is opened only for writing, so reads give 0 bytes.
tmsize_t noRead(thandle_t, void*, tmsize_t) { return 0; }
tmsize_t writeTo(thandle_t h, void* data, tmsize_t n) {
    Stream& s = *static_cast<Stream*>(h);
    // A negative count or a failed write returns -1, which libtiff treats as a write failure.
    if (n < 0 || !s.file.writeAt(data, static_cast<size_t>(n), s.position)) return -1;
    s.position += static_cast<uint64_t>(n);
    return n;
}
toff_t seekTo(thandle_t h, toff_t offset, int whence) {
    Stream& s = *static_cast<Stream*>(h);
    // SEEK_SET keeps the offset as given; the other two are made absolute first.
    if (whence == SEEK_CUR) offset += s.position;
    else if (whence == SEEK_END) offset += s.file.size();
    s.position = offset;
    return offset;
}
// The CheckedFile belongs to writeTiff, so TIFFClose must not close it.
int noClose(thandle_t) { return 0; }
toff_t sizeOf(thandle_t h) { return static_cast<Stream*>(h)->file.size(); }
// No mapping is offered, so libtiff goes through the write and seek callbacks.
int noMap(thandle_t, void**, toff_t*) { return 0; }
void noUnmap(thandle_t, void*, toff_t) {}

// libtiff's messages go to the writer of the file, so that a failed write
// says why; nothing of them is printed.
int onError(TIFF*, void* error, const char*, const char* format, va_list args) {
    // Messages are cut to 511 characters, and a later error replaces an earlier one.
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    *static_cast<std::string*>(error) = text;
    return 1;
}
int onWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// A row with TIFF's predictor applied, as the image library wrote them: each
// integer sample less the one of the pixel before; floats split into planes
// of their bytes (the most significant first), each byte less the one a
// pixel before.
template <class Sample>
void differences(Sample* row, size_t samples, size_t channels) {
    // Runs backwards so that each subtraction uses the previous pixel's original value; the first
    // pixel is kept as it is. With one channel, [10, 12, 15] becomes [10, 2, 3], and unsigned
    // samples wrap.
    for (size_t i = samples; i-- > channels;) row[i] = static_cast<Sample>(row[i] - row[i - channels]);
}

void floatDifferences(unsigned char* row, size_t samples, size_t channels, std::vector<unsigned char>& scratch) {
    // The row is copied out first, because its planes are written back over the row itself.
    scratch.assign(row, row + samples * 4);
    for (size_t i = 0; i < samples; ++i) {
        uint32_t bits;
        std::memcpy(&bits, &scratch[4 * i], 4);
        // Byte b of sample i (b = 0 the most significant) goes to plane b; shifting the value
        // picks bytes by significance whatever the host's byte order.
        for (int b = 0; b < 4; ++b) row[b * samples + i] = static_cast<unsigned char>(bits >> (24 - 8 * b));
    }
    // The differencing runs across all four planes as one row of bytes, so each plane's first
    // bytes subtract bytes of the plane before.
    differences(row, samples * 4, channels);
}

// The samples of rows [first, end) as the file stores them.
std::vector<unsigned char> stripOf(const Pixels& p, Precision precision, int first, int end) {
    const size_t rowSamples = p.rowFloats(), channels = static_cast<size_t>(p.channels);
    const size_t samples = static_cast<size_t>(end - first) * rowSamples;
    std::vector<float> made;
    const float* v = p.band(first, end, made);
    std::vector<unsigned char> bytes, scratch;
    if (precision == Precision::UInt8) {
        bytes.resize(samples);
        for (size_t i = 0; i < samples; ++i) bytes[i] = static_cast<unsigned char>(toSteps(v[i], 255.0f));
        // Each row is differenced by itself, so every row's first pixel is stored unchanged.
        for (size_t row = 0; row < samples; row += rowSamples) differences(&bytes[row], rowSamples, channels);
    } else if (precision == Precision::UInt16) {
        std::vector<uint16_t> words(samples);
        for (size_t i = 0; i < samples; ++i) words[i] = static_cast<uint16_t>(toSteps(v[i], 65535.0f));
        for (size_t row = 0; row < samples; row += rowSamples) differences(&words[row], rowSamples, channels);
        bytes.resize(samples * 2);
        // The words are copied in host byte order, since raw strips reach libtiff unchanged.
        std::memcpy(bytes.data(), words.data(), samples * 2);
    } else {
        bytes.resize(samples * 4);
        std::memcpy(bytes.data(), v, samples * 4);
        // `row` counts samples, so the row's bytes start at row * 4.
        for (size_t row = 0; row < samples; row += rowSamples) floatDifferences(&bytes[row * 4], rowSamples, channels, scratch);
    }
    return bytes;
}

// Strips held at most, done or being done.
size_t tiffStripsAhead(int threads) { return 2 * static_cast<size_t>(std::max(threads, 1)); }

}  // namespace

void writeTiff(const std::string& path, const Pixels& p, Precision precision, int threads) {
    // An empty image is refused before the file is created.
    if (p.width < 1 || p.height < 1) throw SceneError("cannot write '" + shownPath(path) + "': the image has no pixels");
    // Rounds up: a height of 100 gives 4 strips, the last holding rows 96 to 99.
    const int strips = (p.height + kStripRows - 1) / kStripRows;
    CheckedFile file(path);
    Stream stream{file};
    std::string error;
    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), onError, &error);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), onWarning, nullptr);
    // `stream`, `error` and `options` are declared before `tif`, so they outlive it.
    std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFClientOpenExt(path.c_str(), "w", &stream, noRead, writeTo, seekTo,
                                                                 noClose, sizeOf, noMap, noUnmap, options.get()),
                                               TIFFClose);
    // libtiff's failures stop the writing; the file says why.
    struct Failed {};
    // Only Failed is caught here; a SceneError from compression leaves writeTiff.
    try {
        if (!tif) throw Failed{};
        const bool integer = precision == Precision::UInt8 || precision == Precision::UInt16;
        // Three or more channels are RGB and fewer are grey; every channel after the colours is an
        // extra sample. For example, 4 channels with alpha 3 give one extra sample, marked as
        // associated alpha.
        const int colours = p.channels >= 3 ? 3 : 1;
        std::vector<uint16_t> extra(static_cast<size_t>(p.channels - colours), EXTRASAMPLE_UNSPECIFIED);
        // An alpha index below `colours` marks no extra sample as alpha.
        if (p.alpha >= colours) extra[static_cast<size_t>(p.alpha - colours)] = EXTRASAMPLE_ASSOCALPHA;
        TIFF* t = tif.get();
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(p.width));
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(p.height));
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(p.channels));
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(precision == Precision::UInt8 ? 8 : integer ? 16 : 32));
        TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, static_cast<uint16_t>(integer ? SAMPLEFORMAT_UINT : SAMPLEFORMAT_IEEEFP));
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, static_cast<uint16_t>(PLANARCONFIG_CONTIG));
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, static_cast<uint16_t>(colours == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK));
        if (!extra.empty()) TIFFSetField(t, TIFFTAG_EXTRASAMPLES, static_cast<uint16_t>(extra.size()), extra.data());
        TIFFSetField(t, TIFFTAG_ORIENTATION, static_cast<uint16_t>(ORIENTATION_TOPLEFT));
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(kStripRows));
        // Deflate and the predictor are declared here but applied by stripOf and compress2,
        // because TIFFWriteRawStrip stores the bytes exactly as given.
        TIFFSetField(t, TIFFTAG_COMPRESSION, static_cast<uint16_t>(COMPRESSION_ADOBE_DEFLATE));
        TIFFSetField(t, TIFFTAG_PREDICTOR, static_cast<uint16_t>(integer ? PREDICTOR_HORIZONTAL : PREDICTOR_FLOATINGPOINT));
        // The first function makes strip s on the worker threads; the second is handed the strips
        // one by one in order of s, as the header comment says, keeping the strips in order in the
        // file.
        forEachInOrder<std::vector<unsigned char>>(
            static_cast<size_t>(strips), threads, tiffStripsAhead(threads),
            [&](size_t s) {
                const int first = static_cast<int>(s) * kStripRows;
                const std::vector<unsigned char> raw = stripOf(p, precision, first, std::min(p.height, first + kStripRows));
                // compressBound gives the worst case; compress2 then sets `size` to the bytes it
                // actually wrote.
                uLongf size = compressBound(static_cast<uLong>(raw.size()));
                std::vector<unsigned char> out(size);
                if (compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
                    throw SceneError("cannot write '" + shownPath(path) + "': the compression failed");
                out.resize(size);
                // Strips waiting their turn hold only their compressed bytes, as tiffWritingBytes
                // assumes.
                out.shrink_to_fit();
                return out;
            },
            [&](size_t s, std::vector<unsigned char>& data) {
                if (TIFFWriteRawStrip(t, static_cast<uint32_t>(s), data.data(), static_cast<tmsize_t>(data.size())) < 0)
                    throw Failed{};
            });
        // The directory, with the tags set above, is written after all the strips.
        if (!TIFFWriteDirectory(t)) throw Failed{};
    } catch (const Failed&) {
        // libtiff's last error, if it gave one, explains the failure.
        file.fail(error.empty() ? "the TIFF writer failed" : shownPath(error));
    }
    // TIFFClose may still write through `stream`, so it must run before the file is finished.
    tif.reset();
    file.finish();
}

uint64_t tiffWritingBytes(int width, int height, int channels, Precision precision, bool made, int threads) {
    // One strip's samples: width 1000, 4 channels and height 10 give 40000.
    const uint64_t samples = static_cast<uint64_t>(width) * channels * std::min(kStripRows, std::max(height, 1));
    const uint64_t bytes = samples * (precision == Precision::UInt8 ? 1 : precision == Precision::UInt16 ? 2 : 4);
    // An allowance for deflate's output: 40000 bytes allow 40000 + 40 + 64 = 40104.
    const uint64_t compressed = bytes + bytes / 1000 + 64;
    const uint64_t strips = (static_cast<uint64_t>(std::max(height, 1)) + kStripRows - 1) / kStripRows;
    // On each thread at work: the rows made, the strip's samples (16-bit
    // ones twice), the strip's bytes of a float row taken apart, and its
    // compression; strips done, waiting their turn.
    const uint64_t thread = (made ? samples * 4 : 0) + 2 * bytes + compressed + static_cast<uint64_t>(width) * channels * 4 +
                            (uint64_t(300) << 10);
    // Threads beyond the strip count and strips held beyond it are not counted: with 8 threads and
    // 4 strips, 4 threads' worth plus 4 compressed strips.
    return std::min<uint64_t>(static_cast<uint64_t>(std::max(threads, 1)), strips) * thread +
           std::min<uint64_t>(tiffStripsAhead(threads), strips) * compressed;
}

}  // namespace tqhost
