// The renderer's message log.
#include <cstdarg>
#include <cstdio>

#include "tqhost/log.h"

namespace tqhost {

void Log::write(Level level, std::string text) {
    // The lock covers the echo as well as the append, so lines echoed from different threads never
    // interleave, and stderr shows them in the order they are stored.
    std::lock_guard<std::mutex> lock(mutex_);
    if (echo_) {
        static const char* prefix[] = {"", "warning: ", "fatal: ", "host: "};
        // A newline is added only when the text lacks one, so "done\n" and "done" echo alike; the
        // stored text keeps its own ending.
        std::fprintf(stderr, "%s%s%s", prefix[static_cast<int>(level)], text.c_str(),
                     (!text.empty() && text.back() == '\n') ? "" : "\n");
    }
    lines_.push_back({level, std::move(text)});
}

// Returns a copy taken under the lock, so the caller can walk it while other threads go on
// writing.
std::vector<LogLine> Log::lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

std::vector<std::string> Log::texts(Level level) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const LogLine& l : lines_)
        if (l.level == level) out.push_back(l.text);
    return out;
}

size_t Log::count(Level level) const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const LogLine& l : lines_) n += l.level == level;
    return n;
}

void Log::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
}

std::string formatMessage(const char* fmt, va_list args) {
    if (!fmt) return {};
    va_list copy;
    va_copy(copy, args);
    // This first pass only measures: with no buffer, vsnprintf returns the length. It runs on a
    // copy because it consumes the va_list, and the second pass still needs it.
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    // A format that vsnprintf rejects is returned as it stands, unformatted.
    if (n < 0) return fmt;
    // One byte more for the terminator vsnprintf writes; the resize below drops it again.
    std::string s(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(&s[0], s.size(), fmt, args);
    s.resize(static_cast<size_t>(n));
    return s;
}

}  // namespace tqhost
