// The renderer's message log: every line with its level and exact text.
#ifndef TQHOST_LOG_H
#define TQHOST_LOG_H

#include <atomic>
#include <cstdarg>
#include <mutex>
#include <string>
#include <vector>

#include "tqhost/errors.h"

namespace tqhost {

enum class Level { Info, Warning, Fatal, Host };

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
    void setEcho(bool echo) { echo_ = echo; }

private:
    mutable std::mutex mutex_;
    std::vector<LogLine> lines_;
    std::atomic<bool> echo_{false};
};

// printf-style formatting of a renderer message.
TQHOST_API std::string formatMessage(const char* format, va_list args);

}  // namespace tqhost

#endif
