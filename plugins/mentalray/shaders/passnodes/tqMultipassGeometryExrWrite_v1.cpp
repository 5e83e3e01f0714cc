// The EXR set-up shader: in its init it adds one output statement that
// writes the colour and the enabled user frame buffers as the channels of a
// single EXR file, then appends the eight-buffer multipass lens.
#include <string>

#include "tqMultipass.h"
#include "tqMultipassGeometry.h"
#include "tqc/shader.h"

class tqMultipassGeometryExrWrite
    : public TQC::dMentalRayShader<miTag, _tqMultipassGeometryExrWriteParams, 1> {
public:
    ~tqMultipassGeometryExrWrite() override {}
    void init(miState* state, _tqMultipassGeometryExrWriteParams* p) override {
        bufferCount = 8;
        mi_info("tqMultipassGeometryExrWrite - init begin\n");
        if (tq::eval(state, &p->outputEnable)) addOutput(state, p);
        mi_info("tqMultipassGeometryExrWrite - init  end\n");
    }
    void exit(miState*, _tqMultipassGeometryExrWriteParams*) override {
        mi_info("tqMultipassGeometryExrWrite - exit\n");
    }
    int execute(miTag*, miState*, _tqMultipassGeometryExrWriteParams*) override { return miTRUE; }

private:
    // The output and the lens; the name is unpinned on return, before the
    // end message.
    static void addOutput(miState* state, _tqMultipassGeometryExrWriteParams* p) {
        tq::Pinned name(tq::eval(state, &p->outputFileName));
        _frameBuffersEnable8 enable;
        enable.userFrameBuffersEnable = tq::eval(state, &p->userFrameBuffersEnable);
        for (int k = 0; k < 8; ++k) enable.fbEnable[k] = tq::eval(state, &p->fb[k].enable);
        if (!*name.text()) return;
        mi_info("tqMultipassGeometryExrWrite - adding .exr file output : %s\n", name.text());
        mi_info("tqMultipassGeometryExrWrite - storing color frame buffer\n");
        const char* types[8] = {};
        if (enable.userFrameBuffersEnable)
            for (int k = 0; k < 8; ++k) {
                if (enable.fbEnable[k]) mi_info("tqMultipassGeometryExrWrite - storing frame buffer %d\n", k);
                types[k] = frameBufferType(tq::eval(state, &p->fb[k].type));
            }
        // The colour, then each enabled user buffer as its sign and "fb<k>".
        std::string typeList = "+rgba_fp";
        if (enable.userFrameBuffersEnable)
            for (int k = 0; k < 8; ++k)
                if (enable.fbEnable[k]) {
                    addOutputFB(state, k, types[k]);
                    typeList += userTypeEntry(types[k], k);
                }
        addStandardOutputFile(state, typeList.c_str(), "exr", name.text());
        addMultipassLens8Shader(state, "tqMultipassGeometryExrWrite", "tqMultipassLens8_v5", enable);
    }

    int bufferCount = 8;
};

TQ_SHADER(tqMultipassGeometryExrWrite_v1, tqMultipassGeometryExrWrite)
