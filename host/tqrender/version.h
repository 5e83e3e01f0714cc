// The version tqrender reports (CMakeLists.txt, cmake/version.cmake).
#ifndef TQRENDER_VERSION_H
#define TQRENDER_VERSION_H

namespace tqrender {

// "1.0.0 (git 5b23b54)": the project's version, and the commit built from.
const char* version();

}  // namespace tqrender

#endif
