/*
 * Computes improved gradient noise in 3D (dVector) and 4D (dColor used as a point), with cell
 * noise, cellular noise and octave sums built on it. Hashes are kept as floats. perm turns a hash
 * into a table entry divided by 255, cell coordinates are scaled by 1/255 and added in, and
 * tableIndex keeps only the fractional part to pick a table entry. gradientNoise builds the corner
 * hashes of a cell; blendCorners dots each corner's gradient with the offset from that corner and
 * lerps the results with faded weights. These functions only read the gradient and neighbour
 * tables, which init_noise fills.
 */
#include "tqc/noise.h"

#include <cmath>

#include "bits.h"

namespace TQCNoise {

using TQC::dColor;
using TQC::dScalar;
using TQC::dVector;

// Perlin's reference permutation, not doubled: indices are taken modulo 256
// through the fractional part of the hash.
int permutationTable[256] = {
    151, 160, 137, 91,  90,  15,  131, 13,  201, 95,  96,  53,  194, 233, 7,   225, 140, 36,  103, 30,  69,  142,
    8,   99,  37,  240, 21,  10,  23,  190, 6,   148, 247, 120, 234, 75,  0,   26,  197, 62,  94,  252, 219, 203,
    117, 35,  11,  32,  57,  177, 33,  88,  237, 149, 56,  87,  174, 20,  125, 136, 171, 168, 68,  175, 74,  165,
    71,  134, 139, 48,  27,  166, 77,  146, 158, 231, 83,  111, 229, 122, 60,  211, 133, 230, 220, 105, 92,  41,
    55,  46,  245, 40,  244, 102, 143, 54,  65,  25,  63,  161, 1,   216, 80,  73,  209, 76,  132, 187, 208, 89,
    18,  169, 200, 196, 135, 130, 116, 188, 159, 86,  164, 100, 109, 198, 173, 186, 3,   64,  52,  217, 226, 250,
    124, 123, 5,   202, 38,  147, 118, 126, 255, 82,  85,  212, 207, 206, 59,  227, 47,  16,  58,  17,  182, 189,
    28,  42,  223, 183, 170, 213, 119, 248, 152, 2,   44,  154, 163, 70,  221, 153, 101, 155, 167, 43,  172, 9,
    129, 22,  39,  253, 19,  98,  108, 110, 79,  113, 224, 232, 178, 185, 112, 104, 218, 246, 97,  228, 251, 34,
    242, 193, 238, 210, 144, 12,  191, 179, 162, 241, 81,  51,  145, 235, 249, 14,  239, 107, 49,  192, 214, 31,
    181, 199, 106, 157, 184, 84,  204, 176, 115, 121, 50,  45,  127, 4,   150, 254, 138, 236, 205, 93,  222, 114,
    67,  29,  24,  72,  243, 141, 128, 195, 78,  66,  215, 61,  156, 180};

// Zero until init_noise; every gradient noise value is 0 meanwhile.
dVector gradientTable[16];
// 32 four-component gradients for 4D noise, indexed by a hash's fraction times 32.
dColor gradientTable4[32];
// The 27 integer offsets of a cell and its neighbours, filled by init_neighbor.
dVector neighborTable[27];

namespace {

// Upper bound of a hash's fractional part and the hash step 1/255.
constexpr float kBelowOne = 0.99999f;
constexpr float kOne = 0.003921569f;
// The asserts fix both constants to exact bit patterns.
static_assert(TQC::floatBits(kBelowOne) == 0x3f7fff58u, "hash clamp");
static_assert(TQC::floatBits(kOne) == 0x3b808081u, "hash step");

template <class T, int N, class F>
T perComponent(const T& a, const T& b, F f) {
    T out;
    for (int i = 0; i < N; ++i) out[i] = f(a[i], b[i]);
    return out;
}

template <class T, int N>
T fadeOf(const T& t) {
    // Evaluates 6t^5 - 15t^4 + 10t^3 per component, which has zero slope at 0 and 1; t 0.5 gives
    // 0.125 * 4 = 0.5.
    return t * t * t * (t * (t * T(6) - T(15)) + T(10));
}

template <class T, int N>
T floorOf(const T& v) {
    // Takes the floor through double per component, so -0.5 gives -1.
    return perComponent<T, N>(v, v, [](float x, float) { return static_cast<float>(std::floor(static_cast<double>(x))); });
}

template <class T, int N>
T modOf(const T& a, const T& b) {
    // Computes x - y * floor(x / y), so the result takes the sign of y: -3 mod 256 gives 253. The
    // quotient uses plain float division, not the zero-divisor rule.
    return perComponent<T, N>(a, b, [](float x, float y) {
        float q = x / y;
        return static_cast<float>(static_cast<double>(x) - static_cast<double>(y) * std::floor(static_cast<double>(q)));
    });
}

template <class T, int N>
dScalar dotOf(const T& a, const T& b) {
    // Sums from the first product on, in component order.
    float sum = a[0] * b[0];
    for (int i = 1; i < N; ++i) sum = sum + a[i] * b[i];
    return sum;
}

// Index of a hash into a table of `size` entries: its fractional part,
// clamped below 1, scaled. The clamp already keeps it in range (a NaN clamps
// to the top); the cast is guarded all the same.
int tableIndex(dScalar x, int size) {
    dScalar c = dScalar::clamp(fmod(x, dScalar(1.0f)), dScalar(0.0f), dScalar(kBelowOne));
    float scaled = static_cast<float>(c) * static_cast<float>(size);
    if (!(scaled >= 0.0f)) return 0;
    if (!(scaled < static_cast<float>(size))) return size - 1;
    // For example, a hash of 1.3 has fraction 0.3 and gives index 4 of 16; a hash of -0.25 has
    // fraction 0.75 and gives index 12.
    return static_cast<int>(scaled);
}

dScalar add(dScalar a, dScalar b) { return a + b; }

// Gradient noise over the 2^N corners of the unit cell around p (p already
// reduced to the cell, f its faded weights). Corner k lies at -bit i of k
// along axis i; hash[k] selects its gradient. The corners are blended along
// x first, then y, z and w.
template <class T, int N>
dScalar blendCorners(const dScalar* hash, const T& p, const T& f) {
    // 8 corners in 3D and 16 in 4D; g is sized for 4D.
    const int corners = 1 << N;
    dScalar g[1 << 4] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                         0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    for (int k = 0; k < corners; ++k) {
        T offset(0.0f);
        for (int i = 0; i < N; ++i)
            if (k & (1 << i)) offset[i] = -1.0f;
        // perm re-hashes the corner hash before it picks a gradient.
        g[k] = grad(perm(hash[k]), p + offset);
    }
    // Each pass lerps neighbouring pairs, which differ in the bit of the current axis, and halves
    // the count: in 3D, 8 values become 4 along x, 2 along y and 1 along z. Writing g[j] from
    // g[2j] and g[2j+1] in place works because j never exceeds 2j.
    for (int axis = 0, n = corners; axis < N; ++axis, n /= 2)
        for (int j = 0; j < n / 2; ++j) g[j] = lerp(g[2 * j], g[2 * j + 1], dScalar(f[axis]));
    return g[0];
}

}  // namespace

// ---------------------------------------------------------------- helpers

dVector fade(dVector t) { return fadeOf<dVector, 3>(t); }
dColor fade(dColor t) { return fadeOf<dColor, 4>(t); }

dScalar lerp(dScalar a, dScalar b, dScalar t) {
    // A weight at or beyond either end returns that endpoint exactly; otherwise the result is t*b
    // + (1-t)*a, so a 2, b 4 and t 0.25 give 2.5.
    if (t <= dScalar(0.0f)) return a;
    if (t >= dScalar(1.0f)) return b;
    return t * b + (dScalar(1.0f) - t) * a;
}

dVector lerp(dVector a, dVector b, dScalar t) {
    if (t <= dScalar(0.0f)) return a;
    if (t >= dScalar(1.0f)) return b;
    // Same rule for vectors, scaling each one by the scalar.
    return b * t + a * (dScalar(1.0f) - t);
}

dScalar dot(dVector a, dVector b) { return dotOf<dVector, 3>(a, b); }
dScalar dot(dColor a, dColor b) { return dotOf<dColor, 4>(a, b); }

// The square root is taken in double and narrowed to float.
dScalar length(dVector v) { return static_cast<float>(std::sqrt(static_cast<double>(static_cast<float>(dot(v, v))))); }
dScalar distance(dVector a, dVector b) { return length(a - b); }

dVector vfloor(dVector v) { return floorOf<dVector, 3>(v); }
dColor vfloor(dColor v) { return floorOf<dColor, 4>(v); }

dVector fmod(dVector a, dVector b) { return modOf<dVector, 3>(a, b); }
dColor fmod(dColor a, dColor b) { return modOf<dColor, 4>(a, b); }

// Unlike the vector fmod, dScalar division yields 0 for b equal to 0, so fmod(a, 0) returns a;
// fmod(-0.25, 1) is -0.25 - (-1) * 1 = 0.75.
dScalar fmod(dScalar a, dScalar b) { return a - dScalar(std::floor(static_cast<float>(a / b))) * b; }

// ---------------------------------------------------------------- hashing

dScalar perm(dScalar x) { return static_cast<float>(permutationTable[tableIndex(x, 256)]) / 255.0f; }

// The hash picks one of 16 gradients, which is dotted with the offset from the corner to p.
dScalar grad(dScalar x, dVector p) { return dot(gradientTable[tableIndex(x, 16)], p); }
dScalar grad(dScalar x, dColor p) { return dot(gradientTable4[tableIndex(x, 32)], p); }

// ---------------------------------------------------------------- noise

namespace {
// Improved noise over N dimensions: hashes of the cell's corners from the
// cell coordinates (taken modulo 256 and scaled by 1/255), gradients at the
// corners, blended by the faded position in the cell.
template <class T, int N>
dScalar gradientNoise(T p) {
    T cell = vfloor(p);
    // Cells 256 apart hash alike; cell -1 becomes 255.
    T P = fmod(cell, T(256.0f));
    // p becomes the position inside the cell, in [0, 1) per component.
    p = p - cell;
    T f = fade(p);
    // Dividing the cell coordinates by 255 puts them on the scale of perm's output, so their sums
    // hash like integer sums, with kOne as the step to the next cell.
    P = P / T(255.0f);
    const dScalar one = kOne;
    // A and B hash x and x+1 with y added; AA, AB, BA and BB add z to the hashes of their y and
    // y+1 rows.
    dScalar A = add(perm(P[0]), P[1]);
    dScalar AA = add(perm(A), P[2]);
    dScalar AB = add(perm(add(A, one)), P[2]);
    dScalar B = add(perm(add(P[0], one)), P[1]);
    dScalar BA = add(perm(B), P[2]);
    dScalar BB = add(perm(add(B, one)), P[2]);
    // Entries 4..7 add one step for the z+1 corners, matching bit 2 of the corner index in
    // blendCorners.
    dScalar hash[16] = {AA, BA, AB, BB, add(AA, one), add(BA, one), add(AB, one), add(BB, one),
                        0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    // In 4D each 3D corner hash is hashed again with w added, and entries 8..15 take the w+1 step,
    // matching bit 3.
    if (N == 4) {
        for (int k = 0; k < 8; ++k) {
            hash[k] = add(perm(hash[k]), P[3]);
            hash[k + 8] = add(hash[k], one);
        }
    }
    return blendCorners<T, N>(hash, p, f);
}
}  // namespace

dScalar inoise(dVector p) { return gradientNoise<dVector, 3>(p); }
dScalar inoise(dColor p) { return gradientNoise<dColor, 4>(p); }

// Every point of a unit cell maps to the same sample point, so the value is constant over each
// cell.
dScalar cellnoise(dVector p) { return inoise(vfloor(p) + dVector(0.5f)); }

dVector cellular(dVector p, dScalar jitter) {
    dVector centre = vfloor(p) + dVector(0.5f);
    // Starts at 1000 so any nearer candidate replaces it. With an uninitialised neighbour table
    // all 27 offsets are zero, and only the point's own cell is tested.
    dScalar nearest = 1000.0f;
    for (const dVector& offset : neighborTable) {
        dVector q = centre + offset;
        // Each neighbouring cell's feature point is its sample point moved by that cell's noise
        // value times jitter; jitter 0 leaves the points on a regular grid.
        dVector feature = q + dVector(cellnoise(q)) * jitter;
        dScalar d = distance(p, feature);
        if (d < nearest) nearest = d;
    }
    return dVector(nearest);
}

namespace {
template <class Term>
dScalar sumOctaves(dVector p, int count, dScalar lacunarity, dScalar gain, dScalar frequency, dScalar amplitude,
                   Term term) {
    dScalar sum = 0.0f;
    for (int i = 0; i < count; ++i) {
        // Octave i samples at frequency*lacunarity^i and is weighted by amplitude*gain^i. With
        // count 3, lacunarity 2, gain 0.5, frequency 1 and amplitude 1 the sum is n(p) + 0.5 n(2p)
        // + 0.25 n(4p). A count of 0 or less gives 0.
        sum += term(inoise(p * frequency)) * amplitude;
        frequency *= lacunarity;
        amplitude *= gain;
    }
    return sum;
}
}  // namespace

dScalar octaves(dVector p, int count, dScalar lacunarity, dScalar gain, dScalar frequency, dScalar amplitude) {
    return sumOctaves(p, count, lacunarity, gain, frequency, amplitude, [](dScalar n) { return n; });
}

dScalar octaves_abs(dVector p, int count, dScalar lacunarity, dScalar gain, dScalar frequency, dScalar amplitude) {
    // Folding each octave to its absolute value keeps every noise term non-negative before
    // weighting.
    return sumOctaves(p, count, lacunarity, gain, frequency, amplitude,
                      [](dScalar n) { return dScalar(std::fabs(static_cast<float>(n))); });
}

// ---------------------------------------------------------------- tables

void init_g() {
    static const float g[16][3] = {{1, 1, 0},  {-1, 1, 0},  {1, -1, 0}, {-1, -1, 0}, {1, 0, 1},  {-1, 0, 1},
                                   {1, 0, -1}, {-1, 0, -1}, {0, 1, 1},  {0, -1, 1},  {0, 1, -1}, {0, -1, -1},
                                   {1, 1, 0},  {0, -1, 1},  {-1, 1, 0}, {0, -1, -1}};
    // The first twelve entries are the midpoints of the cube's edges; the last four repeat four of
    // them to fill 16 slots.
    for (int i = 0; i < 16; ++i) gradientTable[i] = dVector(g[i][0], g[i][1], g[i][2]);
}

void init_g4() {
    // The first 24 entries have one zero component and ±1 in the others; the last eight hold four
    // vectors twice each, with both x and w zero.
    static const float g[32][4] = {
        {0, -1, -1, -1}, {0, -1, -1, 1}, {0, -1, 1, -1}, {0, -1, 1, 1}, {0, 1, -1, -1}, {0, 1, -1, 1},
        {0, 1, 1, -1},   {0, 1, 1, 1},   {-1, -1, 0, -1}, {-1, 1, 0, -1}, {1, -1, 0, -1}, {1, 1, 0, -1},
        {-1, -1, 0, 1},  {-1, 1, 0, 1},  {1, -1, 0, 1},  {1, 1, 0, 1},  {-1, 0, -1, -1}, {1, 0, -1, -1},
        {-1, 0, -1, 1},  {1, 0, -1, 1},  {-1, 0, 1, -1}, {1, 0, 1, -1}, {-1, 0, 1, 1},  {1, 0, 1, 1},
        {0, -1, -1, 0},  {0, -1, -1, 0}, {0, -1, 1, 0},  {0, -1, 1, 0}, {0, 1, -1, 0},  {0, 1, -1, 0},
        {0, 1, 1, 0},    {0, 1, 1, 0}};
    for (int i = 0; i < 32; ++i) gradientTable4[i] = dColor(g[i][0], g[i][1], g[i][2], g[i][3]);
}

void init_neighbor() {
    // The index 9(x+1) + 3(y+1) + (z+1) visits 0..26 once each; the zero offset lands at 13.
    for (int x = -1; x <= 1; ++x)
        for (int y = -1; y <= 1; ++y)
            for (int z = -1; z <= 1; ++z)
                neighborTable[9 * (x + 1) + 3 * (y + 1) + (z + 1)] =
                    dVector(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
}

void init_noise() {
    // The three tables are independent, so the order does not matter, and a repeated call writes
    // the same values.
    init_g();
    init_g4();
    init_neighbor();
}

}  // namespace TQCNoise
