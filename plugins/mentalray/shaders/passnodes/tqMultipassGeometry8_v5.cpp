// The multipass geometry set-up with eight user frame buffers, fb0 to fb7.
#include "tqMultipassGeometrySetup.h"

class tqMultipassGeometry8_v5 : public TQC::dMentalRayShader<miTag, _tqMultipassGeometry8_v5Params, 5> {
public:
    ~tqMultipassGeometry8_v5() override {}
    void init(miState* state, _tqMultipassGeometry8_v5Params* p) override {
        bufferCount = 8;
        _frameBuffersEnable8 enable;
        // The lambda stops at the first enabled buffer whose addUserFrameBuffer returns non-zero;
        // returning false there makes setUpGeometry skip the standard outputs and the lens. A
        // frame of -1 passes no frame number.
        setUpGeometry("tqMultipassGeometry8_v5", state, &p->userFrameBuffersEnable, enable, &p->outputs, -1, [&] {
            for (int k = 0; k < 8; ++k) {
                enable.fbEnable[k] = tq::eval(state, &p->fb[k].enable);
                if (enable.fbEnable[k] && addUserFrameBuffer(state, k, &p->fb[k].fileName, &p->fb[k].type, -1))
                    return false;
            }
            return true;
        });
    }
    void exit(miState*, _tqMultipassGeometry8_v5Params*) override {
        mi_info("tqMultipassGeometry8_v5 - exit\n");
        bufferCount = 8;
    }
    int execute(miTag*, miState*, _tqMultipassGeometry8_v5Params*) override { return miTRUE; }

private:
    int bufferCount = 8;
};

TQ_SHADER(tqMultipassGeometry8_v5, tqMultipassGeometry8_v5)
