// The renderer's message log: every line with its level and exact text.
#ifndef TQHOST_LOG_H
#define TQHOST_LOG_H

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "core/errors.h"

namespace tqhost {

enum class Level { Info, Warning, Fatal, Host };

// Lines to a terminal that may show a progress line, rewritten in place: a
// whole line printed while it shows clears it first, so that the two never
// run together; the progress line comes back at its next update.
class TQHOST_API Console {
public:
    explicit Console(FILE* out) : out_(out) {}
    void progress(const std::string& text);     // rewrites the progress line
    void endProgress(const std::string& text);  // its last state, ended
    void line(const std::string& text);         // a whole line
    // Standard error, shared by the log's echo and the progress lines.
    static Console& standardError();
    // Whether progress lines are shown (not when quiet).
    void showProgress(bool on) { progressShown_ = on; }
    bool showsProgress() const { return progressShown_; }

private:
    std::mutex mutex_;
    FILE* out_;
    bool open_ = false;  // a progress line shows, without its newline
    std::atomic<bool> progressShown_{true};
};

struct LogLine {
    Level level;
    std::string text;
};

class TQHOST_API Log {
public:
    void write(Level level, std::string text);
    std::vector<LogLine> lines() const;
    std::vector<std::string> texts(Level level) const;
    size_t count(Level level) const;
    void clear();
    // Lines echoed to standard error as they come; at verbosity 0 (quiet)
    // only warnings and errors, not the shaders' information lines.
    void setEcho(bool echo, int verbosity = 1) {
        echo_ = echo;
        echoInfo_ = verbosity > 0;
    }

private:
    mutable std::mutex mutex_;
    std::vector<LogLine> lines_;
    std::atomic<bool> echo_{false};
    std::atomic<bool> echoInfo_{true};
};

// printf-style formatting of a renderer message.
TQHOST_API std::string formatMessage(const char* format, va_list args);

}  // namespace tqhost

#endif
