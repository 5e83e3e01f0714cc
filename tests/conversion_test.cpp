// Type conversion nodes, through the host.
#include <cmath>
#include <limits>

#include "fixture.h"
#include "utilnodes/conversion.h"

namespace {
using tqtest::HostTest;
using tqhost::Kind;

// Checks the type conversion shaders through the host in two steps. First the declarations: each
// shader's parameter record must match its C structure in size and field offsets, and the two
// record results must be structures with the same fields at the same offsets. Then a table of rows
// drives real calls: each row creates a node, fills its parameters in declaration order, calls it
// inside a render, and compares every 4-byte result word exactly. These constants supply the NaN,
// infinity, lowest integer and 1 + 2^-23 that the rows need.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
// Every float-to-integer row that is NaN, infinite or outside the 32-bit range expects this value.
const int kLowest = std::numeric_limits<int>::min();
const double k1u = 1.0 + std::ldexp(1.0, -23);  // 1 + one ulp

class Conversion : public HostTest {};

TEST_F(Conversion, LayoutsMatchDeclarations) {
// TQ_INPUT builds a row listing the single field input, and TQ_WEIGHTED adds weight. TQ_FIELD
// gives a (name, offset) pair, as the result check below reads .first as the name and .second as
// the offset.
#define TQ_INPUT(shader, Record) {shader, sizeof(Record), {TQ_FIELD(Record, input)}}
#define TQ_WEIGHTED(shader, Record) {shader, sizeof(Record), {TQ_FIELD(Record, input), TQ_FIELD(Record, weight)}}
    struct Row {
        const char* shader;
        size_t size;
        std::vector<std::pair<std::string, size_t>> fields;
    } rows[] = {
        TQ_INPUT("tqColor2Vector_v1", _tqColor2VectorParams),
        TQ_INPUT("tqVector2Color_v1", _tqVector2ColorParams),
        TQ_INPUT("tqColor2Scalars_v1", _tqColor2ScalarsParams),
        {"tqScalars2Color_v1", sizeof(_tqScalars2ColorParams),
         {TQ_FIELD(_tqScalars2ColorParams, r), TQ_FIELD(_tqScalars2ColorParams, g),
          TQ_FIELD(_tqScalars2ColorParams, b), TQ_FIELD(_tqScalars2ColorParams, a)}},
        TQ_INPUT("tqVector2Scalars_v1", _tqVector2ScalarsParams),
        {"tqScalars2Vector_v1", sizeof(_tqScalars2VectorParams),
         {TQ_FIELD(_tqScalars2VectorParams, x), TQ_FIELD(_tqScalars2VectorParams, y),
          TQ_FIELD(_tqScalars2VectorParams, z)}},
        TQ_WEIGHTED("tqVector2Scalar_v1", _tqVector2ScalarParams),
        TQ_INPUT("tqScalar2Vector_v1", _tqScalar2VectorParams),
        TQ_WEIGHTED("tqColor2Scalar_v1", _tqColor2ScalarParams),
        TQ_INPUT("tqScalar2Color_v1", _tqScalar2ColorParams),
        TQ_INPUT("tqScalar2Boolean_v1", _tqScalar2BooleanParams),
        TQ_INPUT("tqBoolean2Scalar_v1", _tqBoolean2ScalarParams),
        TQ_INPUT("tqColor2Boolean_v1", _tqColor2BooleanParams),
        TQ_INPUT("tqBoolean2Color_v1", _tqBoolean2ColorParams),
        TQ_INPUT("tqVector2Boolean_v1", _tqVector2BooleanParams),
        TQ_INPUT("tqBoolean2Vector_v1", _tqBoolean2VectorParams),
        TQ_INPUT("tqInteger2Boolean_v1", _tqInteger2BooleanParams),
        TQ_INPUT("tqInteger2Scalar_v1", _tqInteger2ScalarParams),
        TQ_INPUT("tqInteger2Vector_v1", _tqInteger2VectorParams),
        TQ_INPUT("tqInteger2Color_v1", _tqInteger2ColorParams),
        TQ_INPUT("tqBoolean2Integer_v1", _tqBoolean2IntegerParams),
        TQ_INPUT("tqScalar2Integer_v1", _tqScalar2IntegerParams),
        TQ_WEIGHTED("tqVector2Integer_v1", _tqVector2IntegerParams),
        TQ_WEIGHTED("tqColor2Integer_v1", _tqColor2IntegerParams),
    };
#undef TQ_INPUT
#undef TQ_WEIGHTED
    // layoutMatches is given each shader name with its C record's size and (name, offset) fields.
    for (const Row& row : rows) EXPECT_TRUE(tqtest::layoutMatches(row.shader, row.size, row.fields));

    // The record results are declared as structures of the same layout.
    struct Result {
        const char* shader;
        size_t size;
        std::vector<std::pair<std::string, size_t>> fields;
    } results[] = {
        {"tqColor2Scalars_v1", sizeof(_tqColorScalars),
         {TQ_FIELD(_tqColorScalars, r), TQ_FIELD(_tqColorScalars, g), TQ_FIELD(_tqColorScalars, b),
          TQ_FIELD(_tqColorScalars, a)}},
        {"tqVector2Scalars_v1", sizeof(_tqVectorScalars),
         {TQ_FIELD(_tqVectorScalars, x), TQ_FIELD(_tqVectorScalars, y), TQ_FIELD(_tqVectorScalars, z)}},
    };
    for (const Result& r : results) {
        const tqhost::Declaration* d = host().declaration(r.shader);
        ASSERT_NE(nullptr, d);
        // A record result must be a structure with its fields in the declared order at the C
        // offsets; a count mismatch stops that shader's check before any field is indexed.
        ASSERT_EQ(Kind::Struct, d->result.kind) << r.shader;
        EXPECT_EQ(r.size, d->result.size) << r.shader;
        ASSERT_EQ(r.fields.size(), d->result.fields->size()) << r.shader;
        for (size_t i = 0; i < r.fields.size(); ++i) {
            EXPECT_EQ(r.fields[i].first, (*d->result.fields)[i].name) << r.shader;
            EXPECT_EQ(r.fields[i].second, (*d->result.fields)[i].offset) << r.shader;
        }
    }
}

// Parameters are filled in declaration order from `in` (one value per
// scalar, integer or boolean, three per vector, four per colour); the result
// is compared word by word: floats bit-exact, integers and booleans exactly.
TEST_F(Conversion, Rules) {
    // For tqColor2Scalar_v1, colour {1, 2, 3, 4} with weight {1, 1, 1, 1} gives 1 + 2 + 3 + 4 =
    // 10, and colour {0, 0, 0, 0.5} with weight {0, 0, 0, 2} gives 0.5 x 2 = 1, so alpha is
    // weighted too. For tqScalar2Integer_v1, 2147483520 is the largest float below 2^31 and
    // converts as is, while 2147483648 gives the lowest integer.
    struct Row {
        const char* shader;
        // Doubles carry every value a row needs, including -0.0, NaN and the lowest int; each is
        // narrowed to float or int as its parameter is filled.
        std::vector<double> in;
        std::vector<double> expected;
    } rows[] = {
        {"tqColor2Vector_v1", {0.1, 0.2, 0.3, 0.4}, {0.1, 0.2, 0.3}},
        {"tqVector2Color_v1", {0.2, 0.4, 0.6}, {0.2, 0.4, 0.6, 1.0}},
        {"tqColor2Scalars_v1", {0.1, -0.0, kNaN, 4}, {0.1, -0.0, kNaN, 4}},
        {"tqScalars2Color_v1", {1, -0.0, kNaN, 4}, {1, -0.0, kNaN, 4}},
        {"tqVector2Scalars_v1", {-0.0, 5, kInf}, {-0.0, 5, kInf}},
        {"tqScalars2Vector_v1", {-0.0, 5, kNaN}, {-0.0, 5, kNaN}},
        {"tqScalar2Vector_v1", {-0.0}, {-0.0, -0.0, -0.0}},
        {"tqScalar2Color_v1", {0.25}, {0.25, 0.25, 0.25, 0.25}},
        {"tqScalar2Color_v1", {kNaN}, {kNaN, kNaN, kNaN, kNaN}},

        // Weighted sums, alpha included, left to right in single precision.
        {"tqColor2Scalar_v1", {1, 2, 3, 4, 1, 1, 1, 1}, {10}},
        {"tqColor2Scalar_v1", {0.1, 0.2, 0.3, 0.4, 0, 1, 0, 0}, {0.2}},
        {"tqColor2Scalar_v1", {0, 0, 0, 0.5, 0, 0, 0, 2}, {1}},
        // Each product rounded before the sum: a fused multiply-add leaves 2^-46.
        {"tqVector2Scalar_v1", {k1u, -k1u, 0, k1u, k1u, 0}, {0}},
        {"tqColor2Scalar_v1", {0, 0, k1u, -k1u, 0, 0, k1u, k1u}, {0}},
        // Each partial sum rounded to float: in double the result is 1.25 * 2^-22.
        {"tqVector2Scalar_v1", {k1u, std::ldexp(1.0, -12), -1, k1u, std::ldexp(1.0, -12), 1}, {std::ldexp(1.0, -22)}},
        {"tqColor2Scalar_v1", {k1u, std::ldexp(1.0, -12), -1, 0, k1u, std::ldexp(1.0, -12), 1, 0},
         {std::ldexp(1.0, -22)}},
        {"tqVector2Scalar_v1", {kInf, 0, 0, 0, 1, 1}, {kNaN}},

        {"tqScalar2Boolean_v1", {kNaN}, {1}},
        {"tqScalar2Boolean_v1", {-0.0}, {0}},
        {"tqScalar2Boolean_v1", {1e-45}, {1}},
        {"tqBoolean2Scalar_v1", {7}, {1.0}},
        {"tqBoolean2Scalar_v1", {-1}, {1.0}},
        {"tqBoolean2Scalar_v1", {0}, {0.0}},
        {"tqColor2Boolean_v1", {0, 0, 0, 0.5}, {1}},
        {"tqColor2Boolean_v1", {-0.0, 0, 0, 0}, {0}},
        {"tqColor2Boolean_v1", {0, kNaN, 0, 0}, {1}},
        {"tqBoolean2Color_v1", {2}, {1, 1, 1, 1}},
        {"tqBoolean2Color_v1", {0}, {0, 0, 0, 0}},
        {"tqVector2Boolean_v1", {0, -0.0, 0}, {0}},
        {"tqVector2Boolean_v1", {0, 0, -1e-45}, {1}},
        {"tqBoolean2Vector_v1", {-1}, {1, 1, 1}},
        {"tqBoolean2Vector_v1", {0}, {0, 0, 0}},

        // The 32 bits pass unchanged.
        {"tqInteger2Boolean_v1", {7}, {7}},
        {"tqInteger2Boolean_v1", {-1}, {-1}},
        {"tqBoolean2Integer_v1", {5}, {5}},
        {"tqBoolean2Integer_v1", {double(kLowest)}, {double(kLowest)}},

        // Nearest float, ties to even.
        {"tqInteger2Scalar_v1", {16777217}, {16777216}},
        {"tqInteger2Scalar_v1", {16777219}, {16777220}},
        {"tqInteger2Scalar_v1", {-7}, {-7}},
        {"tqInteger2Scalar_v1", {2147483647}, {2147483648.0}},
        {"tqInteger2Vector_v1", {3}, {3, 3, 3}},
        {"tqInteger2Color_v1", {-16777217}, {-16777216, -16777216, -16777216, -16777216}},

        // Truncation; NaN and values outside the 32-bit range give the lowest integer.
        {"tqScalar2Integer_v1", {2.9}, {2}},
        {"tqScalar2Integer_v1", {-2.9}, {-2}},
        {"tqScalar2Integer_v1", {-0.5}, {0}},
        {"tqScalar2Integer_v1", {3.0e9}, {double(kLowest)}},
        {"tqScalar2Integer_v1", {-3.0e9}, {double(kLowest)}},
        {"tqScalar2Integer_v1", {kNaN}, {double(kLowest)}},
        {"tqScalar2Integer_v1", {kInf}, {double(kLowest)}},
        {"tqScalar2Integer_v1", {-kInf}, {double(kLowest)}},
        {"tqScalar2Integer_v1", {2147483648.0}, {double(kLowest)}},
        {"tqScalar2Integer_v1", {2147483520.0}, {2147483520.0}},
        {"tqScalar2Integer_v1", {-2147483648.0}, {double(kLowest)}},
        {"tqScalar2Integer_v1", {16777217}, {16777216}},
        {"tqVector2Integer_v1", {1.5, 2, 0.5, 1, 1, 1}, {4}},
        {"tqVector2Integer_v1", {-1.5, 7, 7, 1, 0, 0}, {-1}},
        {"tqVector2Integer_v1", {1e9, 1e9, 1e9, 1, 1, 1}, {double(kLowest)}},
        {"tqVector2Integer_v1", {1, 1, 1, kNaN, 0, 0}, {double(kLowest)}},
        {"tqColor2Integer_v1", {1, 2, 3, 4, 0.5, 0.5, 0.5, 0.5}, {5}},
        {"tqColor2Integer_v1", {0.9, 0, 0, 0.9, 1, 1, 1, 1}, {1}},
        {"tqColor2Integer_v1", {0, 0, k1u, -k1u, 0, 0, k1u, k1u}, {0}},
        {"tqColor2Integer_v1", {3e9, 0, 0, 0, -1, 0, 0, 0}, {double(kLowest)}},
    };
    // Each row creates its own node, so n gives every node a distinct name.
    int n = 0;
    for (const Row& row : rows) {
        std::string name = "convert" + std::to_string(n++);
        SCOPED_TRACE(std::string(row.shader) + " (" + name + ")");
        auto& node = host().create(row.shader, name);
        size_t next = 0;
        // Past the end of in, take gives 0 instead of reading out of range; the assertion after
        // the loop still fails such a row.
        auto take = [&]() { return next < row.in.size() ? row.in[next++] : 0.0; };
        for (const tqhost::Field& f : node.decl().params) {
            switch (f.type.kind) {
            case Kind::Scalar: node.setScalar(f.name, float(take())); break;
            case Kind::Integer:
            // Booleans are set as integers, so the shader sees 7 or -1 as given rather than only 0
            // or 1.
            case Kind::Boolean: node.setInteger(f.name, int(take())); break;
            case Kind::Vector: {
                float x = float(take()), y = float(take()), z = float(take());
                node.setVector(f.name, {x, y, z});
                break;
            }
            case Kind::Color: {
                float r = float(take()), g = float(take()), b = float(take()), a = float(take());
                node.setColor(f.name, {r, g, b, a});
                break;
            }
            // FAIL returns from the test, so a parameter of any other kind ends it.
            default: FAIL() << "unexpected parameter type";
            }
        }
        ASSERT_EQ(row.in.size(), next);

        const tqhost::Type& result = node.decl().result;
        // Each expected word is 4 bytes; no row expects more than four words, which is the 16
        // bytes of out.
        ASSERT_EQ(row.expected.size() * 4, result.size);
        tqhost::SampleState s;
        host().beginRender(s.get());
        unsigned char out[16];
        // Filling out with the sentinel first means a word the shader does not write holds the
        // sentinel's bytes rather than leftover memory.
        std::memset(out, tqhost::kSentinelByte, sizeof out);
        EXPECT_EQ(miTRUE, host().call(node, out, s.get()));
        host().endRender(s.get());
        // Integer and boolean words are compared as int. Float words go through sameFloat because
        // rows expect NaN, which == never matches, and -0.0, which == cannot tell from 0.
        bool integral = result.kind == Kind::Integer || result.kind == Kind::Boolean;
        for (size_t i = 0; i < row.expected.size(); ++i) {
            if (integral) {
                int got;
                // memcpy reads each 4-byte word from the byte buffer without reinterpreting its
                // pointer.
                std::memcpy(&got, out + 4 * i, 4);
                EXPECT_EQ(int(row.expected[i]), got);
            } else {
                float got;
                std::memcpy(&got, out + 4 * i, 4);
                EXPECT_TRUE(tqtest::sameFloat(float(row.expected[i]), got))
                    << "word " << i << ": expected " << float(row.expected[i]) << ", got " << got;
            }
        }
    }
}

}  // namespace
