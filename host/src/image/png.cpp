// PNG files, written on many threads: every step runs in bands. The pixels
// are converted and made unassociated as the image library's PNG writer did
// (formats.h, so files hold the values they always have), each row gets the
// filter libpng would choose, and the bands are compressed apart, each primed
// with the 32 KB before it, into one zlib stream, as parallel gzip does; the
// bands are written as they are done, in order, a few held at a time.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/bands.h"
#include "core/names.h"
#include "core/checkedfile.h"
#include "image/formats.h"

namespace tqhost {

namespace {

constexpr size_t kDictionary = 32768;  // the deflate window
// Bytes left unset until written, each by the thread that fills it.
using Bytes = std::vector<unsigned char, PixelAllocator<unsigned char>>;
// Filtered bytes per band, about: bands this long compress about as well as
// one stream, and a large image has many more of them than there are threads.
constexpr size_t kBandBytes = size_t(512) << 10;

void put32(std::vector<unsigned char>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(v >> shift));
}

void putChunk(std::vector<unsigned char>& out, const char type[4], const unsigned char* data, size_t size) {
    put32(out, static_cast<uint32_t>(size));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data, data + size);
    put32(out, static_cast<uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(size + 4))));
}

// A row of pixels `v` as the file holds it: each sample in steps,
// big-endian, the colours divided by the alpha.
void convertRow(const Pixels& p, const float* v, bool sixteen, unsigned char* out) {
    const uint32_t max = sixteen ? 65535 : 255;
    uint32_t steps[4];
    for (int x = 0; x < p.width; ++x, v += p.channels) {
        for (int c = 0; c < p.channels; ++c) steps[c] = toSteps(v[c], static_cast<float>(max));
        if (p.alpha >= 0) unassociate(steps, p.channels, p.alpha, max);
        for (int c = 0; c < p.channels; ++c) {
            if (sixteen) *out++ = static_cast<unsigned char>(steps[c] >> 8);
            *out++ = static_cast<unsigned char>(steps[c]);
        }
    }
}

unsigned char paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return static_cast<unsigned char>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// A row with the filter that libpng picks by default: of the five, the one
// whose bytes, taken as signed, have the smallest sum of magnitudes (the
// first of equals). `out` takes the filter byte and the row; `scratch`
// holds the five candidates.
void filterRow(const unsigned char* row, const unsigned char* above, size_t bytes, size_t bpp, unsigned char* out,
               std::vector<unsigned char>& scratch) {
    static const unsigned char zeros[8] = {};
    scratch.resize(5 * bytes);
    unsigned char* f[5];
    for (int t = 0; t < 5; ++t) f[t] = &scratch[t * bytes];
    std::vector<unsigned char> none;
    if (!above) {
        none.assign(bytes, 0);
        above = none.data();
    }
    for (size_t i = 0; i < bytes; ++i) {
        const unsigned char* left = i >= bpp ? &row[i - bpp] : &zeros[0];
        const unsigned char* corner = i >= bpp ? &above[i - bpp] : &zeros[0];
        const int a = *left, b = above[i], c = *corner;
        f[0][i] = row[i];
        f[1][i] = static_cast<unsigned char>(row[i] - a);
        f[2][i] = static_cast<unsigned char>(row[i] - b);
        f[3][i] = static_cast<unsigned char>(row[i] - ((a + b) >> 1));
        f[4][i] = static_cast<unsigned char>(row[i] - paeth(a, b, c));
    }
    int best = 0;
    uint64_t bestSum = UINT64_MAX;
    for (int t = 0; t < 5; ++t) {
        uint64_t sum = 0;
        for (size_t i = 0; i < bytes; ++i) {
            const int v = static_cast<signed char>(f[t][i]);
            sum += static_cast<unsigned>(v < 0 ? -v : v);
        }
        if (sum < bestSum) bestSum = sum, best = t;
    }
    out[0] = static_cast<unsigned char>(best);
    std::memcpy(out + 1, f[best], bytes);
}

