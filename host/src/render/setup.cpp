// The one runner of set-up shaders.
#include "render/setup.h"

#include <algorithm>
#include <cstddef>
#include <memory>

#include "render/threads.h"

namespace tqhost {

void runSetUps(Host& host, const std::vector<Instance*>& setUps, miState* state) {
    if (setUps.empty()) return;
    onRenderStack([&] {
        for (Instance* s : setUps) {
            // Aligned for any result type; at least one colour.
            const size_t bytes = std::max<size_t>(s->decl().result.size, sizeof(miColor));
            const size_t words = (bytes + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
            std::unique_ptr<std::max_align_t[]> result(new std::max_align_t[words]());
            host.call(*s, result.get(), state);
        }
    });
}

}  // namespace tqhost
