// The depth merge of saved passes: per sample, the inputs in ascending depth;
// depth, normal and motion from the nearest non-zero depth, the colour from
// the farthest, and each user buffer the front-to-back over of the inputs.
#include <algorithm>
#include <cmath>
#include <vector>

#include "tqc/shader.h"

// The merge shader takes no parameters.
struct _tqMultipassSamplesMergeParams {};

// A pass index with that pass's depth at the current sample, kept together through the sort.
struct _depthIndexPair {
    int pass;
    float depth;
};

// A consistent ordering: ascending depth, equal depths equal, NaN last.
int rdepthIndexPairCompare(const _depthIndexPair* a, const _depthIndexPair* b) {
    const bool aNaN = std::isnan(a->depth), bNaN = std::isnan(b->depth);
    // Two NaNs compare equal, and a NaN sorts after any number. Depths {NaN, 2, 1} sort as 1, 2,
    // NaN.
    if (aNaN || bNaN) return aNaN == bNaN ? 0 : (aNaN ? 1 : -1);
    if (a->depth < b->depth) return -1;
    if (b->depth < a->depth) return 1;
    return 0;
}

class tqMultipassSamplesMerge : public TQC::dMentalRayShader<miColor, _tqMultipassSamplesMergeParams, 1> {
public:
    void init(miState* state, _tqMultipassSamplesMergeParams*) override {
        mi_info("tqMultipassSamplesMerge - init\n");
        // Resets all flags, then counts passes by asking pass 0, 1 and so on for a depth buffer
        // until one has none. passCount is the number of consecutive passes that have depth.
        clear();
        while (mi_renderpass_access(state, passCount, passBufferDepth)) ++passCount;
        mi_info("tqMultipassSamplesMerge - merging %d pass files\n", passCount);
        if (passCount == 0) return;
        mi_info("tqMultipassSamplesMerge - passes defined - begin\n");
        mi_info("tqMultipassSamplesMerge - color\n");
        mi_info("tqMultipassSamplesMerge - depth\n");
        // Normals, motion and the user buffers are detected from pass 0 only; execute still checks
        // each pass when it reads.
        if (mi_renderpass_access(state, 0, passBufferNormal)) {
            mi_info("tqMultipassSamplesMerge - normals\n");
            normals = 1;
        }
        if (mi_renderpass_access(state, 0, passBufferMotion)) {
            mi_info("tqMultipassSamplesMerge - motion vector\n");
            motion = 1;
        }
        for (int k = 0; k < 8; ++k) {
            if (mi_renderpass_access(state, 0, passBufferUser + k)) {
                mi_info("tqMultipassSamplesMerge - user buffer %d\n", k);
                user[k] = 1;
            }
        }
        mi_info("tqMultipassSamplesMerge - passes defined - end\n");
    }

    void exit(miState*, _tqMultipassSamplesMergeParams*) override {
        clear();
        mi_info("tqMultipassSamplesMerge - exit\n");
    }

    // Reads only what each pass has: a buffer a pass lacks is skipped, and a
    // result buffer left unwritten keeps what the renderer put there.
    int execute(miColor*, miState* state, _tqMultipassSamplesMergeParams*) override {
        // With no passes, the output buffers are not touched.
        if (passCount == 0) return miTRUE;
        std::vector<_depthIndexPair> pairs(static_cast<size_t>(passCount));
        for (int p = 0; p < passCount; ++p) {
            const float* depth = static_cast<const float*>(mi_renderpass_access(state, p, passBufferDepth));
            // A pass with no depth buffer counts as depth 0.
            pairs[static_cast<size_t>(p)] = _depthIndexPair{p, depth ? *depth : 0.0f};
        }
        // stable_sort keeps equal depths in pass order, so ties go to the lower pass index.
        std::stable_sort(pairs.begin(), pairs.end(), [](const _depthIndexPair& a, const _depthIndexPair& b) {
            return rdepthIndexPairCompare(&a, &b) < 0;
        });
        // The reference is the first non-zero depth in sorted order, or position 0 when all depths
        // are 0. With depths 0, 5, 3 for passes 0, 1, 2, the sorted order is p0, p2, p1, so the
        // reference is position 1 and the front pass is pass 2 with depth 3.
        size_t reference = 0;
        for (size_t j = 0; j < pairs.size(); ++j) {
            if (pairs[j].depth != 0.0f) {  // NaN counts as not 0
                reference = j;
                break;
            }
        }
        const int front = pairs[reference].pass;
        if (auto* depth = static_cast<float*>(mi_renderpass_access(state, passOutput, passBufferDepth)))
            *depth = pairs[reference].depth;
        if (normals) copyVector(state, front, passBufferNormal);
        if (motion) copyVector(state, front, passBufferMotion);

        // Each sorted position gets its pass's colour alpha; a pass without a colour buffer keeps
        // 0.
        std::vector<float> alpha(pairs.size(), 0.0f);
        for (size_t j = 0; j < pairs.size(); ++j)
            if (const miColor* c = colour(state, pairs[j].pass, passBufferColor)) alpha[j] = c->a;
        // The colour comes from the last sorted position, the farthest depth, with NaN depths
        // after all numbers.
        const miColor* back = colour(state, pairs.back().pass, passBufferColor);
        miColor* result = colour(state, passOutput, passBufferColor);
        if (back && result) *result = *back;

        for (int f = 0; f < 8; ++f) {
            if (!user[f]) continue;
            miColor accumulator{0.0f, 0.0f, 0.0f, 0.0f};
            for (size_t j = 0; j < pairs.size(); ++j) {
                miColor* buffer = colour(state, pairs[j].pass, passBufferUser + f);
                if (!buffer) continue;
                // The pass's own buffer is overwritten with its colour alpha before it is blended.
                buffer->a = alpha[j];
                // Position 0 is copied as it stands. If position 0 has no buffer, the accumulator
                // stays zero and the next buffer enters with weight 1.
                if (j == 0) {
                    accumulator = *buffer;
                    continue;
                }
                // Front-to-back over. With a first buffer of r 0.2 and a 0.25 and a second of r
                // 0.8 and a 0.5, w is 0.75, so r becomes 0.2 + 0.6 = 0.8 and a becomes 0.25 +
                // 0.375 = 0.625.
                const float w = 1.0f - accumulator.a;
                accumulator.r = accumulator.r + w * buffer->r;
                accumulator.g = accumulator.g + w * buffer->g;
                accumulator.b = accumulator.b + w * buffer->b;
                accumulator.a = accumulator.a + w * alpha[j];
            }
            if (miColor* out = colour(state, passOutput, passBufferUser + f)) *out = accumulator;
        }
        return miTRUE;
    }

private:
    // Returns null when the pass has no such buffer; every caller checks for that.
    static miColor* colour(miState* state, int pass, int buffer) {
        return static_cast<miColor*>(mi_renderpass_access(state, pass, buffer));
    }
    // Copies only when both the source pass and the output have the buffer.
    static void copyVector(miState* state, int pass, int buffer) {
        const miVector* from = static_cast<const miVector*>(mi_renderpass_access(state, pass, buffer));
        miVector* to = static_cast<miVector*>(mi_renderpass_access(state, passOutput, buffer));
        if (from && to) *to = *from;
    }
    void clear() {
        passCount = 0;
        std::fill(user, user + 8, 0);
        motion = 0;
        normals = 0;
    }

    int passCount = 0;
    // The flags found by init for the eight user buffers; execute merges only those that are set.
    int user[8] = {};
    int motion = 0;
    int normals = 0;
};

TQ_SHADER(tqMultipassSamplesMerge_v1, tqMultipassSamplesMerge)
