// Matrices: inversion and the camera's look-at matrix, in double precision.
#include "core/matrix.h"

#include <cmath>
#include <utility>

#include "core/vec3.h"

namespace tqhost {

using namespace geom;

void identityMatrix(miMatrix m) {
    // i % 5 == 0 selects indices 0, 5, 10 and 15, the diagonal of the row-major 4x4 matrix.
    for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

// Gauss-Jordan elimination in double on the augmented rows [M | I], with partial pivoting by
// largest magnitude. When elimination ends, the right half holds the inverse.
bool invertMatrix(const miMatrix m, miMatrix inverse) {
    double a[4][8];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 8; ++c) a[r][c] = c < 4 ? m[r * 4 + c] : (c - 4 == r ? 1.0 : 0.0);
    for (int col = 0; col < 4; ++col) {
        int pivot = col;
        for (int r = col + 1; r < 4; ++r)
            if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
        // The negated comparison also rejects a NaN pivot. A pivot at or below 1e-12 means
        // singular, and `inverse` is left untouched.
        if (!(std::fabs(a[pivot][col]) > 1e-12)) return false;
        for (int c = 0; c < 8; ++c) std::swap(a[col][c], a[pivot][c]);
        double p = a[col][col];
        for (int c = 0; c < 8; ++c) a[col][c] /= p;
        for (int r = 0; r < 4; ++r) {
            if (r == col) continue;
            double f = a[r][col];
            for (int c = 0; c < 8; ++c) a[r][c] -= f * a[col][c];
        }
    }
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) inverse[r * 4 + c] = toFloat(a[r][c + 4]);
    return true;
}

void lookAtMatrix(const miVector& position, const miVector& target, const miVector& up, miMatrix m) {
    // For a camera at (0,0,5) looking at the origin with up (0,1,0), z is (0,0,1), x is (1,0,0)
    // and y is (0,1,0). The rows are the camera axes, and the position becomes the translation
    // row.
    D3 z = unit(d3(position) - d3(target));  // the camera looks along its -z
    D3 x = unit(cross(d3(up), z));
    D3 y = cross(z, x);
    const D3 rows[4] = {x, y, z, d3(position)};
    for (int r = 0; r < 4; ++r) {
        m[r * 4 + 0] = static_cast<float>(rows[r].x);
        m[r * 4 + 1] = static_cast<float>(rows[r].y);
        m[r * 4 + 2] = static_cast<float>(rows[r].z);
        m[r * 4 + 3] = r == 3 ? 1.0f : 0.0f;
    }
}

}  // namespace tqhost
