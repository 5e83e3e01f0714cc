// The "scene" render mode of scene files: textures, shader instances, a
// camera with its lenses, objects with materials and an environment.
#include <cmath>
#include <memory>

#include <nlohmann/json.hpp>

#include "render/passes.h"
#include "output/passfiles.h"
#include "render/scene.h"
#include "scenefile/reader.h"
#include "scenefile/lights.h"
#include "image/texture.h"

namespace tqhost {

namespace {

using nlohmann::json;

// The keys this mode reads (lights, shadows and geometry add theirs in
// scenelights.cpp).
const SceneKeys kSceneKeys("top.scene", {"textures", "camera", "objects", "environment", "options"});
const SceneKeys kTextureKeys("textures[]", {"name", "file", "procedural"});
const SceneKeys kCameraKeys("camera", {"resolution", "fov", "transform", "lenses"});
const SceneKeys kTransformKeys("camera.transform", {"position", "lookAt", "up"});
const SceneKeys kObjectKeys("objects[]", {"type", "name", "label", "motion", "material"});
const SceneKeys kSphereKeys("objects[].sphere", {"center", "radius"});
const SceneKeys kPlaneKeys("objects[].plane", {"point", "normal"});
const SceneKeys kRectangleKeys("objects[].rectangle", {"corner", "edgeU", "edgeV"});
const SceneKeys kOptionKeys("options", {"scanlineMode", "textureCacheMB"});

class SceneLoader {
public:
    explicit SceneLoader(SceneReader& r) : r_(r), doc_(r.doc()) {}

    void textures() {
        if (!doc_.contains("textures")) return;
        const json& list = doc_["textures"];
        if (!list.is_array()) throw r_.error("textures", "expected a list");
        for (size_t i = 0; i < list.size(); ++i) {
            std::string at = "textures[" + std::to_string(i) + "]";
            const json& t = list[i];
            if (!t.is_object()) throw r_.error(at, "expected an object");
            r_.checkKeys(t, at, {"textures[]"});
            std::string name = r_.name(t, at, "name");
            miTag tag;
            if (t.contains("file")) {
                std::string file = r_.text(t, at, "file");
                try {
                    tag = loadImageTexture(r_.host(), r_.resolve(file), name);
                } catch (const SceneError& e) {
                    throw r_.error(at + ".file", e.what());
                }
            } else if (t.contains("procedural")) {
                std::string kind = r_.text(t, at, "procedural");
                if (kind != "coordinates")
                    throw r_.error(at + ".procedural", "unknown procedural texture '" + kind + "' (coordinates)");
                tag = addCoordinateTexture(r_.host(), name);
            } else {
                throw r_.error(at, "needs a \"file\" or a \"procedural\" kind");
            }
            r_.nameTag(name, tag, at + ".name");
        }
    }

    void camera(SceneCamera& cam) {
        if (!doc_.contains("camera") || !doc_["camera"].is_object()) throw r_.error("camera", "missing: describe the camera");
        const json& c = doc_["camera"];
        r_.checkKeys(c, "camera", {"camera"});
        const json* res = c.contains("resolution") ? &c["resolution"] : nullptr;
        if (!res || !res->is_array() || res->size() != 2 || !(*res)[0].is_number_integer() ||
            !(*res)[1].is_number_integer())
            throw r_.error("camera.resolution", "expected [width, height] in whole pixels");
        long w = (*res)[0].get<long>(), h = (*res)[1].get<long>();
        if (w < 1 || h < 1 || w > 16384 || h > 16384)
            throw r_.error("camera.resolution", "width and height must be from 1 to 16384");
        cam.width = static_cast<int>(w);
        cam.height = static_cast<int>(h);
        if (c.contains("fov")) {
            float fov = 0;
            if (!SceneReader::floatValue(c["fov"], fov) || !(fov > 0 && fov < 180))
                throw r_.error("camera.fov", "expected a number of degrees between 0 and 180");
            cam.fieldOfView = fov;
        }
        if (c.contains("transform")) transform(c["transform"], cam.localToGlobal);
        if (c.contains("lenses")) {
            const json& lenses = c["lenses"];
            if (!lenses.is_array()) throw r_.error("camera.lenses", "expected a list of instance names");
            if (lenses.size() > static_cast<size_t>(kMaxLenses))
                throw r_.error("camera.lenses", std::to_string(lenses.size()) + " lenses: a camera takes at most " +
                                                    std::to_string(kMaxLenses));
            for (size_t i = 0; i < lenses.size(); ++i)
                cam.lenses.push_back(&instanceNamed(lenses[i], "camera.lenses[" + std::to_string(i) + "]"));
        }
    }

