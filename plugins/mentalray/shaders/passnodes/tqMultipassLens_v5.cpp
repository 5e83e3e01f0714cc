// The multipass lens whose enable flags are the elements of an array.
#include "tqMultipassLens.h"

class tqMultipassLens_v5 : public tqMultipassLens<tqMultipassLens_v5, _tqMultipassLens_v5Params> {
public:
    static constexpr const char* name = "tqMultipassLens_v5";

    void readFlags(miState* state, _tqMultipassLens_v5Params* p) {
        const int start = tq::eval(state, &p->i_fbEnable);
        const int count = checkedCount(name, "fbEnable", start, tq::eval(state, &p->n_fbEnable));
        addFlags(count, [&](int k) { return tq::eval(state, p->fbEnable + start + k); });
    }
};

TQ_SHADER(tqMultipassLens_v5, tqMultipassLens_v5)
