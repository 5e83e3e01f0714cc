// The pass file format.
#include "output/passfiles.h"

#include "core/jsonfile.h"
#include "core/names.h"
#include "core/checkedfile.h"

#include <ext/stdio_filebuf.h>

#include <cstring>
#include <filesystem>
#include <istream>

namespace tqhost {

namespace {

namespace fs = std::filesystem;

// The four bytes that open every pass file; readPassFile refuses any file without them.
const char kPassMagic[4] = {'T', 'Q', 'P', 'F'};
constexpr uint32_t kMaxSide = 16384;
// Five numbers outside the user range (0 to 3 and the tag number) plus 32 user buffers: the most a
// file can list, since its numbers must be distinct.
constexpr uint32_t kMaxBuffers = 5 + 32;
// User buffer k has number 12 + k, so the 32 user buffers take numbers 12 to 43.
constexpr uint32_t kUser = 12;

// A standard type code's buffer number; -1 for one a pass file does not keep.
int numberOfCode(int code) {
    // Codes not listed here all fall to buffer 0, and codes 12 and 15 share the tag buffer;
    // passBuffersOf keeps the lowest set code for each number.
    switch (code) {
    case 10: return 1;
    case 11: return 2;
    case 14: return 3;
    case 12:
    case 15: return static_cast<int>(passBufferTagNumber);
    case 17: return -1;
    default: return 0;
    }
}

}  // namespace

// A linear search; a file lists at most 37 buffers.
const PassFileBuffer* PassFile::find(uint32_t number) const {
    for (const PassFileBuffer& b : buffers)
        if (b.number == number) return &b;
    return nullptr;
}

bool passBufferLayout(uint32_t number, uint32_t& channels, uint32_t& sampleType) {
    // sampleType is set even when the number is refused, so a caller then sees rawFloat.
    sampleType = rawFloat;
    // Numbers 0 and 12 to 43 hold four channels; for example, user buffer 5 sits at number 17.
    if (number == 0 || (number >= kUser && number < kUser + 32)) channels = 4;
    else if (number == 1) channels = 1;
    else if (number == 2 || number == 3) channels = 3;
    else if (number == passBufferTagNumber) {
        channels = 1;
        sampleType = rawUnsigned;
    } else return false;
    return true;
}

std::vector<PassFileBuffer> passBuffersOf(miOutputMask types, miOutputMask interpolation,
                                          const std::map<int, UserFrameBuffer>& declared) {
    std::map<uint32_t, PassFileBuffer> found;
    // Codes 0 to 22, the range readPassFile allows for a type code. With bits 0 and 10 set, code 0
    // gives buffer 0 and code 10 gives buffer 1; a later code mapping to a number already found is
    // skipped.
    for (int code = 0; code < 23; ++code) {
        const miOutputMask bit = miOutputMask(1) << code;
        int number = numberOfCode(code);
        if (!(types & bit) || number < 0 || found.count(static_cast<uint32_t>(number))) continue;
        found[static_cast<uint32_t>(number)] =
            PassFileBuffer{static_cast<uint32_t>(number), static_cast<uint32_t>(code), (interpolation & bit) ? 1u : 0u, {}};
    }
    // User buffer k is bit 32 + k of both masks; one missing from `declared` is recorded with type
    // code 13.
    for (int k = 0; k < 32; ++k) {
        const miOutputMask bit = miOutputMask(1) << (32 + k);
        if (!(types & bit)) continue;
        auto it = declared.find(k);
        found[kUser + k] = PassFileBuffer{kUser + static_cast<uint32_t>(k),
                                          it == declared.end() ? 13u : static_cast<uint32_t>(it->second.code),
                                          (interpolation & bit) ? 1u : 0u, {}};
    }
    std::vector<PassFileBuffer> out;
    // The map yields the buffers in ascending number, the order readPassFile requires.
    for (auto& kv : found) out.push_back(std::move(kv.second));
    return out;
}

namespace {

// Writes 20 bytes (the magic and four words), then 12 per buffer, which are the sizes readPassFile
// adds up before accepting a file.
void writePassHeader(std::ostream& out, uint32_t width, uint32_t height, const std::vector<PassFileBuffer>& buffers) {
    out.write(kPassMagic, 4);
    for (uint32_t w : {static_cast<uint32_t>(passFileVersion), width, height, static_cast<uint32_t>(buffers.size())})
        putRawWord(out, w);
    for (const PassFileBuffer& b : buffers)
        for (uint32_t w : {b.number, b.typeCode, b.interpolated}) putRawWord(out, w);
}

}  // namespace

void writePassFile(const std::string& path, const PassFile& file) {
    CheckedFile checked(path);
    std::ostream& out = checked.stream();
    writePassHeader(out, file.width, file.height, file.buffers);
    for (const PassFileBuffer& b : file.buffers) writeRawImage(out, b.data);
    // finish is reached only after every buffer's samples have been written.
    checked.finish();
}

PassFile readPassFile(const std::string& path) {
    std::error_code ec;
    // Tested first, so a missing file gets its own message before RegularFile opens it under the
    // size bound.
    if (!fs::exists(path, ec)) throw SceneError("pass file '" + shownPath(path) + "' is missing");
    RegularFile regular(path, kMaxPassFileBytes, "pass file");
    const uint64_t length = regular.size();
    // The stream reads from what RegularFile releases; `length` was taken before that release.
    __gnu_cxx::stdio_filebuf<char> buffer(regular.release(), std::ios::in | std::ios::binary);
    std::istream in(&buffer);
    auto bad = [&](const std::string& what) {
        return SceneError("'" + shownPath(path) + "' is not a pass file: " + what);
    };
    char magic[4];
    uint32_t version = 0, count = 0;
    PassFile f;
    if (!in.read(magic, 4) || std::memcmp(magic, kPassMagic, 4) != 0) throw bad("no TQPF header");
    if (!getRawWord(in, version) || !getRawWord(in, f.width) || !getRawWord(in, f.height) || !getRawWord(in, count))
        throw bad("its header is cut short");
    if (version != passFileVersion) throw bad("version " + std::to_string(version) + ", not 1");
    if (f.width < 1 || f.height < 1 || f.width > kMaxSide || f.height > kMaxSide)
        throw bad("size " + std::to_string(f.width) + "x" + std::to_string(f.height) + " is out of range");
    // Checked before the loop, so a count read from a bad header cannot run it past the numbers
    // that exist.
    if (count > kMaxBuffers) throw bad(std::to_string(count) + " buffers, more than there are");
    // The length the header describes, in 64 bits: at most 37 buffers of
    // 16384 x 16384 x 4 channels.
    uint64_t expected = 20 + uint64_t(count) * 12;
    const uint64_t pixels = uint64_t(f.width) * f.height;
    for (uint32_t i = 0; i < count; ++i) {
        PassFileBuffer b;
        if (!getRawWord(in, b.number) || !getRawWord(in, b.typeCode) || !getRawWord(in, b.interpolated))
            throw bad("its buffer list is cut short");
        uint32_t channels = 0, sampleType = 0;
        if (!passBufferLayout(b.number, channels, sampleType))
            throw bad("unknown buffer number " + std::to_string(b.number));
        // Numbers must strictly rise, which also refuses a number listed twice.
        if (!f.buffers.empty() && b.number <= f.buffers.back().number)
            throw bad("buffer " + std::to_string(b.number) + " out of order or listed twice");
        if (b.typeCode > 22 || b.interpolated > 1)
            throw bad("buffer " + std::to_string(b.number) + " has type " + std::to_string(b.typeCode) +
                      " and interpolation " + std::to_string(b.interpolated));
        // Each buffer adds its own 24-byte header and 4 bytes a sample. A 2 x 2 file with buffers
        // 0 and 1 expects 20 + 2 x 12 + (24 + 4 x 4 x 4) + (24 + 4 x 1 x 4) = 172 bytes.
        expected += 24 + pixels * channels * 4;
        f.buffers.push_back(std::move(b));
    }
    // The whole length is matched before any samples are read, so every count passed to
    // readRawImage is backed by bytes the file actually has.
    if (length != expected)
        throw bad("it has " + std::to_string(length) + " bytes where its header describes " +
                  std::to_string(expected) + " (cut short or with data after its end)");
    for (PassFileBuffer& b : f.buffers) {
        uint32_t channels = 0, sampleType = 0;
        passBufferLayout(b.number, channels, sampleType);
        // The length checked, the samples are held at once.
        b.data = readRawImage(in, shownPath(path), pixels * channels);
        // Each buffer also carries a header of its own, and that header must agree with the file
        // header and with the layout its number implies.
        if (b.data.width != f.width || b.data.height != f.height || b.data.channels != channels ||
            b.data.sampleType != sampleType)
            throw bad("buffer " + std::to_string(b.number) + " does not have the file's size and layout");
    }
    return f;
}

void writeRenderPassFile(const std::string& path, miOutputMask types, miOutputMask interpolation,
                         const FrameBuffers& fb, const Image& colour) {
    if (fb.width() != colour.width || fb.height() != colour.height)
        throw SceneError("the frame buffers and the image differ in size");
    const std::vector<PassFileBuffer> buffers = passBuffersOf(types, interpolation);
    // Every buffer straight from the render's, whose layout is the file's.
    std::vector<const void*> samples;
    // Every plane is found before the file is created, so a missing buffer throws without leaving
    // a file behind.
    for (const PassFileBuffer& b : buffers) {
        const void* plane = nullptr;
        // The image's pixels serve directly as buffer 0.
        if (b.number == 0) plane = colour.pixels.data();
        else if (b.number >= kUser) {
            plane = fb.userPlane(static_cast<int>(b.number - kUser));
            if (!plane) throw SceneError("user frame buffer " + std::to_string(b.number - kUser) + " is not declared");
        } else {
            // Numbers other than 0 and the user range index this table by number minus one.
            static const EyeBuffer kEye[] = {eyeDepth, eyeNormal, eyeMotion, eyeLabel};
            plane = fb.eyePlane(kEye[b.number - 1]);
            if (!plane) throw SceneError("the render did not keep its " + frameBufferTypeNames()[b.typeCode] + " buffer");
        }
        samples.push_back(plane);
    }
    CheckedFile checked(path);
    std::ostream& out = checked.stream();
    const uint32_t width = static_cast<uint32_t>(colour.width), height = static_cast<uint32_t>(colour.height);
    writePassHeader(out, width, height, buffers);
    // For each buffer, writes its raw header and then width x height x channels words copied
    // straight from its plane, in the same order as the header's list.
    for (size_t i = 0; i < buffers.size(); ++i) {
        uint32_t channels = 0, sampleType = 0;
        passBufferLayout(buffers[i].number, channels, sampleType);
        writeRawHeader(out, width, height, channels, sampleType);
        writeRawWords(out, samples[i], static_cast<size_t>(width) * height * channels);
    }
    checked.finish();
}

// One zeroed vector per buffer, sized to its channel count; loadPixel and storePixel take that
// size as the channel count, so these vectors must not be resized.
PassBuffers pixelBuffers(const std::vector<PassFileBuffer>& buffers) {
    PassBuffers out;
    for (const PassFileBuffer& b : buffers) {
        uint32_t channels = 0, sampleType = 0;
        passBufferLayout(b.number, channels, sampleType);
        out[static_cast<int>(b.number)].assign(channels, 0.0f);
    }
    return out;
}

void loadPixel(const PassFile& file, size_t i, PassBuffers& to) {
    for (const PassFileBuffer& b : file.buffers) {
        std::vector<float>& v = to[static_cast<int>(b.number)];
        const size_t n = v.size();
        // Pixel i's samples start at i times the channel count; unsigned samples are copied bit
        // for bit into the float vector, not converted.
        if (b.data.sampleType == rawUnsigned) std::memcpy(v.data(), &b.data.values[i * n], n * 4);
        else std::memcpy(v.data(), &b.data.floats[i * n], n * 4);
    }
}

void storePixel(const PassBuffers& from, size_t i, PassFile& file) {
    for (PassFileBuffer& b : file.buffers) {
        // at() throws std::out_of_range when `from` lacks a buffer that the file has.
        const std::vector<float>& v = from.at(static_cast<int>(b.number));
        const size_t n = v.size();
        if (b.data.sampleType == rawUnsigned) std::memcpy(&b.data.values[i * n], v.data(), n * 4);
        else std::memcpy(&b.data.floats[i * n], v.data(), n * 4);
    }
}

// Sizes each buffer's data from the file's size and the buffer's layout, zero-filled, in values or
// floats by sample type, ready for storePixel.
void allocateData(PassFile& file) {
    const size_t pixels = static_cast<size_t>(file.width) * file.height;
    for (PassFileBuffer& b : file.buffers) {
        uint32_t channels = 0, sampleType = 0;
        passBufferLayout(b.number, channels, sampleType);
        b.data.width = file.width;
        b.data.height = file.height;
        b.data.channels = channels;
        b.data.sampleType = sampleType;
        if (sampleType == rawUnsigned) b.data.values.assign(pixels * channels, 0);
        else b.data.floats.assign(pixels * channels, 0.0f);
    }
}

// Counts only the sample bytes, 4 per sample, without either header: a 2 x 2 file with buffers 0
// and 1 counts 64 + 16 = 80.
uint64_t passFileBytes(const PassFile& file) {
    uint64_t bytes = 0;
    for (const PassFileBuffer& b : file.buffers) {
        uint32_t channels = 0, sampleType = 0;
        passBufferLayout(b.number, channels, sampleType);
        bytes += uint64_t(file.width) * file.height * channels * 4;
    }
    return bytes;
}

}  // namespace tqhost
