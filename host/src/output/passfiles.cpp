// Pass files, pass saves and merge renders.
#include "output/passfiles.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "render/threads.h"
#include "core/construction.h"
#include "core/host.h"
#include "scenefile/keys.h"
#include "output/passaccess.h"

namespace tqhost {

namespace {

namespace fs = std::filesystem;

const char kPassMagic[4] = {'T', 'Q', 'P', 'F'};
constexpr uint32_t kMaxSide = 16384;
constexpr uint32_t kMaxBuffers = 5 + 32;
constexpr uint32_t kUser = 12;

// A standard type code's buffer number; -1 for one a pass file does not keep.
int numberOfCode(int code) {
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

// A merge definition made in this render and what its merge needs.
struct MergeRun {
    PassDefinition definition;
    Instance* function = nullptr;
    std::vector<PassFile> inputs;
    std::string error;      // why it cannot be made; empty when it can
    PassSample initSample;  // what the merge function's init sees
    PassFile result;
    bool ran = false;
};

struct Merges {
    std::mutex mutex;
    std::string directory = ".";
    std::map<miTag, std::unique_ptr<MergeRun>> runs;
};

Merges& merges() {
    static auto* m = new Merges;
    return *m;
}

MergeRun* mergeOf(miTag tag) {
    std::lock_guard<std::mutex> lock(merges().mutex);
    auto it = merges().runs.find(tag);
    return it == merges().runs.end() ? nullptr : it->second.get();
}

// The buffers of one pixel of a pass file, as mi_renderpass_access gives them.
PassBuffers pixelBuffers(const std::vector<PassFileBuffer>& buffers) {
    PassBuffers out;
    for (const PassFileBuffer& b : buffers) {
        uint32_t channels = 0, sampleType = 0;
        passBufferLayout(b.number, channels, sampleType);
        out[static_cast<int>(b.number)].assign(channels, 0.0f);
    }
    return out;
}

// Copies pixel `i` of each buffer into `to` (a label's bits in the float).
void loadPixel(const PassFile& file, size_t i, PassBuffers& to) {
    for (const PassFileBuffer& b : file.buffers) {
        std::vector<float>& v = to[static_cast<int>(b.number)];
        const size_t n = v.size();
        if (b.data.sampleType == rawUnsigned) std::memcpy(v.data(), &b.data.values[i * n], n * 4);
        else std::memcpy(v.data(), &b.data.floats[i * n], n * 4);
    }
}

void storePixel(const PassBuffers& from, size_t i, PassFile& file) {
    for (PassFileBuffer& b : file.buffers) {
        const std::vector<float>& v = from.at(static_cast<int>(b.number));
        const size_t n = v.size();
        if (b.data.sampleType == rawUnsigned) std::memcpy(&b.data.values[i * n], v.data(), n * 4);
        else std::memcpy(&b.data.floats[i * n], v.data(), n * 4);
    }
}

// Data of every buffer, zero, for a file of the given size.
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

std::string mergeName(const PassDefinition& d) { return "pass merge into '" + d.file + "'"; }

}  // namespace

const PassFileBuffer* PassFile::find(uint32_t number) const {
    for (const PassFileBuffer& b : buffers)
        if (b.number == number) return &b;
    return nullptr;
}

bool passBufferLayout(uint32_t number, uint32_t& channels, uint32_t& sampleType) {
    sampleType = rawFloat;
    if (number == 0 || (number >= kUser && number < kUser + 32)) channels = 4;
    else if (number == 1) channels = 1;
    else if (number == 2 || number == 3) channels = 3;
    else if (number == passBufferTagNumber) {
        channels = 1;
        sampleType = rawUnsigned;
    } else return false;
    return true;
}

std::vector<PassFileBuffer> passBuffersOf(miOutputMask types, miOutputMask interpolation) {
    std::map<uint32_t, PassFileBuffer> found;
    for (int code = 0; code < 23; ++code) {
        const miOutputMask bit = miOutputMask(1) << code;
        int number = numberOfCode(code);
        if (!(types & bit) || number < 0 || found.count(static_cast<uint32_t>(number))) continue;
        found[static_cast<uint32_t>(number)] =
            PassFileBuffer{static_cast<uint32_t>(number), static_cast<uint32_t>(code), (interpolation & bit) ? 1u : 0u, {}};
    }
    const std::map<int, UserFrameBuffer> declared = construction().frameBuffers();
    for (int k = 0; k < 32; ++k) {
        const miOutputMask bit = miOutputMask(1) << (32 + k);
        if (!(types & bit)) continue;
        auto it = declared.find(k);
        found[kUser + k] = PassFileBuffer{kUser + static_cast<uint32_t>(k),
                                          it == declared.end() ? 13u : static_cast<uint32_t>(it->second.code),
                                          (interpolation & bit) ? 1u : 0u, {}};
    }
    std::vector<PassFileBuffer> out;
    for (auto& kv : found) out.push_back(std::move(kv.second));
    return out;
}

void writePassFile(const std::string& path, const PassFile& file) {
    std::ofstream out(path, std::ios::binary);
    if (!out) throw SceneError("cannot write '" + path + "'");
    out.write(kPassMagic, 4);
    for (uint32_t w : {static_cast<uint32_t>(passFileVersion), file.width, file.height,
                       static_cast<uint32_t>(file.buffers.size())})
        putRawWord(out, w);
    for (const PassFileBuffer& b : file.buffers)
        for (uint32_t w : {b.number, b.typeCode, b.interpolated}) putRawWord(out, w);
    for (const PassFileBuffer& b : file.buffers) writeRawImage(out, b.data);
    if (!out) throw SceneError("cannot write '" + path + "'");
}

PassFile readPassFile(const std::string& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) throw SceneError("pass file '" + path + "' is missing");
    const uintmax_t length = fs::file_size(path, ec);
    std::ifstream in(path, std::ios::binary);
    if (ec || !in) throw SceneError("cannot read pass file '" + path + "'");
    auto bad = [&](const std::string& what) { return SceneError("'" + path + "' is not a pass file: " + what); };
    char magic[4];
    uint32_t version = 0, count = 0;
    PassFile f;
    if (!in.read(magic, 4) || std::memcmp(magic, kPassMagic, 4) != 0) throw bad("no TQPF header");
    if (!getRawWord(in, version) || !getRawWord(in, f.width) || !getRawWord(in, f.height) || !getRawWord(in, count))
        throw bad("its header is cut short");
    if (version != passFileVersion) throw bad("version " + std::to_string(version) + ", not 1");
    if (f.width < 1 || f.height < 1 || f.width > kMaxSide || f.height > kMaxSide)
        throw bad("size " + std::to_string(f.width) + "x" + std::to_string(f.height) + " is out of range");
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
        if (!f.buffers.empty() && b.number <= f.buffers.back().number)
            throw bad("buffer " + std::to_string(b.number) + " out of order or listed twice");
        if (b.typeCode > 22 || b.interpolated > 1)
            throw bad("buffer " + std::to_string(b.number) + " has type " + std::to_string(b.typeCode) +
                      " and interpolation " + std::to_string(b.interpolated));
        expected += 24 + pixels * channels * 4;
        f.buffers.push_back(std::move(b));
    }
    if (length != expected)
        throw bad("it has " + std::to_string(length) + " bytes where its header describes " +
                  std::to_string(expected) + " (cut short or with data after its end)");
    for (PassFileBuffer& b : f.buffers) {
        b.data = readRawImage(in, path);
        uint32_t channels = 0, sampleType = 0;
        passBufferLayout(b.number, channels, sampleType);
        if (b.data.width != f.width || b.data.height != f.height || b.data.channels != channels ||
            b.data.sampleType != sampleType)
            throw bad("buffer " + std::to_string(b.number) + " does not have the file's size and layout");
    }
    return f;
}

