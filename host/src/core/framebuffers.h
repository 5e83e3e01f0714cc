// Frame buffers of a render: the user frame buffers that the options declare
// (filled by mi_fb_put at the sample's pixel) and the buffers the host fills
// per eye ray: depth (distance along the eye ray to the nearest hit), normal
// (facing the ray), motion (the object's motion vector, else zero) and tag
// (the hit instance's label). Rows from the top. A pixel is written only by
// the thread that renders it.
#ifndef TQHOST_FRAMEBUFFER_H
#define TQHOST_FRAMEBUFFER_H

#include <cstdint>
#include <map>
#include <vector>

#include "mrshader.h"
#include "core/construction.h"
#include "core/errors.h"
#include "core/pixelmemory.h"

namespace tqhost {

// What mi_fb_put reads for a type code: a colour for the colour types, a
// float for z and cov, a vector for n and m, a label for tag.
enum class BufferData { Color, Float, Vector, Label };
TQHOST_API BufferData bufferData(int code);

// The buffers the host fills per eye ray, as bits of a set: a render holds
// only those that its output statements and pass saves write.
enum EyeBuffer : unsigned { eyeDepth = 1, eyeNormal = 2, eyeMotion = 4, eyeLabel = 8, eyeAll = 15 };
// Those that a type mask names (z, n, m, tag).
TQHOST_API unsigned eyeBuffersOf(miOutputMask types);
// Bytes a pixel of the eye buffers in `eye`.
TQHOST_API size_t eyeBufferBytes(unsigned eye);

class TQHOST_API FrameBuffers {
public:
    // Buffers for an image of width x height, every pixel zero: the user
    // buffers and the eye buffers of `eye`; with `clearLater` the pixels are
    // unset until clearPixels sets them, which a render does for each pixel
    // on the thread that renders it: the memory is then first touched by all
    // the render's threads, not zeroed by one. Memory that cannot be had is
    // a SceneError naming the buffer.
    void allocate(int width, int height, const std::map<int, UserFrameBuffer>& user, bool clearLater = false,
                  unsigned eye = eyeAll);
    // Zeros pixels x0 to x1 - 1 of a row (those inside the buffers).
    void clearPixels(int row, int x0, int x1);
    void clear();
    int width() const { return width_; }
    int height() const { return height_; }

    // False for an undeclared buffer or a pixel outside the image.
    bool put(int buffer, int x, int row, const void* data);
    void putEyeHit(int x, int row, float depth, const miVector& normal, const miVector& motion, miUint label);

    const UserFrameBuffer* userType(int buffer) const;
    // Four floats per pixel as put (a label's bits in the first).
    const float* user(int buffer, int x, int row) const;
    // An eye buffer not held reads as zero.
    float depth(int x, int row) const { return depth_.empty() ? 0.0f : depth_[index(x, row)]; }
    miVector normal(int x, int row) const { return vec(normal_, x, row); }
    miVector motion(int x, int row) const { return vec(motion_, x, row); }
    miUint label(int x, int row) const { return label_.empty() ? 0u : label_[index(x, row)]; }
    // The eye buffers held (EyeBuffer bits).
    unsigned eyeBuffers() const { return eye_; }
    // A whole buffer, rows from the top, the values of a pixel side by side
    // (user buffers 4 floats, depth 1, normal and motion 3, labels 1 word);
    // null for one not held.
    const float* userPlane(int buffer) const;
    const void* eyePlane(EyeBuffer buffer) const;

private:
    size_t index(int x, int row) const { return static_cast<size_t>(row) * width_ + x; }
    using Floats = std::vector<float, PixelAllocator<float>>;
    miVector vec(const Floats& v, int x, int row) const {
        if (v.empty()) return miVector{0, 0, 0};
        const float* p = &v[index(x, row) * 3];
        return miVector{p[0], p[1], p[2]};
    }
    struct Plane {
        UserFrameBuffer type;
        Floats pixels;
    };
    int width_ = 0, height_ = 0;
    unsigned eye_ = 0;
    std::map<int, Plane> user_;
    Floats depth_, normal_, motion_;
    std::vector<miUint, PixelAllocator<miUint>> label_;
};

}  // namespace tqhost

#endif
