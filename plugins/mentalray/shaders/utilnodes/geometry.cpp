// Area light set-up: a geometry shader that, at its initialisation, turns the
// light of a light instance into an object or user area light.
#include "geometry.h"

#include <cstdint>

#include "eval.h"

namespace {

// The renderer keeps area sample counts in 16 bits: the low 16 bits, signed.
miSshort low16(miInteger v) { return static_cast<miSshort>(static_cast<uint16_t>(static_cast<uint32_t>(v))); }

}  // namespace

// All the scene editing happens in init, once per shader instance; execute only reports success.
class tqGeomSetAreaLightType_v1 : public TQC::dMentalRayShader<miTag, _tqGeomSetAreaLightType_v1Params, 1> {
public:
    ~tqGeomSetAreaLightType_v1() override {}

    void init(miState* state, _tqGeomSetAreaLightType_v1Params* p) override {
        const miInteger type = tq::eval(state, &p->areaLightType);
        // Only 0 (object) and 1 (user) are accepted; any other type returns here before the
        // remaining parameters are evaluated, and nothing is logged.
        if (type < 0 || type > 1) return;
        const miTag areaLight = tq::eval(state, &p->areaLight);
        const miInteger samplesU = tq::eval(state, &p->samplesU);
        const miInteger samplesV = tq::eval(state, &p->samplesV);
        // A null light tag is only logged, never treated as an error.
        if (areaLight == miNULLTAG) {
            mi_info("tqGeomSetAreaLightType_v1::init - no light specified through areaLight parameter. Doing nothing\n");
            return;
        }
        if (mi_db_type(areaLight) != dbTypeInstance) {
            mi_info("tqGeomSetAreaLightType_v1::init - object connected to areaLight parameter is not an instance of a "
                    "light. Doing nothing 1\n");
            return;
        }
        // From here on, every return must end this edit; the two early exits below each call
        // mi_scene_edit_end on the instance.
        miInstance* instance = static_cast<miInstance*>(mi_scene_edit(areaLight));
        if (!instance) {
            mi_warning("tqGeomSetAreaLightType_v1::init - the light instance could not be edited\n");
            return;
        }
        const miTag item = instance->item;
        // The instance must place a light; an instance of any other item is released unchanged.
        if (mi_db_type(item) != dbTypeLight) {
            mi_info("tqGeomSetAreaLightType_v1::init - object connected to areaLight parameter is not an instance of a "
                    "light. Doing nothing 2\n");
            mi_scene_edit_end(areaLight);
            return;
        }
        miLight* light = static_cast<miLight*>(mi_scene_edit(item));
        if (!light) {
            mi_warning("tqGeomSetAreaLightType_v1::init - the light could not be edited\n");
            mi_scene_edit_end(areaLight);
            return;
        }
        // Type 0 changes both the light and its instance; type 1 changes only the light.
        if (type == 0) setObject(state, p, instance, light, samplesU, samplesV);
        else setUser(light, samplesU, samplesV);
        // The edits end in the reverse order of opening: light first, then the instance that holds
        // it.
        mi_scene_edit_end(item);
        mi_scene_edit_end(areaLight);
    }

    // Always returns miTRUE and leaves the result tag untouched.
    int execute(miTag*, miState*, _tqGeomSetAreaLightType_v1Params*) override { return miTRUE; }

private:
    static void sampling(miInteger samplesU, miInteger samplesV) {
        mi_info("tqGeomSetAreaLightType_v1::init - setting area light Sampling to %d %d\n", samplesU, samplesV);
    }

    // The sampling message is logged before objectSource is checked, so it appears even when the
    // checks below leave the light unchanged.
    static void setObject(miState* state, _tqGeomSetAreaLightType_v1Params* p, miInstance* instance, miLight* light,
                          miInteger samplesU, miInteger samplesV) {
        mi_info("tqGeomSetAreaLightType_v1::init - setting area light type to Object\n");
        sampling(samplesU, samplesV);
        const miTag source = tq::eval(state, &p->objectSource);
        if (source == miNULLTAG) {
            mi_info("tqGeomSetAreaLightType_v1::init - object connected to objectSource parameter is null. Doing "
                    "nothing 2\n");
            return;
        }
        // objectSource must be an instance tag; a light edited through this path keeps its old
        // area settings when either check fails.
        if (mi_db_type(source) != dbTypeInstance) {
            mi_info("tqGeomSetAreaLightType_v1::init - object connected to objectSource parameter is not an instance. "
                    "Doing nothing 2\n");
            return;
        }
        light->areaType = 5;
        light->areaObject = source;
        // low16 keeps the low 16 bits as a signed value: 70000 becomes 4464, and 40000 becomes
        // -25536.
        light->samplesU = low16(samplesU);
        light->samplesV = low16(samplesV);
        // Both directions of the instance's transform are set to identity, so the pair stays
        // mutually inverse.
        mi_matrix_ident(instance->globalToLocal);
        mi_matrix_ident(instance->localToGlobal);
    }

    // No object source is read, and the instance's matrices are left as they are.
    static void setUser(miLight* light, miInteger samplesU, miInteger samplesV) {
        mi_info("tqGeomSetAreaLightType_v1::init - setting area light type to User\n");
        sampling(samplesU, samplesV);
        light->areaType = 6;
        light->samplesU = low16(samplesU);
        light->samplesV = low16(samplesV);
    }
};

TQ_SHADER(tqGeomSetAreaLightType_v1, tqGeomSetAreaLightType_v1)
