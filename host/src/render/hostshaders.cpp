// The host's own shaders, for scenes and tests.
#include "render/hostshaders.h"

#include <cstring>
#include <vector>

namespace tqhost {

namespace {

// Array parameter `index` of a host shader's record: start, count, elements.
std::vector<miTag> tagArray(const void* record, size_t offset) {
    const unsigned char* r = static_cast<const unsigned char*>(record) + offset;
    int start, count;
    std::memcpy(&start, r, 4);
    std::memcpy(&count, r + 4, 4);
    std::vector<miTag> tags(count > 0 && start >= 0 ? count : 0);
    if (!tags.empty()) std::memcpy(tags.data(), r + 8 + 4 * static_cast<size_t>(start), 4 * tags.size());
    return tags;
}

Field described(std::string name, Type type, std::string description) {
    Field f(std::move(name), std::move(type));
    f.description = std::move(description);
    return f;
}

Declaration declared(std::string name, std::string description, std::vector<Field> params = {}) {
    Declaration d;
    d.name = std::move(name);
    d.result = Type::color();
    d.description = std::move(description);
    d.params = std::move(params);
    return d;
}

Declaration uvDeclaration() {
    return declared("tqhostUV",
                    "The sample's first texture coordinates as a colour (u, v, 0, 1): a gradient to build on. In grid "
                    "mode u grows from the left edge and v from the bottom row; without texture coordinates, opaque "
                    "black.");
}

Declaration mirrorDeclaration() {
    return declared("tqhostMirror",
                    "A mirror material: traces the reflection of the ray (ray type reflect, reflection level one "
                    "deeper) and gives the traced colour times the tint on all four channels. Transparent black from "
                    "8 levels of reflection on.",
                    {described("tint", Type::color(), "Multiplies the reflected colour, per channel (r, g, b, alpha).")});
}

Declaration lightDeclaration() {
    return declared("tqhostLight",
                    "A light shader of one colour, filtered by the objects between the point and the light when "
                    "shadows is on.",
                    {described("color", Type::color(), "Colour the light delivers."),
                     described("shadows", Type::boolean(),
                               "True traces shadow rays (mi_trace_shadow), so that objects in between filter the "
                               "colour.")});
}

Declaration lightsDeclaration() {
    return declared("tqhostLights",
                    "A material that adds up the delivered samples of its lights (r, g, b) and gives the number of "
                    "samples delivered as alpha.",
                    {described("lights", Type::arrayOf(Type::tag(TagKind::Light)), "The lights sampled, each named {\"tag\": light}.")});
}

// Texture coordinates of the sample as a colour: a gradient to build on.
void addUVShader(Host& host) {
    host.addBuiltin(uvDeclaration(), [](void* result, miState* state, void*) {
        miColor* c = static_cast<miColor*>(result);
        if (state->textureCount > 0 && state->textureCoords)
            *c = miColor{state->textureCoords[0].x, state->textureCoords[0].y, 0.0f, 1.0f};
        else
            *c = miColor{0.0f, 0.0f, 0.0f, 1.0f};
        return miTRUE;
    });
}


// "tqhostMirror" (parameter `tint`, a colour): traces the mirror reflection
// of the ray (ray type reflect, reflection level one deeper) and gives the
// traced colour times the tint on all four channels; black below 8 levels of
// reflection.
void addMirrorShader(Host& host) {
    host.addBuiltin(mirrorDeclaration(), [&host](void* result, miState* state, void* params) {
        miColor* out = static_cast<miColor*>(result);
        *out = miColor{0, 0, 0, 0};
        const SceneView* scene = host.world().scene;
        if (state->reflectionLevel >= 8 || !scene) return miFALSE;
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
        miBoolean ok = scene->traceEye(&traced, &child, &origin, &dir);
        *out = miColor{traced.r * tint.r, traced.g * tint.g, traced.b * tint.b, traced.a * tint.a};
        return ok;
    });
}

// "tqhostLight" (a light of `color`, through mi_trace_shadow when `shadows`
// is on) and "tqhostLights" (a material that adds up the delivered samples
// of its `lights`, with the number of samples counted as alpha).
void addLightShaders(Host& host) {
    // A light of one colour, filtered by shadows when asked.
    host.addBuiltin(lightDeclaration(), [](void* result, miState* state, void* params) {
        miColor* c = static_cast<miColor*>(result);
        int shadows;
        std::memcpy(c, params, sizeof(miColor));
        std::memcpy(&shadows, static_cast<const unsigned char*>(params) + 16, 4);
        return shadows ? mi_trace_shadow(c, state) : miTRUE;
    });
    // A material that adds up every delivered sample of its lights (red,
    // green, blue) and gives the number of samples counted as alpha.
    host.addBuiltin(lightsDeclaration(), [](void* result, miState* state, void* params) {
        miColor sum{0, 0, 0, 0};
        for (miTag light : tagArray(params, 0)) {
            miInteger count = 0;
            miColor c;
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

}  // namespace

std::vector<Declaration> hostShaderDeclarations() {
    return {uvDeclaration(), mirrorDeclaration(), lightDeclaration(), lightsDeclaration()};
}

void addHostShaders(Host& host) {
    if (host.declaration("tqhostUV")) return;
    addUVShader(host);
    addMirrorShader(host);
    addLightShaders(host);
}

}  // namespace tqhost
