// The pattern switch, the name switches and the object test with patterns,
// names and scene names drawn from the bytes, evaluated through the host for
// instances that carry those scene names (and for one without a name and one
// without an instance).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzzhost.h"
#include "render/gridmode.h"

namespace {

using tqhost::Host;
using tqhost::Instance;

miColor color(FuzzedDataProvider& in) {
    miColor c;
    c.r = in.ConsumeFloatingPoint<float>();
    c.g = in.ConsumeFloatingPoint<float>();
    c.b = in.ConsumeFloatingPoint<float>();
    c.a = in.ConsumeFloatingPoint<float>();
    return c;
}

std::string text(FuzzedDataProvider& in) { return in.ConsumeRandomLengthString(64); }

// Texts into a string array; each is a string record of the database.
void strings(Host& host, Instance& inst, const std::string& name, const std::vector<std::string>& texts) {
    inst.setArray(name, static_cast<int>(texts.size()));
    for (size_t k = 0; k < texts.size(); ++k)
        inst.setTag(name + "[" + std::to_string(k) + "]", host.db().addString(texts[k]));
}

// The object test's answer: the scene name equals the wanted one, ignoring
// the case of ASCII letters; texts end at their first NUL, as the renderer's do.
bool sameNameIgnoringCase(const std::string& a, const std::string& b) {
    std::string x(a.c_str()), y(b.c_str());
    if (x.size() != y.size()) return false;
    for (size_t k = 0; k < x.size(); ++k) {
        unsigned char p = static_cast<unsigned char>(x[k]), q = static_cast<unsigned char>(y[k]);
        if (p >= 'A' && p <= 'Z') p = static_cast<unsigned char>(p - 'A' + 'a');
        if (q >= 'A' && q <= 'Z') q = static_cast<unsigned char>(q - 'A' + 'a');
        if (p != q) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Host& host = tqfuzz::loadedHost();
    FuzzedDataProvider in(data, size);
    static const char* const shaders[] = {"tqSwitchColor_v4", "tqSwitchColor_v1", "tqSwitchScalar_v1", "tqIsObject_v1"};
    const int which = in.ConsumeIntegralInRange<int>(0, 3);
    tqfuzz::context() = shaders[which];

    // Scene names of the shaded instances.
    struct Object {
        miTag tag;
        std::string name;
        bool named;
    };
    std::vector<Object> objects;
    const int objectCount = in.ConsumeIntegralInRange<int>(1, 4);
    for (int k = 0; k < objectCount; ++k) {
        std::string name = text(in);
        miInstance leaf{};
        leaf.parentTag = host.db().addInstance(miInstance{}, name);
        objects.push_back({host.db().addInstance(leaf), name, true});
    }
    objects.push_back({host.db().addInstance(miInstance{}), "", false});
    objects.push_back({miNULLTAG, "", false});

    Instance& inst = host.create(shaders[which], "under test");
    std::string wanted;
    if (which == 3) {
        wanted = text(in);
        inst.setTag("name", host.db().addString(wanted));
    } else {
        const int names = in.ConsumeIntegralInRange<int>(0, 6);
        // Mostly as many values as names; sometimes another count.
        const int values = in.ConsumeBool() ? names : in.ConsumeIntegralInRange<int>(0, 6);
        std::vector<std::string> texts;
        for (int k = 0; k < names; ++k) texts.push_back(text(in));
        strings(host, inst, which == 0 ? "patterns" : "names", texts);
        inst.setArray("values", values);
        for (int k = 0; k < values; ++k) {
            std::string path = "values[" + std::to_string(k) + "]";
            if (which == 2) inst.setScalar(path, in.ConsumeFloatingPoint<float>());
            else inst.setColor(path, color(in));
        }
        if (which == 0) inst.setColor("defaultColor", color(in));
    }

    host.beginRender();
    for (int pass = 0; pass < 2; ++pass) {  // the second pass meets what the first one cached
        for (const Object& o : objects) {
            tqhost::SampleState s;
            tqhost::gridState(s, 0, 0, 1, 1);
            s->instanceTag = o.tag;
            alignas(16) unsigned char result[16];
            std::memset(result, 0, sizeof result);
            host.call(inst, static_cast<void*>(result), s.get());
            if (which == 3) {
                miBoolean b;
                std::memcpy(&b, result, sizeof b);
                // An empty text gives the host's record no scene name at all.
                bool expected = o.named && !o.name.empty() && sameNameIgnoringCase(o.name, wanted);
                if (b != (expected ? miTRUE : miFALSE))
                    tqfuzz::finding("the object test gave " + std::to_string(b) + " for the wrong answer");
            }
        }
    }
    host.endRender();
    tqfuzz::checkAndReset(host);
    return 0;
}

// The libraries are opened before the first input, so that the fuzzer counts
// their coverage from the start.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tqfuzz::loadedHost();
    return 0;
}
