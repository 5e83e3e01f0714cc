// Evaluation order of the channel, conversion and selection nodes: every
// parameter connected to a host shader that leaves a trace, so that the
// trace shows what each node evaluates, in which order, and what it skips.
#include <map>
#include <sstream>

#include "fixture.h"

namespace {
using tqtest::HostTest;
using tqhost::Kind;

// Fixture that connects every parameter to a constant shader named after the parameter's path.
// That naming is what lets the list of shaders that ran be compared with the list of evaluated
// fields.
class EvaluationOrder : public HostTest {
protected:
    // Connects every parameter of `node` (every element of an array) to a
    // constant named after it: integers, booleans and tags give `words[name]`
    // (0 when absent), scalars `scalars[name]` (0.5 when absent).
    void connectAll(tqhost::Instance& node, const std::map<std::string, int>& words,
                    const std::map<std::string, float>& scalars) {
        for (const tqhost::Field& f : node.decl().params) {
            if (f.type.kind == Kind::Array) {
                int n;
                // The element count is read as a 4-byte int from the node record, so setArray must
                // have run before this; a count of 0 connects no elements.
                std::memcpy(&n, node.record() + f.countOffset(), 4);
                for (int k = 0; k < n; ++k) {
                    std::string path = f.name + "[" + std::to_string(k) + "]";
                    // Each element gets its own constant, named for example values[1], so the
                    // trace tells which element was read.
                    node.connect(path, constantOf(path, *f.type.element, words, scalars));
                }
                continue;
            }
            node.connect(f.name, constantOf(f.name, f.type, words, scalars));
        }
    }

    // Builds the constant for one parameter; the 16-byte buffer holds the largest value, up to
    // four floats.
    tqhost::Instance& constantOf(const std::string& name, const tqhost::Type& type,
                                 const std::map<std::string, int>& words,
                                 const std::map<std::string, float>& scalars) {
        unsigned char value[16] = {};
        if (type.kind == Kind::Scalar) {
            auto it = scalars.find(name);
            float v = it == scalars.end() ? 0.5f : it->second;
            std::memcpy(value, &v, 4);
        } else if (type.kind == Kind::Integer || type.kind == Kind::Boolean || type.kind == Kind::Tag) {
            auto it = words.find(name);
            int v = it == words.end() ? 0 : it->second;
            std::memcpy(value, &v, 4);
        } else {
            const float v[4] = {0.25f, 0.5f, 0.75f, 1.0f};
            // Vectors and colours get (0.25, 0.5, 0.75, 1.0), copying type.size bytes, so a vector
            // takes the first three.
            std::memcpy(value, v, type.size);
        }
        return constant(name, type, value);
    }

