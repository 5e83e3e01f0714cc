// Every declared shader of the three libraries, rendered through the host's
// grid mode with parameter values drawn from the bytes: NaN, infinities,
// denormals, huge and negative integers, null, missing and wrong-type tags,
// empty and long strings, arrays of any count a scene can give, and inputs
// connected to host shaders that return such values (or fail).
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzzhost.h"
#include "image/texture.h"
#include "render/gridmode.h"

namespace {

using tqhost::Host;
using tqhost::Instance;
using tqhost::Kind;
using tqhost::Type;

// Names of the declared shaders that the loaded libraries carry, sorted.
const std::vector<std::string>& shaderNames() {
    static const std::vector<std::string> names = [] {
        Host& host = tqfuzz::loadedHost();
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(tqhost::declarationsPath())) {
            if (e.path().extension() != ".json") continue;
            std::ifstream file(e.path());
            nlohmann::json j = nlohmann::json::parse(file);
            const nlohmann::json& list = j.is_object() && j.contains("shaders") ? j["shaders"] : j;
            for (const auto& d : list) {
                std::string name = d["name"].get<std::string>();
                try {
                    host.shader(name);
                    out.push_back(name);
                } catch (const tqhost::SceneError&) {
                    // Declared for a library not built here.
                }
            }
        }
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        host.reset();
        return out;
    }();
    return names;
}

float bitsToFloat(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

float scalar(FuzzedDataProvider& in) {
    static const uint32_t special[] = {
        0x7fc00000u, 0xffc00000u, 0x7f800001u,  // NaN, negative NaN, signalling NaN
        0x7f800000u, 0xff800000u,               // infinities
        0x00000001u, 0x80000001u, 0x007fffffu,  // denormals
        0x00000000u, 0x80000000u,               // zeros
        0x7f7fffffu, 0xff7fffffu,               // largest
        0x3f800000u, 0xbf800000u, 0x3f000000u, 0x40000000u, 0x4b800001u,  // 1, -1, 0.5, 2, 2^24 + 2
    };
    const size_t n = sizeof special / sizeof special[0];
    size_t pick = in.ConsumeIntegralInRange<size_t>(0, n + 2);
    if (pick < n) return bitsToFloat(special[pick]);
    if (pick == n) return static_cast<float>(in.ConsumeIntegralInRange<int>(-8, 8)) * 0.25f;
    return bitsToFloat(in.ConsumeIntegral<uint32_t>());
}

int integer(FuzzedDataProvider& in) {
    static const int special[] = {INT_MIN, INT_MIN + 1, INT_MAX, INT_MAX - 1, -1, 0x10000, -0x10000, 1 << 30};
    const size_t n = sizeof special / sizeof special[0];
    size_t pick = in.ConsumeIntegralInRange<size_t>(0, n + 1);
    if (pick < n) return special[pick];
    if (pick == n) return in.ConsumeIntegralInRange<int>(-3, 40);  // modes, indices, counts
    return in.ConsumeIntegral<int>();
}

miTag tag(Host& host, FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange<int>(0, 9)) {
    case 0: return miNULLTAG;
    case 1: return host.db().addString(in.ConsumeRandomLengthString(80));
    case 2: return host.db().addString("");
    case 3: return host.db().addString(std::string(in.ConsumeIntegralInRange<size_t>(256, 20000), 'x'));
    case 4: return tqhost::addCoordinateTexture(host, "");
    case 5: {
        tqhost::Image image;
        image.width = in.ConsumeIntegralInRange<int>(1, 3);
        image.height = in.ConsumeIntegralInRange<int>(1, 3);
        image.pixels.resize(static_cast<size_t>(image.width) * image.height * 4);
        for (float& p : image.pixels) p = scalar(in);
        return tqhost::addImageTexture(host, image, "");
    }
    case 6: {  // an instance record (of a named object): the wrong type for most parameters
        miInstance leaf{};
        leaf.parentTag = host.db().addInstance(miInstance{}, in.ConsumeRandomLengthString(16));
        return host.db().addInstance(leaf);
    }
    case 7: return in.ConsumeIntegral<miTag>();  // most likely no record
    case 8: return 0xffffffffu;
    default: return 1;  // the first record made, whatever it is
    }
}

