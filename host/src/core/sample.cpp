// Per-sample data and the shader state of a sample.
#include <cstring>

#include "core/sample.h"

namespace tqhost {

// A state's `renderer` field points at its sample's data; copies of the state
// (children) carry it along.
SampleScope::SampleScope(miState& state, int x, int row) : state_(state), saved_(state.renderer) {
    data.x = x;
    data.row = row;
    state.renderer = &data;
}

SampleScope::~SampleScope() { state_.renderer = saved_; }

SampleData* sampleOf(const miState* state) { return state ? static_cast<SampleData*>(state->renderer) : nullptr; }

}  // namespace tqhost

#define TQ_EXPORT extern "C" __attribute__((visibility("default")))

// Every entry lives until the sample ends, whatever the lifetime asked for. A
// null value or a size of 0 withdraws the entry.
TQ_EXPORT miBoolean mi_shaderstate_set(miState* state, const char* key, void* value, int size, int) {
    tqhost::SampleData* sample = tqhost::sampleOf(state);
    if (!sample || !key || size < 0) return miFALSE;
    auto& entries = sample->entries;
    auto it = entries.begin();
    while (it != entries.end() && it->key != key) ++it;
    if (!value || size == 0) {
        if (it != entries.end()) entries.erase(it);
        return miTRUE;
    }
    if (it == entries.end()) it = entries.insert(entries.end(), tqhost::SampleData::Entry{key, {}});
    const unsigned char* bytes = static_cast<const unsigned char*>(value);
    it->value.assign(bytes, bytes + size);
    return miTRUE;
}

TQ_EXPORT void* mi_shaderstate_get(miState* state, const char* key, int* size) {
    tqhost::SampleData* sample = tqhost::sampleOf(state);
    if (size) *size = 0;
    if (!sample || !key) return nullptr;
    for (auto& e : sample->entries)
        if (e.key == key) {
            if (size) *size = static_cast<int>(e.value.size());
            return e.value.data();
        }
    return nullptr;
}
