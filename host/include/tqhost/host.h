// The stand-in renderer: database, shader instances and their records,
// connections, the life cycle and parameter evaluation, memory and log.
// One global host, as there is one renderer per process.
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
#include "tqhost/types.h"

#define TQHOST_API __attribute__((visibility("default")))

namespace tqhost {

// Errors in building a scene: unknown names, bad values, cycles.
class TQHOST_API SceneError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Raised by mi_fatal, which does not return.
class TQHOST_API FatalError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------- log
enum class Level { Info, Warning, Fatal, Host };

struct LogLine {
    Level level;
    std::string text;
};

class TQHOST_API Log {
public:
    void write(Level level, std::string text);
    std::vector<LogLine> lines() const;
    std::vector<std::string> texts(Level level) const;
    size_t count(Level level) const;
    void clear();
    void setEcho(bool echo) { echo_ = echo; }

private:
    mutable std::mutex mutex_;
    std::vector<LogLine> lines_;
    std::atomic<bool> echo_{false};
};

// ---------------------------------------------------------------- memory
struct Allocation {
    std::string file;
    int line = 0;
    size_t size = 0;
};

struct Release {
    std::string allocFile, releaseFile;
    int allocLine = 0, releaseLine = 0;
};

class TQHOST_API MemoryLedger {
public:
    void* allocate(const char* file, int line, size_t size);
    void release(const char* file, int line, void* block);
    char* strdup(const char* file, int line, const char* text);

    size_t live() const;                 // blocks not released
    std::vector<Allocation> liveBlocks() const;
    std::vector<Release> releases() const;
    std::vector<std::string> errors() const;  // double or unknown releases
    bool balanced() const { return live() == 0 && errors().empty(); }
    // The n-th allocation from now (0 = the next one) fails with a null block.
    void failAllocation(long n) { failIn_ = n; }
    void clear();

private:
    mutable std::mutex mutex_;
    std::map<void*, Allocation> live_;
    std::vector<Release> releases_;
    std::vector<std::string> errors_;
    std::atomic<long> failIn_{-1};
};

// ---------------------------------------------------------------- database
// Type codes of host records beyond the renderer's light and instance.
enum : int {
    dbTypeString = 1,
    dbTypeCamera = 20,
    dbTypeOptions = 21,
    dbTypeTexture = 22,
    dbTypeData = 23
};

class TQHOST_API Database {
public:
    miTag addRecord(int type, const void* data, size_t size);
    miTag addString(const std::string& text);
    miTag addInstance(const miInstance& record, const std::string& sceneName = {});
    template <class T>
    miTag add(int type, const T& record) { return addRecord(type, &record, sizeof record); }

    // Scene names, as mi_api_tag_lookup gives them.
    void setName(miTag tag, const std::string& name);
    void clearName(miTag tag);
    const char* name(miTag tag) const;

    bool exists(miTag tag) const;
    void* access(miTag tag);
    void unpin(miTag tag);
    int type(miTag tag) const;
    size_t size(miTag tag) const;
    // Address of a record without pinning (host use).
    void* peek(miTag tag) const;

    long pins(miTag tag) const;
    long totalPins() const;
    std::vector<std::string> errors() const;  // unpins without a pin, unknown tags
    void clear();

private:
    struct Record {
        int type = 0;
        std::unique_ptr<std::max_align_t[]> data;
        size_t size = 0;
        std::atomic<long> pins{0};
        std::string name;
        bool named = false;
    };
    Record* find(miTag tag) const;
    void error(std::string text);

    mutable std::shared_mutex mutex_;
    std::unordered_map<miTag, std::unique_ptr<Record>> records_;
    miTag next_ = 1;
    mutable std::mutex errorMutex_;
    std::vector<std::string> errors_;
};

// ---------------------------------------------------------------- shaders
using MainFn = miBoolean (*)(void* result, miState* state, void* params);
using InitFn = void (*)(miState* state, void* params, miBoolean* instanceInit);
using ExitFn = void (*)(miState* state, void* params);
using VersionFn = int (*)();
// A shader written inside the host, for tests and scenes.
using BuiltinFn = std::function<miBoolean(void* result, miState* state, void* params)>;

struct ShaderFunction {
    Declaration decl;
    MainFn main = nullptr;
    InitFn init = nullptr;
    ExitFn exit = nullptr;
    VersionFn version = nullptr;
    BuiltinFn builtin;
    bool staticInitDone = false;
    bool wantsInstanceInit = true;
};

class Host;

class TQHOST_API Instance {
public:
    const std::string& name() const { return name_; }
    const ShaderFunction& function() const { return *function_; }
    const Declaration& decl() const { return function_->decl; }
    unsigned char* record() { return record_.data(); }
    const unsigned char* record() const { return record_.data(); }
    size_t recordSize() const { return record_.size(); }
    void*& userSlot() { return userSlot_; }

    // Parameter paths: "name", "name[k]" (array element k), "name.field".
    void setScalar(const std::string& path, float v);
    void setInteger(const std::string& path, int v);
    void setBoolean(const std::string& path, int v) { setInteger(path, v); }
    void setTag(const std::string& path, miTag v);
    void setVector(const std::string& path, miVector v);
    void setColor(const std::string& path, miColor v);
    // Gives an array `count` elements (zeroed), placed so that its start index
    // is at least `minStart`. Only before the render starts.
    void setArray(const std::string& name, int count, int minStart = 1);
    void connect(const std::string& path, Instance& upstream);

