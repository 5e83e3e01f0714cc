// Pass data of a merge render's sample.
#include "output/passaccess.h"

#include <mutex>

#include "mrshader.h"

namespace tqhost {

namespace {
// The sample of the merge running on this thread, null outside any CurrentPassSample; each thread
// sees only its own.
thread_local PassSample* current = nullptr;

std::mutex initMutex;
std::map<const void*, PassSample*>& initSamples() {
    // Allocated once and never deleted, so the map is never destroyed at exit.
    static auto* samples = new std::map<const void*, PassSample*>;
    return *samples;
}

PassSample* initSampleOf(const void* instance) {
    std::lock_guard<std::mutex> lock(initMutex);
    auto it = initSamples().find(instance);
    return it == initSamples().end() ? nullptr : it->second;
}
}  // namespace

// Keeps the thread's previous sample, so nested scopes restore each other in reverse order.
CurrentPassSample::CurrentPassSample(PassSample* sample) : previous_(current) { current = sample; }
CurrentPassSample::~CurrentPassSample() { current = previous_; }

void setInitPassSample(const void* instance, PassSample* sample) {
    std::lock_guard<std::mutex> lock(initMutex);
    if (sample) initSamples()[instance] = sample;
    else initSamples().erase(instance);
}

void clearInitPassSamples() {
    std::lock_guard<std::mutex> lock(initMutex);
    initSamples().clear();
}

}  // namespace tqhost

extern "C" __attribute__((visibility("default"))) void* mi_renderpass_access(miState* state, int pass, int buffer) {
    tqhost::PassSample* sample = tqhost::current;
    // With no sample current, the init sample registered for the calling shader instance is used;
    // that lookup takes the mutex, while the thread's own sample needs none.
    if (!sample && state && state->shader) sample = tqhost::initSampleOf(state->shader);
    // A pass below passOutput or past the last input gives null, as does having no sample at all.
    if (!sample || pass < passOutput || pass >= static_cast<int>(sample->inputs.size())) return nullptr;
    tqhost::PassBuffers& buffers = pass == passOutput ? sample->output : sample->inputs[static_cast<size_t>(pass)];
    auto it = buffers.find(buffer);
    // A buffer absent from the map, or one holding no floats, gives null rather than a pointer to
    // nothing.
    return it == buffers.end() || it->second.empty() ? nullptr : it->second.data();
}
