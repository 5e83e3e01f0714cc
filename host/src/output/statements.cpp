// Output statements and the raw buffer format.
#include "output/statements.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "core/log.h"
#include "core/names.h"
#include "output/raw.h"

namespace tqhost {

namespace {

// The channels one type of an output statement contributes.
struct Channels {
    std::vector<std::string> names;
    Precision precision = Precision::Float;
    // Fills the channels of pixel (x, row).
    std::function<void(int x, int row, float* out)> fill;
};

Precision precisionOf(int code) {
    switch (code) {
    case 0: case 2: case 4: case 6: return Precision::UInt8;
    case 1: case 3: case 5: case 7: return Precision::UInt16;
    case 21: case 22: return Precision::Half;
    default: return Precision::Float;
    }
}

// The values an 8- or 16-bit buffer holds: clamped to [0, 1] and rounded to
// its steps, whatever the file stores them as. NaN is 0.
void quantise(Precision t, float* v, size_t n) {
    if (t != Precision::UInt8 && t != Precision::UInt16) return;
    const float steps = t == Precision::UInt8 ? 255.0f : 65535.0f;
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
void warnNonFinite(Log& log, const std::string& path, const NonFinite& n) {
    if (n.pixels) log.write(Level::Warning, path + ": " + nonFiniteText(n));
}

// The raw formats and the type each one writes.
struct RawKind {
    const char* format;
    int code;
};
const RawKind kRawKinds[] = {{"zt", 10}, {"nt", 11}, {"mt", 14}, {"tt", 12}};

void writeRaw(Log& log, const OutputStatement& s, int code, const FrameBuffers& fb, const std::string& path) {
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
    warnNonFinite(log, path, countNonFinite(raw.floats.data(), raw.floats.size(), static_cast<int>(raw.channels)));
    writeRawImage(path, raw);
}

std::string statementName(miTag tag, const OutputStatement& s) {
    return "output statement " + std::to_string(tag) + " (format '" + s.format + "', file '" + shownName(s.file) + "')";
}

}  // namespace

void checkOutputs(const Construction& c, miTag outputList, const std::string& dir) {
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


void writeOutput(Log& log, const OutputStatement& s, const FrameBuffers& fb, const Image& colour,
                 const std::string& path) {
    if (fb.width() != colour.width || fb.height() != colour.height)
        throw SceneError("the frame buffers and the image differ in size");
    for (const RawKind& k : kRawKinds)
        if (s.format == k.format) return writeRaw(log, s, k.code, fb, path);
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
    if (!imageFormatKnown(s.format)) throw SceneError("unknown output format '" + s.format + "'");
    std::vector<ImageChannel> channels;
    for (size_t i = 0; i < parts.size(); ++i) {
        std::string prefix = users[i] >= 0 && parts.size() > 1 ? "fb" + std::to_string(users[i]) + "." : "";
        for (const std::string& n : parts[i].names) {
            for (const ImageChannel& c : channels)
                if (c.name == prefix + n)
                    throw SceneError("two types of the statement give the channel '" + prefix + n + "'");
            channels.push_back(ImageChannel{prefix + n, parts[i].precision});
        }
    }
    const int w = fb.width(), h = fb.height(), nc = static_cast<int>(channels.size());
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
    warnNonFinite(log, path, countNonFinite(pixels.data(), pixels.size(), nc));
    // Several types keep their own precisions where the format holds them.
    writeChannels(path, s.format, w, h, channels, pixels.data(), parts.size() > 1);
}

void writeOutputs(Log& log, const Construction& c, miTag outputList, const FrameBuffers& buffers,
                  const Image& colour, const std::string& dir, WriteReport& report) {
    for (miTag tag : c.list(outputList)) {
        const OutputStatement* s = c.output(tag);
        if (!s) {
            failed(log, report, "output list: tag " + std::to_string(tag) + " is not an output statement");
            continue;
        }
        writeFile(log, report, dir, s->file, statementName(tag, *s),
                  [&](const std::string& path) { writeOutput(log, *s, buffers, colour, path); });
    }
}

}  // namespace tqhost
