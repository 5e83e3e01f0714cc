// State point sampler: positions along the segment, the weight table, the
// guarded ends (no weight, NaN and large jitter), its shared generator under
// threads, and a grid render along a ramp.
#include <cmath>
#include <set>
#include <thread>

#include "fixture.h"
#include "sceneRender.h"
#include "utilnodes/sampler.h"

namespace {

class Sampler : public tqtest::HostTest {
protected:
    // The input: (point.x, point.y, point.z, 1), and every point it saw.
    tqhost::Instance& sampler(int samples, const std::vector<float>& weights, miVector start, miVector end,
                              float jitter, bool normalize = false) {
        tqhost::Declaration d;
        d.name = "probe";
        d.result = tqhost::Type::color();
        auto& probe = host().create(host().addBuiltin(d, [this](void* r, miState* s, void*) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                points.push_back(s->point);
            }
            *static_cast<miColor*>(r) = miColor{s->point.x, s->point.y, s->point.z, 1};
            return miTRUE;
        }), "probe");
        auto& i = host().create("tqSampleStatePoint_v1", "sampler");
        i.connect("input", probe);
        i.setInteger("samples", samples);
        i.setArray("weights", static_cast<int>(weights.size()));
        for (size_t k = 0; k < weights.size(); ++k) i.setScalar("weights[" + std::to_string(k) + "]", weights[k]);
        i.setBoolean("normalize", normalize);
        i.setVector("start", start);
        i.setVector("end", end);
        i.setScalar("jitter", jitter);
        return i;
    }
    miColor run(tqhost::Instance& i, miVector at = {10, 0, 0}) {
        tqhost::SampleState s;
        s->point = at;
        miColor out;
        EXPECT_TRUE(host().call(i, out, s.get()));
        EXPECT_TRUE(tqtest::sameVector(at, s->point));  // put back bit for bit
        return out;
    }
    std::mutex mutex;
    std::vector<miVector> points;
};

TEST_F(Sampler, RecordLayoutMatchesTheDeclaration) {
    EXPECT_TRUE(tqtest::layoutMatches(
        "tqSampleStatePoint_v1", sizeof(_tqSampleStatePointParams),
        {TQ_FIELD(_tqSampleStatePointParams, input), TQ_FIELD(_tqSampleStatePointParams, samples),
         {"weights", offsetof(_tqSampleStatePointParams, i_weights)}, TQ_FIELD(_tqSampleStatePointParams, normalize),
         TQ_FIELD(_tqSampleStatePointParams, start), TQ_FIELD(_tqSampleStatePointParams, end),
         TQ_FIELD(_tqSampleStatePointParams, jitter)}));
}

TEST_F(Sampler, PositionsEvaluationsAndFlushes) {
    auto& i = sampler(4, {}, {-2, 1, 0}, {2, 1, 0}, 0);
    host().beginRender();
    tqhost::Host::trace().clear();
    miColor c = run(i);
    EXPECT_TRUE(tqtest::sameColor({10, 1, 0, 1}, c));
    ASSERT_EQ(4u, points.size());
    for (int k = 0; k < 4; ++k) {
        const float t = (k + 0.5f) / 4;
        EXPECT_TRUE(tqtest::sameVector({10 + (-2 + 4 * t), 0 + (1 + 0 * t), 0}, points[k])) << k;
    }
    std::vector<std::string> expected;
    for (int k = 0; k < 4; ++k) {
        expected.push_back("sampler.input");
        expected.push_back("sampler.(flush)");
    }
    EXPECT_EQ(expected, evaluated());
}

