#include "sceneRender.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "tqhost/render.h"

namespace tqtest {

tqhost::Image renderScene(const std::string& json, int threads) {
    static std::atomic<int> serial{0};
    std::filesystem::path file = std::filesystem::temp_directory_path() /
                                 ("tq_scene_" + std::to_string(::getpid()) + "_" + std::to_string(serial++) + ".json");
    std::ofstream(file) << json;
    tqhost::Host& host = tqhost::host();
    tqhost::Image image;
    try {
        tqhost::SceneJob job = tqhost::loadScene(host, file.string());
        miState* life = job.lifeState ? job.lifeState->get() : nullptr;
        host.beginRender(life);
        job.render(image, threads);
        host.endRender(life);
    } catch (...) {
        std::filesystem::remove(file);
        throw;
    }
    std::filesystem::remove(file);
    return image;
}

}  // namespace tqtest
