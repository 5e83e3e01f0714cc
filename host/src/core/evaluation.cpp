// The life cycle of a render and parameter evaluation.
#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <memory>
#include <stdexcept>
#include <tuple>

#include "core/host.h"
#include "core/names.h"

namespace tqhost {

namespace {

// Result buffers of connected parameters live until the next sample.
struct Arena {
    // Chunks are handed out in pieces rounded up to 16 bytes: a 12-byte color takes 16. When the
    // current chunk cannot hold a piece, the next chunk is used; a new one is allocated only past
    // the last, so chunks made once are reused after reset. The unused tail of the chunk left
    // behind stays idle until a rewind.
    static constexpr size_t kChunk = 64 * 1024;
    std::vector<std::unique_ptr<unsigned char[]>> chunks;
    size_t chunk = 0, used = 0;
    // A chunk apart from the others. When reusedBuffers_ is set, it serves as the result buffer of
    // every connected call, so those results overwrite one another.
    std::unique_ptr<unsigned char[]> reused{new unsigned char[kChunk]};

    // Rewinds only; no chunk is freed.
    void reset() { chunk = used = 0; }
    std::pair<size_t, size_t> mark() const { return {chunk, used}; }
    // Rewinds to a position that mark returned, giving back every piece taken since then at once.
    // Marks and releases must nest like a stack.
    void release(std::pair<size_t, size_t> m) { std::tie(chunk, used) = m; }
    void* take(size_t size) {
        size = (size + 15) & ~size_t(15);
        if (size > kChunk) throw std::length_error("result too large for the arena");
        if (chunks.empty()) chunks.emplace_back(new unsigned char[kChunk]);
        if (used + size > kChunk) {
            ++chunk;
            used = 0;
            if (chunk == chunks.size()) chunks.emplace_back(new unsigned char[kChunk]);
        }
        void* p = chunks[chunk].get() + used;
        used += size;
        return p;
    }
};

// This thread's arena. The plain pointer is what samples read (no guard of a
// thread-local object on every call); the owner frees the arena when the
// thread ends.
thread_local Arena* tArena = nullptr;
// Owns the thread's arena. Its destructor clears the plain pointer so that it never points at the
// arena once the owner is gone.
struct ArenaOwner {
    std::unique_ptr<Arena> arena;
    ~ArenaOwner() { tArena = nullptr; }
};
thread_local ArenaOwner tArenaOwner;

// The first call on a thread makes the arena; later calls read only the plain pointer.
Arena& arena() {
    if (Arena* a = tArena) return *a;
    tArenaOwner.arena = std::make_unique<Arena>();
    return *(tArena = tArenaOwner.arena.get());
}

// Nesting of shader calls on this thread, kept by CallScope. call() resets the arena only at depth
// 0, so a nested call never reuses the buffers of the calls around it.
thread_local int tDepth = 0;

// Room left on a thread's stack below which no further shader is called: what
// one shader call and the host's own work take at most.
constexpr uintptr_t kStackReserve = 256 * 1024;
// Zero until the first stackRoom on this thread. After that it holds the stack's lowest address
// plus kStackReserve.
thread_local uintptr_t tStackFloor = 0;

// True when this thread's stack has room for another shader call. Threads
// without the render stack (or nestings the limits do not foresee, such as
// traces from deep chains) end here instead of overflowing.
bool stackRoom() {
    // If pthread_getattr_np fails, low stays null and the floor is just the reserve. The test
    // below assumes the stack grows downward: with lowest address L, calls stop once this frame is
    // within 262144 bytes of L.
    if (!tStackFloor) {
        pthread_attr_t attr;
        void* low = nullptr;
        size_t size = 0;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            pthread_attr_getstack(&attr, &low, &size);
            pthread_attr_destroy(&attr);
        }
        tStackFloor = reinterpret_cast<uintptr_t>(low) + kStackReserve;
    }
    return reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) > tStackFloor;
}
// Per thread, and returned by reference from trace() and opacities().
thread_local std::vector<TraceEntry> tTrace;
thread_local std::vector<miColor> tOpacities;

