/*
 * Extends HostTest with the passnodes library and reads what a set-up shader leaves on the camera.
 * expectSetUpGoesOn starts a fresh world and lets the test create its instances. It then arms one
 * construction failure and begins a render. It checks the frame buffers, the output statements
 * formatted by outputs and masks, the log and the single lens. Last, it ends the render and checks
 * that no memory or host error is left.
 */
#include "multipass.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/construction.h"
#include "core/sample.h"

namespace tqtest {

void PassnodesTest::SetUp() {
    HostTest::SetUp();
    // passnodes is loaded on every SetUp, after the base fixture's reset; tracing is set on again
    // afterwards.
    host().loadLibrary(tqhost::libraryPath("passnodes"));
    host().setTracing(true);
}

void PassnodesTest::fresh() {
    // Resets in the middle of a test, so each table row starts without the previous row's
    // instances; tracing must be turned on again after the reset.
    host().reset();
    host().setTracing(true);
}

miTag PassnodesTest::text(const std::string& s) { return host().db().addString(s); }

std::vector<std::string> PassnodesTest::lines(tqhost::Level level) const { return tqhost::host().log().texts(level); }

bool PassnodesTest::logged(tqhost::Level level, const std::string& line) const {
    std::vector<std::string> all = lines(level);
    return std::find(all.begin(), all.end(), line) != all.end();
}

void PassnodesTest::expectSetUpGoesOn(const FailedCall& row, const std::function<void()>& create,
                                      const std::vector<std::string>& info) {
    fresh();
    create();
    // The failure is armed after create and before beginRender, so the set-up that runs during the
    // render is what meets it.
    world().construction.failNext(row.function, row.after);
    tqhost::SampleState s;
    host().beginRender(s.get());
    EXPECT_EQ(row.declared, world().construction.frameBuffers().size());
    EXPECT_EQ(row.statements, outputs(s.camera));
    EXPECT_TRUE(lines(tqhost::Level::Warning).empty());
    for (const std::string& line : info) EXPECT_TRUE(logged(tqhost::Level::Info, line)) << line;
    EXPECT_NE(nullptr, onlyLens(s.camera));
    host().endRender(s.get());
    EXPECT_EQ(0u, host().memory().live());
    EXPECT_EQ(0u, host().log().count(tqhost::Level::Host));
}

std::string masks(unsigned long long types, unsigned long long interpolation) {
    char text[64];
    // For example, types userBuffer(0), which is 1 << 32, with interpolation 0 prints as
    // "100000000/0".
    std::snprintf(text, sizeof text, "%llx/%llx", types, interpolation);
    return text;
}

std::vector<std::string> outputs(const miCamera& camera) {
    std::vector<std::string> out;
    for (miTag t : world().construction.list(camera.outputList)) {
        const tqhost::OutputStatement* s = world().construction.output(t);
        // A tag in the output list that has no output statement shows as "?".
        out.push_back(s ? masks(s->types, s->interpolation) + " " + s->format + " " + s->file : "?");
    }
    return out;
}

tqhost::Instance* onlyLens(const miCamera& camera) {
    std::vector<miTag> lenses = world().construction.list(camera.lensList);
    // No lens and several lenses both give null.
    if (lenses.size() != 1) return nullptr;
    return world().construction.function(lenses[0]);
}

std::vector<int> fbEnable(tqhost::Instance& lens) {
    std::vector<int> out;
    int n = 0;
    // The element count is read as an int 4 bytes past fbEnable's offset in the record; each
    // element is then read by its indexed name.
    std::memcpy(&n, lens.record() + lens.offsetOf("fbEnable") + 4, 4);
    for (int k = 0; k < n; ++k) out.push_back(lens.at<int>("fbEnable[" + std::to_string(k) + "]"));
    return out;
}

}  // namespace tqtest
