// State point sampler: the weighted average of an input evaluated at points
// along a segment from the current point, with a weight curve resampled into
// a table once per instance.
#include "sampler.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <vector>

#include "eval.h"

namespace {

// A 64-bit linear congruential generator whose state is updated atomically,
// so that the threads of one instance share it without a lock; each draw
// gives the top 31 bits.
class SharedRandom {
public:
    void seed(uint64_t s) { state_.store(s, std::memory_order_relaxed); }
    uint32_t next31() {
        uint64_t old = state_.load(std::memory_order_relaxed), next;
        do {
            next = old * 6364136223846793005ULL + 1442695040888963407ULL;
        } while (!state_.compare_exchange_weak(old, next, std::memory_order_relaxed));
        return static_cast<uint32_t>(next >> 33);
    }

private:
    std::atomic<uint64_t> state_{0};
};

// Table entry of a sample at t: 254 t truncated, kept inside the table (a
// NaN or a t below 0 takes the first entry, a t beyond 1 the last).
int tableIndex(float t, int tableSize) {
    const float x = static_cast<float>(tableSize - 1) * t;
    if (!(x >= 0.0f)) return 0;
    if (x >= static_cast<float>(tableSize - 1)) return tableSize - 1;
    return static_cast<int>(x);
}

}  // namespace

class tqSampleStatePoint : public TQC::dMentalRayShader<miColor, _tqSampleStatePointParams, 1> {
public:
    ~tqSampleStatePoint() override {}

    void init(miState* state, _tqSampleStatePointParams* p) override {
        clear();
        samples = tq::eval(state, &p->samples);
        start = tq::eval(state, &p->start);
        end = tq::eval(state, &p->end);
        delta = miVector{end.x - start.x, end.y - start.y, end.z - start.z};
        jitter = tq::eval(state, &p->jitter);
        random.seed(static_cast<uint64_t>(std::time(nullptr)));
        normalize = tq::eval(state, &p->normalize);

        std::vector<float> curve;
        const miInteger first = tq::eval(state, &p->i_weights);
        const miInteger count = tq::eval(state, &p->n_weights);
        if (count > 0 && first < 0)
            mi_warning("tqSampleStatePoint_v1 - start index %d of weights is negative, the array is taken as empty",
                       first);
        else
            for (miInteger k = 0; k < count; ++k) curve.push_back(tq::eval(state, p->weights + first + k));
        if (curve.empty()) curve = {1.0f, 1.0f};

        const int last = static_cast<int>(curve.size()) - 1;
        const float m = static_cast<float>(last);
        float sum = 0.0f;
        for (int i = 0; i < tableSize; ++i) {
            const float t = (static_cast<float>(i) + 0.5f) / 255.0f;
            const float x = m * t;
            // x lies in [0, m]; the bounds guard a count beyond float precision.
            int lo = static_cast<int>(std::floor(static_cast<double>(x)));
            int hi = static_cast<int>(std::ceil(static_cast<double>(x)));
            lo = lo > last ? last : lo;
            hi = hi > last ? last : hi;
            const float f = x - static_cast<float>(lo);
            weightTable[i] = curve[hi] * f + curve[lo] * (1.0f - f);
            sum += weightTable[i];
        }
        // A table summing to 0 stays as it is rather than turning into NaNs.
        if (tq::isTrue(normalize) && sum != 0.0f)
            for (float& w : weightTable) w /= sum;
    }

    void exit(miState*, _tqSampleStatePointParams*) override { clear(); }

    int execute(miColor* result, miState* state, _tqSampleStatePointParams* p) override {
        const miVector P = state->point;
        tq::Restore<miVector> restore(state->point);
        miColor sum{0.0f, 0.0f, 0.0f, 0.0f};
        float weightSum = 0.0f;
        for (int i = 0; i < samples; ++i) {
            float t = (static_cast<float>(i) + 0.5f) / static_cast<float>(samples);
            if (jitter != 0.0f || std::isnan(jitter)) {
                const float r = static_cast<float>(random.next31()) / 2147483648.0f;
                t += 0.5f / static_cast<float>(samples) * (2.0f * r - 1.0f) * jitter;
            }
            state->point = miVector{P.x + (start.x + delta.x * t), P.y + (start.y + delta.y * t),
                                    P.z + (start.z + delta.z * t)};
            const miColor c = tq::eval(state, &p->input);
            mi_flush_cache(state);
            const float w = weightTable[tableIndex(t, tableSize)];
            weightSum += w;
            sum.r += c.r * w;
            sum.g += c.g * w;
            sum.b += c.b * w;
            sum.a += c.a * w;
        }
        // No weight (or no sample) gives transparent black, not 0 / 0.
        if (weightSum == 0.0f) *result = miColor{0.0f, 0.0f, 0.0f, 0.0f};
        else *result = miColor{sum.r / weightSum, sum.g / weightSum, sum.b / weightSum, sum.a / weightSum};
        return miTRUE;
    }

private:
    void clear() {
        tableSize = 255;
        samples = 0;
        for (float& w : weightTable) w = 0.0f;
        normalize = miFALSE;
        start = end = delta = miVector{0.0f, 0.0f, 0.0f};
    }

    int samples = 0;
    float weightTable[255] = {};
    int tableSize = 255;
    miBoolean normalize = miFALSE;
    miVector start{0, 0, 0}, end{0, 0, 0}, delta{0, 0, 0};
    float jitter = 0.0f;
    SharedRandom random;
};

TQ_SHADER(tqSampleStatePoint_v1, tqSampleStatePoint)
