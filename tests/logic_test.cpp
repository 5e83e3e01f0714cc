// Boolean logic, comparison and range tests, and if-then-else, loaded from
// utilnodes through the host.
#include <cmath>
#include <functional>
#include <limits>

#include "fixture.h"
#include "sceneRender.h"
#include "render/render.h"
#include "utilnodes/boolean.h"
#include "utilnodes/comparison.h"
#include "utilnodes/conditional.h"
#include "render/gridmode.h"

namespace {
using tqtest::HostTest;

// A quiet NaN compares unequal to everything, itself included, so in the rows below it makes
// equality and every ordered relation false and NotEqual true.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
// Infinity equals itself, so a row of two infinities expects Equal, LessThanOrEqual and
// GreaterThanOrEqual to hold.
const float kInf = std::numeric_limits<float>::infinity();

// A parameter or result value; integers for booleans, floats otherwise.
struct Value {
    // Holds the value for boolean, integer and tag kinds (see isWord); the float array is then
    // left zero and ignored.
    int i = 0;
    // A scalar uses only the first element, a vector the first three and a colour all four; the
    // rest stay zero.
    float f[4] = {0, 0, 0, 0};
};
// A word value, for boolean flags, conditions and array elements.
Value B(int v) {
    Value x;
    x.i = v;
    return x;
}
Value S(float v) {
    Value x;
    x.f[0] = v;
    return x;
}
// A vector value; the fourth float stays zero and is never copied, since the copy length comes
// from the parameter's type size.
Value V(float a, float b, float c) {
    Value x;
    x.f[0] = a, x.f[1] = b, x.f[2] = c;
    return x;
}
// A colour value with alpha last, so alpha can be set apart from the other three components.
Value C(float r, float g, float b, float a) {
    Value x;
    x.f[0] = r, x.f[1] = g, x.f[2] = b, x.f[3] = a;
    return x;
}

// These kinds are stored as one 4-byte integer, which sameValue reads with a 4-byte copy; every
// other kind is treated as packed floats.
bool isWord(const tqhost::Type& t) {
    return t.kind == tqhost::Kind::Boolean || t.kind == tqhost::Kind::Integer || t.kind == tqhost::Kind::Tag;
}
// The address of the bytes the host copies for a parameter of type `t`: the integer for word
// kinds, otherwise the float array.
const void* bytesOf(const Value& v, const tqhost::Type& t) { return isWord(t) ? static_cast<const void*>(&v.i) : v.f; }

::testing::AssertionResult sameValue(const Value& expected, const tqhost::Type& t, const unsigned char* actual) {
    // Word results must match exactly as integers; any other result is compared as t.size / 4
    // floats, so a 12-byte vector compares three and a 16-byte colour four.
    if (isWord(t)) {
        int got;
        // The result buffer is raw bytes, so the integer is copied out rather than read through a
        // cast pointer.
        std::memcpy(&got, actual, 4);
        if (got == expected.i) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "expected " << expected.i << ", got " << got;
    }
    float got[4];
    // The copy length comes from the declared result type, so a vector result never touches the
    // fourth float of `got`.
    std::memcpy(got, actual, t.size);
    return tqtest::sameFloats(expected.f, got, static_cast<int>(t.size / 4));
}

// A parameter path, such as "input1" or "inputs[2]", with the value to give it.
struct Param {
    const char* path;
    Value value;
};

// Each test either connects parameters to tracing constants, to see what ran and in which order,
// or writes them straight into the record, to check only the result.
class Logic : public HostTest {
protected:
    // A connected parameter: a tracing host shader named after the path.
    void link(tqhost::Instance& node, const std::string& path, const Value& v) {
        // The type is filled in by offsetOf; the returned offset is not needed because the value
        // reaches the node through the connection.
        tqhost::Type type;
        node.offsetOf(path, &type);
        node.connect(path, constant(path, type, bytesOf(v, type)));
    }
    // Writes the value into the node's own record with no connection, so nothing is traced for it;
    // word kinds go through setInteger, the others are copied at the field's offset for the type's
    // size.
    void set(tqhost::Instance& node, const std::string& path, const Value& v) {
        tqhost::Type type;
        size_t offset = node.offsetOf(path, &type);
        if (isWord(type)) node.setInteger(path, v.i);
        else std::memcpy(node.record() + offset, v.f, type.size);
    }

    // One call of `node` in its own render; the result, sentinel-filled
    // beforehand, is checked against `expected`.
    ::testing::AssertionResult callOnce(tqhost::Instance& node, const Value& expected, float rasterX = 0,
                                        float rasterY = 0) {
        // The raster position is only read by the raster-range shader; every other shader gets the
        // default origin.
        tqhost::SampleState s;
        s->rasterX = rasterX;
        s->rasterY = rasterY;
        host().beginRender(s.get());
        unsigned char result[16];
        // Every result byte starts as the sentinel, so a node that leaves part of its result
        // unwritten fails the comparison.
        std::memset(result, tqhost::kSentinelByte, sizeof result);
        // Any return other than miTRUE fails the check before the result is looked at.
        miBoolean ok = host().call(node, result, s.get());
        host().endRender(s.get());
        if (ok != miTRUE) return ::testing::AssertionFailure() << "execute returned " << ok;
        // The result type comes from the node's declaration, so the same helper checks word,
        // scalar, vector and colour results.
        return sameValue(expected, node.decl().result, result);
    }

    // Between rows: the last row left nothing behind, and the host starts over.
    void nextRow() {
        // Every row must give back its pins, its allocations and its changed records, and raise no
        // warning, before the host is reset for the next one.
        EXPECT_EQ(0, host().db().totalPins());
        EXPECT_EQ(0u, host().memory().live());
        EXPECT_TRUE(host().changedRecords().empty());
        EXPECT_EQ(0u, host().log().count(tqhost::Level::Warning));
        host().reset();
        // Tracing is switched on again after the reset so that the next row's ran() and
        // evaluated() lists are recorded.
        host().setTracing(true);
    }