// The rows [first, end) of an image, converted, filtered and compressed
// as raw deflate that the next band's data can follow (the last band ends
// the stream), with the Adler-32 sum and the length of what it compressed.
struct Band {
    Bytes compressed;
    uLong sum = 0;
    size_t length = 0;
};

Band encodeBand(const Pixels& image, bool sixteen, size_t first, size_t end, bool last) {
    const size_t bpp = static_cast<size_t>(image.channels) * (sixteen ? 2 : 1);
    const size_t rowBytes = static_cast<size_t>(image.width) * bpp, lineBytes = rowBytes + 1;
    // The filtered rows before the band that prime the compression, as if
    // the stream had run on: enough for the window.
    const size_t primeRows = std::min(first, (kDictionary + lineBytes - 1) / lineBytes);
    const size_t from = first - primeRows;
    Bytes lines((end - from) * lineBytes);
    std::vector<unsigned char> above(rowBytes), row(rowBytes), scratch;
    // The rows from the one above the first filtered.
    std::vector<float> made;
    const size_t top = from > 0 ? from - 1 : 0;
    const float* pixels = image.band(static_cast<int>(top), static_cast<int>(end), made);
    const auto rowAt = [&](size_t y) { return pixels + (y - top) * image.rowFloats(); };
    if (from > 0) convertRow(image, rowAt(from - 1), sixteen, above.data());
    for (size_t y = from; y < end; ++y) {
        convertRow(image, rowAt(y), sixteen, row.data());
        filterRow(row.data(), y ? above.data() : nullptr, rowBytes, bpp, &lines[(y - from) * lineBytes], scratch);
        std::swap(row, above);
    }
    const unsigned char* data = lines.data() + primeRows * lineBytes;
    Band band;
    band.length = (end - first) * lineBytes;
    band.sum = adler32(adler32(0, nullptr, 0), data, static_cast<uInt>(band.length));

    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw SceneError("cannot start the compression");
    std::unique_ptr<z_stream, int (*)(z_stream*)> ending(&z, deflateEnd);
    const size_t primed = std::min(primeRows * lineBytes, kDictionary);
    if (primed) deflateSetDictionary(&z, data - primed, static_cast<uInt>(primed));
    band.compressed.resize(deflateBound(&z, static_cast<uLong>(band.length)) + 16);
    z.next_in = const_cast<unsigned char*>(data);
    z.avail_in = static_cast<uInt>(band.length);
    z.next_out = band.compressed.data();
    z.avail_out = static_cast<uInt>(band.compressed.size());
    const int status = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    if (status != (last ? Z_STREAM_END : Z_OK) || z.avail_in != 0) throw SceneError("the compression failed");
    band.compressed.resize(band.compressed.size() - z.avail_out);
    return band;
}

// The zlib stream of the image data, written as IDAT chunks of 64 KB (the
// last one shorter) as it comes.
class DataChunks {
public:
    explicit DataChunks(CheckedFile& file) : file_(file) {}
    void add(const unsigned char* data, size_t size) {
        pending_.insert(pending_.end(), data, data + size);
        if (pending_.size() >= kChunk) flush(false);
    }
    void finish() { flush(true); }

private:
    static constexpr size_t kChunk = 65536;
    void flush(bool all) {
        std::vector<unsigned char> chunk;
        size_t at = 0;
        while (pending_.size() - at >= kChunk || (all && at < pending_.size())) {
            const size_t size = std::min(kChunk, pending_.size() - at);
            chunk.clear();
            putChunk(chunk, "IDAT", pending_.data() + at, size);
            file_.write(chunk.data(), chunk.size());
            at += size;
        }
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
    }
    CheckedFile& file_;
    std::vector<unsigned char> pending_;
};

size_t pngBandRows(int width, int channels, bool sixteen) {
    const size_t lineBytes = static_cast<size_t>(width) * channels * (sixteen ? 2 : 1) + 1;
    return std::max<size_t>(1, kBandBytes / lineBytes);
}

// Bands held at most, done or being done.
size_t pngBandsAhead(int threads) { return 2 * static_cast<size_t>(std::max(threads, 1)); }

}  // namespace

