#include "fixture.h"

namespace {
using tqtest::HostTest;

class Arithmetic : public HostTest {};

TEST_F(Arithmetic, AddColorOverride) {
    auto& add = host().create("tqAddColor_v2", "add");
    add.setColor("input1", {1, 1, 1, 1});
    add.setBoolean("input1UseAlpha", 0);
    add.setScalar("input1Alpha", 0.25f);
    add.setColor("input2", {0, 0, 0, 0.5f});
    add.setBoolean("input2UseAlpha", 1);
    tqhost::SampleState s;
    host().beginRender(s.get());
    miColor r{};
    EXPECT_EQ(miTRUE, host().call(add, r, s.get()));
    EXPECT_TRUE(tqtest::sameColor({1, 1, 1, 0.75f}, r));
    host().endRender(s.get());
}
}  // namespace
