// Frame buffers of a render.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/framebuffers.h"

namespace tqhost {

// Codes 10 and 17 give Float, 11 and 14 give Vector, 12 and 15 give Label, and every other code
// gives Color.
BufferData bufferData(int code) {
    switch (code) {
    case 10:
    case 17: return BufferData::Float;
    case 11:
    case 14: return BufferData::Vector;
    case 12:
    case 15: return BufferData::Label;
    default: return BufferData::Color;
    }
}

namespace {
// The bytes put copies from the caller's data: a Float or Label buffer copies 4.
size_t dataBytes(BufferData d) {
    switch (d) {
    case BufferData::Color: return sizeof(miColor);
    case BufferData::Vector: return sizeof(miVector);
    default: return 4;
    }
}

// A plane of `values` values: kept when it has them (a render again at the
// same size writes into pages it has), else given back before it grows, so
// that the old and the new are never held at once; `values` 0 gives it back.
template <class Plane>
void resizePlane(Plane& plane, size_t values, const std::string& what, const std::string& detail) {
    if (plane.size() == values) return;
    // Swapping with an empty plane frees the memory before the resize.
    Plane().swap(plane);
    if (values) holding(what, detail, values * sizeof(typename Plane::value_type), [&] { plane.resize(values); });
}
}  // namespace

// Tests bit `code` of the mask: bits 10 and 12 give eyeDepth | eyeLabel, and bit 15 also selects
// the label buffer.
unsigned eyeBuffersOf(miOutputMask types) {
    const auto has = [&](int code) { return (types & (miOutputMask(1) << code)) != 0; };
    return (has(10) ? eyeDepth : 0u) | (has(11) ? eyeNormal : 0u) | (has(14) ? eyeMotion : 0u) |
           (has(12) || has(15) ? eyeLabel : 0u);
}

// Bytes per pixel of the selected eye buffers: all four give 4 + 12 + 12 + 4 = 32.
size_t eyeBufferBytes(unsigned eye) {
    return ((eye & eyeDepth) ? 4 : 0) + ((eye & eyeNormal) ? 12 : 0) + ((eye & eyeMotion) ? 12 : 0) +
           ((eye & eyeLabel) ? 4 : 0);
}

// Negative sizes become 0. User planes missing from `user` are dropped, and each plane in `user`
// holds 4 floats per pixel. Eye planes are kept only for selected bits; the rest are freed. If any
// allocation fails, everything is freed and the error rethrown. With clearLater the caller must
// clear each row with clearPixels.
void FrameBuffers::allocate(int width, int height, const std::map<int, UserFrameBuffer>& user, bool clearLater,
                            unsigned eye) {
    width_ = width > 0 ? width : 0;
    height_ = height > 0 ? height : 0;
    eye_ = eye & eyeAll;
    const size_t n = static_cast<size_t>(width_) * height_;
    const std::string size = std::to_string(width_) + "x" + std::to_string(height_);
    try {
        // erase returns the next element, so the loop continues correctly after a removal.
        for (auto it = user_.begin(); it != user_.end();) it = user.count(it->first) ? std::next(it) : user_.erase(it);
        const std::vector<std::string>& names = frameBufferTypeNames();
        for (const auto& kv : user) {
            Plane& plane = user_[kv.first];
            plane.type = kv.second;
            const int code = kv.second.code;
            resizePlane(plane.pixels, n * 4, "the frame buffer fb" + std::to_string(kv.first),
                        size + (code >= 0 && static_cast<size_t>(code) < names.size() ? " " + names[code] : ""));
        }
        resizePlane(depth_, (eye_ & eyeDepth) ? n : 0, "the depth buffer", size);
        resizePlane(normal_, (eye_ & eyeNormal) ? n * 3 : 0, "the normal buffer", size);
        resizePlane(motion_, (eye_ & eyeMotion) ? n * 3 : 0, "the motion buffer", size);
        resizePlane(label_, (eye_ & eyeLabel) ? n : 0, "the tag buffer", size);
    } catch (...) {
        clear();
        throw;
    }
    // Pixel memory leaves its values unset when it grows.
    if (!clearLater)
        for (int row = 0; row < height_; ++row) clearPixels(row, 0, width_);
}

// The span is clamped to the image: x0 = -5 and x1 = 3 at width 2 clear columns 0 and 1. A row
// outside the image or an empty span does nothing.
void FrameBuffers::clearPixels(int row, int x0, int x1) {
    x0 = std::max(x0, 0);
    x1 = std::min(x1, width_);
    if (row < 0 || row >= height_ || x0 >= x1) return;
    const size_t i = index(x0, row), n = static_cast<size_t>(x1 - x0);
    for (auto& kv : user_) std::fill_n(&kv.second.pixels[i * 4], n * 4, 0.0f);
    if (!depth_.empty()) std::fill_n(&depth_[i], n, 0.0f);
    if (!normal_.empty()) std::fill_n(&normal_[i * 3], n * 3, 0.0f);
    if (!motion_.empty()) std::fill_n(&motion_[i * 3], n * 3, 0.0f);
    if (!label_.empty()) std::fill_n(&label_[i], n, 0u);
}

void FrameBuffers::clear() {
    width_ = height_ = 0;
    eye_ = 0;
    // Given back, not only emptied.
    user_.clear();
    Floats().swap(depth_);
    Floats().swap(normal_);
    Floats().swap(motion_);
    std::vector<miUint, PixelAllocator<miUint>>().swap(label_);
}

bool FrameBuffers::put(int buffer, int x, int row, const void* data) {
    auto it = user_.find(buffer);
    // Unknown buffers, null data and pixels outside the image are refused with false.
    if (it == user_.end() || !data || x < 0 || row < 0 || x >= width_ || row >= height_) return false;
    float* p = &it->second.pixels[index(x, row) * 4];
    // All four floats are zeroed first, so a Float buffer ends up with its value followed by three
    // zeros.
    std::memset(p, 0, 4 * sizeof(float));
    std::memcpy(p, data, dataBytes(bufferData(it->second.type.code)));
    return true;
}

void FrameBuffers::putEyeHit(int x, int row, float depth, const miVector& normal, const miVector& motion,
                             miUint label) {
    // Only planes that allocate selected are written.
    if (x < 0 || row < 0 || x >= width_ || row >= height_) return;
    size_t i = index(x, row);
    if (!depth_.empty()) depth_[i] = depth;
    if (!normal_.empty()) std::memcpy(&normal_[i * 3], &normal, sizeof normal);
    if (!motion_.empty()) std::memcpy(&motion_[i * 3], &motion, sizeof motion);
    if (!label_.empty()) label_[i] = label;
}

const UserFrameBuffer* FrameBuffers::userType(int buffer) const {
    auto it = user_.find(buffer);
    return it == user_.end() ? nullptr : &it->second.type;
}

const float* FrameBuffers::user(int buffer, int x, int row) const {
    auto it = user_.find(buffer);
    if (it == user_.end() || x < 0 || row < 0 || x >= width_ || row >= height_) return nullptr;
    // The pixel's 4 floats; null for an unknown buffer or a pixel outside the image.
    return &it->second.pixels[index(x, row) * 4];
}

const float* FrameBuffers::userPlane(int buffer) const {
    auto it = user_.find(buffer);
    return it == user_.end() || it->second.pixels.empty() ? nullptr : it->second.pixels.data();
}

const void* FrameBuffers::eyePlane(EyeBuffer buffer) const {
    const auto held = [](const auto& v) -> const void* { return v.empty() ? nullptr : v.data(); };
    switch (buffer) {
    case eyeDepth: return held(depth_);
    case eyeNormal: return held(normal_);
    case eyeMotion: return held(motion_);
    case eyeLabel: return held(label_);
    default: return nullptr;
    }
}

}  // namespace tqhost
