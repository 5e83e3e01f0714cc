// Channel edits of vectors and colours: reorder by an order text, and the
// per-channel clamp, copy and set nodes, whose channels are chosen by flags
// evaluated in channel order.
#ifndef TQ_UTILNODES_CHANNELNODES_H
#define TQ_UTILNODES_CHANNELNODES_H

#include <array>
#include <cstring>

#include "channelfields.h"
#include "eval.h"
#include "pin.h"
#include "sceneName.h"

namespace tq {

template <class T>
struct ChannelLetters;
template <>
struct ChannelLetters<miVector> {
    static constexpr const char* text = "xyz";
};
template <>
struct ChannelLetters<miColor> {
    static constexpr const char* text = "rgba";
};

// The value that one order character puts at `position`: a channel letter
// takes that channel of the input, 0 and 1 are constants, and any other
// character keeps the input's own channel.
template <class T>
inline float reorderedChannel(const T& input, int position, char c) {
    if (c == '0') return 0.0f;
    if (c == '1') return 1.0f;
    for (int j = 0; j < Components<T>::count; ++j)
        if (c == ChannelLetters<T>::text[j]) return Components<T>::at(input, j);
    return Components<T>::at(input, position);
}

// input, then order. Only the first characters, one per channel, matter;
// they are copied while the text is pinned.
template <class T, class Params>
class dReorderNode : public TQC::dMentalRayShader<T, Params, 1> {
public:
    int execute(T* result, miState* state, Params* p) override {
        constexpr int n = Components<T>::count;
        const T input = eval(state, &p->input);
        const miTag order = eval(state, &p->order);
        char text[n];
        int length = 0;
        // A tag that is no string record (missing, or another kind) orders nothing.
        if (isStringRecord(order)) {
            Pinned pin(order);
            if (const char* s = pin.as<char>()) {
                length = static_cast<int>(strnlen(s, n));
                std::memcpy(text, s, static_cast<size_t>(length));
            }
        }
        T r = input;
        for (int i = 0; i < length; ++i) Components<T>::at(r, i) = reorderedChannel(input, i, text[i]);
        *result = r;
        return miTRUE;
    }
};

// For each channel in order: evaluate its flag, and when it is set give the
// channel the value of `value(i)`, which is evaluated only then.
template <class T, size_t N, class F>
inline void setEnabledChannels(miState* state, const std::array<miBoolean*, N>& flags, T& r, F value) {
    static_assert(N == Components<T>::count, "one flag per channel");
    for (size_t i = 0; i < N; ++i)
        if (isTrue(eval(state, flags[i]))) Components<T>::at(r, static_cast<int>(i)) = value(static_cast<int>(i));
}

// Strict tests both ways, so a NaN bound is no bound and a NaN value stays.
inline float clampChannel(float v, float lo, float hi) {
    if (lo > v) return lo;
    if (v > hi) return hi;
    return v;
}

// The record's family provides clampOperands(state, p, input, min, max).
template <class T, class Params, int Version>
class dClampChannelNode : public TQC::dMentalRayShader<T, Params, Version> {
public:
    int execute(T* result, miState* state, Params* p) override {
        T input, lo, hi;
        clampOperands(state, p, input, lo, hi);
        T r = input;
        setEnabledChannels(state, ChannelFields<T>::enables(p), r, [&](int i) {
            return clampChannel(Components<T>::at(input, i), Components<T>::at(lo, i), Components<T>::at(hi, i));
        });
        *result = r;
        return miTRUE;
    }
};

// input and source always, then the flags.
template <class T, class Params>
class dCopyChannelNode : public TQC::dMentalRayShader<T, Params, 1> {
public:
    int execute(T* result, miState* state, Params* p) override {
        T r = eval(state, &p->input);
        const T source = eval(state, &p->source);
        setEnabledChannels(state, ChannelFields<T>::enables(p), r, [&](int i) { return Components<T>::at(source, i); });
        *result = r;
        return miTRUE;
    }
};

// input, then each flag followed by its scalar only when the flag is set.
template <class T, class Params>
class dSetChannelNode : public TQC::dMentalRayShader<T, Params, 1> {
public:
    int execute(T* result, miState* state, Params* p) override {
        T r = eval(state, &p->input);
        const auto scalars = ChannelFields<T>::scalars(p);
        setEnabledChannels(state, ChannelFields<T>::enables(p), r, [&](int i) { return eval(state, scalars[i]); });
        *result = r;
        return miTRUE;
    }
};

}  // namespace tq

#endif
