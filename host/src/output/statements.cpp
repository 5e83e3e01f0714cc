// Output statements and the raw buffer format.
#include <OpenImageIO/imageio.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "core/host.h"
#include "output/statements.h"
#include "scenefile/keys.h"

namespace tqhost {

namespace {

namespace fs = std::filesystem;
using OIIO::TypeDesc;

const char kRawMagic[4] = {'T', 'Q', 'R', 'B'};

// The channels one type of an output statement contributes.
struct Channels {
    std::vector<std::string> names;
    TypeDesc precision = TypeDesc::FLOAT;
    // Fills the channels of pixel (x, row).
    std::function<void(int x, int row, float* out)> fill;
};

TypeDesc precisionOf(int code) {
    switch (code) {
    case 0: case 2: case 4: case 6: return TypeDesc::UINT8;
    case 1: case 3: case 5: case 7: return TypeDesc::UINT16;
    case 21: case 22: return TypeDesc::HALF;
    default: return TypeDesc::FLOAT;
    }
}

int rank(TypeDesc t) {
    if (t == TypeDesc::UINT8) return 0;
    if (t == TypeDesc::UINT16) return 1;
    if (t == TypeDesc::HALF) return 2;
    return 3;
}

// What an EXR channel holds for a precision: 8 and 16 bits go to half, as
// the EXR writer stores them.
TypeDesc exrFormat(TypeDesc t) { return rank(t) < 2 ? TypeDesc(TypeDesc::HALF) : t; }

// The values an 8- or 16-bit buffer holds: clamped to [0, 1] and rounded to
// its steps, whatever the file stores them as. NaN is 0.
void quantise(TypeDesc t, float* v, size_t n) {
    if (rank(t) >= 2) return;
    const float steps = t == TypeDesc::UINT8 ? 255.0f : 65535.0f;
    for (size_t i = 0; i < n; ++i) {
        float c = v[i] >= 0.0f ? (v[i] <= 1.0f ? v[i] : 1.0f) : 0.0f;
        v[i] = std::round(c * steps) / steps;
    }
}

// Channel names and values of a colour-kind type from four floats.
std::vector<std::string> colourNames(int code) {
    switch (code) {
    case 2: case 3: case 16: case 18: case 22: return {"R", "G", "B"};
    case 4: case 5: case 19: return {"A"};
    case 6: case 7: case 20: return {"S"};
    default: return {"R", "G", "B", "A"};
    }
}

void pickColour(int code, const float* rgba, float* out) {
    switch (code) {
    case 2: case 3: case 16: case 18: case 22: out[0] = rgba[0], out[1] = rgba[1], out[2] = rgba[2]; return;
    case 4: case 5: case 19: out[0] = rgba[3]; return;
    case 6: case 7: case 20: out[0] = rgba[0]; return;
    default: std::memcpy(out, rgba, 4 * sizeof(float));
    }
}

// A user frame buffer's channels by its declared type.
Channels userChannels(const FrameBuffers& fb, int k, const UserFrameBuffer& type) {
    Channels c;
    c.precision = precisionOf(type.code);
    switch (bufferData(type.code)) {
    case BufferData::Float:
        c.names = {"Z"};
        c.fill = [&fb, k](int x, int row, float* out) { out[0] = fb.user(k, x, row)[0]; };
        break;
    case BufferData::Vector:
        c.names = {"X", "Y", "Z"};
        c.fill = [&fb, k](int x, int row, float* out) { std::memcpy(out, fb.user(k, x, row), 3 * sizeof(float)); };
        break;
    case BufferData::Label:
        c.names = {"tag"};
        c.fill = [&fb, k](int x, int row, float* out) {
            miUint v;
            std::memcpy(&v, fb.user(k, x, row), 4);
            out[0] = static_cast<float>(v);
        };
        break;
    case BufferData::Color: {
        c.names = colourNames(type.code);
        int code = type.code;
        c.fill = [&fb, k, code](int x, int row, float* out) { pickColour(code, fb.user(k, x, row), out); };
    }
    }
    return c;
}

Channels standardChannels(const FrameBuffers& fb, const Image& colour, int code) {
    Channels c;
    c.precision = precisionOf(code);
    switch (code) {
    case 10: c.names = {"Z"}; c.fill = [&fb](int x, int row, float* out) { out[0] = fb.depth(x, row); }; break;
    case 11:
    case 14:
        c.names = code == 11 ? std::vector<std::string>{"N.X", "N.Y", "N.Z"}
                             : std::vector<std::string>{"M.X", "M.Y", "M.Z"};
        c.fill = [&fb, code](int x, int row, float* out) {
            miVector v = code == 11 ? fb.normal(x, row) : fb.motion(x, row);
            out[0] = v.x, out[1] = v.y, out[2] = v.z;
        };
        break;
    case 12:
    case 15:
        c.names = {"tag"};
        c.fill = [&fb](int x, int row, float* out) { out[0] = static_cast<float>(fb.label(x, row)); };
        break;
    case 17: c.names = {"cov"}; c.fill = [&colour](int x, int row, float* out) { out[0] = colour.at(x, row)[3]; }; break;
    default:
        c.names = colourNames(code);
        c.fill = [&colour, code](int x, int row, float* out) { pickColour(code, colour.at(x, row), out); };
    }
    return c;
}

// Pixels beyond numbers are written as they are, but never silently.
void warnNonFinite(const std::string& path, const NonFinite& n) {
    if (n.pixels) host().log().write(Level::Warning, path + ": " + nonFiniteText(n));
}

// The raw formats and the type each one writes.
struct RawKind {
    const char* format;
    int code;
};
const RawKind kRawKinds[] = {{"zt", 10}, {"nt", 11}, {"mt", 14}, {"tt", 12}};

void writeRaw(const OutputStatement& s, int code, const FrameBuffers& fb, const std::string& path) {
    bool tag = code == 12;
    miOutputMask bits = (miOutputMask(1) << code) | (tag ? miOutputMask(1) << 15 : 0);
    if (!(s.types & bits))
        throw SceneError("format '" + s.format + "' writes type '" + frameBufferTypeNames()[code] +
                         "', which the statement does not name");
    RawImage raw;
    raw.width = static_cast<uint32_t>(fb.width());
    raw.height = static_cast<uint32_t>(fb.height());
    raw.channels = (code == 11 || code == 14) ? 3 : 1;
    raw.sampleType = tag ? rawUnsigned : rawFloat;
    for (int row = 0; row < fb.height(); ++row)
        for (int x = 0; x < fb.width(); ++x) {
            if (code == 10) raw.floats.push_back(fb.depth(x, row));
            else if (tag) raw.values.push_back(fb.label(x, row));
            else {
                miVector v = code == 11 ? fb.normal(x, row) : fb.motion(x, row);
                raw.floats.insert(raw.floats.end(), {v.x, v.y, v.z});
            }
        }
    warnNonFinite(path, countNonFinite(raw.floats.data(), raw.floats.size(), static_cast<int>(raw.channels)));
    writeRawImage(path, raw);
}

// Whether a file can be made in directory `dir`: tried with a file of its
// own, which also finds read-only mounts and what permissions alone miss.
std::string cannotCreateIn(const fs::path& dir) {
    fs::path probe = dir / (".tqrender-probe-" + std::to_string(::getpid()));
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return std::strerror(errno);
    ::close(fd);
    ::unlink(probe.c_str());
    return {};
}

// The nearest of `p` and its parents that exists ("." for a relative path
// none of whose parts exists).
fs::path nearestExisting(fs::path p) {
    std::error_code ec;
    while (!p.empty() && !fs::exists(p, ec)) p = p.parent_path();
    return p.empty() ? fs::path(".") : p;
}

// A folder that holds files or will: an existing writable directory, or
// below the nearest existing part, which must be such a directory.
void checkFolder(const fs::path& folder, const std::string& what) {
    fs::path existing = nearestExisting(folder);
    std::error_code ec;
    if (!fs::is_directory(existing, ec))
        throw SceneError(what + ": '" + shownName(existing.string()) + "' is a file, not a directory");
    std::string why = cannotCreateIn(existing);
    if (!why.empty())
        throw SceneError(what + ": cannot write in '" + shownName(existing.string()) + "': " + why);
}

std::string statementName(miTag tag, const OutputStatement& s) {
    return "output statement " + std::to_string(tag) + " (format '" + s.format + "', file '" + shownName(s.file) + "')";
}

}  // namespace

std::string outputNameProblem(const std::string& file) {
    std::string problem = nameProblem(file);
    if (!problem.empty()) return problem;
    fs::path f(file);
    bool outside = f.is_absolute();
    for (const fs::path& part : f) outside = outside || part == "..";
    return outside ? "must be a relative path inside the output directory" : "";
}

bool isImageFileName(const std::string& file) {
    std::string ext = fs::path(file).extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".png" || ext == ".exr" || ext == ".tif" || ext == ".tiff";
}

void checkOutputDirectory(const std::string& dir) {
    std::string problem = nameProblem(dir);
    if (!problem.empty()) throw SceneError("the output directory '" + shownName(dir) + "' " + problem);
    checkFolder(dir, "output directory '" + shownName(dir) + "'");
}

void checkOutputFile(const std::string& dir, const std::string& file) {
    fs::path target = fs::path(dir) / file;
    std::error_code ec;
    if (fs::is_directory(target, ec))
        throw SceneError("cannot write '" + shownName(target.string()) + "': it is a directory");
    if (fs::exists(target, ec) && ::access(target.c_str(), W_OK) != 0)
        throw SceneError("cannot write '" + shownName(target.string()) + "': " + std::strerror(errno));
    checkFolder(target.parent_path(), "cannot write '" + shownName(target.string()) + "'");
}

void makeOutputFolder(const std::string& dir, const std::string& file) {
    fs::path folder = (fs::path(dir) / file).parent_path();
    std::error_code ec;
    if (!folder.empty() && !fs::is_directory(folder, ec)) {
        fs::create_directories(folder, ec);
        if (ec) throw SceneError("cannot make the directory '" + shownName(folder.string()) + "': " + ec.message());
    }
}

void checkOutputs(miTag outputList, const std::string& dir) {
    Construction& c = construction();
    for (miTag tag : c.list(outputList)) {
        const OutputStatement* s = c.output(tag);
        if (!s) continue;  // reported when the files are written
        try {
            std::string problem = outputNameProblem(s->file);
            if (!problem.empty()) throw SceneError("the file " + problem);
            checkOutputFile(dir, s->file);
        } catch (const SceneError& e) {
            throw SceneError(statementName(tag, *s) + ": " + e.what());
        }
    }
}


void putRawWord(std::ostream& out, uint32_t v) {
    unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                          static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    out.write(reinterpret_cast<const char*>(b), 4);
}

bool getRawWord(std::istream& in, uint32_t& v) {
    unsigned char b[4];
    if (!in.read(reinterpret_cast<char*>(b), 4)) return false;
    v = b[0] | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
    return true;
}

void writeRawImage(std::ostream& out, const RawImage& image) {
    out.write(kRawMagic, 4);
    for (uint32_t w : {static_cast<uint32_t>(rawVersion), image.width, image.height, image.channels, image.sampleType})
        putRawWord(out, w);
    if (image.sampleType == rawUnsigned)
        for (uint32_t v : image.values) putRawWord(out, v);
    else
        for (float f : image.floats) {
            uint32_t v;
            std::memcpy(&v, &f, 4);
            putRawWord(out, v);
        }
}

void writeRawImage(const std::string& path, const RawImage& image) {
    std::ofstream out(path, std::ios::binary);
    if (!out) throw SceneError("cannot write '" + path + "'");
    writeRawImage(out, image);
    if (!out) throw SceneError("cannot write '" + path + "'");
}

RawImage readRawImage(std::istream& in, const std::string& name) {
    char magic[4];
    RawImage r;
    uint32_t version = 0;
    if (!in.read(magic, 4) || std::memcmp(magic, kRawMagic, 4) != 0 || !getRawWord(in, version) ||
        version != rawVersion || !getRawWord(in, r.width) || !getRawWord(in, r.height) || !getRawWord(in, r.channels) ||
        !getRawWord(in, r.sampleType) || (r.sampleType != rawFloat && r.sampleType != rawUnsigned) ||
        r.channels == 0 || r.channels > 16 || r.width > 65536 || r.height > 65536)
        throw SceneError("'" + name + "' is not a raw image of version 1");
    // Grows with what the file holds, never by the size its header claims.
    const uint64_t n = uint64_t(r.width) * r.height * r.channels;
    for (uint64_t i = 0; i < n; ++i) {
        uint32_t v;
        if (!getRawWord(in, v)) throw SceneError("'" + name + "' ends before its last sample");
        if (r.sampleType == rawUnsigned) r.values.push_back(v);
        else {
            float f;
            std::memcpy(&f, &v, 4);
            r.floats.push_back(f);
        }
    }
    return r;
}

RawImage readRawImage(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw SceneError("cannot read '" + path + "'");
    RawImage r = readRawImage(in, path);
    if (in.peek() != std::char_traits<char>::eof()) throw SceneError("'" + path + "' has data after its last sample");
    return r;
}

void writeOutput(const OutputStatement& s, const FrameBuffers& fb, const Image& colour, const std::string& path) {
    if (fb.width() != colour.width || fb.height() != colour.height)
        throw SceneError("the frame buffers and the image differ in size");
    for (const RawKind& k : kRawKinds)
        if (s.format == k.format) return writeRaw(s, k.code, fb, path);
    // Channels of each type in the statement: standard types by code, then
    // user frame buffers by number; with more than one type a user buffer's
    // channels are the layer "fb<k>".
    std::vector<Channels> parts;
    std::vector<int> users;  // buffer number of each part, -1 for a standard type
    for (int code = 0; code < 23; ++code)
        if (s.types & (miOutputMask(1) << code)) {
            if (code == 15 && (s.types & (miOutputMask(1) << 12))) continue;
            parts.push_back(standardChannels(fb, colour, code));
            users.push_back(-1);
        }
    for (int k = 0; k < 32; ++k)
        if (s.types & (miOutputMask(1) << (32 + k))) {
            const UserFrameBuffer* type = fb.userType(k);
            if (!type) throw SceneError("user frame buffer " + std::to_string(k) + " is not declared");
            parts.push_back(userChannels(fb, k, *type));
            users.push_back(k);
        }
    if (parts.empty()) throw SceneError("the statement names no type");
    auto out = OIIO::ImageOutput::create(s.format);
    if (!out) throw SceneError("unknown output format '" + s.format + "'");
    // A format that holds a type per channel (EXR) gets each type's own;
    // others the widest of them.
    const bool perChannel = parts.size() > 1 && out->supports("channelformats");
    std::vector<std::string> names;
    std::vector<TypeDesc> formats;
    TypeDesc widest = parts[0].precision;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (rank(parts[i].precision) > rank(widest)) widest = parts[i].precision;
        std::string prefix = users[i] >= 0 && parts.size() > 1 ? "fb" + std::to_string(users[i]) + "." : "";
        for (const std::string& n : parts[i].names) {
            if (std::find(names.begin(), names.end(), prefix + n) != names.end())
                throw SceneError("two types of the statement give the channel '" + prefix + n + "'");
            names.push_back(prefix + n);
            formats.push_back(exrFormat(parts[i].precision));
        }
    }
    const int w = fb.width(), h = fb.height(), nc = static_cast<int>(names.size());
    OIIO::ImageSpec spec(w, h, nc, perChannel ? exrFormat(widest) : widest);
    spec.channelnames = names;
    if (perChannel) spec.channelformats = formats;
    spec.alpha_channel = -1;
    for (int i = 0; i < nc; ++i)
        if (names[i] == "A") spec.alpha_channel = i;
    std::vector<float> pixels(static_cast<size_t>(w) * h * nc);
    for (int row = 0; row < h; ++row)
        for (int x = 0; x < w; ++x) {
            float* p = &pixels[(static_cast<size_t>(row) * w + x) * nc];
            for (const Channels& c : parts) {
                c.fill(x, row, p);
                quantise(c.precision, p, c.names.size());
                p += c.names.size();
            }
        }
    warnNonFinite(path, countNonFinite(pixels.data(), pixels.size(), nc));
    if (!out->open(path, spec)) throw SceneError("cannot write '" + path + "': " + out->geterror());
    if (!out->write_image(TypeDesc::FLOAT, pixels.data()) || !out->close())
        throw SceneError("cannot write '" + path + "': " + out->geterror());
}

std::string outputPath(const std::string& dir, const std::string& file) {
    std::string problem = outputNameProblem(file);
    if (!problem.empty()) throw SceneError("the file " + problem);
    return (fs::path(dir) / file).string();
}

std::vector<std::string> writeOutputs(miTag outputList, const Image& colour, const std::string& dir) {
    std::vector<std::string> written;
    Construction& c = construction();
    for (miTag tag : c.list(outputList)) {
        const OutputStatement* s = c.output(tag);
        if (!s) {
            host().log().write(Level::Host, "output list: tag " + std::to_string(tag) + " is not an output statement");
            continue;
        }
        std::string what = statementName(tag, *s);
        try {
            std::string path = outputPath(dir, s->file);
            makeOutputFolder(dir, s->file);
            writeOutput(*s, frameBuffers(), colour, path);
            written.push_back(path);
        } catch (const std::exception& e) {
            host().log().write(Level::Host, what + ": " + e.what());
        }
    }
    return written;
}

}  // namespace tqhost
