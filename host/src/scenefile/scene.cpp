// Scene-mode scene files: textures, objects, lights, shader instances, a
// camera with its lenses, an environment, options and set-up shaders.
//
//   "textures": [{"name", "file" | "procedural": "coordinates"}]
//   "objects": [{"type": "sphere" | "plane" | "rectangle", "name", "label",
//                "motion", "material", "shadowTransmittance", and the
//                shape's own keys}]
//   "lights": [{"name", "type": "point" | "direction" | "spot", "position",
//               "direction", "shader": instance,
//               "area": {"shape": "rectangle" | "disc" | "sphere" | "cylinder"
//                        | "object" | "user", "edgeU", "edgeV", "axis",
//                        "radius", "object": object name, "samples": [u, v]}}]
//   "camera": {"resolution", "fov", "transform", "lenses"}
//   "environment": instance, "irradiance": [r, g, b]
//   "options": {"scanlineMode", "textureCacheMB", "shadowMode"}
//   "geometry": [instance, ...]   set-up shaders, run once before the tiles
// Textures, lights and objects can be named by parameters with
// {"tag": name}: a light gives its light instance, an object its object
// instance. Each part is read once, in the order that lets the next one
// name it.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

#include <nlohmann/json.hpp>

#include "core/names.h"
#include "core/vec3.h"
#include "image/library.h"
#include "image/texture.h"
#include "render/scenemode.h"
#include "scenefile/reader.h"

namespace tqhost {

namespace {

using nlohmann::json;

// Each table pairs a place name with its keys; checkKeys is given place names, and "objects[]." +
// type or "lights[].area." + shape builds the shape's own place, such as "objects[].sphere".
const SceneKeys kSceneKeys("top.scene", {"textures", "camera", "objects", "environment", "options", "lights",
                                         "irradiance", "geometry"});
const SceneKeys kTextureKeys("textures[]", {"name", "file", "procedural"});
const SceneKeys kCameraKeys("camera", {"resolution", "fov", "transform", "lenses"});
const SceneKeys kTransformKeys("camera.transform", {"position", "lookAt", "up"});
// Only the keys that every object has; a shape's keys come from its own place, which checkKeys is
// given beside this one.
const SceneKeys kObjectKeys("objects[]", {"type", "name", "label", "motion", "material", "shadowTransmittance"});
const SceneKeys kSphereKeys("objects[].sphere", {"center", "radius"});
const SceneKeys kPlaneKeys("objects[].plane", {"point", "normal"});
const SceneKeys kRectangleKeys("objects[].rectangle", {"corner", "edgeU", "edgeV"});
const SceneKeys kLightKeys("lights[]", {"name", "type", "position", "direction", "shader", "area"});
// Each shape reads its own keys: an edge given to a disc would be ignored.
const SceneKeys kAreaKeys("lights[].area", {"shape", "samples"});
const SceneKeys kRectangleAreaKeys("lights[].area.rectangle", {"edgeU", "edgeV"});
const SceneKeys kDiscAreaKeys("lights[].area.disc", {"radius"});
const SceneKeys kSphereAreaKeys("lights[].area.sphere", {"radius"});
const SceneKeys kCylinderAreaKeys("lights[].area.cylinder", {"axis", "radius"});
const SceneKeys kObjectAreaKeys("lights[].area.object", {"object"});
const SceneKeys kOptionKeys("options", {"scanlineMode", "textureCacheMB", "shadowMode"});

// Reads the scene-mode parts of the document into the SceneMode and its Scene. pendingLights_
// carries each light's shader name from lights(), which runs before the instances exist, to
// lightShaders(), which runs after.
class SceneLoader {
public:
    SceneLoader(SceneReader& r, SceneMode& mode) : r_(r), doc_(r.doc()), mode_(mode), scene_(mode.scene) {}

