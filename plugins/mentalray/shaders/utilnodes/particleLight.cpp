// Particle light: one light shader standing for a point light at each
// particle of a list, called once per particle through the renderer's repeat
// counter.
#include "particleLight.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "eval.h"

// Copies the particle lists into vectors in init. In execute it lights the shaded point from
// particle `callCount`; when the counter equals lightCount, it resets the counter to 1 and returns
// 2.
class tqParticleLight : public TQC::dMentalRayShader<miColor, _tqParticleLightParams, 1> {
public:
    ~tqParticleLight() override {}

    void init(miState* state, _tqParticleLightParams* p) override {
        positions.clear();
        colors.clear();
        lightCount = 0;
        lightCount = tq::eval(state, &p->lightCount);
        const miInteger iPositions = tq::eval(state, &p->i_positions);
        const miInteger nPositions = tq::eval(state, &p->n_positions);
        // A negative start with a positive count leaves the list empty rather than reading before
        // the array.
        if (startUsable("positions", iPositions, nPositions))
            for (miInteger k = 0; k < nPositions; ++k) positions.push_back(tq::eval(state, p->positions + iPositions + k));
        const miInteger iColors = tq::eval(state, &p->i_colors);
        const miInteger nColors = tq::eval(state, &p->n_colors);
        if (startUsable("colors", iColors, nColors))
            for (miInteger k = 0; k < nColors; ++k) {
                miColor c = tq::eval(state, p->colors + iColors + k);
                // Colours are premultiplied by their alpha: (1, 0.5, 0, 0.5) is stored as (0.5,
                // 0.25, 0, 0.5).
                c.r *= c.a;
                c.g *= c.a;
                c.b *= c.a;
                colors.push_back(c);
            }
        shadowEnable = tq::eval(state, &p->shadowEnable);
        exponent = tq::eval(state, &p->exponent);

        // Only particles present in both lists can be lit; the longer list's surplus entries are
        // neither logged nor used.
        const size_t listed = std::min(positions.size(), colors.size());
        mi_info("tqParticleLight - init data begin\n");
        mi_info("tqParticleLight - lights : %3d\n", lightCount);
        for (size_t k = 0; k < listed; ++k) {
            mi_info("tqParticleLight - light %3d : ", static_cast<int>(k));
            mi_info("pos %3.3f %3.3f %3.3f : color %3.3f %3.3f %3.3f\n", positions[k].x, positions[k].y,
                    positions[k].z, colors[k].r, colors[k].g, colors[k].b);
        }
        mi_info("tqParticleLight - init data end\n");
        // The counter runs up to lightCount: particles past the lists' ends
        // stay unlit.
        if (lightCount > 0 && static_cast<size_t>(lightCount) > listed)
            mi_warning("tqParticleLight - lightCount %d is larger than the particle lists (%d positions, %d colors); "
                       "particles past their ends are not lit\n",
                       lightCount, static_cast<int>(positions.size()), static_cast<int>(colors.size()));
    }

    void exit(miState*, _tqParticleLightParams*) override {
        lightCount = 0;
        positions.clear();
        colors.clear();
    }

    int execute(miColor* result, miState* state, _tqParticleLightParams*) override {
        // Only light rays are answered; any other ray type gets miFALSE and no result.
        if (state->rayType != rayTypeLight) return miFALSE;
        const int i = state->callCount;
        if (i == lightCount) {
            state->callCount = 1;
            return 2;
        }
        // A counter beyond either list gives black and miFALSE, so a lightCount larger than the
        // lists adds no light.
        if (static_cast<size_t>(i) >= positions.size() || static_cast<size_t>(i) >= colors.size()) {
            *result = miColor{0.0f, 0.0f, 0.0f, 0.0f};
            return miFALSE;
        }
        const miVector pos = positions[i];
        const miColor c = colors[i];
        state->rayOrigin = pos;
        // The direction runs from the particle to the shaded point and is normalized; a point on
        // the particle keeps the zero vector.
        miVector d{state->point.x - pos.x, state->point.y - pos.y, state->point.z - pos.z};
        const float squares = (d.x * d.x + d.y * d.y) + d.z * d.z;
        const float len = static_cast<float>(std::sqrt(static_cast<double>(squares)));
        if (len != 0.0f) {
            const float inv = 1.0f / len;
            d = miVector{d.x * inv, d.y * inv, d.z * inv};
        }
        state->rayDirection = d;
        state->rayLength = std::sqrt(static_cast<double>(squares));
        const miVector n = state->normal;
        state->dotND = -((d.x * n.x + d.y * n.y) + d.z * n.z);
        // Distance falloff: at distance 2 with exponent 2, f is 1 + 4 = 5 and the colour is
        // divided by 5. Exponent 0 gives f = 2 at any distance.
        const float f = 1.0f + powf(static_cast<float>(state->rayLength), exponent);
        // A zero normal counts as facing, so points without a normal are still lit.
        const bool facing = state->dotND >= 0.0f || (n.x == 0.0f && n.y == 0.0f && n.z == 0.0f);
        if (!facing) {
            *result = miColor{0.0f, 0.0f, 0.0f, 0.0f};
            return miFALSE;
        }
        *result = miColor{c.r / f, c.g / f, c.b / f, 1.0f};
        // With shadows on, the unshadowed colour goes to mi_trace_shadow, and its return value
        // becomes the shader's.
        if (tq::isTrue(shadowEnable)) return mi_trace_shadow(result, state);
        return miTRUE;
    }

private:
    // A count of 0 or less passes, since the copy loop then adds nothing; only a negative start
    // with elements to read is refused.
    static bool startUsable(const char* array, miInteger start, miInteger count) {
        if (count <= 0 || start >= 0) return true;
        mi_warning("tqParticleLight_v1 - start index %d of %s is negative, the array is taken as empty", start, array);
        return false;
    }

    int lightCount = 0;
    std::vector<miColor> colors;
    std::vector<miVector> positions;
    float exponent = 0.0f;
    miBoolean shadowEnable = miFALSE;
};

TQ_SHADER(tqParticleLight_v1, tqParticleLight)
