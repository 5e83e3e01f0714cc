// Area light set-up: which records it edits, its messages, the 16-bit cut of
// the sample counts, and a light it turns into an object area light sampled
// on that object.
#include <cmath>

#include "fixture.h"
#include "core/lights.h"
#include "core/sceneedit.h"
#include "render/scene.h"
#include "utilnodes/geometry.h"

namespace {

using tqhost::Level;

// Every Info message that the set-up shader's init logs starts with this text, so each expected
// message below is built as kPrefix plus its own text.
const std::string kPrefix = "tqGeomSetAreaLightType_v1::init - ";

// Each test starts from a host holding a white lamp shader, a light "key" whose instance lifts it
// by 2 along y, and an instance "ball:inst" whose item is the string "ball";
// ChecksMessagesAndEvaluationOrder reruns this SetUp after each host().reset() so every row starts
// from these records.
class AreaLightSetUp : public tqtest::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        tqhost::Declaration d;
        d.name = "light:white";
        d.result = tqhost::Type::color();
        // The lamp builtin records the ray origin of every call before returning white, so
        // ObjectAreaLightSamplesItsObject can check where the light was sampled.
        lamp = &host().create(host().addBuiltin(d, [this](void* r, miState* s, void*) {
            origins.push_back(s->rayOrigin);
            *static_cast<miColor*>(r) = miColor{1, 1, 1, 1};
            return miTRUE;
        }), "lamp");
        tqhost::LightDesc desc;
        desc.name = "key";
        desc.light.origin = {0, 4, 0};
        // A light starts at 1 × 1 samples; rows whose set-up refuses expect both counts still to
        // be 1 afterwards.
        desc.light.samplesU = desc.light.samplesV = 1;
        desc.shader = lamp;
        // Element 13 of the matrix is set to 2, and the tests expect globalToLocal[13] to be -2 on
        // the light's instance unless the set-up turns it into an object area light.
        desc.localToGlobal[13] = 2;  // moved up by its instance
        light = tqtest::world().lights.add(desc);
        miInstance obj{};
        obj.item = host().db().addString("ball");
        object = host().db().addInstance(obj, "ball:inst");
    }
    tqhost::Instance& setUp(miTag areaLight, int type, miTag source, int su, int sv) {
        auto& i = host().create("tqGeomSetAreaLightType_v1", "setup");
        i.setTag("areaLight", areaLight);
        i.setInteger("areaLightType", type);
        i.setTag("objectSource", source);
        i.setInteger("samplesU", su);
        i.setInteger("samplesV", sv);
        return i;
    }
    // Goes from the light's instance record to its item tag, which holds the miLight record that
    // the set-up edits.
    const miLight& lightRecord() {
        return *static_cast<const miLight*>(host().db().peek(instanceRecord().item));
    }
    const miInstance& instanceRecord() { return *static_cast<const miInstance*>(host().db().peek(light)); }

    tqhost::Instance* lamp = nullptr;
    // light is the tag of the light's instance (instanceRecord reads it as an miInstance), and
    // object is the ball's instance.
    miTag light = 0, object = 0;
    std::vector<miVector> origins;
};

// Checks that the C record's size and field offsets agree with the shader's declaration in order,
// so the shader reads its parameters where the host writes them.
TEST_F(AreaLightSetUp, RecordLayoutMatchesTheDeclaration) {
    EXPECT_TRUE(tqtest::layoutMatches("tqGeomSetAreaLightType_v1", sizeof(_tqGeomSetAreaLightType_v1Params),
                                      {TQ_FIELD(_tqGeomSetAreaLightType_v1Params, areaLight),
                                       TQ_FIELD(_tqGeomSetAreaLightType_v1Params, areaLightType),
                                       TQ_FIELD(_tqGeomSetAreaLightType_v1Params, objectSource),
                                       TQ_FIELD(_tqGeomSetAreaLightType_v1Params, samplesU),
                                       TQ_FIELD(_tqGeomSetAreaLightType_v1Params, samplesV)}));
}

