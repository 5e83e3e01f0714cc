// What a shader instance can serve, by its declared result.
#include "core/roles.h"

#include "core/names.h"

namespace tqhost {

namespace {

// What a role is called in a message, with its article.
const char* roleName(Role role) {
    switch (role) {
    case Role::Root: return "the root";
    case Role::Material: return "a material";
    case Role::Lens: return "a lens";
    case Role::Environment: return "the environment";
    case Role::LightShader: return "a light's shader";
    case Role::SetUp: return "a set-up shader";
    case Role::Upstream: return "the source of a connection";
    case Role::ShaderTag: return "a shader that a parameter names";
    }
    return "";
}

bool givesGeometry(const Type& result) { return result.kind == Kind::Tag && result.tagKind == TagKind::Geometry; }

// A declared result as a message says it: "geometry", "a color", "an integer".
std::string resultPhrase(const Type& result) {
    const std::string word = result.describe();
    if (givesGeometry(result)) return word;
    return (word.find_first_of("aeiou") == 0 ? "an " : "a ") + word;
}

}  // namespace

// Only what the declared result shows: a set-up shader run per sample, or a
// colour shader run once as a set-up, renders nothing that was meant. "" when
// the instance can serve.
std::string roleMistake(const Instance& inst, Role role) {
    const Type& result = inst.decl().result;
    const std::string named =
        "instance '" + shownName(inst.name()) + "' (" + shownName(inst.decl().name) + ") gives " + resultPhrase(result);
    if (role == Role::SetUp)
        return givesGeometry(result)
                   ? ""
                   : named + ", not geometry: only set-up shaders, whose result is geometry, run under \"geometry\"";
    if (givesGeometry(result))
        return named + ": it is a set-up shader, which runs only under \"geometry\", not as " + roleName(role);
    if (role == Role::LightShader && result.kind != Kind::Color)
        return named + ": " + roleName(role) + " must give a colour";
    return "";
}

}  // namespace tqhost
