// Output statements and the raw buffer format.
#include "output/statements.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>

#include "core/bands.h"
#include "core/checkedfile.h"
#include "core/log.h"
#include "core/names.h"
#include "output/raw.h"

namespace tqhost {

namespace {

// The channels one type of an output statement contributes: a standard
// type by its code, or user frame buffer `user` of its declared type.
struct Part {
    int code;
    int user;  // -1 for a standard type
    std::vector<std::string> names;
    Precision precision = Precision::Float;
};

Precision precisionOf(int code) {
    switch (code) {
    case 0: case 2: case 4: case 6: return Precision::UInt8;
    case 1: case 3: case 5: case 7: return Precision::UInt16;
    case 21: case 22: return Precision::Half;
    default: return Precision::Float;
    }
}

// The value an 8- or 16-bit buffer holds: clamped to [0, 1] and rounded to
// its steps, whatever the file stores it as. NaN is 0.
float quantise(Precision t, float v) {
    if (t != Precision::UInt8 && t != Precision::UInt16) return v;
    const float steps = t == Precision::UInt8 ? 255.0f : 65535.0f;
    return std::round((v >= 0.0f ? (v <= 1.0f ? v : 1.0f) : 0.0f) * steps) / steps;
}

// Floats of a statement's rows made at a time to count what its file loses.
constexpr size_t kCountBandFloats = size_t(1) << 16;

// What keeps the values that a statement's file lost.
const char* const kStatementKeeper = "a float type ('rgba_fp', 'rgb_fp', 'a_fp', 's_fp') in format 'exr' or 'tif' "
                                     "keeps them";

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

// The channel names of a standard type.
std::vector<std::string> standardNames(int code) {
    switch (code) {
    case 10: return {"Z"};
    case 11: return {"N.X", "N.Y", "N.Z"};
    case 14: return {"M.X", "M.Y", "M.Z"};
    case 12: case 15: return {"tag"};
    case 17: return {"cov"};
    default: return colourNames(code);
    }
}

// The channel names of a user frame buffer by its declared type.
std::vector<std::string> userNames(int code) {
    switch (bufferData(code)) {
    case BufferData::Float: return {"Z"};
    case BufferData::Vector: return {"X", "Y", "Z"};
    case BufferData::Label: return {"tag"};
    case BufferData::Color: break;
    }
    return colourNames(code);
}

// The channels of pixel (x, row) of a part.
void fill(const Part& part, const FrameBuffers& fb, const Image& colour, int x, int row, float* out) {
    if (part.user >= 0) {
        const float* v = fb.user(part.user, x, row);
        switch (bufferData(part.code)) {
        case BufferData::Float: out[0] = v[0]; return;
        case BufferData::Vector: std::memcpy(out, v, 3 * sizeof(float)); return;
        case BufferData::Label: {
            miUint label;
            std::memcpy(&label, v, 4);
            out[0] = static_cast<float>(label);
            return;
        }
        case BufferData::Color: pickColour(part.code, v, out); return;
        }
    }
    switch (part.code) {
    case 10: out[0] = fb.depth(x, row); return;
    case 11:
    case 14: {
        miVector v = part.code == 11 ? fb.normal(x, row) : fb.motion(x, row);
        out[0] = v.x, out[1] = v.y, out[2] = v.z;
        return;
    }
    case 12:
    case 15: out[0] = static_cast<float>(fb.label(x, row)); return;
    case 17: out[0] = colour.at(x, row)[3]; return;
    default: pickColour(part.code, colour.at(x, row), out);
    }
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

const RawKind* rawKind(const std::string& format) {
    for (const RawKind& k : kRawKinds)
        if (format == k.format) return &k;
    return nullptr;
}

// The parts of a statement and their channels, in file order; throws
// SceneError for a statement that cannot be written. Checked before the
// render with the declared user buffers, and again when written.
std::vector<Part> partsOf(const OutputStatement& s, const std::map<int, UserFrameBuffer>& declared,
                          std::vector<ImageChannel>& channels) {
    std::vector<Part> parts;
    if (const RawKind* raw = rawKind(s.format)) {
        const bool tag = raw->code == 12;
        const miOutputMask bits = (miOutputMask(1) << raw->code) | (tag ? miOutputMask(1) << 15 : 0);
        if (!(s.types & bits))
            throw SceneError("format '" + shownName(s.format) + "' writes type '" + frameBufferTypeNames()[raw->code] +
                             "', which the statement does not name");
        return parts;
    }
    // Standard types by code, then user frame buffers by number.
    for (int code = 0; code < 23; ++code)
        if (s.types & (miOutputMask(1) << code)) {
            if (code == 15 && (s.types & (miOutputMask(1) << 12))) continue;
            parts.push_back(Part{code, -1, standardNames(code), precisionOf(code)});
        }
    for (int k = 0; k < 32; ++k)
        if (s.types & (miOutputMask(1) << (32 + k))) {
            auto type = declared.find(k);
            if (type == declared.end()) throw SceneError("user frame buffer " + std::to_string(k) + " is not declared");
            parts.push_back(Part{type->second.code, k, userNames(type->second.code), precisionOf(type->second.code)});
        }
    if (parts.empty()) throw SceneError("the statement names no type");
    // With more than one type a user buffer's channels are the layer "fb<k>".
    for (const Part& part : parts) {
        std::string prefix = part.user >= 0 && parts.size() > 1 ? "fb" + std::to_string(part.user) + "." : "";
        for (const std::string& n : part.names) {
            for (const ImageChannel& c : channels)
                if (c.name == prefix + n)
                    throw SceneError("two types of the statement give the channel '" + prefix + n + "'");
            channels.push_back(ImageChannel{prefix + n, part.precision});
        }
    }
    std::string problem = imageFormatProblem(s.format, channels, parts.size() > 1);
    if (!problem.empty()) throw SceneError(problem);
    return parts;
}

// The eye buffers a statement's parts read, each held by the render.
void checkKept(const std::vector<Part>& parts, const FrameBuffers& fb) {
    for (const Part& part : parts) {
        if (part.user >= 0) continue;
        const unsigned needed = eyeBuffersOf(miOutputMask(1) << part.code);
        if ((fb.eyeBuffers() & needed) != needed)
            throw SceneError("the render did not keep its " + frameBufferTypeNames()[part.code] + " buffer");
    }
}

// Straight from the buffer, whose layout is the raw file's.
void writeRaw(Log& log, int code, const FrameBuffers& fb, const std::string& path, int threads) {
    const bool tag = code == 12;
    const EyeBuffer eye = code == 10 ? eyeDepth : code == 11 ? eyeNormal : code == 14 ? eyeMotion : eyeLabel;
    const void* plane = fb.eyePlane(eye);
    if (!plane) throw SceneError("the render did not keep its " + frameBufferTypeNames()[code] + " buffer");
    const uint32_t channels = (code == 11 || code == 14) ? 3 : 1;
    const size_t samples = static_cast<size_t>(fb.width()) * fb.height() * channels;
    if (!tag)
        warnNonFinite(log, path,
                      countNonFinite(static_cast<const float*>(plane), samples, static_cast<int>(channels), threads));
    CheckedFile file(path);
    writeRawHeader(file.stream(), static_cast<uint32_t>(fb.width()), static_cast<uint32_t>(fb.height()), channels,
                   tag ? rawUnsigned : rawFloat);
    writeRawWords(file.stream(), plane, samples);
    file.finish();
}

// Rows of a statement's channels, their 8- and 16-bit types clamped to
// their steps (`quantised`) or not.
void statementRows(const std::vector<Part>& parts, const std::vector<ImageChannel>& channels, const FrameBuffers& fb,
                   const Image& colour, bool quantised, int first, int end, float* out) {
    const int w = fb.width(), nc = static_cast<int>(channels.size());
    for (int row = first; row < end; ++row)
        for (int x = 0; x < w; ++x) {
            float* p = out;
            for (const Part& part : parts) {
                fill(part, fb, colour, x, row, p);
                p += part.names.size();
            }
            if (quantised)
                for (int c = 0; c < nc; ++c) out[c] = quantise(channels[c].precision, out[c]);
            out += nc;
        }
}

}  // namespace

void checkOutputs(const Construction& c, miTag outputList, const std::string& dir, OutputNames& names) {
    const std::map<int, UserFrameBuffer> declared = c.frameBuffers();
    for (miTag tag : c.list(outputList)) {
        const OutputStatement* s = c.output(tag);
        if (!s) throw SceneError("the camera's output list holds tag " + std::to_string(tag) + ", not an output statement");
        const std::string what = nameOf(*s);
        try {
            std::string problem = outputNameProblem(s->file);
            if (!problem.empty()) throw SceneError("the file " + problem);
            std::vector<ImageChannel> channels;
            partsOf(*s, declared, channels);
            checkOutputFile(dir, s->file);
        } catch (const SceneError& e) {
            throw SceneError(what + ": " + e.what());
        }
        names.add(s->file, writerOf(*s));
    }
}

void writeOutput(Log& log, const OutputStatement& s, const FrameBuffers& fb, const Image& colour,
                 const std::string& path, int threads) {
    if (fb.width() != colour.width || fb.height() != colour.height)
        throw SceneError("the frame buffers and the image differ in size");
    std::map<int, UserFrameBuffer> declared;
    for (int k = 0; k < 32; ++k)
        if (const UserFrameBuffer* type = fb.userType(k)) declared[k] = *type;
    std::vector<ImageChannel> channels;
    const std::vector<Part> parts = partsOf(s, declared, channels);
    if (const RawKind* raw = rawKind(s.format)) return writeRaw(log, raw->code, fb, path, threads);
    checkKept(parts, fb);
    const int w = fb.width(), h = fb.height(), nc = static_cast<int>(channels.size());
    // 8- and 16-bit types are clamped to their steps before the file takes
    // them; the others lose what the file cannot hold. Counted before the
    // file is written, a band of rows at a time, as the writer makes them.
    StoredChannels held = storedChannels(s.format, channels, parts.size() > 1);
    for (size_t c = 0; c < channels.size(); ++c)
        if (channels[c].precision == Precision::UInt8 || channels[c].precision == Precision::UInt16)
            held.precisions[c] = channels[c].precision;
    std::mutex mutex;
    Unheld unheld;
    NonFinite nonFinite;
    const size_t bandRows = std::max<size_t>(1, kCountBandFloats / (static_cast<size_t>(w) * nc));
    forEachBand(static_cast<size_t>(h), threads, [&](size_t first, size_t end) {
        std::vector<float> band;
        Unheld u;
        NonFinite n;
        for (size_t from = first; from < end; from += bandRows) {
            const int a = static_cast<int>(from), b = static_cast<int>(std::min(end, from + bandRows));
            band.resize(static_cast<size_t>(b - a) * w * nc);
            statementRows(parts, channels, fb, colour, false, a, b, band.data());
            const Unheld bu = countUnheld(band.data(), band.size(), held.precisions, 1, held.dividingAlpha);
            u.beyondHalf += bu.beyondHalf, u.clamped8 += bu.clamped8, u.clamped16 += bu.clamped16;
            for (size_t i = 0; i < band.size(); i += nc)
                for (int c = 0; c < nc; ++c) band[i + c] = quantise(channels[c].precision, band[i + c]);
            const NonFinite bn = countNonFinite(band.data(), band.size(), nc, 1);
            n.pixels += bn.pixels, n.nans += bn.nans, n.infinities += bn.infinities;
        }
        std::lock_guard<std::mutex> lock(mutex);
        unheld.beyondHalf += u.beyondHalf, unheld.clamped8 += u.clamped8, unheld.clamped16 += u.clamped16;
        nonFinite.pixels += n.pixels, nonFinite.nans += n.nans, nonFinite.infinities += n.infinities;
    }, std::max<size_t>(bandRows, 16));
    const std::string lost = unheldText(unheld);
    if (!lost.empty()) log.write(Level::Warning, path + ": " + lost + "; " + kStatementKeeper);
    warnNonFinite(log, path, nonFinite);
    // Several types keep their own precisions where the format holds them.
    writeChannels(path, s.format, w, h, channels,
                  PixelRows([&](int first, int end, float* out) {
                      statementRows(parts, channels, fb, colour, true, first, end, out);
                  }),
                  parts.size() > 1, threads);
}

unsigned statementEyeBuffers(const OutputStatement& s) {
    if (const RawKind* raw = rawKind(s.format)) return eyeBuffersOf(miOutputMask(1) << raw->code);
    return eyeBuffersOf(s.types);
}

uint64_t statementWritingBytes(const OutputStatement& s, const std::map<int, UserFrameBuffer>& declared, int width,
                               int height, int threads) {
    if (rawKind(s.format)) return 0;  // straight from the buffer
    std::vector<ImageChannel> channels;
    try {
        const std::vector<Part> parts = partsOf(s, declared, channels);
        // The rows counted on each thread, and the file's writer.
        return static_cast<uint64_t>(std::max(threads, 1)) * kCountBandFloats * sizeof(float) +
               writingBytes(s.format, width, height, channels, parts.size() > 1, true, threads);
    } catch (const SceneError&) {
        return 0;  // never written
    }
}

void writeOutputs(Log& log, const Construction& c, miTag outputList, const FrameBuffers& buffers,
                  const Image& colour, const std::string& dir, WriteReport& report, int threads) {
    for (miTag tag : c.list(outputList)) {
        const OutputStatement* s = c.output(tag);
        if (!s) {
            failed(log, report, "output list: tag " + std::to_string(tag) + " is not an output statement");
            continue;
        }
        writeFile(log, report, dir, s->file, nameOf(*s),
                  [&](const std::string& path) { writeOutput(log, *s, buffers, colour, path, threads); });
    }
}

}  // namespace tqhost
