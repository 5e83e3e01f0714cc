// Scene files that tests edit into the case they need.
#ifndef TQ_TEST_SCENEFILES_H
#define TQ_TEST_SCENEFILES_H

#include <string>
#include <utility>
#include <vector>

namespace tqtest {

// Every part of a scene-mode file: textures, instances with a connection and
// a tag, lights with an area, camera with a transform, objects and options.
extern const char kEveryPartScene[];
// A grid of 4 x 2 pixels of the host's texture-coordinate shader.
extern const char kSmallGrid[];

// The README's examples that are whole scene files (its ```json blocks that
// are one object, not parts of one), in the README's order.
std::vector<std::string> readmeScenes();

// `base` with `from` replaced by `to`; a test failure when `from` is not in it.
std::string edited(std::string base, const std::string& from, const std::string& to);
// The same for each pair in order.
std::string edited(std::string base, const std::vector<std::pair<std::string, std::string>>& edits);

}  // namespace tqtest

#endif