    // A node with plain parameter values, called once.
    ::testing::AssertionResult valueOf(const char* shader, const std::vector<Param>& params, const Value& expected,
                                       float rasterX = 0, float rasterY = 0) {
        // Every node in these rows is named "node" and is set up with plain values, so no constant
        // shaders run and only the result is checked.
        auto& node = host().create(shader, "node");
        for (const Param& p : params) set(node, p.path, p.value);
        ::testing::AssertionResult r = callOnce(node, expected, rasterX, rasterY);
        // The result is kept before nextRow so the row's own check and the leftover checks are
        // both reported.
        nextRow();
        return r;
    }
};

// Each C parameter struct must match the loaded declaration in size and in every listed field
// offset.
TEST_F(Logic, RecordsMatchDeclarations) {
    EXPECT_TRUE(tqtest::layoutMatches("tqAnd_v1", sizeof(_tqAndParams),
                                      {TQ_FIELD(_tqAndParams, input1), TQ_FIELD(_tqAndParams, input2)}));
    EXPECT_TRUE(tqtest::layoutMatches("tqOr_v1", sizeof(_tqOrParams), {TQ_FIELD(_tqOrParams, input2)}));
    EXPECT_TRUE(tqtest::layoutMatches("tqXOr_v1", sizeof(_tqXOrParams), {TQ_FIELD(_tqXOrParams, input2)}));
    EXPECT_TRUE(tqtest::layoutMatches("tqNot_v1", sizeof(_tqNotParams), {TQ_FIELD(_tqNotParams, input)}));
    // Both array forms are checked against the And struct's size and the Or struct's count and
    // slot offsets, so this passes only while the two structs are laid out alike.
    for (const char* array : {"tqAnd_v2", "tqOr_v2"}) {
        EXPECT_TRUE(tqtest::layoutMatches(array, sizeof(_tqAndArrayParams),
                                          {{"inputs", offsetof(_tqAndArrayParams, i_inputs)}}));
        // The "inputs" field sits at the start-index member; its count and its element slots live
        // at separate offsets reported by the field.
        const tqhost::Field* f = host().declaration(array)->param("inputs");
        EXPECT_EQ(offsetof(_tqOrArrayParams, n_inputs), f->countOffset());
        EXPECT_EQ(offsetof(_tqOrArrayParams, inputs), f->slotOffset());
    }

    using SC = _tqScalarComparisonParams;
    using CC = _tqColorComparisonParams;
    using VC = _tqVectorComparisonParams;
    // The six relations of one type share one parameter struct, so each name is checked for the
    // scalar, colour and vector forms.
    for (const char* op : {"Equal", "NotEqual", "LessThan", "LessThanOrEqual", "GreaterThan", "GreaterThanOrEqual"}) {
        std::string name = std::string("tq") + op;
        EXPECT_TRUE(tqtest::layoutMatches(name + "Scalar_v1", sizeof(SC), {TQ_FIELD(SC, input1), TQ_FIELD(SC, input2)}));
        EXPECT_TRUE(tqtest::layoutMatches(name + "Color_v1", sizeof(CC), {TQ_FIELD(CC, input1), TQ_FIELD(CC, input2)}));
        EXPECT_TRUE(tqtest::layoutMatches(name + "Vector_v1", sizeof(VC), {TQ_FIELD(VC, input1), TQ_FIELD(VC, input2)}));
    }
// Expands to the struct size and a field list, which fill two arguments of layoutMatches.
#define TQ_RANGE_FIELDS(R) \
    sizeof(R), { TQ_FIELD(R, input), TQ_FIELD(R, min), TQ_FIELD(R, max), TQ_FIELD(R, minInclusive), TQ_FIELD(R, maxInclusive) }
    EXPECT_TRUE(tqtest::layoutMatches("tqInRangeScalar_v1", TQ_RANGE_FIELDS(_tqInRangeScalarParams)));
    EXPECT_TRUE(tqtest::layoutMatches("tqInRangeColor_v1", TQ_RANGE_FIELDS(_tqInRangeColorParams)));
    EXPECT_TRUE(tqtest::layoutMatches("tqInRangeVector_v1", TQ_RANGE_FIELDS(_tqInRangeVectorParams)));
#undef TQ_RANGE_FIELDS
    using RR = _tqInRasterPositionRangeParams;
    EXPECT_TRUE(tqtest::layoutMatches("tqInRasterPositionRange_v1", sizeof(RR),
                                      {TQ_FIELD(RR, minX), TQ_FIELD(RR, minY), TQ_FIELD(RR, maxX), TQ_FIELD(RR, maxY),
                                       TQ_FIELD(RR, minInclusive), TQ_FIELD(RR, maxInclusive)}));
    using IB = _tqInBetweenVectorParams;
    EXPECT_TRUE(tqtest::layoutMatches("tqInBetweenVector_v1", sizeof(IB),
                                      {TQ_FIELD(IB, input), TQ_FIELD(IB, start), TQ_FIELD(IB, end)}));

// Same pattern for the three if-then-else forms: condition, then both branches.
#define TQ_IF_FIELDS(R) sizeof(R), { TQ_FIELD(R, condition), TQ_FIELD(R, ifTrue), TQ_FIELD(R, ifFalse) }
    EXPECT_TRUE(tqtest::layoutMatches("tqIfThenElseScalar_v1", TQ_IF_FIELDS(_tqIfThenElseScalarParams)));
    EXPECT_TRUE(tqtest::layoutMatches("tqIfThenElseColor_v1", TQ_IF_FIELDS(_tqIfThenElseColorParams)));
    EXPECT_TRUE(tqtest::layoutMatches("tqIfThenElseVector_v1", TQ_IF_FIELDS(_tqIfThenElseVectorParams)));
#undef TQ_IF_FIELDS
}

// Every parameter (every array element) connected to a tracing host shader:
// which ran, in which order, and what the node made of them.
TEST_F(Logic, EvaluationOrder) {
    // `ran` names the connected constants expected to run, in order; evaluated() must then list
    // the same names prefixed with "node.", after the array's own reads.
    struct Row {
        const char* shader;
        int count;  // array elements, or -1 for no array
        int start;  // least start index of the array
        std::vector<Param> links;
        std::vector<std::string> ran;
        Value result;
    };
    // Red has alpha 0.25, so a colour result is checked in all four components, alpha included.
    const Value red = C(1, 0, 0, 0.25f), blue = C(0, 0, 1, 1);
    // Example: tqAnd_v2 with count 3 and start 2 has values 2, -1 and 1, all nonzero, so no
    // element decides early, all three run and the result is 1.
    const std::vector<Row> rows = {
        // The two-operand forms evaluate both operands whatever the first gives.
        {"tqAnd_v1", -1, 0, {{"input1", B(0)}, {"input2", B(1)}}, {"input1", "input2"}, B(0)},
        {"tqOr_v1", -1, 0, {{"input1", B(3)}, {"input2", B(0)}}, {"input1", "input2"}, B(1)},
        {"tqXOr_v1", -1, 0, {{"input1", B(0)}, {"input2", B(7)}}, {"input1", "input2"}, B(1)},
        {"tqNot_v1", -1, 0, {{"input", B(0)}}, {"input"}, B(1)},
        // The array forms stop at the deciding operand.
        {"tqAnd_v2", 3, 1, {{"inputs[0]", B(1)}, {"inputs[1]", B(0)}, {"inputs[2]", B(1)}},
         {"inputs[0]", "inputs[1]"}, B(0)},
        {"tqOr_v2", 3, 1, {{"inputs[0]", B(0)}, {"inputs[1]", B(-1)}, {"inputs[2]", B(0)}},
         {"inputs[0]", "inputs[1]"}, B(1)},
        {"tqAnd_v2", 3, 2, {{"inputs[0]", B(2)}, {"inputs[1]", B(-1)}, {"inputs[2]", B(1)}},
         {"inputs[0]", "inputs[1]", "inputs[2]"}, B(1)},
        {"tqOr_v2", 3, 2, {{"inputs[0]", B(0)}, {"inputs[1]", B(0)}, {"inputs[2]", B(0)}},
         {"inputs[0]", "inputs[1]", "inputs[2]"}, B(0)},
        {"tqOr_v2", 4, 2, {{"inputs[0]", B(1)}, {"inputs[1]", B(0)}, {"inputs[2]", B(0)}, {"inputs[3]", B(0)}},
         {"inputs[0]"}, B(1)},
        {"tqAnd_v2", 2, 2, {{"inputs[0]", B(1)}, {"inputs[1]", B(0)}}, {"inputs[0]", "inputs[1]"}, B(0)},
        // Comparisons read every parameter, in order, before comparing.
        {"tqLessThanScalar_v1", -1, 0, {{"input1", S(2)}, {"input2", S(1)}}, {"input1", "input2"}, B(0)},
        {"tqEqualColor_v1", -1, 0, {{"input1", red}, {"input2", red}}, {"input1", "input2"}, B(1)},
        {"tqNotEqualVector_v1", -1, 0, {{"input1", V(1, 2, 3)}, {"input2", V(1, 2, 4)}}, {"input1", "input2"}, B(1)},
        {"tqInRangeScalar_v1", -1, 0,
         {{"input", S(-1)}, {"min", S(0)}, {"max", S(1)}, {"minInclusive", B(1)}, {"maxInclusive", B(1)}},
         {"input", "min", "max", "minInclusive", "maxInclusive"}, B(0)},
        {"tqInRangeColor_v1", -1, 0,
         {{"input", C(0.5f, 0.5f, 0.5f, 7)}, {"min", C(0, 0, 0, 0)}, {"max", C(1, 1, 1, 1)}, {"minInclusive", B(0)},
          {"maxInclusive", B(0)}},
         {"input", "min", "max", "minInclusive", "maxInclusive"}, B(1)},
        {"tqInRangeVector_v1", -1, 0,
         {{"input", V(0, 1, 2)}, {"min", V(0, 0, 0)}, {"max", V(2, 2, 2)}, {"minInclusive", B(1)},
          {"maxInclusive", B(0)}},
         {"input", "min", "max", "minInclusive", "maxInclusive"}, B(0)},
        {"tqInRasterPositionRange_v1", -1, 0,
         {{"minX", S(0)}, {"minY", S(0)}, {"maxX", S(100)}, {"maxY", S(50)}, {"minInclusive", B(1)},
          {"maxInclusive", B(1)}},
         {"minX", "minY", "maxX", "maxY", "minInclusive", "maxInclusive"}, B(1)},
        // start, input, end: not the order of the record.
        {"tqInBetweenVector_v1", -1, 0, {{"input", V(5, 100, -3)}, {"start", V(0, 0, 0)}, {"end", V(10, 0, 0)}},
         {"start", "input", "end"}, B(1)},
        // Only the chosen branch runs.
        {"tqIfThenElseScalar_v1", -1, 0, {{"condition", B(2)}, {"ifTrue", S(-0.0f)}, {"ifFalse", S(1)}},
         {"condition", "ifTrue"}, S(-0.0f)},
        {"tqIfThenElseScalar_v1", -1, 0, {{"condition", B(0)}, {"ifTrue", S(1)}, {"ifFalse", S(kNaN)}},
         {"condition", "ifFalse"}, S(kNaN)},
        {"tqIfThenElseColor_v1", -1, 0, {{"condition", B(-1)}, {"ifTrue", red}, {"ifFalse", blue}},
         {"condition", "ifTrue"}, red},
        {"tqIfThenElseColor_v1", -1, 0, {{"condition", B(0)}, {"ifTrue", red}, {"ifFalse", blue}},
         {"condition", "ifFalse"}, blue},
        {"tqIfThenElseVector_v1", -1, 0, {{"condition", B(1)}, {"ifTrue", V(1, 2, 3)}, {"ifFalse", V(4, 5, 6)}},
         {"condition", "ifTrue"}, V(1, 2, 3)},
        {"tqIfThenElseVector_v1", -1, 0, {{"condition", B(0)}, {"ifTrue", V(1, 2, 3)}, {"ifFalse", V(4, 5, -0.0f)}},
         {"condition", "ifFalse"}, V(4, 5, -0.0f)},
    };
    // Also with every connected result in one reused buffer: a node that kept
    // an evaluated address instead of its value would read the wrong one.
    for (size_t r = 0; r < 2 * rows.size(); ++r) {
        // The row list is walked twice: first with separate result buffers, then with reused ones.
        const Row& row = rows[r % rows.size()];
        const bool reused = r >= rows.size();
        SCOPED_TRACE(std::string(row.shader) + " row " + std::to_string(r % rows.size()) +
                     (reused ? ", reused buffers" : ""));
        // With reused buffers, every connected constant writes its result into the same buffer.
        host().setReusedBuffers(reused);
        auto& node = host().create(row.shader, "node");
        std::vector<std::string> expected;
        if (row.count >= 0) {
            // The start index is stored in the record and read back, so the row's start must
            // survive setArray unchanged.
            node.setArray("inputs", row.count, row.start);
            const int start = node.at<int>("inputs");
            ASSERT_EQ(row.start, start);
            // The slots before the start index hold deciding values that must
            // not be read.
            miBoolean* slot = reinterpret_cast<miBoolean*>(node.record() + node.decl().param("inputs")->slotOffset());
            // A zero decides And and a nonzero decides Or, so reading any of these slots would end
            // the evaluation early and change both the result and ran().
            const bool andForm = std::string(row.shader) == "tqAnd_v2";
            // Element paths count from the start index: "inputs[0]" is linked and evaluated even
            // though the raw slots below the start hold these deciding values.
            for (int k = 0; k < start; ++k) slot[k] = andForm ? 0 : 1;
            // Array nodes first read their start index, their count and the slot address; these
            // three entries come before any operand is evaluated.
            expected = {"node.i_inputs", "node.n_inputs", "node.inputs[slot]"};
        }
        for (const Param& p : row.links) link(node, p.path, p.value);
        // Each operand that ran is expected in evaluated() under the node's name, in the same
        // order as in ran().
        for (const std::string& f : row.ran) expected.push_back("node." + f);
        EXPECT_TRUE(callOnce(node, row.result));
        // ran() begins with the node itself, followed by the constants named after their paths.
        std::vector<std::string> expectedRan = {"node"};
        expectedRan.insert(expectedRan.end(), row.ran.begin(), row.ran.end());
        EXPECT_EQ(expectedRan, ran());
        EXPECT_EQ(expected, evaluated());
        nextRow();
    }
}

// Any nonzero input counts as true and the result is always 0 or 1: XOr of 2 and -1 gives 0, where
// a bitwise xor would give -3.
TEST_F(Logic, BooleanValues) {
    struct Row {
        const char* shader;
        int a, b;
        int expected;
    };
    const Row rows[] = {
        {"tqAnd_v1", 2, -1, 1},  {"tqAnd_v1", 1, 0, 0},   {"tqAnd_v1", 0, 0, 0},   {"tqAnd_v1", 0, 5, 0},
        {"tqOr_v1", 0, 0, 0},    {"tqOr_v1", 0, -1, 1},   {"tqOr_v1", 2, 0, 1},    {"tqOr_v1", 2, -1, 1},
        {"tqXOr_v1", 2, -1, 0},  {"tqXOr_v1", 0, 7, 1},   {"tqXOr_v1", 7, 0, 1},   {"tqXOr_v1", 0, 0, 0},
        {"tqXOr_v1", -1, -1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.shader) + " " + std::to_string(row.a) + " " + std::to_string(row.b));
        EXPECT_TRUE(valueOf(row.shader, {{"input1", B(row.a)}, {"input2", B(row.b)}}, B(row.expected)));
    }
    // The int minimum is nonzero, so Not gives 0; it also covers a value whose negation overflows
    // an int.
    for (int v : {0, 1, 5, -1, std::numeric_limits<int>::min()}) {
        SCOPED_TRACE(v);
        EXPECT_TRUE(valueOf("tqNot_v1", {{"input", B(v)}}, B(v == 0 ? 1 : 0)));
    }
}

