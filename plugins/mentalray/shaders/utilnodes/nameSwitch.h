// Switches by instance scene name: names and values paired by position; the
// value of the last name equal to the instance scene name is the result.
#ifndef TQ_UTILNODES_NAMESWITCH_H
#define TQ_UTILNODES_NAMESWITCH_H

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "eval.h"
#include "sceneName.h"

namespace tq {

// A name array and a value array.
template <class T>
struct NameValueArrays {
    miInteger i_names;
    miInteger n_names;
    miTag names[1];
    miInteger i_values;
    miInteger n_values;
    T values[1];
};

template <class Record, class T>
constexpr bool nameValueLayout() {
    return sizeof(Record) == 20 + sizeof(T) && offsetof(Record, n_names) == 4 && offsetof(Record, names) == 8 &&
           offsetof(Record, i_values) == 12 && offsetof(Record, n_values) == 16 && offsetof(Record, values) == 20;
}

// The element block of an array parameter, evaluated as a whole.
template <class T>
inline const T* elementBlock(miState* state, T* slot) {
    return static_cast<const T*>(mi_eval(state, slot));
}

// The texts of `count` string tags from position `start` of a block; a tag
// that holds no text gives no name, which matches nothing.
inline std::vector<std::optional<std::string>> readNames(const miTag* block, miInteger start, int count) {
    std::vector<std::optional<std::string>> names;
    for (int k = 0; k < count; ++k) {
        std::string text;
        if (readString(block[static_cast<std::ptrdiff_t>(start) + k], text)) names.emplace_back(std::move(text));
        else names.emplace_back();
    }
    return names;
}

// Log is the switch's log lines: begin, end, mismatch and pair(k, name, value).
template <class T, class Params, class Log>
class dNameSwitch : public TQC::dMentalRayShader<T, Params, 1> {
public:
    void init(miState* state, Params* p) override {
        nameList.clear();
        const miInteger iNames = eval(state, &p->i_names);
        const miInteger nNames = eval(state, &p->n_names);
        const miTag* names = elementBlock(state, p->names);
        const miInteger iValues = eval(state, &p->i_values);
        const miInteger nValues = eval(state, &p->n_values);
        valueArray = p->values + iValues;
        const int count = std::min(nNames, nValues);
        nameList = readNames(names, iNames, count);
        if (nNames == nValues) {
            mi_info("%s", Log::begin);
            for (int k = 0; k < count; ++k) Log::pair(k, nameList[k] ? nameList[k]->c_str() : "", eval(state, valueArray + k));
            mi_info("%s", Log::end);
        } else {
            mi_warning("%s", Log::mismatch);
        }
    }

    void exit(miState*, Params*) override {
        nameList.clear();
        valueArray = nullptr;
    }

    miBoolean execute(T* result, miState* state, Params*) override {
        const auto name = lookupObjectName(state);
        if (!name.get()) return miTRUE;
        // Every matching pair is evaluated; the last one stays.
        for (size_t k = 0; k < nameList.size(); ++k)
            if (nameList[k] && *nameList[k] == name.get()) *result = eval(state, valueArray + k);
        return miTRUE;
    }

private:
    std::vector<std::optional<std::string>> nameList;
    T* valueArray = nullptr;
};

}  // namespace tq

#endif