TEST_F(Sampler, WeightsAndTheirEdges) {
    const float nan = std::nanf("");
    // Entries of 2 / 510 each, summed sample by sample as the shader does.
    float normalised = 0;
    {
        const float w = 2.0f / 510.0f;
        float sum = 0, weights = 0;
        for (float x : {8.5f, 9.5f, 10.5f, 11.5f}) sum += x * w, weights += w;
        normalised = sum / weights;
    }
    struct Row {
        const char* what;
        int samples;
        std::vector<float> weights;
        int negativeCount;  // written over n_weights, 0 to keep it
        float jitter;
        bool normalize;
        miColor result;
        size_t evaluations;
    } rows[] = {
        // The input along x from 8 to 12 averages to 10 with flat weights.
        {"no weights", 4, {}, 0, 0, false, {10, 0, 0, 1}, 4},
        {"negative count", 4, {5, 6}, -2, 0, false, {10, 0, 0, 1}, 4},
        {"one weight", 4, {3}, 0, 0, false, {10, 0, 0, 1}, 4},
        {"normalised", 4, {2, 2}, 0, 0, true, {normalised, 0, 0, 1}, 4},
        {"one sample, entry 127", 1, {0, 1}, 0, 0, false, {10, 0, 0, 1}, 1},
        {"weights of 0", 4, {0, 0}, 0, 0, false, {0, 0, 0, 0}, 4},
        {"weights of 0, normalised", 4, {0, 0}, 0, 0, true, {0, 0, 0, 0}, 4},
        {"no samples", 0, {}, 0, 0, false, {0, 0, 0, 0}, 0},
        {"negative samples", -3, {}, 0, 0, false, {0, 0, 0, 0}, 0},
        // A NaN t moves the point to NaN and takes the first entry.
        {"NaN jitter", 2, {}, 0, nan, false, {nan, nan, nan, 1}, 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        host().reset();
        HostTest::SetUp();
        points.clear();
        auto& i = sampler(r.samples, r.weights, {-2, 0, 0}, {2, 0, 0}, r.jitter, r.normalize);
        if (r.negativeCount) std::memcpy(i.record() + i.offsetOf("weights") + 4, &r.negativeCount, 4);
        host().beginRender();
        miColor c = run(i);
        EXPECT_TRUE(tqtest::sameColor(r.result, c));
        EXPECT_EQ(r.evaluations, points.size());
        host().endRender();
        host().log().clear();
    }
}

// Two samples without jitter sit at t = 0.25 and 0.75 and take entries 63
// and 190 (254 t truncated), each resampled from the curve at (i + 0.5) / 255.
TEST_F(Sampler, TwoSamplesTakeTheirEntriesExactly) {
    const std::vector<std::vector<float>> curves = {{1, 3}, {1, 3, 2}, {0.5f, 4, -1, 2}};
    for (const auto& curve : curves) {
        SCOPED_TRACE(curve.size());
        host().reset();
        HostTest::SetUp();
        points.clear();
        auto entry = [&](int i) {
            const float t = (static_cast<float>(i) + 0.5f) / 255.0f;
            const float x = static_cast<float>(curve.size() - 1) * t;
            const int lo = static_cast<int>(std::floor(static_cast<double>(x)));
            const int hi = static_cast<int>(std::ceil(static_cast<double>(x)));
            const float f = x - static_cast<float>(lo);
            return curve[hi] * f + curve[lo] * (1.0f - f);
        };
        auto& i = sampler(2, curve, {-2, 0, 0}, {2, 0, 0}, 0);
        host().beginRender();
        miColor c = run(i);
        ASSERT_EQ(2u, points.size());
        const float w0 = entry(63), w1 = entry(190);
        float sum = 0, weights = 0;
        sum += points[0].x * w0, weights += w0;
        sum += points[1].x * w1, weights += w1;
        EXPECT_TRUE(tqtest::sameColor({sum / weights, 0, 0, weights / weights}, c));
        host().endRender();
    }
}

TEST_F(Sampler, JitterOutsideTheTableStaysInIt) {
    // Weights 1 at t = 0 and 3 at t = 1: a jitter of a million throws every t
    // out of [0, 1], to the first entry or the last.
    auto& i = sampler(64, {1, 3}, {-2, 0, 0}, {2, 0, 0}, 1e6f);
    host().beginRender();
    miColor c = run(i);
    EXPECT_TRUE(std::isfinite(c.r));
    EXPECT_EQ(1.0f, c.a);
    EXPECT_EQ(64u, points.size());
}

TEST_F(Sampler, SharedGeneratorConcurrency) {
    auto& i = sampler(16, {}, {-1, 0, 0}, {1, 0, 0}, 1);
    host().beginRender();
    constexpr int kThreads = 8, kCalls = 100;
    std::vector<std::thread> pool;
    std::vector<std::vector<float>> results(kThreads);
    for (int t = 0; t < kThreads; ++t)
        pool.emplace_back([&, t] {
            tqhost::SampleState s;
            for (int k = 0; k < kCalls; ++k) {
                s->point = {0, 0, 0};
                miColor out;
                host().call(i, out, s.get());
                results[t].push_back(out.r);
                EXPECT_TRUE(tqtest::sameVector({0, 0, 0}, s->point));
            }
        });
    for (auto& th : pool) th.join();
    std::set<float> distinct;
    for (const auto& r : results)
        for (float v : r) {
            EXPECT_TRUE(v >= -1 && v <= 1) << v;
            distinct.insert(v);
        }
    EXPECT_GT(distinct.size(), size_t(kThreads * kCalls / 2));  // the draws differ from call to call
    ASSERT_EQ(size_t(kThreads) * kCalls * 16, points.size());
}

// The sampler in a grid along x, over the point's own x (a linear ramp):
// flat weights give the ramp's mean, the point's x; weights rising from 0 to
// 1 give it plus the weighted mean of the offsets, 1/12.
TEST_F(Sampler, RampAverageInAGridRender) {
    struct Row {
        std::string weights;
        int samples;
        double shift, tolerance;
    } rows[] = {{"[]", 64, 0, 1e-6}, {"[0, 1]", 2000, 1.0 / 12, 2e-3}};
    for (const Row& r : rows) {
        host().reset();
        HostTest::SetUp();
        tqhost::Image image = tqtest::renderScene(R"({
  "libraries": ["utilnodes"],
  "resolution": [8, 2],
  "instances": [
    {"name": "p", "shader": "tqStatePoint_v1"},
    {"name": "c", "shader": "tqVector2Color_v1", "params": {"input": {"connect": "p"}}},
    {"name": "blur", "shader": "tqSampleStatePoint_v1",
     "params": {"input": {"connect": "c"}, "samples": )" + std::to_string(r.samples) + R"(, "weights": )" + r.weights + R"(,
                "start": [-0.25, 0, 0], "end": [0.25, 0, 0], "jitter": 0}}
  ],
  "root": "blur",
  "output": "blur.exr"
})");
        for (int x = 0; x < 8; ++x) {
            const double u = (x + 0.5) / 8;
            EXPECT_NEAR(u + r.shift, image.at(x, 0)[0], r.tolerance) << r.weights << " pixel " << x;
        }
    }
}

}  // namespace