// An empty And gives 1 and an empty Or gives 0; otherwise one zero decides And and one nonzero
// decides Or, as with 2, -1, 0 giving 0.
TEST_F(Logic, BooleanArrayValues) {
    struct Row {
        const char* shader;
        std::vector<int> values;
        int expected;
    };
    const Row rows[] = {
        {"tqAnd_v2", {}, 1},          {"tqOr_v2", {}, 0},           {"tqAnd_v2", {2, -1, 9}, 1},
        {"tqAnd_v2", {2, -1, 0}, 0},  {"tqOr_v2", {0, 0, -7}, 1},   {"tqOr_v2", {0, 0, 0}, 0},
        {"tqAnd_v2", {0}, 0},         {"tqOr_v2", {4}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.shader) + " of " + std::to_string(row.values.size()));
        auto& node = host().create(row.shader, "node");
        node.setArray("inputs", static_cast<int>(row.values.size()));
        for (size_t k = 0; k < row.values.size(); ++k)
            node.setBoolean("inputs[" + std::to_string(k) + "]", row.values[k]);
        EXPECT_TRUE(callOnce(node, B(row.expected)));
        nextRow();
    }
}

// A negative count is an empty array; a negative start index would reach
// before the array, so it is refused with a warning and the array is empty.
TEST_F(Logic, BooleanArrayBadIndices) {
    // A count of -3 leaves the array empty with no warning: And gives 1 and Or gives 0; a negative
    // start also gives the empty result, but with one warning.
    struct Row {
        const char* shader;
        int start, count;
        int expected;
        bool warns;
    };
    const Row rows[] = {
        {"tqAnd_v2", 1, -3, 1, false},
        {"tqOr_v2", 1, -3, 0, false},
        {"tqAnd_v2", -2, 2, 1, true},
        {"tqOr_v2", -1, 2, 0, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.shader) + " start " + std::to_string(row.start));
        auto& node = host().create(row.shader, "node");
        // The array is set up with two valid elements, then its start index and count are
        // overwritten with the row's values directly in the record.
        node.setArray("inputs", 2);
        node.setBoolean("inputs[0]", 0);  // decides either form, if it were read
        node.setBoolean("inputs[1]", 1);
        // at<int> returns a reference to the start index in the record, so this assignment
        // bypasses whatever setArray accepts.
        node.at<int>("inputs") = row.start;
        // The count is copied in raw at its own offset so that a negative count reaches the node.
        std::memcpy(node.record() + node.decl().param("inputs")->countOffset(), &row.count, 4);
        EXPECT_TRUE(callOnce(node, B(row.expected)));
        std::vector<std::string> warnings = host().log().texts(tqhost::Level::Warning);
        if (row.warns) {
            ASSERT_EQ(1u, warnings.size());
            // The warning names the shader, the negative start and the array, and ends by saying
            // the array is taken as empty.
            EXPECT_EQ(std::string(row.shader) + " - start index " + std::to_string(row.start) +
                          " of inputs is negative, the array is taken as empty",
                      warnings[0]);
        } else {
            EXPECT_TRUE(warnings.empty());
        }
        // The expected warning is cleared here because nextRow requires a log with no warnings.
        host().log().clear();
        // Only init's own reads: no operand was evaluated.
        const std::vector<std::string> initReads = {"node.i_inputs", "node.n_inputs", "node.inputs[slot]"};
        // If either bound were used, the decisive first element would be read and show up here as
        // "node.inputs[0]".
        EXPECT_EQ(initReads, evaluated());
        nextRow();
    }
}

