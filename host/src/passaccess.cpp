// Pass data of a merge render's sample.
#include "tqhost/passaccess.h"

#include "mrshader.h"

namespace tqhost {

namespace {
// The sample that mi_renderpass_access reads on this thread; it stays null outside every
// CurrentPassSample scope, so a call outside a merge gets null.
thread_local PassSample* current = nullptr;
}

// Scopes nest: each one saves the sample set before it and gives it back when it ends, so the
// outer scope's sample returns.
CurrentPassSample::CurrentPassSample(PassSample* sample) : previous_(current) { current = sample; }
CurrentPassSample::~CurrentPassSample() { current = previous_; }

}  // namespace tqhost

extern "C" __attribute__((visibility("default"))) void* mi_renderpass_access(miState*, int pass, int buffer) {
    tqhost::PassSample* sample = tqhost::current;
    // Null without a current sample, for a pass below passOutput or at or past the number of
    // inputs, for a buffer the pass lacks, and for an empty buffer.
    if (!sample || pass < passOutput || pass >= static_cast<int>(sample->inputs.size())) return nullptr;
    tqhost::PassBuffers& buffers = pass == passOutput ? sample->output : sample->inputs[static_cast<size_t>(pass)];
    auto it = buffers.find(buffer);
    return it == buffers.end() || it->second.empty() ? nullptr : it->second.data();
}
