// Panoramic environment: a colour texture looked up by the ray direction.
#include "environment.h"

#include <cmath>

#include "panoramicSelect.h"

class tqEnvironmentPanoramic : public tq::dPanoramicNode<_tqEnvironmentPanoramicParams> {
public:
    ~tqEnvironmentPanoramic() override {}
    int execute(miColor* result, miState* state, _tqEnvironmentPanoramicParams* p) override {
        miTag texture = tq::eval(state, &p->texture);
        *result = miColor{0.0f, 0.0f, 0.0f, 0.0f};
        if (texture == miNULLTAG) return miFALSE;
        miVector world;
        mi_vector_to_world(state, &world, &state->rayDirection);
        float squares = (world.x * world.x + world.y * world.y) + world.z * world.z;
        float length = static_cast<float>(std::sqrt(static_cast<double>(squares)));
        if (length == 0.0f) return miFALSE;
        // The direction goes to the mapping as it is, not divided by its length.
        miVector coords = mapping().toTextureCoordinates(TQC::dVector(world));
        return mi_lookup_color_texture(result, state, texture, &coords);
    }
};

TQ_SHADER(tqEnvironmentPanoramic_v1, tqEnvironmentPanoramic)
