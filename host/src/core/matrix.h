// Matrices of the host: row vectors, p' = p * M, translation in elements 12
// to 14.
#ifndef TQHOST_MATRIX_H
#define TQHOST_MATRIX_H

#include "mrshader.h"
#include "core/errors.h"

namespace tqhost {

TQHOST_API void identityMatrix(miMatrix m);
// False when the matrix is singular.
TQHOST_API bool invertMatrix(const miMatrix m, miMatrix inverse);
// Camera-to-world matrix of a camera at `position` looking at `target`.
TQHOST_API void lookAtMatrix(const miVector& position, const miVector& target, const miVector& up, miMatrix m);

}  // namespace tqhost

#endif