// The operand address taken in init serves every later call.
TEST_F(Logic, BooleanArrayBindsOncePerInstance) {
    // Or over 0 then 1, starting at index 3: the first element never decides, so both operands run
    // on every call and the result is 1.
    auto& node = host().create("tqOr_v2", "node");
    node.setArray("inputs", 2, 3);
    node.setBoolean("inputs[0]", 0);
    node.setBoolean("inputs[1]", 1);
    tqhost::SampleState s;
    host().beginRender(s.get());
    for (int call = 0; call < 3; ++call) {
        // Starting at 7 shows that each call writes 1 rather than leaving the value untouched.
        miBoolean r = 7;
        EXPECT_EQ(miTRUE, host().call(node, r, s.get()));
        EXPECT_EQ(1, r);
    }
    host().endRender(s.get());
    // The three init reads appear once, then two operand reads for each of the three calls, nine
    // entries in all.
    const std::vector<std::string> expected = {"node.i_inputs", "node.n_inputs", "node.inputs[slot]",
                                               "node.inputs[0]", "node.inputs[1]", "node.inputs[0]",
                                               "node.inputs[1]", "node.inputs[0]", "node.inputs[1]"};
    EXPECT_EQ(expected, evaluated());
}

// Each row gives one operand pair and the expected results of all six relations, in the order of
// the shaders array below.
TEST_F(Logic, ScalarComparisons) {
    struct Row {
        float a, b;
        // equal, notEqual, less, lessOrEqual, greater, greaterOrEqual
        int eq, ne, lt, le, gt, ge;
    };
    const Row rows[] = {
        {1, 2, 0, 1, 1, 1, 0, 0},
        {2, 1, 0, 1, 0, 0, 1, 1},
        {1.5f, 1.5f, 1, 0, 0, 1, 0, 1},
        {0.0f, -0.0f, 1, 0, 0, 1, 0, 1},
        {-0.0f, 0.0f, 1, 0, 0, 1, 0, 1},
        {kNaN, kNaN, 0, 1, 0, 0, 0, 0},
        {kNaN, 1, 0, 1, 0, 0, 0, 0},
        {1, kNaN, 0, 1, 0, 0, 0, 0},
        {kInf, kInf, 1, 0, 0, 1, 0, 1},
        {-kInf, 3, 0, 1, 1, 1, 0, 0},
        // Neighbouring floats: no tolerance.
        {1.0f, std::nextafter(1.0f, 2.0f), 0, 1, 1, 1, 0, 0},
    };
    // The order here must match the order of the expected fields in each row.
    const char* shaders[] = {"tqEqualScalar_v1",       "tqNotEqualScalar_v1",    "tqLessThanScalar_v1",
                             "tqLessThanOrEqualScalar_v1", "tqGreaterThanScalar_v1", "tqGreaterThanOrEqualScalar_v1"};
    for (const Row& row : rows) {
        const int expected[] = {row.eq, row.ne, row.lt, row.le, row.gt, row.ge};
        for (int s = 0; s < 6; ++s) {
            SCOPED_TRACE(std::string(shaders[s]) + " " + std::to_string(row.a) + " " + std::to_string(row.b));
            EXPECT_TRUE(valueOf(shaders[s], {{"input1", S(row.a)}, {"input2", S(row.b)}}, B(expected[s])));
        }
    }
}

