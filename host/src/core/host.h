// The stand-in renderer: declarations, loaded libraries, shader instances,
// the life cycle and parameter evaluation. It owns the log, the memory ledger
// and the database. One global host, as there is one renderer per process.
#ifndef TQHOST_HOST_H
#define TQHOST_HOST_H

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "mrshader.h"
#include "core/database.h"
#include "core/errors.h"
#include "core/instance.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/state.h"
#include "core/types.h"
#include "core/world.h"

namespace tqhost {

// A connection that closes a cycle or makes a chain deeper than the limit:
// the instance that holds it and the offset of its field.
class TQHOST_API ConnectionError : public SceneError {
public:
    ConnectionError(const std::string& what, const Instance& instance, size_t offset)
        : SceneError(what), instance(&instance), offset(offset) {}
    const Instance* instance;
    size_t offset;
};

// The longest chain of connected instances a scene may hold (a root and
// everything upstream of it, counted in instances); render threads have the
// stack it needs.
constexpr int kMaxConnectionDepth = 10000;
// Shader calls per sample of one root beyond which loading warns.
constexpr uint64_t kManyCallsPerSample = 1000000;

// Stack of a render thread: a chain of kMaxConnectionDepth shader calls,
// each taking at most kStackPerCall bytes (the loading test measures every
// shader family; sanitizer frames are several times larger), and room for
// the lens chain, traces and the shaders' own work.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kStackPerCall = 4096;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr size_t kStackPerCall = 4096;
#else
constexpr size_t kStackPerCall = 1024;
#endif
#else
constexpr size_t kStackPerCall = 1024;
#endif
constexpr size_t kRenderStack = kMaxConnectionDepth * kStackPerCall + (16u << 20);

class TQHOST_API Host {
public:
    Host();
    ~Host();

    Log& log() { return log_; }
    MemoryLedger& memory() { return memory_; }
    Database& db() { return db_; }
    // What the render being set up or rendered owns.
    RenderWorld& world() { return *world_; }

    // Ends any render and forgets everything but loaded libraries,
    // declarations and the tracing switch.
    void reset();

    // Declarations: JSON files of shader declarations. A shader declared
    // again must be declared the same.
    void loadDeclarations(const std::string& fileOrDirectory);
    const Declaration* declaration(const std::string& name) const;
    static Declaration parseDeclaration(const std::string& jsonText);

    // Shader libraries, opened as the renderer does (RTLD_NOW).
    void loadLibrary(const std::string& path);
    void* symbol(const std::string& name) const;
    const std::vector<std::string>& libraryPaths() const { return libraryPaths_; }

    // A shader function from the loaded libraries and its declaration.
    ShaderFunction& shader(const std::string& name);
    ShaderFunction& addBuiltin(Declaration decl, BuiltinFn fn);

    Instance& create(const std::string& shaderName, const std::string& instanceName);
    Instance& create(ShaderFunction& function, const std::string& instanceName);
    Instance* find(const std::string& instanceName) const;
    // Checks the whole graph of connections at once (see Instance::link):
    // a cycle or a chain longer than kMaxConnectionDepth is a ConnectionError.
    // A root (an instance nothing connects to) whose evaluation calls more
    // than kManyCallsPerSample shaders, one per path through its upstream
    // connections, is warned of in the log, naming it and the count.
    void checkConnections();

    // Life cycle: static and instance init, upstream first; exits in reverse.
    // Instances in `unreached` (those that nothing in the scene reaches) are
    // neither initialised nor called, unless an initialised one connects to
    // them; a shader none of whose instances is initialised is not either.
    void beginRender(miState* state = nullptr, const std::vector<const Instance*>& unreached = {});
    void endRender(miState* state = nullptr);
    bool rendering() const { return rendering_; }

    // Scene construction while instances initialise: an instance created then
    // is initialised after the current ones, or discarded when it cannot be built.
    void initialiseLater(Instance& instance);
    void discardInstance(Instance& instance);
    // While a scope lives, `state` is the set-up's: the instances' inits and
    // the set-up shaders' calls run on it, and the instance current on it
    // (settingUp(), null at other times) is the one whose scene-construction
    // calls define files, for messages that name who defined them.
    class SetUpScope {
    public:
        SetUpScope(Host& host, miState* state) : host_(host), saved_(host.setUpState_) { host.setUpState_ = state; }
        ~SetUpScope() { host_.setUpState_ = saved_; }
        SetUpScope(const SetUpScope&) = delete;
        SetUpScope& operator=(const SetUpScope&) = delete;

