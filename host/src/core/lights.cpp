// The lights of a render and their records.
#include "core/lights.h"
#include "core/names.h"

#include <algorithm>
#include <cstring>

#include "core/construction.h"
#include "core/database.h"
#include "core/instance.h"
#include "core/matrix.h"

namespace tqhost {

// Copies the description's miLight and fills its shader field with the function tag that the
// construction gives for the shader instance, or miNULLTAG when there is none. The light record
// goes into the database before the instance. Only the instance's tag is appended to `tags`, which
// is what inScene searches.
miTag Lights::add(const LightDesc& desc) {
    miLight light = desc.light;
    light.shader = desc.shader ? construction_.functionTag(*desc.shader) : miNULLTAG;
    miTag item = db_.add(dbTypeLight, light);
    miInstance inst{};
    std::memcpy(inst.localToGlobal, desc.localToGlobal, sizeof(miMatrix));
    // A singular transform, such as one that scales an axis to zero, cannot be inverted, so it is
    // refused.
    if (!invertMatrix(desc.localToGlobal, inst.globalToLocal))
        throw SceneError("light '" + shownName(desc.name) + "': its transform cannot be inverted");
    inst.item = item;
    // The instance's parent is the light record itself, the same as its item.
    inst.parentTag = item;
    if (!desc.name.empty()) db_.setName(item, desc.name);
    miTag tag = db_.addInstance(inst, desc.name);
    tags.push_back(tag);
    return tag;
}

void Lights::setShader(miTag lightInstance, Instance* shader) {
    const miInstance* inst = static_cast<const miInstance*>(db_.peek(lightInstance));
    // peek can give null, so it is tested before its item is read. The tag must be an instance,
    // and its item must be a light record.
    if (!inst || db_.type(lightInstance) != dbTypeInstance || db_.type(inst->item) != dbTypeLight)
        throw SceneError("tag " + std::to_string(lightInstance) + " is not a light instance");
    // Writes through the stored light record, so later lookups through find see the new shader.
    static_cast<miLight*>(db_.peek(inst->item))->shader = shader ? construction_.functionTag(*shader) : miNULLTAG;
}

// Follows instance to light record, then to shader call record, then to Instance*. It gives false
// at the first broken link, with `r` already partly filled, and also false when the shader's
// result is not a colour.
bool Lights::find(miTag lightInstance, LightRecords& r) const {
    if (db_.type(lightInstance) != dbTypeInstance) return false;
    r.instance = static_cast<const miInstance*>(db_.peek(lightInstance));
    if (!r.instance || db_.type(r.instance->item) != dbTypeLight) return false;
    r.light = static_cast<const miLight*>(db_.peek(r.instance->item));
    if (!r.light || db_.type(r.light->shader) != dbTypeFunction) return false;
    // A function record's data is the Instance pointer itself.
    r.shader = *static_cast<Instance* const*>(db_.peek(r.light->shader));
    return r.shader && r.shader->decl().result.kind == Kind::Color;
}

// Linear search in the order the lights were added.
bool Lights::inScene(miTag lightInstance) const {
    return std::find(tags.begin(), tags.end(), lightInstance) != tags.end();
}

}  // namespace tqhost
