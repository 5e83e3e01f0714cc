// Binding of the renderer's functions by name (the Windows builds' thunks),
// tried here with a resolver of our own over fake modules.
#include <dlfcn.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "fixture.h"
#include "mrbinding.h"

namespace fake {
// The fake thunks reach the test's binding through this pointer; SetUp sets it and TearDown clears
// it, and it must be set before any thunk runs.
mrbinding::Binding* current = nullptr;
mrbinding::Binding& rendererBinding() { return *current; }
// The same thunks the Windows build expands, placed in namespace fake so that they call the
// rendererBinding above.
MR_RENDERER_THUNKS
}  // namespace fake

namespace {

// A fake module: names to functions. The resolver counts its look-ups.
using Module = std::map<std::string, void*>;
// Look-ups can come from several threads in the concurrency test, so the count map is guarded.
std::mutex lookupsMutex;
std::map<std::string, int> lookups;

// Resolver handed to each Binding: it counts every name asked for, then looks the name up in the
// fake module; an unknown name gives null.
void* resolve(void* module, const char* name) {
    {
        std::lock_guard<std::mutex> lock(lookupsMutex);
        ++lookups[name];
    }
    const Module& m = *static_cast<const Module*>(module);
    auto it = m.find(name);
    return it == m.end() ? nullptr : it->second;
}

int lookupsOf(const std::string& name) {
    std::lock_guard<std::mutex> lock(lookupsMutex);
    return lookups[name];
}

// typeA and typeB add different offsets, so a result tells which module answered: tag 3 gives 1003
// from typeA, 2003 from typeB.
int typeA(miTag tag) { return 1000 + static_cast<int>(tag); }
int typeB(miTag tag) { return 2000 + static_cast<int>(tag); }
int calledFunctions = 0;
miBoolean traceCounted(miColor*, miState*, miVector*, miVector*) {
    ++calledFunctions;
    return miTRUE;
}

miBoolean queryTrue(int, miState*, miTag, void*) { return miTRUE; }

// A message function that keeps the format it was given and its first argument.
std::vector<std::pair<std::string, std::string>> messages;
// Reads a single string argument, matching the "%s"-plus-text form in which the thunks hand
// messages on.
void recordMessage(const char* format, ...) {
    va_list args;
    va_start(args, format);
    messages.emplace_back(format, va_arg(args, const char*));
    va_end(args);
}

// The host's own functions, as the renderer's module would give them.
Module hostModule() {
    // Each thunked name maps to the host's own symbol of that name, found with dlsym in the
    // running process.
    Module m;
    for (int i = 0; i < mrbinding::functionCount; ++i)
        m[mrbinding::functionName(i)] = dlsym(RTLD_DEFAULT, mrbinding::functionName(i));
    return m;
}

class Binding : public tqtest::HostTest {
protected:
    // Clears the shared globals before each test and points fake::current at this fixture's
    // binding.
    void SetUp() override {
        HostTest::SetUp();
        lookups.clear();
        messages.clear();
        calledFunctions = 0;
        fake::current = &binding;
    }
    void TearDown() override {
        fake::current = nullptr;
        HostTest::TearDown();
    }
    // testnodes is the library name that begins each stderr report.
    mrbinding::Binding binding{"testnodes", resolve};
};

TEST_F(Binding, CallsReachTheModulesFunctionsFoundOnceByName) {
    Module renderer = hostModule();
    binding.setModule(&renderer);
    fake::mi_info("value %d of %s", 7, "seven");
    fake::mi_info("value %d", 8);
    void* block = fake::mi_mem_int_allocate("here.cpp", 4, 32);
    EXPECT_EQ(1u, host().memory().live());
    fake::mi_mem_int_release("here.cpp", 5, block);
    EXPECT_EQ((std::vector<std::string>{"value 7 of seven", "value 8"}), host().log().texts(tqhost::Level::Info));
    EXPECT_EQ(1, lookupsOf("mi_info"));
    EXPECT_EQ(1, lookupsOf("mi_mem_int_allocate"));
    EXPECT_EQ(1, lookupsOf("mi_mem_int_release"));
    // Each name is resolved on its first call and then kept: two mi_info calls, one look-up.
    EXPECT_EQ(0, lookupsOf("mi_warning"));  // found at first use only
}

TEST_F(Binding, FatalMessagesReachTheRenderer) {
    Module renderer = hostModule();
    binding.setModule(&renderer);
    EXPECT_THROW(fake::mi_fatal("stop at %d", 3), tqhost::FatalError);
    EXPECT_EQ(std::vector<std::string>{"stop at 3"}, host().log().texts(tqhost::Level::Fatal));
}

TEST_F(Binding, ANewModuleClearsEveryBinding) {
    Module a{{"mi_db_type", reinterpret_cast<void*>(&typeA)}, {"mi_warning", reinterpret_cast<void*>(&recordMessage)}};
    Module b{{"mi_db_type", reinterpret_cast<void*>(&typeB)}, {"mi_warning", reinterpret_cast<void*>(&recordMessage)}};
    binding.setModule(&a);
    EXPECT_EQ(1003, fake::mi_db_type(3));
    fake::mi_warning("one");
    binding.setModule(&b);
    EXPECT_EQ(2004, fake::mi_db_type(4));
    fake::mi_warning("two");
    // Handing over b cleared both names, so each was looked up a second time.
    EXPECT_EQ(2, lookupsOf("mi_db_type"));
    EXPECT_EQ(2, lookupsOf("mi_warning"));
    // The same module again is a new hand-over too.
    binding.setModule(&b);
    EXPECT_EQ(2005, fake::mi_db_type(5));
    EXPECT_EQ(3, lookupsOf("mi_db_type"));
}

// Outside text is never taken as a format: the renderer gets "%s" and the text.
TEST_F(Binding, MessagesAreFormattedFirstAndHandedOnAsText) {
    Module m{{"mi_warning", reinterpret_cast<void*>(&recordMessage)},
             {"mi_info", reinterpret_cast<void*>(&recordMessage)}};
    binding.setModule(&m);
    // The argument text holds %s and %n, but it reaches the renderer as the argument to "%s" and
    // is never read as a format.
    fake::mi_warning("light %d: %s", 2, "100%s %n done");
    fake::mi_info("%s", "");
    using P = std::pair<std::string, std::string>;
    EXPECT_EQ((std::vector<P>{P{"%s", "light 2: 100%s %n done"}, P{"%s", ""}}), messages);
}

// Before any module is handed over, each call reports its name once to stderr and gives zero or
// null; mi_db_type, called twice, is reported once, and no look-up runs.
TEST_F(Binding, WithoutAModuleCallsGiveZeroAndAreReportedOnce) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, fake::mi_db_type(7));
    EXPECT_EQ(0, fake::mi_db_type(7));
    EXPECT_EQ(nullptr, fake::mi_mem_int_allocate("f", 1, 8));
    EXPECT_EQ(nullptr, fake::mi_api_tag_lookup(3));
    fake::mi_info("lost");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ("testnodes: no renderer module handle (miSetModuleHandle) to find mi_db_type in\n"
              "testnodes: no renderer module handle (miSetModuleHandle) to find mi_mem_int_allocate in\n"
              "testnodes: no renderer module handle (miSetModuleHandle) to find mi_api_tag_lookup in\n"
              "testnodes: no renderer module handle (miSetModuleHandle) to find mi_info in\n",
              err);
    EXPECT_EQ(0u, host().memory().allocateCalls());
    EXPECT_EQ(0u, host().log().lines().size());
    EXPECT_EQ(0, lookupsOf("mi_db_type"));
}