    private:
        Host& host_;
        miState* saved_;
    };
    const Instance* settingUp() const {
        return setUpState_ ? static_cast<const Instance*>(setUpState_->shader) : nullptr;
    }

    // Calls an instance's main entry as the renderer would for a sample.
    miBoolean call(Instance& instance, void* result, miState* state);
    template <class T>
    miBoolean call(Instance& instance, T& result, miState* state) { return call(instance, &result, state); }

    // Test observability.
    void setTracing(bool on) { tracing_ = on; }
    bool tracing() const { return tracing_; }
    static std::vector<TraceEntry>& trace();  // this thread's
    void setReusedBuffers(bool on) { reusedBuffers_ = on; }
    std::vector<std::string> changedRecords() const;

    // Per-thread opacity calls, in order.
    static std::vector<miColor>& opacities();

    // Evaluation: the address of a parameter's value for this call. Inline,
    // as it runs for every parameter read: a field that is not connected
    // costs a range check and a table lookup.
    static void* evaluate(miState* state, void* parameter) {
        Instance* current = state ? static_cast<Instance*>(state->shader) : nullptr;
        if (!current) return parameter;
        size_t offset = static_cast<size_t>(reinterpret_cast<uintptr_t>(parameter) -
                                            reinterpret_cast<uintptr_t>(current->record_.data()));
        if (offset >= current->record_.size()) return parameter;  // also below the record
        Host& h = current->host_;
        if (h.tracing_.load(std::memory_order_relaxed)) return h.evaluateTraced(state, parameter, offset);
        const Instance::Link* link = current->linkAt(offset);
        return link ? static_cast<unsigned char*>(h.evaluateConnected(state, *link->upstream)) + link->member
                    : parameter;
    }
    static void** userSlot(miState* state) {
        return state && state->shader ? &static_cast<Instance*>(state->shader)->userSlot() : nullptr;
    }

    const std::vector<std::unique_ptr<Instance>>& instances() const { return instances_; }

private:
    // Instances upstream first; with `costly`, the roots beyond
    // kManyCallsPerSample calls and their counts.
    // Only from roots outside `skipped`, when given.
    std::vector<Instance*> initOrder(std::vector<std::pair<const Instance*, uint64_t>>* costly = nullptr,
                                     const std::vector<const Instance*>* skipped = nullptr) const;
    miBoolean invoke(Instance& instance, void* result, miState* state);
    void* evaluateConnected(miState* state, Instance& upstream);
    void* evaluateTraced(miState* state, void* parameter, size_t offset);
    void traceRun(const Instance& instance);
    void stackExhausted(const Instance& instance);
    void notInitialised(const Instance& instance);

    Log log_;
    MemoryLedger memory_;
    Database db_;
    std::unique_ptr<RenderWorld> world_;
    std::map<std::string, Declaration> declarations_;
    std::map<std::string, std::string> declaredIn_;  // file of each loaded declaration
    std::vector<std::string> builtinNames_;
    std::vector<void*> libraries_;
    std::vector<std::string> libraryPaths_;
    std::map<std::string, std::unique_ptr<ShaderFunction>> functions_;
    std::vector<std::unique_ptr<Instance>> instances_;
    std::unordered_map<std::string, Instance*> byName_;
    std::vector<ShaderFunction*> staticOrder_;
    std::vector<Instance*> instanceOrder_;
    bool rendering_ = false;
    bool initialising_ = false;
    miState* setUpState_ = nullptr;
    std::atomic<bool> tracing_{false};
    std::atomic<bool> reusedBuffers_{false};
    std::atomic<bool> stackWarned_{false};
    std::atomic<bool> uninitialisedWarned_{false};
};

// The one host of this process; the renderer functions act on it.
TQHOST_API Host& host();

// Where the build put the shader libraries, the declarations and the image
// library module.
TQHOST_API std::string libraryPath(const std::string& libraryName);
TQHOST_API std::string declarationsPath();
TQHOST_API std::string imageLibraryPath();

}  // namespace tqhost

#endif
