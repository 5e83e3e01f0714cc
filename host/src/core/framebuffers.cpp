// Frame buffers of a render.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/framebuffers.h"

namespace tqhost {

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
size_t dataBytes(BufferData d) {
    switch (d) {
    case BufferData::Color: return sizeof(miColor);
    case BufferData::Vector: return sizeof(miVector);
    default: return 4;
    }
}
}  // namespace

void FrameBuffers::allocate(int width, int height, const std::map<int, UserFrameBuffer>& user, bool clearLater) {
    clear();
    width_ = width > 0 ? width : 0;
    height_ = height > 0 ? height : 0;
    const size_t n = static_cast<size_t>(width_) * height_;
    for (const auto& kv : user) user_[kv.first].type = kv.second;
    // Pixel memory leaves its values unset when it grows.
    for (auto& kv : user_) kv.second.pixels.resize(n * 4);
    depth_.resize(n);
    normal_.resize(n * 3);
    motion_.resize(n * 3);
    label_.resize(n);
    if (!clearLater)
        for (int row = 0; row < height_; ++row) clearPixels(row, 0, width_);
}

void FrameBuffers::clearPixels(int row, int x0, int x1) {
    x0 = std::max(x0, 0);
    x1 = std::min(x1, width_);
    if (row < 0 || row >= height_ || x0 >= x1) return;
    const size_t i = index(x0, row), n = static_cast<size_t>(x1 - x0);
    for (auto& kv : user_) std::fill_n(&kv.second.pixels[i * 4], n * 4, 0.0f);
    std::fill_n(&depth_[i], n, 0.0f);
    std::fill_n(&normal_[i * 3], n * 3, 0.0f);
    std::fill_n(&motion_[i * 3], n * 3, 0.0f);
    std::fill_n(&label_[i], n, 0u);
}

void FrameBuffers::clear() {
    width_ = height_ = 0;
    user_.clear();
    depth_.clear();
    normal_.clear();
    motion_.clear();
    label_.clear();
}

bool FrameBuffers::put(int buffer, int x, int row, const void* data) {
    auto it = user_.find(buffer);
    if (it == user_.end() || !data || x < 0 || row < 0 || x >= width_ || row >= height_) return false;
    float* p = &it->second.pixels[index(x, row) * 4];
    std::memset(p, 0, 4 * sizeof(float));
    std::memcpy(p, data, dataBytes(bufferData(it->second.type.code)));
    return true;
}

void FrameBuffers::putEyeHit(int x, int row, float depth, const miVector& normal, const miVector& motion,
                             miUint label) {
    if (x < 0 || row < 0 || x >= width_ || row >= height_) return;
    size_t i = index(x, row);
    depth_[i] = depth;
    std::memcpy(&normal_[i * 3], &normal, sizeof normal);
    std::memcpy(&motion_[i * 3], &motion, sizeof motion);
    label_[i] = label;
}

const UserFrameBuffer* FrameBuffers::userType(int buffer) const {
    auto it = user_.find(buffer);
    return it == user_.end() ? nullptr : &it->second.type;
}

const float* FrameBuffers::user(int buffer, int x, int row) const {
    auto it = user_.find(buffer);
    if (it == user_.end() || x < 0 || row < 0 || x >= width_ || row >= height_) return nullptr;
    return &it->second.pixels[index(x, row) * 4];
}

}  // namespace tqhost

