// Channel reorder, per-channel clamp, copy and set nodes, through the host.
#include <cmath>
#include <limits>

#include "fixture.h"
#include "utilnodes/channel.h"
#include "utilnodes/clampChannel.h"
#include "utilnodes/copychannel.h"
#include "utilnodes/setchannel.h"

namespace {
using tqtest::HostTest;

// Quiet NaN for rows that feed NaN as an input, a bound or a channel value; results are compared
// through the tqtest helpers, since plain float equality never matches NaN.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Fixture that lets one table drive both the vector and the colour variant of a node: the node's
// declared result kind picks the setter, the number of compared channels and the names of the
// enable flags.
class Channel : public HostTest {
protected:
    // Calls `node` once in its own render; the result starts as the sentinel.
    miColor run(tqhost::Instance& node, miBoolean* returned = nullptr) {
        tqhost::SampleState s;
        // beginRender and endRender bracket the single call on the same sample state.
        host().beginRender(s.get());
        miColor r;
        // Filling every byte with the sentinel makes a result the node never wrote recognisable,
        // instead of leaving stack garbage.
        std::memset(&r, tqhost::kSentinelByte, sizeof r);
        miBoolean ok = host().call(node, &r, s.get());
        host().endRender(s.get());
        // The return flag is optional; callers that only want the colour pass nothing.
        if (returned) *returned = ok;
        return r;
    }
    // Only the result kind of the declaration is checked, so a node with a colour result is
    // treated as a colour node for all of its parameters.
    static bool isColor(const tqhost::Instance& node) { return node.decl().result.kind == tqhost::Kind::Color; }
    // A colour path set on a vector parameter takes the first three channels.
    static void setValue(tqhost::Instance& node, const std::string& path, miColor c) {
        if (isColor(node)) node.setColor(path, c);
        else node.setVector(path, {c.r, c.g, c.b});
    }
    static ::testing::AssertionResult sameResult(const tqhost::Instance& node, miColor expected, miColor actual) {
        // Compares four floats starting at r for colours and three for vectors, so the alpha slot
        // of vector rows (0 in every table) is never checked.
        return tqtest::sameFloats(&expected.r, &actual.r, isColor(node) ? 4 : 3);
    }
    static std::vector<std::string> flagNames(const tqhost::Instance& node) {
        // The names are in channel order, so flags[i] pairs with the i-th entry of a row's flag
        // array and, in CopyAndSetChosenChannels, with the i-th float of the row's source.
        if (isColor(node)) return {"rEnable", "gEnable", "bEnable", "aEnable"};
        return {"xEnable", "yEnable", "zEnable"};
    }
};

// Checks that each C parameter struct has the size and field offsets of the declaration it is
// registered under. The declaration names carry their own suffixes, such as tqClampVector_v2 for
// the _v1 struct, so both names must be kept in step when either changes.
TEST_F(Channel, LayoutsMatchDeclarations) {
    using RV = _tqReorderVectorParams;
    using RC = _tqReorderColorParams;
    using CV = _tqClampChannelVector_v1Params;
    using CC = _tqClampChannelColor_v1Params;
    using PV = _tqCopyChannelVector_v1Params;
    using PC = _tqCopyChannelColor_v1Params;
    using SV = _tqSetChannelVector_v1Params;
    using SC = _tqSetChannelColor_v1Params;
    EXPECT_TRUE(tqtest::layoutMatches("tqReorderVector_v1", sizeof(RV), {TQ_FIELD(RV, input), TQ_FIELD(RV, order)}));
    EXPECT_TRUE(tqtest::layoutMatches("tqReorderColor_v1", sizeof(RC), {TQ_FIELD(RC, input), TQ_FIELD(RC, order)}));
    EXPECT_TRUE(tqtest::layoutMatches("tqClampVector_v2", sizeof(CV),
                                      {TQ_FIELD(CV, input), TQ_FIELD(CV, min), TQ_FIELD(CV, max), TQ_FIELD(CV, xEnable),
                                       TQ_FIELD(CV, yEnable), TQ_FIELD(CV, zEnable)}));
    // The fields are listed in declaration order, with each bound followed by its own alpha
    // override pair.
    EXPECT_TRUE(tqtest::layoutMatches(
        "tqClampColor_v3", sizeof(CC),
        {TQ_FIELD(CC, input), TQ_FIELD(CC, min), TQ_FIELD(CC, minUseAlpha), TQ_FIELD(CC, minAlpha), TQ_FIELD(CC, max),
         TQ_FIELD(CC, maxUseAlpha), TQ_FIELD(CC, maxAlpha), TQ_FIELD(CC, rEnable), TQ_FIELD(CC, gEnable),
         TQ_FIELD(CC, bEnable), TQ_FIELD(CC, aEnable)}));
    EXPECT_TRUE(tqtest::layoutMatches("tqCopyChannelVector_v1", sizeof(PV),
                                      {TQ_FIELD(PV, input), TQ_FIELD(PV, source), TQ_FIELD(PV, xEnable),
                                       TQ_FIELD(PV, yEnable), TQ_FIELD(PV, zEnable)}));
    EXPECT_TRUE(tqtest::layoutMatches("tqCopyChannelColor_v1", sizeof(PC),
                                      {TQ_FIELD(PC, input), TQ_FIELD(PC, source), TQ_FIELD(PC, rEnable),
                                       TQ_FIELD(PC, gEnable), TQ_FIELD(PC, bEnable), TQ_FIELD(PC, aEnable)}));
    EXPECT_TRUE(tqtest::layoutMatches("tqSetChannelVector_v1", sizeof(SV),
                                      {TQ_FIELD(SV, input), TQ_FIELD(SV, xEnable), TQ_FIELD(SV, x),
                                       TQ_FIELD(SV, yEnable), TQ_FIELD(SV, y), TQ_FIELD(SV, zEnable), TQ_FIELD(SV, z)}));
    EXPECT_TRUE(tqtest::layoutMatches("tqSetChannelColor_v1", sizeof(SC),
                                      {TQ_FIELD(SC, input), TQ_FIELD(SC, rEnable), TQ_FIELD(SC, r),
                                       TQ_FIELD(SC, gEnable), TQ_FIELD(SC, g), TQ_FIELD(SC, bEnable), TQ_FIELD(SC, b),
                                       TQ_FIELD(SC, aEnable), TQ_FIELD(SC, a)}));
}

// Each row runs one reorder node. Characters past the third (vector) or fourth (colour) are
// ignored, and the digits 0 and 1 give constants. A character that names no channel of the node
// keeps the input's own channel at that position, as do positions the text does not reach. For
// example, "y?1" on (1, 2, 3) gives y=2, then the input's own y=2, then 1. Upper case letters, and
// rgb on a vector, count as naming nothing.
TEST_F(Channel, ReorderByOrderText) {
    const miColor v{1, 2, 3, 0};
    const miColor c{0.1f, 0.2f, 0.3f, 0.4f};
    struct Row {
        const char* shader;
        miColor input;
        const char* order;  // null: the null tag
        miColor expected;
    } rows[] = {
        {"tqReorderVector_v1", v, "zyx", {3, 2, 1, 0}},
        {"tqReorderVector_v1", v, "0z1", {0, 3, 1, 0}},
        {"tqReorderVector_v1", v, "xxxx", {1, 1, 1, 0}},
        {"tqReorderVector_v1", v, "x", {1, 2, 3, 0}},
        {"tqReorderVector_v1", v, "y", {2, 2, 3, 0}},
        {"tqReorderVector_v1", v, "XYZ", {1, 2, 3, 0}},
        {"tqReorderVector_v1", v, "rgb", {1, 2, 3, 0}},
        {"tqReorderVector_v1", v, "y?1", {2, 2, 1, 0}},
        {"tqReorderVector_v1", v, "zyx0000zyx", {3, 2, 1, 0}},
        {"tqReorderVector_v1", v, "", {1, 2, 3, 0}},
        {"tqReorderVector_v1", v, nullptr, {1, 2, 3, 0}},
        {"tqReorderVector_v1", {-0.0f, kNaN, 5, 0}, "1yx", {1, kNaN, -0.0f, 0}},
        {"tqReorderColor_v1", c, "aaa1", {0.4f, 0.4f, 0.4f, 1}},
        {"tqReorderColor_v1", c, "bgr", {0.3f, 0.2f, 0.1f, 0.4f}},
        {"tqReorderColor_v1", c, "a0", {0.4f, 0, 0.3f, 0.4f}},
        {"tqReorderColor_v1", c, "abgr", {0.4f, 0.3f, 0.2f, 0.1f}},
        {"tqReorderColor_v1", c, "abgrrgba", {0.4f, 0.3f, 0.2f, 0.1f}},
        {"tqReorderColor_v1", c, "xyz", c},
        {"tqReorderColor_v1", c, "RGBA", c},
        {"tqReorderColor_v1", c, "", c},
        {"tqReorderColor_v1", c, nullptr, c},
    };
    // n numbers the nodes, so each row creates a node with its own name.
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.shader) + " order " + (row.order ? row.order : "(null tag)"));
        auto& node = host().create(row.shader, "reorder" + std::to_string(n++));
        setValue(node, "input", row.input);
        // The order is a tag to a string record added to the host database; a null row stores
        // miNULLTAG instead, which must behave like an empty order.
        node.setTag("order", row.order ? host().db().addString(row.order) : miNULLTAG);
        miBoolean ok = miFALSE;
        miColor r = run(node, &ok);
        // The node reports success for every order text, including empty and unrecognised ones.
        EXPECT_EQ(miTRUE, ok);
        EXPECT_TRUE(sameResult(node, row.expected, r));
        // No database pins may be left held once the call returns.
        EXPECT_EQ(0, host().db().totalPins());
    }
}

