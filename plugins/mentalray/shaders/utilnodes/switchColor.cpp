// Colour by instance scene name.
#include "switchColor.h"

namespace {
// The log policy given to dNameSwitch: fixed begin, end and mismatch lines and a printer for each
// name and value pair.
struct SwitchColorLog {
    static constexpr const char* begin = " switchColor name / value pairs - begin\n";
    static constexpr const char* end = " switchColor name / value pairs - end\n";
    static constexpr const char* mismatch = " switchColor - length of name and value arrays do not match.\n";
    static void pair(int k, const char* name, const miColor& v) {
        // Prints the index, the name and all four channels with three decimals; each channel is
        // passed as a double to match %f.
        mi_info(" switchColor pair %d : %s / %3.3f %3.3f %3.3f %3.3f\n", k, name, static_cast<double>(v.r),
                static_cast<double>(v.g), static_cast<double>(v.b), static_cast<double>(v.a));
    }
};
}  // namespace

class tqSwitchColor : public tq::dNameSwitch<miColor, _tqSwitchColorParams, SwitchColorLog> {};

TQ_SHADER(tqSwitchColor_v1, tqSwitchColor)
