// EXR files through OpenEXR: scanlines compressed with zip in blocks that
// OpenEXR's thread pool compresses side by side.
#include <half.h>
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfOutputFile.h>
#include <ImfThreading.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <stdexcept>
#include <mutex>
#include <thread>

#include "core/bands.h"
#include "core/checkedfile.h"
#include "core/pixelmemory.h"
#include "core/names.h"
#include "image/formats.h"

namespace tqhost {

namespace {

// Zip compresses blocks of 16 scanlines.
constexpr size_t kExrBlockRows = 16;
// What a band of rows made or rounded for OpenEXR may take, about, unless
// the blocks that keep every thread busy take more: smaller bands write as
// fast as a whole frame.
constexpr size_t kExrBandBytes = size_t(16) << 20;

// OpenEXR writes through this into a checked file; it seeks back to fill in
// the offsets of the blocks at the end.
class CheckedStream : public Imf::OStream {
public:
    explicit CheckedStream(CheckedFile& file) : OStream(file.path().c_str()), file_(file) {}
    void write(const char c[], int n) override {
        if (!file_.writeAt(c, static_cast<size_t>(n), position_)) throw std::runtime_error("the write failed");
        position_ += static_cast<uint64_t>(n);
    }
    uint64_t tellp() override { return position_; }
    void seekp(uint64_t position) override { position_ = position; }

private:
    CheckedFile& file_;
    uint64_t position_ = 0;
};

// OpenEXR's pool is one for the process (the image library's EXR reader
// sizes it too): grown to the threads a write asks for, never shrunk under a
// write in progress.
void poolOf(int threads) {
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    try {
        if (Imf::globalThreadCount() < threads) Imf::setGlobalThreadCount(threads);
    } catch (const std::exception&) {
        // Fewer threads than asked for (the system starts no more) compress
        // all the same.
    }
}

// A channel of the file: its name and type.
struct ExrSlice {
    std::string name;
    Imf::PixelType type;
};

// Writes the channels through `frameOf(first, end, frame)`, which puts the
// slices of rows [first, end) into `frame`, `bandRows` rows at a time.
void writeBands(const std::string& path, int width, int height, const std::vector<ExrSlice>& channels, int threads,
                int bandRows, const std::function<void(int, int, Imf::FrameBuffer&)>& frameOf) {
    if (width < 1 || height < 1) throw SceneError("cannot write '" + shownPath(path) + "': the image has no pixels");
    threads = std::max(threads, 1);
    if (threads > 1) poolOf(threads);
    // Whatever OpenEXR refuses (a channel name, memory) fails the file.
    CheckedFile file(path);
    try {
        Imf::Header header(width, height);
        header.compression() = Imf::ZIP_COMPRESSION;
        for (const ExrSlice& c : channels) header.channels().insert(c.name, Imf::Channel(c.type));
        CheckedStream stream(file);
        Imf::OutputFile out(stream, header, threads > 1 ? threads : 0);
        for (int first = 0; first < height; first += bandRows) {
            const int end = std::min(height, first + bandRows);
            Imf::FrameBuffer frame;
            frameOf(first, end, frame);
            out.setFrameBuffer(frame);
            out.writePixels(end - first);
        }
    } catch (const SceneError&) {
        throw;
    } catch (const std::bad_alloc&) {
        file.fail("out of memory");
    } catch (const std::exception& e) {
        file.fail(shownPath(e.what()));
    }
    file.finish();
}

// The rows written at a time: those made with `rows` (`made`) or rounded to
// half at once.
int exrBandRows(int width, const std::vector<Precision>& stored, bool made, int threads) {
    size_t bytes = 0;
    for (Precision p : stored) bytes += (made ? 4 : 0) + (p == Precision::Half ? 2 : 0);
    if (!bytes) return std::numeric_limits<int>::max();
    // Whole blocks of scanlines, enough for every thread to compress several
    // at once, within a bound unless a block alone is more.
    const size_t row = bytes * static_cast<size_t>(std::max(width, 1));
    const size_t blocks = std::max<size_t>(2 * static_cast<size_t>(std::max(threads, 1)), kExrBandBytes / (row * kExrBlockRows));
    return static_cast<int>(std::min<size_t>(blocks * kExrBlockRows, 1u << 20));
}

}  // namespace

uint64_t exrWritingBytes(int width, int height, const std::vector<Precision>& stored, bool made, int threads) {
    const uint64_t rows = static_cast<uint64_t>(std::min(height, exrBandRows(width, stored, made, threads)));
    uint64_t band = 0, file = 0;
    for (Precision p : stored) {
        band += (made ? 4 : 0) + (p == Precision::Half ? 2 : 0);
        file += p == Precision::Half ? 2 : 4;
    }
    // The band, and OpenEXR's line buffers: two for each thread, each a
    // block of scanlines as the file stores them before and after zip.
    const uint64_t block = kExrBlockRows * file * static_cast<uint64_t>(width);
    return rows * band * static_cast<uint64_t>(width) + 2 * static_cast<uint64_t>(std::max(threads, 1)) * 3 * block;
}

void writeExr(const std::string& path, const Pixels& pixels, const std::vector<std::string>& names,
              const std::vector<Precision>& stored, int threads) {
    const int width = pixels.width;
    const size_t n = static_cast<size_t>(pixels.channels);
    std::vector<ExrSlice> channels;
    std::vector<size_t> halfChannels;
    for (size_t c = 0; c < n; ++c) {
        const bool half = stored[c] == Precision::Half;
        channels.push_back(ExrSlice{names[c], half ? Imf::HALF : Imf::FLOAT});
        if (half) halfChannels.push_back(c);
    }
    const size_t halves = halfChannels.size(), rowFloats = pixels.rowFloats(), halfRow = static_cast<size_t>(width) * halves;
    std::vector<float> made;
    std::vector<half> rounded;
    writeBands(path, width, pixels.height, channels, threads, exrBandRows(width, stored, !pixels.values, threads),
               [&](int first, int end, Imf::FrameBuffer& frame) {
        const size_t rows = static_cast<size_t>(end - first);
        const float* values = pixels.values ? pixels.band(first, end, made) : nullptr;
        if (!values) {
            made.resize(rows * rowFloats);
            forEachBand(rows, threads, [&](size_t a, size_t b) {
                pixels.rows(first + static_cast<int>(a), first + static_cast<int>(b), made.data() + a * rowFloats);
            });
            values = made.data();
        }
        // OpenEXR takes each channel in its file type: half channels are
        // rounded from the floats first (OpenEXR would make infinite what
        // rounds to half's largest), all of a band's rows in one pass.
        rounded.resize(rows * halfRow);
        forEachBand(halves ? rows : 0, threads, [&](size_t a, size_t b) {
            for (size_t y = a; y < b; ++y)
                for (size_t k = 0; k < halves; ++k) {
                    const float* from = values + y * rowFloats + halfChannels[k];
                    half* to = &rounded[y * halfRow + k];
                    for (int x = 0; x < width; ++x, from += n, to += halves) *to = half(*from);
                }
        });
        const Imath::V2i origin(0, first);
        for (size_t c = 0, k = 0; c < n; ++c) {
            if (stored[c] == Precision::Half)
                frame.insert(names[c], Imf::Slice::Make(Imf::HALF, rounded.data() + k++, origin, width, end - first,
                                                        sizeof(half) * halves, sizeof(half) * halfRow));
            else
                frame.insert(names[c], Imf::Slice::Make(Imf::FLOAT, values + c, origin, width, end - first,
                                                        sizeof(float) * n, sizeof(float) * rowFloats));
        }
    });
}

void writeExactExr(const std::string& path, int width, int height, const std::vector<ExactChannel>& channels) {
    std::vector<ExrSlice> slices;
    for (const ExactChannel& c : channels) slices.push_back(ExrSlice{c.name, c.isUnsigned ? Imf::UINT : Imf::FLOAT});
    // Every sample is in memory: one band.
    writeBands(path, width, height, slices, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())),
               std::max(height, 1), [&](int, int, Imf::FrameBuffer& frame) {
        for (const ExactChannel& c : channels)
            frame.insert(c.name, Imf::Slice(c.isUnsigned ? Imf::UINT : Imf::FLOAT,
                                            static_cast<char*>(const_cast<void*>(c.samples)), 4 * c.stride,
                                            4 * c.stride * static_cast<size_t>(width)));
    });
}

}  // namespace tqhost
