// Selection of one array element by a scalar index, through the host.
#include <cmath>
#include <limits>

#include "fixture.h"
#include "utilnodes/selectColor.h"
#include "utilnodes/selectScalar.h"
#include "utilnodes/selectVector.h"

namespace {
using tqtest::HostTest;

// Quiet NaN and the infinities serve as index values that fall outside the array or are not
// ordered against it.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

class Select : public HostTest {
protected:
    // Element k of every array is (k, 10 + k, 20 + k, 30 + k), cut to the
    // element's type.
    static miColor element(int k) { return {float(k), 10.0f + k, 20.0f + k, 30.0f + k}; }
    // The declared result size divided by four bytes gives the float count: a 4-byte scalar gives
    // 1, a 12-byte vector 3, a 16-byte color 4.
    static int components(const tqhost::Instance& node) { return int(node.decl().result.size / 4); }
    void fill(tqhost::Instance& node, int count, int minStart) {
        node.setArray("values", count, minStart);
        // Each element is written through the setter matching the node's result type, so the
        // stored values depend only on k.
        for (int k = 0; k < count; ++k) setElement(node, k, element(k));
    }
    static void setElement(tqhost::Instance& node, int k, miColor v) {
        std::string path = "values[" + std::to_string(k) + "]";
        // Any count other than 1 or 3 is written as a full color.
        switch (components(node)) {
        case 1: node.setScalar(path, v.r); break;
        case 3: node.setVector(path, {v.r, v.g, v.b}); break;
        default: node.setColor(path, v);
        }
    }
    // One call in a render of its own; the result starts as the sentinel.
    miBoolean runOnce(tqhost::Instance& node, miColor& r) {
        tqhost::SampleState s;
        host().beginRender(s.get());
        // Filling the result with the sentinel byte first lets a test see which bytes the call
        // wrote and which it left alone.
        std::memset(&r, tqhost::kSentinelByte, sizeof r);
        miBoolean ok = host().call(node, &r, s.get());
        host().endRender(s.get());
        return ok;
    }
    // The array's start index and count, as the record holds them.
    static int& arrayWord(tqhost::Instance& node, int word) {
        // Word 0 is the start index and word 1 the count, each a 4-byte int after the array's
        // offset, as the static_assert below checks. The reference lets tests read or overwrite
        // them in place.
        return *reinterpret_cast<int*>(node.record() + node.offsetOf("values") + 4 * word);
    }
};

TEST_F(Select, LayoutsMatchDeclarations) {
    using C = _tqSelectColorParams;
    using S = _tqSelectScalarParams;
    using V = _tqSelectVectorParams;
    // The array's declared offset is that of its start index; count and slot follow.
    EXPECT_TRUE(tqtest::layoutMatches("tqSelectColor_v1", sizeof(C), {TQ_FIELD(C, index), {"values", offsetof(C, i_values)}}));
    EXPECT_TRUE(tqtest::layoutMatches("tqSelectScalar_v1", sizeof(S), {TQ_FIELD(S, index), {"values", offsetof(S, i_values)}}));
    EXPECT_TRUE(tqtest::layoutMatches("tqSelectVector_v1", sizeof(V), {TQ_FIELD(V, index), {"values", offsetof(V, i_values)}}));
    // The array occupies three consecutive 4-byte words: start index, count, then the first slot.
    static_assert(offsetof(C, n_values) == offsetof(C, i_values) + 4 && offsetof(C, values) == offsetof(C, i_values) + 8,
                  "count and slot follow the start index");
}

TEST_F(Select, IndexChoosesOneElement) {
    struct Row {
        const char* shader;
        float index;
        int count, minStart;
        int expected;  // the element selected
    } rows[] = {
        {"tqSelectScalar_v1", 0.0f, 3, 1, 0},    {"tqSelectScalar_v1", 0.99f, 3, 1, 0},
        {"tqSelectScalar_v1", -0.7f, 3, 1, 0},   {"tqSelectScalar_v1", -0.0f, 3, 1, 0},
        {"tqSelectScalar_v1", 1.5f, 3, 1, 1},    {"tqSelectScalar_v1", 2.0f, 3, 1, 2},
        {"tqSelectScalar_v1", 2.5f, 3, 1, 2},    {"tqSelectScalar_v1", 3.0f, 3, 1, 2},
        {"tqSelectScalar_v1", 1e9f, 3, 1, 2},    {"tqSelectScalar_v1", -1e9f, 3, 1, 0},
        {"tqSelectScalar_v1", kInf, 3, 1, 2},    {"tqSelectScalar_v1", -kInf, 3, 1, 0},
        {"tqSelectScalar_v1", kNaN, 3, 1, 0},    {"tqSelectScalar_v1", 2.9999998f, 3, 1, 2},
        {"tqSelectScalar_v1", 0.0f, 1, 1, 0},    {"tqSelectScalar_v1", 5.0f, 1, 1, 0},
        {"tqSelectScalar_v1", 0.0f, 3, 2, 0},    {"tqSelectScalar_v1", 2.0f, 3, 2, 2},
        {"tqSelectScalar_v1", 4e9f, 3, 2, 2},    {"tqSelectColor_v1", 1.0f, 3, 2, 1},
        {"tqSelectColor_v1", kNaN, 2, 1, 0},     {"tqSelectVector_v1", 1.7f, 2, 1, 1},
        {"tqSelectVector_v1", -3.0f, 2, 2, 0},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.shader) + " index " + std::to_string(row.index) + " of " +
                     std::to_string(row.count) + " from " + std::to_string(row.minStart));
        // The counter gives each node a unique name.
        auto& node = host().create(row.shader, "select" + std::to_string(n++));
        node.setScalar("index", row.index);
        fill(node, row.count, row.minStart);
        // minStart only bounds the start index from below, so the test checks the bound rather
        // than an exact value.
        ASSERT_GE(arrayWord(node, 0), row.minStart);
        miColor r;
        EXPECT_EQ(miTRUE, runOnce(node, r));
        miColor e = element(row.expected);
        // Only as many floats as the result type has are compared, e.g. 1 for a scalar.
        EXPECT_TRUE(tqtest::sameFloats(&e.r, &r.r, components(node)));
        // The bytes past the result type must still hold the sentinel. For a scalar that is the
        // last 12 of the color's 16 bytes.
        EXPECT_TRUE(tqhost::isSentinel(&r.r + components(node), sizeof r - 4 * components(node)));
    }
}

