/* Binding of the renderer's functions by name, for the builds in which the
 * renderer hands its module over at load (miSetModuleHandle on Windows)
 * instead of the dynamic linker binding the names.
 *
 * Each renderer function the libraries call is a thunk of the same name and
 * type: at its first call it looks its target up by name in the renderer's
 * module through a resolver (GetProcAddress on Windows), keeps it, and calls
 * it. A new module clears every binding. A missing module or name is reported
 * once on standard error and the call gives a zero value; a null function is
 * never called. The message functions format their text first and hand it on
 * as "%s", so that no outside text is ever taken as a format.
 *
 * The logic is portable so that it can be tried on every platform with a
 * resolver of the test's own. */
#ifndef TQ_MRBINDING_H
#define TQ_MRBINDING_H

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <cstring>
#include <type_traits>

#include "mrshader.h"

/* Every renderer function with a fixed argument list that the libraries call:
 * X(result type, name, (parameters), (arguments)). Keep in step with
 * mrshader.h; a thunk whose type differs from the declaration fails to build. */
#define MR_RENDERER_FUNCTIONS(X)                                                                    \
    X(void*, mi_phen_eval, (miState * state, void* parameter), (state, parameter))                  \
    X(miBoolean, mi_query, (int code, miState* state, miTag tag, void* result),                      \
      (code, state, tag, result))                                                                    \
    X(void*, mi_mem_int_allocate, (const char* file, int line, size_t size), (file, line, size))    \
    X(void, mi_mem_int_release, (const char* file, int line, void* block), (file, line, block))     \
    X(char*, mi_mem_int_strdup, (const char* file, int line, const char* text), (file, line, text)) \
    X(void*, mi_db_access, (miTag tag), (tag))                                                       \
    X(void, mi_db_unpin, (miTag tag), (tag))                                                         \
    X(int, mi_db_type, (miTag tag), (tag))                                                           \
    X(const char*, mi_api_tag_lookup, (miTag tag), (tag))                                            \
    X(void, mi_opacity_set, (miState * state, miColor* opacity), (state, opacity))                  \
    X(miBoolean, mi_trace_eye, (miColor * result, miState* state, miVector* origin, miVector* direction), \
      (result, state, origin, direction))                                                            \
    X(void, mi_vector_transform, (miVector * result, const miVector* vector, const miMatrix matrix), \
      (result, vector, matrix))                                                                      \
    X(void, mi_vector_to_world, (miState * state, miVector* result, const miVector* vector),        \
      (state, result, vector))                                                                       \
    X(void, mi_matrix_ident, (miMatrix matrix), (matrix))                                            \
    X(miBoolean, mi_lookup_color_texture, (miColor * result, miState* state, miTag texture, miVector* coords), \
      (result, state, texture, coords))                                                              \
    X(miBoolean, mi_sample_light,                                                                    \
      (miColor * color, miVector* direction, miScalar* dot_nl, miState* state, miTag light, miInteger* samples), \
      (color, direction, dot_nl, state, light, samples))                                            \
    X(miBoolean, mi_trace_shadow, (miColor * filter, miState* state), (filter, state))              \
    X(miBoolean, mi_inclusive_lightlist, (miInteger * count, miTag** lights, miState* state),       \
      (count, lights, state))                                                                        \
    X(miBoolean, mi_exclusive_lightlist, (miInteger * count, miTag** lights, miState* state),       \
      (count, lights, state))                                                                        \
    X(miBoolean, mi_compute_irradiance, (miColor * result, miState* state), (result, state))        \
    X(void, mi_flush_cache, (miState * state), (state))                                              \
    X(void*, mi_scene_edit, (miTag tag), (tag))                                                      \
    X(void, mi_scene_edit_end, (miTag tag), (tag))                                                   \
    X(miBoolean, mi_api_function_call, (char* name), (name))                                         \
    X(miBoolean, mi_api_parameter_name, (char* name), (name))                                        \
    X(miBoolean, mi_api_parameter_value, (int type, void* value, int* nullValue, int* size),         \
      (type, value, nullValue, size))                                                                \
    X(miBoolean, mi_api_parameter_push, (miBoolean isArray), (isArray))                              \
    X(miBoolean, mi_api_parameter_pop, (void), ())                                                   \
    X(miBoolean, mi_api_new_array_element, (void), ())                                               \
    X(miTag, mi_api_function_call_end, (miTag replaced), (replaced))                                 \
    X(miTag, mi_api_function_append, (miTag list, miTag function), (list, function))                 \
    X(miBoolean, mi_api_framebuffer, (miOptions * options, int index, char* type), (options, index, type)) \
    X(miBoolean, mi_api_output_type_identify, (miOutputMask * types, miOutputMask* interpolation, char* list), \
      (types, interpolation, list))                                                                  \
    X(miTag, mi_api_output_file_def, (miOutputMask types, miOutputMask interpolation, char* format, char* file), \
      (types, interpolation, format, file))                                                          \
    X(miDlist*, mi_api_dlist_create, (int type), (type))                                             \
    X(miBoolean, mi_api_dlist_add, (miDlist * list, void* element), (list, element))                 \
    X(miTag, mi_api_pass_save_def, (miOutputMask types, miOutputMask interpolation, int reserved, char* file), \
      (types, interpolation, reserved, file))                                                        \
    X(miTag, mi_api_pass_merge_def,                                                                  \
      (miOutputMask types, miOutputMask interpolation, int reserved, miDlist* inputs, char* output, miTag function), \
      (types, interpolation, reserved, inputs, output, function))                                    \
    X(miBoolean, mi_fb_put, (miState * state, int buffer, void* data), (state, buffer, data))       \
    X(miBoolean, mi_shaderstate_set, (miState * state, const char* key, void* value, int size, int lifetime), \
      (state, key, value, size, lifetime))                                                           \
    X(void*, mi_shaderstate_get, (miState * state, const char* key, int* size), (state, key, size)) \
    X(void*, mi_renderpass_access, (miState * state, int pass, int buffer), (state, pass, buffer))

