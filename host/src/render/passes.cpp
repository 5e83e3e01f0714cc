// Multipass rendering in scene mode.
#include "render/passes.h"

#include "core/construction.h"
#include "core/framebuffers.h"
#include "output/statements.h"
#include "output/passfiles.h"

namespace tqhost {

void resetPasses() {
    construction().clear();
    frameBuffers().clear();
    resetPassFiles();
}

void installPasses(Host& host, Scene& scene) {
    miCamera& record = scene.cameraRecord;
    record = miCamera{};
    record.xResolution = scene.camera.width;
    record.yResolution = scene.camera.height;
    for (Instance* lens : scene.camera.lenses)
        record.lensList = construction().append(record.lensList, construction().functionTag(host, *lens));
}

void beginPasses(Host&, Scene& scene) {
    std::vector<Instance*> lenses;
    for (miTag tag : construction().list(scene.cameraRecord.lensList)) {
        Instance* lens = construction().function(tag);
        if (!lens) throw SceneError("the camera's lens list holds tag " + std::to_string(tag) + ", not a shader");
        lenses.push_back(lens);
    }
    if (lenses.size() > static_cast<size_t>(kMaxLenses))
        throw SceneError("the camera's lens list holds " + std::to_string(lenses.size()) +
                         " lenses: a camera takes at most " + std::to_string(kMaxLenses));
    scene.camera.lenses = lenses;
    checkMerges(scene.cameraRecord.passList);
    if (!scene.outputDir.empty()) {
        checkOutputs(scene.cameraRecord.outputList, scene.outputDir);
        checkPassFiles(scene.cameraRecord.passList, scene.outputDir);
    }
    frameBuffers().allocate(scene.camera.width, scene.camera.height, construction().frameBuffers());
}

std::vector<std::string> writePasses(const Scene& scene, const Image& colour, const std::string& dir) {
    std::vector<std::string> written = writeOutputs(scene.cameraRecord.outputList, colour, dir);
    for (std::string& path : writePassFiles(scene.cameraRecord.passList, colour, dir)) written.push_back(std::move(path));
    return written;
}

void addMirrorShader(Host& host) {
    if (host.declaration("tqhostMirror")) return;
    Declaration d;
    d.name = "tqhostMirror";
    d.result = Type::color();
    d.params = {Field{"tint", Type::color(), 0}};
    host.addBuiltin(d, [&host](void* result, miState* state, void* params) {
        miColor* out = static_cast<miColor*>(result);
        *out = miColor{0, 0, 0, 0};
        if (state->reflectionLevel >= 8 || !host.services.traceEye) return miFALSE;
        miColor tint = *static_cast<miColor*>(host.evaluate(state, params));
        const miVector d = state->rayDirection, n = state->normal;
        float dn = d.x * n.x + d.y * n.y + d.z * n.z;
        miVector dir{d.x - 2 * dn * n.x, d.y - 2 * dn * n.y, d.z - 2 * dn * n.z};
        miVector origin = state->point;
        miState child = *state;
        child.parent = state;
        child.rayType = rayTypeReflect;
        child.reflectionLevel = state->reflectionLevel + 1;
        miColor traced{0, 0, 0, 0};
        miBoolean ok = host.services.traceEye(&traced, &child, &origin, &dir);
        *out = miColor{traced.r * tint.r, traced.g * tint.g, traced.b * tint.b, traced.a * tint.a};
        return ok;
    });
}

}  // namespace tqhost
