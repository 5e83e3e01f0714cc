// Renders scene-file text through the host as tqrender does.
#ifndef TQ_TEST_SCENERENDER_H
#define TQ_TEST_SCENERENDER_H

#include <string>

#include "image/image.h"

namespace tqtest {

// Loads the scene (written to a temporary file), runs the life cycle with the
// scene's state and renders on `threads` threads.
tqhost::Image renderScene(const std::string& json, int threads = 2);

// Runs the built tqrender with `args`; its exit status (-1 when it did not
// exit) and its standard output and error together.
struct Outcome {
    int status;
    std::string output;
};
Outcome tqrender(const std::string& args);

}  // namespace tqtest

#endif