// Colours and vectors: a relation holds only when it holds in every compared
// component; equality counts alpha, the ordered relations do not.
TEST_F(Logic, ColorAndVectorComparisons) {
    // Colour and vector rows compare every component at once; a single failing component makes an
    // ordered relation false.
    struct Row {
        const char* shader;
        Value a, b;
        int expected;
    };
    // Red and half-transparent red differ only in alpha, so they are unequal, yet both >= and <=
    // hold between them.
    const Value red = C(1, 0, 0, 1), redHalf = C(1, 0, 0, 0.5f);
    const Row rows[] = {
        {"tqEqualColor_v1", red, redHalf, 0},
        {"tqNotEqualColor_v1", red, redHalf, 1},
        {"tqGreaterThanOrEqualColor_v1", red, redHalf, 1},
        {"tqLessThanOrEqualColor_v1", red, redHalf, 1},
        {"tqGreaterThanOrEqualColor_v1", redHalf, red, 1},
        {"tqGreaterThanColor_v1", C(2, 2, 2, 0), C(1, 1, 1, 9), 1},
        {"tqLessThanColor_v1", C(1, 1, 1, 9), C(2, 2, 2, 0), 1},
        {"tqLessThanColor_v1", C(1, 1, 2, 0), C(2, 2, 2, 1), 0},
        {"tqEqualColor_v1", C(0.0f, 1, 2, -0.0f), C(-0.0f, 1, 2, 0.0f), 1},
        {"tqEqualColor_v1", C(1, 1, 1, kNaN), C(1, 1, 1, kNaN), 0},
        {"tqNotEqualColor_v1", C(1, 1, 1, kNaN), C(1, 1, 1, kNaN), 1},
        {"tqGreaterThanOrEqualColor_v1", C(1, 1, 1, kNaN), C(1, 1, 1, 0), 1},
        {"tqGreaterThanOrEqualColor_v1", C(1, kNaN, 1, 1), C(1, 1, 1, 1), 0},
        {"tqLessThanOrEqualColor_v1", C(1, 1, kNaN, 1), C(1, 1, 1, 1), 0},
        {"tqNotEqualVector_v1", V(1, 2, 3), V(1, 2, 3), 0},
        {"tqNotEqualVector_v1", V(1, 2, 3), V(1, 2, 4), 1},
        {"tqEqualVector_v1", V(1, 2, 3), V(1, 2, 3), 1},
        {"tqEqualVector_v1", V(-0.0f, 0, 0), V(0, -0.0f, 0), 1},
        {"tqEqualVector_v1", V(1, 2, kNaN), V(1, 2, kNaN), 0},
        {"tqLessThanVector_v1", V(1, 5, 1), V(2, 2, 2), 0},
        {"tqGreaterThanVector_v1", V(1, 5, 1), V(2, 2, 2), 0},
        {"tqLessThanOrEqualVector_v1", V(2, 2, 2), V(2, 2, 2), 1},
        {"tqLessThanVector_v1", V(2, 2, 2), V(2, 2, 2), 0},
        {"tqGreaterThanOrEqualVector_v1", V(3, 2, 2), V(2, 2, 2), 1},
        {"tqGreaterThanOrEqualVector_v1", V(3, 2, 1.5f), V(2, 2, 2), 0},
        {"tqGreaterThanVector_v1", V(3, 3, 3), V(2, 2, kNaN), 0},
    };
    // Operands are written into the record directly, so only the 0 or 1 result is checked.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.shader);
        EXPECT_TRUE(valueOf(row.shader, {{"input1", row.a}, {"input2", row.b}}, B(row.expected)));
    }
}

