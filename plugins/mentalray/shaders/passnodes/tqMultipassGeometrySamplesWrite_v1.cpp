// The pass-file save set-up: in its init it adds a pass save definition of
// colour, depth, the enabled user frame buffers and, when on, motion, normals
// and tags, then appends the eight-buffer multipass lens.
#include <string>

#include "tqMultipass.h"
#include "tqMultipassGeometrySamples.h"
#include "tqc/shader.h"

namespace {

// The name that the appended lens is given.
const char* const kSaveName = "tqMultipassGeometrySamplesWrite";

}  // namespace

class tqMultipassGeometrySamplesWrite
    : public TQC::dMentalRayShader<miTag, _tqMultipassGeometrySamplesWriteParams, 1> {
public:
    ~tqMultipassGeometrySamplesWrite() override {}
    void init(miState* state, _tqMultipassGeometrySamplesWriteParams* p) override {
        bufferCount = 8;
        mi_info("tqMultipassGeometrySamplesWrite - init begin\n");
        // The file name is evaluated and pinned only when the output is enabled; otherwise init
        // adds nothing.
        if (tq::eval(state, &p->outputEnable)) {
            // The name stays pinned until the end of the set-up.
            tq::Pinned name(tq::eval(state, &p->outputFileName));
            save(state, p, name.text());
        }
        mi_info("tqMultipassGeometrySamplesWrite - init  end\n");
    }
    void exit(miState*, _tqMultipassGeometrySamplesWriteParams*) override {
        mi_info("tqMultipassGeometrySamplesWrite - exit\n");
    }
    int execute(miTag*, miState*, _tqMultipassGeometrySamplesWriteParams*) override { return miTRUE; }

private:
    void save(miState* state, _tqMultipassGeometrySamplesWriteParams* p, const char* name) {
        _frameBuffersEnable8 enable;
        enable.userFrameBuffersEnable = tq::eval(state, &p->userFrameBuffersEnable);
        for (int k = 0; k < 8; ++k) enable.fbEnable[k] = tq::eval(state, &p->fb[k].enable);
        const int motion = tq::eval(state, &p->motionEnable);
        const int normals = tq::eval(state, &p->normalsEnable);
        // All flags are read before the empty-name check below. With an empty name the function
        // returns without adding a pass or a lens.
        const int tags = tq::eval(state, &p->tagEnable);
        if (!*name) return;
        mi_info("tqMultipassGeometrySamplesWrite - adding .samples file output : %s\n", name);
        const char* types[8] = {};
        // types is filled only when user buffers are enabled. The same flag gates the loop that
        // reads types, so its null entries are never used.
        if (enable.userFrameBuffersEnable) {
            mi_info("tqMultipassGeometrySamplesWrite - storing color frame buffer\n");
            mi_info("tqMultipassGeometrySamplesWrite - storing depth frame buffer\n");
            for (int k = 0; k < 8; ++k) {
                if (enable.fbEnable[k]) mi_info("tqMultipassGeometrySamplesWrite - storing frame buffer %d\n", k);
                types[k] = frameBufferType(tq::eval(state, &p->fb[k].type));
            }
        }
        if (motion) mi_info("tqMultipassGeometrySamplesWrite - storing motion vector frame buffer\n");
        // An interpolate value of exactly 1 gives the "+" sign and any other value gives "-". With
        // motionInterpolate 0 the entry is ",-m"; with tagInterpolate 1 it is ",+tag".
        const char* motionType = tq::eval(state, &p->motionInterpolate) == 1 ? "+m" : "-m";
        if (normals) mi_info("tqMultipassGeometrySamplesWrite - storing normals frame buffer\n");
        const char* normalsType = tq::eval(state, &p->normalsInterpolate) == 1 ? "+n" : "-n";
        if (tags) mi_info("tqMultipassGeometrySamplesWrite - storing tag frame buffer\n");
        const char* tagType = tq::eval(state, &p->tagInterpolate) == 1 ? "+tag" : "-tag";

        // Colour and depth are always saved.
        std::string list = "+rgba_fp,+z";
        if (enable.userFrameBuffersEnable)
            for (int k = 0; k < 8; ++k)
                if (enable.fbEnable[k]) {
                    list += userTypeEntry(types[k], k);
                    // Each enabled buffer is declared as an output buffer with the same type it
                    // has in the list.
                    addOutputFB(state, k, types[k]);
                }
        if (motion) list += std::string(",") + motionType;
        if (normals) list += std::string(",") + normalsType;
        if (tags) list += std::string(",") + tagType;
        miOutputMask typeMask = 0, interpolationMask = 0;
        // The list becomes the type and interpolation masks of the save definition.
        mi_api_output_type_identify(&typeMask, &interpolationMask, handOver(list.c_str()));
        miTag pass = mi_api_pass_save_def(typeMask, interpolationMask, 0, handOver(name));
        // The save pass goes after any passes already on the camera's list.
        state->camera->passList = mi_api_function_append(state->camera->passList, pass);
        // The lens is appended with the same enable flags that chose the saved buffers.
        addMultipassLens8Shader(state, kSaveName, "tqMultipassLens8_v5", enable);
    }

    int bufferCount = 8;
};

TQ_SHADER(tqMultipassGeometrySamplesWrite_v1, tqMultipassGeometrySamplesWrite)
