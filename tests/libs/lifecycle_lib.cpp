// A small shader library built with the real entry-point macro, whose shaders
// report what happens to them through the renderer's log.
#include <stdexcept>

#include "tqc/shader.h"

struct _tqtLifeParams {
    miInteger value;
};

// Keeps the value read in init; reports every step of its life.
class tqtLife : public TQC::dMentalRayShader<int, _tqtLifeParams, 3> {
public:
    tqtLife() { mi_info("life construct"); }
    ~tqtLife() override { mi_info("life destruct %d", kept); }
    void initStatic() override { mi_info("life initStatic"); }
    void exitStatic() override { mi_info("life exitStatic"); }
    void init(miState* state, _tqtLifeParams* p) override {
        kept = *static_cast<miInteger*>(mi_eval(state, &p->value));
        mi_info("life init %d", kept);
    }
    void exit(miState*, _tqtLifeParams*) override { mi_info("life exit %d", kept); }
    int execute(int* result, miState*, _tqtLifeParams*) override {
        *result = kept;
        return miTRUE;
    }
    int kept = -1;
};

enum Fail { failInit = 1, failExecute = 2, failExit = 4, failUnknown = 16 };

// Throws from the steps its parameter names.
class tqtThrow : public TQC::dMentalRayShader<int, _tqtLifeParams, 1> {
public:
    ~tqtThrow() override { mi_info("throw destruct"); }
    void init(miState* state, _tqtLifeParams* p) override {
        fail = *static_cast<miInteger*>(mi_eval(state, &p->value));
        if (fail & failInit) {
            if (fail & failUnknown) throw 42;
            throw std::runtime_error("init refused");
        }
    }
    void exit(miState*, _tqtLifeParams*) override {
        if (fail & failExit) throw std::runtime_error("exit refused");
    }
    int execute(int* result, miState*, _tqtLifeParams*) override {
        if (fail & failExecute) throw std::runtime_error("execute refused");
        *result = 7;
        return miTRUE;
    }
    int fail = 0;
};

TQ_SHADER(tqtLife_v1, tqtLife)
TQ_SHADER(tqtThrow_v1, tqtThrow)
