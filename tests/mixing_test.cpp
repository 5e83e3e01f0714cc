// Minimum, maximum and mix nodes, the layer mixers and the matte and alpha
// compositing nodes, loaded from utilnodes through the host.
#include <array>
#include <cmath>
#include <limits>
#include <map>

#include "fixture.h"
#include "utilnodes/layer.h"
#include "utilnodes/max.h"
#include "utilnodes/min.h"
#include "utilnodes/mix.h"
#include "utilnodes/mixer.h"

namespace {
using tqtest::HostTest;
using Vals = std::array<float, 4>;

// Quiet NaN, for rows where a comparison with NaN must fall to a fixed side and where arithmetic
// must carry NaN into the result.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
// Infinity, for rows that check clamping of the amount and that zero times infinity gives NaN.
const float kInf = std::numeric_limits<float>::infinity();

// Fixture for the utilnodes tests: fresh gives one new instance per table row, set and has fill
// its parameters by declared type, and callAndCompare calls it and checks how many bytes it
// writes.
class Mixing : public HostTest {
protected:
    // Sets a parameter from the first components of `v`, as its declared type takes them.
    static void set(tqhost::Instance& n, const std::string& path, const Vals& v) {
        // The declared type comes back through the out parameter of offsetOf; the offset it
        // returns is not needed here.
        tqhost::Type t;
        n.offsetOf(path, &t);
        // Picks the setter from the declared kind: a scalar takes v[0], a vector the first three,
        // a colour all four; any other kind is set as an integer from v[0] truncated, so {2.7f}
        // sets 2.
        switch (t.kind) {
        case tqhost::Kind::Scalar: n.setScalar(path, v[0]); break;
        case tqhost::Kind::Vector: n.setVector(path, {v[0], v[1], v[2]}); break;
        case tqhost::Kind::Color: n.setColor(path, {v[0], v[1], v[2], v[3]}); break;
        default: n.setInteger(path, static_cast<int>(v[0])); break;
        }
    }
    // Lets one row layout drive shaders whose parameter lists differ: a field is set only when the
    // declaration lists it.
    static bool has(tqhost::Instance& n, const std::string& field) { return n.decl().param(field) != nullptr; }

    // Starts a fresh table row, after checking that the last one left the
    // host balanced.
    tqhost::Instance& fresh(const char* shader) {
        // Checked before the reset, so pins, live host memory or changed records left by the
        // previous row's call fail here instead of being cleared; on the first row it checks what
        // SetUp left.
        EXPECT_EQ(0, host().db().totalPins());
        EXPECT_EQ(0u, host().memory().live());
        EXPECT_TRUE(host().changedRecords().empty());
        host().reset();
        // Tracing is turned on for each new instance because the evaluation-order test reads
        // evaluated() and ran() after the call.
        host().setTracing(true);
        // The instance is named "n", which is why traced fields appear as "n.<field>" and why "n"
        // is the first shader in the run list.
        return host().create(shader, "n");
    }

