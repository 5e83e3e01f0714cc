// An output file whose every write, flush and close is checked: a full disk
// or a device that refuses data is an error naming the file, never a file
// reported written that is not. What a failed write leaves is removed (the
// path itself: a link, not the file or device it points at; a device named
// itself stays).
#ifndef TQHOST_CHECKEDFILE_H
#define TQHOST_CHECKEDFILE_H

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "core/errors.h"

namespace tqhost {

class TQHOST_API CheckedFile {
public:
    // Creates or truncates `path`; throws SceneError when it cannot.
    explicit CheckedFile(std::string path);
    // A file not finished is removed.
    ~CheckedFile();
    CheckedFile(const CheckedFile&) = delete;
    CheckedFile& operator=(const CheckedFile&) = delete;

    const std::string& path() const { return path_; }
    // Writes at the end of what was written, or at `offset`; false once any
    // write has failed.
    bool write(const void* data, size_t bytes);
    bool writeAt(const void* data, size_t bytes, uint64_t offset);
    uint64_t size() const { return size_; }
    // A buffered stream through write(), for writers of streams.
    std::ostream& stream();
    // Marks the file failed for a reason found by its writer.
    void fail(const std::string& why);
    // Flushes and closes the file; when any step failed, removes it and
    // throws SceneError "cannot write 'PATH': WHY".
    void finish();

private:
    class Buffer;
    bool put(const void* data, size_t bytes, uint64_t* offset);
    void close(bool keep);

    std::string path_;
    int fd_ = -1;
    uint64_t size_ = 0;
    std::string failure_;
    std::unique_ptr<Buffer> buffer_;
    std::unique_ptr<std::ostream> stream_;
};

}  // namespace tqhost

#endif