PassFile passFileOfRender(miOutputMask types, miOutputMask interpolation, const FrameBuffers& fb,
                          const Image& colour) {
    if (fb.width() != colour.width || fb.height() != colour.height)
        throw SceneError("the frame buffers and the image differ in size");
    PassFile f;
    f.width = static_cast<uint32_t>(colour.width);
    f.height = static_cast<uint32_t>(colour.height);
    f.buffers = passBuffersOf(types, interpolation);
    for (const PassFileBuffer& b : f.buffers)
        if (b.number >= kUser && !fb.userType(static_cast<int>(b.number - kUser)))
            throw SceneError("user frame buffer " + std::to_string(b.number - kUser) + " is not declared");
    allocateData(f);
    PassBuffers pixel = pixelBuffers(f.buffers);
    for (int row = 0; row < colour.height; ++row)
        for (int x = 0; x < colour.width; ++x) {
            for (auto& kv : pixel) {
                float* v = kv.second.data();
                const int n = kv.first;
                if (n == 0) std::memcpy(v, colour.at(x, row), 4 * sizeof(float));
                else if (n == 1) v[0] = fb.depth(x, row);
                else if (n == 2 || n == 3) {
                    miVector m = n == 2 ? fb.normal(x, row) : fb.motion(x, row);
                    v[0] = m.x, v[1] = m.y, v[2] = m.z;
                } else if (n == static_cast<int>(passBufferTagNumber)) {
                    miUint label = fb.label(x, row);
                    std::memcpy(v, &label, 4);
                } else std::memcpy(v, fb.user(n - static_cast<int>(kUser), x, row), 4 * sizeof(float));
            }
            storePixel(pixel, static_cast<size_t>(row) * colour.width + x, f);
        }
    return f;
}