// Fills a result buffer with the sentinel; buffers hold at least 16 bytes.
inline void fillSentinel(void* buffer, size_t size) {
    // kSentinelByte repeated in all eight bytes. Two 8-byte copies cover the first 16 bytes, so a
    // 12-byte result still gets 16 written; arena pieces are rounded to 16, and the reused chunk
    // is far larger.
    constexpr std::uint64_t pattern = 0x0101010101010101ull * kSentinelByte;
    unsigned char* b = static_cast<unsigned char*>(buffer);
    std::memcpy(b, &pattern, 8);
    std::memcpy(b + 8, &pattern, 8);
    if (size > 16) std::memset(b + 16, kSentinelByte, size - 16);
}

}  // namespace

std::vector<TraceEntry>& Host::trace() { return tTrace; }
std::vector<miColor>& Host::opacities() { return tOpacities; }

// An instance is appended only once every instance it connects to is Done, so upstream instances
// come before downstream ones. Meeting an Active instance means the walk has returned to one of
// its own ancestors, which is a cycle. Skipped instances are never taken as roots, but are still
// visited when reached through a connection.
std::vector<Instance*> Host::initOrder(std::vector<std::pair<const Instance*, uint64_t>>* costly,
                                      const std::vector<const Instance*>* skipped) const {
    // Depth first without recursion, as a chain can be as long as the scene;
    // each instance once, so that shared upstream instances cost nothing more.
    enum : char { Unseen, Active, Done };
    struct Mark {
        char state = Unseen;
        bool downstream = false;  // some instance connects to it
        int depth = 0;            // instances in its longest upstream chain, itself included
        uint64_t calls = 0;       // shader calls one evaluation makes: its paths upstream, saturated
    };
    std::unordered_map<const Instance*, Mark> marks;
    marks.reserve(instances_.size());
    struct Frame {
        Instance* inst;
        std::map<size_t, Instance*>::const_iterator next;
    };
    std::vector<Frame> stack;
    std::vector<Instance*> order;
    order.reserve(instances_.size());
    auto enter = [&](Instance* i) {
        marks[i].state = Active;
        stack.push_back({i, i->connections().begin()});
    };
    std::unordered_set<const Instance*> skip;
    if (skipped) skip.insert(skipped->begin(), skipped->end());
    for (const auto& root : instances_) {
        if (marks[root.get()].state != Unseen || skip.count(root.get())) continue;
        enter(root.get());
        while (!stack.empty()) {
            Frame& f = stack.back();
            Instance* inst = f.inst;
            if (f.next == inst->connections().end()) {
                stack.pop_back();
                Mark& m = marks[inst];
                m.state = Done;
                // Depth and calls are set on finishing, when all upstream marks are final. calls
                // is 1 plus each connection's upstream count, and two connections to one instance
                // count twice. If A connects twice to B and B twice to C, C gives 1, B gives 3 and
                // A gives 7.
                m.depth = 1;
                m.calls = 1;
                for (const auto& kv : inst->connections()) {
                    Mark& up = marks[kv.second];
                    up.downstream = true;
                    // Saturating add: a sum that would pass UINT64_MAX stays at UINT64_MAX.
                    m.calls = up.calls > UINT64_MAX - m.calls ? UINT64_MAX : m.calls + up.calls;
                    int d = up.depth + 1;
                    if (d > kMaxConnectionDepth)
                        throw ConnectionError("connecting '" + shownName(inst->name() + "." + inst->fieldAt(kv.first)) + "' to '" +
                                                  shownName(kv.second->name()) + "' makes a chain of more than " +
                                                  std::to_string(kMaxConnectionDepth) +
                                                  " connected instances (the limit)",
                                              *inst, kv.first);
                    m.depth = std::max(m.depth, d);
                }
                order.push_back(inst);
                continue;
            }
            size_t offset = f.next->first;
            Instance* up = f.next->second;
            // The frame is advanced before enter, and f is not used after it, because pushing onto
            // the stack may move its frames.
            ++f.next;
            char state = marks[up].state;
            if (state == Active)
                throw ConnectionError("connecting '" + shownName(inst->name() + "." + inst->fieldAt(offset)) + "' to '" +
                                          shownName(up->name()) + "' would make a cycle",
                                      *inst, offset);
            // A Done instance is not entered again, so an upstream instance shared by several
            // others is walked once.
            if (state == Unseen) enter(up);
        }
    }
    if (costly)
        for (Instance* inst : order) {
            const Mark& m = marks[inst];
            // Only instances that nothing connects to are reported, since their count already
            // includes every path upstream of them.
            if (!m.downstream && m.calls > kManyCallsPerSample) costly->emplace_back(inst, m.calls);
        }
    return order;
}