/* The message functions: void name(const char *format, ...). */
#define MR_RENDERER_MESSAGES(M) M(mi_info) M(mi_warning) M(mi_fatal)

namespace mrbinding {

enum Function {
#define MR_ENUM_FUNCTION(R, NAME, PARAMS, ARGS) NAME##_function,
#define MR_ENUM_MESSAGE(NAME) NAME##_function,
    MR_RENDERER_FUNCTIONS(MR_ENUM_FUNCTION) MR_RENDERER_MESSAGES(MR_ENUM_MESSAGE)
#undef MR_ENUM_FUNCTION
#undef MR_ENUM_MESSAGE
    functionCount
};

inline const char* functionName(int index) {
    static const char* const names[] = {
#define MR_NAME_FUNCTION(R, NAME, PARAMS, ARGS) #NAME,
#define MR_NAME_MESSAGE(NAME) #NAME,
        MR_RENDERER_FUNCTIONS(MR_NAME_FUNCTION) MR_RENDERER_MESSAGES(MR_NAME_MESSAGE)
#undef MR_NAME_FUNCTION
#undef MR_NAME_MESSAGE
    };
    return index >= 0 && index < functionCount ? names[index] : "";
}

/* Finds a function by name in a module; null when it has none of that name. */
using Resolver = void* (*)(void* module, const char* name);

class Binding {
public:
    Binding(const char* library, Resolver resolver) : library_(library), resolver_(resolver) {
        for (auto& t : targets_) t.store(nullptr, std::memory_order_relaxed);
    }
    Binding(const Binding&) = delete;
    Binding& operator=(const Binding&) = delete;

    /* The renderer's module; every binding found so far is forgotten. */
    void setModule(void* module) {
        std::lock_guard<std::mutex> lock(mutex_);
        module_ = module;
        for (auto& t : targets_) t.store(nullptr, std::memory_order_release);
    }

    /* The target of a function, found at its first use; null when the module
     * or the name is missing (reported once until the module changes). */
    void* function(int index) {
        if (index < 0 || index >= functionCount) return nullptr;
        void* target = targets_[index].load(std::memory_order_acquire);
        if (!target) target = bind(index);
        return target == missing() ? nullptr : target;
    }

private:
    // Marks a function that could not be bound, so that it is reported once.
    void* missing() { return &missingMark_; }