    static std::string joined(const std::vector<std::string>& names, const std::string& prefix) {
        std::string out;
        for (const std::string& n : names) {
            // rfind at position 0 is a starts-with test: "node.index" with the prefix "node."
            // gives "index", and names without the prefix are skipped.
            if (n.rfind(prefix, 0) != 0) continue;
            if (!out.empty()) out += ' ';
            out += n.substr(prefix.size());
        }
        return out;
    }
};

// Each row evaluates the node once with every field connected. Only enabled channels evaluate
// their set value, while copy nodes always evaluate source. A colour clamp evaluates minAlpha or
// maxAlpha only when the matching UseAlpha word is 0. Select nodes read start and count at init,
// then the index and just one element. With a count of 0, or a count overwritten to -2, they read
// nothing and return false. Index 0 and index 9, on start 2 with three elements, pick values[0]
// and values[2].
TEST_F(EvaluationOrder, EveryParameterConnected) {
    struct Row {
        const char* shader;
        int count, minStart;   // array extent, when the shader has one
        int rawCount;          // written over the count after connecting, when not 99
        std::map<std::string, int> words;
        std::map<std::string, float> scalars;
        miBoolean returned;
        const char* init;      // fields evaluated by the instance init
        const char* call;      // fields evaluated by one call; each connected one runs its shader
    } rows[] = {
        {"tqSelectScalar_v1", 3, 1, 99, {}, {{"index", 1.5f}}, miTRUE, "i_values n_values", "index values[1]"},
        {"tqSelectScalar_v1", 3, 2, 99, {}, {{"index", 0.0f}}, miTRUE, "i_values n_values", "index values[0]"},
        {"tqSelectVector_v1", 3, 2, 99, {}, {{"index", 9.0f}}, miTRUE, "i_values n_values", "index values[2]"},
        {"tqSelectColor_v1", 0, 1, 99, {}, {}, miFALSE, "i_values n_values", ""},
        {"tqSelectColor_v1", 2, 1, -2, {}, {}, miFALSE, "i_values n_values", ""},
        {"tqSetChannelVector_v1", 0, 0, 99, {{"yEnable", 1}}, {}, miTRUE, "",
         "input xEnable yEnable y zEnable"},
        {"tqSetChannelColor_v1", 0, 0, 99, {}, {}, miTRUE, "", "input rEnable gEnable bEnable aEnable"},
        {"tqSetChannelColor_v1", 0, 0, 99, {{"rEnable", 2}, {"aEnable", -1}}, {}, miTRUE, "",
         "input rEnable r gEnable bEnable aEnable a"},
        {"tqCopyChannelVector_v1", 0, 0, 99, {}, {}, miTRUE, "", "input source xEnable yEnable zEnable"},
        {"tqCopyChannelColor_v1", 0, 0, 99, {{"gEnable", 1}}, {}, miTRUE, "",
         "input source rEnable gEnable bEnable aEnable"},
        {"tqClampVector_v2", 0, 0, 99, {}, {}, miTRUE, "", "input min max xEnable yEnable zEnable"},
        {"tqClampColor_v3", 0, 0, 99, {{"maxUseAlpha", 1}}, {}, miTRUE, "",
         "input min max minUseAlpha maxUseAlpha minAlpha rEnable gEnable bEnable aEnable"},
        {"tqClampColor_v3", 0, 0, 99, {{"minUseAlpha", 1}, {"maxUseAlpha", 0}}, {}, miTRUE, "",
         "input min max minUseAlpha maxUseAlpha maxAlpha rEnable gEnable bEnable aEnable"},
        {"tqReorderColor_v1", 0, 0, 99, {}, {}, miTRUE, "", "input order"},
        {"tqReorderVector_v1", 0, 0, 99, {}, {}, miTRUE, "", "input order"},
        {"tqColor2Integer_v1", 0, 0, 99, {}, {}, miTRUE, "", "input weight"},
        {"tqVector2Scalar_v1", 0, 0, 99, {}, {}, miTRUE, "", "input weight"},
        {"tqScalars2Color_v1", 0, 0, 99, {}, {}, miTRUE, "", "r g b a"},
        {"tqScalars2Vector_v1", 0, 0, 99, {}, {}, miTRUE, "", "x y z"},
        {"tqBoolean2Integer_v1", 0, 0, 99, {}, {}, miTRUE, "", "input"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.shader) + ", call " + row.call);
        // Every row names its node "node", so the host is reset first.
        host().reset();
        host().setTracing(true);
        auto& node = host().create(row.shader, "node");
        if (node.decl().param("values")) node.setArray("values", row.count, row.minStart);
        connectAll(node, row.words, row.scalars);
        if (row.rawCount != 99) {
            int raw = row.rawCount;
            // Overwrites the count after connectAll used the original one, so the node is called
            // with a count (-2) that its connections do not match.
            std::memcpy(node.record() + node.offsetOf("values") + 4, &raw, 4);
        }
        tqhost::SampleState s;
        host().beginRender(s.get());
        // beginRender runs the instance init, whose evaluations are checked here before the trace
        // is cleared for the call.
        EXPECT_EQ(row.init, joined(evaluated(), "node."));
        tqhost::Host::trace().clear();
        unsigned char result[16];
        // A call that returns false must leave these sentinel bytes untouched, as checked below.
        std::memset(result, tqhost::kSentinelByte, sizeof result);
        EXPECT_EQ(row.returned, host().call(node, result, s.get()));
        host().endRender(s.get());
        EXPECT_EQ(row.call, joined(evaluated(), "node."));
        // The node itself, then exactly the shaders of the fields it evaluated.
        std::vector<std::string> ran = this->ran();
        // The run list starts with the node itself, followed by the constant shaders. Each shader
        // is named after the field that triggered it, so joining with an empty prefix must spell
        // the same list as the evaluated fields.
        ASSERT_FALSE(ran.empty());
        EXPECT_EQ("node", ran.front());
        ran.erase(ran.begin());
        EXPECT_EQ(row.call, joined(ran, ""));
        if (!row.returned) {
            EXPECT_TRUE(tqhost::isSentinel(result, sizeof result));
        }
        EXPECT_EQ(0, host().db().totalPins());
        // The whole evaluation must also pass without a single warning.
        EXPECT_EQ(0u, host().log().count(tqhost::Level::Warning));
    }
}

}  // namespace