    // Offset of a parameter path in the record, and its type.
    size_t offsetOf(const std::string& path, Type* type = nullptr) const;
    std::string fieldAt(size_t offset) const;
    Instance* connectionAt(size_t offset) const;
    const std::map<size_t, Instance*>& connections() const { return connections_; }

    template <class T>
    T& at(const std::string& path) { return *reinterpret_cast<T*>(record() + offsetOf(path)); }

    bool recordUnchanged() const { return snapshot_.empty() || snapshot_ == record_; }

private:
    friend class Host;
    Instance(Host& host, std::string name, ShaderFunction* function);
    void checkEditable() const;
    void write(const std::string& path, const void* data, size_t size, Kind kind);
    bool reaches(const Instance* target) const;

    Host& host_;
    std::string name_;
    ShaderFunction* function_;
    std::vector<unsigned char> record_;
    std::vector<unsigned char> snapshot_;
    void* userSlot_ = nullptr;
    std::map<size_t, Instance*> connections_;
    std::vector<Instance*> byWord_;  // connections by 4-byte word, frozen for the render
    bool initialised_ = false;
};

// ---------------------------------------------------------------- evaluation
struct TraceEntry {
    std::string instance;
    std::string field;  // "input1", "values[2]"; "(run)" when the instance itself ran
    bool operator==(const TraceEntry& o) const { return instance == o.instance && field == o.field; }
};

// Fill byte of result buffers, so that an unwritten component shows.
constexpr unsigned char kSentinelByte = 0xA5;
TQHOST_API float sentinelFloat();
TQHOST_API bool isSentinel(const void* p, size_t size);

// A shading state with the records it points at, owned together.
struct TQHOST_API SampleState {
    SampleState();
    SampleState(const SampleState&) = delete;
    miState state{};
    miCamera camera{};
    miOptions options{};
    std::vector<miVector> textureCoords;
    void setTextureCoords(std::vector<miVector> coords);
    miState* operator->() { return &state; }
    miState* get() { return &state; }
};

// Renderer services that a render mode provides (tracing, textures, spaces).
// Unset, they give the answer of an empty scene.
struct Services {
    std::function<miBoolean(miColor*, miState*, miVector*, miVector*)> traceEye;
    std::function<miBoolean(miColor*, miState*, miTag, miVector*)> lookupColorTexture;
    std::function<void(miState*, miVector*, const miVector*)> vectorToWorld;
};

class TQHOST_API Host {
public:
    Services services;

    Host();
    ~Host();

    Log& log() { return log_; }
    MemoryLedger& memory() { return memory_; }
    Database& db() { return db_; }

    // Ends any render and forgets everything but loaded libraries,
    // declarations and the tracing switch.
    void reset();

    // Declarations: JSON files of shader declarations.
    void loadDeclarations(const std::string& fileOrDirectory);
    const Declaration* declaration(const std::string& name) const;
    static Declaration parseDeclaration(const std::string& jsonText);

    // Shader libraries, opened as the renderer does (RTLD_NOW).
    void loadLibrary(const std::string& path);
    void* symbol(const std::string& name) const;

    // A shader function from the loaded libraries and its declaration.
    ShaderFunction& shader(const std::string& name);
    ShaderFunction& addBuiltin(Declaration decl, BuiltinFn fn);

    Instance& create(const std::string& shaderName, const std::string& instanceName);
    Instance& create(ShaderFunction& function, const std::string& instanceName);
    Instance* find(const std::string& instanceName) const;

    // Life cycle: static and instance init, upstream first; exits in reverse.
    void beginRender(miState* state = nullptr);
    void endRender(miState* state = nullptr);
    bool rendering() const { return rendering_; }

    // Calls an instance's main entry as the renderer would for a sample.
    miBoolean call(Instance& instance, void* result, miState* state);
    template <class T>
    miBoolean call(Instance& instance, T& result, miState* state) { return call(instance, &result, state); }

    // Test observability.
    void setTracing(bool on) { tracing_ = on; }
    static std::vector<TraceEntry>& trace();  // this thread's
    void setReusedBuffers(bool on) { reusedBuffers_ = on; }
    std::vector<std::string> changedRecords() const;

    // Per-thread opacity calls, in order.
    static std::vector<miColor>& opacities();

    // Evaluation: the address of a parameter's value for this call.
    void* evaluate(miState* state, void* parameter);
    void** userSlot(miState* state);

    const std::vector<std::unique_ptr<Instance>>& instances() const { return instances_; }

private:
    std::vector<Instance*> initOrder() const;
    miBoolean invoke(Instance& instance, void* result, miState* state);

    Log log_;
    MemoryLedger memory_;
    Database db_;
    std::map<std::string, Declaration> declarations_;
    std::vector<std::string> builtinNames_;
    std::vector<void*> libraries_;
    std::vector<std::string> libraryPaths_;
    std::map<std::string, std::unique_ptr<ShaderFunction>> functions_;
    std::vector<std::unique_ptr<Instance>> instances_;
    std::vector<ShaderFunction*> staticOrder_;
    std::vector<Instance*> instanceOrder_;
    bool rendering_ = false;
    std::atomic<bool> tracing_{false};
    std::atomic<bool> reusedBuffers_{false};
};

// The one host of this process; the renderer functions act on it.
TQHOST_API Host& host();

// Where the build put the shader libraries and declarations.
TQHOST_API std::string libraryPath(const std::string& libraryName);
TQHOST_API std::string declarationsPath();

}  // namespace tqhost

#endif