// A name missing from the module gives miFALSE or nothing and is reported once; the second
// mi_query adds no report.
TEST_F(Binding, MissingNamesGiveZeroAndNeverCallANullFunction) {
    Module m{{"mi_trace_eye", reinterpret_cast<void*>(&traceCounted)}};
    binding.setModule(&m);
    testing::internal::CaptureStderr();
    miColor colour{0.5f, 0.5f, 0.5f, 1};
    miVector v{0, 0, 1};
    EXPECT_EQ(miTRUE, fake::mi_trace_eye(&colour, nullptr, &v, &v));
    EXPECT_EQ(miFALSE, fake::mi_query(queryUserPointer, nullptr, 0, nullptr));
    EXPECT_EQ(miFALSE, fake::mi_query(queryUserPointer, nullptr, 0, nullptr));
    fake::mi_db_unpin(4);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ("testnodes: renderer function mi_query not found in the renderer's module\n"
              "testnodes: renderer function mi_db_unpin not found in the renderer's module\n",
              err);
    EXPECT_EQ(1, calledFunctions);
    // A module handed over later binds what was missing.
    Module later{{"mi_query", reinterpret_cast<void*>(&queryTrue)}};
    binding.setModule(&later);
    EXPECT_EQ(miTRUE, fake::mi_query(queryUserPointer, nullptr, 0, nullptr));
    // mi_query was looked up once in m and once more in later.
    EXPECT_EQ(2, lookupsOf("mi_query"));
}

