// The per-channel fields of a record, by the naming every channel node uses:
// flags xEnable.. / rEnable.., scalars x, y, z / r, g, b, a.
#ifndef TQ_UTILNODES_CHANNELFIELDS_H
#define TQ_UTILNODES_CHANNELFIELDS_H

#include <array>

#include "mrshader.h"

namespace tq {

template <class T>
struct ChannelFields;

template <>
struct ChannelFields<miVector> {
    template <class P>
    static std::array<miBoolean*, 3> enables(P* p) { return {&p->xEnable, &p->yEnable, &p->zEnable}; }
    template <class P>
    static std::array<miScalar*, 3> scalars(P* p) { return {&p->x, &p->y, &p->z}; }
};

template <>
struct ChannelFields<miColor> {
    template <class P>
    static std::array<miBoolean*, 4> enables(P* p) { return {&p->rEnable, &p->gEnable, &p->bEnable, &p->aEnable}; }
    template <class P>
    static std::array<miScalar*, 4> scalars(P* p) { return {&p->r, &p->g, &p->b, &p->a}; }
};

}  // namespace tq

#endif
