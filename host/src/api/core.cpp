// Renderer functions of the core: parameter evaluation, the instance's user
// slot, memory, messages, the database, opacity and the evaluation cache.
#include <cstdarg>
#include <string>

#include "api/export.h"
#include "core/host.h"

using tqhost::guarded;
using tqhost::host;

namespace tqhost {

void reportEscaped(const char* name) noexcept {
    try {
        std::string why = "unknown exception";
        try {
            throw;
        } catch (const std::bad_alloc&) {
            why = "out of memory";
        } catch (const std::exception& e) {
            why = e.what();
        } catch (...) {
        }
        host().log().write(Level::Host, std::string(name) + ": " + why + " (the call gives a default value)");
    } catch (...) {
        // Nothing more can be said: out of memory while saying it.
    }
}

}  // namespace tqhost

// A parameter that cannot be evaluated reads as itself.
TQ_EXPORT void* mi_phen_eval(miState* state, void* parameter) {
    return guarded("mi_phen_eval", parameter, [&] { return tqhost::Host::evaluate(state, parameter); });
}

TQ_EXPORT miBoolean mi_query(int code, miState* state, miTag, void* result) {
    if (code != queryUserPointer || !result) return miFALSE;
    void** slot = tqhost::Host::userSlot(state);
    if (!slot) return miFALSE;
    *static_cast<void***>(result) = slot;
    return miTRUE;
}

TQ_EXPORT void* mi_mem_int_allocate(const char* file, int line, size_t size) {
    return guarded("mi_mem_int_allocate", static_cast<void*>(nullptr),
                   [&] { return host().memory().allocate(file, line, size); });
}

TQ_EXPORT void mi_mem_int_release(const char* file, int line, void* block) {
    guarded("mi_mem_int_release", [&] { host().memory().release(file, line, block); });
}

TQ_EXPORT char* mi_mem_int_strdup(const char* file, int line, const char* text) {
    return guarded("mi_mem_int_strdup", static_cast<char*>(nullptr),
                   [&] { return host().memory().strdup(file, line, text); });
}

namespace {
void logMessage(tqhost::Level level, const char* name, const char* fmt, va_list args) {
    guarded(name, [&] { host().log().write(level, tqhost::formatMessage(fmt, args)); });
}
}  // namespace

TQ_EXPORT void mi_info(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    logMessage(tqhost::Level::Info, "mi_info", fmt, args);
    va_end(args);
}

TQ_EXPORT void mi_warning(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    logMessage(tqhost::Level::Warning, "mi_warning", fmt, args);
    va_end(args);
}

// Does not return: the fatal error unwinds to the shader's entry point, as the
// renderer ends the shader's work.
TQ_EXPORT void mi_fatal(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string text = tqhost::formatMessage(fmt, args);
    va_end(args);
    host().log().write(tqhost::Level::Fatal, text);
    throw tqhost::FatalError(text);
}

TQ_EXPORT void* mi_db_access(miTag tag) {
    return guarded("mi_db_access", static_cast<void*>(nullptr), [&] { return host().db().access(tag); });
}
TQ_EXPORT void mi_db_unpin(miTag tag) {
    guarded("mi_db_unpin", [&] { host().db().unpin(tag); });
}
TQ_EXPORT int mi_db_type(miTag tag) { return host().db().type(tag); }
TQ_EXPORT const char* mi_api_tag_lookup(miTag tag) { return host().db().name(tag); }

TQ_EXPORT void mi_opacity_set(miState*, miColor* opacity) {
    guarded("mi_opacity_set", [&] {
        if (opacity) tqhost::Host::opacities().push_back(*opacity);
    });
}

// The host keeps no evaluation results for a state beyond the result buffers
// of the current sample, which a flush leaves alone (a shader may still read
// the last one it got); every call is traced so that tests see where a shader
// flushes.
TQ_EXPORT void mi_flush_cache(miState* state) {
    guarded("mi_flush_cache", [&] {
        tqhost::Host& h = host();
        if (!h.tracing()) return;
        const tqhost::Instance* current = state ? static_cast<const tqhost::Instance*>(state->shader) : nullptr;
        tqhost::Host::trace().push_back({current ? current->name() : "", "(flush)"});
    });
}
