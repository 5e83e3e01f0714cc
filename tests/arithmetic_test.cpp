// Two-operand nodes: records, evaluation order with the alpha override, and
// bit-exact results.
#include <limits>

#include "fixture.h"
#include "utilnodes/add.h"
#include "utilnodes/div.h"
#include "utilnodes/mod.h"
#include "utilnodes/mult.h"
#include "utilnodes/sub.h"
#include "utilnodes/subA.h"

namespace {

using tqtest::HostTest;
using tqhost::Kind;

// Used in the value rows for overflow and invalid-operation results.
const float inf = std::numeric_limits<float>::infinity();
const float nan = std::numeric_limits<float>::quiet_NaN();

class Arithmetic : public HostTest {};

// Each family is prefixed with tq and suffixed with a form such as Scalar_v1 to name a shader.
const char* const kFamilies[] = {"Add", "Sub", "SubA", "Mult", "Div", "Mod"};

TEST_F(Arithmetic, DeclarationsMatchRecords) {
    using P = tq::ColorPairOverride;
    for (const char* f : kFamilies) {
        std::string n = std::string("tq") + f;
        // Each shader's declaration is checked against the shared record: its total size and the
        // named fields.
        EXPECT_TRUE(tqtest::layoutMatches(n + "Scalar_v1", sizeof(tq::ScalarPair),
                                          {TQ_FIELD(tq::ScalarPair, input1), TQ_FIELD(tq::ScalarPair, input2)}));
        EXPECT_TRUE(tqtest::layoutMatches(n + "Vector_v1", sizeof(tq::VectorPair),
                                          {TQ_FIELD(tq::VectorPair, input1), TQ_FIELD(tq::VectorPair, input2)}));
        // Colour v2 shaders share ColorPairOverride: each input followed by its use-alpha flag and
        // override alpha.
        EXPECT_TRUE(tqtest::layoutMatches(n + "Color_v2", sizeof(P),
                                          {TQ_FIELD(P, input1), TQ_FIELD(P, input1UseAlpha), TQ_FIELD(P, input1Alpha),
                                           TQ_FIELD(P, input2), TQ_FIELD(P, input2UseAlpha), TQ_FIELD(P, input2Alpha)}));
    }
    // tqSubAColor_v1 is the only v1 colour form checked, and it uses the plain ColorPair with no
    // overrides.
    EXPECT_TRUE(tqtest::layoutMatches("tqSubAColor_v1", sizeof(_tqSubAColorParams),
                                      {TQ_FIELD(tq::ColorPair, input1), TQ_FIELD(tq::ColorPair, input2)}));
    // Each family's own record type must keep the shared sizes: 8 bytes for two scalars, 24 for
    // two vectors and 48 for the override colour record.
    static_assert(sizeof(_tqAddColor_v2Params) == sizeof(P) && sizeof(_tqModScalarParams) == 8 &&
                      sizeof(_tqDivVectorParams) == 24 && sizeof(_tqMultColor_v2Params) == 48 &&
                      sizeof(_tqSubColor_v2Params) == 48,
                  "family records keep the shared layouts");
}

// Every parameter connected to a host shader: which ran, in which order.
TEST_F(Arithmetic, EvaluationOrder) {
    // use1 and use2 feed the use-alpha flags; ran lists the helper nodes expected to run after n,
    // in order.
    struct Row {
        int use1, use2;
        std::vector<std::string> ran;
    };
    // Inputs and both flags always run; an alpha runs only when its flag is zero, and a1 before
    // a2. Any nonzero flag, 256, -1 and 2 included, skips its alpha.
    const Row colourRows[] = {
        {1, 1, {"i1", "i2", "u1", "u2"}},
        {0, 1, {"i1", "i2", "u1", "u2", "a1"}},
        {1, 0, {"i1", "i2", "u1", "u2", "a2"}},
        {0, 0, {"i1", "i2", "u1", "u2", "a1", "a2"}},
        {256, 0, {"i1", "i2", "u1", "u2", "a2"}},
        {-1, 2, {"i1", "i2", "u1", "u2"}},
    };
    for (const char* f : kFamilies) {
        std::string family = std::string("tq") + f;
        for (const char* form : {"Scalar_v1", "Vector_v1", "Color_v1"}) {
            std::string name = family + form;
            // tqSubAColor_v1 is the one v1 colour shader, so the other families skip that form.
            if (std::string(form) == "Color_v1" && name != "tqSubAColor_v1") continue;
            SCOPED_TRACE(name);
            host().reset();
            auto& node = host().create(name, "n");
            const tqhost::Type& t = node.decl().result;
            float v[4] = {1, 2, 3, 4};
            node.connect("input1", constant("i1", t, v));
            node.connect("input2", constant("i2", t, v));
            tqhost::SampleState s;
            host().beginRender(s.get());
            // 16 bytes hold the largest result, a colour.
            unsigned char result[16];
            EXPECT_EQ(miTRUE, host().call(node, result, s.get()));
            // The plain forms evaluate input1, then input2, each exactly once.
            EXPECT_EQ((std::vector<std::string>{"n", "i1", "i2"}), ran());
            EXPECT_EQ((std::vector<std::string>{"n.input1", "n.input2"}), evaluated());
            host().endRender(s.get());
        }
        for (const Row& r : colourRows) {
            std::string name = family + "Color_v2";
            SCOPED_TRACE(name + " use " + std::to_string(r.use1) + "," + std::to_string(r.use2));
            host().reset();
            auto& node = host().create(name, "n");
            node.connect("input1", constantColor("i1", {1, 2, 3, 4}));
            node.connect("input2", constantColor("i2", {5, 6, 7, 8}));
            node.connect("input1UseAlpha", constantInteger("u1", r.use1));
            node.connect("input2UseAlpha", constantInteger("u2", r.use2));
            node.connect("input1Alpha", constantScalar("a1", 0.5f));
            node.connect("input2Alpha", constantScalar("a2", 0.25f));
            tqhost::SampleState s;
            host().beginRender(s.get());
            miColor result;
            EXPECT_EQ(miTRUE, host().call(node, result, s.get()));
            std::vector<std::string> expected = {"n"};
            expected.insert(expected.end(), r.ran.begin(), r.ran.end());
            EXPECT_EQ(expected, ran());
            host().endRender(s.get());
        }
    }
}

struct ValueRow {
    const char* shader;
    float a[4], b[4];
    // The use and alpha fields matter only in colour v2 rows. A zero flag swaps in the override
    // alpha: AddColor_v2 gives 0.25 + 0.5 = 0.75, and MultColor_v2 gives 0.5 · 0.5 = 0.25.
    int use1;
    float alpha1;
    int use2;
    float alpha2;
    // Compared bit for bit, so -0.0 differs from 0.0 and NaN must match NaN. SubA rows give
    // absolute differences, e.g. |1 - 3| = 2 and |0.25 - 2| = 1.75. Mod rows keep the dividend's
    // sign: -7 mod 3 = -1, 7 mod -3 = 1.
    float expected[4];
};

// Scalar rows use the first component, vector rows the first three.
const ValueRow kValues[] = {
    {"tqAddScalar_v1", {1.5f}, {2.25f}, 1, 0, 1, 0, {3.75f}},
    {"tqAddScalar_v1", {inf}, {-inf}, 1, 0, 1, 0, {nan}},
    {"tqAddScalar_v1", {-0.0f}, {-0.0f}, 1, 0, 1, 0, {-0.0f}},
    {"tqAddScalar_v1", {0.1f}, {0.2f}, 1, 0, 1, 0, {0.1f + 0.2f}},
    {"tqAddVector_v1", {1, 2, 3}, {10, 20, 30}, 1, 0, 1, 0, {11, 22, 33}},
    {"tqAddColor_v2", {1, 1, 1, 1}, {0, 0, 0, 0.5f}, 0, 0.25f, 1, 0, {1, 1, 1, 0.75f}},
    {"tqAddColor_v2", {1, 0, 0, 1}, {0, 1, 0, 1}, 1, 0, 1, 0, {1, 1, 0, 2}},
    {"tqAddColor_v2", {0, 0, 0, 1}, {0, 0, 0, 1}, 0, -3, 0, 7, {0, 0, 0, 4}},
    {"tqSubScalar_v1", {1}, {3}, 1, 0, 1, 0, {-2}},
    {"tqSubScalar_v1", {-0.0f}, {0.0f}, 1, 0, 1, 0, {-0.0f}},
    {"tqSubScalar_v1", {0.0f}, {0.0f}, 1, 0, 1, 0, {0.0f}},
    {"tqSubVector_v1", {1, 2, 3}, {3, 2, 1}, 1, 0, 1, 0, {-2, 0, 2}},
    {"tqSubColor_v2", {1, 1, 1, 1}, {0.25f, 0.5f, 0.75f, 1}, 1, 0, 0, 0.5f, {0.75f, 0.5f, 0.25f, 0.5f}},
    {"tqSubAScalar_v1", {1}, {3}, 1, 0, 1, 0, {2}},
    {"tqSubAScalar_v1", {-0.0f}, {0.0f}, 1, 0, 1, 0, {0.0f}},
    {"tqSubAScalar_v1", {nan}, {1}, 1, 0, 1, 0, {nan}},
    {"tqSubAVector_v1", {1, -5, 0}, {3, 5, 0}, 1, 0, 1, 0, {2, 10, 0}},
    {"tqSubAColor_v2", {0, 0, 0, 0.25f}, {1, -1, 0, 1}, 1, 0, 0, 2, {1, 1, 0, 1.75f}},
    {"tqSubAColor_v1", {0.5f, 0, 0, 0.25f}, {0, 0.5f, 0, 1}, 1, 0, 1, 0, {0.5f, 0.5f, 0, 0.75f}},
    {"tqMultScalar_v1", {-1}, {0}, 1, 0, 1, 0, {-0.0f}},
    {"tqMultScalar_v1", {inf}, {0}, 1, 0, 1, 0, {nan}},
    {"tqMultVector_v1", {1, 2, 3}, {4, 5, 6}, 1, 0, 1, 0, {4, 10, 18}},
    {"tqMultColor_v2", {1, 1, 1, 0.9f}, {1, 1, 1, 0.1f}, 0, 0.5f, 0, 0.5f, {1, 1, 1, 0.25f}},
    {"tqDivScalar_v1", {1}, {0}, 1, 0, 1, 0, {inf}},
    {"tqDivScalar_v1", {-1}, {0}, 1, 0, 1, 0, {-inf}},
    {"tqDivScalar_v1", {0}, {0}, 1, 0, 1, 0, {nan}},
    {"tqDivScalar_v1", {1}, {-0.0f}, 1, 0, 1, 0, {-inf}},
    {"tqDivScalar_v1", {1}, {3}, 1, 0, 1, 0, {1.0f / 3.0f}},
    {"tqDivVector_v1", {1, 0, -2}, {0, 0, 4}, 1, 0, 1, 0, {inf, nan, -0.5f}},
    {"tqDivColor_v2", {1, 1, 1, 0}, {2, 4, 8, 0}, 1, 0, 1, 0, {0.5f, 0.25f, 0.125f, nan}},
    {"tqModScalar_v1", {7}, {3}, 1, 0, 1, 0, {1}},
    {"tqModScalar_v1", {-7}, {3}, 1, 0, 1, 0, {-1}},
    {"tqModScalar_v1", {7}, {-3}, 1, 0, 1, 0, {1}},
    {"tqModScalar_v1", {7}, {0}, 1, 0, 1, 0, {nan}},
    {"tqModScalar_v1", {3}, {inf}, 1, 0, 1, 0, {3}},
    {"tqModScalar_v1", {inf}, {3}, 1, 0, 1, 0, {nan}},
    {"tqModScalar_v1", {-0.0f}, {3}, 1, 0, 1, 0, {-0.0f}},
    {"tqModScalar_v1", {1e10f}, {3}, 1, 0, 1, 0, {1}},
    {"tqModVector_v1", {5.5f, -5.5f, 1}, {1.25f, 1.25f, 1}, 1, 0, 1, 0, {0.5f, -0.5f, 0}},
    {"tqModColor_v2", {2.5f, 3, 4, 1}, {1, 2, 3, 1}, 1, 0, 0, 0.75f, {0.5f, 1, 1, 0.25f}},
};

TEST_F(Arithmetic, Values) {
    for (const ValueRow& r : kValues) {
        SCOPED_TRACE(r.shader);
        host().reset();
        auto& node = host().create(r.shader, "n");
        Kind kind = node.decl().result.kind;
        // n is both the count of components compared and the index of the first float that must
        // stay untouched.
        int n = kind == Kind::Scalar ? 1 : kind == Kind::Vector ? 3 : 4;
        if (kind == Kind::Scalar) {
            node.setScalar("input1", r.a[0]);
            node.setScalar("input2", r.b[0]);
        } else if (kind == Kind::Vector) {
            node.setVector("input1", {r.a[0], r.a[1], r.a[2]});
            node.setVector("input2", {r.b[0], r.b[1], r.b[2]});
        } else {
            node.setColor("input1", {r.a[0], r.a[1], r.a[2], r.a[3]});
            node.setColor("input2", {r.b[0], r.b[1], r.b[2], r.b[3]});
            // Only the v2 colour records have the alpha overrides; tqSubAColor_v1 has none to set.
            if (node.decl().param("input1UseAlpha")) {
                node.setBoolean("input1UseAlpha", r.use1);
                node.setScalar("input1Alpha", r.alpha1);
                node.setBoolean("input2UseAlpha", r.use2);
                node.setScalar("input2Alpha", r.alpha2);
            }
        }
        tqhost::SampleState s;
        host().beginRender(s.get());
        float result[5];
        // One float past the largest result is filled with the sentinel byte, so a write beyond n
        // shows up.
        std::memset(result, tqhost::kSentinelByte, sizeof result);
        EXPECT_EQ(miTRUE, host().call(node, result, s.get()));
        EXPECT_TRUE(tqtest::sameFloats(r.expected, result, n));
        EXPECT_TRUE(tqhost::isSentinel(result + n, sizeof(float))) << "wrote past its result";
        host().endRender(s.get());
    }
}

// A node that kept the address mi_eval gave would read the second operand's
// value twice when every result comes back in one buffer.
TEST_F(Arithmetic, CopiesEachOperandBeforeTheNext) {
    for (const char* shader : {"tqSubScalar_v1", "tqSubColor_v2"}) {
        SCOPED_TRACE(shader);
        host().reset();
        // 5 - 1 = 4 only if input1 was copied out before input2 overwrote the shared buffer; a
        // kept pointer would give 1 - 1 = 0.
        host().setReusedBuffers(true);
        auto& node = host().create(shader, "n");
        bool colour = std::string(shader) == "tqSubColor_v2";
        if (colour) {
            node.connect("input1", constantColor("i1", {5, 5, 5, 5}));
            node.connect("input2", constantColor("i2", {1, 2, 3, 4}));
            node.connect("input1Alpha", constantScalar("a1", 9));
        } else {
            node.connect("input1", constantScalar("i1", 5));
            node.connect("input2", constantScalar("i2", 1));
        }
        tqhost::SampleState s;
        host().beginRender(s.get());
        miColor result{};
        host().call(node, &result, s.get());
        // With both flags at 0, the override alphas 9 and 0 replace the inputs' alphas, so 9 - 0 =
        // 9.
        if (colour) EXPECT_TRUE(tqtest::sameColor({4, 3, 2, 9}, result));  // both booleans 0: alphas 9 and 0
        else EXPECT_EQ(4.0f, result.r);
        host().endRender(s.get());
    }
}

// mult gives {0.5·2, 2·0.25, 4·0.5, 1·0.5} = {1, 0.5, 2, 0.5}; adding y {1, 1, 1, 0} gives {2,
// 1.5, 3, 0.5}.
TEST_F(Arithmetic, TwoNodeNetwork) {
    auto& mult = host().create("tqMultColor_v2", "mult");
    mult.connect("input1", constantColor("x", {0.5f, 2, 4, 1}));
    mult.setColor("input2", {2, 0.25f, 0.5f, 1});
    mult.setBoolean("input1UseAlpha", 1);
    mult.setBoolean("input2UseAlpha", 0);
    mult.setScalar("input2Alpha", 0.5f);
    auto& add = host().create("tqAddColor_v2", "add");
    add.connect("input1", mult);
    add.connect("input2", constantColor("y", {1, 1, 1, 0}));
    add.setBoolean("input1UseAlpha", 1);
    add.setBoolean("input2UseAlpha", 1);
    tqhost::SampleState s;
    host().beginRender(s.get());
    miColor result;
    EXPECT_EQ(miTRUE, host().call(add, result, s.get()));
    EXPECT_TRUE(tqtest::sameColor({2, 1.5f, 3, 0.5f}, result));
    // Only connected nodes run: add, then mult through input1 with its constant x, then y; mult's
    // input2 is a plain value.
    EXPECT_EQ((std::vector<std::string>{"add", "mult", "x", "y"}), ran());
    host().endRender(s.get());
}

}  // namespace
