// State query nodes against states with distinctive field values.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "fixture.h"
#include "utilnodes/state.h"

namespace {
using tqtest::HostTest;

class StateQuery : public HostTest {};

// Says which of the three result fields of a row expectRow reads; the other two stay unused
// placeholders.
enum class R { Vector, Scalar, Integer };

struct Row {
    const char* shader;
    R kind;
    miVector vector;  // Vector rows
    float scalar;     // Scalar rows
    int integer;      // Integer rows
};

// Float infinity, which tqStateDist_v1 gives when the double ray length lies beyond the float
// range.
constexpr float kInf = HUGE_VALF;

// A state whose every field read by the queries holds its own value.
void distinctive(tqhost::SampleState& s) {
    // Each field gets a value that no other field has and that survives only an exact read: a
    // signed zero in a direction, a resolution that float cannot hold, a label with only the top
    // bit set, and a ray length too large for float.
    miState& st = s.state;
    s.camera.xResolution = 16777217;  // 2^24 + 1
    s.camera.yResolution = -3;
    st.rasterX = 12.5f;
    st.rasterY = 7.25f;
    st.rayType = -1;
    st.normalInverted = 7;
    st.reflectionLevel = 3;
    st.refractionLevel = -2;
    st.rayOrigin = {1.0f, 2.0f, 3.0f};
    st.rayDirection = {0.0f, -0.0f, -1.0f};
    st.rayLength = 1e39;
    st.sampleTime = 0.375f;
    st.objectLabel = 0x80000000u;
    st.instanceTag = 16777217u;
    st.point = {-4.0f, 5.5f, 6.0f};
    st.normal = {0.6f, 0.0f, -0.8f};
    st.geometricNormal = {-0.0f, 1.0f, 0.0f};
    st.motion = {7.0f, 8.0f, 9.5f};
    st.dotND = -0.25f;
    // With no texture spaces set, tqStateTextureCoord_v1 is expected to give the zero vector.
    s.setTextureCoords({});
}

void expectRow(const Row& row, const unsigned char* result) {
    switch (row.kind) {
    // memcpy reads the bytes without aliasing or alignment concerns, since the buffer is plain
    // bytes.
    case R::Vector: {
        miVector v;
        std::memcpy(&v, result, sizeof v);
        EXPECT_TRUE(tqtest::sameVector(row.vector, v)) << row.shader;
        break;
    }
    case R::Scalar: {
        float f;
        std::memcpy(&f, result, 4);
        EXPECT_TRUE(tqtest::sameFloat(row.scalar, f)) << row.shader << ": " << f;
        break;
    }
    case R::Integer: {
        int i;
        std::memcpy(&i, result, 4);
        EXPECT_EQ(row.integer, i) << row.shader;
        break;
    }
    }
}

// Creates every instance before beginRender and calls each one once between beginRender and
// endRender.
void runRows(tqhost::Host& h, const std::vector<Row>& rows, tqhost::SampleState& s) {
    std::vector<tqhost::Instance*> instances;
    // The index suffix keeps instance names unique, so one table can name the same shader twice.
    for (const Row& row : rows) instances.push_back(&h.create(row.shader, std::string(row.shader) + "#" +
                                                                               std::to_string(instances.size())));
    h.beginRender(s.get());
    for (size_t k = 0; k < rows.size(); ++k) {
        // The 16-byte buffer is larger than the largest result, a 12-byte vector. The sentinel
        // fill lets the check below catch any write past the result.
        unsigned char result[16];
        std::memset(result, tqhost::kSentinelByte, sizeof result);
        EXPECT_EQ(miTRUE, h.call(*instances[k], result, s.get())) << rows[k].shader;
        expectRow(rows[k], result);
        // Nothing past the result's own size is written.
        size_t size = rows[k].kind == R::Vector ? 12 : 4;
        EXPECT_TRUE(tqhost::isSentinel(result + size, sizeof result - size)) << rows[k].shader;
    }
    h.endRender(s.get());
}

TEST_F(StateQuery, EveryShaderReadsItsField) {
    const std::vector<Row> rows = {
        {"tqStateRasterPos_v1", R::Vector, {12.5f, 7.25f, 0.0f}, 0, 0},
        {"tqStateOrg_v1", R::Vector, {1.0f, 2.0f, 3.0f}, 0, 0},
        {"tqStateDir_v1", R::Vector, {0.0f, -0.0f, -1.0f}, 0, 0},
        {"tqStatePoint_v1", R::Vector, {-4.0f, 5.5f, 6.0f}, 0, 0},
        {"tqStateNormal_v1", R::Vector, {0.6f, 0.0f, -0.8f}, 0, 0},
        {"tqStateGeometricNormal_v1", R::Vector, {-0.0f, 1.0f, 0.0f}, 0, 0},
        {"tqStateMotion_v1", R::Vector, {7.0f, 8.0f, 9.5f}, 0, 0},
        {"tqStateRasterX_v1", R::Scalar, {}, 12.5f, 0},
        {"tqStateRasterY_v1", R::Scalar, {}, 7.25f, 0},
        {"tqStateRasterWidth_v1", R::Scalar, {}, 16777216.0f, 0},
        {"tqStateRasterHeight_v1", R::Scalar, {}, -3.0f, 0},
        {"tqStateDist_v1", R::Scalar, {}, kInf, 0},
        {"tqStateTime_v1", R::Scalar, {}, 0.375f, 0},
        {"tqStateDotND_v1", R::Scalar, {}, -0.25f, 0},
        {"tqStateInvNormal_v1", R::Integer, {}, 0, 1},
        {"tqStateReflectionLevel_v1", R::Integer, {}, 0, 3},
        {"tqStateRefractionLevel_v1", R::Integer, {}, 0, -2},
        {"tqStateLabel_v1", R::Integer, {}, 0, INT32_MIN},
        {"tqStateInstance_v1", R::Integer, {}, 0, 16777217},
        {"tqStateRayType_v1", R::Integer, {}, 0, -1},
        {"tqStateReflectionLevelScalar_v1", R::Scalar, {}, 3.0f, 0},
        {"tqStateRefractionLevelScalar_v1", R::Scalar, {}, -2.0f, 0},
        {"tqStateLabelScalar_v1", R::Scalar, {}, 2147483648.0f, 0},
        {"tqStateInstanceScalar_v1", R::Scalar, {}, 16777216.0f, 0},
        {"tqStateRayTypeScalar_v1", R::Scalar, {}, 4294967296.0f, 0},
        {"tqStateTextureCoord_v1", R::Vector, {0.0f, 0.0f, 0.0f}, 0, 0},
    };
    // Guards against a row being dropped from the table without notice.
    ASSERT_EQ(26u, rows.size());
    tqhost::SampleState s;
    distinctive(s);
    runRows(host(), rows, s);
    // The queries read no parameters and log nothing.
    EXPECT_TRUE(evaluated().empty());
    EXPECT_EQ(0u, host().log().lines().size());
}

TEST_F(StateQuery, BoundaryValues) {
    // Texture space 0 with a third coordinate; inverted flag 0; ray lengths
    // at the edge of the float range.
    tqhost::SampleState s;
    distinctive(s);
    // Only space 0 is read: its third coordinate 9 comes back as 0, and the second space is
    // ignored.
    s.setTextureCoords({{0.25f, -0.5f, 9.0f}, {1.0f, 1.0f, 1.0f}});
    // A zero flag stays 0; the nonzero 7 in distinctive gives 1.
    s.state.normalInverted = 0;
    // A negative length beyond the float range gives negative infinity.
    s.state.rayLength = -1e39;
    const std::vector<Row> rows = {
        {"tqStateTextureCoord_v1", R::Vector, {0.25f, -0.5f, 0.0f}, 0, 0},
        {"tqStateInvNormal_v1", R::Integer, {}, 0, 0},
        {"tqStateDist_v1", R::Scalar, {}, -kInf, 0},
    };
    runRows(host(), rows, s);

    struct Length {
        double length;
        float expected;
    };
    const Length lengths[] = {
        {3.4028235e38, FLT_MAX},                      // rounds down to the largest float
        {0x1.fffffefffffffp127, FLT_MAX},             // just below the halfway point
        {0x1.ffffffp127, kInf},                       // halfway rounds to infinity
        {0.1, 0.1f},
        {-0.0, -0.0f},
        {std::nan(""), std::nanf("")},
    };
    for (const Length& l : lengths) {
        // Reset clears the previous loop pass's instance, so each run can reuse the name
        // "tqStateDist_v1#0".
        host().reset();
        s.state.rayLength = l.length;
        runRows(host(), {{"tqStateDist_v1", R::Scalar, {}, l.expected, 0}}, s);
    }
}

TEST_F(StateQuery, WithoutACameraRecordTheResolutionIsZero) {
    tqhost::SampleState s;
    distinctive(s);
    // With no camera record, width and height are 0 rather than the resolution set in distinctive.
    s.state.camera = nullptr;
    runRows(host(),
            {{"tqStateRasterWidth_v1", R::Scalar, {}, 0.0f, 0}, {"tqStateRasterHeight_v1", R::Scalar, {}, 0.0f, 0}}, s);
}

TEST_F(StateQuery, DeclarationsMatchTheRecord) {
    static const char* names[] = {"tqStateRasterPos_v1", "tqStateDist_v1", "tqStateInstance_v1",
                                  "tqStateTextureCoord_v1"};
    // Each declaration is compared with an empty record: size zero and no fields.
    for (const char* n : names) EXPECT_TRUE(tqtest::layoutMatches(n, 0, {})) << n;
}

}  // namespace