// Each row gives the type, which tag goes into areaLight and objectSource, the Info messages
// expected, the parameters evaluated in order, and the light's areaType afterwards.
TEST_F(AreaLightSetUp, ChecksMessagesAndEvaluationOrder) {
    const std::string sampling = kPrefix + "setting area light Sampling to 3 4\n";
    miTag objectInstance = 0, notInstance = 0;  // filled below, after the records exist
    struct Row {
        const char* what;
        int type;
        int areaLight;  // 0 none, 1 the light, 2 a string, 3 an object instance
        int source;     // 0 none, 1 the object, 2 a string
        std::vector<std::string> messages, evaluated;
        // 0 means the light record is unchanged; type 0 turns it into 5 (object) and type 1 into 6
        // (user), while types 2 and -1 stop after reading areaLightType, with no message.
        int areaType;  // of the light afterwards
    } rows[] = {
        {"type 2", 2, 1, 1, {}, {"areaLightType"}, 0},
        {"type -1", -1, 1, 1, {}, {"areaLightType"}, 0},
        {"no light", 0, 0, 1,
         {kPrefix + "no light specified through areaLight parameter. Doing nothing\n"},
         {"areaLightType", "areaLight", "samplesU", "samplesV"}, 0},
        {"a string", 0, 2, 1,
         {kPrefix + "object connected to areaLight parameter is not an instance of a light. Doing nothing 1\n"},
         {"areaLightType", "areaLight", "samplesU", "samplesV"}, 0},
        {"an object instance", 1, 3, 1,
         {kPrefix + "object connected to areaLight parameter is not an instance of a light. Doing nothing 2\n"},
         {"areaLightType", "areaLight", "samplesU", "samplesV"}, 0},
        {"object, null source", 0, 1, 0,
         {kPrefix + "setting area light type to Object\n", sampling,
          kPrefix + "object connected to objectSource parameter is null. Doing nothing 2\n"},
         {"areaLightType", "areaLight", "samplesU", "samplesV", "objectSource"}, 0},
        {"object, string source", 0, 1, 2,
         {kPrefix + "setting area light type to Object\n", sampling,
          kPrefix + "object connected to objectSource parameter is not an instance. Doing nothing 2\n"},
         {"areaLightType", "areaLight", "samplesU", "samplesV", "objectSource"}, 0},
        {"object", 0, 1, 1, {kPrefix + "setting area light type to Object\n", sampling},
         {"areaLightType", "areaLight", "samplesU", "samplesV", "objectSource"}, 5},
        {"user", 1, 1, 1, {kPrefix + "setting area light type to User\n", sampling},
         {"areaLightType", "areaLight", "samplesU", "samplesV"}, 6},
    };
    // The host is reset and the fixture rebuilt for each row, so every row starts from a fresh
    // light; its tags are new each time, which is why objectInstance and notInstance are read only
    // after SetUp.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        host().reset();
        SetUp();
        objectInstance = object;
        notInstance = host().db().addString("text");
        // r.areaLight and r.source index these arrays, so index 0 gives a null tag, and the string
        // tag stands for a record that is not an instance.
        const miTag lights[] = {0, light, notInstance, objectInstance};
        const miTag sources[] = {0, objectInstance, notInstance};
        setUp(lights[r.areaLight], r.type, sources[r.source], 3, 4);
        // The trace is cleared after the instance is created, so evaluated() shows only what init
        // evaluates during beginRender.
        tqhost::Host::trace().clear();
        host().beginRender();
        EXPECT_EQ(r.messages, host().log().texts(Level::Info));
        std::vector<std::string> expected;
        for (const std::string& f : r.evaluated) expected.push_back("setup." + f);
        EXPECT_EQ(expected, evaluated());
        EXPECT_EQ(r.areaType, lightRecord().areaType);
        // A check that fails leaves the light as it was: counts 1, no object.
        EXPECT_EQ(r.areaType ? 3 : 1, lightRecord().samplesU);
        EXPECT_EQ(r.areaType ? 4 : 1, lightRecord().samplesV);
        // Only an object area light (type 5) gets the source instance as its area object; every
        // other row leaves it null.
        EXPECT_EQ(r.areaType == 5 ? objectInstance : miNULLTAG, lightRecord().areaObject);
        // Every row must close all the records it opened for editing and cause no edit errors,
        // even when the set-up refuses.
        EXPECT_TRUE(tqtest::world().edits.openTags().empty());
        EXPECT_TRUE(tqtest::world().edits.errors().empty());
        // Only an object area light loses the instance's transform.
        EXPECT_EQ(r.areaType == 5 ? 0.0f : 2.0f, instanceRecord().localToGlobal[13]);
        // -2 is the inverse of the +2 translation, so the set-up leaves both matrices untouched
        // unless it makes an object area light, which sets both to 0 at this element.
        EXPECT_EQ(r.areaType == 5 ? 0.0f : -2.0f, instanceRecord().globalToLocal[13]);
        host().endRender();
    }
}

