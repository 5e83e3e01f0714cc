// One-input nodes: ceiling, floor, clamp, compress, expand, invert,
// threshold, pass-through and constant, vector length and normalisation,
// opacity. Every shader runs from the built library through the host.
#include <cmath>
#include <atomic>
#include <limits>
#include <thread>

#include "fixture.h"
#include "utilnodes/ceiling.h"
#include "utilnodes/clamp.h"
#include "utilnodes/compress.h"
#include "utilnodes/expand.h"
#include "utilnodes/floor.h"
#include "utilnodes/invert.h"
#include "utilnodes/null.h"
#include "utilnodes/threshold.h"
#include "utilnodes/util.h"

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Copies the 32 bits into a float with memcpy. This builds values no literal can give, such as the
// subnormal with bit pattern 1 or a NaN with a chosen payload.
float bitsToFloat(uint32_t b) {
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}

// A parameter value: one float for a scalar or boolean, three for a vector,
// four for a colour.
struct Value {
    // The parameter name as the host resolves it, such as "input" or "minUseAlpha".
    std::string path;
    std::vector<float> v;
};

// Asks the instance for the declared kind of the path and uses only that; the offset returned is
// ignored. Booleans are truncated to int, so values such as 3, -2 or -7 arrive as nonzero. Any
// kind not listed is set as a scalar. v.at throws std::out_of_range if the value has fewer floats
// than the kind needs.
void setValue(tqhost::Instance& inst, const Value& value) {
    tqhost::Type t;
    inst.offsetOf(value.path, &t);
    const std::vector<float>& v = value.v;
    switch (t.kind) {
    case tqhost::Kind::Boolean: inst.setBoolean(value.path, static_cast<int>(v.at(0))); break;
    case tqhost::Kind::Vector: inst.setVector(value.path, {v.at(0), v.at(1), v.at(2)}); break;
    case tqhost::Kind::Color: inst.setColor(value.path, {v.at(0), v.at(1), v.at(2), v.at(3)}); break;
    default: inst.setScalar(value.path, v.at(0)); break;
    }
}

struct Row {
    std::string shader;
    std::vector<Value> params;
    std::vector<float> expected;
    // When empty, the call must not record any opacity. When set, exactly one new opacity equal to
    // these four floats must appear.
    std::vector<float> opacity = {};  // the opacity the call hands over, if any
};

class Unary : public tqtest::HostTest {
protected:
    // Calls the shader into a result pre-filled with the sentinel and checks
    // the return value, that every component was written and any opacity.
    std::vector<float> call(tqhost::Instance& inst, miState* state, const Row& row) {
        // The declared result size is in bytes, so a colour result of 16 bytes gives 4 floats.
        const size_t n = inst.decl().result.size / 4;
        std::vector<float> out(n);
        // Every byte is filled with the sentinel so that any component the shader leaves unwritten
        // is caught below.
        std::memset(out.data(), tqhost::kSentinelByte, n * 4);
        // The count is taken before the call so that only this call's entries are checked, however
        // many earlier rows added.
        const size_t before = tqhost::Host::opacities().size();
        EXPECT_EQ(miTRUE, host().call(inst, out.data(), state)) << inst.name();
        for (size_t i = 0; i < n; ++i) EXPECT_FALSE(tqhost::isSentinel(&out[i], 4)) << inst.name() << " component " << i;
        const auto& opacities = tqhost::Host::opacities();
        if (row.opacity.empty()) {
            EXPECT_EQ(before, opacities.size()) << inst.name() << " set an opacity";
        } else {
            EXPECT_EQ(before + 1, opacities.size()) << inst.name();
            // This guard keeps back() from being read when the call appended nothing; the failed
            // EXPECT above already reports that case.
            if (opacities.size() > before) {
                // Only the newest entry is compared, read as four floats starting at its r member.
                EXPECT_TRUE(tqtest::sameFloats(row.opacity.data(), &opacities.back().r, 4)) << inst.name();
            }
        }
        return out;
    }

    // One instance per row, all called in one render. `bitExact` also tells
    // NaN payloads apart.
    void runTable(const std::vector<Row>& rows, bool bitExact = false) {
        // Every instance is created and given its parameters before beginRender. All calls then
        // happen inside a single render, and endRender runs after the last row. Instances are
        // named row0, row1 and so on, in table order.
        std::vector<tqhost::Instance*> nodes;
        for (size_t i = 0; i < rows.size(); ++i) {
            auto& inst = host().create(rows[i].shader, "row" + std::to_string(i));
            for (const Value& v : rows[i].params) setValue(inst, v);
            nodes.push_back(&inst);
        }
        tqhost::SampleState s;
        host().beginRender(s.get());
        for (size_t i = 0; i < rows.size(); ++i) {
            std::vector<float> out = call(*nodes[i], s.get(), rows[i]);
            // ASSERT stops the test on a size mismatch, so sameFloats is never given a count
            // larger than the expected vector holds.
            ASSERT_EQ(rows[i].expected.size(), out.size()) << "row " << i;
            EXPECT_TRUE(tqtest::sameFloats(rows[i].expected.data(), out.data(), static_cast<int>(out.size())))
                << "row " << i << " (" << rows[i].shader << ")";
            if (bitExact) {
                // The byte comparison also tells apart NaNs with different payloads, and NaNs of
                // different signs.
                EXPECT_EQ(0, std::memcmp(rows[i].expected.data(), out.data(), out.size() * 4)) << "row " << i;
            }
        }
        host().endRender(s.get());
    }
};

