// Selection of one element of an array parameter by a scalar index. The
// extent of the array is read once per instance; only the chosen element is
// evaluated, on every call.
#ifndef TQ_UTILNODES_SELECT_H
#define TQ_UTILNODES_SELECT_H

#include <cstddef>

#include "eval.h"

namespace tq {

// index, start index, count, one element slot.
template <class T>
struct SelectRecord {
    miScalar index;
    miInteger i_values;
    miInteger n_values;
    T values[1];
};

static_assert(sizeof(SelectRecord<float>) == 16 && offsetof(SelectRecord<float>, i_values) == 4 &&
                  offsetof(SelectRecord<float>, n_values) == 8 && offsetof(SelectRecord<float>, values) == 12,
              "scalar selection layout");
static_assert(sizeof(SelectRecord<miVector>) == 24 && offsetof(SelectRecord<miVector>, values) == 12,
              "vector selection layout");
static_assert(sizeof(SelectRecord<miColor>) == 28 && offsetof(SelectRecord<miColor>, values) == 12,
              "colour selection layout");

// The element an index selects among `count` (> 0): truncated toward zero,
// below 0 the first, at or beyond the count the last. The tests are on the
// float, before any conversion; a NaN index selects the first element.
inline int selectedElement(float index, int count) {
    if (!(index >= 0.0f)) return 0;
    if (index >= static_cast<float>(count)) return count - 1;
    return static_cast<int>(index);
}

template <class T>
struct SelectEntry;
template <>
struct SelectEntry<miScalar> {
    static constexpr const char* name = "tqSelectScalar_v1";
};
template <>
struct SelectEntry<miVector> {
    static constexpr const char* name = "tqSelectVector_v1";
};
template <>
struct SelectEntry<miColor> {
    static constexpr const char* name = "tqSelectColor_v1";
};

template <class T, class Params>
class dSelectNode : public TQC::dMentalRayShader<T, Params, 1> {
public:
    void init(miState* state, Params* p) override {
        const miInteger start = eval(state, &p->i_values);
        const miInteger count = eval(state, &p->n_values);
        valueCount = 0;
        valueArray = nullptr;
        if (count <= 0) return;
        if (start < 0) {
            mi_warning("%s - start index %d of values is negative, the array is taken as empty",
                       SelectEntry<T>::name, static_cast<int>(start));
            return;
        }
        valueCount = count;
        // The record never moves while the instance lives, so the address of
        // its elements holds until exit.
        valueArray = p->values + start;
    }

    void exit(miState*, Params*) override {
        valueCount = 0;
        valueArray = nullptr;
    }

    // A count of 0 or less is an empty array: no result, index unevaluated.
    int execute(T* result, miState* state, Params* p) override {
        if (valueCount <= 0) return miFALSE;
        const float index = eval(state, &p->index);
        *result = eval(state, valueArray + selectedElement(index, valueCount));
        return miTRUE;
    }

private:
    miInteger valueCount = 0;
    T* valueArray = nullptr;
};

}  // namespace tq

#endif