// The message repeats the counts as given, but the record keeps only their low 16 bits as signed
// values: 70000 − 65536 = 4464, and 40000 − 65536 = −25536. The message is at(1) because at(0) is
// the "type to User" line.
TEST_F(AreaLightSetUp, SampleCountsKeepTheirLow16Bits) {
    setUp(light, 1, object, 70000, 40000);
    host().beginRender();
    EXPECT_EQ(kPrefix + "setting area light Sampling to 70000 40000\n", host().log().texts(Level::Info).at(1));
    EXPECT_EQ(4464, lightRecord().samplesU);
    EXPECT_EQ(-25536, lightRecord().samplesV);
    // Type 1 gives a user area light, so the object passed as source is not stored.
    EXPECT_EQ(6, lightRecord().areaType);
    EXPECT_EQ(0u, lightRecord().areaObject);
}

// Installs a sphere of radius 0.5 at (0, 3, 0), shaded by the lamp and bound to the ball instance,
// so sampling the light can be seen on that surface.
TEST_F(AreaLightSetUp, ObjectAreaLightSamplesItsObject) {
    tqhost::Scene scene;
    tqhost::SceneObject ball;
    ball.name = "ball";
    ball.centre = {0, 3, 0};
    ball.radius = 0.5f;
    ball.material = lamp;
    ball.instance = object;
    scene.objects.push_back(ball);
    scene.install(host());
    // Type 0 with 3 × 2 samples: the light is expected to deliver 3 × 2 = 6 samples.
    setUp(light, 0, object, 3, 2);
    host().beginRender();
    EXPECT_EQ(object, lightRecord().areaObject);
    // An object area light has its instance transform replaced by the identity, in both
    // directions.
    miMatrix identity;
    tqhost::identityMatrix(identity);
    for (int k = 0; k < 16; ++k) {
        EXPECT_EQ(identity[k], instanceRecord().localToGlobal[k]);
        EXPECT_EQ(identity[k], instanceRecord().globalToLocal[k]);
    }
    tqhost::SampleState s;
    s->point = {0, 0, 0};
    s->normal = {0, 1, 0};
    miColor c;
    miInteger count = 0;
    int delivered = 0;
    while (mi_sample_light(&c, nullptr, nullptr, s.get(), light, &count)) ++delivered;
    EXPECT_EQ(6, delivered);
    ASSERT_EQ(6u, origins.size());
    for (const miVector& p : origins) {
        // This is each origin's distance from the sphere's centre (0, 3, 0); a value of 0.5 places
        // the sample on the ball's surface rather than at the light's own origin.
        double d = std::sqrt(p.x * p.x + (p.y - 3.0) * (p.y - 3.0) + p.z * p.z);
        EXPECT_NEAR(0.5, d, 1e-6);
    }
    EXPECT_NE(origins[0].y, origins[5].y);  // spread over the sphere
}

}  // namespace
