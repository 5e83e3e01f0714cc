// Database record types: the renderer's own (string, light, instance, from
// mrshader.h) and those of records only the host makes.
#ifndef TQHOST_DBTYPES_H
#define TQHOST_DBTYPES_H

#include "mrshader.h"

namespace tqhost {

enum : int {
    dbTypeTexture = 22,
    dbTypeData = 23,      // bytes of no known kind, for tests
    dbTypeFunction = 40,  // a shader call: the Instance* of a shader instance
    dbTypeOutput = 41,    // an output statement
    dbTypePassSave = 42,
    dbTypePassMerge = 43
};

}  // namespace tqhost

#endif
