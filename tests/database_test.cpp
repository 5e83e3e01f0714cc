// The scene database: the pin ledger, records made between renders, and
// lookups and pins from many shading threads at once.
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "render/render.h"
#include "render/gridmode.h"

namespace {

using tqtest::HostTest;

// Fixture for the scene-database tests. It gives each test the host's database and a helper that
// runs code on a separate thread.
class Database : public HostTest {
protected:
    // This returns the database owned by the fixture's host. Records added through it are the ones
    // the mi_db_* calls in these tests pin and read.
    tqhost::Database& db() { return host().db(); }
    // Runs `f` on a thread of its own and waits for it.
    template <class F>
    static void onOtherThread(F f) {
        // The thread is joined before the helper returns, so any pin or unpin it made has
        // finished. The "finished thread" rows depend on that thread having ended.
        std::thread t(f);
        t.join();
    }
};

// Each row runs one sequence of accesses and unpins on a fresh record. It then checks the record's
// pins, the total pins and the log, which must hold zero or one error. Example: "pin left"
// accesses twice and unpins once, leaving 1 pin.
TEST_F(Database, LedgerReportsEveryImbalance) {
    struct Row {
        const char* what;
        void (*steps)(miTag tag);
        long pinsLeft;
        const char* error;  // the one error reported, or null
    };
    // The cross-thread rows show that pins are counted per record, not per thread: a pin taken on
    // one thread can be released on another. t + 100 is used as a tag no record holds, since reset
    // leaves only the one record added per row.
    const Row rows[] = {
        {"balanced", [](miTag t) { mi_db_access(t), mi_db_unpin(t); }, 0, nullptr},
        {"pin left", [](miTag t) { mi_db_access(t), mi_db_access(t), mi_db_unpin(t); }, 1, nullptr},
        {"double unpin", [](miTag t) { mi_db_access(t), mi_db_unpin(t), mi_db_unpin(t); }, 0, "that is not pinned"},
        {"unpin only", [](miTag t) { mi_db_unpin(t); }, 0, "that is not pinned"},
        {"unknown access", [](miTag t) { EXPECT_EQ(nullptr, mi_db_access(t + 100)); }, 0, "access of unknown tag"},
        {"unknown unpin", [](miTag t) { mi_db_unpin(t + 100); }, 0, "unpin of unknown tag"},
        {"null tag", [](miTag) { mi_db_access(miNULLTAG); }, 0, "access of unknown tag 0"},
        {"pinned here, unpinned on another thread",
         [](miTag t) { mi_db_access(t), onOtherThread([t] { mi_db_unpin(t); }); }, 0, nullptr},
        {"pinned on a finished thread, left",
         [](miTag t) { onOtherThread([t] { mi_db_access(t); }); }, 1, nullptr},
        {"pinned on another thread, unpinned twice here",
         [](miTag t) { onOtherThread([t] { mi_db_access(t); }), mi_db_unpin(t), mi_db_unpin(t); }, 0,
         "that is not pinned"},
    };
    for (const Row& row : rows) {
        // Reset clears the previous row's pins and errors. The final reset after the loop drops
        // the pin left by the "pin left" rows.
        host().reset();
        miTag tag = db().addString("record");
        row.steps(tag);
        EXPECT_EQ(row.pinsLeft, db().totalPins()) << row.what;
        EXPECT_EQ(row.pinsLeft, db().pins(tag)) << row.what;
        std::vector<std::string> errors = db().errors();
        // ASSERT stops the test on a wrong count, so errors[0] below is only read when exactly one
        // error exists.
        ASSERT_EQ(row.error ? 1u : 0u, errors.size()) << row.what;
        if (row.error) {
            // The check is a substring match, so the message may carry more text, such as the tag
            // number in "unknown tag 0".
            EXPECT_NE(std::string::npos, errors[0].find(row.error)) << row.what << ": " << errors[0];
        }
    }
    host().reset();
}

// A host shader that reads the string record its tag parameter names and
// gives its length, pinning it for the read.
tqhost::Instance& stringLength(tqhost::Host& h) {
    // The shader's result is a scalar, and its one parameter "text" is a tag.
    tqhost::Declaration d;
    d.name = "stringLength";
    d.result = tqhost::Type::scalar();
    d.params.push_back({"text", tqhost::Type::tag(), 0});
    auto& fn = h.addBuiltin(d, [](void* out, miState* state, void* params) {
        miTag tag = *static_cast<miTag*>(mi_eval(state, params));
        // The output is the string's length only when the access succeeds and the record is a
        // string; otherwise it is -1. The unpin happens only after a successful access, so an
        // unknown tag adds no unbalanced unpin.
        const char* text = static_cast<const char*>(mi_db_access(tag));
        *static_cast<float*>(out) = text && mi_db_type(tag) == dbTypeString ? std::strlen(text) : -1.0f;
        if (text) mi_db_unpin(tag);
        return miTRUE;
    });
    return h.create(fn, "length");
}

// The first render reads "abc", giving 3. After about 5000 more records, the second render must
// find the newest tag: "a longer text" has 13 characters, so both corners read 13.
TEST_F(Database, RecordsMadeBetweenRendersAreFoundByTheNextRender) {
    host().setTracing(false);
    tqhost::Instance& length = stringLength(host());
    length.setTag("text", db().addString("abc"));
    host().beginRender();
    tqhost::Image first = tqhost::renderGrid(host(), length, 8, 8, 4);
    host().endRender();
    EXPECT_EQ(3.0f, first.at(7, 7)[0]);
    // Enough records that the table grows past its first chunk.
    miTag last = miNULLTAG;
    // The strings' lengths cycle 0 to 49 through i % 50. Only the number of records matters here.
    for (int i = 0; i < 5000; ++i) last = db().addString(std::string(static_cast<size_t>(i % 50), 'x'));
    last = db().addString("a longer text");
    db().setName(last, "late");
    length.setTag("text", last);
    host().beginRender();
    tqhost::Image second = tqhost::renderGrid(host(), length, 8, 8, 4);
    host().endRender();
    EXPECT_EQ(13.0f, second.at(0, 0)[0]);
    EXPECT_EQ(13.0f, second.at(7, 7)[0]);
    EXPECT_STREQ("late", mi_api_tag_lookup(last));
}

// Many threads pin, read and unpin shared records during a render, hand
// pins to each other, while one thread keeps adding and naming records.
TEST_F(Database, ConcurrencyOfPinsLookupsAndAdds) {
    host().setTracing(false);
    constexpr int kThreads = 8, kRounds = 2000;
    std::vector<miTag> shared;
    // There are 16 shared records. Thread t in round r reads shared[(r + t) % 16], so all threads
    // hit the same records at staggered offsets.
    for (int i = 0; i < 16; ++i) shared.push_back(db().addString("shared " + std::to_string(i)));
    host().beginRender();
    // newest starts at a record that already exists, so readers have a valid tag before the
    // adder's first store.
    std::atomic<miTag> newest{db().addString("added 0")};
    std::atomic<bool> stop{false};
    // The adder stores a tag in newest only after naming it, so a reader that loads newest finds a
    // named record.
    std::thread adder([&] {
        for (int i = 1; !stop; ++i) {
            miTag t = db().addString("added " + std::to_string(i));
            db().setName(t, "added" + std::to_string(i));
            newest = t;
        }
    });
    std::atomic<int> wrong{0}, arrived{0};
    std::vector<std::vector<miTag>> handed(kThreads);
    std::vector<std::thread> pool;
    for (int t = 0; t < kThreads; ++t)
        pool.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                miTag tag = shared[static_cast<size_t>(r + t) % shared.size()];
                const char* text = static_cast<const char*>(mi_db_access(tag));
                if (!text || std::strncmp(text, "shared ", 7) != 0 || mi_db_type(tag) != dbTypeString) ++wrong;
                mi_db_unpin(tag);
                // newest is loaded once, so the access, the unpin and the lookup all use the same
                // tag even while the adder moves on.
                miTag late = newest;
                const char* added = static_cast<const char*>(mi_db_access(late));
                if (!added || std::strncmp(added, "added ", 6) != 0) ++wrong;
                mi_db_unpin(late);
                // The result is unused. The call is here to run name lookups at the same time as
                // setName.
                mi_api_tag_lookup(late);
                // On rounds 0, 100, up to 1900, a thread keeps an extra pin, 20 per thread in all,
                // and records the tag in its own slot.
                if (r % 100 == 0) handed[t].push_back(tag), mi_db_access(tag);
            }
            // Unpin what the next thread pinned.
            ++arrived;
            while (arrived < kThreads) std::this_thread::yield();
            for (miTag tag : handed[(t + 1) % kThreads]) mi_db_unpin(tag);
        });
    for (auto& th : pool) th.join();
    // stop is set only after the pool has joined, so records keep being added for the whole run.
    stop = true;
    adder.join();
    host().endRender();
    EXPECT_EQ(0, wrong.load());
    EXPECT_EQ(0, db().totalPins());
    // The message after << is only evaluated on failure, so front() is read only when the log is
    // non-empty.
    EXPECT_TRUE(db().errors().empty()) << db().errors().front();
    // This unpin has no pin behind it on any thread and must log exactly one error. checkBalance
    // is cleared because of that expected error.
    mi_db_unpin(shared[0]);
    EXPECT_EQ(1u, db().errors().size()) << "an unpin with no pin on any thread";
    checkBalance = false;
}

}  // namespace