void Host::checkConnections() {
    std::vector<std::pair<const Instance*, uint64_t>> costly;
    // Also where a cycle or an over-long chain surfaces, as initOrder throws ConnectionError.
    initOrder(&costly);
    // Loads in no time, renders for ever: a network whose instances connect
    // several times to the ones before calls them along every path.
    for (const auto& c : costly)
        log_.write(Level::Warning, "instance '" + shownName(c.first->name()) + "': about " +
                                       (c.second == UINT64_MAX ? "more than " : "") + std::to_string(c.second) +
                                       " shader calls per sample (one for each path through its connections); "
                                       "the render may take very long");
}

namespace {
void freeze(Instance& inst, std::vector<Instance::Link>& byWord, const std::map<size_t, Instance*>& connections,
            const std::map<size_t, size_t>& members) {
    // One Link per 4-byte word of the record, rounded up, so a 10-byte record gets 3. Only
    // connections at offsets divisible by 4 are entered, each with the member offset from members,
    // or 0 when members has none.
    byWord.assign((inst.recordSize() + 3) / 4, Instance::Link{});
    for (const auto& kv : connections)
        if (kv.first % 4 == 0) {
            auto m = members.find(kv.first);
            byWord[kv.first / 4] = Instance::Link{kv.second, m == members.end() ? 0 : m->second};
        }
}
}  // namespace

// For an instance that a set-up shader creates during beginRender. It is frozen like the others
// and appended to instanceOrder_, so the set-up loop, which rereads the size on each pass, also
// initialises it.
void Host::initialiseLater(Instance& inst) {
    if (!initialising_) throw SceneError("instance '" + shownName(inst.name()) + "' made outside the initialisation");
    freeze(inst, inst.byWord_, inst.connections_, inst.members_);
    inst.snapshot_ = inst.record_;
    inst.initialised_ = true;
    instanceOrder_.push_back(&inst);
}

// Without a state a local SampleState is used. Unreached instances are not taken as roots, and
// every ordered instance is frozen before any shader runs. For each function, the first of its
// instances in the order runs the static init with a null record; the flag it sets decides whether
// each instance also gets an init with its own record. staticOrder_ keeps the order of the static
// inits so endRender can undo them in reverse.
void Host::beginRender(miState* state, const std::vector<const Instance*>& unreached) {
    if (rendering_) throw SceneError("a render is already running");
    SampleState local;
    if (!state) state = local.get();
    instanceOrder_ = initOrder(nullptr, &unreached);
    for (Instance* inst : instanceOrder_) {
        freeze(*inst, inst->byWord_, inst->connections_, inst->members_);
        inst->snapshot_ = inst->record_;
        inst->initialised_ = true;
    }
    rendering_ = true;
    initialising_ = true;
    stackWarned_ = false;
    uninitialisedWarned_ = false;
    void* savedShader = state->shader;
    SetUpScope setUp(*this, state);
    // Instances that set-up shaders make join the end of the order.
    for (size_t n = 0; n < instanceOrder_.size(); ++n) {
        Instance* inst = instanceOrder_[n];
        ShaderFunction& fn = *inst->function_;
        if (!fn.staticInitDone) {
            miBoolean flag = miFALSE;
            if (fn.init) {
                state->shader = nullptr;
                fn.init(state, nullptr, &flag);
            }
            fn.wantsInstanceInit = flag != miFALSE;
            fn.staticInitDone = true;
            staticOrder_.push_back(&fn);
        }
        if (fn.init && fn.wantsInstanceInit) {
            miBoolean unused = miFALSE;
            state->shader = inst;
            fn.init(state, inst->record(), &unused);
        }
    }
    initialising_ = false;
    state->shader = savedShader;
}

// Does nothing outside a render. Instance exits run in reverse of instanceOrder_, then static
// exits in reverse of staticOrder_. Clearing staticInitDone makes the next render run the static
// inits again.
void Host::endRender(miState* state) {
    if (!rendering_) return;
    SampleState local;
    if (!state) state = local.get();
    void* savedShader = state->shader;
    for (auto it = instanceOrder_.rbegin(); it != instanceOrder_.rend(); ++it) {
        Instance* inst = *it;
        ShaderFunction& fn = *inst->function_;
        if (fn.exit && fn.wantsInstanceInit) {
            state->shader = inst;
            fn.exit(state, inst->record());
        }
    }
    for (auto it = staticOrder_.rbegin(); it != staticOrder_.rend(); ++it) {
        ShaderFunction& fn = **it;
        state->shader = nullptr;
        if (fn.exit) fn.exit(state, nullptr);
        fn.staticInitDone = false;
    }
    state->shader = savedShader;
    for (const std::string& name : changedRecords())
        log_.write(Level::Host, "instance '" + shownName(name) + "': a shader wrote its parameter record");
    for (Instance* inst : instanceOrder_) {
        inst->initialised_ = false;
        inst->byWord_.clear();
    }
    staticOrder_.clear();
    instanceOrder_.clear();
    rendering_ = false;
    initialising_ = false;
}