    void objects(std::vector<SceneObject>& out) {
        if (!doc_.contains("objects")) return;
        const json& list = doc_["objects"];
        if (!list.is_array()) throw r_.error("objects", "expected a list");
        for (size_t i = 0; i < list.size(); ++i) {
            std::string at = "objects[" + std::to_string(i) + "]";
            const json& o = list[i];
            if (!o.is_object()) throw r_.error(at, "expected an object");
            SceneObject obj;
            std::string type = r_.text(o, at, "type");
            // An unknown type is named below; its keys would only mislead.
            if (type == "sphere" || type == "plane" || type == "rectangle")
                r_.checkKeys(o, at, {"objects[]", "objects[]." + type});
            obj.name = o.contains("name") ? r_.name(o, at, "name") : "object" + std::to_string(i);
            if (o.contains("label")) {
                if (!o["label"].is_number_unsigned() || o["label"].get<unsigned long>() > 0xffffffffu)
                    throw r_.error(at + ".label", "expected a whole number from 0 to 4294967295");
                obj.label = o["label"].get<miUint>();
            }
            if (o.contains("motion")) obj.motion = r_.vectorField(o, at, "motion");
            if (!o.contains("material")) throw r_.error(at + ".material", "missing: name the material instance");
            obj.material = &instanceNamed(o["material"], at + ".material");
            if (type == "sphere") {
                obj.shape = SceneObject::Shape::Sphere;
                obj.centre = r_.vectorField(o, at, "center");
                if (!o.contains("radius") || !SceneReader::floatValue(o["radius"], obj.radius) || !(obj.radius > 0))
                    throw r_.error(at + ".radius", "expected a positive number");
            } else if (type == "plane") {
                obj.shape = SceneObject::Shape::Plane;
                obj.centre = r_.vectorField(o, at, "point");
                obj.a = r_.vectorField(o, at, "normal");
                if (obj.a.x == 0 && obj.a.y == 0 && obj.a.z == 0) throw r_.error(at + ".normal", "must not be zero");
            } else if (type == "rectangle") {
                obj.shape = SceneObject::Shape::Rectangle;
                obj.centre = r_.vectorField(o, at, "corner");
                obj.a = r_.vectorField(o, at, "edgeU");
                obj.b = r_.vectorField(o, at, "edgeV");
                // Parallel edges span no area: the rectangle could never be hit.
                const double a[3] = {obj.a.x, obj.a.y, obj.a.z}, b[3] = {obj.b.x, obj.b.y, obj.b.z};
                if (a[1] * b[2] - a[2] * b[1] == 0 && a[2] * b[0] - a[0] * b[2] == 0 && a[0] * b[1] - a[1] * b[0] == 0)
                    throw r_.error(at + ".edgeV", "must not be zero or parallel to edgeU");
            } else {
                throw r_.error(at + ".type", "unknown object type '" + type + "' (sphere, plane or rectangle)");
            }
            out.push_back(obj);
        }
    }

    // "options": {"scanlineMode": "r"}, the rendering-mode character.
    void options(miOptions& options) {
        setTextureCacheMB(kDefaultTextureCacheMB);
        if (!doc_.contains("options")) return;
        const json& o = doc_["options"];
        if (!o.is_object()) throw r_.error("options", "expected an object");
        r_.checkKeys(o, "options", {"options"});
        if (o.contains("textureCacheMB")) {
            float mb = 0;
            if (!SceneReader::floatValue(o["textureCacheMB"], mb) || !(mb >= 1 && mb <= 65536))
                throw r_.error("options.textureCacheMB", "expected megabytes from 1 to 65536");
            setTextureCacheMB(mb);
        }
        if (o.contains("scanlineMode")) {
            const json& m = o["scanlineMode"];
            if (!m.is_string() || m.get<std::string>().size() != 1)
                throw r_.error("options.scanlineMode", "expected one character, such as \"r\" for the rasteriser");
            options.scanlineMode = m.get<std::string>()[0];
        }
    }