    void* bind(int index) {
        std::lock_guard<std::mutex> lock(mutex_);
        void* target = targets_[index].load(std::memory_order_relaxed);
        if (target) return target;
        const char* name = functionName(index);
        if (!module_) {
            std::fprintf(stderr, "%s: no renderer module handle (miSetModuleHandle) to find %s in\n", library_,
                         name);
            target = missing();
        } else {
            target = resolver_ ? resolver_(module_, name) : nullptr;
            if (!target) {
                std::fprintf(stderr, "%s: renderer function %s not found in the renderer's module\n", library_,
                             name);
                target = missing();
            }
        }
        std::fflush(stderr);
        targets_[index].store(target, std::memory_order_release);
        return target;
    }

    const char* library_;
    Resolver resolver_;
    std::mutex mutex_;
    void* module_ = nullptr;
    std::atomic<void*> targets_[functionCount];
    char missingMark_ = 0;
};

template <class R>
R zero() {
    if constexpr (!std::is_void<R>::value) return R{};
}

/* What a call gives when its function cannot be bound: a zero value, except
 * that a parameter evaluation gives the parameter's own value, as for an
 * unconnected parameter, so that no shader reads through a null address. */
template <int F, class R>
struct Fallback {
    template <class... A>
    static R value(A...) {
        return zero<R>();
    }
};
template <>
struct Fallback<mi_phen_eval_function, void*> {
    static void* value(miState*, void* parameter) { return parameter; }
};

/* A formatted message in the C heap: the message functions must not use the
 * global allocation, which a library may route through the renderer. */
class Text {
public:
    Text(const char* format, va_list args) {
        if (!format) return;
        va_list copy;
        va_copy(copy, args);
        int n = std::vsnprintf(nullptr, 0, format, copy);
        va_end(copy);
        if (n < 0) {
            // A format that fails gives its own text, so the message is not lost.
            n = static_cast<int>(std::strlen(format));
            text_ = static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
            if (text_) std::memcpy(text_, format, static_cast<size_t>(n) + 1);
            return;
        }
        text_ = static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
        if (text_) std::vsnprintf(text_, static_cast<size_t>(n) + 1, format, args);
    }
    ~Text() { std::free(text_); }
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    const char* c_str() const { return text_ ? text_ : ""; }

private:
    char* text_ = nullptr;
};

using MessageFunction = void (*)(const char* format, ...);

/* Hands a formatted message on; false when the renderer lacks the function. */
inline bool forward(Binding& binding, int index, const Text& text) {
    auto target = reinterpret_cast<MessageFunction>(binding.function(index));
    if (!target) return false;
    target("%s", text.c_str());
    return true;
}

}  // namespace mrbinding

/* The thunks, defined in the scope where the macro stands; that scope gives
 * `rendererBinding()`, the binding the thunks use. On Windows they stand at
 * global scope with C linkage and take the place of the renderer's functions. */
#define MR_THUNK_FUNCTION(R, NAME, PARAMS, ARGS)                                                     \
    R NAME PARAMS {                                                                                  \
        using Target = R(*) PARAMS;                                                                  \
        static_assert(std::is_same<Target, decltype(&::NAME)>::value, #NAME " differs from mrshader.h"); \
        Target target = reinterpret_cast<Target>(rendererBinding().function(::mrbinding::NAME##_function)); \
        if (!target) return ::mrbinding::Fallback<::mrbinding::NAME##_function, R>::value ARGS;       \
        return target ARGS;                                                                          \
    }

#define MR_THUNK_MESSAGE(NAME)                                                                       \
    void NAME(const char* format, ...) {                                                             \
        va_list args;                                                                                \
        va_start(args, format);                                                                      \
        ::mrbinding::Text text(format, args);                                                        \
        va_end(args);                                                                                \
        ::mrbinding::forward(rendererBinding(), ::mrbinding::NAME##_function, text);                 \
        MR_THUNK_MESSAGE_END_##NAME(text)                                                            \
    }

#define MR_THUNK_MESSAGE_END_mi_info(text)
#define MR_THUNK_MESSAGE_END_mi_warning(text)
/* A fatal message never returns, even when the renderer cannot be reached. */
#define MR_THUNK_MESSAGE_END_mi_fatal(text)                                                          \
    std::fprintf(stderr, "fatal: %s\n", text.c_str());                                               \
    std::abort();

#define MR_RENDERER_THUNKS                                                                           \
    MR_RENDERER_FUNCTIONS(MR_THUNK_FUNCTION)                                                         \
    MR_RENDERER_MESSAGES(MR_THUNK_MESSAGE)

#endif