    // Calls `n` once into a buffer pre-filled with the sentinel; every
    // component of the result must be written, and nothing past it.
    ::testing::AssertionResult callAndCompare(tqhost::Instance& n, const Vals& expected) {
        // The same sample state goes to beginRender, the call and endRender, and the call sits
        // between the two.
        tqhost::SampleState s;
        host().beginRender(s.get());
        // 32 bytes leave room past the largest result, a 16-byte colour, so a write beyond the
        // result lands in sentinel bytes.
        unsigned char buffer[32];
        std::memset(buffer, tqhost::kSentinelByte, sizeof buffer);
        miBoolean ok = host().call(n, static_cast<void*>(buffer), s.get());
        host().endRender(s.get());
        // A failed call is reported before the buffer is read.
        if (ok != miTRUE) return ::testing::AssertionFailure() << "returned " << ok;
        // Result size from the declaration: 4 bytes for a scalar, 12 for a vector, 16 for a
        // colour; a vector result leaves bytes 12 to 31 for the sentinel check.
        const size_t size = n.decl().result.size;
        // A byte between the end of the result and the end of the buffer that no longer holds the
        // sentinel means the shader wrote past its declared result, for instance a vector shader
        // storing four floats.
        if (!tqhost::isSentinel(buffer + size, sizeof buffer - size))
            return ::testing::AssertionFailure() << "wrote past its result";
        // Copying into a float array reads the raw bytes as floats without casting the byte
        // buffer; only the first size bytes are filled, and only those are compared.
        float got[4];
        std::memcpy(got, buffer, size);
        // Compares size / 4 components, so a scalar row checks only expected[0] and ignores the
        // rest of its Vals.
        return tqtest::sameFloats(expected.data(), got, static_cast<int>(size / 4));
    }
};

// ------------------------------------------------------------ layouts
struct LayoutRow {
    // Shader name as the host declares it.
    const char* shader;
    // sizeof the C parameter record that the shader reads.
    size_t size;
    // Field name and offset pairs that TQ_FIELD builds from the record.
    std::vector<std::pair<std::string, size_t>> fields;
};

// Row for shaders whose record holds only input1 and input2: the scalar and vector maximum and
// minimum.
#define TQ_PAIR_LAYOUT(R, S) {S, sizeof(R), {TQ_FIELD(R, input1), TQ_FIELD(R, input2)}}
// The six fields shared by the colour v2 records of maximum, minimum and mix: each input with its
// use-alpha boolean and replacement alpha.
#define TQ_OVERRIDE_FIELDS(R)                                                                      \
    TQ_FIELD(R, input1), TQ_FIELD(R, input1UseAlpha), TQ_FIELD(R, input1Alpha), TQ_FIELD(R, input2), \
        TQ_FIELD(R, input2UseAlpha), TQ_FIELD(R, input2Alpha)
// Expands to the value, weight and enable fields of layer K, with a trailing comma so the
// per-layer expansions can be chained; token pasting builds names such as layer3Weight.
#define TQ_LAYER_FIELDS(R, K) TQ_FIELD(R, layer##K), TQ_FIELD(R, layer##K##Weight), TQ_FIELD(R, layer##K##Enable),
// Hands TQ_LAYER_FIELDS and the record to the TQ_MIXER_LAYERS_ macro from mixer.h, picked by
// pasting on the layer count N.
#define TQ_MIXER_LAYOUT(R, S, N) {S, sizeof(R), {TQ_MIXER_LAYERS_##N(TQ_LAYER_FIELDS, R)}}

// Checks that each shader's host declaration agrees with its C record in size and field offsets,
// and that it declares exactly as many parameters as the row lists.
TEST_F(Mixing, DeclarationsMatchRecords) {
    const LayoutRow rows[] = {
        TQ_PAIR_LAYOUT(_tqMaxScalarParams, "tqMaxScalar_v1"),
        TQ_PAIR_LAYOUT(_tqMaxVectorParams, "tqMaxVector_v1"),
        {"tqMaxColor_v2", sizeof(_tqMaxColor_v2Params), {TQ_OVERRIDE_FIELDS(_tqMaxColor_v2Params)}},
        TQ_PAIR_LAYOUT(_tqMinScalarParams, "tqMinScalar_v1"),
        TQ_PAIR_LAYOUT(_tqMinVectorParams, "tqMinVector_v1"),
        {"tqMinColor_v2", sizeof(_tqMinColor_v2Params), {TQ_OVERRIDE_FIELDS(_tqMinColor_v2Params)}},
        {"tqMixScalar_v1", sizeof(_tqMixScalarParams),
         {TQ_FIELD(_tqMixScalarParams, input1), TQ_FIELD(_tqMixScalarParams, input2),
          TQ_FIELD(_tqMixScalarParams, amount)}},
        {"tqMixVector_v1", sizeof(_tqMixVectorParams),
         {TQ_FIELD(_tqMixVectorParams, input1), TQ_FIELD(_tqMixVectorParams, input2),
          TQ_FIELD(_tqMixVectorParams, amount)}},
        {"tqMixColor_v2", sizeof(_tqMixColor_v2Params),
         {TQ_OVERRIDE_FIELDS(_tqMixColor_v2Params), TQ_FIELD(_tqMixColor_v2Params, amount)}},
        TQ_MIXER_LAYOUT(_tqMixerScalar2Params, "tqMixerScalar2_v1", 2),
        TQ_MIXER_LAYOUT(_tqMixerScalar4Params, "tqMixerScalar4_v1", 4),
        TQ_MIXER_LAYOUT(_tqMixerScalar8Params, "tqMixerScalar8_v1", 8),
        TQ_MIXER_LAYOUT(_tqMixerScalar16Params, "tqMixerScalar16_v1", 16),
        TQ_MIXER_LAYOUT(_tqMixerVector2Params, "tqMixerVector2_v1", 2),
        TQ_MIXER_LAYOUT(_tqMixerVector4Params, "tqMixerVector4_v1", 4),
        TQ_MIXER_LAYOUT(_tqMixerVector8Params, "tqMixerVector8_v1", 8),
        TQ_MIXER_LAYOUT(_tqMixerVector16Params, "tqMixerVector16_v1", 16),
        TQ_MIXER_LAYOUT(_tqMixerColor2Params, "tqMixerColor2_v1", 2),
        TQ_MIXER_LAYOUT(_tqMixerColor4Params, "tqMixerColor4_v1", 4),
        TQ_MIXER_LAYOUT(_tqMixerColor8Params, "tqMixerColor8_v1", 8),
        TQ_MIXER_LAYOUT(_tqMixerColor16Params, "tqMixerColor16_v1", 16),
        {"tqMatteDiv_v1", sizeof(_tqMatteDivParams), {TQ_FIELD(_tqMatteDivParams, input)}},
        {"tqMatteMult_v1", sizeof(_tqMatteMultParams),
         {TQ_FIELD(_tqMatteMultParams, input), TQ_FIELD(_tqMatteMultParams, reserved)}},
        {"tqSwitchMatte_v1", sizeof(_tqSwitchMatteParams),
         {TQ_FIELD(_tqSwitchMatteParams, input), TQ_FIELD(_tqSwitchMatteParams, matte),
          TQ_FIELD(_tqSwitchMatteParams, premultiply)}},
        {"tqSetAlpha_v1", sizeof(_tqSetAlphaParams),
         {TQ_FIELD(_tqSetAlphaParams, input), TQ_FIELD(_tqSetAlphaParams, alpha),
          TQ_FIELD(_tqSetAlphaParams, premultiply)}},
        {"tqOver_v1", sizeof(_tqOverParams),
         {TQ_FIELD(_tqOverParams, foreground), TQ_FIELD(_tqOverParams, background)}},
    };
    // layoutMatches compares the declaration against the record; the count check catches a
    // declared parameter that the row leaves out.
    for (const LayoutRow& r : rows) {
        EXPECT_TRUE(tqtest::layoutMatches(r.shader, r.size, r.fields));
        EXPECT_EQ(r.fields.size(), host().declaration(r.shader)->params.size()) << r.shader;
    }
}

// ------------------------------------------------------------ evaluation order
// Every parameter is connected to a tracing constant: zero, or the integer
// given for it. Exactly the evaluated parameters' shaders run, in that order.
struct OrderRow {
    // Shader to create.
    const char* shader;
    // Integers copied into the constants of the named fields; fields not listed get all-zero
    // constants.
    std::map<std::string, int> values;
    std::vector<std::string> expected;  // fields in evaluation order
};

// Checks which parameters each shader evaluates and in what order, with all of them connected to
// tracing constants.
TEST_F(Mixing, EvaluationOrder) {
    // In the first tqMaxColor_v2 row, input1UseAlpha is 0 and input2UseAlpha is 2, so only
    // input1Alpha follows the booleans, because the second boolean is true.
    const OrderRow rows[] = {
        {"tqMaxScalar_v1", {}, {"input1", "input2"}},
        {"tqMinVector_v1", {}, {"input1", "input2"}},
        // Colours, booleans, then the alpha of each boolean that is 0; 2 and -1 are true.
        {"tqMaxColor_v2",
         {{"input1UseAlpha", 0}, {"input2UseAlpha", 2}},
         {"input1", "input2", "input1UseAlpha", "input2UseAlpha", "input1Alpha"}},
        {"tqMinColor_v2",
         {{"input1UseAlpha", -1}, {"input2UseAlpha", 0}},
         {"input1", "input2", "input1UseAlpha", "input2UseAlpha", "input2Alpha"}},
        {"tqMinColor_v2", {{"input1UseAlpha", 1}, {"input2UseAlpha", 1}},
         {"input1", "input2", "input1UseAlpha", "input2UseAlpha"}},
        {"tqMixScalar_v1", {}, {"input1", "input2", "amount"}},
        {"tqMixVector_v1", {}, {"input1", "input2", "amount"}},
        // The amount comes after the override scalars, and always.
        {"tqMixColor_v2",
         {{"input1UseAlpha", 0}, {"input2UseAlpha", 0}},
         {"input1", "input2", "input1UseAlpha", "input2UseAlpha", "input1Alpha", "input2Alpha", "amount"}},
        {"tqMixColor_v2", {{"input1UseAlpha", 1}, {"input2UseAlpha", 1}},
         {"input1", "input2", "input1UseAlpha", "input2UseAlpha", "amount"}},
        // Each enable first; value then weight only when it is nonzero.
        {"tqMixerScalar4_v1",
         {{"layer1Enable", 1}, {"layer2Enable", 0}, {"layer3Enable", 2}, {"layer4Enable", -1}},
         {"layer1Enable", "layer1", "layer1Weight", "layer2Enable", "layer3Enable", "layer3", "layer3Weight",
          "layer4Enable", "layer4", "layer4Weight"}},
        {"tqMixerColor2_v1", {}, {"layer1Enable", "layer2Enable"}},
        {"tqMixerVector16_v1",
         {{"layer16Enable", 1}},
         {"layer1Enable", "layer2Enable", "layer3Enable", "layer4Enable", "layer5Enable", "layer6Enable",
          "layer7Enable", "layer8Enable", "layer9Enable", "layer10Enable", "layer11Enable", "layer12Enable",
          "layer13Enable", "layer14Enable", "layer15Enable", "layer16Enable", "layer16", "layer16Weight"}},
        {"tqMatteDiv_v1", {}, {"input"}},
        {"tqMatteMult_v1", {}, {"input", "reserved"}},
        {"tqSwitchMatte_v1", {}, {"input", "matte", "premultiply"}},
        {"tqSetAlpha_v1", {{"premultiply", 1}}, {"input", "alpha", "premultiply"}},
        {"tqOver_v1", {}, {"foreground", "background"}},
    };
    for (const OrderRow& r : rows) {
        // Labels failures with the shader, since one test walks many rows.
        SCOPED_TRACE(r.shader);
        auto& n = fresh(r.shader);
        // Connects each declared parameter, so the trace shows which of them the shader actually
        // asks for.
        for (const tqhost::Field& f : n.decl().params) {
            auto v = r.values.find(f.name);
            // Zero bytes sized to the field's type; when the row gives a value, its 4 integer
            // bytes go at the start, so a boolean set to 2 reads as the int 2.
            std::vector<unsigned char> bytes(f.type.size, 0);
            if (v != r.values.end()) std::memcpy(bytes.data(), &v->second, 4);
            // Each constant is named "c_" plus the field, which matches the run names built below.
            n.connect(f.name, constant("c_" + f.name, f.type, bytes.data()));
        }
        tqhost::SampleState s;
        host().beginRender(s.get());
        // Cleared after beginRender, so the trace holds only what the call itself evaluated and
        // ran.
        tqhost::Host::trace().clear();
        // Large enough for the largest result, a colour; its contents are not checked here.
        unsigned char buffer[16];
        EXPECT_EQ(miTRUE, host().call(n, static_cast<void*>(buffer), s.get()));
        host().endRender(s.get());
        // "n" heads the run list because the node runs before it evaluates any input.
        std::vector<std::string> fields, runs{"n"};
        for (const std::string& f : r.expected) {
            fields.push_back("n." + f);
            runs.push_back("c_" + f);
        }
        // Exact equality, so an extra or skipped evaluation fails just as a wrong order does.
        EXPECT_EQ(fields, evaluated());
        EXPECT_EQ(runs, ran());
    }
}

// Every connected value comes back in the same reused buffer: a shader that
// kept an evaluated address instead of copying the value gets it wrong.
struct ConnectedRow {
    const char* shader;
    std::map<std::string, Vals> values;  // booleans as their first component
    // Expected result; only as many components as the shader's result size are compared.
    Vals expected;
};

// Checks results when each connected value arrives through the same reused buffer.
TEST_F(Mixing, ConnectedValuesThroughOneReusedBuffer) {
    // For tqMixColor_v2, amount 25 gives t = 0.25; input1's alpha is replaced by 0.5 and input2
    // keeps its own 0, so the colour is 0 * 0.75 + 1 * 0.25 = 0.25 and the alpha is 0.5 * 0.75 + 0
    // * 0.25 = 0.375; the mixer gives 2 * 3 + 4 * 0.5 = 8.
    const ConnectedRow rows[] = {
        {"tqMaxVector_v1", {{"input1", {1, 5, -1}}, {"input2", {2, 4, -0.5f}}}, {2, 5, -0.5f}},
        {"tqMixColor_v2",
         {{"input1", {0, 0, 0, 1}}, {"input1UseAlpha", {0}}, {"input1Alpha", {0.5f}}, {"input2", {1, 1, 1, 0}},
          {"input2UseAlpha", {1}}, {"amount", {25}}},
         {0.25f, 0.25f, 0.25f, 0.375f}},
        {"tqMixerScalar2_v1",
         {{"layer1", {2}}, {"layer1Weight", {3}}, {"layer1Enable", {1}}, {"layer2", {4}}, {"layer2Weight", {0.5f}},
          {"layer2Enable", {1}}},
         {8}},
        {"tqSetAlpha_v1", {{"input", {1, 2, 4, 1}}, {"alpha", {0.5f}}, {"premultiply", {1}}}, {0.5f, 1, 2, 0.5f}},
        {"tqOver_v1", {{"foreground", {0.5f, 0, 0, 0.5f}}, {"background", {0, 0, 1, 1}}}, {0.5f, 0, 0.5f, 1}},
    };
    for (const ConnectedRow& r : rows) {
        SCOPED_TRACE(r.shader);
        auto& n = fresh(r.shader);
        // Connects only the fields the row lists.
        for (const auto& v : r.values) {
            const tqhost::Field* f = n.decl().param(v.first);
            // ASSERT ends the test at an unknown field name, before the null field is used.
            ASSERT_NE(nullptr, f) << v.first;
            unsigned char bytes[16];
            // A boolean is stored in the row as a float and converted to an int before its 4 bytes
            // are copied, so {1} becomes the int 1 rather than the bit pattern of 1.0f.
            if (f->type.kind == tqhost::Kind::Boolean) {
                const int b = static_cast<int>(v.second[0]);
                std::memcpy(bytes, &b, 4);
            } else {
                // Other kinds copy their type's size straight from the float array: 4, 12 or 16
                // bytes.
                std::memcpy(bytes, v.second.data(), f->type.size);
            }
            n.connect(v.first, constant("c_" + v.first, f->type, bytes));
        }
        // Turned on after all connections are made, just before the call.
        host().setReusedBuffers(true);
        EXPECT_TRUE(callAndCompare(n, r.expected));
    }
}

// ------------------------------------------------------------ maximum, minimum, mix
// Operands by the shader's declared types; the override fields and amount
// only where the shader has them.
struct PairRow {
    // Rows are written by position: shader, input1, input2, expected, then optionally amount,
    // use1, alpha1, use2 and alpha2.
    const char* shader;
    Vals input1, input2;
    Vals expected;
    // Percentage for the mix shaders; other shaders ignore it.
    float amount = 0;
    // Passed to input1UseAlpha; the default 1 keeps the colour's own alpha.
    int use1 = 1;
    // Replacement alpha for input1, which takes effect when use1 is 0.
    float alpha1 = 0;
    // Same as use1, for input2.
    int use2 = 1;
    float alpha2 = 0;
};

// Fixture whose run creates, sets up and calls one new instance per row.
class MixingPairs : public Mixing {
protected:
    void run(const std::vector<PairRow>& rows) {
        for (size_t i = 0; i < rows.size(); ++i) {
            const PairRow& r = rows[i];
            auto& n = fresh(r.shader);
            set(n, "input1", r.input1);
            set(n, "input2", r.input2);
            // Only the mix shaders declare amount.
            if (has(n, "amount")) n.setScalar("amount", r.amount);
            // When input1UseAlpha is declared, all four override fields are set from the row.
            if (has(n, "input1UseAlpha")) {
                n.setBoolean("input1UseAlpha", r.use1);
                n.setScalar("input1Alpha", r.alpha1);
                n.setBoolean("input2UseAlpha", r.use2);
                n.setScalar("input2Alpha", r.alpha2);
            }
            // The row index in the message shows which of the many rows in one test failed.
            EXPECT_TRUE(callAndCompare(n, r.expected)) << "row " << i << " " << r.shader;
        }
    }
};

// The rows fit taking input1 only where input1 >= input2 holds, so ties keep input1 and any NaN
// comparison gives input2.
TEST_F(MixingPairs, Maximum) {
    // In the first override row, use1 0 replaces input1's alpha with 3 and use2 -1 keeps input2's
    // 0.5, so the alpha is max(3, 0.5) = 3, while red and green come from each input's larger
    // component.
    run({
        {"tqMaxScalar_v1", {2}, {1}, {2}},
        {"tqMaxScalar_v1", {1}, {2}, {2}},
        // A tie keeps input1.
        {"tqMaxScalar_v1", {-0.0f}, {0.0f}, {-0.0f}},
        {"tqMaxScalar_v1", {0.0f}, {-0.0f}, {0.0f}},
        // A NaN fails the test, so input2 wins.
        {"tqMaxScalar_v1", {kNaN}, {1}, {1}},
        {"tqMaxScalar_v1", {1}, {kNaN}, {kNaN}},
        {"tqMaxScalar_v1", {-kInf}, {-5}, {-5}},
        {"tqMaxVector_v1", {1, kNaN, -0.0f}, {2, 3, 0.0f}, {2, 3, -0.0f}},
        {"tqMaxVector_v1", {5, -1, kInf}, {4, kNaN, 1}, {5, kNaN, kInf}},
        {"tqMaxColor_v2", {1, 0, 0, 1}, {0, 1, 0, 0.5f}, {1, 1, 0, 1}},
        // Overridden alphas take part unclamped; any nonzero boolean keeps the own alpha.
        {"tqMaxColor_v2", {1, 0, 0, 1}, {0, 1, 0, 0.5f}, {1, 1, 0, 3}, 0, 0, 3.0f, -1, 9.0f},
        {"tqMaxColor_v2", {1, 0, 0, 1}, {0, 1, 0, 0.5f}, {1, 1, 0, kNaN}, 0, 1, 0, 0, kNaN},
        {"tqMaxColor_v2", {0.0f, -0.0f, 2, -2}, {-0.0f, 0.0f, 2, -3}, {0.0f, -0.0f, 2, -2}},
    });
}

// The rows fit taking input1 only where input1 < input2 holds, so a tie or a NaN comparison gives
// input2.
TEST_F(MixingPairs, Minimum) {
    // With use1 0 and alpha1 -1, input1's alpha -1 faces 0.5, -1 and -2, giving -1, -1 and -2; in
    // the last row use1 2 keeps the own alpha 1 and use2 0 replaces input2's with 0.25, so 0.25
    // wins.
    run({
        {"tqMinScalar_v1", {3}, {2}, {2}},
        {"tqMinScalar_v1", {2}, {3}, {2}},
        // A tie gives input2.
        {"tqMinScalar_v1", {0.0f}, {-0.0f}, {-0.0f}},
        {"tqMinScalar_v1", {-0.0f}, {0.0f}, {0.0f}},
        {"tqMinScalar_v1", {kNaN}, {1}, {1}},
        {"tqMinScalar_v1", {1}, {kNaN}, {kNaN}},
        {"tqMinScalar_v1", {kInf}, {5}, {5}},
        {"tqMinVector_v1", {1, kNaN, 0.0f}, {2, 3, -0.0f}, {1, 3, -0.0f}},
        {"tqMinVector_v1", {-5, 1, -kInf}, {4, kNaN, 1}, {-5, kNaN, -kInf}},
        {"tqMinColor_v2", {1, 0, 0, 1}, {0, 1, 0, 0.5f}, {0, 0, 0, 0.5f}},
        // The replaced alpha -1 is not clamped: it wins against -1 or more.
        {"tqMinColor_v2", {1, 0, 0, 1}, {0, 1, 0, 0.5f}, {0, 0, 0, -1}, 0, 0, -1.0f},
        {"tqMinColor_v2", {1, 0, 0, 1}, {0, 1, 0, -1}, {0, 0, 0, -1}, 0, 0, -1.0f},
        {"tqMinColor_v2", {1, 0, 0, 1}, {0, 1, 0, -2}, {0, 0, 0, -2}, 0, 0, -1.0f},
        {"tqMinColor_v2", {1, 0, 0, 1}, {0, 1, 0, 0.5f}, {0, 0, 0, 0.25f}, 0, 2, 7.0f, 0, 0.25f},
    });
}

// The rows fit input1 * (1 - t) + input2 * t, with t the clamped amount over 100; amount 0 with an
// infinite input2 gives 0 + inf * 0 = NaN.
TEST_F(MixingPairs, Mix) {
    // In the last colour row, amount 25 gives t = 0.25; input1's alpha is replaced by 3 and input2
    // keeps its own 0, so the alpha is 3 * 0.75 + 0 * 0.25 = 2.25.
    run({
        // The amount is clamped to [0, 100] before it is divided by 100.
        {"tqMixScalar_v1", {0}, {1}, {0}, -10},
        {"tqMixScalar_v1", {0}, {1}, {1}, 250},
        {"tqMixScalar_v1", {0}, {1}, {0.5f}, 50},
        {"tqMixScalar_v1", {0}, {1}, {0.25f}, 25},
        {"tqMixScalar_v1", {0}, {1}, {0}, -kInf},
        {"tqMixScalar_v1", {0}, {1}, {1}, kInf},
        {"tqMixScalar_v1", {0}, {1}, {kNaN}, kNaN},
        // 5 / 100, where 5 * 0.01f would give 0x1.999998p-5.
        {"tqMixScalar_v1", {0}, {1}, {0x1.99999ap-5f}, 5},
        // A -0 amount is not below 0, stays -0, and makes b * t -0.
        {"tqMixScalar_v1", {-0.0f}, {1}, {-0.0f}, -0.0f},
        {"tqMixScalar_v1", {0}, {kInf}, {kNaN}, 0},
        {"tqMixScalar_v1", {kInf}, {0}, {kNaN}, 100},
        // Products rounded before the sum: fused, this gives 0x1.99999ap-1.
        {"tqMixScalar_v1", {0.1f}, {1.1f}, {0x1.999998p-1f}, 70},
        {"tqMixVector_v1", {1, 2, 3}, {3, 4, 5}, {2, 3, 4}, 50},
        {"tqMixVector_v1", {1, 2, kNaN}, {3, 4, 5}, {3, 4, kNaN}, 100},
        {"tqMixColor_v2", {0, 0, 0, 1}, {1, 1, 1, 0}, {0.5f, 0.5f, 0.5f, 0.5f}, 50},
        {"tqMixColor_v2", {0, 0, 0, 1}, {1, 1, 1, 0}, {0.5f, 0.5f, 0.5f, 0.5f}, 50, 0, 0.25f, 0, 0.75f},
        {"tqMixColor_v2", {0, 0, 0, 1}, {1, 1, 1, 0}, {0.25f, 0.25f, 0.25f, 2.25f}, 25, 0, 3.0f, 1, 99.0f},
    });
}

// ------------------------------------------------------------ mixers
struct Layer {
    // Layer number from 1, used to build the names layerK, layerKWeight and layerKEnable.
    int k;
    // Value set by the declared type of layerK.
    Vals value;
    float weight;
    // Passed to layerKEnable; as the rows show, 2 and -1 enable the layer as 1 does.
    int enable;
};

struct MixerRow {
    const char* shader;
    std::vector<Layer> layers;  // the others stay disabled
    Vals expected;
};

// The rows fit a sum of value times weight over enabled layers, taken in layer order starting from
// +0.
TEST_F(Mixing, MixerValues) {
    const float big = 16777216.0f;  // 2^24: adding 1 to it rounds back to it
    // near1 squared is 1 + 2^-11 + 2^-24, and the 2^-24 is lost when the product is rounded to
    // float, so -1 plus it leaves 0x1p-11.
    const float near1 = 1.0f + 0x1p-12f;
    // With big first, adding 1 rounds back to big twice; with the ones first they sum to 2, and
    // big + 2 is exact, so the summing order shows in the result.
    const MixerRow rows[] = {
        // No layer enabled: +0 on every component, whatever the disabled layers hold.
        {"tqMixerScalar2_v1", {{1, {kNaN}, 1, 0}, {2, {5}, kInf, 0}}, {0.0f}},
        {"tqMixerColor2_v1", {}, {0.0f, 0.0f, 0.0f, 0.0f}},
        {"tqMixerScalar2_v1", {{1, {1}, 0.75f, 1}, {2, {1}, 0.75f, 1}}, {1.5f}},
        {"tqMixerColor2_v1", {{2, {0.5f, 0.5f, 0.5f, 1}, 2, 1}}, {1, 1, 1, 2}},
        {"tqMixerScalar2_v1", {{1, {1}, 1, 1}, {2, {3}, -1, 1}}, {-2}},
        // Weight 0 still multiplies: an infinite value gives NaN.
        {"tqMixerScalar2_v1", {{1, {kInf}, 0, 1}, {2, {1}, 1, 1}}, {kNaN}},
        {"tqMixerScalar2_v1", {{1, {1}, 1, 2}, {2, {2}, 1, -1}}, {3}},
        // The sum starts at +0: +0 + -0 is +0.
        {"tqMixerScalar2_v1", {{1, {-1}, 0.0f, 1}}, {0.0f}},
        {"tqMixerVector2_v1", {{1, {-0.0f, 1, -2}, 1, 1}, {2, {-0.0f, 1, 1}, 1, 1}}, {0.0f, 2, -1}},
        // Summed in layer order.
        {"tqMixerScalar4_v1", {{1, {big}, 1, 1}, {2, {1}, 1, 1}, {3, {1}, 1, 1}}, {big}},
        {"tqMixerScalar4_v1", {{2, {1}, 1, 1}, {3, {1}, 1, 1}, {4, {big}, 1, 1}}, {big + 2}},
        // The product is rounded before it is added; fused, 0x1.0008p-11.
        {"tqMixerScalar2_v1", {{1, {-1}, 1, 1}, {2, {near1}, near1, 1}}, {0x1p-11f}},
        {"tqMixerColor4_v1", {{1, {-1, 1, 0, -1}, 1, 1}, {3, {near1, 0, 0, near1}, near1, 1}},
         {0x1p-11f, 1, 0, 0x1p-11f}},
        {"tqMixerScalar8_v1", {{8, {5}, 2, 1}}, {10}},
        {"tqMixerScalar16_v1", {{1, {1}, 1, 1}, {16, {5}, 2, 1}}, {11}},
        {"tqMixerVector4_v1", {{4, {1, 2, 3}, -1, 1}}, {-1, -2, -3}},
        {"tqMixerVector8_v1", {{1, {1, 1, 1}, 1, 1}, {8, {1, 2, 3}, 0.5f, 1}}, {1.5f, 2, 2.5f}},
        {"tqMixerVector16_v1", {{9, {1, 2, 3}, 4, 1}, {16, {kNaN, 0, 0}, 1, 0}}, {4, 8, 12}},
        {"tqMixerColor8_v1", {{5, {1, 2, 3, 4}, 0.5f, 1}}, {0.5f, 1, 1.5f, 2}},
        {"tqMixerColor16_v1", {{1, {1, 1, 1, 1}, 1, 1}, {16, {0, 1, 2, 3}, 2, 1}}, {1, 3, 5, 7}},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        const MixerRow& r = rows[i];
        auto& n = fresh(r.shader);
        for (const Layer& l : r.layers) {
            // A layer number of 16 gives layer16, layer16Weight and layer16Enable.
            const std::string k = "layer" + std::to_string(l.k);
            set(n, k, l.value);
            n.setScalar(k + "Weight", l.weight);
            n.setBoolean(k + "Enable", l.enable);
        }
        EXPECT_TRUE(callAndCompare(n, r.expected)) << "row " << i << " " << r.shader;
    }
}

// ------------------------------------------------------------ matte and alpha compositing
// `first` is input or foreground, `second` matte or background, `scalar` the
// alpha, `flag` premultiply or the unused reserved value.
struct MatteRow {
    // Shader to create; the loop sets only the fields it declares.
    const char* shader;
    Vals first, second;
    float scalar;
    // Integer for premultiply or reserved; a tqMatteMult row passes 12345 to show that reserved
    // leaves the result unchanged.
    int flag;
    Vals expected;
};

// Checks the matte and alpha nodes: dividing or multiplying the colour by its alpha, taking a
// matte's alpha, setting an alpha, and compositing over.
TEST_F(Mixing, MatteValues) {
    // All-zero second colour for shaders with no matte or background; it is never set because
    // those fields are not declared.
    const Vals none{};
    const float third = 0x1.111110p-3f;  // 0.1 + (1 - 2/3) * 0.1, each step rounded
    // tqMatteDiv gives 0.2 / 0.5 = 0.4; tqSwitchMatte with premultiply -1 takes the matte's 0.5
    // and scales {1, 2, 4} to {0.5, 1, 2}; tqOver adds background times (1 - foreground alpha), so
    // alpha 2 gives red 1 + 1 * -1 = 0.
    const MatteRow rows[] = {
        // Zero alpha, also -0, passes the colour unchanged; a NaN alpha is not zero.
        {"tqMatteDiv_v1", {0.3f, 0.2f, 0.1f, 0}, none, 0, 0, {0.3f, 0.2f, 0.1f, 0}},
        {"tqMatteDiv_v1", {0.3f, 0.2f, 0.1f, -0.0f}, none, 0, 0, {0.3f, 0.2f, 0.1f, -0.0f}},
        {"tqMatteDiv_v1", {0.2f, 0.1f, 0.05f, 0.5f}, none, 0, 0, {0.4f, 0.2f, 0.1f, 0.5f}},
        {"tqMatteDiv_v1", {0.2f, -0.1f, 0, -1}, none, 0, 0, {-0.2f, 0.1f, -0.0f, -1}},
        {"tqMatteDiv_v1", {0.2f, 0.1f, 0.05f, kNaN}, none, 0, 0, {kNaN, kNaN, kNaN, kNaN}},
        {"tqMatteDiv_v1", {1, 2, 0, 0x1p-100f}, none, 0, 0, {0x1p100f, 0x1p101f, 0, 0x1p-100f}},
        {"tqMatteMult_v1", {0.3f, 0.2f, 0.1f, 0}, none, 0, 0, {0.3f, 0.2f, 0.1f, 0}},
        {"tqMatteMult_v1", {0.3f, 0.2f, 0.1f, -0.0f}, none, 0, 0, {0.3f, 0.2f, 0.1f, -0.0f}},
        {"tqMatteMult_v1", {0.4f, 0.2f, 0.1f, 0.5f}, none, 0, 0, {0.2f, 0.1f, 0.05f, 0.5f}},
        {"tqMatteMult_v1", {0.4f, 0.2f, 0.1f, 0.5f}, none, 0, 12345, {0.2f, 0.1f, 0.05f, 0.5f}},
        {"tqMatteMult_v1", {1, 2, 3, -2}, none, 0, 0, {-2, -4, -6, -2}},
        {"tqMatteMult_v1", {kInf, 1, 0, kNaN}, none, 0, 0, {kNaN, kNaN, kNaN, kNaN}},
        // The matte's alpha replaces the input's, which takes no part.
        {"tqSwitchMatte_v1", {0.3f, 0.2f, 0.1f, 0.9f}, {9, 9, 9, 0.25f}, 0, 0, {0.3f, 0.2f, 0.1f, 0.25f}},
        {"tqSwitchMatte_v1", {0.3f, 0.2f, 0.1f, 0.9f}, {9, 9, 9, 0}, 0, 1, {0, 0, 0, 0}},
        {"tqSwitchMatte_v1", {1, 2, 4, 0}, {0, 0, 0, 0.5f}, 0, -1, {0.5f, 1, 2, 0.5f}},
        {"tqSwitchMatte_v1", {kInf, -1, 1, 1}, {0, 0, 0, -0.0f}, 0, 1, {kNaN, 0.0f, -0.0f, -0.0f}},
        {"tqSetAlpha_v1", {0.5f, 1, 2, 0.9f}, none, 0.5f, 0, {0.5f, 1, 2, 0.5f}},
        {"tqSetAlpha_v1", {0.5f, 1, 2, 0.9f}, none, 0.5f, 1, {0.25f, 0.5f, 1, 0.5f}},
        {"tqSetAlpha_v1", {0.5f, 1, 2, 0.9f}, none, 0.5f, 2, {0.25f, 0.5f, 1, 0.5f}},
        {"tqSetAlpha_v1", {0.5f, 1, 2, 0.9f}, none, 0.5f, -1, {0.25f, 0.5f, 1, 0.5f}},
        {"tqSetAlpha_v1", {0.5f, 1, 2, 0}, none, -2, 1, {-1, -2, -4, -2}},
        {"tqSetAlpha_v1", {0.5f, 1, 2, 0}, none, kNaN, 0, {0.5f, 1, 2, kNaN}},
        {"tqSetAlpha_v1", {0.5f, 1, 2, 0}, none, kNaN, 1, {kNaN, kNaN, kNaN, kNaN}},
        {"tqOver_v1", {0.2f, 0.3f, 0.4f, 1}, {1, 1, 1, 1}, 0, 0, {0.2f, 0.3f, 0.4f, 1}},
        {"tqOver_v1", {0, 0, 0, 0}, {0.2f, 0.3f, 0.4f, 0.5f}, 0, 0, {0.2f, 0.3f, 0.4f, 0.5f}},
        {"tqOver_v1", {0.5f, 0, 0, 0.5f}, {0, 0, 1, 1}, 0, 0, {0.5f, 0, 0.5f, 1}},
        // 1 - alpha is not clamped.
        {"tqOver_v1", {1, 1, 1, 2}, {1, 0.5f, 0, 1}, 0, 0, {0, 0.5f, 1, 1}},
        {"tqOver_v1", {0, 0, 0, -1}, {1, 0.5f, 0, 1}, 0, 0, {2, 1, 0, 1}},
        {"tqOver_v1", {-0.0f, -0.0f, 1, 1}, {-1, 1, 1, 1}, 0, 0, {-0.0f, 0.0f, 1, 1}},
        // Product rounded before the sum; fused, r, g and b would be 0x1.111112p-3.
        {"tqOver_v1", {0.1f, 0.1f, 0.1f, 2.0f / 3}, {0.1f, 0.1f, 0.1f, 0}, 0, 0, {third, third, third, 2.0f / 3}},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        const MatteRow& r = rows[i];
        auto& n = fresh(r.shader);
        // The first colour goes to whichever of input or foreground the shader declares.
        for (const char* f : {"input", "foreground"})
            if (has(n, f)) set(n, f, r.first);
        // The second colour goes to matte or background, whichever is declared.
        for (const char* f : {"matte", "background"})
            if (has(n, f)) set(n, f, r.second);
        // Of these shaders, only tqSetAlpha declares alpha.
        if (has(n, "alpha")) n.setScalar("alpha", r.scalar);
        // The flag is set with setInteger, so -1 and 2 reach premultiply as those values.
        for (const char* f : {"premultiply", "reserved"})
            if (has(n, f)) n.setInteger(f, r.flag);
        EXPECT_TRUE(callAndCompare(n, r.expected)) << "row " << i << " " << r.shader;
    }
}

}  // namespace
