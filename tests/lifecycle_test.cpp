// The entry-point pattern: one object per shader instance, from the
// instance's init to its exit, and no exception crossing an entry point.
#include <dlfcn.h>

#include "fixture.h"
#include "testFiles.h"
#include "render/render.h"

namespace {

using tqhost::Level;

class Lifecycle : public tqtest::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        host().loadDeclarations(tqtest::sourceDir() + "/tests/libs/lifecycle_lib.json");
        host().loadLibrary(tqtest::buildDir() + "/tests/libs/lifecycle_lib.so");
    }
    std::vector<std::string> infos() { return host().log().texts(Level::Info); }
    // The lines of one render of tqtLife instances initialised with these
    // values, in order: static init once, instance inits, exits in reverse
    // with exit before the destructor, static exit last.
    static std::vector<std::string> lifeLines(const std::vector<int>& values) {
        std::vector<std::string> lines = {"life construct", "life initStatic", "life destruct -1"};
        for (int v : values) lines.insert(lines.end(), {"life construct", "life init " + std::to_string(v)});
        for (auto v = values.rbegin(); v != values.rend(); ++v)
            lines.insert(lines.end(), {"life exit " + std::to_string(*v), "life destruct " + std::to_string(*v)});
        lines.insert(lines.end(), {"life construct", "life exitStatic", "life destruct -1"});
        return lines;
    }
};

TEST_F(Lifecycle, StaticInitSetsFlagAndMakesNoBlock) {
    auto init = reinterpret_cast<tqhost::InitFn>(host().symbol("tqtLife_v1_init"));
    auto exit = reinterpret_cast<tqhost::ExitFn>(host().symbol("tqtLife_v1_exit"));
    ASSERT_TRUE(init && exit);
    tqhost::SampleState s;
    miBoolean flag = 7;
    init(s.get(), nullptr, &flag);
    EXPECT_EQ(miTRUE, flag);
    EXPECT_EQ(0u, host().memory().live());
    exit(s.get(), nullptr);
    EXPECT_EQ((std::vector<std::string>{"life construct", "life initStatic", "life destruct -1", "life construct",
                                        "life exitStatic", "life destruct -1"}),
              infos());
}

TEST_F(Lifecycle, TwoInstancesTwoObjectsAndBlocks) {
    auto& a = host().create("tqtLife_v1", "a");
    auto& b = host().create("tqtLife_v1", "b");
    a.setInteger("value", 11);
    b.setInteger("value", 22);
    tqhost::SampleState s;
    host().beginRender(s.get());
    EXPECT_EQ(2u, host().memory().live());
    EXPECT_NE(a.userSlot(), b.userSlot());
    int ra = 0, rb = 0;
    EXPECT_EQ(miTRUE, host().call(a, ra, s.get()));
    EXPECT_EQ(miTRUE, host().call(b, rb, s.get()));
    EXPECT_EQ(11, ra);
    EXPECT_EQ(22, rb);
    host().endRender(s.get());
    EXPECT_EQ(lifeLines({11, 22}), infos());
    EXPECT_EQ(nullptr, a.userSlot());
    EXPECT_EQ(nullptr, b.userSlot());
    // Each block is released with the file and line it was allocated with.
    auto releases = host().memory().releases();
    ASSERT_EQ(2u, releases.size());
    for (const auto& r : releases) {
        EXPECT_EQ(r.allocFile, r.releaseFile);
        EXPECT_EQ(r.allocLine, r.releaseLine);
        EXPECT_NE(std::string::npos, r.allocFile.find("lifecycle_lib.cpp"));
        EXPECT_GT(r.allocLine, 0);
    }
}

TEST_F(Lifecycle, VersionComesFromTheClass) {
    auto version = reinterpret_cast<tqhost::VersionFn>(host().symbol("tqtLife_v1_version"));
    ASSERT_TRUE(version);
    EXPECT_EQ(3, version());
}

// Calls of the main and exit entries that find no block.
TEST_F(Lifecycle, MissingBlockLeavesResultAndDoesNothing) {
    auto main = reinterpret_cast<tqhost::MainFn>(host().symbol("tqtLife_v1"));
    auto exit = reinterpret_cast<tqhost::ExitFn>(host().symbol("tqtLife_v1_exit"));
    auto& a = host().create("tqtLife_v1", "a");
    tqhost::SampleState s;
    int result = 12345;
    // No current instance: the user-slot query fails.
    EXPECT_EQ(miFALSE, main(&result, s.get(), a.record()));
    // A current instance that was never initialised: empty slot.
    s->shader = &a;
    EXPECT_EQ(miFALSE, main(&result, s.get(), a.record()));
    exit(s.get(), a.record());
    EXPECT_EQ(12345, result);
    EXPECT_TRUE(host().memory().releases().empty());
    EXPECT_TRUE(infos().empty());
}

