// The multipass surface with eight passes, pass0 to pass7.
#include "tqMultipassSurface.h"

// The fixed form of the surface: the passes are the record's eight colour slots.
class tqMultipassSurface85 : public tqMultipassSurface<tqMultipassSurface85, _tqMultipassSurface84Params> {
public:
    static constexpr const char* name = "tqMultipassSurface8_v5";
    // With true, executeSurface writes at most the first eight frame buffers.
    static constexpr bool fixedForm = true;

    // A pass count of 8 keeps every k that executeSurface passes to pass() within pass[0..7].
    void reset() { s.reset(8); }
    // The count is fixed, so init has nothing to read.
    void readPasses(miState*, _tqMultipassSurface84Params*) {}
    miColor pass(miState* state, _tqMultipassSurface84Params* p, int k) { return tq::eval(state, &p->pass[k]); }
};

TQ_SHADER(tqMultipassSurface8_v5, tqMultipassSurface85)
