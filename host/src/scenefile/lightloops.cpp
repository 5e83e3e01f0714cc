// Lights that may be sampled from inside their own shader: a light whose
// shader reaches, through connections, shader tags and the lights it samples
// in turn, a light list that names the light again. Whether the render takes
// that path the load cannot know (a branch on the ray type may never take
// it), so it is a warning; the render cuts a sample that does come back.
//
// One walk over the graph of instances and lights finds its strongly
// connected components: a light is on a loop when its component holds more
// than itself. Texts are made only for the loops said, one a component.
#include <algorithm>
#include <cstring>
#include <deque>
#include <unordered_map>

#include "core/names.h"
#include "scenefile/reader.h"

namespace tqhost {

namespace {

class LightLoops {
public:
    explicit LightLoops(SceneReader& reader) : r_(reader), lights_(reader.host().world().lights) {}

    // Warns of each component that holds lights on loops, at the first of
    // them in `lights` (tag, field of its shader), with its shortest loop.
    void warn(const std::vector<std::pair<miTag, std::string>>& lights) {
        for (const auto& l : lights) visit(lightNode(l.first));
        std::unordered_map<int, std::vector<size_t>> onLoops;  // component: indices into `lights`
        std::vector<int> order;
        for (size_t i = 0; i < lights.size(); ++i) {
            const Node& n = nodes_[lightNode(lights[i].first)];
            if (componentSize_[n.component] < 2) continue;
            auto& list = onLoops[n.component];
            if (list.empty()) order.push_back(n.component);
            list.push_back(i);
        }
        for (int component : order) {
            const std::vector<size_t>& held = onLoops[component];
            const miTag first = lights[held[0]].first;
            std::vector<miTag> onPath;
            std::string text = loopText(lightNode(first), onPath);
            std::vector<std::string> others;
            for (size_t k = 1; k < held.size(); ++k)
                if (std::find(onPath.begin(), onPath.end(), lights[held[k]].first) == onPath.end())
                    others.push_back(lightName(lights[held[k]].first));
            r_.warn(lights[held[0]].second, "the light may sample itself: " + text + alsoSaid(others) +
                                                "; should the render take this path, that inner sample gives no "
                                                "light and is an error");
        }
    }

private:
    // Where one parameter leads, `label` naming it ("input1", "lights[0]");
    // a light's own edge leads to its shader and has no label.
    struct Edge {
        int to;
        int label;
    };
    struct Node {
        const Instance* instance = nullptr;  // or a light:
        miTag light = miNULLTAG;
        std::vector<Edge> edges;
        int index = -1, low = 0, component = -1;
        bool onStack = false;
    };

    int instanceNode(const Instance* inst) {
        auto [it, added] = instances_.emplace(inst, static_cast<int>(nodes_.size()));
        if (added) nodes_.emplace_back().instance = inst;
        return it->second;
    }
    int lightNode(miTag light) {
        auto [it, added] = lightNodes_.emplace(light, static_cast<int>(nodes_.size()));
        if (added) nodes_.emplace_back().light = light;
        return it->second;
    }
    int label(std::string text) {
        labels_.push_back(std::move(text));
        return static_cast<int>(labels_.size()) - 1;
    }

    // The edges of node `v`, made when it is first visited. They may add
    // nodes: no reference into nodes_ is held across this call.
    void makeEdges(int v) {
        std::vector<Edge> out;
        if (const Instance* inst = nodes_[v].instance) {
            for (SceneReader::Reach& reach : r_.reaches(*inst))
                out.push_back({instanceNode(reach.instance), label(std::move(reach.path))});
            for (const Field& f : inst->decl().params) {
                const Type& t = f.type.kind == Kind::Array ? *f.type.element : f.type;
                if (t.kind != Kind::Tag || t.tagKind != TagKind::Light) continue;
                if (f.type.kind == Kind::Array) lightArray(*inst, f, out);
                else if (!inst->connectionAt(f.offset)) addLight(out, label(f.name), tagAt(*inst, f.offset));
            }
        } else {
            LightRecords r;
            if (lights_.find(nodes_[v].light, r)) out.push_back({instanceNode(r.shader), -1});
        }
        nodes_[v].edges = std::move(out);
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
            if (mode != 2) addLight(out, label(path), listed.back());
        }
        if (mode != 2) return;
        std::sort(listed.begin(), listed.end());
        const int others = label(f.name + " (lightMode 2: the lights it does not list)");
        for (miTag light : lights_.tags)
            if (!std::binary_search(listed.begin(), listed.end(), light)) addLight(out, others, light);
    }

    void addLight(std::vector<Edge>& out, int path, miTag light) {
        LightRecords r;
        if (lights_.find(light, r)) out.push_back({lightNode(light), path});
    }

