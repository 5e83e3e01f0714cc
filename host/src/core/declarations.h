// Files of shader declarations, read as they are laid out: each file's
// title, the library that exports its shaders, and its declarations in order.
#ifndef TQHOST_DECLARATIONS_H
#define TQHOST_DECLARATIONS_H

#include <string>
#include <vector>

#include "core/errors.h"
#include "core/types.h"

namespace tqhost {

// A file is a list of declarations, or {"title", "library", "shaders": [...]}.
struct DeclarationFile {
    std::string path;
    std::string title;    // what its shaders are, for listings ("Arithmetic")
    std::string library;  // the library that exports them, when the file says
    std::vector<Declaration> shaders;
};

// The .json files of a directory in name order, or one file. Throws
// SceneError naming the file and the declaration for a bad one.
TQHOST_API std::vector<DeclarationFile> readDeclarationFiles(const std::string& fileOrDirectory);

}  // namespace tqhost

#endif
