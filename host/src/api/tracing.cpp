// Renderer functions of tracing, spaces and textures.
#include "api/export.h"
#include "core/host.h"
#include "core/matrix.h"
#include "image/texture.h"

using tqhost::guarded;
using tqhost::host;

// Without a scene, an eye ray hits nothing.
TQ_EXPORT miBoolean mi_trace_eye(miColor* result, miState* state, miVector* origin, miVector* direction) {
    if (!result) return miFALSE;
    *result = miColor{0, 0, 0, 0};
    return guarded("mi_trace_eye", miFALSE, [&] {
        const tqhost::SceneView* scene = host().world().scene;
        return scene ? scene->traceEye(result, state, origin, direction) : miFALSE;
    });
}

TQ_EXPORT void mi_vector_transform(miVector* result, const miVector* v, const miMatrix m) {
    if (!result || !v) return;
    // Directions ignore the translation row; a null matrix is the identity.
    miVector in = *v;
    if (!m) {
        *result = in;
        return;
    }
    result->x = in.x * m[0] + in.y * m[4] + in.z * m[8];
    result->y = in.x * m[1] + in.y * m[5] + in.z * m[9];
    result->z = in.x * m[2] + in.y * m[6] + in.z * m[10];
}

// The host's internal space is world space.
TQ_EXPORT void mi_vector_to_world(miState* state, miVector* result, const miVector* v) {
    if (!result || !v) return;
    *result = *v;
    guarded("mi_vector_to_world", [&] {
        if (const tqhost::SceneView* scene = host().world().scene) scene->vectorToWorld(state, result, v);
    });
}

TQ_EXPORT void mi_matrix_ident(miMatrix m) {
    if (m) tqhost::identityMatrix(m);
}

// Texture records of the database, unless the scene answers.
TQ_EXPORT miBoolean mi_lookup_color_texture(miColor* result, miState* state, miTag texture, miVector* coords) {
    if (!result) return miFALSE;
    return guarded("mi_lookup_color_texture", miFALSE, [&] {
        const tqhost::SceneView* scene = host().world().scene;
        return scene ? scene->lookupColorTexture(result, state, texture, coords)
                     : tqhost::lookupTexture(host(), result, texture, coords);
    });
}