    // The order is needed: textures, objects and lights are named with nameTag before
    // buildInstances so that tag parameters can name them, and the camera, materials, environment
    // and light shaders come after it because instanceNamed needs the built instances.
    void load() {
        // The image library, for textures of image files, loads beside the
        // shader libraries.
        if (readsImageFiles()) startOpeningImageLibrary();
        r_.loadLibraries();
        textures();
        objects();
        lights();
        r_.buildInstances();
        camera();
        materials();
        // An environment that cannot be named is reported by instanceNamed and left null, so
        // loading goes on.
        if (doc_.contains("environment")) scene_.environment = r_.instanceNamed(doc_["environment"], "environment", Role::Environment);
        options();
        // Runs after options(), so a textureCacheMB given there is already set; a non-empty result
        // becomes a warning at that field.
        const std::string held = holdWholeTextures(r_.host(), r_.namedTextures());
        if (!held.empty()) r_.warn("options.textureCacheMB", held);
        mode_.setImages(r_.outputs());
        lightShaders();
        if (doc_.contains("irradiance"))
            r_.host().world().lights.irradiance = r_.colourField(doc_, "", "irradiance");
        // With a null `required` the "geometry" list may be left out or empty.
        mode_.setUps = r_.setUps(nullptr);
        // Gives every gathered report before the mode is installed, so a scene with reported
        // mistakes is never installed.
        r_.finish();
        mode_.install();
    }

private:
    // Whether a texture file is read through the image library: one whose
    // first bytes show a format other than PNG (one that shows none, or
    // cannot be read, is refused without it).
    bool readsImageFiles() const {
        // Malformed entries are skipped here, not reported: textures() reports them when it reads
        // the same list.
        auto list = doc_.find("textures");
        if (list == doc_.end() || !list->is_array()) return false;
        return std::any_of(list->begin(), list->end(), [&](const json& t) {
            if (!t.is_object() || !t.contains("file") || !t["file"].is_string()) return false;
            const TextureFormat* format = textureFormatOfFile(r_.resolve(t["file"].get<std::string>()));
            // A file whose format cannot be told gives a null format and does not need the
            // library.
            return format && std::string(format->reader) != "png";
        });
    }

    void textures() {
        const json& list = r_.list("textures");
        // Textures of one file on disk share its reads and what is held of it.
        std::map<std::pair<unsigned long long, unsigned long long>, miTag> loaded;
        for (size_t i = 0; i < list.size(); ++i) {
            std::string at = "textures[" + std::to_string(i) + "]";
            const json& t = list[i];
            if (!t.is_object()) throw r_.error(at, "expected an object");
            r_.checkKeys(t, at, {"textures[]"});
            std::string name = r_.name(t, at, "name");
            miTag tag;
            if (t.contains("file")) {
                const std::string path = r_.resolve(r_.text(t, at, "file"));
                struct stat st {};
                // When stat fails the file is not shared; loadImageTexture then meets the missing
                // file and throws.
                const bool known = ::stat(path.c_str(), &st) == 0;
                const std::pair<unsigned long long, unsigned long long> id(st.st_dev, st.st_ino);
                const auto same = known ? loaded.find(id) : loaded.end();
                try {
                    // A file seen before gets a new name over the earlier texture's tag instead of
                    // a second read.
                    tag = same != loaded.end() ? sameImageTexture(r_.host(), same->second, name)
                                               : loadImageTexture(r_.host(), path, name);
                } catch (const SceneError& e) {
                    // Prefixes the loader's message with the field, for example "textures[1].file:
                    // ...".
                    throw r_.error(at + ".file", e.what());
                }
                // emplace keeps the first tag for an id, so later textures of the file all share
                // the first one.
                if (known) loaded.emplace(id, tag);
                // Registered as an input so that no output image may overwrite it.
                r_.addInput(path, "the texture file '" + shownPath(path) + "' (" + at + ".file)");
            } else if (t.contains("procedural")) {
                std::string kind = r_.text(t, at, "procedural");
                if (kind != "coordinates")
                    throw r_.error(at + ".procedural", "unknown procedural texture '" + shownName(kind) + "' (coordinates)");
                tag = addCoordinateTexture(r_.host(), name);
            } else {
                // When both "file" and "procedural" are given, "file" is used and "procedural" is
                // not read.
                throw r_.error(at, "needs a \"file\" or a \"procedural\" kind");
            }
            // A name already given to a texture, light or object is an error naming both fields.
            r_.nameTag(name, tag, TagKind::Texture, at + ".name");
        }
    }

