/*
 * Turns a shader class into the C entry points the renderer calls, and routes each call to one C++
 * object per shader instance. An init call with null params is the static init: it runs initStatic
 * on a throwaway object. An init call with params allocates a block holding one object pointer,
 * hangs it on the instance's user slot, then constructs and initialises the object. The main entry
 * finds the object through that slot and runs execute; exit runs the object's exit, deletes it,
 * clears the slot and releases the block. Every exception is caught and reported as a renderer
 * warning, so none leaves an entry point.
 */
#ifndef TQC_SHADER_H
#define TQC_SHADER_H

#include <exception>
#include <new>

#include "mrshader.h"
#include "tqc/api.h"

namespace TQC {

// Base of every shader class; one object per shader instance.
template <class Return, class State, class Result, class Params, int Version>
class dShader {
public:
    using ReturnType = Return;
    using StateType = State;
    using ResultType = Result;
    using ParamsType = Params;

    virtual ~dShader() {}
    virtual void initStatic() {}
    virtual void exitStatic() {}
    // Runs once per instance right after construction; if it throws, the object is deleted and the
    // instance gets no object.
    virtual void init(State*, Params*) {}
    virtual void exit(State*, Params*) {}
    // The returned value becomes the main entry's miBoolean result.
    virtual Return execute(Result* result, State* state, Params* params) = 0;

    // Exported as ENTRY_version by TQ_SHADER.
    static int version() { return Version; }
};

// Fixes the return type to int and the state to miState, the form the generated entry points
// expect.
template <class Result, class Params, int Version>
class dMentalRayShader : public dShader<int, miState, Result, Params, Version> {
public:
    void init(miState*, Params*) override {}
    void exit(miState*, Params*) override {}
};

namespace entry {

// The instance block holds the address of the instance's shader object and
// hangs on the instance's user slot.
inline void** userSlot(miState* state) {
    void** slot = nullptr;
    // mi_query hands back the address of the instance's user pointer. A failed query yields null,
    // which init reports and which main and exit treat as no object.
    if (!mi_query(queryUserPointer, state, miNULLTAG, &slot)) return nullptr;
    return slot;
}

template <class Shader>
Shader* objectOf(void** slot) {
    // An absent slot or an empty one means init never succeeded, so callers get null.
    if (!slot || !*slot) return nullptr;
    return *static_cast<Shader**>(*slot);
}

inline void reportException(const char* entry, const char* where, const std::exception* e) {
    mi_warning("%s - %s failed: %s", entry, where, e ? e->what() : "unknown exception");
}

template <class Shader>
void staticCall(const char* entry, bool init) {
    try {
        // The static hooks need an object to reach the virtual methods, so one is built just for
        // the call. It is deleted before a throw from the hook is rethrown to the outer handlers
        // for reporting.
        Shader* temporary = new Shader;
        try {
            if (init) temporary->initStatic();
            else temporary->exitStatic();
        } catch (...) {
            delete temporary;
            throw;
        }
        delete temporary;
    } catch (const std::exception& e) {
        reportException(entry, init ? "static init" : "static exit", &e);
    } catch (...) {
        reportException(entry, init ? "static init" : "static exit", nullptr);
    }
}

template <class Shader>
void init(const char* entry, const char* file, int line, miState* state,
          typename Shader::ParamsType* params, miBoolean* instanceInit) {
    // Null params mark the static call; setting *instanceInit asks the renderer to also call init
    // for each instance.
    if (!params) {
        if (instanceInit) *instanceInit = miTRUE;
        staticCall<Shader>(entry, true);
        return;
    }
    void** slot = userSlot(state);
    if (!slot) {
        mi_warning("%s - init: the instance has no user slot", entry);
        return;
    }
    // The file and line come from the TQ_SHADER expansion and tag the allocation.
    void* block = mi_mem_int_allocate(file, line, sizeof(void*));
    if (!block) {
        mi_warning("%s - init: could not allocate the instance block", entry);
        return;
    }
    *static_cast<Shader**>(block) = nullptr;
    *slot = block;
    // The block is cleared and hung on the slot before the object exists, so a throwing
    // constructor leaves a null object pointer behind it.
    Shader* object = nullptr;
    bool ok = false;
    try {
        // The pointer is stored before init runs, so the block already refers to the object if
        // init throws.
        object = new Shader;
        *static_cast<Shader**>(block) = object;
        object->init(state, params);
        ok = true;
    } catch (const std::exception& e) {
        reportException(entry, "init", &e);
    } catch (...) {
        reportException(entry, "init", nullptr);
    }
    if (ok) return;
    // A failed init leaves no object: later calls find no block and do nothing.
    try {
        // Deleting a null object (when new threw) does nothing, and a throwing destructor is
        // swallowed so the slot is still cleared and the block released.
        delete object;
    } catch (...) {
    }
    *slot = nullptr;
    mi_mem_int_release(file, line, block);
}

template <class Shader>
miBoolean main(const char* entry, typename Shader::ResultType* result, miState* state,
               typename Shader::ParamsType* params) {
    // With no object, as after a failed init, the entry returns miFALSE without calling execute.
    Shader* object = objectOf<Shader>(userSlot(state));
    if (!object) return miFALSE;
    try {
        return object->execute(result, state, params);
    } catch (const std::exception& e) {
        reportException(entry, "execute", &e);
    } catch (...) {
        reportException(entry, "execute", nullptr);
    }
    // Reached only after execute threw.
    return miFALSE;
}

template <class Shader>
void exit(const char* entry, const char* file, int line, miState* state,
          typename Shader::ParamsType* params) {
    // Null params mark the static exit, which runs exitStatic on a throwaway object.
    if (!params) {
        staticCall<Shader>(entry, false);
        return;
    }
    void** slot = userSlot(state);
    // No slot or no block means init failed or never ran, so there is nothing to release.
    if (!slot || !*slot) return;
    void* block = *slot;
    Shader* object = *static_cast<Shader**>(block);
    if (object) {
        try {
            object->exit(state, params);
        } catch (const std::exception& e) {
            reportException(entry, "exit", &e);
        } catch (...) {
            reportException(entry, "exit", nullptr);
        }
        // The object is deleted even when its exit threw, so each successful init is matched by
        // one deletion.
        try {
            delete object;
        } catch (...) {
            reportException(entry, "destructor", nullptr);
        }
    }
    *slot = nullptr;
    // The slot is cleared first, so a later main call cannot reach the released block.
    mi_mem_int_release(file, line, block);
}

}  // namespace entry
}  // namespace TQC

// Declares the four exported entry points of a shader: the main entry under
// its entry name, and _init, _exit and _version. Init and exit tag the
// instance block with this line.
#define TQ_SHADER(ENTRY, CLASS)                                                              \
    extern "C" TQC_API int ENTRY##_version(void) { return CLASS::version(); }                 \
    extern "C" TQC_API void ENTRY##_init(miState* state, CLASS::ParamsType* params,          \
                                         miBoolean* instanceInit) {                          \
        TQC::entry::init<class CLASS>(#ENTRY, __FILE__, __LINE__, state, params, instanceInit);   \
    }                                                                                        \
    extern "C" TQC_API miBoolean ENTRY(CLASS::ResultType* result, miState* state,            \
                                       CLASS::ParamsType* params) {                          \
        return TQC::entry::main<class CLASS>(#ENTRY, result, state, params);                       \
    }                                                                                        \
    extern "C" TQC_API void ENTRY##_exit(miState* state, CLASS::ParamsType* params) {        \
        TQC::entry::exit<class CLASS>(#ENTRY, __FILE__, __LINE__, state, params);                  \
    }

#endif
