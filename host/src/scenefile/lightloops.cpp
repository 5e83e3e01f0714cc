// Lights sampled from inside their own shader: a light whose shader reaches,
// through connections, shader tags and the lights it samples in turn, a light
// list that names the light again. Each sample would call the shader again,
// until the stack runs out on every pixel; the scene is refused instead.
#include <algorithm>
#include <cstring>
#include <deque>
#include <unordered_map>

#include "core/names.h"
#include "scenefile/reader.h"

namespace tqhost {

namespace {

// A loop: its text and the lights on it.
struct Loop {
    std::string text;
    std::vector<miTag> lights;
};

class LightLoops {
public:
    explicit LightLoops(SceneReader& reader) : r_(reader), lights_(reader.host().world().lights) {}

    // The shortest loop from `light` back to it, breadth first; an empty text
    // when there is none. Texts are made only for the loop found.
    Loop loopOf(miTag light) {
        LightRecords start;
        if (!lights_.find(light, start)) return {};
        std::unordered_map<const Instance*, Step> came;
        came[start.shader] = Step{};
        std::deque<const Instance*> next{start.shader};
        while (!next.empty()) {
            const Instance* inst = next.front();
            next.pop_front();
            for (const Edge& e : edges(*inst)) {
                if (e.light == light) return pathTo(came, light, start.shader, inst, e);
                if (came.count(e.to)) continue;
                came[e.to] = Step{inst, &e};
                next.push_back(e.to);
            }
        }
        return {};
    }

    std::string lightName(miTag light) const {
        const char* name = r_.host().db().name(light);
        return shownName(name ? name : "");
    }

private:
    // Where one parameter leads: an instance, or a light and on to its shader.
    struct Edge {
        const Instance* to;
        miTag light;
        std::string text;  // "input1 'red'", "lights[0] 'sun'"
    };
    // How the search came to an instance; none for the light's own shader.
    struct Step {
        const Instance* from = nullptr;
        const Edge* edge = nullptr;
    };

    Loop pathTo(const std::unordered_map<const Instance*, Step>& came, miTag light, const Instance* shader,
                const Instance* at, const Edge& last) const {
        Loop loop{last.text, {light}};
        for (Step s = came.at(at); s.edge; s = came.at(s.from)) {
            loop.text = s.edge->text + (s.edge->light ? " -> shader '" + shownName(s.edge->to->name()) + "'" : "") +
                        " -> " + loop.text;
            if (s.edge->light) loop.lights.push_back(s.edge->light);
        }
        loop.text = "light '" + lightName(light) + "' -> shader '" + shownName(shader->name()) + "' -> " + loop.text;
        return loop;
    }

    const std::vector<Edge>& edges(const Instance& inst) {
        auto cached = edges_.find(&inst);
        if (cached != edges_.end()) return cached->second;
        std::vector<Edge>& out = edges_[&inst];
        for (const SceneReader::Reach& reach : r_.reaches(inst))
            out.push_back({reach.instance, miNULLTAG, reach.path + " '" + shownName(reach.instance->name()) + "'"});
        for (const Field& f : inst.decl().params) {
            const Type& t = f.type.kind == Kind::Array ? *f.type.element : f.type;
            if (t.kind != Kind::Tag || t.tagKind != TagKind::Light) continue;
            if (f.type.kind == Kind::Array) lightArray(inst, f, out);
            else if (!inst.connectionAt(f.offset)) addLight(out, f.name, tagAt(inst, f.offset));
        }
        return out;
    }

    static miTag tagAt(const Instance& inst, size_t offset) {
        miTag t;
        std::memcpy(&t, inst.record() + offset, sizeof t);
        return t;
    }

    // A light array samples the lights it lists, unless the light-list mode
    // beside it (the integer "lightMode") says otherwise: 2 samples the
    // scene's other lights; a connected mode is known only at render time.
    void lightArray(const Instance& inst, const Field& f, std::vector<Edge>& out) {
        miInteger mode = 0;
        if (const Field* m = inst.decl().param("lightMode"); m && m->type.kind == Kind::Integer) {
            if (inst.connectionAt(m->offset)) return;
            std::memcpy(&mode, inst.record() + m->offset, sizeof mode);
        }
        miInteger count = 0;
        std::memcpy(&count, inst.record() + f.countOffset(), sizeof count);
        std::vector<miTag> listed;
        for (miInteger k = 0; k < count; ++k) {
            const std::string path = f.name + "[" + std::to_string(k) + "]";
            const size_t at = inst.offsetOf(path);
            if (inst.connectionAt(at)) continue;
            listed.push_back(tagAt(inst, at));
            if (mode != 2) addLight(out, path, listed.back());
        }
        if (mode != 2) return;
        for (miTag light : lights_.tags)
            if (std::find(listed.begin(), listed.end(), light) == listed.end())
                addLight(out, f.name + " (lightMode 2: the lights it does not list)", light);
    }

    void addLight(std::vector<Edge>& out, const std::string& path, miTag light) {
        LightRecords r;
        if (lights_.find(light, r)) out.push_back({r.shader, light, path + " '" + lightName(light) + "'"});
    }

    SceneReader& r_;
    const Lights& lights_;
    std::unordered_map<const Instance*, std::vector<Edge>> edges_;
};

}  // namespace

void refuseLightLoops(SceneReader& reader, const std::vector<std::pair<miTag, std::string>>& lights) {
    LightLoops loops(reader);
    std::vector<miTag> onLoops;
    for (const auto& [light, field] : lights) {
        // A loop through several lights is said once, at the first of them.
        if (std::find(onLoops.begin(), onLoops.end(), light) != onLoops.end()) continue;
        const Loop loop = loops.loopOf(light);
        if (loop.text.empty()) continue;
        onLoops.insert(onLoops.end(), loop.lights.begin(), loop.lights.end());
        reader.report(field, "the light samples itself: " + loop.text +
                                 "; each sample would call its shader again, without end");
    }
}

}  // namespace tqhost
