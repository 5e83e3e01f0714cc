// The one runner of set-up shaders.
#include "render/setup.h"

#include <algorithm>

#include "render/threads.h"

namespace tqhost {

void runSetUps(Host& host, const std::vector<Instance*>& setUps, miState* state) {
    // With no set-up shaders, the set-up scope is not opened and no render thread is started.
    if (setUps.empty()) return;
    Host::SetUpScope setUp(host, state);
    onRenderStack([&] {
        for (Instance* s : setUps) {
            // The buffer is never smaller than an miColor, even when the declared result is
            // smaller.
            ResultBuffer<kMaxSetUpResult> result(std::max<size_t>(s->decl().result.size, sizeof(miColor)));
            host.call(*s, result.data(), state);
        }
    });
}

}  // namespace tqhost
