// The renderer's shader interface, as the shader libraries call it.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "core/host.h"
#include "render/scene.h"

// C linkage with default visibility lets a shader library opened with dlopen bind to these names.
#define TQ_EXPORT extern "C" __attribute__((visibility("default")))

using tqhost::host;

using tqhost::formatMessage;

// The parameter is evaluated for the state by the host's static evaluate, and its result is
// returned unchanged.
TQ_EXPORT void* mi_phen_eval(miState* state, void* parameter) { return tqhost::Host::evaluate(state, parameter); }

// Only the user-pointer query is answered. The result receives the slot's address rather than its
// content, so a shader can store its own pointer there. Any other code, a null result or a state
// without a slot gives miFALSE.
TQ_EXPORT miBoolean mi_query(int code, miState* state, miTag, void* result) {
    if (code != queryUserPointer || !result) return miFALSE;
    void** slot = tqhost::Host::userSlot(state);
    if (!slot) return miFALSE;
    *static_cast<void***>(result) = slot;
    return miTRUE;
}

// The file and line of the caller are passed through to the host's memory with each request.
TQ_EXPORT void* mi_mem_int_allocate(const char* file, int line, size_t size) {
    return host().memory().allocate(file, line, size);
}

TQ_EXPORT void mi_mem_int_release(const char* file, int line, void* block) {
    host().memory().release(file, line, block);
}

TQ_EXPORT char* mi_mem_int_strdup(const char* file, int line, const char* text) {
    return host().memory().strdup(file, line, text);
}

TQ_EXPORT void mi_info(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    host().log().write(tqhost::Level::Info, formatMessage(fmt, args));
    va_end(args);
}

TQ_EXPORT void mi_warning(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    host().log().write(tqhost::Level::Warning, formatMessage(fmt, args));
    va_end(args);
}

// The message is written to the log before the throw. The function never returns.
TQ_EXPORT void mi_fatal(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string text = formatMessage(fmt, args);
    va_end(args);
    host().log().write(tqhost::Level::Fatal, text);
    throw tqhost::FatalError(text);
}

TQ_EXPORT void* mi_db_access(miTag tag) { return host().db().access(tag); }
TQ_EXPORT void mi_db_unpin(miTag tag) { host().db().unpin(tag); }
TQ_EXPORT int mi_db_type(miTag tag) { return host().db().type(tag); }
TQ_EXPORT const char* mi_api_tag_lookup(miTag tag) { return host().db().name(tag); }

TQ_EXPORT void mi_opacity_set(miState*, miColor* opacity) {
    if (opacity) tqhost::Host::opacities().push_back(*opacity);
}

// A traceEye service set on the host answers. Without one, the result is set to zero in every
// channel and miFALSE is returned.
TQ_EXPORT miBoolean mi_trace_eye(miColor* result, miState* state, miVector* origin, miVector* direction) {
    if (!result) return miFALSE;
    const auto& trace = host().services.traceEye;
    if (trace) return trace(result, state, origin, direction);
    *result = miColor{0, 0, 0, 0};
    return miFALSE;
}

TQ_EXPORT void mi_vector_transform(miVector* result, const miVector* v, const miMatrix m) {
    if (!result || !v) return;
    // Directions ignore the translation row; a null matrix is the identity.
    miVector in = *v;
    if (!m) {
        *result = in;
        return;
    }
    // The matrix is read as rows of four. For example, v = (1,0,0) gives (m[0], m[1], m[2]), the
    // first row.
    result->x = in.x * m[0] + in.y * m[4] + in.z * m[8];
    result->y = in.x * m[1] + in.y * m[5] + in.z * m[9];
    result->z = in.x * m[2] + in.y * m[6] + in.z * m[10];
}

TQ_EXPORT void mi_vector_to_world(miState* state, miVector* result, const miVector* v) {
    if (!result || !v) return;
    // Without a vectorToWorld service, the vector is copied unchanged.
    const auto& toWorld = host().services.vectorToWorld;
    if (toWorld) toWorld(state, result, v);
    else *result = *v;
}

TQ_EXPORT void mi_matrix_ident(miMatrix m) {
    if (m) tqhost::identityMatrix(m);
}

TQ_EXPORT miBoolean mi_lookup_color_texture(miColor* result, miState* state, miTag texture, miVector* coords) {
    if (!result) return miFALSE;
    const auto& lookup = host().services.lookupColorTexture;
    // A lookupColorTexture service on the host takes precedence over the database lookup below.
    if (lookup) return lookup(result, state, texture, coords);
    // Texture records of the database: images and the coordinate texture.
    return tqhost::lookupTexture(host(), result, texture, coords);
}