    // Tarjan's components from `root`, without recursion: a chain of
    // thousands of connections is as deep.
    void visit(int root) {
        if (nodes_[root].index >= 0) return;
        std::vector<std::pair<int, size_t>> calls;  // node, its next edge
        auto open = [&](int v) {
            nodes_[v].index = nodes_[v].low = next_++;
            nodes_[v].onStack = true;
            stack_.push_back(v);
            makeEdges(v);
            calls.emplace_back(v, 0);
        };
        open(root);
        while (!calls.empty()) {
            const int v = calls.back().first;
            const size_t e = calls.back().second++;
            if (e < nodes_[v].edges.size()) {
                const int w = nodes_[v].edges[e].to;
                if (nodes_[w].index < 0) open(w);
                else if (nodes_[w].onStack) nodes_[v].low = std::min(nodes_[v].low, nodes_[w].index);
                continue;
            }
            calls.pop_back();
            if (!calls.empty()) {
                Node& parent = nodes_[calls.back().first];
                parent.low = std::min(parent.low, nodes_[v].low);
            }
            if (nodes_[v].low != nodes_[v].index) continue;
            const int component = static_cast<int>(componentSize_.size());
            int size = 0;
            for (int w = -1; w != v; ++size) {
                w = stack_.back();
                stack_.pop_back();
                nodes_[w].onStack = false;
                nodes_[w].component = component;
            }
            componentSize_.push_back(size);
        }
    }

    // The shortest loop from light node `start` back to it, breadth first
    // within its component (every loop through it stays there), as text;
    // the lights on it go to `onPath`.
    std::string loopText(int start, std::vector<miTag>& onPath) {
        const int component = nodes_[start].component;
        std::unordered_map<int, std::pair<int, const Edge*>> came;  // node: node before it, edge taken
        std::deque<int> next{start};
        came[start] = {-1, nullptr};
        while (!next.empty()) {
            const int v = next.front();
            next.pop_front();
            for (const Edge& e : nodes_[v].edges) {
                if (nodes_[e.to].component != component) continue;
                if (e.to == start) return pathText(came, v, e, onPath);
                if (came.emplace(e.to, std::make_pair(v, &e)).second) next.push_back(e.to);
            }
        }
        return {};  // not reached: a component of two or more holds a loop through each of its nodes
    }

    std::string pathText(const std::unordered_map<int, std::pair<int, const Edge*>>& came, int at, const Edge& last,
                         std::vector<miTag>& onPath) {
        std::vector<std::pair<int, const Edge*>> steps{{at, &last}};
        for (auto s = came.at(at); s.second; s = came.at(s.first)) steps.push_back(s);
        std::string text = "light '" + lightName(nodes_[last.to].light) + "'";
        for (auto s = steps.rbegin(); s != steps.rend(); ++s) text += " -> " + stepText(*s->second);
        for (const auto& s : steps)
            if (nodes_[s.second->to].light) onPath.push_back(nodes_[s.second->to].light);
        return text;
    }

    // "shader 'lamp'", "input1 'tint'", "lights[0] 'sun'".
    std::string stepText(const Edge& e) const {
        const Node& to = nodes_[e.to];
        if (e.label < 0) return "shader '" + shownName(to.instance->name()) + "'";
        return labels_[e.label] + " '" + (to.light ? lightName(to.light) : shownName(to.instance->name())) + "'";
    }

    std::string lightName(miTag light) const {
        const char* name = r_.host().db().name(light);
        return shownName(name ? name : "");
    }

    // " (so may lights 'a', 'b' and 3 more, on loops among the same shaders)".
    static std::string alsoSaid(const std::vector<std::string>& names) {
        if (names.empty()) return "";
        constexpr size_t kNamed = 3;
        std::string text = names.size() == 1 ? " (so may light " : " (so may lights ";
        for (size_t k = 0; k < names.size() && k < kNamed; ++k) {
            const bool last = k + 1 == names.size();
            text += std::string(k == 0 ? "" : last ? " and " : ", ") + "'" + names[k] + "'";
        }
        if (names.size() > kNamed) text += " and " + std::to_string(names.size() - kNamed) + " more";
        return text + ", on loops among the same shaders)";
    }

    SceneReader& r_;
    const Lights& lights_;
    std::vector<Node> nodes_;
    std::unordered_map<const Instance*, int> instances_;
    std::unordered_map<miTag, int> lightNodes_;
    std::vector<std::string> labels_;
    std::vector<int> stack_, componentSize_;
    int next_ = 0;
};

}  // namespace

void warnLightLoops(SceneReader& reader, const std::vector<std::pair<miTag, std::string>>& lights) {
    LightLoops(reader).warn(lights);
}

}  // namespace tqhost
