// Shared evaluation patterns of the utilnodes shaders: reading parameters,
// per-component operations and the alpha override of colour operands.
#ifndef TQ_UTILNODES_EVAL_H
#define TQ_UTILNODES_EVAL_H

#include <cstddef>

#include "mrshader.h"
#include "tqc/shader.h"
#include "tqc/types.h"

namespace tq {

// One evaluation of a parameter, copied out at once: the address mi_eval
// gives is not used again.
template <class T>
inline T eval(miState* state, T* parameter) {
    return *static_cast<T*>(mi_eval(state, parameter));
}

inline bool isTrue(miBoolean b) { return b != 0; }

// Puts a state field back as it was on every way out of a scope.
template <class T>
class Restore {
public:
    explicit Restore(T& field) : field_(field), saved_(field) {}
    ~Restore() { field_ = saved_; }
    Restore(const Restore&) = delete;
    Restore& operator=(const Restore&) = delete;

private:
    T& field_;
    T saved_;
};

// Component access for the three value records.
template <class T>
struct Components;

template <>
struct Components<float> {
    static constexpr int count = 1;
    static float& at(float& v, int) { return v; }
    static float at(const float& v, int) { return v; }
};

template <>
struct Components<miVector> {
    static constexpr int count = 3;
    static float& at(miVector& v, int i) { return i == 0 ? v.x : i == 1 ? v.y : v.z; }
    static float at(const miVector& v, int i) { return i == 0 ? v.x : i == 1 ? v.y : v.z; }
};

template <>
struct Components<miColor> {
    static constexpr int count = 4;
    static float& at(miColor& c, int i) { return i == 0 ? c.r : i == 1 ? c.g : i == 2 ? c.b : c.a; }
    static float at(const miColor& c, int i) { return i == 0 ? c.r : i == 1 ? c.g : i == 2 ? c.b : c.a; }
};

template <class T, class F>
inline T perComponent(const T& a, const T& b, F f) {
    T r = a;
    for (int i = 0; i < Components<T>::count; ++i)
        Components<T>::at(r, i) = f(Components<T>::at(a, i), Components<T>::at(b, i));
    return r;
}

template <class T, class F>
inline T perComponent(const T& a, F f) {
    T r = a;
    for (int i = 0; i < Components<T>::count; ++i) Components<T>::at(r, i) = f(Components<T>::at(a, i));
    return r;
}

// A colour parameter, with its alpha override when it has one.
struct ColorParam {
    miColor* value;
    miBoolean* useAlpha = nullptr;
    miScalar* alpha = nullptr;
};

// The alpha override: all colours in record order, then the UseAlpha
// booleans of the overridden ones, then the Alpha of each whose boolean is 0,
// written into the working copy's alpha.
template <size_t N>
inline void evalColors(miState* state, const ColorParam (&params)[N], miColor (&out)[N]) {
    miBoolean use[N];
    for (size_t i = 0; i < N; ++i) out[i] = eval(state, params[i].value);
    for (size_t i = 0; i < N; ++i)
        if (params[i].useAlpha) use[i] = eval(state, params[i].useAlpha);
    for (size_t i = 0; i < N; ++i)
        if (params[i].useAlpha && !isTrue(use[i])) out[i].a = eval(state, params[i].alpha);
}

// One overridden colour on its own.
inline miColor evalColor(miState* state, miColor* value, miBoolean* useAlpha, miScalar* alpha) {
    const ColorParam params[1] = {{value, useAlpha, alpha}};
    miColor out[1];
    evalColors(state, params, out);
    return out[0];
}

}  // namespace tq

#endif
