/*
 * Describes the types of shader parameters and results. It builds array and struct types with
 * their byte sizes, and lays struct fields out end to end. One table maps the type words of a
 * declaration to a Kind and TagKind, and also names tag kinds back. It compares types by shape, or
 * with names as well, and tells how two declarations of a shader differ, for messages.
 */
#include "core/types.h"

#include <stdexcept>

#include "core/names.h"

namespace tqhost {

Type Type::arrayOf(const Type& element) {
    Type t;
    t.kind = Kind::Array;
    // The element sits behind a shared pointer to const, so copies of this Type share it; an array
    // of a 12-byte element takes 8 + 12 = 20 bytes.
    t.element = std::make_shared<const Type>(element);
    t.size = 8 + element.size;  // start index, count, one slot
    return t;
}

Type Type::structOf(std::vector<Field> fields) {
    Type t;
    t.kind = Kind::Struct;
    // Offsets are written into the fields before they move into shared storage, where they can no
    // longer change.
    t.size = layoutFields(fields);
    t.fields = std::make_shared<const std::vector<Field>>(std::move(fields));
    return t;
}

std::string Type::describe() const {
    switch (kind) {
    case Kind::Scalar: return "scalar";
    case Kind::Integer: return "integer";
    case Kind::Boolean: return "boolean";
    case Kind::Vector: return "vector";
    case Kind::Color: return "color";
    case Kind::Tag: return tagKindName(tagKind);
    case Kind::Array: return "array of " + element->describe();
    case Kind::Struct: return "struct";
    }
    return "?";
}

// Fields are laid out with no padding or alignment: sizes 4, 12 and 4 give offsets 0, 4 and 16,
// and a total of 20.
size_t layoutFields(std::vector<Field>& fields) {
    size_t offset = 0;
    for (Field& f : fields) {
        f.offset = offset;
        offset += f.type.size;
    }
    return offset;
}

namespace {
// Row order matters to tagKindName, which takes the first Tag row with a matching tag kind; the
// "tag" row carries TagKind::Any, so Any is named "tag".
const struct {
    const char* word;
    Kind kind;
    TagKind tagKind;
} kTypeWords[] = {
    {"scalar", Kind::Scalar, TagKind::Any},      {"integer", Kind::Integer, TagKind::Any},
    {"boolean", Kind::Boolean, TagKind::Any},    {"vector", Kind::Vector, TagKind::Any},
    {"color", Kind::Color, TagKind::Any},        {"tag", Kind::Tag, TagKind::Any},
    {"string", Kind::Tag, TagKind::String},      {"texture", Kind::Tag, TagKind::Texture},
    {"light", Kind::Tag, TagKind::Light},        {"shader", Kind::Tag, TagKind::Shader},
    {"geometry", Kind::Tag, TagKind::Geometry},
};
}  // namespace

bool kindFromName(const std::string& word, Kind& kind, TagKind& tagKind) {
    for (const auto& n : kTypeWords) {
        if (word == n.word) {
            kind = n.kind;
            tagKind = n.tagKind;
            return true;
        }
    }
    return false;
}

const char* tagKindName(TagKind kind) {
    for (const auto& n : kTypeWords)
        if (n.kind == Kind::Tag && n.tagKind == kind) return n.word;
    // This is reached for a tag kind that has no row in the table.
    return "tag";
}

// With names false, only the shape counts: kind, size, array element and struct field types; tag
// kinds and field names are ignored. Structs must also have the same number of fields.
bool sameType(const Type& a, const Type& b, bool names) {
    if (a.kind != b.kind || a.size != b.size || (names && a.tagKind != b.tagKind)) return false;
    if (a.kind == Kind::Array) return sameType(*a.element, *b.element, names);
    if (a.kind != Kind::Struct) return true;
    if (a.fields->size() != b.fields->size()) return false;
    for (size_t i = 0; i < a.fields->size(); ++i)
        if ((names && (*a.fields)[i].name != (*b.fields)[i].name) ||
            !sameType((*a.fields)[i].type, (*b.fields)[i].type, names))
            return false;
    return true;
}

// Only the first difference is told, checked in this order: name, version, result, each shared
// parameter, then the count. With 2 parameters here and 3 there, and the first two alike, the
// result is "2 parameters here, 3 parameters there".
std::string Declaration::difference(const Declaration& other) const {
    if (name != other.name) return "named '" + shownName(name) + "' here, '" + shownName(other.name) + "' there";
    if (version != other.version)
        return "version " + std::to_string(version) + " here, " + std::to_string(other.version) + " there";
    if (!sameType(result, other.result))
        return "result " + result.describe() + " here, " + other.result.describe() + " there";
    for (size_t i = 0; i < params.size() && i < other.params.size(); ++i) {
        const Field &a = params[i], &b = other.params[i];
        if (a.name != b.name || !sameType(a.type, b.type))
            return "parameter " + std::to_string(i + 1) + " is '" + shownName(a.name) + "' (" + a.type.describe() +
                   ") here, '" + shownName(b.name) + "' (" + b.type.describe() + ") there";
    }
    if (params.size() != other.params.size()) {
        auto count = [](size_t n) { return std::to_string(n) + (n == 1 ? " parameter" : " parameters"); };
        return count(params.size()) + " here, " + count(other.params.size()) + " there";
    }
    return "";
}

// This is a linear search, so with duplicate names the first one wins; an unknown name gives null.
const Field* Declaration::param(const std::string& n) const {
    for (const Field& f : params)
        if (f.name == n) return &f;
    return nullptr;
}

}  // namespace tqhost
