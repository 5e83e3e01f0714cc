// Shader functions (from a loaded library or built into the host) and their
// instances: a parameter record that never moves once a render starts, a
// user slot, and connections to upstream instances by byte offset.
#ifndef TQHOST_INSTANCE_H
#define TQHOST_INSTANCE_H

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "mrshader.h"
#include "core/errors.h"
#include "core/types.h"

namespace tqhost {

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
    // The same without the cycle check, for many connections checked at once
    // by Host::checkConnections.
    void link(const std::string& path, Instance& upstream);
    // A connection to a member of the upstream instance's struct result
    // ("r", "a.b"), type-checked against the member.
    void connectMember(const std::string& path, Instance& upstream, const std::string& member);
    void linkMember(const std::string& path, Instance& upstream, const std::string& member);

    // The path of the string parameter (an array element, a structure's
    // field) whose text is `text`, else of the longest whose text `text`
    // holds; empty when none. For messages that say where a name came from.
    std::string stringParameterIn(const std::string& text) const;

    // Offset of a parameter path in the record, and its type.
    size_t offsetOf(const std::string& path, Type* type = nullptr) const;
    std::string fieldAt(size_t offset) const;
    Instance* connectionAt(size_t offset) const;
    const std::map<size_t, Instance*>& connections() const { return connections_; }

    template <class T>
    T& at(const std::string& path) { return *reinterpret_cast<T*>(record() + offsetOf(path)); }

    // The instance connected at a byte offset of the record during a render,
    // and where in its result the field reads.
    struct Link {
        Instance* upstream = nullptr;
        size_t member = 0;  // byte offset in the upstream result
    };
    const Link* linkAt(size_t offset) const {
        if (offset % 4 != 0 || offset / 4 >= byWord_.size()) return nullptr;
        const Link& l = byWord_[offset / 4];
        return l.upstream ? &l : nullptr;
    }
    Instance* upstreamAt(size_t offset) const {
        const Link* l = linkAt(offset);
        return l ? l->upstream : nullptr;
    }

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
    std::map<size_t, size_t> members_;  // offsets of member connections in their upstream result
    std::vector<Link> byWord_;  // connections by 4-byte word, frozen for the render
    bool initialised_ = false;
};

// A zeroed buffer for the result of one shader call, on the caller's stack
// up to `Local` bytes: a heap block written for every pixel could share a
// cache line with data that other threads read, such as shader objects.
template <size_t Local>
class ResultBuffer {
public:
    explicit ResultBuffer(size_t size) : size_(size), large_(size > Local ? size : 0) { clear(); }
    void* data() { return large_.empty() ? static_cast<void*>(local_) : static_cast<void*>(large_.data()); }
    void clear() { std::memset(data(), 0, size_); }

private:
    size_t size_;
    alignas(64) unsigned char local_[Local];
    std::vector<unsigned char> large_;
};

}  // namespace tqhost

#endif
