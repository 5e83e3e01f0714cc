/*
 * Builds instance records in the host database shaped as the renderer shades them: a leaf whose
 * parentTag points at a parent that carries the scene name. Variants give a parent without a name,
 * or no parent at all (miNULLTAG). strings adds one string record per text.
 */
#include "sceneObjects.h"

namespace tqtest {

namespace {
miTag leafOf(miTag parent, const std::string& ownName) {
    // The leaf is value-initialised, so every field but parentTag is zero.
    miInstance leaf{};
    leaf.parentTag = parent;
    return tqhost::host().db().addInstance(leaf, ownName);
}
}  // namespace

miTag sceneInstance(const std::string& name, const std::string& ownName) {
    tqhost::Database& db = tqhost::host().db();
    miTag parent = db.addInstance(miInstance{});
    // The name is set on the parent after it is added, the empty name included.
    db.setName(parent, name);
    return leafOf(parent, ownName.empty() ? "leaf of " + name : ownName);
}

miTag unnamedInstance() { return leafOf(tqhost::host().db().addInstance(miInstance{}), "leaf without a named parent"); }

miTag orphanInstance() { return leafOf(miNULLTAG, "leaf without a parent"); }

std::vector<miTag> strings(const std::vector<std::string>& texts) {
    std::vector<miTag> tags;
    for (const std::string& t : texts) tags.push_back(tqhost::host().db().addString(t));
    return tags;
}

}  // namespace tqtest
