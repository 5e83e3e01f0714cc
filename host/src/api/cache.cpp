// mi_flush_cache: the host keeps no evaluation results for a state beyond the
// result buffers of the current sample, which a flush leaves alone (a shader
// may still read the last one it got); every call is traced so that tests see
// where a shader flushes.
#include "core/host.h"

extern "C" __attribute__((visibility("default"))) void mi_flush_cache(miState* state) {
    tqhost::Host& h = tqhost::host();
    if (!h.tracing()) return;
    const tqhost::Instance* current = state ? static_cast<const tqhost::Instance*>(state->shader) : nullptr;
    tqhost::Host::trace().push_back({current ? current->name() : "", "(flush)"});
}
