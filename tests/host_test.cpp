// The host core: records, connections, evaluation, life cycle and ledgers.
#include <atomic>
#include <thread>

#include "fixture.h"

namespace {

using tqhost::Host;
using tqhost::SceneError;

// Fixture whose helper builds a shader from a JSON declaration plus a C++ body and creates one
// instance of it, so each test can watch what the host passes to a shader.
class HostCore : public tqtest::HostTest {
protected:
    // A host shader over a declaration written as JSON.
    tqhost::Instance& make(const std::string& declJson, const std::string& instance, tqhost::BuiltinFn fn) {
        // The declaration's parameters fix the record layout that the body casts to, such as Pair
        // or ArrayRecord below.
        tqhost::Declaration d = Host::parseDeclaration(declJson);
        auto& f = host().addBuiltin(d, std::move(fn));
        return host().create(f, instance);
    }
};

// Record of a declaration whose parameters are the two scalars "a" and "b", in declaration order.
struct Pair {
    miScalar a, b;
};

// mi_eval returns the address inside the record for an unconnected field, and the connected
// shader's result buffer for a connected one; the body records both addresses.
TEST_F(HostCore, ConnectedAndUnconnectedFields) {
    const void* seen[2] = {};
    auto& n = make(R"({"name":"pair","version":1,"result":"scalar","params":[["a","scalar"],["b","scalar"]]})", "n",
                   [&](void* r, miState* s, void* p) {
                       Pair* rec = static_cast<Pair*>(p);
                       seen[0] = mi_eval(s, &rec->a);
                       seen[1] = mi_eval(s, &rec->b);
                       *static_cast<float*>(r) = *static_cast<float*>(const_cast<void*>(seen[0])) +
                                                 *static_cast<float*>(const_cast<void*>(seen[1]));
                       return miTRUE;
                   });
    n.setScalar("a", 1.5f);
    n.setScalar("b", 100);
    // The connection overrides the 100 stored in b, so the result is 1.5 + 2 = 3.5.
    n.connect("b", constantScalar("c", 2));
    tqhost::SampleState s;
    host().beginRender(s.get());
    float r = 0;
    EXPECT_EQ(miTRUE, host().call(n, r, s.get()));
    EXPECT_EQ(3.5f, r);
    // The unconnected "a" is read in place from the record, at its declared offset.
    EXPECT_EQ(n.record() + n.offsetOf("a"), seen[0]);
    EXPECT_NE(n.record() + n.offsetOf("b"), seen[1]);
    // evaluated() lists each mi_eval as "instance.parameter"; ran() lists the shaders in the order
    // they were called, so c runs only when b is evaluated, after n has started.
    EXPECT_EQ((std::vector<std::string>{"n.a", "n.b"}), evaluated());
    EXPECT_EQ((std::vector<std::string>{"n", "c"}), ran());
    host().endRender(s.get());
}

// An array parameter is stored as a start index, a count and the storage; element k lives at
// values[i_values + k].
struct ArrayRecord {
    miInteger i_values, n_values;
    miScalar values[1];
};

TEST_F(HostCore, ArrayElementConnectedAtStartIndexTwo) {
    auto& n = make(R"({"name":"sum","version":1,"result":"scalar","params":[["values",{"array":"scalar"}]]})", "n",
                   [](void* r, miState* s, void* p) {
                       ArrayRecord* rec = static_cast<ArrayRecord*>(p);
                       float sum = 0;
                       for (int k = 0; k < rec->n_values; ++k)
                           sum += *static_cast<float*>(mi_eval(s, &rec->values[rec->i_values + k]));
                       *static_cast<float*>(r) = sum;
                       return miTRUE;
                   });
    // Three elements with start index 2, so the elements sit from values[2] onwards. The sum is 1
    // + 20 (connected) + 3 = 24.
    n.setArray("values", 3, 2);
    n.setScalar("values[0]", 1);
    n.setScalar("values[2]", 3);
    n.connect("values[1]", constantScalar("c", 20));
    EXPECT_EQ(2, reinterpret_cast<ArrayRecord*>(n.record())->i_values) << "start index";
    EXPECT_EQ(3, reinterpret_cast<ArrayRecord*>(n.record())->n_values);
    tqhost::SampleState s;
    host().beginRender(s.get());
    float r = 0;
    host().call(n, r, s.get());
    EXPECT_EQ(24.0f, r);
    EXPECT_EQ((std::vector<std::string>{"n.values[0]", "n.values[1]", "n.values[2]"}), evaluated());
    host().endRender(s.get());
    // Only indices 0 to 2 exist for a count of 3, so index 3 is refused.
    EXPECT_THROW(n.setScalar("values[3]", 1), SceneError);
}

// s->shader names the instance that is running: it must be inner while inner's body runs, return
// to outer once the nested evaluation is done, and be null after the top-level call.
TEST_F(HostCore, NestedEvaluationRestoresTheCurrentInstance) {
    std::vector<void*> current;
    auto body = [&](void* r, miState* s, void* p) {
        Pair* rec = static_cast<Pair*>(p);
        float a = *static_cast<float*>(mi_eval(s, &rec->a));
        // This is recorded after evaluating a, which ran inner's whole body, so outer's first
        // entry shows whether the host restored the current instance.
        current.push_back(s->shader);
        float b = *static_cast<float*>(mi_eval(s, &rec->b));
        current.push_back(s->shader);
        *static_cast<float*>(r) = a + b;
        return miTRUE;
    };
    const char* decl = R"({"name":"pair","version":1,"result":"scalar","params":[["a","scalar"],["b","scalar"]]})";
    auto& inner = make(decl, "inner", body);
    tqhost::Declaration d2 = Host::parseDeclaration(decl);
    // A second builtin, under another name, shares the same body.
    d2.name = "pair2";
    auto& outer = host().create(host().addBuiltin(d2, body), "outer");
    inner.setScalar("a", 1);
    inner.setScalar("b", 2);
    outer.connect("a", inner);
    outer.setScalar("b", 10);
    tqhost::SampleState s;
    host().beginRender(s.get());
    float r = 0;
    host().call(outer, r, s.get());
    // inner gives 1 + 2 = 3, and outer adds its own 10, giving 13.
    EXPECT_EQ(13.0f, r);
    // inner's two entries come first because its body runs to the end inside outer's first
    // mi_eval.
    EXPECT_EQ((std::vector<void*>{&inner, &inner, &outer, &outer}), current);
    EXPECT_EQ(nullptr, s->shader);
    host().endRender(s.get());
}

TEST_F(HostCore, CyclesAndBadConnectionsAreRejected) {
    auto& a = host().create("tqAddScalar_v1", "a");
    auto& b = host().create("tqAddScalar_v1", "b");
    auto& c = host().create("tqAddColor_v2", "c");
    a.connect("input1", b);
    // b's input2 from a would close the loop a ← b ← a.
    EXPECT_THROW(b.connect("input2", a), SceneError);
    EXPECT_THROW(a.connect("input2", a), SceneError);
    // The types must match: a colour result cannot feed a scalar parameter.
    EXPECT_THROW(a.connect("input2", c), SceneError) << "a colour into a scalar";
    EXPECT_THROW(a.connect("nothing", b), SceneError);
    // A value of the wrong type is refused just as a connection is.
    EXPECT_THROW(a.setColor("input1", {1, 1, 1, 1}), SceneError);
    EXPECT_THROW(host().create("tqAddScalar_v1", "a"), SceneError) << "duplicate instance name";
    EXPECT_THROW(host().create("tqNoSuchShader_v1", "z"), SceneError);
    // Repeats the refused connection to check that the error's text names a cycle.
    try {
        b.connect("input2", a);
    } catch (const SceneError& e) {
        EXPECT_NE(std::string::npos, std::string(e.what()).find("cycle"));
    }
}

// A result buffer is filled with a sentinel pattern before the connected shader runs, so a shader
// that writes nothing leaves the pattern, which isSentinel detects.
TEST_F(HostCore, ResultBuffersStartAsSentinelAndCanBeReused) {
    std::vector<void*> addresses;
    bool untouched = false;
    auto& n = make(R"({"name":"pair","version":1,"result":"scalar","params":[["a","color"],["b","color"]]})", "n",
                   [&](void* r, miState* s, void* p) {
                       // The record holds the two colour parameters a and b back to back.
                       miColor* rec = static_cast<miColor*>(p);
                       void* a = mi_eval(s, &rec[0]);
                       untouched = tqhost::isSentinel(a, sizeof(miColor));
                       addresses.push_back(a);
                       addresses.push_back(mi_eval(s, &rec[1]));
                       *static_cast<float*>(r) = 0;
                       return miTRUE;
                   });
    tqhost::Declaration silent;
    silent.name = "silent";
    silent.result = tqhost::Type::color();
    n.connect("a", host().create(host().addBuiltin(silent, [](void*, miState*, void*) { return miTRUE; }), "s"));
    n.connect("b", constantColor("c", {1, 2, 3, 4}));
    tqhost::SampleState s;
    host().beginRender(s.get());
    float r;
    host().call(n, r, s.get());
    EXPECT_TRUE(untouched);
    // By default each evaluation gets its own buffer; setReusedBuffers makes both evaluations
    // share one address.
    EXPECT_NE(addresses[0], addresses[1]);
    host().setReusedBuffers(true);
    addresses.clear();
    host().call(n, r, s.get());
    EXPECT_EQ(addresses[0], addresses[1]);
    host().endRender(s.get());
}

// The body writes 5 into its own parameter record; the host finds that n's record changed and
// reports it as one Host-level message by endRender.
TEST_F(HostCore, RecordWritesAreCaught) {
    auto& n = make(R"({"name":"w","version":1,"result":"scalar","params":[["a","scalar"]]})", "n",
                   [](void* r, miState*, void* p) {
                       *static_cast<float*>(p) = 5;
                       *static_cast<float*>(r) = 0;
                       return miTRUE;
                   });
    tqhost::SampleState s;
    host().beginRender(s.get());
    float r;
    host().call(n, r, s.get());
    EXPECT_EQ(std::vector<std::string>{"n"}, host().changedRecords());
    host().endRender(s.get());
    EXPECT_EQ(1u, host().log().count(tqhost::Level::Host));
    // The Host message here is expected, so it is cleared together with the host's state.
    host().log().clear();
    host().reset();
}

TEST_F(HostCore, PinAndMemoryLedgers) {
    miTag t = host().db().addString("hello");
    // mi_db_access pins the record it returns, which pins() counts as 1.
    EXPECT_STREQ("hello", static_cast<const char*>(mi_db_access(t)));
    EXPECT_EQ(1, host().db().pins(t));
    EXPECT_EQ(dbTypeString, mi_db_type(t));
    mi_db_unpin(t);
    EXPECT_EQ(0, host().db().totalPins());
    // A second unpin has no pin left to release, and the ledger counts it as an error.
    mi_db_unpin(t);
    EXPECT_EQ(1u, host().db().errors().size()) << "unpin without a pin";
    // An unknown tag gives a null pointer and the type −1.
    EXPECT_EQ(nullptr, mi_db_access(12345));
    EXPECT_EQ(-1, mi_db_type(12345));

    // The allocation calls carry a file name and a line; the memory ledger counts the blocks that
    // are still live.
    void* a = mi_mem_int_allocate("f.cpp", 10, 8);
    char* copy = mi_mem_int_strdup("f.cpp", 11, "text");
    EXPECT_STREQ("text", copy);
    EXPECT_EQ(2u, host().memory().live());
    mi_mem_int_release("f.cpp", 12, a);
    // Releasing a a second time is counted as one error, and it does not take the live count below
    // zero.
    mi_mem_int_release("f.cpp", 13, a);
    mi_mem_int_release("f.cpp", 14, copy);
    EXPECT_EQ(0u, host().memory().live());
    EXPECT_EQ(1u, host().memory().errors().size()) << "double release";
    // With an argument of 1, the expectations below show the first allocation succeeding, the
    // second one failing and the third succeeding again.
    host().memory().failAllocation(1);
    void* ok = mi_mem_int_allocate("f.cpp", 20, 4);
    EXPECT_NE(nullptr, ok);
    EXPECT_EQ(nullptr, mi_mem_int_allocate("f.cpp", 21, 4));
    void* again = mi_mem_int_allocate("f.cpp", 22, 4);
    EXPECT_NE(nullptr, again);
    mi_mem_int_release("f.cpp", 23, ok);
    mi_mem_int_release("f.cpp", 24, again);
    checkBalance = false;  // the errors above were made on purpose
}

TEST_F(HostCore, NamesLogAndUserSlot) {
    miInstance inst{};
    miTag parent = host().db().addString("ignored");
    // A name set on any record is returned by mi_api_tag_lookup, while a record with no name gives
    // null.
    host().db().setName(parent, "Sphere1");
    inst.parentTag = parent;
    miTag it = host().db().addInstance(inst, "inst1");
    EXPECT_STREQ("Sphere1", mi_api_tag_lookup(parent));
    EXPECT_STREQ("inst1", mi_api_tag_lookup(it));
    EXPECT_EQ(dbTypeInstance, mi_db_type(it));
    EXPECT_EQ(nullptr, mi_api_tag_lookup(host().db().addString("unnamed")));

    mi_info("a %s %d", "b", 3);
    // The messages are formatted like printf, so "%%" is logged as "%".
    mi_warning("w %%");
    EXPECT_EQ(std::vector<std::string>{"a b 3"}, host().log().texts(tqhost::Level::Info));
    EXPECT_EQ(std::vector<std::string>{"w %"}, host().log().texts(tqhost::Level::Warning));
    // mi_fatal throws FatalError, so a test can see it without the process ending.
    EXPECT_THROW(mi_fatal("gone"), tqhost::FatalError);

    auto& a = host().create("tqAddScalar_v1", "a");
    tqhost::SampleState s;
    void** slot = nullptr;
    // The user-pointer query needs a current instance in s->shader; once one is set, it returns
    // that instance's own slot, and an unknown query code (7) fails.
    EXPECT_EQ(miFALSE, mi_query(queryUserPointer, s.get(), 0, &slot)) << "no current instance";
    s->shader = &a;
    EXPECT_EQ(miTRUE, mi_query(queryUserPointer, s.get(), 0, &slot));
    EXPECT_EQ(&a.userSlot(), slot);
    EXPECT_EQ(miFALSE, mi_query(7, s.get(), 0, &slot));
}

// The call made on the other thread leaves three entries in that thread's trace, while the main
// thread's trace stays empty.
TEST_F(HostCore, TracesArePerThread) {
    auto& n = host().create("tqAddScalar_v1", "n");
    tqhost::SampleState s;
    host().beginRender(s.get());
    std::thread other([&] {
        tqhost::SampleState mine;
        float r;
        host().call(n, r, mine.get());
        EXPECT_EQ(3u, Host::trace().size());
    });
    other.join();
    EXPECT_TRUE(Host::trace().empty());
    host().endRender(s.get());
}

// Many threads evaluate one network at once, each with its own state.
TEST_F(HostCore, ConcurrencyOneNetworkManyThreads) {
    // mult multiplies x by input2 component by component, giving RGB (1, 0.5, 2); add then adds
    // input2's (1, 1, 1) for RGB (2, 1.5, 3), and 0.25 is the alpha expected.
    auto& mult = host().create("tqMultColor_v2", "mult");
    mult.connect("input1", constantColor("x", {0.5f, 2, 4, 1}));
    mult.setColor("input2", {2, 0.25f, 0.5f, 1});
    mult.setBoolean("input1UseAlpha", 1);
    auto& add = host().create("tqAddColor_v2", "add");
    add.connect("input1", mult);
    add.connect("input2Alpha", constantScalar("a", 0.25f));
    add.setColor("input2", {1, 1, 1, 0});
    add.setBoolean("input1UseAlpha", 1);
    tqhost::SampleState s;
    host().beginRender(s.get());
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    // Eight threads each make 500 calls with their own state; any result that differs is counted
    // in an atomic, since all threads share the counter.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            tqhost::SampleState mine;
            for (int i = 0; i < 500; ++i) {
                miColor r;
                host().call(add, r, mine.get());
                if (!tqtest::sameColor({2, 1.5f, 3, 0.25f}, r)) ++wrong;
                // Each call logs one Info line, so 8 × 500 lines are expected if no message is
                // lost when threads log at once.
                mi_info("sample %d", i);
            }
            // Traces are kept per thread, so each thread clears its own before it ends.
            Host::trace().clear();
        });
    }
    for (auto& t : threads) t.join();
    host().endRender(s.get());
    EXPECT_EQ(0, wrong.load());
    EXPECT_EQ(8u * 500u, host().log().count(tqhost::Level::Info));
}