// A parameter evaluation that cannot be bound gives the parameter itself, as
// an unconnected parameter would, so that no shader reads through null.
TEST_F(Binding, AnUnboundEvaluationGivesTheParameter) {
    testing::internal::CaptureStderr();
    miScalar value = 2.5f;
    EXPECT_EQ(&value, fake::mi_phen_eval(nullptr, &value));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("mi_phen_eval"));
}

// Without any module, mi_fatal still ends the process after printing both the missing-module
// report and the formatted text.
TEST(BindingDeath, AFatalMessageNeverReturnsEvenWithoutTheRenderer) {
    mrbinding::Binding lonely("testnodes", resolve);
    fake::current = &lonely;
    EXPECT_DEATH(fake::mi_fatal("out of %s", "memory"),
                 "to find mi_fatal in\nfatal: out of memory");
    fake::current = nullptr;
}

// Threads that make their first calls together bind each function once; a
// module handed over meanwhile gives either module's function, never a mix.
TEST_F(Binding, ConcurrencyFirstUseAndNewModules) {
    Module a{{"mi_db_type", reinterpret_cast<void*>(&typeA)}};
    Module b{{"mi_db_type", reinterpret_cast<void*>(&typeB)}};
    binding.setModule(&a);
    std::atomic<bool> wrong{false};
    // Either module's function answers, never anything else.
    auto calls = [&] {
        // Each call gives 1001 or 2001, depending on which module was bound at that moment.
        for (int i = 0; i < 2000; ++i) {
            int r = fake::mi_db_type(1);
            if (r != 1001 && r != 2001) wrong = true;
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) threads.emplace_back(calls);
    for (auto& t : threads) t.join();
    threads.clear();
    // Eight threads racing on first use still resolved mi_db_type once.
    EXPECT_EQ(1, lookupsOf("mi_db_type"));
    threads.emplace_back([&] {
        // 200 hand-overs alternate between b and a while four threads call, each hand-over forcing
        // a new look-up.
        for (int i = 0; i < 200; ++i) binding.setModule(i % 2 ? &a : &b);
    });
    for (int t = 0; t < 4; ++t) threads.emplace_back(calls);
    for (auto& t : threads) t.join();
    EXPECT_FALSE(wrong);
}

// Every renderer function that passnodes and illumnodes call has its thunk:
// the Windows builds would not link otherwise.
TEST(BindingCoverage, EveryRendererFunctionOfTheWindowsLibrariesHasAThunk) {
    std::set<std::string> thunks;
    for (int i = 0; i < mrbinding::functionCount; ++i) thunks.insert(mrbinding::functionName(i));
    int checked = 0;
    for (const char* library : {"passnodes", "illumnodes"}) {
        std::string path = tqhost::libraryPath(library);
        // A library that isn't built is skipped; if neither is built, the test is skipped rather
        // than passing with nothing checked.
        if (!std::filesystem::exists(path)) continue;
        ++checked;
        // nm lists the library's undefined dynamic symbols, one per line, as a type letter
        // followed by the name.
        FILE* p = popen(("nm -D --undefined-only '" + path + "'").c_str(), "r");
        ASSERT_NE(nullptr, p);
        char line[4096];
        while (std::fgets(line, sizeof line, p)) {
            std::istringstream s(line);
            std::string type, name;
            s >> type >> name;
            // Only names beginning with mi_ are renderer functions that need a thunk.
            if (name.rfind("mi_", 0) == 0) {
                EXPECT_EQ(1u, thunks.count(name)) << library << " calls " << name;
            }
        }
        pclose(p);
    }
    if (!checked) {
        GTEST_SKIP() << "neither passnodes nor illumnodes is built";
    }
}

}  // namespace
