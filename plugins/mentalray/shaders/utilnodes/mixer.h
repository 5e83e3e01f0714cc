// Parameter records of the layer mixers: N groups of value, weight and
// enable, in layer order. The groups are written out by one list so that the
// records and the shaders' view of their layers cannot disagree.
#ifndef TQ_UTILNODES_MIXER_H
#define TQ_UTILNODES_MIXER_H

#include <array>
#include <cstddef>

#include "mrshader.h"

namespace tq {

// Addresses of one layer's three fields in a record.
template <class T>
struct MixerLayer {
    T* value;
    miScalar* weight;
    miBoolean* enable;
};

}  // namespace tq

#define TQ_MIXER_LAYERS_2(X, T) X(T, 1) X(T, 2)
#define TQ_MIXER_LAYERS_4(X, T) TQ_MIXER_LAYERS_2(X, T) X(T, 3) X(T, 4)
#define TQ_MIXER_LAYERS_8(X, T) TQ_MIXER_LAYERS_4(X, T) X(T, 5) X(T, 6) X(T, 7) X(T, 8)
#define TQ_MIXER_LAYERS_16(X, T) \
    TQ_MIXER_LAYERS_8(X, T) X(T, 9) X(T, 10) X(T, 11) X(T, 12) X(T, 13) X(T, 14) X(T, 15) X(T, 16)

#define TQ_MIXER_FIELDS(T, K) \
    T layer##K;               \
    miScalar layer##K##Weight; \
    miBoolean layer##K##Enable;
#define TQ_MIXER_ADDRESSES(T, K) tq::MixerLayer<T>{&p->layer##K, &p->layer##K##Weight, &p->layer##K##Enable},

// The record NAME of N layers of T, the function that lists its layers, and
// the layout checks: groups of value, weight and enable with no padding.
#define TQ_MIXER_RECORD(NAME, T, N)                                                                  \
    struct NAME {                                                                                    \
        TQ_MIXER_LAYERS_##N(TQ_MIXER_FIELDS, T)                                                      \
    };                                                                                               \
    inline std::array<tq::MixerLayer<T>, N> mixerLayers(NAME* p) {                                   \
        return {{TQ_MIXER_LAYERS_##N(TQ_MIXER_ADDRESSES, T)}};                                       \
    }                                                                                                \
    static_assert(sizeof(NAME) == N * (sizeof(T) + 8), #NAME " size");                               \
    static_assert(offsetof(NAME, layer2) == sizeof(T) + 8, #NAME " layer stride");                   \
    static_assert(offsetof(NAME, layer1Weight) == sizeof(T) && offsetof(NAME, layer1Enable) == sizeof(T) + 4, \
                  #NAME " layer fields");                                                            \
    static_assert(offsetof(NAME, layer##N##Enable) == N * (sizeof(T) + 8) - 4, #NAME " last layer");

TQ_MIXER_RECORD(_tqMixerScalar2Params, miScalar, 2)
TQ_MIXER_RECORD(_tqMixerScalar4Params, miScalar, 4)
TQ_MIXER_RECORD(_tqMixerScalar8Params, miScalar, 8)
TQ_MIXER_RECORD(_tqMixerScalar16Params, miScalar, 16)
TQ_MIXER_RECORD(_tqMixerVector2Params, miVector, 2)
TQ_MIXER_RECORD(_tqMixerVector4Params, miVector, 4)
TQ_MIXER_RECORD(_tqMixerVector8Params, miVector, 8)
TQ_MIXER_RECORD(_tqMixerVector16Params, miVector, 16)
TQ_MIXER_RECORD(_tqMixerColor2Params, miColor, 2)
TQ_MIXER_RECORD(_tqMixerColor4Params, miColor, 4)
TQ_MIXER_RECORD(_tqMixerColor8Params, miColor, 8)
TQ_MIXER_RECORD(_tqMixerColor16Params, miColor, 16)

#endif
