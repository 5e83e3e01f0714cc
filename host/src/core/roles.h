// The roles in which a scene uses a shader instance, and which of them its
// declared result can serve: a set-up shader gives geometry and serves only
// as one; a light's shader gives a colour; every other role (a connection's
// source, the shader a shader tag names) takes any other result (shown as a
// colour where a colour is wanted).
#ifndef TQHOST_ROLES_H
#define TQHOST_ROLES_H

#include <string>

#include "core/instance.h"

namespace tqhost {

enum class Role { Root, Material, Lens, Environment, LightShader, SetUp, Upstream, ShaderTag };

// What is wrong with `inst` in `role`, naming it, its shader and its result;
// "" when it can serve.
TQHOST_API std::string roleMistake(const Instance& inst, Role role);

}  // namespace tqhost

#endif
