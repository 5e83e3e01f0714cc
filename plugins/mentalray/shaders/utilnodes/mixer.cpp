// Layer mixers: the sum of value times weight over the enabled layers, in
// layer order; a disabled layer's value and weight are never evaluated.
#include "mixer.h"

#include "eval.h"

namespace {

// Value-type generic mixer; Components<T> lets one loop handle scalars, vectors and colours.
template <class T, class Params>
class dMixerNode : public TQC::dMentalRayShader<T, Params, 1> {
public:
    int execute(T* result, miState* state, Params* p) override {
        using C = tq::Components<T>;
        // Value-initialised to zero, so a mixer with no enabled layer returns all zeros.
        T sum{};
        for (const tq::MixerLayer<T>& layer : mixerLayers(p)) {
            // The enable flag is evaluated first; when it is false, the layer's value and weight
            // are never evaluated.
            if (!tq::isTrue(tq::eval(state, layer.enable))) continue;
            const T value = tq::eval(state, layer.value);
            // Weights are neither clamped nor normalised: two layers of value 1 with weights 0.7
            // and 0.6 sum to 1.3.
            const float weight = tq::eval(state, layer.weight);
            // C::count is the number of components of T, and each one is scaled by the same
            // weight.
            for (int i = 0; i < C::count; ++i) {
                // The product is rounded before it is added.
                const float product = C::at(value, i) * weight;
                C::at(sum, i) = C::at(sum, i) + product;
            }
        }
        *result = sum;
        // Always reports success, whatever the layers held.
        return miTRUE;
    }
};

}  // namespace

// The twelve mixers differ only in value type and parameter record; each record supplies its own
// layers through mixerLayers.
class tqMixerScalar2 : public dMixerNode<float, _tqMixerScalar2Params> {};
class tqMixerScalar4 : public dMixerNode<float, _tqMixerScalar4Params> {};
class tqMixerScalar8 : public dMixerNode<float, _tqMixerScalar8Params> {};
class tqMixerScalar16 : public dMixerNode<float, _tqMixerScalar16Params> {};
class tqMixerVector2 : public dMixerNode<miVector, _tqMixerVector2Params> {};
class tqMixerVector4 : public dMixerNode<miVector, _tqMixerVector4Params> {};
class tqMixerVector8 : public dMixerNode<miVector, _tqMixerVector8Params> {};
class tqMixerVector16 : public dMixerNode<miVector, _tqMixerVector16Params> {};
class tqMixerColor2 : public dMixerNode<miColor, _tqMixerColor2Params> {};
class tqMixerColor4 : public dMixerNode<miColor, _tqMixerColor4Params> {};
class tqMixerColor8 : public dMixerNode<miColor, _tqMixerColor8Params> {};
class tqMixerColor16 : public dMixerNode<miColor, _tqMixerColor16Params> {};

TQ_SHADER(tqMixerScalar2_v1, tqMixerScalar2)
TQ_SHADER(tqMixerScalar4_v1, tqMixerScalar4)
TQ_SHADER(tqMixerScalar8_v1, tqMixerScalar8)
TQ_SHADER(tqMixerScalar16_v1, tqMixerScalar16)
TQ_SHADER(tqMixerVector2_v1, tqMixerVector2)
TQ_SHADER(tqMixerVector4_v1, tqMixerVector4)
TQ_SHADER(tqMixerVector8_v1, tqMixerVector8)
TQ_SHADER(tqMixerVector16_v1, tqMixerVector16)
TQ_SHADER(tqMixerColor2_v1, tqMixerColor2)
TQ_SHADER(tqMixerColor4_v1, tqMixerColor4)
TQ_SHADER(tqMixerColor8_v1, tqMixerColor8)
TQ_SHADER(tqMixerColor16_v1, tqMixerColor16)
