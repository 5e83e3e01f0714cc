/*
 * Joins C strings into one strdup copy and splits a writable string in place into pointers into
 * its own buffer.
 */
#include "tqc/strings.h"

#include <cstring>
#include <string>

char* join(char separator, std::vector<const char*> parts) {
    std::string joined;
    for (const char* part : parts) {
        if (part) joined += part;
        // Every part, the last too, is followed by the separator; a null part adds nothing, so
        // {"a", null} with ',' gives "a,,".
        joined += separator;
    }
    return strdup(joined.c_str());
}

std::vector<char*> split(char separator, char* text) {
    std::vector<char*> pieces;
    pieces.reserve(32);
    if (!text) return pieces;
    const size_t length = std::strlen(text);
    char* token = text;
    // Index 0 is never a cut; a cut at the last index only drops the separator.
    for (size_t i = 1; i < length; ++i) {
        if (text[i] != separator) continue;
        text[i] = '\0';
        if (i != length - 1) {
            pieces.push_back(token);
            token = text + i + 1;
        }
    }
    // Empty text still gives one empty piece.
    pieces.push_back(token);
    return pieces;
}
