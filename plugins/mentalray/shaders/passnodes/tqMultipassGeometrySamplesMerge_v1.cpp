// The pass-file merge set-up: in its init it adds a merge definition of pass
// files through the depth merge function, tqMultipassSamplesMerge_v1.
#include <string>
#include <vector>

#include "tqMultipass.h"
#include "tqMultipassGeometrySamples.h"
#include "tqc/shader.h"

namespace {

// The merge function's name; addMergeShader calls it when it builds the merge definition.
const char* const kMergeFunction = "tqMultipassSamplesMerge_v1";

}  // namespace

// The merge definition: buffers of the result, the input pass files in
// order, the output file and the merge function's call.
struct _mergeEnable {
    // One flag per user buffer, fb0 to fb7; addMergeShader reads only the first bufferCount of
    // them.
    int fbEnable[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    int motionEnable = 0;
    int normalsEnable = 0;
    // Set when any fbEnable flag is on. It gates the user buffers and also the motion and normals
    // entries.
    int userFrameBuffersMerged = 0;
};

// Builds the type list and turns it into masks, collects the input names, creates a call to
// kMergeFunction and appends the merge definition to the camera's pass list. If the call cannot be
// created or finished, it logs a warning and returns without appending anything.
void addMergeShader(miState* state, const std::string& output, const std::vector<std::string>& inputs,
                    const _mergeEnable& enable, int bufferCount) {
    // Colour and depth are always merged. With fb1, fb3 and motion on, the list is "+rgba_fp,+z",
    // then the entries for 1 and 3, then ",+m"; every user buffer uses the full-float colour type.
    std::string list = "+rgba_fp,+z";
    if (enable.userFrameBuffersMerged) {
        for (int k = 0; k < bufferCount; ++k)
            if (enable.fbEnable[k]) {
                addOutputFB(state, k, "+rgba_fp");
                list += userTypeEntry("+rgba_fp", k);
            }
        // Motion and normals join the list only when at least one user buffer is merged, because
        // they sit inside this branch.
        if (enable.motionEnable) list += ",+m";
        if (enable.normalsEnable) list += ",+n";
    }
    miOutputMask typeMask = 0, interpolationMask = 0;
    mi_api_output_type_identify(&typeMask, &interpolationMask, handOver(list.c_str()));
    miDlist* inputList = mi_api_dlist_create(dlistTypePointer);
    // The input names are added in the order the scene gave them.
    for (const std::string& input : inputs) mi_api_dlist_add(inputList, handOver(input.c_str()));
    if (!mi_api_function_call(handOver(kMergeFunction))) {
        mi_warning("tqMultipassGeometrySamplesMerge    - addMergeShader - error creating function for shader : %s\n",
                   kMergeFunction);
        return;
    }
    miTag function = mi_api_function_call_end(miNULLTAG);
    if (function == miNULLTAG) {
        mi_warning("tqMultipassGeometry    - addMergeShader - error finishing creation of function for shader : %s\n",
                   kMergeFunction);
        return;
    }
    miTag merge = mi_api_pass_merge_def(typeMask, interpolationMask, 0, inputList, handOver(output.c_str()), function);
    // The merge is appended after any passes already on the camera's list.
    state->camera->passList = mi_api_function_append(state->camera->passList, merge);
}

class tqMultipassGeometrySamplesMerge
    : public TQC::dMentalRayShader<miTag, _tqMultipassGeometrySamplesMergeParams, 1> {
public:
    ~tqMultipassGeometrySamplesMerge() override {}
    void init(miState* state, _tqMultipassGeometrySamplesMergeParams* p) override {
        mi_info("tqMultipassGeometrySamplesMerge - init begin\n");
        bufferCount = 8;
        _mergeEnable enable;
        // The eight flags are read whatever their values; one that is on is enough to mark the
        // user buffers as merged.
        for (int k = 0; k < 8; ++k) {
            enable.fbEnable[k] = tq::eval(state, &p->fbEnable[k]);
            if (enable.fbEnable[k]) enable.userFrameBuffersMerged = 1;
        }
        enable.motionEnable = tq::eval(state, &p->motionEnable);
        enable.normalsEnable = tq::eval(state, &p->normalsEnable);
        const int start = tq::eval(state, &p->i_inputFileNames);
        // The count returned by checkedCount, not the raw n_ value, bounds the reads that follow.
        const int count = checkedCount("tqMultipassGeometrySamplesMerge", "inputFileNames", start,
                                       tq::eval(state, &p->n_inputFileNames));
        std::vector<std::string> inputs;
        for (int j = 0; j < count; ++j) {
            // Each name is pinned only while it is copied into a std::string, so inputs owns its
            // text after the pin ends.
            tq::Pinned input(tq::eval(state, p->inputFileNames + start + j));
            mi_info("tqMultipassGeometrySamplesMerge - using .samples file input : %s\n", input.text());
            inputs.emplace_back(input.text());
        }
        // The temporary Pinned lives until the end of this full expression, so the text is copied
        // before the name is unpinned.
        std::string output = tq::Pinned(tq::eval(state, &p->outputFileName)).text();
        // An empty name only skips this message; the merge is still added with that empty name.
        if (!output.empty()) mi_info("tqMultipassGeometrySamplesMerge - adding .samples file output : %s\n", output.c_str());
        if (enable.userFrameBuffersMerged) {
            for (int k = 0; k < 8; ++k)
                if (enable.fbEnable[k]) mi_info("tqMultipassGeometrySamplesMerge - merging frame buffer %d\n", k);
            if (enable.motionEnable) mi_info("tqMultipassGeometrySamplesMerge - merging motion vector frame buffer\n");
            if (enable.normalsEnable) mi_info("tqMultipassGeometrySamplesMerge - merging normals frame buffer\n");
        }
        addMergeShader(state, output, inputs, enable, bufferCount);
        mi_info("tqMultipassGeometrySamplesMerge - init  end\n");
    }
    void exit(miState*, _tqMultipassGeometrySamplesMergeParams*) override {
        mi_info("tqMultipassGeometrySamplesMerge - exit\n");
    }
    int execute(miTag*, miState*, _tqMultipassGeometrySamplesMergeParams*) override { return miTRUE; }

private:
    int bufferCount = 8;
};

TQ_SHADER(tqMultipassGeometrySamplesMerge_v1, tqMultipassGeometrySamplesMerge)