// Descriptions and codes document a declaration; the record stays the same.
TEST_F(HostCore, DeclarationsCarryDescriptionsAndCodes) {
    // A parameter may be written as [name, type], as [name, type, description], or as an object
    // with name, type, description and codes.
    tqhost::Declaration d = Host::parseDeclaration(R"({"name": "mix", "version": 1, "result": "scalar",
        "description": "Mixes two values.",
        "params": [["a", "scalar"], ["b", "scalar", "The second value."],
                   {"name": "mode", "type": "integer", "description": "How.", "codes": {"2": "max", "0": "add"}}]})");
    EXPECT_EQ("Mixes two values.", d.description);
    ASSERT_EQ(3u, d.params.size());
    EXPECT_EQ("", d.params[0].description);
    EXPECT_EQ("The second value.", d.params[1].description);
    EXPECT_EQ("How.", d.params[2].description);
    // Codes come out sorted by number, with keys read from their text.
    EXPECT_EQ((std::vector<std::pair<int, std::string>>{{0, "add"}, {2, "max"}}), d.params[2].codes);
    // Three 4-byte fields make the 12 bytes, and mode sits after a and b at offset 8.
    EXPECT_EQ(12u, d.fixedSize);
    EXPECT_EQ(8u, d.params[2].offset);
    tqhost::Declaration bare = Host::parseDeclaration(
        R"({"name": "mix", "version": 1, "result": "scalar", "params": [["a", "scalar"], ["b", "scalar"], ["mode", "integer"]]})");
    // difference() returns an empty text when only descriptions and codes differ, since the record
    // is the same.
    EXPECT_EQ("", bare.difference(d)) << "descriptions do not make another shader";

    struct Row {
        const char* params;
        const char* message;
    };
    // Each refused parameter list goes with part of its expected message; a misspelled key is
    // answered with the key it looks like.
    const Row refused[] = {
        {R"([{"name": "m", "type": "scalar", "codes": {"0": "a"}}])", "only an integer parameter, or an array of them, has codes"},
        {R"([{"name": "m", "type": {"array": "scalar"}, "codes": {"0": "a"}}])", "only an integer parameter"},
        {R"([{"name": "m", "type": "integer", "codes": {"zero": "a"}}])", "code 'zero' is not a whole number"},
        {R"([{"name": "m", "type": "integer", "codes": {"99999999999": "a"}}])", "is not a whole number"},
        {R"([{"name": "m", "type": "integer", "codes": {}}])", "\"codes\" maps code numbers"},
        {R"([{"name": "m", "type": "integer", "descripton": "x"}])", "did you mean 'description'?"},
        {R"([["m", "scalar", 5]])", "a description is a text"},
        {R"([["m", "scalar", "x", "y"]])", "bad parameter"},
    };
    for (const Row& r : refused) {
        // Each row's parameter list is wrapped in an otherwise valid declaration, so the
        // parameters alone cause the refusal.
        std::string json = std::string(R"({"name": "x", "version": 1, "result": "scalar", "params": )") + r.params + "}";
        try {
            Host::parseDeclaration(json);
            // Reaching this line means the declaration was accepted, which fails the row.
            ADD_FAILURE() << "accepted " << r.params;
        } catch (const SceneError& e) {
            EXPECT_NE(std::string::npos, std::string(e.what()).find(r.message)) << e.what();
        }
    }
}

}  // namespace
