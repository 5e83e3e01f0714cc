// Whether the instance being shaded carries a wanted scene name, ignoring
// letter case; each scene instance is classified once per shader instance.
#include "isObject.h"

#include <mutex>
#include <string>

#include <boost/algorithm/string/case_conv.hpp>

#include "eval.h"
#include "sceneName.h"
#include "tagCache.h"

class tqIsObject : public TQC::dMentalRayShader<miBoolean, _tqIsObjectParams, 1> {
public:
    void init(miState* state, _tqIsObjectParams* params) override {
        matchedInstances.clear();
        unmatchedInstances.clear();
        wantedName = boost::algorithm::to_lower_copy(tq::stringOf(tq::eval(state, &params->name)));
    }

    void exit(miState*, _tqIsObjectParams*) override {
        matchedInstances.clear();
        unmatchedInstances.clear();
    }

    miBoolean execute(miBoolean* result, miState* state, _tqIsObjectParams*) override {
        const miTag tag = state->instanceTag;
        bool matched = matchedInstances.contains(tag);
        if (!matched && !unmatchedInstances.contains(tag)) {
            std::lock_guard<std::mutex> hold(lock);
            // Another thread may have classified it while this one waited.
            matched = matchedInstances.contains(tag);
            if (!matched && !unmatchedInstances.contains(tag)) {
                matched = carriesWantedName(state);
                (matched ? matchedInstances : unmatchedInstances).insert(tag, 1);
            }
        }
        *result = matched ? miTRUE : miFALSE;
        return miTRUE;
    }

private:
    bool carriesWantedName(miState* state) const {
        const auto name = tq::lookupObjectName(state);
        return name.get() && boost::algorithm::to_lower_copy(std::string(name.get())) == wantedName;
    }

    // Read without the lock; grown under it.
    tq::TagCache matchedInstances;
    tq::TagCache unmatchedInstances;
    std::string wantedName;
    std::mutex lock;
};

TQ_SHADER(tqIsObject_v1, tqIsObject)
