// A small shader library for the Windows step, built as passnodes is: a plain
// shader function and a shader on the framework's entry points whose object
// comes from the replaced global allocation.
#include <vector>

#include "tqc/shader.h"

struct _tqwLabelParams {
    miColor colour;
};

// Gives its colour and says so; the text holds a per cent sign, which must
// reach the renderer as text.
extern "C" TQC_API miBoolean tqwLabel_v1(miColor* result, miState* state, _tqwLabelParams* params) {
    *result = *mi_eval_color(&params->colour);
    mi_info("tqwLabel_v1 - %d%% of %s", 100, "%s%n");
    return miTRUE;
}
extern "C" TQC_API int tqwLabel_v1_version(void) { return 1; }

struct _tqwScaleParams {
    miColor colour;
    miScalar scale;
};

// Keeps the scale read in init in a growable list (global allocation).
class tqwScale : public TQC::dMentalRayShader<miColor, _tqwScaleParams, 2> {
public:
    void init(miState* state, _tqwScaleParams* params) override {
        scales.push_back(*mi_eval_scalar(&params->scale));
        mi_info("tqwScale_v1 - init %g", scales[0]);
    }
    int execute(miColor* result, miState* state, _tqwScaleParams* params) override {
        miColor c = *mi_eval_color(&params->colour);
        float s = scales[0];
        *result = miColor{c.r * s, c.g * s, c.b * s, c.a};
        return miTRUE;
    }
    std::vector<float> scales;
};

TQ_SHADER(tqwScale_v1, tqwScale)
