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
#include <stdexcept>
#include <mutex>

#include "core/bands.h"
#include "core/checkedfile.h"
#include "core/pixelmemory.h"
#include "core/names.h"
#include "image/formats.h"

namespace tqhost {

namespace {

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
    if (Imf::globalThreadCount() < threads) Imf::setGlobalThreadCount(threads);
}

}  // namespace

void writeExr(const std::string& path, int width, int height, const std::vector<ExrChannel>& channels, int threads) {
    if (width < 1 || height < 1) throw SceneError("cannot write '" + shownPath(path) + "': the image has no pixels");
    threads = std::max(threads, 1);
    if (threads > 1) poolOf(threads);
    // Whatever OpenEXR refuses (a channel name, memory) fails the file.
    CheckedFile file(path);
    try {
        Imf::Header header(width, height);
        header.compression() = Imf::ZIP_COMPRESSION;
        Imf::FrameBuffer frame;
        // OpenEXR takes each channel in its file type: half channels are
        // rounded from the floats first, all in one pass over the rows in bands.
        std::vector<const ExrChannel*> toHalf;
        for (const ExrChannel& c : channels) {
            const Imf::PixelType type = c.isUnsigned ? Imf::UINT : c.precision == Precision::Float ? Imf::FLOAT : Imf::HALF;
            header.channels().insert(c.name, Imf::Channel(type));
            if (type == Imf::HALF) toHalf.push_back(&c);
            else frame.insert(c.name, Imf::Slice(type, const_cast<char*>(c.base), c.xStride, c.yStride));
        }
        const size_t n = toHalf.size(), row = static_cast<size_t>(width) * n;
        std::vector<half, PixelAllocator<half>> halves(row * height);
        forEachBand(static_cast<size_t>(height), threads, [&](size_t first, size_t end) {
            for (size_t y = first; y < end; ++y)
                for (size_t k = 0; k < n; ++k) {
                    const char* from = toHalf[k]->base + y * toHalf[k]->yStride;
                    half* to = &halves[y * row + k];
                    for (int x = 0; x < width; ++x, from += toHalf[k]->xStride, to += n) {
                        float v;
                        std::memcpy(&v, from, sizeof v);
                        *to = half(v);
                    }
                }
        });
        for (size_t k = 0; k < n; ++k)
            frame.insert(toHalf[k]->name, Imf::Slice(Imf::HALF, reinterpret_cast<char*>(halves.data() + k), sizeof(half) * n,
                                                     sizeof(half) * row));
        CheckedStream stream(file);
        Imf::OutputFile out(stream, header, threads > 1 ? threads : 0);
        out.setFrameBuffer(frame);
        out.writePixels(height);
    } catch (const std::exception& e) {
        file.fail(shownPath(e.what()));
    }
    file.finish();
}

}  // namespace tqhost