void writePng(const std::string& path, const Pixels& image, bool sixteen, int threads) {
    const int width = image.width, height = image.height;
    if (width < 1 || height < 1) throw SceneError("cannot write '" + shownPath(path) + "': the image has no pixels");
    if (image.channels < 1 || image.channels > 4)
        throw SceneError("cannot write '" + shownPath(path) + "': PNG holds 1 to 4 channels");
    const size_t rowsPerBand = pngBandRows(width, image.channels, sixteen);
    const size_t bands = (static_cast<size_t>(height) + rowsPerBand - 1) / rowsPerBand;

    // Every write checked, as for the other formats. Signature, header,
    // offset (as OpenImageIO writes it), data, end.
    CheckedFile out(path);
    std::vector<unsigned char> head = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<unsigned char> header;
    put32(header, static_cast<uint32_t>(width));
    put32(header, static_cast<uint32_t>(height));
    // Grey, grey and alpha, RGB, RGBA by the number of channels; deflate,
    // adaptive filters, not interlaced.
    static const unsigned char colourTypes[4] = {0, 4, 2, 6};
    header.insert(header.end(), {static_cast<unsigned char>(sixteen ? 16 : 8), colourTypes[image.channels - 1], 0, 0, 0});
    putChunk(head, "IHDR", header.data(), header.size());
    const unsigned char offset[9] = {0};
    putChunk(head, "oFFs", offset, sizeof offset);
    out.write(head.data(), head.size());

    DataChunks data(out);
    const unsigned char zlibHeader[2] = {0x78, 0x9c};  // deflate, 32 KB window, default level
    data.add(zlibHeader, sizeof zlibHeader);
    uLong sum = adler32(0, nullptr, 0);
    forEachInOrder<Band>(
        bands, threads, pngBandsAhead(threads),
        [&](size_t b) {
            return encodeBand(image, sixteen, b * rowsPerBand, std::min<size_t>(height, (b + 1) * rowsPerBand),
                              b + 1 == bands);
        },
        [&](size_t, const Band& band) {
            data.add(band.compressed.data(), band.compressed.size());
            sum = adler32_combine(sum, band.sum, static_cast<z_off_t>(band.length));
        });
    std::vector<unsigned char> end;
    put32(end, static_cast<uint32_t>(sum));
    data.add(end.data(), end.size());
    data.finish();
    end.clear();
    putChunk(end, "IEND", nullptr, 0);
    out.write(end.data(), end.size());
    out.finish();
}

uint64_t pngWritingBytes(int width, int height, int channels, bool sixteen, bool made, int threads) {
    const uint64_t rowBytes = static_cast<uint64_t>(width) * channels * (sixteen ? 2 : 1), lineBytes = rowBytes + 1;
    const uint64_t full = pngBandRows(width, channels, sixteen);
    const uint64_t rows = std::min<uint64_t>(full, static_cast<uint64_t>(std::max(height, 1)));
    const uint64_t bands = (static_cast<uint64_t>(std::max(height, 1)) + full - 1) / full;
    const uint64_t primeRows = std::min<uint64_t>((kDictionary + lineBytes - 1) / lineBytes, rows);
    const uint64_t band = rows * lineBytes, compressed = band + band / 1000 + 64;
    // On each thread at work: the filtered rows, the rows made, five
    // candidates of a row and two more, and deflate's state; bands done,
    // waiting their turn; what waits for its IDAT chunk.
    const uint64_t thread = (rows + primeRows) * lineBytes +
                            (made ? (rows + primeRows + 1) * static_cast<uint64_t>(width) * channels * 4 : 0) +
                            7 * rowBytes + (uint64_t(300) << 10);
    const uint64_t working = std::min<uint64_t>(static_cast<uint64_t>(std::max(threads, 1)), bands);
    return working * thread + std::min<uint64_t>(pngBandsAhead(threads), bands) * compressed + compressed +
           (uint64_t(64) << 10);
}

}  // namespace tqhost
