// Renderer functions of scene construction (mi_api_*) and scene editing: what
// they build is kept by the render's construction records; a finished shader
// call is made an instance of the host here, initialised after the ones
// before it.
#include <cstring>

#include "api/export.h"
#include "core/host.h"
#include "core/names.h"
#include "render/passes.h"

using tqhost::guarded;
using tqhost::host;

namespace tqhost {
namespace {

Construction& construction() { return host().world().construction; }

// The instance of a finished shader call, its arrays sized first so that
// their element paths exist.
Instance& buildInstance(const ShaderCall& call) {
    Host& h = host();
    // The instance exists from here on, so every throw after this point goes to the catch below,
    // which discards it. A failed call therefore leaves no instance with only some of its values
    // set.
    Instance& inst = h.create(call.shader, call.instanceName);
    try {
        for (const auto& a : call.arrays) {
            // Only top-level arrays are accepted. A name such as "a.b" or "a[2]" would size an
            // array nested in a structure or an array, so it is refused before any value is
            // written.
            if (a.first.find_first_of(".[") != std::string::npos)
                throw SceneError("array '" + shownName(a.first) + "' inside a structure or array");
            // a.second is the number of elements. Later values can then use paths into those
            // elements.
            inst.setArray(a.first, a.second);
        }
        for (const ShaderCall::Value& v : call.values) {
            switch (v.type) {
            case paramTypeScalar: {
                float f;
                // The value's bytes are copied into a float rather than cast, because the byte
                // buffer need not be aligned for a float.
                std::memcpy(&f, v.bytes.data(), 4);
                inst.setScalar(v.path, f);
                break;
            }
            case paramTypeVector: {
                miVector vec;
                std::memcpy(&vec, v.bytes.data(), sizeof vec);
                inst.setVector(v.path, vec);
                break;
            }
            case paramTypeColor: {
                miColor c;
                std::memcpy(&c, v.bytes.data(), sizeof c);
                inst.setColor(v.path, c);
                break;
            }
            // A string is not stored in the instance. It is added to the database, and the
            // parameter holds the tag that addString returns.
            case paramTypeString: inst.setTag(v.path, h.db().addString(v.text)); break;
            // Every other parameter type is read as a 4-byte int from the value's bytes.
            default: {
                int i;
                std::memcpy(&i, v.bytes.data(), 4);
                inst.setInteger(v.path, i);
            }
            }
        }
        // Queueing the initialisation stays inside the try block, so a failure to queue also
        // discards the instance.
        h.initialiseLater(inst);
    } catch (...) {
        // The exception is thrown again after the discard, so the guard in
        // mi_api_function_call_end logs it and returns miNULLTAG.
        h.discardInstance(inst);
        throw;
    }
    return inst;
}

// This is passed to functionCall as its test of a shader name. It is true when the host holds a
// declaration of that name.
bool declared(const std::string& shader) { return host().declaration(shader) != nullptr; }

}  // namespace
}  // namespace tqhost

using tqhost::construction;

// Each function below runs its work through guarded. An exception is logged under the function's
// name, and the caller gets the fallback given here instead.
TQ_EXPORT miBoolean mi_api_function_call(char* name) {
    return guarded("mi_api_function_call", miFALSE, [&] { return construction().functionCall(name, tqhost::declared); });
}
TQ_EXPORT miBoolean mi_api_parameter_name(char* name) {
    return guarded("mi_api_parameter_name", miFALSE, [&] { return construction().parameterName(name); });
}
// The third argument is not read.
TQ_EXPORT miBoolean mi_api_parameter_value(int type, void* value, int*, int* size) {
    return guarded("mi_api_parameter_value", miFALSE, [&] { return construction().parameterValue(type, value, size); });
}
TQ_EXPORT miBoolean mi_api_parameter_push(miBoolean isArray) {
    return guarded("mi_api_parameter_push", miFALSE, [&] { return construction().parameterPush(isArray); });
}
TQ_EXPORT miBoolean mi_api_parameter_pop(void) {
    return guarded("mi_api_parameter_pop", miFALSE, [&] { return construction().parameterPop(); });
}
TQ_EXPORT miBoolean mi_api_new_array_element(void) {
    return guarded("mi_api_new_array_element", miFALSE, [&] { return construction().newArrayElement(); });
}
// The construction records call buildInstance when the call is finished. Any failure while
// building the instance gives miNULLTAG.
TQ_EXPORT miTag mi_api_function_call_end(miTag replaced) {
    return guarded("mi_api_function_call_end", miTag(miNULLTAG),
                   [&] { return construction().functionCallEnd(replaced, tqhost::buildInstance); });
}
// The fallback is the list tag itself, so on failure the caller keeps the list it passed in.
TQ_EXPORT miTag mi_api_function_append(miTag list, miTag function) {
    return guarded("mi_api_function_append", list, [&] { return construction().functionAppend(list, function); });
}
TQ_EXPORT miBoolean mi_api_framebuffer(miOptions* options, int index, char* type) {
    return guarded("mi_api_framebuffer", miFALSE, [&] { return construction().frameBuffer(options, index, type); });
}
TQ_EXPORT miBoolean mi_api_output_type_identify(miOutputMask* types, miOutputMask* interpolation, char* list) {
    return guarded("mi_api_output_type_identify", miFALSE,
                   [&] { return construction().outputTypeIdentify(types, interpolation, list); });
}
TQ_EXPORT miTag mi_api_output_file_def(miOutputMask types, miOutputMask interpolation, char* format, char* file) {
    return guarded("mi_api_output_file_def", miTag(miNULLTAG),
                   [&] { return construction().outputFileDef(types, interpolation, format, file, host().settingUp()); });
}
TQ_EXPORT miDlist* mi_api_dlist_create(int type) {
    return guarded("mi_api_dlist_create", static_cast<miDlist*>(nullptr), [&] { return construction().dlistCreate(type); });
}
TQ_EXPORT miBoolean mi_api_dlist_add(miDlist* list, void* element) {
    return guarded("mi_api_dlist_add", miFALSE, [&] { return construction().dlistAdd(list, element); });
}
TQ_EXPORT miTag mi_api_pass_save_def(miOutputMask types, miOutputMask interpolation, int reserved, char* file) {
    return guarded("mi_api_pass_save_def", miTag(miNULLTAG),
                   [&] { return construction().passSaveDef(types, interpolation, reserved, file, host().settingUp()); });
}
TQ_EXPORT miTag mi_api_pass_merge_def(miOutputMask types, miOutputMask interpolation, int reserved, miDlist* inputs,
                                      char* output, miTag function) {
    // This is a failure only when passMergeDef or prepareMerge throws. A miNULLTAG result without
    // an exception is returned as it is, and nothing is prepared for it.
    return guarded("mi_api_pass_merge_def", miTag(miNULLTAG), [&] {
        miTag tag =
            construction().passMergeDef(types, interpolation, reserved, inputs, output, function, host().settingUp());
        // Its inputs are read now, so that the merge function's init sees them.
        if (tag != miNULLTAG) tqhost::prepareMerge(host(), tag);
        return tag;
    });
}

// This opens an edit of the tag through the world's edits. An exception gives null.
TQ_EXPORT void* mi_scene_edit(miTag tag) {
    return guarded("mi_scene_edit", static_cast<void*>(nullptr), [&] { return host().world().edits.open(tag); });
}
// This closes, for the same tag, what mi_scene_edit opened.
TQ_EXPORT void mi_scene_edit_end(miTag tag) {
    guarded("mi_scene_edit_end", [&] { host().world().edits.close(tag); });
}
