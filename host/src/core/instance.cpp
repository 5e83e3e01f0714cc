// Shader instances: parameter records, paths into them and connections.
#include <cctype>
#include <cstring>
#include <functional>
#include <unordered_set>

#include "core/database.h"
#include "core/dbtypes.h"
#include "core/host.h"
#include "core/instance.h"
#include "core/names.h"

namespace tqhost {

namespace {

// One step of a parameter path. For "a[2].b" the step has name "a" and index 2, and "b" is left in
// rest to be parsed as the next step.
struct PathStep {
    std::string name;
    long index = -1;  // array element, or -1
    std::string rest; // after a '.'
};

// The name runs up to the first '[' or '.'. An index must be one or more decimal digits inside
// brackets, and anything after the step other than '.' is an error. For example, "c[3]" gives name
// "c", index 3 and no rest, while "c[]", "c[x]" and "c[3]x" throw.
PathStep parseStep(const std::string& path) {
    PathStep step;
    size_t i = 0;
    while (i < path.size() && path[i] != '[' && path[i] != '.') ++i;
    step.name = path.substr(0, i);
    if (i < path.size() && path[i] == '[') {
        size_t close = path.find(']', i);
        if (close == std::string::npos || close == i + 1) throw SceneError("bad parameter path '" + shownName(path) + "'");
        std::string digits = path.substr(i + 1, close - i - 1);
        for (char c : digits)
            if (!std::isdigit(static_cast<unsigned char>(c))) throw SceneError("bad array index in '" + shownName(path) + "'");
        step.index = std::stol(digits);
        i = close + 1;
    }
    if (i < path.size()) {
        if (path[i] != '.') throw SceneError("bad parameter path '" + shownName(path) + "'");
        step.rest = path.substr(i + 1);
    }
    return step;
}

// Linear search by name; the first field with that name is returned, and null when there is none.
const Field* findField(const std::vector<Field>& fields, const std::string& name) {
    for (const Field& f : fields)
        if (f.name == name) return &f;
    return nullptr;
}

bool compatible(Kind a, Kind b) {
    // Integer, boolean and tag values are all written as 4-byte words, so any of these kinds is
    // compatible with any other. Every other kind is compatible only with itself.
    auto wordish = [](Kind k) { return k == Kind::Integer || k == Kind::Boolean || k == Kind::Tag; };
    return a == b || (wordish(a) && wordish(b));
}

}  // namespace

Instance::Instance(Host& host, std::string name, ShaderFunction* function)
    // A shader without parameters still gets a record address: a null one
    // would tell its init entry to run the static initialisation.
    : host_(host), name_(std::move(name)), function_(function),
      record_(function->decl.fixedSize ? function->decl.fixedSize : 4, 0) {}

// Returns the parameter path whose string value best accounts for `text`. An exact match wins and
// stops the search; otherwise the longest value found inside text wins. For example, with "a.png"
// at tex and "png" at ext, the text "load a.png failed" gives "tex". The result is empty when no
// value matches.
std::string Instance::stringParameterIn(const std::string& text) const {
    Database& db = host_.db();
    std::string best;
    size_t bestLength = 0;
    bool exact = false;
    // Every tag that names a string, through arrays and structures; bounds
    // are checked, as an array's start and count are the record's own words.
    std::function<void(const Type&, size_t, const std::string&)> visit = [&](const Type& type, size_t at,
                                                                             const std::string& path) {
        // A value that would run past the record is not read.
        if (exact || at + type.size > record_.size()) return;
        if (type.kind == Kind::Tag) {
            miTag tag;
            std::memcpy(&tag, record_.data() + at, 4);
            // A string record of under two bytes is skipped. Its last byte is dropped when the
            // value is copied.
            if (tag == miNULLTAG || db.type(tag) != dbTypeString || db.size(tag) < 2) return;
            const std::string value(static_cast<const char*>(db.peek(tag)), db.size(tag) - 1);
            exact = value == text;
            if (exact || (value.size() > bestLength && text.find(value) != std::string::npos)) {
                best = path;
                bestLength = value.size();
            }
        } else if (type.kind == Kind::Struct) {
            for (const Field& f : *type.fields) visit(f.type, at + f.offset, path + "." + f.name);
        } else if (type.kind == Kind::Array) {
            int start, count;
            std::memcpy(&start, record_.data() + at, 4);
            std::memcpy(&count, record_.data() + at + 4, 4);
            for (int k = 0; start >= 0 && k < count; ++k) {
                // Elements lie 8 bytes past the array's header words, counted from slot `start`.
                // An element is visited only when its first byte is inside the record, and visit
                // itself rejects one that runs past the end.
                const size_t element = at + 8 + (static_cast<size_t>(start) + k) * type.element->size;
                if (element >= record_.size()) break;
                visit(*type.element, element, path + "[" + std::to_string(k) + "]");
            }
        }
    };
    for (const Field& f : function_->decl.params) visit(f.type, f.offset, f.name);
    return best;
}

void Instance::checkEditable() const {
    // Once an instance is initialised its record is frozen; every mutator below calls this check
    // first.
    if (initialised_) throw SceneError("instance '" + shownName(name_) + "': its record cannot change during a render");
}

// Walks the path one step at a time, with each field's offset added to the base of the enclosing
// structure. For example, for "s.v" with s at 16 and v at 4 inside the structure, the result is 16
// + 4 = 20.
size_t Instance::offsetOf(const std::string& path, Type* typeOut) const {
    const std::vector<Field>* fields = &function_->decl.params;
    size_t base = 0;
    std::string remaining = path;
    for (;;) {
        PathStep step = parseStep(remaining);
        const Field* f = findField(*fields, step.name);
        if (!f) throw SceneError("shader '" + shownName(function_->decl.name) + "' has no parameter '" + shownName(path) + "'");
        size_t offset = base + f->offset;
        Type type = f->type;
        if (step.index >= 0) {
            if (type.kind != Kind::Array) throw SceneError("parameter '" + shownName(path) + "' is not an array");
            int start, count;
            std::memcpy(&start, record_.data() + offset, 4);
            std::memcpy(&count, record_.data() + offset + 4, 4);
            // Indices are checked against the count currently in the record, so an element is
            // reachable only after setArray. For example, with the field at 8, start 2, element
            // size 12 and index 1, the offset is 8 + 8 + (2 + 1) * 12 = 52.
            if (step.index >= count)
                throw SceneError("index " + std::to_string(step.index) + " is outside array '" + step.name +
                                 "' of " + std::to_string(count) + " elements");
            size_t es = type.element->size;
            offset = offset + 8 + (static_cast<size_t>(start) + static_cast<size_t>(step.index)) * es;
            type = *type.element;
        }
        if (step.rest.empty()) {
            if (typeOut) *typeOut = type;
            return offset;
        }
        if (type.kind != Kind::Struct) throw SceneError("parameter '" + shownName(path) + "' is not a structure");
        fields = type.fields.get();
        base = offset;
        remaining = step.rest;
    }
}

namespace {
// Names the field that holds byte `offset`, for fields laid out from `base`. In an array field the
// first word is named i_ and the second n_, after its start and count, and any later byte within
// the field is "[slot]". Structures recurse and join names with '.'; the result is empty when no
// field covers the offset.
std::string fieldNameIn(const std::vector<Field>& fields, const unsigned char* record, size_t base,
                        size_t offset) {
    for (const Field& f : fields) {
        size_t at = base + f.offset;
        if (offset < at || offset >= at + f.type.size) continue;
        if (f.type.kind == Kind::Array) {
            if (offset < at + 4) return "i_" + f.name;
            if (offset < at + 8) return "n_" + f.name;
            return f.name + "[slot]";
        }
        if (f.type.kind == Kind::Struct) {
            std::string inner = fieldNameIn(*f.type.fields, record, at, offset);
            return inner.empty() ? f.name : f.name + "." + inner;
        }
        return f.name;
    }
    return {};
}
}  // namespace

std::string Instance::fieldAt(size_t offset) const {
    std::string name = fieldNameIn(function_->decl.params, record_.data(), 0, offset);
    if (!name.empty()) return name;
    // Element areas of arrays.
    for (const Field& f : function_->decl.params) {
        if (f.type.kind != Kind::Array) continue;
        int start, count;
        std::memcpy(&start, record_.data() + f.offset, 4);
        std::memcpy(&count, record_.data() + f.offset + 4, 4);
        size_t es = f.type.element->size;
        size_t first = f.slotOffset() + static_cast<size_t>(start) * es;
        if (count > 0 && offset >= first && offset < first + static_cast<size_t>(count) * es) {
            size_t k = (offset - first) / es;
            std::string s = f.name + "[" + std::to_string(k) + "]";
            if (f.type.element->kind == Kind::Struct) {
                std::string inner = fieldNameIn(*f.type.element->fields, record_.data(), first + k * es, offset);
                if (!inner.empty()) s += "." + inner;
            }
            return s;
        }
    }
    // An offset that nothing covers is shown as "@" and the number, for example "@72".
    return "@" + std::to_string(offset);
}

void Instance::write(const std::string& path, const void* data, size_t size, Kind kind) {
    checkEditable();
    Type type;
    size_t offset = offsetOf(path, &type);
    // The size must also match exactly, so a 16-byte colour cannot be written into a 12-byte
    // vector even if the kinds agree.
    if (!compatible(type.kind, kind) || type.size != size)
        throw SceneError("parameter '" + shownName(path) + "' of shader '" + shownName(function_->decl.name) + "' is " + type.describe() +
                         ", not " + Type{kind}.describe());
    std::memcpy(record_.data() + offset, data, size);
}

void Instance::setScalar(const std::string& path, float v) { write(path, &v, 4, Kind::Scalar); }
void Instance::setInteger(const std::string& path, int v) {
    checkEditable();
    Type type;
    size_t offset = offsetOf(path, &type);
    // Integer, boolean and tag fields all accept the int's 4 bytes as they are.
    if (type.kind != Kind::Integer && type.kind != Kind::Boolean && type.kind != Kind::Tag)
        throw SceneError("parameter '" + shownName(path) + "' of shader '" + shownName(function_->decl.name) + "' is " + type.describe() +
                         ", not integer");
    std::memcpy(record_.data() + offset, &v, 4);
}
void Instance::setTag(const std::string& path, miTag v) { write(path, &v, 4, Kind::Tag); }
void Instance::setVector(const std::string& path, miVector v) { write(path, &v, 12, Kind::Vector); }
void Instance::setColor(const std::string& path, miColor v) { write(path, &v, 16, Kind::Color); }

void Instance::setArray(const std::string& name, int count, int minStart) {
    checkEditable();
    const Field* f = findField(function_->decl.params, name);
    if (!f || f->type.kind != Kind::Array)
        throw SceneError("shader '" + shownName(function_->decl.name) + "' has no array parameter '" + shownName(name) + "'");
    if (count < 0) throw SceneError("array '" + shownName(name) + "' cannot have a negative count");
    size_t es = f->type.element->size;
    size_t slot = f->slotOffset();
    size_t start = minStart < 0 ? 0 : static_cast<size_t>(minStart);
    while (slot + start * es < record_.size()) ++start;
    size_t first = slot + start * es;
    // The record grows to hold the new elements, zero-filled. Elements placed by an earlier call
    // stay where they were, but the header no longer refers to them.
    record_.resize(first + static_cast<size_t>(count) * es, 0);
    int s = static_cast<int>(start);
    std::memcpy(record_.data() + f->offset, &s, 4);
    std::memcpy(record_.data() + f->offset + 4, &count, 4);
}

// A depth-first walk over upstream connections. The instance itself is on the path, so it reaches
// itself, and connecting an instance to itself is refused as a cycle.
bool Instance::reaches(const Instance* target) const {
    // Each instance once: networks that share upstream instances stay linear.
    std::unordered_set<const Instance*> seen{this};
    std::vector<const Instance*> todo{this};
    while (!todo.empty()) {
        const Instance* i = todo.back();
        todo.pop_back();
        if (i == target) return true;
        for (const auto& kv : i->connections_)
            if (seen.insert(kv.second).second) todo.push_back(kv.second);
    }
    return false;
}

void Instance::connect(const std::string& path, Instance& upstream) { connectMember(path, upstream, ""); }

// Unlike connect, this skips the cycle search for each connection, leaving cycles to be found when
// Host::checkConnections checks the whole graph at once.
void Instance::link(const std::string& path, Instance& upstream) { linkMember(path, upstream, ""); }

void Instance::connectMember(const std::string& path, Instance& upstream, const std::string& member) {
    checkEditable();
    if (upstream.reaches(this))
        throw SceneError("connecting '" + shownName(name_ + "." + path) + "' to '" + shownName(upstream.name()) + "' would make a cycle");
    linkMember(path, upstream, member);
}

void Instance::linkMember(const std::string& path, Instance& upstream, const std::string& member) {
    checkEditable();
    Type type;
    size_t offset = offsetOf(path, &type);
    Type result = upstream.decl().result;
    size_t at = 0;
    std::string what = "'" + shownName(upstream.name()) + "' whose result is ";
    if (!member.empty()) {
        // "a.b": fields of nested structures of the result.
        std::string rest = member;
        // Each named field's offset inside the result structure is added, so `at` ends as the
        // member's byte offset in the upstream result. For example, a at 16 and b at 4 within it
        // give 20.
        while (!rest.empty()) {
            size_t dot = rest.find('.');
            std::string name = rest.substr(0, dot);
            const Field* f = result.kind == Kind::Struct ? findField(*result.fields, name) : nullptr;
            if (!f)
                throw SceneError("'" + shownName(upstream.name()) + "' (shader '" + shownName(upstream.decl().name) +
                                 "') has no result member '" + shownName(member) + "'");
            at += f->offset;
            result = f->type;
            rest = dot == std::string::npos ? "" : rest.substr(dot + 1);
        }
        what = "'" + shownName(upstream.name() + "." + member) + "' which is ";
    }
    // Structures must also match through sameType, not only in kind and size.
    bool ok = compatible(type.kind, result.kind) && type.size == result.size &&
              (type.kind != Kind::Struct || sameType(type, result, false));
    if (!ok)
        throw SceneError("cannot connect '" + shownName(name_ + "." + path) + "' (" + type.describe() + ") to " + what +
                         result.describe());
    // Connecting the same field again replaces its upstream. A member offset of zero is not
    // stored, so a missing members_ entry means the start of the result.
    connections_[offset] = &upstream;
    if (at) members_[offset] = at;
    else members_.erase(offset);
}

Instance* Instance::connectionAt(size_t offset) const {
    // Null when nothing is connected at exactly this offset.
    auto it = connections_.find(offset);
    return it == connections_.end() ? nullptr : it->second;
}

}  // namespace tqhost