// Empty or negative counts and a negative start index give no result.
TEST_F(Select, NoElementsGiveNoResult) {
    struct Row {
        const char* name;
        const char* shader;
        int count;
        // 99 marks a word left as fill wrote it.
        int rawStart, rawCount;  // written over the record's words when not 99
        size_t warnings;
    } rows[] = {
        {"empty", "tqSelectColor_v1", 0, 99, 99, 0},
        {"count -1", "tqSelectScalar_v1", 2, 99, -1, 0},
        {"count of the lowest integer", "tqSelectVector_v1", 2, 99, -2147483647 - 1, 0},
        {"start -1", "tqSelectScalar_v1", 2, -1, 99, 1},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Clearing the log per row makes the warning count below belong to this row alone.
        host().log().clear();
        auto& node = host().create(row.shader, "select" + std::to_string(n++));
        node.setScalar("index", 0.0f);
        fill(node, row.count, 1);
        // Overwriting after fill replaces the words setArray wrote, reaching states the setters do
        // not produce.
        if (row.rawStart != 99) arrayWord(node, 0) = row.rawStart;
        if (row.rawCount != 99) arrayWord(node, 1) = row.rawCount;
        miColor r;
        EXPECT_EQ(miFALSE, runOnce(node, r));
        EXPECT_TRUE(tqhost::isSentinel(&r, sizeof r));
        std::vector<std::string> warnings = host().log().texts(tqhost::Level::Warning);
        // Only the negative start warns, while zero and negative counts fail silently.
        ASSERT_EQ(row.warnings, warnings.size());
        if (row.warnings) {
            EXPECT_EQ(std::string(row.shader) + " - start index -1 of values is negative, the array is taken as empty",
                      warnings[0]);
        }
    }
}

// Elements connected to shaders, with every connected result coming back in
// one reused buffer: only the chosen element's shader runs, and the element
// addresses kept from init still lead to the right slots.
TEST_F(Select, ConnectedElementsThroughReusedBuffers) {
    auto& node = host().create("tqSelectColor_v1", "select");
    node.setArray("values", 3, 2);
    for (int k = 0; k < 3; ++k) node.connect("values[" + std::to_string(k) + "]", constantColor("e" + std::to_string(k), element(k)));
    // The connected index of 2.0 selects the third element.
    node.connect("index", constantScalar("index", 2.0f));
    // With reused buffers every connected result lands in the same memory, so a wrong slot address
    // would show up as a wrong color.
    host().setReusedBuffers(true);
    tqhost::SampleState s;
    host().beginRender(s.get());
    // A second pass checks that the element addresses kept from init still hold on a later call in
    // the same render.
    for (int pass = 0; pass < 2; ++pass) {
        // The trace is cleared each pass so ran() lists this pass only.
        tqhost::Host::trace().clear();
        miColor r{};
        EXPECT_EQ(miTRUE, host().call(node, r, s.get()));
        EXPECT_TRUE(tqtest::sameColor(element(2), r));
        // e0 and e1 must not appear, showing that unselected elements are never evaluated.
        EXPECT_EQ((std::vector<std::string>{"select", "index", "e2"}), ran());
    }
    host().endRender(s.get());
}

}  // namespace
