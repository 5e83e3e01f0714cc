// The renderer functions keep exceptions on the host's side: one that meets
// an exception says so in the host log and gives a defined value, and the
// shader that called it goes on.
#include "fixture.h"
#include "core/lights.h"

namespace {

class RendererFunctions : public tqtest::HostTest {};

// A connected result larger than the evaluation's buffers can hold: the
// evaluation gives the parameter itself.
TEST_F(RendererFunctions, AnEvaluationThatFailsGivesTheParameter) {
    std::vector<tqhost::Field> fields;
    for (int k = 0; k < 20000; ++k) fields.push_back({"f" + std::to_string(k), tqhost::Type::scalar()});
    tqhost::Declaration huge;
    huge.name = "huge";
    huge.result = tqhost::Type::structOf(fields);
    auto& up = host().create(host().addBuiltin(huge, [](void*, miState*, void*) { return miTRUE; }), "up");
    tqhost::Declaration reader;
    reader.name = "reader";
    reader.result = tqhost::Type::scalar();
    reader.params = {{"input", huge.result}};
    void* given = nullptr;
    bool returned = false;
    auto& down = host().create(host().addBuiltin(reader,
                                                 [&](void* r, miState* s, void* p) {
                                                     given = mi_eval(s, p);
                                                     returned = true;
                                                     *static_cast<float*>(r) = 1;
                                                     return miTRUE;
                                                 }),
                               "down");
    down.connect("input", up);
    tqhost::SampleState s;
    host().beginRender(s.get());
    float result = 0;
    EXPECT_EQ(miTRUE, host().call(down, result, s.get()));
    host().endRender(s.get());
    EXPECT_TRUE(returned);
    EXPECT_EQ(down.record(), given);
    std::vector<std::string> errors = host().log().texts(tqhost::Level::Host);
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(0u, errors[0].find("mi_phen_eval: ")) << errors[0];
    host().log().clear();
}

// A light sampled outside a render cannot call its shader: no sample.
TEST_F(RendererFunctions, ASampleThatFailsGivesNone) {
    tqhost::Declaration d;
    d.name = "light";
    d.result = tqhost::Type::color();
    tqhost::LightDesc desc;
    desc.name = "l";
    desc.light.origin = {0, 1, 0};
    desc.shader = &host().create(host().addBuiltin(d, [](void*, miState*, void*) { return miTRUE; }), "shader");
    miTag light = tqtest::world().lights.add(desc);
    tqhost::SampleState s;
    miColor c{-1, -1, -1, -1};
    miInteger count = 0;
    EXPECT_EQ(miFALSE, mi_sample_light(&c, nullptr, nullptr, s.get(), light, &count));
    EXPECT_EQ(0, count);
    std::vector<std::string> errors = host().log().texts(tqhost::Level::Host);
    ASSERT_EQ(1u, errors.size());
    EXPECT_NE(std::string::npos, errors[0].find("mi_sample_light: instance 'shader' called outside a render"))
        << errors[0];
    host().log().clear();
}

}  // namespace
