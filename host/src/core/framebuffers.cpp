// Frame buffers of a render.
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

void FrameBuffers::allocate(int width, int height, const std::map<int, UserFrameBuffer>& user) {
    clear();
    width_ = width > 0 ? width : 0;
    height_ = height > 0 ? height : 0;
    const size_t n = static_cast<size_t>(width_) * height_;
    for (const auto& kv : user) user_[kv.first] = Plane{kv.second, std::vector<float>(n * 4, 0.0f)};
    depth_.assign(n, 0.0f);
    normal_.assign(n * 3, 0.0f);
    motion_.assign(n * 3, 0.0f);
    label_.assign(n, 0);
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

