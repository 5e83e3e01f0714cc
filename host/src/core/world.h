// What one render owns, from the loading of its scene to the writing of its
// files: the records that set-up shaders construct, the frame buffers, the
// lights, the merges of pass files, the scene edits, the texture settings
// and the scene that renderer functions trace. The host owns one; a reset
// gives it a new one.
#ifndef TQHOST_WORLD_H
#define TQHOST_WORLD_H

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "mrshader.h"
#include "core/construction.h"
#include "core/framebuffers.h"
#include "core/lights.h"
#include "core/sceneedit.h"

namespace tqhost {

class Database;
class Log;
class MemoryLedger;
struct MergeRun;    // output/merges.h
struct PassSample;  // output/merges.h

// What a render is given: where its files go (none are checked or written
// when empty), its threads, whether a progress line shows, and how much the
// command line says (0 only warnings and errors, 1 the usual, 2 more).
struct RenderContext {
    std::string outputDir;
    int threads = 1;
    bool progress = false;
    int verbosity = 1;
};

// What the renderer functions ask of the scene being rendered. Without one
// they answer as for an empty scene.
class TQHOST_API SceneView {
public:
    virtual ~SceneView() = default;
    // mi_trace_eye: always writes `result`, never changes `state`.
    virtual miBoolean traceEye(miColor* result, miState* state, const miVector* origin,
                               const miVector* direction) const = 0;
    // mi_lookup_color_texture.
    virtual miBoolean lookupColorTexture(miColor* result, miState* state, miTag texture,
                                         const miVector* coords) const = 0;
    // mi_vector_to_world: the host's internal space is world space.
    virtual void vectorToWorld(miState*, miVector* result, const miVector* v) const { *result = *v; }
    // Multiplies `filter` by the transmittance of every object on the segment
    // from `from` along the unit `direction` for `distance`.
    virtual void occlude(const miVector&, const miVector&, double, miColor&) const {}
    // A point on the surface of an object instance at (s, t) in [0, 1];
    // false when the tag is no object of the scene.
    virtual bool surfacePoint(miTag, float, float, miVector&) const { return false; }
};

constexpr float kDefaultTextureCacheMB = 256;

class TQHOST_API RenderWorld {
public:
    RenderWorld(Database& db, MemoryLedger& memory, Log& log)
        : construction(db, memory, log), lights(db, construction), edits(db, log) {}
    RenderWorld(const RenderWorld&) = delete;
    RenderWorld& operator=(const RenderWorld&) = delete;

    RenderContext context;  // of the render under way
    Construction construction;
    FrameBuffers frameBuffers;
    Lights lights;
    SceneEdits edits;
    const SceneView* scene = nullptr;
    // Megabytes the texture cache may hold, from 1.
    float textureCacheMB = kDefaultTextureCacheMB;

    // Merges defined by set-up shaders, by the tag of their definition, and
    // the pass data that each merge function's init sees.
    struct Merges {
        std::mutex mutex;
        std::map<miTag, std::shared_ptr<MergeRun>> runs;
        std::map<const void*, PassSample*> initSamples;  // by instance
    };
    Merges merges;
};

}  // namespace tqhost

#endif
