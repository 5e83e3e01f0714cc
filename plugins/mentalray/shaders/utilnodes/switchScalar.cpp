// Scalar by instance scene name. Its pair lines carry the colour switch's
// wording, as scenes' log readers expect.
#include "switchScalar.h"

namespace {
struct SwitchScalarLog {
    static constexpr const char* begin = " switchScalar name / value pairs - begin\n";
    static constexpr const char* end = " switchScalar name / value pairs - end\n";
    static constexpr const char* mismatch = " switchScalar - length of name and value arrays do not match.\n";
    static void pair(int k, const char* name, miScalar v) {
        mi_info(" switchColor pair %d : %s / %3.3f\n", k, name, static_cast<double>(v));
    }
};
}  // namespace

class tqSwitchScalar : public tq::dNameSwitch<miScalar, _tqSwitchScalarParams, SwitchScalarLog> {};

TQ_SHADER(tqSwitchScalar_v1, tqSwitchScalar)