struct FailureCase {
    const char* name;
    int fail;
    miBoolean executeResult;
    int result;
    size_t warnings;
    size_t liveAfterInit;
};

TEST_F(Lifecycle, ExceptionsStayInside) {
    const FailureCase cases[] = {
        {"init throws", 1, miFALSE, -5, 1, 0},
        {"init throws a non-exception", 1 | 16, miFALSE, -5, 1, 0},
        {"execute throws", 2, miFALSE, -5, 1, 1},
        {"exit throws", 4, miTRUE, 7, 1, 1},
        {"nothing throws", 0, miTRUE, 7, 0, 1},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        host().reset();
        auto& t = host().create("tqtThrow_v1", "t");
        t.setInteger("value", c.fail);
        tqhost::SampleState s;
        host().beginRender(s.get());
        EXPECT_EQ(c.liveAfterInit, host().memory().live());
        int result = -5;
        EXPECT_EQ(c.executeResult, host().call(t, result, s.get()));
        EXPECT_EQ(c.result, result);
        host().endRender(s.get());
        EXPECT_EQ(0u, host().memory().live());
        EXPECT_TRUE(host().memory().errors().empty());
        EXPECT_EQ(c.warnings, host().log().count(Level::Warning));
        // Static init and exit each delete a temporary; the instance's object
        // is deleted exactly once, by exit or by the failed init.
        EXPECT_EQ(3u, host().log().count(Level::Info)) << "destructor runs";
        EXPECT_EQ(nullptr, t.userSlot());
    }
}

TEST_F(Lifecycle, AllocationFailureLeavesNoObject) {
    auto& a = host().create("tqtLife_v1", "a");
    a.setInteger("value", 5);
    tqhost::SampleState s;
    host().memory().failAllocation(0);
    host().beginRender(s.get());
    int result = 99;
    EXPECT_EQ(miFALSE, host().call(a, result, s.get()));
    EXPECT_EQ(99, result);
    host().endRender(s.get());
    EXPECT_EQ(1u, host().log().count(Level::Warning));
    EXPECT_EQ(0u, host().memory().live());
}

// An instance the host is told that nothing reaches is neither initialised
// nor called, unless an initialised instance connects to it.
TEST_F(Lifecycle, AnUnreachedInstanceIsNeitherInitialisedNorCalled) {
    auto& a = host().create("tqtLife_v1", "a");
    auto& b = host().create("tqtLife_v1", "b");
    auto& c = host().create("tqtLife_v1", "c");
    b.setInteger("value", 22);
    c.setInteger("value", 33);
    a.connect("value", c);
    tqhost::SampleState s;
    host().beginRender(s.get(), {&b, &c});
    int rb = -5;
    EXPECT_EQ(miFALSE, host().call(b, rb, s.get()));
    EXPECT_EQ(-5, rb);
    host().endRender(s.get());
    // c, then a, which reads c's result.
    EXPECT_EQ(lifeLines({33, 33}), infos());
    EXPECT_EQ((std::vector<std::string>{"instance 'b' not called: nothing in the scene reaches it, so it was not "
                                        "initialised"}),
              host().log().texts(Level::Host));
    host().log().clear();  // the error looked for
}

// A scene file's render initialises what its root reaches: a shader none of
// whose instances is reached has not even its null-record init and exit.
TEST_F(Lifecycle, ARenderInitialisesOnlyWhatTheSceneReaches) {
    struct Case {
        const char* root;
        float pixel;
        std::vector<std::string> infos;
    };
    const Case cases[] = {
        {"life", 1, lifeLines({1})},
        // Static init, the instance's object and static exit.
        {"throw", 7, {"throw destruct", "throw destruct", "throw destruct"}},
    };
    tqtest::TempDir dir("lifecycle");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.root);
        host().reset();
        // The other shader's instance throws from every step, were it run.
        const std::string file = dir.write("life.json", R"({"declarations": [")" + tqtest::sourceDir() +
                                                            R"(/tests/libs/lifecycle_lib.json"],
          "libraries": [")" + tqtest::buildDir() + R"(/tests/libs/lifecycle_lib.so"], "resolution": [1, 1],
          "instances": [{"name": "life", "shader": "tqtLife_v1", "params": {"value": 1}},
                        {"name": "spare", "shader": "tqtLife_v1", "params": {"value": 2}},
                        {"name": "throw", "shader": "tqtThrow_v1", "params": {"value": )" +
                                                            std::string(c.root == std::string("life") ? "7" : "0") +
                                                            R"(}}],
          "root": ")" + c.root + R"(", "output": "x.exr"})").string();
        tqhost::Image image = tqhost::renderFile(host(), file, 1);
        EXPECT_EQ(c.pixel, image.at(0, 0)[0]);
        EXPECT_EQ(c.infos, infos());
        EXPECT_EQ(0u, host().log().count(Level::Host));
    }
}

}  // namespace
