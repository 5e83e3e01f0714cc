// Pass data of one sample of a merge render, as mi_renderpass_access gives it
// to a merge function: each input pass's buffers and the result's.
#ifndef TQHOST_PASSACCESS_H
#define TQHOST_PASSACCESS_H

#include <map>
#include <vector>

#include "core/errors.h"

namespace tqhost {

// Buffers by number (colour 0, depth 1, normal 2, motion 3, user k at 12 + k),
// each its floats; a buffer not in the map does not exist for that pass.
using PassBuffers = std::map<int, std::vector<float>>;

struct PassSample {
    std::vector<PassBuffers> inputs;
    PassBuffers output;
};

// Makes a sample the one mi_renderpass_access reads on this thread, for the
// life of this object.
class TQHOST_API CurrentPassSample {
public:
    explicit CurrentPassSample(PassSample* sample);
    ~CurrentPassSample();
    CurrentPassSample(const CurrentPassSample&) = delete;
    CurrentPassSample& operator=(const CurrentPassSample&) = delete;

private:
    PassSample* previous_;
};

// The pass data that an instance's init sees (a merge function's, which
// looks at the passes before any sample): mi_renderpass_access called for
// that instance with no sample current on the thread gives `sample`. Null
// withdraws it.
TQHOST_API void setInitPassSample(const void* instance, PassSample* sample);
TQHOST_API void clearInitPassSamples();

}  // namespace tqhost

#endif
