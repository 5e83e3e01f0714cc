// Colours whose alpha a companion replaces: a colour NAME declared with a
// boolean NAMEUseAlpha and a scalar NAMEAlpha. Left out, the boolean is false
// and the scalar 0, so a colour given without either loses its alpha to 0,
// often a transparent image the user never asked for.
#include <nlohmann/json.hpp>

#include "scenefile/reader.h"

namespace tqhost {

namespace {
bool declaredAs(const Declaration& d, const std::string& name, Kind kind) {
    const Field* f = d.param(name);
    return f && f->type.kind == kind;
}

// A boolean left out, or given as false or 0: off. A connection may be on.
bool off(const nlohmann::json& params, const char* name) {
    if (!params.contains(name)) return true;
    const nlohmann::json& v = params[name];
    return (v.is_boolean() && !v.get<bool>()) || (v.is_number() && v.get<double>() == 0);
}
}  // namespace

void warnAlphaLeftOut(SceneReader& reader, const Instance& inst, const nlohmann::json& params,
                      const std::string& named) {
    const Declaration& d = inst.decl();
    // With a per-channel enable for alpha (the clamp), the colours' alpha
    // counts only while it is on.
    if (declaredAs(d, "aEnable", Kind::Boolean) && off(params, "aEnable")) return;
    for (const Field& f : d.params) {
        const std::string use = f.name + "UseAlpha", alpha = f.name + "Alpha";
        if (f.type.kind != Kind::Color || !declaredAs(d, use, Kind::Boolean) || !declaredAs(d, alpha, Kind::Scalar))
            continue;
        if (!params.contains(f.name) || params.contains(use) || params.contains(alpha)) continue;
        reader.warn(named + ".params." + f.name, "given without " + use + " or " + alpha +
                                                     ", so its alpha is replaced by " + alpha +
                                                     ", which is 0 when left out; give \"" + use +
                                                     "\": true to keep " + f.name + "'s own alpha");
    }
}

}  // namespace tqhost