// The min and max flags choose whether the bound itself counts; -0.0 with an open min of 0 fails,
// because -0.0 equals 0 rather than exceeding it.
TEST_F(Logic, RangeTests) {
    struct Row {
        const char* shader;
        Value input, min, max;
        int minInclusive, maxInclusive;
        int expected;
    };
    // In the colour rows, inputs with alpha 7 or NaN still lie inside, because the range test
    // leaves alpha out.
    const Value c0 = C(0, 0, 0, 0), c1 = C(1, 1, 1, 1), v0 = V(0, 0, 0), v1 = V(1, 1, 1);
    std::vector<Row> rows = {
        // Open and closed bounds; nonzero flags other than 1 count as set.
        {"tqInRangeScalar_v1", S(0), S(0), S(1), 1, 0, 1},
        {"tqInRangeScalar_v1", S(0), S(0), S(1), 0, 1, 0},
        {"tqInRangeScalar_v1", S(0), S(0), S(1), -1, 1, 1},
        {"tqInRangeScalar_v1", S(1), S(0), S(1), 0, 2, 1},
        {"tqInRangeScalar_v1", S(1), S(0), S(1), 1, 0, 0},
        {"tqInRangeScalar_v1", S(-0.0f), S(0), S(1), 1, 1, 1},
        {"tqInRangeScalar_v1", S(-0.0f), S(0), S(1), 0, 1, 0},
        {"tqInRangeScalar_v1", S(-0.5f), S(0), S(1), 1, 1, 0},
        {"tqInRangeScalar_v1", S(1.5f), S(0), S(1), 1, 1, 0},
        {"tqInRangeScalar_v1", S(kNaN), S(0), S(1), 1, 1, 0},
        {"tqInRangeScalar_v1", S(0.5f), S(kNaN), S(1), 1, 1, 0},
        {"tqInRangeScalar_v1", S(0.5f), S(0), S(kNaN), 1, 1, 0},
        {"tqInRangeScalar_v1", S(0.5f), S(-kInf), S(kInf), 0, 0, 1},
        {"tqInRangeColor_v1", C(0.5f, 0.5f, 0.5f, 7), c0, c1, 1, 1, 1},
        {"tqInRangeColor_v1", C(0.5f, 0.5f, 0.5f, kNaN), c0, c1, 0, 0, 1},
        {"tqInRangeColor_v1", C(0.5f, 1, 0.5f, 0.5f), c0, c1, 1, 0, 0},
        {"tqInRangeColor_v1", C(0.5f, 1, 0.5f, 0.5f), c0, c1, 0, 1, 1},
        {"tqInRangeColor_v1", C(0.5f, 0.5f, 0, 0.5f), c0, c1, 0, 1, 0},
        {"tqInRangeVector_v1", V(0.5f, 0.5f, 0.5f), v0, v1, 0, 0, 1},
        {"tqInRangeVector_v1", V(0.5f, 0.5f, 1), v0, v1, 1, 0, 0},
        {"tqInRangeVector_v1", V(0, 0.5f, 1), v0, v1, 1, 1, 1},
        {"tqInRangeVector_v1", V(0.5f, kNaN, 0.5f), v0, v1, 1, 1, 0},
        {"tqInRangeVector_v1", V(0.5f, 0.5f, 0.5f), V(0, 0, 0.75f), v1, 1, 1, 0},
    };
    // 0.5 lies within [0, 1] in all four settings, and [2, 1] contains nothing.
    for (int minIn = 0; minIn < 2; ++minIn)
        for (int maxIn = 0; maxIn < 2; ++maxIn) {
            rows.push_back({"tqInRangeScalar_v1", S(0.5f), S(0), S(1), minIn, maxIn, 1});
            // With min 2 above max 1 no x can pass both tests: 1.0 fails x >= 2 and 2.0 fails x <=
            // 1, whichever flags are set.
            for (float x : {0.5f, 1.0f, 1.5f, 2.0f})
                rows.push_back({"tqInRangeScalar_v1", S(x), S(2), S(1), minIn, maxIn, 0});
        }
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.shader) + " " + std::to_string(row.input.f[0]) + " flags " +
                     std::to_string(row.minInclusive) + std::to_string(row.maxInclusive));
        EXPECT_TRUE(valueOf(row.shader,
                            {{"input", row.input},
                             {"min", row.min},
                             {"max", row.max},
                             {"minInclusive", B(row.minInclusive)},
                             {"maxInclusive", B(row.maxInclusive)}},
                            B(row.expected)));
    }
}