// A tag that names no string record (none at all, or another kind) orders
// nothing and is never accessed: the renderer stops on an access of a tag that
// does not exist, and another record's bytes are no text.
TEST_F(Channel, ReorderWithATagThatIsNoStringKeepsInput) {
    // An empty instance gives the second row a record of a non-string kind under a real tag.
    miInstance leaf{};
    const struct {
        const char* what;
        miTag tag;
    } rows[] = {
        {"unknown tag", 4242},
        {"instance record", host().db().addInstance(leaf, "xyz")},
        {"data record", host().db().addRecord(tqhost::dbTypeData, "zyx", 4)},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto& node = host().create("tqReorderVector_v1", "reorder" + std::to_string(n++));
        node.setVector("input", {1, 2, 3});
        node.setTag("order", row.tag);
        // Input (1, 2, 3) must come back unchanged, as if no order were given.
        EXPECT_TRUE(sameResult(node, {1, 2, 3, 0}, run(node)));
        EXPECT_EQ(0, host().db().totalPins());
        EXPECT_TRUE(host().db().errors().empty());
    }
}

// Each row sets the input, the bounds and the enable flags; any nonzero flag, 2 and -1 included,
// enables a channel. The min test wins when bounds cross: with min 1 and max 0, 0.5 is below min
// and becomes 1, while 1 and 2 are not below min and exceed max, becoming 0. A NaN bound is
// skipped, a NaN input stays, and -0 inside the range keeps its sign.
TEST_F(Channel, ClampEnabledChannels) {
    struct Row {
        const char* name;
        const char* shader;
        miColor input, min, max;
        // Vector nodes use only the first three flags; flagNames decides how many are set.
        int flags[4];
        miColor expected;
    } rows[] = {
        {"all set", "tqClampVector_v2", {-1, 0.5f, 2, 0}, {0, 0, 0, 0}, {1, 1, 1, 0}, {1, 1, 1, 0}, {0, 0.5f, 1, 0}},
        {"only y", "tqClampVector_v2", {-1, 0.5f, 2, 0}, {0, 0, 0, 0}, {1, 1, 1, 0}, {0, 1, 0, 0}, {-1, 0.5f, 2, 0}},
        {"flags 2 and -1 are set", "tqClampVector_v2", {-1, 0.5f, 2, 0}, {0, 0, 0, 0}, {1, 1, 1, 0}, {2, 0, -1, 0},
         {0, 0.5f, 1, 0}},
        {"min above max", "tqClampVector_v2", {0.5f, 1, 2, 0}, {1, 1, 1, 0}, {0, 0, 0, 0}, {1, 1, 1, 0}, {1, 0, 0, 0}},
        {"NaN input stays, NaN bounds are no bounds", "tqClampVector_v2", {kNaN, -5, 7, 0}, {0, kNaN, 0, 0},
         {1, 1, kNaN, 0}, {1, 1, 1, 0}, {kNaN, -5, 7, 0}},
        {"NaN min, upper bound still holds", "tqClampVector_v2", {0.5f, 3, 0, 0}, {kNaN, kNaN, 0, 0}, {1, 1, 1, 0},
         {1, 1, 1, 0}, {0.5f, 1, 0, 0}},
        {"-0 inside [0, 1] stays -0", "tqClampVector_v2", {-0.0f, 0, 0, 0}, {0, 0, 0, 0}, {1, 1, 1, 0},
         {1, 1, 1, 0}, {-0.0f, 0, 0, 0}},
        {"colour all set", "tqClampColor_v3", {-1, 0.5f, 2, 3}, {0, 0, 0, 0}, {1, 1, 1, 1}, {1, 1, 1, 1},
         {0, 0.5f, 1, 1}},
        {"colour only alpha", "tqClampColor_v3", {-1, 0.5f, 2, 3}, {0, 0, 0, 0}, {1, 1, 1, 1}, {0, 0, 0, 1},
         {-1, 0.5f, 2, 1}},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto& node = host().create(row.shader, "clamp" + std::to_string(n++));
        setValue(node, "input", row.input);
        setValue(node, "min", row.min);
        setValue(node, "max", row.max);
        // Setting both UseAlpha flags keeps the alphas of the min and max colours themselves, so
        // the rows' fourth bound values (0 and 1) apply, clamping the colour input's alpha 3 to 1.
        if (isColor(node)) {
            node.setBoolean("minUseAlpha", 1);
            node.setBoolean("maxUseAlpha", 1);
        }
        std::vector<std::string> flags = flagNames(node);
        for (size_t i = 0; i < flags.size(); ++i) node.setBoolean(flags[i], row.flags[i]);
        EXPECT_TRUE(sameResult(node, row.expected, run(node)));
    }
}

