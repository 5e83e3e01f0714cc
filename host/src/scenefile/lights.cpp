// Lights, shadows and geometry shaders of scene files; the scene's objects as
// occluders and as the shapes of object area lights.
#include "scenefile/lights.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

#include "render/threads.h"
#include "core/sceneedit.h"
#include "core/vec3.h"

namespace tqhost {

namespace {

using nlohmann::json;

// Registers the top-level keys scene mode reads under the place "top.scene"; loadMode checks a
// file's top level against "top" and "top.<mode>" together.
const SceneKeys kTopKeys("top.scene", {"lights", "irradiance", "geometry"});
// The keys a light entry may hold; declare checks each light against this place, so any other key
// is reported as unknown.
const SceneKeys kLightKeys("lights[]", {"name", "type", "position", "direction", "shader", "area"});
// Keys of a light's "area" object; which of them are required depends on the shape chosen in
// declare.
const SceneKeys kAreaKeys("lights[].area", {"shape", "edgeU", "edgeV", "axis", "radius", "object", "samples"});
// Registered under "objects[]", the place an object entry's keys are checked against; install
// reads this key by the object's index.
const SceneKeys kObjectKeys("objects[]", {"shadowTransmittance"});
// Registered under "options"; install reads only this key from the options object.
const SceneKeys kOptionKeys("options", {"shadowMode"});

// The same check as SceneReader::colourField, but on a value already fetched and with the caller's
// full path: [0.2, 0.4, 1] gives {0.2, 0.4, 1, 1}, while [1, 2] or a non-finite element throws at
// `at`.
miColor colorAt(SceneReader& r, const json& v, const std::string& at) {
    float c[3] = {0, 0, 0};
    bool ok = v.is_array() && v.size() == 3;
    for (size_t k = 0; ok && k < 3; ++k) ok = SceneReader::floatValue(v[k], c[k]);
    if (!ok) throw r.error(at, "expected [r, g, b] of finite numbers");
    return miColor{c[0], c[1], c[2], 1};
}

float positiveAt(SceneReader& r, const json& o, const std::string& at, const char* key) {
    float v = 0;
    // One message covers a missing key, a non-number, a number beyond float range, zero and
    // negatives; NaN never reaches the comparison because floatValue refuses it.
    if (!o.contains(key) || !SceneReader::floatValue(o[key], v) || !(v > 0)) throw r.error(at + "." + key, "expected a positive number");
    return v;
}

// An absent list reads as a static empty array, so callers loop zero times and the returned
// reference stays valid after the call; a present value that is not a list throws.
const json& listAt(SceneReader& r, const char* key) {
    static const json empty = json::array();
    if (!r.doc().contains(key)) return empty;
    const json& list = r.doc()[key];
    if (!list.is_array()) throw r.error(key, "expected a list");
    return list;
}

// A point on the object's surface at (s, t) in [0, 1]: spheres by equal
// areas, rectangles along their edges, planes at their point.
miVector surfaceOf(const SceneObject& o, double s, double t) {
    using namespace geom;
    switch (o.shape) {
    case SceneObject::Shape::Sphere: return fv(d3(o.centre) + spherePoint(s, t) * o.radius);
    case SceneObject::Shape::Rectangle: return fv(d3(o.centre) + d3(o.a) * s + d3(o.b) * t);
    case SceneObject::Shape::Plane: break;
    }
    // The plane case, and any shape value the switch does not name, gives the centre itself.
    return o.centre;
}

// Array parameter `index` of a host shader's record: start, count, elements.
std::vector<miTag> tagArray(const void* record, size_t offset) {
    const unsigned char* r = static_cast<const unsigned char*>(record) + offset;
    int start, count;
    std::memcpy(&start, r, 4);
    std::memcpy(&count, r + 4, 4);
    // A count of zero or less, or a negative start, gives an empty list and no copy.
    std::vector<miTag> tags(count > 0 && start >= 0 ? count : 0);
    if (!tags.empty()) std::memcpy(tags.data(), r + 8 + 4 * static_cast<size_t>(start), 4 * tags.size());
    return tags;
}

}  // namespace

void addLightShaders(Host& host) {
    // Returns at once if the light shader is already declared, so a second call does not declare
    // both shaders again.
    if (host.declaration("tqhostLight")) return;
    // A light of one colour, filtered by shadows when asked.
    Declaration light;
    light.name = "tqhostLight";
    light.result = Type::color();
    light.params = {Field{"color", Type::color()}, Field{"shadows", Type::boolean()}};
    // The parameter block holds the colour's four floats in its first 16 bytes and the boolean as
    // a 4-byte integer right after them, in the order of light.params.
    host.addBuiltin(light, [](void* result, miState* state, void* params) {
        miColor* c = static_cast<miColor*>(result);
        int shadows;
        std::memcpy(c, params, sizeof(miColor));
        std::memcpy(&shadows, static_cast<const unsigned char*>(params) + 16, 4);
        // With shadows off the colour is delivered as given; otherwise the result is whatever
        // mi_trace_shadow returns after working on c.
        return shadows ? mi_trace_shadow(c, state) : miTRUE;
    });
    // A material that adds up every delivered sample of its lights (red,
    // green, blue) and gives the number of samples counted as alpha.
    Declaration probe;
    probe.name = "tqhostLights";
    probe.result = Type::color();
    probe.params = {Field{"lights", Type::arrayOf(Type::tag())}};
    host.addBuiltin(probe, [](void* result, miState* state, void* params) {
        miColor sum{0, 0, 0, 0};
        // "lights" is the only parameter, so its start and count sit at offset 0 of the block.
        for (miTag light : tagArray(params, 0)) {
            miInteger count = 0;
            miColor c;
            // Each light's count starts at 0 and mi_sample_light updates it through the pointer;
            // what it holds after the loop is added to alpha, so two lights leaving 4 and 1 give
            // alpha 5.
            while (mi_sample_light(&c, nullptr, nullptr, state, light, &count)) {
                sum.r += c.r;
                sum.g += c.g;
                sum.b += c.b;
            }
            sum.a += static_cast<float>(count);
        }
        *static_cast<miColor*>(result) = sum;
        return miTRUE;
    });
}

// Both callbacks keep a pointer to `scene`, so it must outlive every render that calls them; the
// host is not used.
void attachLights(Host&, const Scene& scene) {
    LightWorld& world = lightWorld();
    const Scene* sc = &scene;
    // Multiplies the filter by the transmittance of each object sc->between gives for this ray,
    // channel by channel: two objects of red transmittance 0.5 leave 0.25 of the red, in whatever
    // order they come.
    world.occlude = [sc](const miVector& from, const miVector& dir, double distance, miColor& filter) {
        for (const SceneObject* o : sc->between(from, dir, distance)) {
            filter.r *= o->shadowTransmittance.r;
            filter.g *= o->shadowTransmittance.g;
            filter.b *= o->shadowTransmittance.b;
        }
    };
    // The first object with this instance gives the point; a miNULLTAG instance never matches, so
    // objects without an instance are never the shape of an area light.
    world.surfacePoint = [sc](miTag instance, float s, float t, miVector& p) {
        for (const SceneObject& o : sc->objects)
            if (o.instance == instance && instance != miNULLTAG) {
                p = surfaceOf(o, s, t);
                return true;
            }
        // false tells the caller that no object of the scene has this instance.
        return false;
    };
}

void SceneLights::declare() {
    Host& host = r_.host();
    addLightShaders(host);
    // Object records first, so that lights and parameters can name them.
    const json& objects = listAt(r_, "objects");
    for (size_t i = 0; i < objects.size(); ++i) {
        SceneObject o;
        const json& j = objects[i];
        std::string at = "objects[" + std::to_string(i) + "]";
        // The name is read only from an object entry that has one; otherwise it is "object" plus
        // the index, e.g. "object2".
        o.name = j.is_object() && j.contains("name") ? r_.name(j, at, "name") : "object" + std::to_string(i);
        // The records are made now so that the instance tag exists for nameTag, and install copies
        // them later by the same index.
        Scene::addObjectRecords(host, o);
        r_.nameTag(o.name, o.instance, at + ".name");
        objects_.push_back(o);
    }
    // Type names map to the light type constants; a name not listed leaves lightType at -1 below.
    static const std::pair<const char*, int> types[] = {{"point", lightPoint}, {"direction", lightDirection}, {"spot", lightSpot}};
    static const std::pair<const char*, int> shapes[] = {{"rectangle", areaRectangle}, {"disc", areaDisc},
                                                         {"sphere", areaSphere},       {"cylinder", areaCylinder},
                                                         {"object", areaObject},       {"user", areaUser}};
    const json& lights = listAt(r_, "lights");
    for (size_t i = 0; i < lights.size(); ++i) {
        std::string at = "lights[" + std::to_string(i) + "]";
        const json& j = lights[i];
        if (!j.is_object()) throw r_.error(at, "expected an object");
        r_.checkKeys(j, at, {"lights[]"});
        LightDesc d;
        d.name = r_.name(j, at, "name");
        // Without "type" the light is a point light.
        std::string type = j.contains("type") ? r_.text(j, at, "type") : "point";
        d.light.lightType = -1;
        for (const auto& t : types)
            if (type == t.first) d.light.lightType = t.second;
        if (d.light.lightType < 0) throw r_.error(at + ".type", "unknown light type '" + type + "' (point, direction or spot)");
        // Every type but direction must give a position; a direction light reads one only if
        // given.
        if (d.light.lightType != lightDirection || j.contains("position")) d.light.origin = r_.vectorField(j, at, "position");
        // Default direction, down the y axis, kept by point lights that give none.
        d.light.direction = miVector{0, -1, 0};
        // Direction and spot lights must give a direction.
        if (d.light.lightType != lightPoint || j.contains("direction")) d.light.direction = r_.vectorField(j, at, "direction");
        // One sample in each direction unless area.samples says otherwise, also for lights without
        // an area.
        d.light.samplesU = d.light.samplesV = 1;
        if (j.contains("area")) {
            const json& a = j["area"];
            std::string aat = at + ".area";
            if (!a.is_object()) throw r_.error(aat, "expected an object");
            r_.checkKeys(a, aat, {"lights[].area"});
            std::string shape = r_.text(a, aat, "shape");
            for (const auto& s : shapes)
                if (shape == s.first) d.light.areaType = s.second;
            switch (d.light.areaType) {
            case areaRectangle:
                d.light.areaEdgeU = r_.vectorField(a, aat, "edgeU");
                d.light.areaEdgeV = r_.vectorField(a, aat, "edgeV");
                break;
            case areaCylinder:
                // A cylinder's axis is stored in the U edge field.
                d.light.areaEdgeU = r_.vectorField(a, aat, "axis");
                d.light.areaRadius = positiveAt(r_, a, aat, "radius");
                break;
            case areaDisc:
            case areaSphere: d.light.areaRadius = positiveAt(r_, a, aat, "radius"); break;
            case areaObject: {
                std::string name = r_.text(a, aat, "object");
                // If several objects share the name, the last one wins.
                for (const SceneObject& o : objects_)
                    if (o.name == name) d.light.areaObject = o.instance;
                // A zero tag after the search means no object matched.
                if (!d.light.areaObject) throw r_.error(aat + ".object", "no object named '" + name + "'");
                break;
            }
            case areaUser: break;
            default: throw r_.error(aat + ".shape", "unknown area shape '" + shape + "'");
            }
            if (a.contains("samples")) {
                const json& s = a["samples"];
                // Both counts are checked as longs from 1 to 32767 before the narrowing below, so
                // each fits a miSshort unchanged: [4, 4] passes, [0, 4] and [40000, 1] are
                // refused.
                if (!s.is_array() || s.size() != 2 || !s[0].is_number_integer() || !s[1].is_number_integer() ||
                    s[0].get<long>() < 1 || s[0].get<long>() > 32767 || s[1].get<long>() < 1 || s[1].get<long>() > 32767)
                    throw r_.error(aat + ".samples", "expected [u, v], each from 1 to 32767");
                d.light.samplesU = static_cast<miSshort>(s[0].get<int>());
                d.light.samplesV = static_cast<miSshort>(s[1].get<int>());
            }
        }
        // The light is added now so that its tag exists for parameters to name; its shader is set
        // in install, once instances exist.
        miTag tag = lightWorld().add(host, d);
        r_.nameTag(d.name, tag, at + ".name");
        // Only the shader's name and the field to blame are kept: the instance it names is looked
        // up in install.
        lights_.push_back({tag, r_.text(j, at, "shader"), at + ".shader"});
    }
}

void SceneLights::install(Scene& scene, SceneJob& job) {
    Host& host = r_.host();
    // Records made in declare are matched to the scene's objects by index, the shorter of the two
    // lists bounding the copy.
    for (size_t i = 0; i < objects_.size() && i < scene.objects.size(); ++i) {
        scene.objects[i].item = objects_[i].item;
        scene.objects[i].instance = objects_[i].instance;
        // objects_ holds entries only when "objects" was a list, so element i exists here.
        const json& o = r_.doc()["objects"][i];
        if (o.contains("shadowTransmittance"))
            scene.objects[i].shadowTransmittance =
                colorAt(r_, o["shadowTransmittance"], "objects[" + std::to_string(i) + "].shadowTransmittance");
    }
    // Installed only after each object has its records and its transmittance.
    scene.install(host);
    for (const PendingLight& l : lights_) {
        Instance* shader = host.find(l.shader);
        // A missing shader, or one whose result is not a colour, throws at the light's "shader"
        // field.
        if (!shader) throw r_.error(l.field, "no instance named '" + l.shader + "'");
        if (shader->decl().result.kind != Kind::Color)
            throw r_.error(l.field, "the light shader '" + l.shader + "' must give a colour");
        lightWorld().setShader(host, l.instance, shader);
    }
    if (r_.doc().contains("irradiance")) lightWorld().irradiance = colorAt(r_, r_.doc()["irradiance"], "irradiance");
    const json& options = r_.doc().contains("options") ? r_.doc()["options"] : json::object();
    // An options value that is not an object is passed over here.
    if (options.is_object() && options.contains("shadowMode")) {
        if (!options["shadowMode"].is_boolean()) throw r_.error("options.shadowMode", "expected true or false");
        scene.options.shadowMode = options["shadowMode"].get<bool>() ? 1 : 0;
    }
    std::vector<Instance*> geometry;
    const json& list = listAt(r_, "geometry");
    for (size_t i = 0; i < list.size(); ++i) {
        std::string at = "geometry[" + std::to_string(i) + "]";
        Instance* g = list[i].is_string() ? host.find(list[i].get<std::string>()) : nullptr;
        if (!g) throw r_.error(at, "expected the name of a shader instance");
        // The call below writes the result into a 256-byte buffer, so a larger result type is
        // refused.
        if (g->decl().result.size > 256) throw r_.error(at, "the result of a geometry shader is a tag");
        geometry.push_back(g);
    }
    // Attached after scene.install, so the callbacks see the installed objects.
    attachLights(host, scene);

    // Geometry shaders and other instances start with the scene's camera and
    // options.
    auto life = std::make_shared<SampleState>();
    // Resolution, options and camera instance go into the shared state that both job.lifeState and
    // the render closure hold.
    life->camera.xResolution = scene.camera.width;
    life->camera.yResolution = scene.camera.height;
    life->options = scene.options;
    life->state.cameraInstance = scene.camera.instance;
    job.lifeState = life;
    // The previous render function is kept and called after the geometry shaders, so each render
    // runs them once before its tiles.
    auto tiles = job.render;
    // host is captured by reference, so it must outlive the job.
    job.render = [&host, geometry, life, tiles](Image& image, int threads) {
        // On a render thread, with the stack a chain at the limit needs.
        onRenderStack([&] {
            for (Instance* g : geometry) {
                alignas(16) unsigned char result[256] = {};
                host.call(*g, result, life->get());
            }
        });
        // Shading is switched on only for the tiles, and off again both on return and on any
        // exception before it propagates.
        SceneEdits& edits = sceneEdits();
        edits.checkClosed(host);
        edits.setShading(true);
        try {
            tiles(image, threads);
        } catch (...) {
            edits.setShading(false);
            throw;
        }
        edits.setShading(false);
    };
}

}  // namespace tqhost
