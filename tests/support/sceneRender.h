// Renders scene-file text through the host as tqrender does.
#ifndef TQ_TEST_SCENERENDER_H
#define TQ_TEST_SCENERENDER_H

#include <filesystem>
#include <string>
#include <vector>

#include "image/image.h"

namespace tqtest {

// Loads the scene (written to a temporary file), runs the life cycle with the
// scene's state and renders on `threads` threads.
tqhost::Image renderScene(const std::string& json, int threads = 2);

// A scene file rendered once per thread count, in order, between one init
// and one exit of its instances.
std::vector<tqhost::Image> renderAtThreadCounts(const std::string& path, const std::vector<int>& threads);

// A grid-mode scene file rendered once per thread count, in order, between
// one begin and one end of the render, tracing off.
std::vector<tqhost::Image> renderGridAtThreadCounts(const std::string& path, const std::vector<int>& threads);

// A path in single quotes, for the command line of tqrender.
std::string shellQuoted(const std::filesystem::path& p);

// Runs the built tqrender with `args` (after `environment`, variables for its
// shell, when given); its exit status (-1 when it did not exit) and its
// standard output and error together.
struct Outcome {
    int status;
    std::string output;
};
Outcome tqrender(const std::string& args, const std::string& environment = "");

// tqrender run as above, with the shared objects the dynamic loader opened
// for it: the loader's own report (LD_DEBUG=files), written to a file apart
// from the program's output. The leak checker is off for these runs: its
// tracer does not survive the loader's debug output on every machine, and
// the same commands run under it in the other tests.
struct LoadedOutcome : Outcome {
    std::string loaderReport;
};
LoadedOutcome tqrenderLoading(const std::string& args);

}  // namespace tqtest

#endif