    Instance* environment() {
        if (!doc_.contains("environment")) return nullptr;
        return &instanceNamed(doc_["environment"], "environment");
    }

private:
    Instance& instanceNamed(const json& name, const std::string& field) {
        if (!name.is_string()) throw r_.error(field, "expected the name of a shader instance");
        Instance* inst = r_.host().find(name.get<std::string>());
        if (!inst) throw r_.error(field, "no instance named '" + shownName(name.get<std::string>()) + "'");
        return *inst;
    }

    // Either 16 numbers (row vectors, translation in 12 to 14) or
    // {"position", "lookAt", "up"}.
    void transform(const json& t, miMatrix m) {
        if (t.is_array()) {
            bool ok = t.size() == 16;
            for (size_t k = 0; ok && k < 16; ++k) ok = SceneReader::floatValue(t[k], m[k]);
            if (!ok) throw r_.error("camera.transform", "expected 16 finite numbers");
        } else if (t.is_object()) {
            r_.checkKeys(t, "camera.transform", {"camera.transform"});
            miVector pos = r_.vectorField(t, "camera.transform", "position");
            miVector target = r_.vectorField(t, "camera.transform", "lookAt");
            miVector up = t.contains("up") ? r_.vectorField(t, "camera.transform", "up") : miVector{0, 1, 0};
            if (pos.x == target.x && pos.y == target.y && pos.z == target.z)
                throw r_.error("camera.transform.lookAt", "must differ from the position");
            // The view and up span the camera's vertical plane; parallel ones span none.
            const double v[3] = {double(target.x) - pos.x, double(target.y) - pos.y, double(target.z) - pos.z};
            const double u[3] = {up.x, up.y, up.z};
            const double c[3] = {v[1] * u[2] - v[2] * u[1], v[2] * u[0] - v[0] * u[2], v[0] * u[1] - v[1] * u[0]};
            const double cross = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
            const double lengths = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) *
                                   std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
            if (!(cross > 1e-6 * lengths))
                throw r_.error("camera.transform.up", "must not be zero or parallel to the view (lookAt - position)");
            lookAtMatrix(pos, target, up, m);
        } else {
            throw r_.error("camera.transform", "expected 16 numbers or {\"position\", \"lookAt\", \"up\"}");
        }
        miMatrix inverse;
        if (!invertMatrix(m, inverse)) throw r_.error("camera.transform", "the matrix cannot be inverted");
    }

    SceneReader& r_;
    const json& doc_;
};

void loadSceneMode(SceneReader& reader, SceneJob& job) {
    reader.loadLibraries();
    SceneLoader loader(reader);
    loader.textures();
    SceneLights lights(reader);
    lights.declare();
    reader.buildInstances();
    auto scene = std::make_shared<Scene>();
    loader.camera(scene->camera);
    loader.objects(scene->objects);
    scene->environment = loader.environment();
    loader.options(scene->options);
    for (const std::string& o : reader.outputs()) job.outputs.push_back({o});
    job.width = scene->camera.width;
    job.height = scene->camera.height;
    Host& host = reader.host();
    job.render = [scene, &host](Image& image, int threads) {
        beginPasses(host, *scene);
        image = scene->render(host, threads, true);
        runMerges(host, scene->cameraRecord.passList, threads);
    };
    job.writeFiles = [scene](const Image& image, const std::string& dir) { return writePasses(*scene, image, dir); };
    job.useOutputDir = [scene](const std::string& dir) { scene->outputDir = dir; };
    lights.install(*scene, job);  // installs the scene too
    // Init and exit see the scene's own camera and options, which set-up
    // shaders extend.
    job.lifeState->state.camera = &scene->cameraRecord;
    job.lifeState->state.options = &scene->options;
}

}  // namespace

void registerSceneMode() {
    auto& modes = SceneReader::modes();
    if (!modes.count("scene")) modes["scene"] = loadSceneMode;
}

}  // namespace tqhost