std::vector<std::string> Host::changedRecords() const {
    std::vector<std::string> out;
    for (const auto& i : instances_)
        if (!i->recordUnchanged()) out.push_back(i->name());
    return out;
}

// Records the instance and field, then returns the upstream result offset by the link's member
// when the word at offset is linked; otherwise it returns the parameter itself. A link with member
// 4 gives the upstream buffer plus 4.
void* Host::evaluateTraced(miState* state, void* parameter, size_t offset) {
    Instance& current = *static_cast<Instance*>(state->shader);
    tTrace.push_back({current.name(), current.fieldAt(offset)});
    const Instance::Link* link = current.linkAt(offset);
    return link ? static_cast<unsigned char*>(evaluateConnected(state, *link->upstream)) + link->member : parameter;
}

void Host::traceRun(const Instance& inst) { tTrace.push_back({inst.name(), "(run)"}); }

inline miBoolean Host::invoke(Instance& inst, void* result, miState* state) {
    if (tracing_.load(std::memory_order_relaxed)) traceRun(inst);
    const ShaderFunction& fn = *inst.function_;
    // A builtin takes precedence over main.
    if (fn.builtin) return fn.builtin(result, state, inst.record());
    return fn.main(result, state, inst.record());
}

namespace {
// Restores the current instance and the call depth however a call ends.
struct CallScope {
    miState* state;
    void* saved;
    CallScope(miState* s, Instance* inst) : state(s), saved(s->shader) {
        ++tDepth;
        s->shader = inst;
    }
    ~CallScope() {
        state->shader = saved;
        --tDepth;
    }
};
}  // namespace

void Host::stackExhausted(const Instance& inst) {
    if (!stackWarned_.exchange(true))
        log_.write(Level::Host, "instance '" + shownName(inst.name()) +
                                    "' not called: shader calls nest too deep for the thread's stack (its result is zero)");
}

void Host::notInitialised(const Instance& inst) {
    if (!uninitialisedWarned_.exchange(true))
        log_.write(Level::Host, "instance '" + shownName(inst.name()) +
                                    "' not called: nothing in the scene reaches it, so it was not initialised");
}

// An instance never initialised returns miFALSE. notInitialised logs only the first such call,
// until beginRender clears its flag; stackExhausted behaves the same way.
miBoolean Host::call(Instance& inst, void* result, miState* state) {
    if (!rendering_) throw SceneError("instance '" + shownName(inst.name()) + "' called outside a render");
    if (!inst.initialised_) {
        notInitialised(inst);
        return miFALSE;
    }
    // Depth 0 means a top-level call, whose nested results from the previous call are all
    // finished.
    if (tDepth == 0) arena().reset();
    if (!stackRoom()) {
        stackExhausted(inst);
        return miFALSE;
    }
    CallScope scope(state, &inst);
    return invoke(inst, result, state);
}

// Returns a buffer of the declared result size. When the stack has no room, the buffer is zeroed
// and no shader runs. Otherwise it is filled with the sentinel first, so any bytes the shader
// leaves unwritten hold the sentinel. invoke's return value is not used.
void* Host::evaluateConnected(miState* state, Instance& upstream) {
    size_t size = upstream.decl().result.size;
    void* buffer = reusedBuffers_.load(std::memory_order_relaxed) ? static_cast<void*>(arena().reused.get())
                                                                   : arena().take(size);
    if (!stackRoom()) {
        stackExhausted(upstream);
        std::memset(buffer, 0, size);
        return buffer;
    }
    fillSentinel(buffer, size);
    // What the upstream shader evaluates for itself is finished with when it
    // returns: a network that evaluates a node many times per sample keeps
    // only the buffers of the calls still running.
    const auto mark = arena().mark();
    CallScope scope(state, &upstream);
    invoke(upstream, buffer, state);
    arena().release(mark);
    return buffer;
}

}  // namespace tqhost