// The bounds' alphas as overridden; the input's alpha has no override.
TEST_F(Channel, ClampColorAlphaOverride) {
    // The input (2, 2, 2, 0.2) lies between min (0, 0, 0, 0.1) and max (1, 1, 1, 0.9). r is always
    // enabled, so it clamps to 1 while g and b stay 2. A UseAlpha of 0 swaps the bound's alpha for
    // the scalar: a min alpha of 0.5 lifts 0.2 to 0.5, and a max alpha of 0.15 lowers it to 0.15.
    // A nonzero UseAlpha, -1 included, keeps 0.1 or 0.9, leaving 0.2.
    struct Row {
        const char* name;
        int minUseAlpha;
        float minAlpha;
        int maxUseAlpha;
        float maxAlpha;
        int aEnable;
        float expectedAlpha;
    } rows[] = {
        {"min alpha replaced", 0, 0.5f, 1, 0, 1, 0.5f},
        {"min alpha replaced, alpha not enabled", 0, 0.5f, 1, 0, 0, 0.2f},
        {"min keeps its own alpha (0.1)", 1, 0.5f, 1, 0, 1, 0.2f},
        {"max alpha replaced", 1, 0, 0, 0.15f, 1, 0.15f},
        {"max keeps its own alpha (0.9) with a boolean of -1", 1, 0, -1, 0.15f, 1, 0.2f},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto& node = host().create("tqClampColor_v3", "clamp" + std::to_string(n++));
        node.setColor("input", {2, 2, 2, 0.2f});
        node.setColor("min", {0, 0, 0, 0.1f});
        node.setBoolean("minUseAlpha", row.minUseAlpha);
        node.setScalar("minAlpha", row.minAlpha);
        node.setColor("max", {1, 1, 1, 0.9f});
        node.setBoolean("maxUseAlpha", row.maxUseAlpha);
        node.setScalar("maxAlpha", row.maxAlpha);
        node.setBoolean("rEnable", 1);
        // With aEnable off, the alpha stays 0.2 whatever the bounds' alphas are.
        node.setBoolean("aEnable", row.aEnable);
        EXPECT_TRUE(tqtest::sameColor({1, 2, 2, row.expectedAlpha}, run(node)));
    }
}