TEST_F(Unary, DeclarationsMatchRecords) {
    using tqtest::layoutMatches;
    // layoutMatches checks each declared shader's parameter record against the struct's size and
    // the offsets that TQ_FIELD gives for the listed fields, in order.
    EXPECT_TRUE(layoutMatches("tqCeilScalar_v1", sizeof(_tqCeilScalarParams), {TQ_FIELD(_tqCeilScalarParams, input)}));
    EXPECT_TRUE(layoutMatches("tqCeilVector_v1", sizeof(_tqCeilVectorParams), {TQ_FIELD(_tqCeilVectorParams, input)}));
    EXPECT_TRUE(layoutMatches("tqCeilColor_v2", sizeof(_tqCeilColor_v2Params), {TQ_FIELD(_tqCeilColor_v2Params, input)}));
    EXPECT_TRUE(layoutMatches("tqFloorScalar_v1", sizeof(_tqFloorScalarParams), {TQ_FIELD(_tqFloorScalarParams, input)}));
    EXPECT_TRUE(layoutMatches("tqFloorVector_v1", sizeof(_tqFloorVectorParams), {TQ_FIELD(_tqFloorVectorParams, input)}));
    EXPECT_TRUE(
        layoutMatches("tqFloorColor_v2", sizeof(_tqFloorColor_v2Params), {TQ_FIELD(_tqFloorColor_v2Params, input)}));
    EXPECT_TRUE(layoutMatches("tqClampScalar_v1", sizeof(_tqClampScalarParams),
                              {TQ_FIELD(_tqClampScalarParams, input), TQ_FIELD(_tqClampScalarParams, min),
                               TQ_FIELD(_tqClampScalarParams, max)}));
// F is pasted into both the shader name and the struct name, so Compress checks
// tqCompressScalar_v1 against _tqCompressScalarParams. The colour variant adds a UseAlpha flag and
// an Alpha value after each bound.
#define TQ_RANGE_LAYOUTS(F)                                                                                    \
    EXPECT_TRUE(layoutMatches("tq" #F "Scalar_v1", sizeof(_tq##F##ScalarParams),                               \
                              {TQ_FIELD(_tq##F##ScalarParams, input), TQ_FIELD(_tq##F##ScalarParams, min),     \
                               TQ_FIELD(_tq##F##ScalarParams, max)}));                                         \
    EXPECT_TRUE(layoutMatches("tq" #F "Vector_v1", sizeof(_tq##F##VectorParams),                               \
                              {TQ_FIELD(_tq##F##VectorParams, input), TQ_FIELD(_tq##F##VectorParams, min),     \
                               TQ_FIELD(_tq##F##VectorParams, max)}));                                         \
    EXPECT_TRUE(layoutMatches(                                                                                 \
        "tq" #F "Color_v2", sizeof(_tq##F##Color_v2Params),                                                    \
        {TQ_FIELD(_tq##F##Color_v2Params, input), TQ_FIELD(_tq##F##Color_v2Params, min),                       \
         TQ_FIELD(_tq##F##Color_v2Params, minUseAlpha), TQ_FIELD(_tq##F##Color_v2Params, minAlpha),            \
         TQ_FIELD(_tq##F##Color_v2Params, max), TQ_FIELD(_tq##F##Color_v2Params, maxUseAlpha),                 \
         TQ_FIELD(_tq##F##Color_v2Params, maxAlpha)}));
    // TQ_OPERAND_LAYOUTS below works the same way but with one operand, op; op##UseAlpha becomes,
    // for example, referenceUseAlpha.
    TQ_RANGE_LAYOUTS(Compress)
    TQ_RANGE_LAYOUTS(Expand)
#undef TQ_RANGE_LAYOUTS
#define TQ_OPERAND_LAYOUTS(F, op)                                                                               \
    EXPECT_TRUE(layoutMatches("tq" #F "Scalar_v1", sizeof(_tq##F##ScalarParams),                               \
                              {TQ_FIELD(_tq##F##ScalarParams, input), TQ_FIELD(_tq##F##ScalarParams, op)}));   \
    EXPECT_TRUE(layoutMatches("tq" #F "Vector_v1", sizeof(_tq##F##VectorParams),                               \
                              {TQ_FIELD(_tq##F##VectorParams, input), TQ_FIELD(_tq##F##VectorParams, op)}));   \
    EXPECT_TRUE(layoutMatches("tq" #F "Color_v2", sizeof(_tq##F##Color_v2Params),                              \
                              {TQ_FIELD(_tq##F##Color_v2Params, input), TQ_FIELD(_tq##F##Color_v2Params, op),  \
                               TQ_FIELD(_tq##F##Color_v2Params, op##UseAlpha),                                 \
                               TQ_FIELD(_tq##F##Color_v2Params, op##Alpha)}));
    TQ_OPERAND_LAYOUTS(Invert, reference)
    TQ_OPERAND_LAYOUTS(Threshold, threshold)
#undef TQ_OPERAND_LAYOUTS
    for (const char* kind : {"Null", "Const"}) {
        // Both Null and Const declarations are checked against the _tqNull* structs, so the two
        // kinds must keep identical layouts.
        const std::string k = kind;
        EXPECT_TRUE(layoutMatches("tq" + k + "Scalar_v1", sizeof(_tqNullScalarParams),
                                  {TQ_FIELD(_tqNullScalarParams, input)}));
        EXPECT_TRUE(layoutMatches("tq" + k + "Vector_v1", sizeof(_tqNullVectorParams),
                                  {TQ_FIELD(_tqNullVectorParams, input)}));
        EXPECT_TRUE(layoutMatches("tq" + k + "Color_v2", sizeof(_tqNullColor_v2Params),
                                  {TQ_FIELD(_tqNullColor_v2Params, input), TQ_FIELD(_tqNullColor_v2Params, inputUseAlpha),
                                   TQ_FIELD(_tqNullColor_v2Params, inputAlpha)}));
    }
    EXPECT_TRUE(layoutMatches("tqNormalizeVector_v1", sizeof(_tqNormalizeVectorParams),
                              {TQ_FIELD(_tqNormalizeVectorParams, input)}));
    EXPECT_TRUE(layoutMatches("tqVectorNorm_v1", sizeof(_tqVectorNormParams), {TQ_FIELD(_tqVectorNormParams, input)}));
    EXPECT_TRUE(layoutMatches("tqSetOpacity_v1", sizeof(_tqSetOpacityParams),
                              {TQ_FIELD(_tqSetOpacityParams, input), TQ_FIELD(_tqSetOpacityParams, opacity),
                               TQ_FIELD(_tqSetOpacityParams, multiplyByOpacity)}));
}

// Every parameter is connected to a host shader giving the row's value; the
// node evaluates the fields in `order` and only those, and their shaders run
// in that order.
struct OrderRow {
    std::string shader;
    std::vector<Value> params;
    // Parameter names the node must read, in order. A parameter left out here must not be read at
    // all.
    std::vector<std::string> order;
    std::vector<float> expected;
    std::vector<float> opacity = {};
};

const std::vector<OrderRow>& orderRows() {
    // The rows show the alpha rule. A nonzero UseAlpha takes the bound's alpha from its colour and
    // skips the Alpha field. In the second compress row, min.a = 0.5 and maxAlpha = 1 give 0.5 +
    // 0.5 * 0.5 = 0.75, and minAlpha is never read. The colours are read first, then both flags,
    // then the alphas needed.
    static const std::vector<OrderRow> rows = {
        {"tqCeilColor_v2", {{"input", {0.5f, 1, -0.5f, 0.25f}}}, {"input"}, {1, 1, -0.0f, 1}},
        {"tqFloorScalar_v1", {{"input", {-0.5f}}}, {"input"}, {-1}},
        {"tqClampScalar_v1", {{"input", {3}}, {"min", {0}}, {"max", {1}}}, {"input", "min", "max"}, {1}},
        {"tqCompressVector_v1",
         {{"input", {0, 1, 2}}, {"min", {0.25f, 0.25f, 0.25f}}, {"max", {0.75f, 0.75f, 0.75f}}},
         {"input", "min", "max"},
         {0.25f, 0.75f, 1.25f}},
        {"tqCompressColor_v2",
         {{"input", {0, 0.5f, 1, 0.5f}}, {"min", {0.25f, 0.25f, 0.25f, 0.9f}}, {"minUseAlpha", {0}}, {"minAlpha", {0}},
          {"max", {0.75f, 0.75f, 0.75f, 0.1f}}, {"maxUseAlpha", {0}}, {"maxAlpha", {1}}},
         {"input", "min", "max", "minUseAlpha", "maxUseAlpha", "minAlpha", "maxAlpha"},
         {0.25f, 0.5f, 0.75f, 0.5f}},
        {"tqCompressColor_v2",
         {{"input", {0, 0.5f, 1, 0.5f}}, {"min", {0.25f, 0.25f, 0.25f, 0.5f}}, {"minUseAlpha", {1}}, {"minAlpha", {9}},
          {"max", {0.75f, 0.75f, 0.75f, 0.1f}}, {"maxUseAlpha", {0}}, {"maxAlpha", {1}}},
         {"input", "min", "max", "minUseAlpha", "maxUseAlpha", "maxAlpha"},
         {0.25f, 0.5f, 0.75f, 0.75f}},
        {"tqExpandScalar_v1", {{"input", {1}}, {"min", {0.25f}}, {"max", {0.75f}}}, {"input", "min", "max"}, {1.5f}},
        {"tqExpandColor_v2",
         {{"input", {1, 0.5f, 2, 0.75f}}, {"min", {0, 0, 0, 7}}, {"minUseAlpha", {0}}, {"minAlpha", {0.5f}},
          {"max", {2, 2, 2, 1}}, {"maxUseAlpha", {-2}}, {"maxAlpha", {9}}},
         {"input", "min", "max", "minUseAlpha", "maxUseAlpha", "minAlpha"},
         {0.5f, 0.25f, 1, 0.5f}},
        {"tqInvertVector_v1", {{"input", {1, 1, 1}}, {"reference", {1, 2, 3}}}, {"input", "reference"}, {0, 1, 2}},
        {"tqInvertColor_v2",
         {{"input", {0.25f, 0.5f, 1, 0.25f}}, {"reference", {1, 1, 1, 1}}, {"referenceUseAlpha", {0}},
          {"referenceAlpha", {0.5f}}},
         {"input", "reference", "referenceUseAlpha", "referenceAlpha"},
         {0.75f, 0.5f, 0, 0.25f}},
        {"tqThresholdScalar_v1", {{"input", {0.5f}}, {"threshold", {0.5f}}}, {"input", "threshold"}, {0.5f}},
        {"tqThresholdColor_v2",
         {{"input", {0.5f, 0.6f, 0.4f, 1}}, {"threshold", {0.5f, 0.5f, 0.5f, 0.5f}}, {"thresholdUseAlpha", {3}},
          {"thresholdAlpha", {2}}},
         {"input", "threshold", "thresholdUseAlpha"},
         {0, 0.6f, 0, 1}},
        {"tqThresholdColor_v2",
         {{"input", {0.5f, 0.6f, 0.4f, 0.25f}}, {"threshold", {0.5f, 0.5f, 0.5f, 2}}, {"thresholdUseAlpha", {0}},
          {"thresholdAlpha", {-1}}},
         {"input", "threshold", "thresholdUseAlpha", "thresholdAlpha"},
         {0, 0.6f, 0, 0.25f}},
        {"tqNullVector_v1", {{"input", {-0.0f, kInf, 2}}}, {"input"}, {-0.0f, kInf, 2}},
        {"tqNullColor_v2",
         {{"input", {0.2f, 0.4f, 0.6f, 1}}, {"inputUseAlpha", {0}}, {"inputAlpha", {0.5f}}},
         {"input", "inputUseAlpha", "inputAlpha"},
         {0.2f, 0.4f, 0.6f, 0.5f}},
        {"tqConstColor_v2",
         {{"input", {0.2f, 0.4f, 0.6f, 1}}, {"inputUseAlpha", {-1}}, {"inputAlpha", {0.5f}}},
         {"input", "inputUseAlpha"},
         {0.2f, 0.4f, 0.6f, 1}},
        {"tqConstScalar_v1", {{"input", {-0.0f}}}, {"input"}, {-0.0f}},
        {"tqNormalizeVector_v1", {{"input", {3, 4, 0}}}, {"input"}, {0.6f, 0.8f, 0}},
        {"tqVectorNorm_v1", {{"input", {1, 2, 2}}}, {"input"}, {3}},
        {"tqSetOpacity_v1",
         {{"input", {1, 0.5f, 0.25f, 1}}, {"opacity", {0.5f, 0.5f, 0.5f, 0.5f}}, {"multiplyByOpacity", {0}}},
         {"input", "opacity", "multiplyByOpacity"},
         {1, 0.5f, 0.25f, 1},
         {0.5f, 0.5f, 0.5f, 0.5f}},
    };
    // A function-local static, built once on first use and shared by both instantiations.
    return rows;
}

class UnaryOrder : public Unary, public ::testing::WithParamInterface<bool> {};

TEST_P(UnaryOrder, ConnectedParametersRunInOrderAndOnlyWhenRead) {
    // The parameter switches host buffer reuse before any node is created. Both settings must give
    // the same reads and results.
    host().setReusedBuffers(GetParam());
    const auto& rows = orderRows();
    std::vector<tqhost::Instance*> nodes;
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::string name = "n" + std::to_string(i);
        auto& node = host().create(rows[i].shader, name);
        for (const Value& v : rows[i].params) {
            tqhost::Type t;
            node.offsetOf(v.path, &t);
            // Each parameter is connected to a host constant of the matching kind, named
            // "<node>.<param>". Those names are what evaluated() and ran() report.
            tqhost::Instance& up =
                t.kind == tqhost::Kind::Boolean ? constantInteger(name + "." + v.path, static_cast<int>(v.v[0]))
                : t.kind == tqhost::Kind::Vector ? constantVector(name + "." + v.path, {v.v[0], v.v[1], v.v[2]})
                : t.kind == tqhost::Kind::Color  ? constantColor(name + "." + v.path, {v.v[0], v.v[1], v.v[2], v.v[3]})
                                                 : constantScalar(name + "." + v.path, v.v[0]);
            node.connect(v.path, up);
        }
        nodes.push_back(&node);
    }
    tqhost::SampleState s;
    host().beginRender(s.get());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i) + " " + rows[i].shader);
        // The trace is cleared for each row, so the lists below hold only this call's activity.
        tqhost::Host::trace().clear();
        // The row has no parameters of its own because the values come through connections. Its
        // opacity is kept so that call() still checks it.
        Row row{rows[i].shader, {}, rows[i].expected, rows[i].opacity};
        std::vector<float> out = call(*nodes[i], s.get(), row);
        // The node itself runs first, then each connected constant in the order the row gives.
        // evaluated() holds only the parameter reads.
        std::vector<std::string> fields, runs = {nodes[i]->name()};
        for (const std::string& f : rows[i].order) {
            fields.push_back(nodes[i]->name() + "." + f);
            runs.push_back(nodes[i]->name() + "." + f);
        }
        EXPECT_EQ(fields, evaluated());
        EXPECT_EQ(runs, ran());
        ASSERT_EQ(rows[i].expected.size(), out.size());
        EXPECT_TRUE(tqtest::sameFloats(rows[i].expected.data(), out.data(), static_cast<int>(out.size())));
    }
    host().endRender(s.get());
}

INSTANTIATE_TEST_SUITE_P(Buffers, UnaryOrder, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Reused" : "Fresh"; });

TEST_F(Unary, CeilingAndFloor) {
    // Ceil keeps the sign of negative inputs that round to zero, so -0.5 and -tiny give -0.
    // 8388607.5 is 2^23 - 0.5 and rounds up to 8388608. Values of 2^23 or more, such as 3e38, are
    // already integers and come back unchanged.
    const float tiny = bitsToFloat(1);  // smallest subnormal
    runTable({
        {"tqCeilScalar_v1", {{"input", {-0.5f}}}, {-0.0f}},
        {"tqCeilScalar_v1", {{"input", {2}}}, {2}},
        {"tqCeilScalar_v1", {{"input", {2.25f}}}, {3}},
        {"tqCeilScalar_v1", {{"input", {2.5f}}}, {3}},
        {"tqCeilScalar_v1", {{"input", {-2.5f}}}, {-2}},
        {"tqCeilScalar_v1", {{"input", {-0.0f}}}, {-0.0f}},
        {"tqCeilScalar_v1", {{"input", {tiny}}}, {1}},
        {"tqCeilScalar_v1", {{"input", {-tiny}}}, {-0.0f}},
        {"tqCeilScalar_v1", {{"input", {8388607.5f}}}, {8388608.0f}},
        {"tqCeilScalar_v1", {{"input", {3e38f}}}, {3e38f}},
        {"tqCeilScalar_v1", {{"input", {-kInf}}}, {-kInf}},
        {"tqCeilScalar_v1", {{"input", {kNaN}}}, {kNaN}},
        {"tqCeilVector_v1", {{"input", {-0.5f, 2.25f, kNaN}}}, {-0.0f, 3, kNaN}},
        {"tqCeilColor_v2", {{"input", {0.2f, -0.5f, kInf, 0.5f}}}, {1, -0.0f, kInf, 1}},
        {"tqFloorScalar_v1", {{"input", {-0.5f}}}, {-1}},
        {"tqFloorScalar_v1", {{"input", {0.5f}}}, {0}},
        {"tqFloorScalar_v1", {{"input", {2.5f}}}, {2}},
        {"tqFloorScalar_v1", {{"input", {-2.5f}}}, {-3}},
        {"tqFloorScalar_v1", {{"input", {-0.0f}}}, {-0.0f}},
        {"tqFloorScalar_v1", {{"input", {tiny}}}, {0}},
        {"tqFloorScalar_v1", {{"input", {-tiny}}}, {-1}},
        {"tqFloorScalar_v1", {{"input", {-8388607.5f}}}, {-8388608.0f}},
        {"tqFloorScalar_v1", {{"input", {kInf}}}, {kInf}},
        {"tqFloorScalar_v1", {{"input", {kNaN}}}, {kNaN}},
        {"tqFloorVector_v1", {{"input", {-0.5f, 2.75f, -kInf}}}, {-1, 2, -kInf}},
        {"tqFloorColor_v2", {{"input", {1.5f, -0.25f, kNaN, 0.5f}}}, {1, -1, kNaN, 0}},
    });
}

// The rule tests min first, then max, both strictly: not the value types'
// clamp, which turns a NaN input into the upper bound.
TEST_F(Unary, Clamp) {
    auto row = [](float in, float lo, float hi, float out) {
        // Following the rule, min wins when min > max. (0.5, 1, 0) fails 0.5 > 1... more
        // precisely, 0.5 < 1 gives 1, and 1 < 1 is false, so (1, 1, 0) falls through to max and
        // gives 0. A NaN on either side fails both tests and returns the input.
        return Row{"tqClampScalar_v1", {{"input", {in}}, {"min", {lo}}, {"max", {hi}}}, {out}};
    };
    runTable({
        row(-2, 0, 1, 0),
        row(0.5f, 0, 1, 0.5f),
        row(3, 0, 1, 1),
        row(0, 0, 1, 0),
        row(1, 0, 1, 1),
        row(-0.0f, 0, 1, -0.0f),
        row(0, -0.0f, 1, 0),
        row(1, 0, 1, 1),
        row(kNaN, 0, 1, kNaN),
        row(-5, kNaN, 1, -5),
        row(5, 0, kNaN, 5),
        row(-kInf, 0, 1, 0),
        row(kInf, 0, 1, 1),
        row(0.5f, 1, 0, 1),
        row(-3, 1, 0, 1),
        row(1, 1, 0, 0),
        row(2, 1, 0, 0),
    });
}

TEST_F(Unary, Compress) {
    // Fused into one multiply-add this row gives 0x1.800002p-22.
    const float x = 1 + std::ldexp(1.0f, -22), lo = -1, hi = std::ldexp(1.0f, -23);
    // hi - lo is 1 + 2^-23, and the rounded product x * (hi - lo) is 1 + 3 * 2^-23. Adding -1 then
    // gives 3 * 2^-23. A fused multiply-add would keep a 2^-45 term, which the assert proves
    // changes the result.
    const float unfused = std::ldexp(3.0f, -23);
    ASSERT_NE(unfused, std::fma(x, hi - lo, lo));
    // The rows fit input * (max - min) + min with a separately rounded product. (inf, 0.5, 0.5)
    // gives inf * 0 = NaN. (-0, 0, 1) gives -0 + 0 = +0. Only a -0 min keeps -0.
    auto row = [](float in, float a, float b, float out) {
        return Row{"tqCompressScalar_v1", {{"input", {in}}, {"min", {a}}, {"max", {b}}}, {out}};
    };
    runTable({
        row(0, 0.25f, 0.75f, 0.25f),
        row(0.5f, 0.25f, 0.75f, 0.5f),
        row(1, 0.25f, 0.75f, 0.75f),
        row(2, 0.25f, 0.75f, 1.25f),
        row(-1, 0.25f, 0.75f, -0.25f),
        row(x, lo, hi, unfused),
        row(-0.0f, 0, 1, 0),
        row(-0.0f, -0.0f, 1, -0.0f),
        row(0, 0.5f, 0.5f, 0.5f),
        row(kInf, 0.5f, 0.5f, kNaN),
        row(kNaN, 0, 1, kNaN),
        {"tqCompressVector_v1",
         {{"input", {0, 0.5f, x}}, {"min", {0.25f, 0, lo}}, {"max", {0.75f, 2, hi}}},
         {0.25f, 1, unfused}},
        {"tqCompressColor_v2",
         {{"input", {0, 0.5f, 1, x}}, {"min", {0.25f, 0.25f, 0.25f, 0.9f}}, {"minUseAlpha", {0}},
          {"minAlpha", {lo}}, {"max", {0.75f, 0.75f, 0.75f, 0.1f}}, {"maxUseAlpha", {0}}, {"maxAlpha", {hi}}},
         {0.25f, 0.5f, 0.75f, unfused}},
        {"tqCompressColor_v2",
         {{"input", {0, 0.5f, 1, 0.5f}}, {"min", {0.25f, 0.25f, 0.25f, 0.5f}}, {"minUseAlpha", {1}},
          {"minAlpha", {0}}, {"max", {0.75f, 0.75f, 0.75f, 1}}, {"maxUseAlpha", {-1}}, {"maxAlpha", {0}}},
         {0.25f, 0.5f, 0.75f, 0.75f}},
    });
}

TEST_F(Unary, Expand) {
    // The rows fit (input - min) / (max - min) with plain float division. An equal min and max
    // gives +inf, -inf or NaN (0.5 - 0.5 over 0). (1, 0, -0) divides 1 by -0 and gives -inf.
    auto row = [](float in, float a, float b, float out) {
        return Row{"tqExpandScalar_v1", {{"input", {in}}, {"min", {a}}, {"max", {b}}}, {out}};
    };
    runTable({
        row(0.25f, 0.25f, 0.75f, 0),
        row(0.5f, 0.25f, 0.75f, 0.5f),
        row(1, 0.25f, 0.75f, 1.5f),
        row(0, 0.25f, 0.75f, -0.5f),
        row(1, 0.5f, 0.5f, kInf),
        row(0, 0.5f, 0.5f, -kInf),
        row(0.5f, 0.5f, 0.5f, kNaN),
        row(-0.0f, 0, 1, -0.0f),
        row(1, 0, -0.0f, -kInf),
        row(kNaN, 0, 1, kNaN),
        {"tqExpandVector_v1", {{"input", {1, 1, 0.5f}}, {"min", {0, 0.5f, 0}}, {"max", {2, 0.5f, 1}}}, {0.5f, kInf, 0.5f}},
        {"tqExpandColor_v2",
         {{"input", {1, 0.5f, 2, 0.75f}}, {"min", {0, 0, 0, 7}}, {"minUseAlpha", {0}}, {"minAlpha", {0.5f}},
          {"max", {2, 2, 2, 9}}, {"maxUseAlpha", {0}}, {"maxAlpha", {1}}},
         {0.5f, 0.25f, 1, 0.5f}},
        {"tqExpandColor_v2",
         {{"input", {1, 1, 1, 0.5f}}, {"min", {0, 0, 0, 0.25f}}, {"minUseAlpha", {0}}, {"minAlpha", {0.5f}},
          {"max", {1, 1, 1, 0.5f}}, {"maxUseAlpha", {5}}, {"maxAlpha", {1}}},
         {1, 1, 1, kNaN}},
    });
}

TEST_F(Unary, Invert) {
    // The rows fit reference - input: 1 - 0.25 = 0.75, -0 - 0 = -0, 0 - (-0) = +0, and inf - inf =
    // NaN.
    auto row = [](float in, float ref, float out) {
        return Row{"tqInvertScalar_v1", {{"input", {in}}, {"reference", {ref}}}, {out}};
    };
    // In the first colour row referenceUseAlpha is set, so the reference alpha is 1 and 1 - 1 = 0.
    // In the second, referenceAlpha 0.5 gives 0.5 - 0.25 = 0.25.
    runTable({
        row(0.25f, 1, 0.75f),
        row(1.5f, 1, -0.5f),
        row(0, 0, 0),
        row(0, -0.0f, -0.0f),
        row(-0.0f, 0, 0),
        row(kInf, kInf, kNaN),
        row(kNaN, 1, kNaN),
        {"tqInvertVector_v1", {{"input", {0, 0, 0}}, {"reference", {1, 2, 3}}}, {1, 2, 3}},
        {"tqInvertVector_v1", {{"input", {1, 1, 1}}, {"reference", {1, 2, 3}}}, {0, 1, 2}},
        {"tqInvertColor_v2",
         {{"input", {0.25f, 0.5f, 2, 1}}, {"reference", {1, 1, 1, 1}}, {"referenceUseAlpha", {1}},
          {"referenceAlpha", {0.5f}}},
         {0.75f, 0.5f, -1, 0}},
        {"tqInvertColor_v2",
         {{"input", {0.25f, 0.5f, 2, 0.25f}}, {"reference", {1, 1, 1, 1}}, {"referenceUseAlpha", {0}},
          {"referenceAlpha", {0.5f}}},
         {0.75f, 0.5f, -1, 0.25f}},
    });
}

// Scalar and vector keep a component equal to the threshold, the colour node
// zeroes it; a NaN on either side gives +0 everywhere.
TEST_F(Unary, Threshold) {
    auto row = [](float in, float t, float out) {
        return Row{"tqThresholdScalar_v1", {{"input", {in}}, {"threshold", {t}}}, {out}};
    };
    auto color = [](std::vector<float> in, std::vector<float> t, int use, float alpha, std::vector<float> out) {
        return Row{"tqThresholdColor_v2",
                   {{"input", in}, {"threshold", t}, {"thresholdUseAlpha", {float(use)}}, {"thresholdAlpha", {alpha}}},
                   out};
    };
    // A kept component keeps its sign: -0.0 against threshold 0 stays -0. In the last colour row
    // the threshold alpha comes from thresholdAlpha 0.5, so input alpha 0.5 equals it and is
    // zeroed.
    runTable({
        row(0.5f, 0.5f, 0.5f),
        row(0.25f, 0.5f, 0),
        row(-3, 0.5f, 0),
        row(-0.5f, -1, -0.5f),
        row(-0.0f, 0, -0.0f),
        row(-1, 0, 0),
        row(kNaN, 0, 0),
        row(1, kNaN, 0),
        row(kInf, kInf, kInf),
        {"tqThresholdVector_v1", {{"input", {0.5f, kNaN, 0.4f}}, {"threshold", {0.5f, 0, kNaN}}}, {0.5f, 0, 0}},
        {"tqThresholdVector_v1", {{"input", {-2, 2, -0.0f}}, {"threshold", {-1, 1, -0.0f}}}, {0, 2, -0.0f}},
        color({0.5f, 0.6f, 0.4f, 1}, {0.5f, 0.5f, 0.5f, 0.5f}, 1, 2, {0, 0.6f, 0, 1}),
        color({0.5f, 0.6f, 0.4f, 0.25f}, {0.5f, 0.5f, 0.5f, 2}, 0, -1, {0, 0.6f, 0, 0.25f}),
        color({kNaN, 1, 1, 1}, {0, kNaN, 0, 0}, 1, 0, {0, 0, 1, 1}),
        color({-0.0f, -0.0f, kInf, 0.5f}, {0, -1, kInf, 0}, 0, 0.5f, {0, -0.0f, 0, 0}),
    });
}

// Bit for bit, NaN payloads included; the constant nodes behave alike.
TEST_F(Unary, PassThroughAndConstant) {
    // payload and signalling are passed through by their bit patterns. runTable(rows, true)
    // compares bytes, so any change to the bits fails.
    const float payload = bitsToFloat(0x7fc12345u), signalling = bitsToFloat(0xff800001u);
    std::vector<Row> rows;
    for (const std::string k : {"Null", "Const"}) {
        rows.push_back({"tq" + k + "Scalar_v1", {{"input", {payload}}}, {payload}});
        rows.push_back({"tq" + k + "Scalar_v1", {{"input", {-0.0f}}}, {-0.0f}});
        rows.push_back({"tq" + k + "Vector_v1", {{"input", {signalling, -kInf, -0.0f}}}, {signalling, -kInf, -0.0f}});
        rows.push_back({"tq" + k + "Color_v2",
                        {{"input", {0.2f, 0.4f, 0.6f, 1}}, {"inputUseAlpha", {1}}, {"inputAlpha", {0.5f}}},
                        {0.2f, 0.4f, 0.6f, 1}});
        rows.push_back({"tq" + k + "Color_v2",
                        {{"input", {0.2f, 0.4f, 0.6f, 1}}, {"inputUseAlpha", {0}}, {"inputAlpha", {0.5f}}},
                        {0.2f, 0.4f, 0.6f, 0.5f}});
        // An inputUseAlpha of -7 counts as set, so alpha comes from the input colour and stays -0.
        rows.push_back({"tq" + k + "Color_v2",
                        {{"input", {payload, -0.0f, kInf, -0.0f}}, {"inputUseAlpha", {-7}}, {"inputAlpha", {0.5f}}},
                        {payload, -0.0f, kInf, -0.0f}});
        rows.push_back({"tq" + k + "Color_v2",
                        {{"input", {0, 0, 0, 1}}, {"inputUseAlpha", {0}}, {"inputAlpha", {signalling}}},
                        {0, 0, 0, signalling}});
    }
    runTable(rows, true);
}

// Three nodes, two of them built from the same shader, are checked inside a single render.
TEST_F(Unary, ConstantNodesKeepTheirOwnObjects) {
    auto& a = host().create("tqNullColor_v2", "a");
    auto& b = host().create("tqConstColor_v2", "b");
    auto& c = host().create("tqConstColor_v2", "c");
    tqhost::SampleState s;
    host().beginRender(s.get());
    ASSERT_NE(nullptr, a.userSlot());
    ASSERT_NE(nullptr, b.userSlot());
    ASSERT_NE(nullptr, c.userSlot());
    // Between beginRender and endRender each node holds a non-null slot. The pointer stored in the
    // slot differs from node to node, even between the two tqConstColor_v2 instances.
    EXPECT_NE(*static_cast<void**>(a.userSlot()), *static_cast<void**>(b.userSlot()));
    EXPECT_NE(*static_cast<void**>(b.userSlot()), *static_cast<void**>(c.userSlot()));
    host().endRender(s.get());
    // Once the render ends, b's slot reads null.
    EXPECT_EQ(nullptr, b.userSlot());
}

TEST_F(Unary, LengthAndNormalisation) {
    // small = 2^-75 squares to 2^-150, which underflows to 0, so its length is 0. big = 2^64
    // squares to 2^128, which overflows to inf.
    const float small = std::ldexp(1.0f, -75), big = std::ldexp(1.0f, 64);
    // (8, 8, 0.1): the float sum of squares gives 0x1.6a0d84p+3, a double sum
    // or another order 0x1.6a0d86p+3.
    const float tenth = 0.1f, len = 0x1.6a0d84p+3f;
    auto norm = [](std::vector<float> in, float out) { return Row{"tqVectorNorm_v1", {{"input", in}}, {out}}; };
    auto unit = [](std::vector<float> in, std::vector<float> out) {
        return Row{"tqNormalizeVector_v1", {{"input", in}}, out};
    };
    // A zero length returns the input unchanged, keeping -0 and tiny components. An infinite
    // length divides to 0, -0 or NaN (inf / inf). unit({41, 0, 0}) expects 0.99999994 rather than
    // the exact 41 / 41 = 1, so each component is not simply divided by the length.
    runTable({
        norm({3, 4, 0}, 5),
        norm({1, 2, 2}, 3),
        norm({-3, 0, -4}, 5),
        norm({0, 0, 0}, 0),
        norm({-0.0f, -0.0f, -0.0f}, 0),
        norm({small, -small, small}, 0),
        norm({big, 0, 0}, kInf),
        norm({0, -kInf, 0}, kInf),
        norm({1, kNaN, 1}, kNaN),
        norm({8, 8, tenth}, len),
        unit({3, 4, 0}, {0.6f, 0.8f, 0}),
        unit({41, 0, 0}, {0.99999994f, 0, 0}),
        unit({0, -5, 0}, {0, -1, 0}),
        unit({0, 0, 0}, {0, 0, 0}),
        unit({-0.0f, 0, -0.0f}, {-0.0f, 0, -0.0f}),
        unit({small, -small, small}, {small, -small, small}),
        unit({big, 1, -1}, {0, 0, -0.0f}),
        unit({kInf, 1, -2}, {kNaN, 0, -0.0f}),
        unit({1, kNaN, 0}, {kNaN, kNaN, kNaN}),
        unit({8, 8, tenth}, {0x1.6a0648p-1f, 0x1.6a0648p-1f, 0x1.219eap-7f}),
    });
}

// The opacity goes to the renderer on every call, multiplied or not.
TEST_F(Unary, SetOpacity) {
    // The row's opacity is also its expected reported opacity, so every call must report it
    // unchanged, NaN included.
    auto row = [](std::vector<float> in, std::vector<float> op, int multiply, std::vector<float> out) {
        return Row{"tqSetOpacity_v1", {{"input", in}, {"opacity", op}, {"multiplyByOpacity", {float(multiply)}}}, out,
                   op};
    };
    // A nonzero flag multiplies each channel, alpha included. -4 gives (1*0, 0.5*1, 0.25*2,
    // 1*0.25), and inf * 0 gives NaN.
    runTable({
        row({1, 0.5f, 0.25f, 1}, {0.5f, 0.5f, 0.5f, 0.5f}, 1, {0.5f, 0.25f, 0.125f, 0.5f}),
        row({1, 0.5f, 0.25f, 1}, {0.5f, 0.5f, 0.5f, 0.5f}, 0, {1, 0.5f, 0.25f, 1}),
        row({1, 0.5f, 0.25f, 1}, {0, 1, 2, 0.25f}, -4, {0, 0.5f, 0.5f, 0.25f}),
        row({-0.0f, kInf, kNaN, 1}, {1, 0, 1, -1}, 1, {-0.0f, kNaN, kNaN, -1}),
        row({-0.0f, kInf, kNaN, 1}, {kNaN, 0, 1, -1}, 0, {-0.0f, kInf, kNaN, 1}),
    });
    // Five equals one entry per row, which requires the list to start this test empty.
    EXPECT_EQ(5u, tqhost::Host::opacities().size());
}

// One instance of each node shared by several threads; each thread's
// opacities are its own.
TEST_F(Unary, ConcurrencyOnSharedInstances) {
    // A nonzero multiplyByOpacity gives (1, 0.5, 0.25, 1) * 0.5 on every call.
    auto& opacity = host().create("tqSetOpacity_v1", "opacity");
    opacity.setColor("input", {1, 0.5f, 0.25f, 1});
    opacity.setBoolean("multiplyByOpacity", 1);
    opacity.connect("opacity", constantColor("op", {0.5f, 0.5f, 0.5f, 0.5f}));
    // The expected (0, 0.5, 1, 0.75) fits an unset min of zero and an unset minUseAlpha. Alpha is
    // then 0.5 * (1 - 0.5) + 0.5 = 0.75, with max alpha taken from max.
    auto& compress = host().create("tqCompressColor_v2", "compress");
    compress.setColor("input", {0, 0.5f, 1, 0.5f});
    compress.setColor("max", {1, 1, 1, 1});
    compress.setBoolean("maxUseAlpha", 1);
    compress.connect("minAlpha", constantScalar("lo", 0.5f));
    tqhost::SampleState s;
    host().beginRender(s.get());
    constexpr int kThreads = 4, kCalls = 500;
    // Atomic because all threads may increment it at once. It is read only after every thread has
    // joined.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            // Each thread calls with its own state but shares the two instances set up above.
            tqhost::SampleState local;
            for (int i = 0; i < kCalls; ++i) {
                miColor a{}, b{};
                if (host().call(opacity, a, local.get()) != miTRUE || !tqtest::sameColor({0.5f, 0.25f, 0.125f, 0.5f}, a))
                    ++wrong;
                if (host().call(compress, b, local.get()) != miTRUE || !tqtest::sameColor({0, 0.5f, 1, 0.75f}, b))
                    ++wrong;
            }
            // Each thread must see exactly its own 500 opacities, not the 2000 recorded across all
            // four threads.
            if (tqhost::Host::opacities().size() != size_t(kCalls)) ++wrong;
        });
    for (auto& t : threads) t.join();
    // The render ends only after every thread has joined.
    host().endRender(s.get());
    EXPECT_EQ(0, wrong.load());
}

}  // namespace
