// A progress line on stderr for renders that take more than a moment.
#ifndef TQHOST_PROGRESS_H
#define TQHOST_PROGRESS_H

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <unistd.h>

#include "core/log.h"

namespace tqhost {

class ProgressLine {
public:
    // Reports done / total while alive, once half a second has passed, as
    // "WHAT NN%".
    ProgressLine(bool enabled, const std::atomic<int>& done, int total, const char* what = "rendering")
        : done_(done), total_(total ? total : 1), what_(what) {
        // Only a terminal shows a line rewritten in place; logs get nothing.
        if (enabled && Console::standardError().showsProgress() && isatty(fileno(stderr))) reporter_ = std::thread([this] { run(); });
    }
    ~ProgressLine() {
        finished_ = true;
        if (!reporter_.joinable()) return;
        reporter_.join();
        if (late()) Console::standardError().endProgress(std::string(what_) + " 100%");
    }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

private:
    bool late() const { return std::chrono::steady_clock::now() - start_ > std::chrono::milliseconds(500); }
    void run() {
        while (!finished_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!finished_ && late()) {
                char text[64];
                std::snprintf(text, sizeof text, "%s %3d%%", what_, static_cast<int>(done_.load() * 100L / total_));
                Console::standardError().progress(text);
            }
        }
    }

    const std::atomic<int>& done_;
    int total_;
    const char* what_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::atomic<bool> finished_{false};
    std::thread reporter_;
};

}  // namespace tqhost

#endif