void setPassDirectory(const std::string& dir) {
    std::lock_guard<std::mutex> lock(merges().mutex);
    merges().directory = dir.empty() ? "." : dir;
}

std::string passDirectory() {
    std::lock_guard<std::mutex> lock(merges().mutex);
    return merges().directory;
}

void prepareMerge(miTag tag) {
    const PassDefinition* d = construction().pass(tag);
    if (!d || !d->merge) return;
    auto run = std::make_unique<MergeRun>();
    run->definition = *d;
    run->function = construction().function(d->function);
    const std::string dir = passDirectory();
    try {
        if (d->inputs.empty()) throw SceneError("it has no input pass files");
        for (const std::string& name : d->inputs) {
            std::string path;
            try {
                path = outputPath(dir, name);
            } catch (const SceneError& e) {
                throw SceneError("input '" + name + "': " + e.what());
            }
            run->inputs.push_back(readPassFile(path));
            const PassFile& first = run->inputs.front();
            const PassFile& now = run->inputs.back();
            if (now.width != first.width || now.height != first.height)
                throw SceneError("'" + path + "' is " + std::to_string(now.width) + "x" + std::to_string(now.height) +
                                 " but '" + d->inputs.front() + "' is " + std::to_string(first.width) + "x" +
                                 std::to_string(first.height) + ": the inputs of a merge must have one size");
        }
        for (const PassFile& input : run->inputs) {
            run->initSample.inputs.push_back(pixelBuffers(input.buffers));
            loadPixel(input, 0, run->initSample.inputs.back());
        }
        run->initSample.output = pixelBuffers(passBuffersOf(d->types, d->interpolation));
    } catch (const SceneError& e) {
        run->error = mergeName(*d) + ": " + e.what();
        run->inputs.clear();
        run->initSample = PassSample{};
    }
    if (run->function) setInitPassSample(run->function, &run->initSample);
    std::lock_guard<std::mutex> lock(merges().mutex);
    merges().runs[tag] = std::move(run);
}

void checkMerges(miTag passList) {
    for (miTag tag : construction().list(passList))
        if (MergeRun* run = mergeOf(tag)) {
            if (!run->error.empty()) throw SceneError(run->error);
            if (!run->function) throw SceneError(mergeName(run->definition) + ": its merge function is no shader call");
        }
}

