// Matte and alpha compositing: un-premultiply, premultiply, alpha from a
// second colour or a scalar, and premultiplied over. Every parameter is
// evaluated, in record order, before the colour is computed; nothing is
// clamped.
#include "layer.h"

#include "eval.h"

namespace {

// r, g and b each scaled by s; alpha as given.
miColor scaled(const miColor& c, float s, float alpha) {
    const float r = c.r * s;
    const float g = c.g * s;
    const float b = c.b * s;
    return miColor{r, g, b, alpha};
}

// An alpha of 0 or -0 leaves the colour as it is; a NaN alpha is not zero.
miColor unpremultiply(const miColor& c) {
    if (c.a == 0.0f) return c;
    return miColor{c.r / c.a, c.g / c.a, c.b / c.a, c.a};
}

miColor premultiply(const miColor& c) { return c.a == 0.0f ? c : scaled(c, c.a, c.a); }

// input, the new alpha's parameter, then premultiply; the result is the
// input's r, g, b with the new alpha, multiplied by it when premultiply is on.
// The input's own alpha takes no part.
template <class Params, class NewAlpha>
class dAlphaNode : public TQC::dMentalRayShader<miColor, Params, 1> {
public:
    int execute(miColor* result, miState* state, Params* p) override {
        const miColor c = tq::eval(state, &p->input);
        const float alpha = NewAlpha::of(state, p);
        const miBoolean on = tq::eval(state, &p->premultiply);
        *result = tq::isTrue(on) ? scaled(c, alpha, alpha) : miColor{c.r, c.g, c.b, alpha};
        return miTRUE;
    }
};

// All four channels of the matte are evaluated; only its alpha is used.
struct MatteAlpha {
    static float of(miState* state, _tqSwitchMatteParams* p) { return tq::eval(state, &p->matte).a; }
};
struct ScalarAlpha {
    static float of(miState* state, _tqSetAlphaParams* p) { return tq::eval(state, &p->alpha); }
};

}  // namespace

class tqMatteDiv : public TQC::dMentalRayShader<miColor, _tqMatteDivParams, 1> {
public:
    int execute(miColor* result, miState* state, _tqMatteDivParams* p) override {
        *result = unpremultiply(tq::eval(state, &p->input));
        return miTRUE;
    }
};

class tqMatteMult : public TQC::dMentalRayShader<miColor, _tqMatteMultParams, 1> {
public:
    int execute(miColor* result, miState* state, _tqMatteMultParams* p) override {
        const miColor c = tq::eval(state, &p->input);
        (void)tq::eval(state, &p->reserved);  // runs a connected shader; the value has no effect
        *result = premultiply(c);
        return miTRUE;
    }
};

class tqSwitchMatte : public dAlphaNode<_tqSwitchMatteParams, MatteAlpha> {};
class tqSetAlpha : public dAlphaNode<_tqSetAlphaParams, ScalarAlpha> {};

class tqOver : public TQC::dMentalRayShader<miColor, _tqOverParams, 1> {
public:
    int execute(miColor* result, miState* state, _tqOverParams* p) override {
        const miColor f = tq::eval(state, &p->foreground);
        const miColor b = tq::eval(state, &p->background);
        const float k = 1.0f - f.a;
        *result = tq::perComponent(f, b, [k](float x, float y) {
            const float behind = k * y;
            return x + behind;
        });
        return miTRUE;
    }
};

TQ_SHADER(tqMatteDiv_v1, tqMatteDiv)
TQ_SHADER(tqMatteMult_v1, tqMatteMult)
TQ_SHADER(tqSwitchMatte_v1, tqSwitchMatte)
TQ_SHADER(tqSetAlpha_v1, tqSetAlpha)
TQ_SHADER(tqOver_v1, tqOver)