// The same table drives copy and set nodes. Copy nodes take their enabled channels from source,
// and set nodes take them from one scalar per channel. Flags 2 and -1 count as set, and NaN and -0
// arrive unchanged, -0 keeping its sign.
TEST_F(Channel, CopyAndSetChosenChannels) {
    struct Row {
        const char* name;
        const char* shader;
        miColor input;
        miColor source;  // copy: the source; set: the channel scalars
        int flags[4];
        miColor expected;
    } rows[] = {
        {"copy, none", "tqCopyChannelVector_v1", {1, 2, 3, 0}, {7, 8, 9, 0}, {0, 0, 0, 0}, {1, 2, 3, 0}},
        {"copy x and z", "tqCopyChannelVector_v1", {1, 2, 3, 0}, {7, 8, 9, 0}, {1, 0, 1, 0}, {7, 2, 9, 0}},
        {"copy colour alpha only", "tqCopyChannelColor_v1", {0.1f, 0.2f, 0.3f, 0.4f}, {5, 6, 7, 8}, {0, 0, 0, 1},
         {0.1f, 0.2f, 0.3f, 8}},
        {"copy colour, flags 2 and -1", "tqCopyChannelColor_v1", {0.1f, 0.2f, 0.3f, 0.4f}, {kNaN, 6, -0.0f, 8},
         {2, 0, -1, 0}, {kNaN, 0.2f, -0.0f, 0.4f}},
        {"set y", "tqSetChannelVector_v1", {1, 2, 3, 0}, {7, 2.5f, 9, 0}, {0, 1, 0, 0}, {1, 2.5f, 3, 0}},
        {"set none", "tqSetChannelColor_v1", {0.1f, 0.2f, 0.3f, 0.4f}, {5, 6, 7, 8}, {0, 0, 0, 0},
         {0.1f, 0.2f, 0.3f, 0.4f}},
        {"set r and a, flags 2 and -1", "tqSetChannelColor_v1", {0.1f, 0.2f, 0.3f, 0.4f}, {-0.0f, 6, 7, kNaN},
         {2, 0, 0, -1}, {-0.0f, 0.2f, 0.3f, kNaN}},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto& node = host().create(row.shader, "channel" + std::to_string(n++));
        setValue(node, "input", row.input);
        std::vector<std::string> flags = flagNames(node);
        // Only copy nodes declare a source. For set nodes the scalar of each channel is named by
        // the first letter of its flag, so xEnable pairs with x and aEnable with a.
        if (node.decl().param("source")) {
            setValue(node, "source", row.source);
        } else {
            // The row's source is read as consecutive floats r, g, b, a, so v[i] is the value for
            // flags[i].
            const float* v = &row.source.r;
            for (size_t i = 0; i < flags.size(); ++i) node.setScalar(flags[i].substr(0, 1), v[i]);
        }
        for (size_t i = 0; i < flags.size(); ++i) node.setBoolean(flags[i], row.flags[i]);
        EXPECT_TRUE(sameResult(node, row.expected, run(node)));
    }
}

}  // namespace