Image runMerges(Host& host, miTag passList, int threads, int imageBuffer) {
    checkMerges(passList);
    Image merged;
    for (miTag tag : construction().list(passList)) {
        MergeRun* run = mergeOf(tag);
        if (!run) continue;
        const int width = static_cast<int>(run->inputs[0].width), height = static_cast<int>(run->inputs[0].height);
        run->result = PassFile{};
        run->result.width = run->inputs[0].width;
        run->result.height = run->inputs[0].height;
        run->result.buffers = passBuffersOf(run->definition.types, run->definition.interpolation);
        allocateData(run->result);
        Image image;
        image.width = width;
        image.height = height;
        image.pixels.assign(static_cast<size_t>(width) * height * 4, 0.0f);
        const PassBuffers emptyResult = pixelBuffers(run->result.buffers);
        runJobs(height, threads, false, [&](SampleState& s, int row) {
            PassSample sample;
            for (const PassFile& input : run->inputs) sample.inputs.push_back(pixelBuffers(input.buffers));
            sample.output = emptyResult;
            CurrentPassSample current(&sample);
            for (int x = 0; x < width; ++x) {
                const size_t i = static_cast<size_t>(row) * width + x;
                for (size_t p = 0; p < run->inputs.size(); ++p) loadPixel(run->inputs[p], i, sample.inputs[p]);
                for (auto& kv : sample.output) std::fill(kv.second.begin(), kv.second.end(), 0.0f);
                std::memset(&s.state, 0, sizeof s.state);
                s.state.camera = &s.camera;
                s.state.options = &s.options;
                s.camera.xResolution = width;
                s.camera.yResolution = height;
                s.state.rayType = rayTypeEye;
                s.state.rasterX = static_cast<float>(x) + 0.5f;
                s.state.rasterY = static_cast<float>(height - 1 - row) + 0.5f;
                miColor result{0, 0, 0, 0};
                host.call(*run->function, &result, s.get());
                storePixel(sample.output, i, run->result);
                auto shown = sample.output.find(imageBuffer);
                if (shown != sample.output.end())
                    std::memcpy(image.at(x, row), shown->second.data(), std::min<size_t>(shown->second.size(), 4) * 4);
            }
        });
        run->ran = true;
        merged = std::move(image);
    }
    return merged;
}

void checkPassFiles(miTag passList, const std::string& dir) {
    Construction& c = construction();
    for (miTag tag : c.list(passList)) {
        const PassDefinition* d = c.pass(tag);
        if (!d) continue;  // reported when the files are written
        try {
            outputPath(dir, d->file);
            checkOutputFile(dir, d->file);
        } catch (const SceneError& e) {
            std::string what = d->merge ? mergeName(*d) : "pass save '" + shownName(d->file) + "'";
            throw SceneError(what + " (" + std::to_string(tag) + "): " + e.what());
        }
    }
}

std::vector<std::string> writePassFiles(miTag passList, const Image& colour, const std::string& dir) {
    std::vector<std::string> written;
    Construction& c = construction();
    for (miTag tag : c.list(passList)) {
        const PassDefinition* d = c.pass(tag);
        if (!d) {
            host().log().write(Level::Host, "pass list: tag " + std::to_string(tag) + " is not a pass definition");
            continue;
        }
        std::string what = (d->merge ? mergeName(*d) : "pass save '" + d->file + "'") + " (" + std::to_string(tag) + ")";
        try {
            std::string path = outputPath(dir, d->file);
            makeOutputFolder(dir, d->file);
            if (d->merge) {
                MergeRun* run = mergeOf(tag);
                if (!run || !run->ran) throw SceneError("the merge did not run");
                writePassFile(path, run->result);
            } else {
                writePassFile(path, passFileOfRender(d->types, d->interpolation, frameBuffers(), colour));
            }
            written.push_back(path);
        } catch (const std::exception& e) {
            host().log().write(Level::Host, what + ": " + e.what());
        }
    }
    return written;
}

void resetPassFiles() {
    clearInitPassSamples();
    std::lock_guard<std::mutex> lock(merges().mutex);
    merges().runs.clear();
    merges().directory = ".";
}

}  // namespace tqhost