// The raster position comes from the sample state, not a parameter; each flag applies to both
// axes, so (0, 25) with an open minimum fails on x alone.
TEST_F(Logic, RasterRectangle) {
    struct Row {
        float x, y;
        int minInclusive, maxInclusive;
        int expected;
    };
    // The rectangle (0, 0) to (100, 50).
    const Row rows[] = {
        {100, 50, 1, 1, 1}, {100, 50, 1, 0, 0}, {100, 49.5f, 1, 0, 0}, {99.5f, 49.5f, 0, 0, 1},
        {0, 0, 1, 1, 1},    {0, 0, 0, 1, 0},    {0, 25, 0, 1, 0},      {50, 0, 0, 1, 0},
        {50, 25, 0, 0, 1},  {101, 25, 1, 1, 0}, {50, 51, 1, 1, 0},     {-0.0f, 10, 1, 1, 1},
        {kNaN, 25, 1, 1, 0}, {50, kNaN, 1, 1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("(" + std::to_string(row.x) + ", " + std::to_string(row.y) + ") flags " +
                     std::to_string(row.minInclusive) + std::to_string(row.maxInclusive));
        EXPECT_TRUE(valueOf("tqInRasterPositionRange_v1",
                            {{"minX", S(0)},
                             {"minY", S(0)},
                             {"maxX", S(100)},
                             {"maxY", S(50)},
                             {"minInclusive", B(row.minInclusive)},
                             {"maxInclusive", B(row.maxInclusive)}},
                            B(row.expected), row.x, row.y));
    }
}

// The expected values follow projection onto the segment's line; for (4, 4, 1.5) on (1, 1, 1) to
// (3, 3, 3), (3, 3, 0.5)·(2, 2, 2) = 13 exceeds the squared length 12, so the result is 0.
TEST_F(Logic, InBetween) {
    struct Row {
        Value input, start, end;
        int expected;
    };
    const Value o = V(0, 0, 0), x10 = V(10, 0, 0);
    const Row rows[] = {
        {V(5, 100, -3), o, x10, 1},
        {V(10, 0, 0), o, x10, 1},
        {V(0, 0, 0), o, x10, 1},
        {V(10.5f, 0, 0), o, x10, 0},
        {V(-0.1f, 0, 0), o, x10, 0},
        {V(-0.1f, 0, 0), x10, o, 0},
        {V(10.5f, 3, 3), x10, o, 0},
        {V(7, -5, 2), x10, o, 1},
        // A degenerate segment holds every point.
        {V(123, -4, 5), V(1, 2, 3), V(1, 2, 3), 1},
        // A NaN anywhere makes both tests false.
        {V(kNaN, 0, 0), o, x10, 1},
        {V(50, 0, 0), V(0, kNaN, 0), x10, 1},
        {V(50, 0, 0), o, V(10, 0, kNaN), 1},
        // A slanted segment: (1, 1, 1) to (3, 3, 3).
        {V(2, 2, 2), V(1, 1, 1), V(3, 3, 3), 1},
        {V(4, 1, 1), V(1, 1, 1), V(3, 3, 3), 1},
        {V(4, 4, 1.5f), V(1, 1, 1), V(3, 3, 3), 0},
        {V(0, 1, 1), V(1, 1, 1), V(3, 3, 3), 0},
    };
    // Distance from the line does not matter: (5, 100, -3) projects to 5 on a segment from 0 to 10
    // and counts as between.
    for (const Row& row : rows) {
        SCOPED_TRACE("input " + std::to_string(row.input.f[0]) + " " + std::to_string(row.input.f[1]) + " " +
                     std::to_string(row.input.f[2]));
        EXPECT_TRUE(valueOf("tqInBetweenVector_v1", {{"input", row.input}, {"start", row.start}, {"end", row.end}},
                            B(row.expected)));
    }
}

// Any nonzero condition, the int minimum included, picks ifTrue; the chosen value, including -0.0,
// NaN or infinity, is expected back unchanged.
TEST_F(Logic, IfThenElseValues) {
    struct Row {
        const char* shader;
        int condition;
        Value ifTrue, ifFalse;
        Value expected;
    };
    const Row rows[] = {
        {"tqIfThenElseScalar_v1", 2, S(1), S(2), S(1)},
        {"tqIfThenElseScalar_v1", -1, S(-0.0f), S(2), S(-0.0f)},
        {"tqIfThenElseScalar_v1", 0, S(1), S(kInf), S(kInf)},
        {"tqIfThenElseColor_v1", 1, C(1, 0, 0, 0.25f), C(0, 1, 0, 1), C(1, 0, 0, 0.25f)},
        {"tqIfThenElseColor_v1", 0, C(1, 0, 0, 0.25f), C(0, 1, kNaN, -0.0f), C(0, 1, kNaN, -0.0f)},
        {"tqIfThenElseVector_v1", std::numeric_limits<int>::min(), V(1, 2, 3), V(4, 5, 6), V(1, 2, 3)},
        {"tqIfThenElseVector_v1", 0, V(1, 2, 3), V(-4, -0.0f, 6), V(-4, -0.0f, 6)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.shader) + " condition " + std::to_string(row.condition));
        EXPECT_TRUE(valueOf(row.shader,
                            {{"condition", B(row.condition)}, {"ifTrue", row.ifTrue}, {"ifFalse", row.ifFalse}},
                            row.expected));
    }
}

