// Parameter and result types of shader declarations, and the record layout
// the renderer gives them: 4-byte fields in order; an array is its start
// index, its count and one element slot, elements living after the fixed part.
#ifndef TQHOST_TYPES_H
#define TQHOST_TYPES_H

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tqhost {

enum class Kind { Scalar, Integer, Boolean, Vector, Color, Tag, Struct, Array };

// What a tag parameter names, as its declaration says ("tag" for anything):
// a scene file's value is checked against it. Every kind is laid out as a tag.
enum class TagKind { Any, String, Texture, Light, Shader, Geometry };

struct Field;

struct Type {
    Type() = default;
    Type(Kind k, size_t bytes = 4) : kind(k), size(bytes) {}

    Kind kind = Kind::Scalar;
    TagKind tagKind = TagKind::Any;                     // tags
    std::shared_ptr<const Type> element;                // arrays
    std::shared_ptr<const std::vector<Field>> fields;   // structs, with offsets
    size_t size = 4;

    static Type scalar() { return Type{Kind::Scalar}; }
    static Type integer() { return Type{Kind::Integer}; }
    static Type boolean() { return Type{Kind::Boolean}; }
    static Type tag(TagKind named = TagKind::Any) {
        Type t{Kind::Tag};
        t.tagKind = named;
        return t;
    }
    static Type vector() { return Type{Kind::Vector, 12}; }
    static Type color() { return Type{Kind::Color, 16}; }
    static Type arrayOf(const Type& element);
    static Type structOf(std::vector<Field> fields);  // computes offsets

    std::string describe() const;
};

// A field of a record; for an array, `offset` is that of the start index;
// the count follows it and the element slot follows the count.
struct Field {
    Field() = default;
    Field(std::string n, Type t, size_t at = 0) : name(std::move(n)), type(std::move(t)), offset(at) {}

    std::string name;
    Type type;
    size_t offset = 0;
    // What a parameter means, and the codes an integer parameter takes, each
    // with its meaning; neither changes the layout.
    std::string description;
    std::vector<std::pair<int, std::string>> codes;
    std::string typeName;  // as declared ("string", "array of texture"), for listings

    size_t countOffset() const { return offset + 4; }
    size_t slotOffset() const { return offset + 8; }
};

// Lays out the fields in order and returns the record's fixed size.
size_t layoutFields(std::vector<Field>& fields);

// The same layout and kinds all the way down, and the same field names and
// tag kinds unless `names` is false (a connection needs only the layout).
bool sameType(const Type& a, const Type& b, bool names = true);

// Kind from a declaration's type word ("scalar", "color", "string", ...),
// and for a tag what it names.
bool kindFromName(const std::string& word, Kind& kind, TagKind& tagKind);
// The type word of a tag kind: "light", "texture", ... ("tag" for any).
const char* tagKindName(TagKind kind);

struct Declaration {
    std::string name;
    std::string description;  // what the shader computes
    int version = 1;
    Type result;
    std::string resultName;  // as declared ("geometry"), for listings
    std::vector<Field> params;
    size_t fixedSize = 0;

    const Field* param(const std::string& name) const;
    // The first way this declaration ("here") differs from `other`
    // ("there"), or "" when they declare the same shader.
    std::string difference(const Declaration& other) const;
};

}  // namespace tqhost

#endif
