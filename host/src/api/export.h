// What every renderer function of the host has: C linkage with default
// visibility, so that a shader library opened with dlopen binds to it, and a
// guard that keeps exceptions on the host's side of the C boundary: one that
// reaches a renderer function is a host error, and the function gives a
// defined value. (mi_fatal alone throws on purpose: it does not return.)
#ifndef TQHOST_API_EXPORT_H
#define TQHOST_API_EXPORT_H

#include <utility>

#include "core/errors.h"

#define TQ_EXPORT extern "C" __attribute__((visibility("default")))

namespace tqhost {

// Says in the host log that an exception reached renderer function `name`.
// Call only from a catch block.
TQHOST_API void reportEscaped(const char* name) noexcept;

template <class R, class Body>
R guarded(const char* name, R fallback, Body&& body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        reportEscaped(name);
        return fallback;
    }
}

template <class Body>
void guarded(const char* name, Body&& body) noexcept {
    try {
        std::forward<Body>(body)();
    } catch (...) {
        reportEscaped(name);
    }
}

}  // namespace tqhost

#endif