    // Objects and their records before the instances, so that parameters and
    // lights can name them; their materials once the instances are made.
    void objects() {
        const json& list = r_.list("objects");
        for (size_t i = 0; i < list.size(); ++i) {
            std::string at = "objects[" + std::to_string(i) + "]";
            const json& o = list[i];
            if (!o.is_object()) throw r_.error(at, "expected an object");
            SceneObject obj;
            // Checked first so that a left-out type reads as missing, not as a value of the wrong
            // kind.
            r_.require(o, at, "type", "the object's type: sphere, plane or rectangle");
            std::string type = r_.text(o, at, "type");
            // An unknown type is named below; its keys would only mislead.
            if (type == "sphere" || type == "plane" || type == "rectangle")
                r_.checkKeys(o, at, {"objects[]", "objects[]." + type});
            // An unnamed object is named by its index: objects[2] becomes "object2".
            obj.name = o.contains("name") ? r_.name(o, at, "name") : "object" + std::to_string(i);
            if (o.contains("label")) {
                // Only a non-negative JSON integer up to 0xffffffff passes; -1 or 1.5 is refused.
                if (!o["label"].is_number_unsigned() || o["label"].get<unsigned long>() > 0xffffffffu)
                    throw r_.error(at + ".label", "expected a whole number from 0 to 4294967295");
                obj.label = o["label"].get<miUint>();
            }
            if (o.contains("motion")) obj.motion = r_.vectorField(o, at, "motion");
            // Only its presence is checked here; materials() resolves it once the instances are
            // built.
            if (!o.contains("material")) throw r_.error(at + ".material", "missing: name the material instance");
            if (type == "sphere") {
                obj.shape = SceneObject::Shape::Sphere;
                obj.centre = r_.vectorField(o, at, "center");
                obj.radius = r_.positive(o, at, "radius");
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
                const geom::D3 n = geom::cross(geom::d3(obj.a), geom::d3(obj.b));
                if (n.x == 0 && n.y == 0 && n.z == 0)
                    throw r_.error(at + ".edgeV", "must not be zero or parallel to edgeU");
            } else {
                throw r_.error(at + ".type", "unknown object type '" + shownName(type) + "' (sphere, plane or rectangle)");
            }
            if (o.contains("shadowTransmittance")) obj.shadowTransmittance = r_.colourField(o, at, "shadowTransmittance");
            Scene::addObjectRecords(r_.host(), obj);
            // The object's instance tag is what a parameter's {"tag": name} gives for this object.
            r_.nameTag(obj.name, obj.instance, TagKind::Geometry, at + ".name");
            // Any entry that fails throws, so scene_.objects[i] always matches list[i];
            // materials() and area objects rely on that.
            scene_.objects.push_back(obj);
        }
    }

    // Pairs each object with its material by index; every entry has a "material" key, since
    // objects() threw otherwise.
    void materials() {
        const json& list = r_.list("objects");
        for (size_t i = 0; i < list.size(); ++i)
            scene_.objects[i].material =
                r_.instanceNamed(list[i]["material"], "objects[" + std::to_string(i) + "].material",
                                Role::Material);
    }

    void lights() {
        // Light type names with their light constants, searched in order by lights().
        static const std::pair<const char*, int> types[] = {
            {"point", lightPoint}, {"direction", lightDirection}, {"spot", lightSpot}};
        static const std::pair<const char*, int> shapes[] = {{"rectangle", areaRectangle}, {"disc", areaDisc},
                                                             {"sphere", areaSphere},       {"cylinder", areaCylinder},
                                                             {"object", areaObject},       {"user", areaUser}};
        const json& list = r_.list("lights");
        for (size_t i = 0; i < list.size(); ++i) {
            std::string at = "lights[" + std::to_string(i) + "]";
            const json& j = list[i];
            if (!j.is_object()) throw r_.error(at, "expected an object");
            r_.checkKeys(j, at, {"lights[]"});
            LightDesc d;
            d.name = r_.name(j, at, "name");
            // A left-out type means a point light.
            std::string type = j.contains("type") ? r_.text(j, at, "type") : "point";
            // A value no table entry has, so an unmatched type is caught below.
            d.light.lightType = -1;
            for (const auto& t : types)
                if (type == t.first) d.light.lightType = t.second;
            if (d.light.lightType < 0)
                throw r_.error(at + ".type", "unknown light type '" + shownName(type) + "' (point, direction or spot)");
            // A position is required except by direction lights, for which it is optional.
            if (d.light.lightType != lightDirection || j.contains("position"))
                d.light.origin = r_.vectorField(j, at, "position");
            // Straight down, kept by a point light given no direction.
            d.light.direction = miVector{0, -1, 0};
            // Direction and spot lights need a direction; a point light's is read only when given.
            if (d.light.lightType != lightPoint || j.contains("direction"))
                d.light.direction = r_.vectorField(j, at, "direction");
            // One sample each way unless the area gives "samples".
            d.light.samplesU = d.light.samplesV = 1;
            if (j.contains("area")) area(j["area"], at + ".area", shapes, d.light);
            miTag tag = r_.host().world().lights.add(d);
            r_.nameTag(d.name, tag, TagKind::Light, at + ".name");
            // The shader's name stays a pointer into the reader's document until lightShaders(); a
            // missing one is reported and loading goes on.
            if (j.contains("shader")) pendingLights_.push_back({tag, &j["shader"], at + ".shader"});
            else r_.report(at + ".shader", "missing: name the light's shader instance");
        }
    }

