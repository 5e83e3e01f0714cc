// The camera's pass list: pass saves and merges of pass files.
//
// A pass save definition (mi_api_pass_save_def) makes a render write, after
// its pixels, every buffer its type mask names into a pass file. A merge
// definition (mi_api_pass_merge_def) reads its input pass files from the
// output directory when it is made, so that the merge function's init
// already sees them through mi_renderpass_access; before the pixels a render
// whose pass list holds a merge that cannot be made (an input missing,
// corrupt, or of another size than the first) ends with an error naming the
// file, and nothing is written. Merges go by depth: every input must hold
// the depth buffer. The merge calls the function for every pixel
// with the inputs' buffers and the result's (zero before the call) and
// writes the result as a pass file.
#ifndef TQHOST_PASSES_H
#define TQHOST_PASSES_H

#include <string>
#include <vector>

#include "core/host.h"
#include "image/image.h"
#include "output/files.h"
#include "output/passfiles.h"

namespace tqhost {

// Pass data of one sample of a merge, as mi_renderpass_access gives it to a
// merge function: each input pass's buffers and the result's.
struct PassSample {
    std::vector<PassBuffers> inputs;
    PassBuffers output;
};

// A merge definition made in this render and what its merge needs.
struct MergeRun {
    PassDefinition definition;
    Instance* function = nullptr;
    std::vector<PassFile> inputs;
    std::string error;      // why it cannot be made; empty when it can
    PassSample initSample;  // what the merge function's init sees
    PassFile result;
    bool ran = false;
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

// What mi_renderpass_access reads for a state: this thread's current
// sample, else the one the current instance's init sees; null for none.
TQHOST_API PassSample* passSampleOf(Host& host, const miState* state);

// Reads the inputs of a merge definition just made (mi_api_pass_merge_def)
// and shows them to its merge function's init.
TQHOST_API void prepareMerge(Host& host, miTag definition);

// The size of the inputs of the merge of a definition; false for a merge
// without inputs, or a definition that is no merge.
TQHOST_API bool mergeSize(Host& host, miTag definition, uint32_t& width, uint32_t& height);

// Before the pixels: every merge of the pass list can be made; every file of
// the list can be written in `dir` and names a file no other output of the
// render writes (`names`). Each throws SceneError naming the first that
// cannot.
TQHOST_API void checkMerges(Host& host, miTag passList);
// The pass files that the merges defined so far read, in `dir`.
TQHOST_API void addMergeInputs(Host& host, const std::string& dir, InputFiles& inputs);
TQHOST_API void checkPassFiles(Host& host, miTag passList, const std::string& dir, OutputNames& names);
// The buffers of the last merge's result of the pass list (see
// passBuffersOf); empty without merges.
TQHOST_API std::vector<PassFileBuffer> lastMergeBuffers(Host& host, miTag passList);

// Runs the merges of the pass list in order on `threads` threads; gives the
// last one's result buffer `imageBuffer` (the colour by default; black
// where the result lacks it) as an image, or an empty image without merges.
TQHOST_API Image runMerges(Host& host, miTag passList, int threads, int imageBuffer = 0);

// After the render: the pass files of the list in order, relative to `dir`
// (as output statements are): saves from the render's buffers and colour,
// merge results. One that cannot be written is a failure naming it, and the
// others are still written.
TQHOST_API void writePassList(Host& host, miTag passList, const Image& colour, const std::string& dir,
                              WriteReport& report);

}  // namespace tqhost

#endif
