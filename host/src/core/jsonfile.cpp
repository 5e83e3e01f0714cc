// Regular files under a size limit, and JSON parsed with a nesting limit and
// without duplicate keys.
#include "core/jsonfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/names.h"

namespace tqhost {

using nlohmann::json;

FileError::FileError(const std::string& path, const std::string& why)
    : SceneError(shownPath(path) + ": " + why), why_(why) {}

RegularFile::RegularFile(const std::string& path, uint64_t maxBytes, const std::string& what)
    : path_(path), what_(what), max_(maxBytes) {
    // Not blocking: opening a pipe would wait for a writer.
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) throw FileError(path, "cannot open the " + what + ": " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        const bool directory = S_ISDIR(st.st_mode);
        ::close(fd_);
        fd_ = -1;
        throw FileError(path, directory ? "is a directory, not a " + what
                                        : "is not a regular file (a device, pipe or socket), not a " + what);
    }
    size_ = static_cast<uint64_t>(st.st_size);
    if (size_ > maxBytes) {
        ::close(fd_);
        fd_ = -1;
        throw FileError(path, "the " + what + " has " + std::to_string(size_) + " bytes, more than the limit of " +
                                  std::to_string(maxBytes));
    }
    // Reads block as usual from here on.
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
}

RegularFile::~RegularFile() {
    if (fd_ >= 0) ::close(fd_);
}

int RegularFile::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

std::string RegularFile::readAll() {
    std::string text;
    text.resize(static_cast<size_t>(size_));
    size_t got = 0;
    for (;;) {
        if (got == text.size()) {
            // A file that grew since it was opened is read up to the limit.
            if (text.size() >= max_) break;
            text.resize(std::min<uint64_t>(max_, text.size() + 65536));
        }
        ssize_t n = ::read(fd_, &text[got], text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw FileError(path_, "cannot read the " + what_ + ": " + std::strerror(errno));
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    text.resize(got);
    return text;
}

namespace {

// Builds the document through nlohmann's own DOM builder, and refuses, as
// the parser meets them, nesting beyond the limit and keys given twice.
class CheckedSax {
public:
    CheckedSax(json& root, const std::string& name) : dom_(root, true), name_(name) {}

    bool null() { return value(dom_.null()); }
    bool boolean(bool v) { return value(dom_.boolean(v)); }
    bool number_integer(json::number_integer_t v) { return value(dom_.number_integer(v)); }
    bool number_unsigned(json::number_unsigned_t v) { return value(dom_.number_unsigned(v)); }
    bool number_float(json::number_float_t v, const json::string_t& s) { return value(dom_.number_float(v, s)); }
    bool string(json::string_t& v) { return value(dom_.string(v)); }
    bool binary(json::binary_t& v) { return value(dom_.binary(v)); }
    bool start_object(std::size_t n) {
        enter(true);
        return dom_.start_object(n);
    }
    bool key(json::string_t& k) {
        Frame& f = frames_.back();
        f.key = k;
        if (!f.keys.insert(k).second)
            throw SceneError(name_ + ": " + where() + ": the key '" + shownName(k) +
                             "' is given twice in one object");
        return dom_.key(k);
    }
    bool end_object() {
        frames_.pop_back();
        return value(dom_.end_object());
    }
    bool start_array(std::size_t n) {
        enter(false);
        return dom_.start_array(n);
    }
    bool end_array() {
        frames_.pop_back();
        return value(dom_.end_array());
    }
    bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& e) {
        return dom_.parse_error(position, token, e);
    }

private:
    struct Frame {
        bool object;
        size_t index = 0;
        std::string key;
        std::unordered_set<std::string> keys;
    };

    void enter(bool object) {
        if (frames_.size() >= static_cast<size_t>(kMaxJsonNesting))
            throw SceneError(name_ + ": " + where() + ": arrays and objects nested more than " +
                             std::to_string(kMaxJsonNesting) + " deep");
        frames_.push_back(Frame{object, 0, {}, {}});
    }
    // A value ends: the next one in an array has the next index.
    bool value(bool ok) {
        if (!frames_.empty() && !frames_.back().object) ++frames_.back().index;
        return ok;
    }
    // Where the parser is, as fields are named in messages
    // ("instances[2].params.x"); a deep one is cut short.
    std::string where() const {
        std::string at;
        const size_t shown = std::min<size_t>(frames_.size(), 8);
        for (size_t i = 0; i < shown; ++i) {
            const Frame& f = frames_[i];
            if (f.object) at += (at.empty() ? "" : ".") + shownName(f.key);
            else at += "[" + std::to_string(f.index) + "]";
        }
        if (shown < frames_.size()) at += "...";
        return at.empty() ? "top" : at;
    }

    nlohmann::detail::json_sax_dom_parser<json> dom_;
    std::string name_;
    std::vector<Frame> frames_;
};

}  // namespace

json parseJson(const std::string& text, const std::string& name) {
    json root;
    CheckedSax sax(root, name);
    try {
        json::sax_parse(text, &sax);
    } catch (const json::exception& e) {
        // The parser quotes the token it stopped at ("last read: '...'",
        // "number overflow parsing '...'"), which may be a whole
        // unterminated string or a number of any length.
        std::string what = e.what();
        const size_t first = what.find('\''), last = what.rfind('\'');
        if (first != std::string::npos && last > first)
            what = what.substr(0, first + 1) + shownName(what.substr(first + 1, last - first - 1)) + what.substr(last);
        throw SceneError(name + ": not valid JSON: " + what);
    }
    return root;
}

json readJsonFile(const std::string& path, const std::string& what) {
    RegularFile file(path, kMaxJsonFileBytes, what);
    return parseJson(file.readAll(), shownPath(path));
}

bool integerIn(const json& j, int64_t lo, int64_t hi) {
    if (j.is_number_unsigned()) {
        const uint64_t v = j.get<uint64_t>();
        return hi >= 0 && v <= static_cast<uint64_t>(hi) && (lo <= 0 || v >= static_cast<uint64_t>(lo));
    }
    if (!j.is_number_integer()) return false;
    const int64_t v = j.get<int64_t>();
    return v >= lo && v <= hi;
}

}  // namespace tqhost