// A host shader with the given result: fixed bytes drawn from the input, and
// a return value that may say it failed.
Instance& constant(Host& host, const Type& type, FuzzedDataProvider& in, int& counter) {
    std::vector<unsigned char> bytes(type.size);
    for (size_t k = 0; k + 4 <= bytes.size(); k += 4) {
        uint32_t word;
        if (type.kind == Kind::Scalar || type.kind == Kind::Vector || type.kind == Kind::Color) {
            float f = scalar(in);
            std::memcpy(&word, &f, 4);
        } else if (type.kind == Kind::Tag) {
            word = tag(host, in);
        } else {
            int i = integer(in);
            std::memcpy(&word, &i, 4);
        }
        std::memcpy(bytes.data() + k, &word, 4);
    }
    const miBoolean ok = in.ConsumeIntegralInRange<int>(0, 7) == 0 ? miFALSE : miTRUE;
    tqhost::Declaration d;
    d.name = "fuzz constant " + std::to_string(counter);
    d.result = type;
    tqhost::ShaderFunction& fn = host.addBuiltin(d, [bytes, ok](void* out, miState*, void*) {
        std::memcpy(out, bytes.data(), bytes.size());
        return ok;
    });
    return host.create(fn, d.name + " instance");
}

// Parameters that count work the shader does for every call (evaluations per
// sample, lights per call): the count asked for is honoured, so only counts
// that a render can finish are drawn, and negative ones.
bool countsWork(const std::string& path) { return path == "samples" || path == "lightCount"; }

void fill(Host& host, Instance& inst, const std::string& path, const Type& type, FuzzedDataProvider& in,
          bool topLevel, int& counter) {
    if (type.kind == Kind::Integer && countsWork(path)) {
        inst.setInteger(path, in.ConsumeBool() ? INT_MIN : in.ConsumeIntegralInRange<int>(-2, 64));
        return;
    }
    if (type.kind != Kind::Array && type.kind != Kind::Struct && in.ConsumeIntegralInRange<int>(0, 9) == 0) {
        inst.connect(path, constant(host, type, in, counter));
        ++counter;
        return;
    }
    switch (type.kind) {
    case Kind::Scalar: inst.setScalar(path, scalar(in)); return;
    case Kind::Integer:
    case Kind::Boolean: inst.setInteger(path, integer(in)); return;
    case Kind::Tag: inst.setTag(path, tag(host, in)); return;
    case Kind::Vector: inst.setVector(path, miVector{scalar(in), scalar(in), scalar(in)}); return;
    case Kind::Color: inst.setColor(path, miColor{scalar(in), scalar(in), scalar(in), scalar(in)}); return;
    case Kind::Struct:
        for (const tqhost::Field& f : *type.fields) fill(host, inst, path + "." + f.name, f.type, in, false, counter);
        return;
    case Kind::Array: {
        if (!topLevel) return;  // arrays inside structures keep no elements
        const int count = in.ConsumeIntegralInRange<int>(0, 9);
        inst.setArray(path, count, in.ConsumeIntegralInRange<int>(1, 4));
        for (int k = 0; k < count; ++k)
            fill(host, inst, path + "[" + std::to_string(k) + "]", *type.element, in, false, counter);
        return;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Host& host = tqfuzz::loadedHost();
    const std::vector<std::string>& names = shaderNames();
    FuzzedDataProvider in(data, size);
    const std::string& name = names[in.ConsumeIntegralInRange<size_t>(0, names.size() - 1)];
    const int width = in.ConsumeIntegralInRange<int>(1, 3), height = in.ConsumeIntegralInRange<int>(1, 3);
    tqfuzz::context() = name;

    Instance& inst = host.create(name, "under test");
    int counter = 0;
    for (const tqhost::Field& f : inst.decl().params) {
        // A parameter left out keeps the zero of a fresh record.
        if (in.ConsumeIntegralInRange<int>(0, 15) == 0) continue;
        fill(host, inst, f.name, f.type, in, true, counter);
    }

    try {
        host.beginRender();
        tqhost::renderGrid(host, inst, width, height, 1);
    } catch (const tqhost::FatalError&) {
    } catch (const tqhost::SceneError&) {
    }
    host.endRender();
    tqfuzz::checkAndReset(host);
    return 0;
}

// The libraries are opened before the first input, so that the fuzzer counts
// their coverage from the start.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    shaderNames();
    return 0;
}
