// The renderer's message log.
#include <cstdarg>
#include <cstdio>

#include "core/log.h"

namespace tqhost {

// The carriage return with no newline lets the next call overwrite this text in place. open_ tells
// line() that a progress line is pending.
void Console::progress(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::fprintf(out_, "\r%s", text.c_str());
    std::fflush(out_);
    open_ = true;
}

void Console::endProgress(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The newline ends the progress line, so later output starts below it and line() has nothing
    // to clear.
    std::fprintf(out_, "\r%s\n", text.c_str());
    std::fflush(out_);
    open_ = false;
}

void Console::line(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Back to the start of the progress line and clear it to its end.
    if (open_) std::fputs("\r\033[K", out_);
    open_ = false;
    // A newline is added only when the text lacks one, so "done\n" and "done" print alike. Empty
    // text prints a bare newline.
    std::fprintf(out_, "%s%s", text.c_str(), (!text.empty() && text.back() == '\n') ? "" : "\n");
    std::fflush(out_);
}

Console& Console::standardError() {
    // Built on first use and shared by every caller, so one mutex orders all writes to standard
    // error.
    static Console console(stderr);
    return console;
}

void Log::write(Level level, std::string text) {
    // The lock covers both the echo and the append, so the echoed order matches the order of
    // lines_.
    std::lock_guard<std::mutex> lock(mutex_);
    if (echo_ && (level != Level::Info || echoInfo_)) {
        // Indexed by the Level order Info, Warning, Fatal, Host. Info lines take no prefix and are
        // echoed only when echoInfo_ is set.
        static const char* prefix[] = {"", "warning: ", "fatal: ", "host: "};
        Console::standardError().line(prefix[static_cast<int>(level)] + text);
    }
    lines_.push_back({level, std::move(text)});
}

std::vector<LogLine> Log::lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy made under the lock, so callers read it while other threads keep writing.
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
    // The first pass measures with a copy, because vsnprintf consumes the va_list. For "%d items"
    // with 3, n is 7 and the buffer holds 8 bytes for the terminator, trimmed back to 7
    // afterwards.
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    // On a formatting error, the format text is returned unformatted.
    if (n < 0) return fmt;
    std::string s(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(&s[0], s.size(), fmt, args);
    s.resize(static_cast<size_t>(n));
    return s;
}

}  // namespace tqhost
