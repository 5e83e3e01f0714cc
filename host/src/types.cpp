/*
 * Builds the value types of shader parameters and their byte sizes. arrayOf and structOf derive a
 * type's size, structOf through layoutFields, which places the fields end to end in their order.
 * kindFromName maps a declaration's type word to a kind, and Declaration::param finds a parameter
 * by name.
 */
#include "tqhost/types.h"

#include <stdexcept>

namespace tqhost {

Type Type::arrayOf(const Type& element) {
    Type t;
    t.kind = Kind::Array;
    t.element = std::make_shared<const Type>(element);
    // An array's size is a fixed 8 bytes plus one element, whatever its count: an array of a
    // 16-byte element is 24 bytes.
    t.size = 8 + element.size;  // start index, count, one slot
    return t;
}

Type Type::structOf(std::vector<Field> fields) {
    Type t;
    t.kind = Kind::Struct;
    // Layout runs before the move, because it writes each field's offset into the vector it is
    // given.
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
    case Kind::Tag: return "tag";
    case Kind::Array: return "array of " + element->describe();
    case Kind::Struct: return "struct";
    }
    return "?";
}

// No padding or alignment is added: sizes 4, 12 and 4 give offsets 0, 4 and 16 and a total of 20.
// An empty list gives 0.
size_t layoutFields(std::vector<Field>& fields) {
    size_t offset = 0;
    for (Field& f : fields) {
        f.offset = offset;
        offset += f.type.size;
    }
    return offset;
}

// Matching is exact and case sensitive. Several words map to Kind::Tag. On no match, kind is left
// unchanged and the result is false.
bool kindFromName(const std::string& word, Kind& kind) {
    static const struct { const char* word; Kind kind; } names[] = {
        {"scalar", Kind::Scalar}, {"integer", Kind::Integer}, {"boolean", Kind::Boolean},
        {"vector", Kind::Vector}, {"color", Kind::Color},     {"tag", Kind::Tag},
        {"string", Kind::Tag},    {"texture", Kind::Tag},     {"light", Kind::Tag},
        {"shader", Kind::Tag},    {"geometry", Kind::Tag},
    };
    for (const auto& n : names) {
        if (word == n.word) {
            kind = n.kind;
            return true;
        }
    }
    return false;
}

// The first parameter with that name, or null; the pointer holds only while params is unchanged.
const Field* Declaration::param(const std::string& n) const {
    for (const Field& f : params)
        if (f.name == n) return &f;
    return nullptr;
}

}  // namespace tqhost
