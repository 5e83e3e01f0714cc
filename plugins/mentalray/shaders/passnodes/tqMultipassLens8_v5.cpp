// The multipass lens with eight enable flags, fb0Enable to fb7Enable.
#include "tqMultipassLens.h"

class tqMultipassLens8_v5 : public tqMultipassLens<tqMultipassLens8_v5, _tqMultipassLens8_v5Params> {
public:
    static constexpr const char* name = "tqMultipassLens8_v5";

    void readFlags(miState* state, _tqMultipassLens8_v5Params* p) {
        addFlags(8, [&](int k) { return tq::eval(state, &p->fbEnable[k]); });
    }
};

TQ_SHADER(tqMultipassLens8_v5, tqMultipassLens8_v5)
