// Debug printers: pass the input through and print it with a label, every
// time or up to a cap per shader instance.
#include "debug.h"

#include <atomic>
#include <string>

#include "eval.h"
#include "sceneName.h"

namespace {

template <class T, class Params, class Print>
class dDebugNode : public TQC::dMentalRayShader<T, Params, 1> {
public:
    ~dDebugNode() override {}

    // Both counters are reset before the parameters are read. If limit is false, maxCount stays 0,
    // which takeLine treats as no cap, and a limit of true with maxCount 0 means no cap as well.
    // The label tag is turned into a string once here and reused on every execute.
    void init(miState* state, Params* p) override {
        maxCount = 0;
        printCount.store(0);
        if (tq::isTrue(tq::eval(state, &p->limit))) maxCount = tq::eval(state, &p->maxCount);
        label = tq::stringOf(tq::eval(state, &p->label));
    }

    // Clearing the counters and the label leaves the instance as a fresh init would find it.
    void exit(miState*, Params*) override {
        maxCount = 0;
        printCount.store(0);
        label.clear();
    }

    // debug and input are both evaluated on every call, even when printing is off, and input is
    // always passed through unchanged.
    miBoolean execute(T* result, miState* state, Params* p) override {
        const miBoolean debug = tq::eval(state, &p->debug);
        const T input = tq::eval(state, &p->input);
        *result = input;
        if (tq::isTrue(debug) && takeLine()) Print::line(label.c_str(), input);
        return miTRUE;
    }

private:
    // Test against the cap and count as one step, so that threads together
    // print no more than the cap; a negative cap prints nothing.
    bool takeLine() {
        if (maxCount == 0) {
            printCount.fetch_add(1, std::memory_order_relaxed);
            return true;
        }
        // compare_exchange_weak reloads count when it fails, so the cap is tested again against
        // the latest value. With a cap of 3, counts 0, 1 and 2 print, and every later call returns
        // false.
        int count = printCount.load(std::memory_order_relaxed);
        do {
            if (count >= maxCount) return false;
        } while (!printCount.compare_exchange_weak(count, count + 1, std::memory_order_relaxed));
        return true;
    }

    int maxCount = 0;  // 0: no cap
    std::atomic<int> printCount{0};
    std::string label;
};

// Explicitly widens to double, which the %f formats below expect.
double d(float v) { return static_cast<double>(v); }

struct PrintBoolean {
    // Any nonzero boolean prints as 1.0, and zero prints as 0.0.
    static void line(const char* label, miBoolean v) { mi_info("tqDebugBoolean : %s - %1.1f\n", label, v ? 1.0 : 0.0); }
};
struct PrintScalar {
    static void line(const char* label, miScalar v) { mi_info("tqDebugScalar : %s - %3.3f\n", label, d(v)); }
};
struct PrintVector {
    static void line(const char* label, const miVector& v) {
        mi_info("tqDebugVector : %s - %3.3f %3.3f %3.3f\n", label, d(v.x), d(v.y), d(v.z));
    }
};
struct PrintColor {
    static void line(const char* label, const miColor& v) {
        mi_info("tqDebugColor : %s - %3.3f %3.3f %3.3f %3.3f\n", label, d(v.r), d(v.g), d(v.b), d(v.a));
    }
};

}  // namespace

class tqDebugBoolean : public dDebugNode<miBoolean, _tqDebugBooleanParams, PrintBoolean> {};
class tqDebugScalar : public dDebugNode<miScalar, _tqDebugScalarParams, PrintScalar> {};
class tqDebugVector : public dDebugNode<miVector, _tqDebugVectorParams, PrintVector> {};
class tqDebugColor : public dDebugNode<miColor, _tqDebugColorParams, PrintColor> {};

TQ_SHADER(tqDebugBoolean_v1, tqDebugBoolean)
TQ_SHADER(tqDebugScalar_v1, tqDebugScalar)
TQ_SHADER(tqDebugVector_v1, tqDebugVector)
TQ_SHADER(tqDebugColor_v1, tqDebugColor)
