// A small shader library for hostile-input tests: a set-up shader that
// defines what a scene file cannot say for itself (output statements, pass
// saves, lenses appended), as many times as it is told, and a colour shader
// that defines the same in its init; a shader that
// evaluates its input in init and can name a shader instance; and an entry whose
// init the library does not define, so that looking it up by name finds
// the C library's function of that name.
#include <cstring>
#include <string>

#include "tqc/shader.h"

struct _tqtDefineParams {
    miTag format, types, file;  // an output statement when format and file are given
    miTag passFile;             // a pass save of `types` when given
    miTag lens;                 // a lens shader, called once and appended `times` times
    miInteger times;            // how often each is defined (at least once)
};

namespace {

// The text of a string parameter, empty when none.
std::string text(miState* state, miTag* p) {
    miTag tag = *mi_eval_tag(p);
    if (tag == miNULLTAG) return {};
    const char* s = static_cast<const char*>(mi_db_access(tag));
    std::string out = s ? s : "";
    mi_db_unpin(tag);
    return out;
}

char* handOver(const std::string& s) { return mi_mem_int_strdup(__FILE__, __LINE__, s.c_str()); }

}  // namespace

// Defines in init, as the renderer's set-up shaders construct; with a colour
// result, as a library's colour shader might though nothing lists it as a
// set-up.
template <class Result>
class tqtDefining : public TQC::dMentalRayShader<Result, _tqtDefineParams, 1> {
public:
    void init(miState* state, _tqtDefineParams* p) override {
        const std::string format = text(state, &p->format), types = text(state, &p->types),
                          file = text(state, &p->file), passFile = text(state, &p->passFile);
        const std::string lensShader = text(state, &p->lens);
        miTag lens = miNULLTAG;
        if (!lensShader.empty() && mi_api_function_call(handOver(lensShader))) lens = mi_api_function_call_end(miNULLTAG);
        const int times = *mi_eval_integer(&p->times) > 1 ? *mi_eval_integer(&p->times) : 1;
        miOutputMask mask = 0, interpolation = 0;
        if (!types.empty()) mi_api_output_type_identify(&mask, &interpolation, handOver(types));
        for (int k = 0; k < times; ++k) {
            if (!format.empty() && !file.empty()) {
                miTag out = mi_api_output_file_def(mask, interpolation, handOver(format), handOver(file));
                state->camera->outputList = mi_api_function_append(state->camera->outputList, out);
            }
            if (!passFile.empty()) {
                miTag pass = mi_api_pass_save_def(mask, interpolation, 0, handOver(passFile));
                state->camera->passList = mi_api_function_append(state->camera->passList, pass);
            }
            if (lens != miNULLTAG) state->camera->lensList = mi_api_function_append(state->camera->lensList, lens);
        }
    }
    int execute(Result* result, miState*, _tqtDefineParams*) override {
        *result = Result{};
        return miTRUE;
    }
};

class tqtDefine : public tqtDefining<miTag> {};
class tqtDefineColor : public tqtDefining<miColor> {};

struct _tqtInitColorParams {
    miColor input;
    miTag held;  // a shader instance it names, and so reaches, without calling it
};

// Evaluates its input once, in init, and gives it back at every call: what
// init evaluates runs on the thread that runs init.
class tqtInitColor : public TQC::dMentalRayShader<miColor, _tqtInitColorParams, 1> {
public:
    void init(miState* state, _tqtInitColorParams* p) override { kept = *mi_eval_color(&p->input); }
    int execute(miColor* result, miState*, _tqtInitColorParams*) override {
        *result = kept;
        return miTRUE;
    }
    miColor kept{0, 0, 0, 0};
};

TQ_SHADER(tqtDefine_v1, tqtDefine)
TQ_SHADER(tqtDefineColor_v1, tqtDefineColor)
TQ_SHADER(tqtInitColor_v1, tqtInitColor)

// A main entry named so that its "_init" is pthread_mutex_init of the C
// library: the host must not take that for the shader's init.
extern "C" __attribute__((visibility("default"))) miBoolean pthread_mutex(miColor* result, miState*, void*) {
    *result = miColor{0.25f, 0.5f, 0.75f, 1.0f};
    return miTRUE;
}