    // Reads an area light's shape and its keys into the light; only a matched shape has its keys
    // checked, so an unknown shape's message is not buried in key reports.
    template <class Shapes>
    void area(const json& a, const std::string& aat, const Shapes& shapes, miLight& light) {
        if (!a.is_object()) throw r_.error(aat, "expected an object");
        r_.require(a, aat, "shape", "the area's shape: rectangle, disc, sphere, cylinder, object or user");
        std::string shape = r_.text(a, aat, "shape");
        for (const auto& s : shapes)
            if (shape == s.first) light.areaType = s.second;
        // An unknown shape is named below; its keys would only mislead.
        if (light.areaType != areaNone) r_.checkKeys(a, aat, {"lights[].area", "lights[].area." + shape});
        switch (light.areaType) {
        case areaRectangle:
            light.areaEdgeU = r_.vectorField(a, aat, "edgeU");
            light.areaEdgeV = r_.vectorField(a, aat, "edgeV");
            break;
        // A cylinder keeps its axis in areaEdgeU.
        case areaCylinder:
            light.areaEdgeU = r_.vectorField(a, aat, "axis");
            light.areaRadius = r_.positive(a, aat, "radius");
            break;
        case areaDisc:
        case areaSphere: light.areaRadius = r_.positive(a, aat, "radius"); break;
        case areaObject: {
            r_.require(a, aat, "object", "the name of an object of the scene");
            std::string name = r_.text(a, aat, "object");
            // Only objects read before this light can be found; objects() runs before lights(), so
            // all of them are.
            for (const SceneObject& o : scene_.objects)
                if (o.name == name) light.areaObject = o.instance;
            if (!light.areaObject) throw r_.error(aat + ".object", "no object named '" + shownName(name) + "'");
            break;
        }
        // A user shape reads no keys of its own.
        case areaUser: break;
        default:
            throw r_.error(aat + ".shape", "unknown area shape '" + shownName(shape) +
                                               "' (rectangle, disc, sphere, cylinder, object or user)");
        }
        if (a.contains("samples")) {
            const json& s = a["samples"];
            // Each count must be a JSON integer from 1 to 32767, the range of a 16-bit signed
            // miSshort.
            if (!s.is_array() || s.size() != 2 || !s[0].is_number_integer() || !s[1].is_number_integer() ||
                s[0].get<long>() < 1 || s[0].get<long>() > 32767 || s[1].get<long>() < 1 || s[1].get<long>() > 32767)
                throw r_.error(aat + ".samples", "expected [u, v], each from 1 to 32767");
            light.samplesU = static_cast<miSshort>(s[0].get<int>());
            light.samplesV = static_cast<miSshort>(s[1].get<int>());
        }
    }

    void lightShaders() {
        Host& host = r_.host();
        // A shader that cannot be named is reported and the light keeps none.
        for (const PendingLight& l : pendingLights_) {
            if (Instance* shader = r_.instanceNamed(*l.shader, l.field, Role::LightShader))
                host.world().lights.setShader(l.instance, shader);
        }
        std::vector<std::pair<miTag, std::string>> lights;
        // Every light with a shader name is passed, including those whose shader could not be
        // named.
        for (const PendingLight& l : pendingLights_) lights.emplace_back(l.instance, l.field);
        warnLightLoops(r_, lights);
    }

    void camera() {
        // A scene-mode file must describe a camera.
        if (!doc_.contains("camera")) throw r_.error("camera", "missing: describe the camera");
        if (!doc_["camera"].is_object()) throw r_.error("camera", "expected an object");
        const json& c = doc_["camera"];
        SceneCamera& cam = scene_.camera;
        r_.checkKeys(c, "camera", {"camera"});
        // Null when left out, for resolution() to handle.
        r_.resolution(c.contains("resolution") ? &c["resolution"] : nullptr, "camera.resolution", cam.width, cam.height);
        if (c.contains("fov")) {
            float fov = 0;
            // The bounds are open: 0 and 180 are refused.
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
            // A lens that cannot be named is reported and skipped, so the others keep their order.
            for (size_t i = 0; i < lenses.size(); ++i)
                if (Instance* lens = r_.instanceNamed(lenses[i], "camera.lenses[" + std::to_string(i) + "]", Role::Lens))
                    cam.lenses.push_back(lens);
        }
    }