// The example scene: a checker made of comparisons of the raster position, its
// colours chosen by a rectangle; every pixel, on one thread and on four.
TEST_F(Logic, CheckerExample) {
    // The images come back in the order of the thread counts asked for: one thread first, then
    // four.
    const std::vector<tqhost::Image> images =
        tqtest::renderGridAtThreadCounts(tqtest::sourceDir() + "/examples/checker.json", {1, 4});
    const tqhost::Image &one = images[0], &four = images[1];
    const miColor orange{0.9f, 0.35f, 0.05f, 1}, cream{1.0f, 0.92f, 0.75f, 1};
    const miColor navy{0.05f, 0.1f, 0.3f, 1}, sky{0.55f, 0.75f, 0.95f, 1};
    int mismatches = 0;
    for (int y = 0; y < one.height; ++y)
        for (int x = 0; x < one.width; ++x) {
            // Pixel centres, with raster y counted from the bottom: on an image of height H, row 0
            // has raster y H - 0.5.
            const float rx = x + 0.5f, ry = (one.height - 1 - y) + 0.5f;
            // The checker alternates every 32 pixels on each axis; at (40.5, 10.5) only x lies in
            // an upper half, so the square is a checker one.
            const bool checker = (std::fmod(rx, 64.0f) >= 32) != (std::fmod(ry, 64.0f) >= 32);
            // The rectangle covers raster positions 64 up to but not including 192 on both axes.
            const bool inside = rx >= 64 && ry >= 64 && rx < 192 && ry < 192;
            const miColor want = inside ? (checker ? orange : cream) : (checker ? navy : sky);
            const float* a = one.at(x, y);
            const float* b = four.at(x, y);
            const miColor got{a[0], a[1], a[2], a[3]};
            // A pixel fails if its colour is wrong on one thread, or if the four-thread image
            // differs from it in any bit.
            if (!tqtest::sameColor(want, got) || std::memcmp(a, b, 4 * sizeof(float)) != 0) {
                // Only the first five bad pixels are reported; the count still covers all of them.
                if (++mismatches <= 5) ADD_FAILURE() << "pixel (" << x << ", " << y << ")";
            }
        }
    EXPECT_EQ(0, mismatches);
}

// One array node shared by many threads: its object is only read by execute.
TEST_F(Logic, BooleanArrayConcurrency) {
    // And over two raster bands, both starting at index 2, so the array node's state is shared by
    // every thread that renders it.
    auto& both = host().create("tqAnd_v2", "both");
    both.setArray("inputs", 2, 2);
    // The max that is 8 is swapped between the bands: the first limits raster x, the second raster
    // y, and the other max is 1000.
    const char* corners[2][2] = {{"maxX", "maxY"}, {"maxY", "maxX"}};
    for (int k = 0; k < 2; ++k) {
        auto& band = host().create("tqInRasterPositionRange_v1", "band" + std::to_string(k));
        band.setScalar(corners[k][0], 8);
        band.setScalar(corners[k][1], 1000);
        band.setBoolean("minInclusive", 1);
        both.connect("inputs[" + std::to_string(k) + "]", band);
    }
    host().setTracing(false);
    host().beginRender();
    // The same node is rendered twice inside one render, once on one thread and once on eight.
    const tqhost::Image one = tqhost::renderGrid(host(), both, 32, 32, 1);
    const tqhost::Image eight = tqhost::renderGrid(host(), both, 32, 32, 8);
    host().endRender();
    int mismatches = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            // The lower-left 8 by 8 pixels, raster y counted from the bottom.
            const float want = (x < 8 && y >= 24) ? 1.0f : 0.0f;
            // Only the first channel is checked, and it must be exactly 1 or 0 in both images.
            if (one.at(x, y)[0] != want || eight.at(x, y)[0] != want) ++mismatches;
        }
    EXPECT_EQ(0, mismatches);
}

}  // namespace
