// Files the host reads, and the JSON in them (scene files, declaration
// files). Only regular files are read, each under a size limit, so that a
// device or a pipe named as a file cannot make a read without end. JSON is
// parsed with a nesting limit, checked while parsing, so that no value too
// deep for the recursive code that handles JSON is ever built; a key given
// twice in one object is refused rather than silently replaced.
#ifndef TQHOST_JSONFILE_H
#define TQHOST_JSONFILE_H

#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/errors.h"

namespace tqhost {

// A scene or declaration file holds at most this many bytes.
constexpr uint64_t kMaxJsonFileBytes = uint64_t(256) << 20;
// Arrays and objects nest at most this deep in such a file (the deepest
// that declarations need, structures of arrays 16 deep, takes about 50).
constexpr int kMaxJsonNesting = 128;

// A file that cannot be read: "PATH: WHY". A message that names the file
// already takes why() alone.
class TQHOST_API FileError : public SceneError {
public:
    FileError(const std::string& path, const std::string& why);
    const std::string& why() const { return why_; }

private:
    std::string why_;
};

// An open regular file: a directory, device, pipe or socket is refused, and
// so is a file longer than `maxBytes`, with a FileError naming `path`.
// `what` names the kind of file in messages ("scene file").
class TQHOST_API RegularFile {
public:
    RegularFile(const std::string& path, uint64_t maxBytes, const std::string& what);
    ~RegularFile();
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;
    int fd() const { return fd_; }
    uint64_t size() const { return size_; }
    // The whole file (at most `maxBytes`, even if it grows meanwhile).
    std::string readAll();
    // Gives up the descriptor to the caller.
    int release();

private:
    std::string path_, what_;
    int fd_ = -1;
    uint64_t size_ = 0, max_ = 0;
};

// Parses JSON text; `name` (a file name) starts each message. A syntax
// error, nesting deeper than kMaxJsonNesting or a duplicate key is a
// SceneError "NAME: WHERE: WHAT".
TQHOST_API nlohmann::json parseJson(const std::string& text, const std::string& name);
// Reads and parses a JSON file (a regular file of at most kMaxJsonFileBytes).
TQHOST_API nlohmann::json readJsonFile(const std::string& path, const std::string& what);

// Whether `j` is a whole number from `lo` to `hi`: JSON numbers beyond a
// C++ integer type are refused, never wrapped.
TQHOST_API bool integerIn(const nlohmann::json& j, int64_t lo, int64_t hi);

}  // namespace tqhost

#endif