    // Either 16 numbers (row vectors, translation in 12 to 14) or
    // {"position", "lookAt", "up"}.
    void transform(const json& t, miMatrix m) {
        // The 16 numbers are read straight into m in the order given; a bad one throws with m
        // part-filled.
        if (t.is_array()) {
            bool ok = t.size() == 16;
            for (size_t k = 0; ok && k < 16; ++k) ok = SceneReader::floatValue(t[k], m[k]);
            if (!ok) throw r_.error("camera.transform", "expected 16 finite numbers");
        } else if (t.is_object()) {
            r_.checkKeys(t, "camera.transform", {"camera.transform"});
            miVector pos = r_.vectorField(t, "camera.transform", "position");
            miVector target = r_.vectorField(t, "camera.transform", "lookAt");
            miVector up = t.contains("up") ? r_.vectorField(t, "camera.transform", "up") : miVector{0, 1, 0};
            // Equal points give no view direction.
            if (pos.x == target.x && pos.y == target.y && pos.z == target.z)
                throw r_.error("camera.transform.lookAt", "must differ from the position");
            // The view and up span the camera's vertical plane; parallel ones span none.
            using namespace geom;
            const D3 view = d3(target) - d3(pos), u = d3(up), c = cross(view, u);
            // Refused unless |view × up| > 1e-6 |view| |up|, that is the sine of their angle
            // exceeds 1e-6. View (0, 0, -1) with up (0, 1, 0) gives 1 and passes; up (0, 0, 2)
            // gives 0. The negated form also refuses NaN.
            if (!(std::sqrt(dot(c, c)) > 1e-6 * std::sqrt(dot(view, view)) * std::sqrt(dot(u, u))))
                throw r_.error("camera.transform.up", "must not be zero or parallel to the view (lookAt - position)");
            lookAtMatrix(pos, target, up, m);
        } else {
            throw r_.error("camera.transform", "expected 16 numbers or {\"position\", \"lookAt\", \"up\"}");
        }
        // The inverse is computed only to test that one exists and is then dropped; an all-zero
        // matrix is refused here.
        miMatrix inverse;
        if (!invertMatrix(m, inverse)) throw r_.error("camera.transform", "the matrix cannot be inverted");
    }

    void options() {
        if (!doc_.contains("options")) return;
        const json& o = doc_["options"];
        if (!o.is_object()) throw r_.error("options", "expected an object");
        r_.checkKeys(o, "options", {"options"});
        if (o.contains("textureCacheMB")) {
            float mb = 0;
            // The negated range test also refuses any value floatValue could not give.
            if (!SceneReader::floatValue(o["textureCacheMB"], mb) || !(mb >= 1 && mb <= kMaxTextureCacheMB))
                throw r_.error("options.textureCacheMB", "expected megabytes from 1 to 65536");
            setTextureCacheMB(r_.host(), mb);
        }
        // The rendering-mode character, such as "r" for the rasteriser.
        if (o.contains("scanlineMode")) {
            const json& m = o["scanlineMode"];
            if (!m.is_string() || m.get<std::string>().size() != 1)
                throw r_.error("options.scanlineMode", "expected one character, such as \"r\" for the rasteriser");
            // The single character is stored as is.
            scene_.options.scanlineMode = m.get<std::string>()[0];
        }
        if (o.contains("shadowMode")) {
            if (!o["shadowMode"].is_boolean()) throw r_.error("options.shadowMode", "expected true or false");
            // Stored as 1 for true and 0 for false.
            scene_.options.shadowMode = o["shadowMode"].get<bool>() ? 1 : 0;
        }
    }

    // A light waiting for its shader: the light's tag, its shader name in the document and that
    // name's field.
    struct PendingLight {
        miTag instance;
        const json* shader;
        std::string field;
    };
    SceneReader& r_;
    const json& doc_;
    SceneMode& mode_;
    Scene& scene_;
    std::vector<PendingLight> pendingLights_;
};

}  // namespace

std::unique_ptr<RenderMode> loadSceneMode(SceneReader& reader) {
    // Made with no images; load() sets them from "output". When load() throws, the mode is freed
    // before anything is returned.
    auto mode = std::make_unique<SceneMode>(reader.host(), std::vector<ImageFile>{});
    SceneLoader(reader, *mode).load();
    return mode;
}

}  // namespace tqhost
