// The multipass surface whose passes are the elements of an array.
#include "tqMultipassSurface.h"

class tqMultipassSurface5 : public tqMultipassSurface<tqMultipassSurface5, _tqMultipassSurface5Params> {
public:
    static constexpr const char* name = "tqMultipassSurface_v5";
    static constexpr bool fixedForm = false;

    void reset() {
        s.reset(0);
        passes = nullptr;
    }
    void readPasses(miState* state, _tqMultipassSurface5Params* p) {
        const int start = tq::eval(state, &p->i_passes);
        s.passCount = checkedCount(name, "passes", start, tq::eval(state, &p->n_passes));
        passes = s.passCount > 0 ? p->passes + start : nullptr;
    }
    miColor pass(miState* state, _tqMultipassSurface5Params*, int k) { return tq::eval(state, passes + k); }

private:
    miColor* passes = nullptr;  // array element i_passes in the record
};

TQ_SHADER(tqMultipassSurface_v5, tqMultipassSurface5)
