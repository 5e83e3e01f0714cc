// Output files with every write checked.
#include "core/checkedfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <streambuf>
#include <vector>

#include "core/names.h"

namespace tqhost {

// The stream's buffer: full buffers go through CheckedFile::write.
class CheckedFile::Buffer : public std::streambuf {
public:
    explicit Buffer(CheckedFile& file) : file_(file), data_(1 << 16) { setp(data_.data(), data_.data() + data_.size()); }
    int sync() override {
        const size_t n = static_cast<size_t>(pptr() - pbase());
        setp(data_.data(), data_.data() + data_.size());
        return n == 0 || file_.write(data_.data(), n) ? 0 : -1;
    }
    int_type overflow(int_type c) override {
        if (sync() != 0) return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }

private:
    CheckedFile& file_;
    std::vector<char> data_;
};

CheckedFile::CheckedFile(std::string path) : path_(std::move(path)) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) throw SceneError("cannot write '" + shownPath(path_) + "': " + std::strerror(errno));
}

CheckedFile::~CheckedFile() {
    if (fd_ >= 0) close(false);
}

bool CheckedFile::writeAt(const void* data, size_t bytes, uint64_t offset) { return put(data, bytes, &offset); }

// Devices such as /dev/full cannot seek: a stream writes at their position.
bool CheckedFile::write(const void* data, size_t bytes) { return put(data, bytes, nullptr); }

bool CheckedFile::put(const void* data, size_t bytes, uint64_t* offset) {
    if (!failure_.empty()) return false;
    const char* p = static_cast<const char*>(data);
    while (bytes > 0) {
        ssize_t n = offset ? ::pwrite(fd_, p, bytes, static_cast<off_t>(*offset)) : ::write(fd_, p, bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failure_ = n < 0 ? std::strerror(errno) : "the file takes no more data";
            return false;
        }
        p += n;
        bytes -= static_cast<size_t>(n);
        const uint64_t end = (offset ? *offset : size_) + static_cast<uint64_t>(n);
        if (offset) *offset = end;
        if (end > size_) size_ = end;
    }
    return true;
}

std::ostream& CheckedFile::stream() {
    if (!stream_) {
        buffer_ = std::make_unique<Buffer>(*this);
        stream_ = std::make_unique<std::ostream>(buffer_.get());
    }
    return *stream_;
}

void CheckedFile::fail(const std::string& why) {
    if (failure_.empty()) failure_ = why.empty() ? "the writer failed" : why;
}

void CheckedFile::close(bool keep) {
    if (::close(fd_) != 0 && failure_.empty()) failure_ = std::strerror(errno);
    fd_ = -1;
    // A file or a link to what failed goes; a device named itself (a path
    // given to tqrender, /dev/full) stays.
    struct stat st {};
    if ((!keep || !failure_.empty()) && ::lstat(path_.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
        ::unlink(path_.c_str());
}

void CheckedFile::finish() {
    if (stream_ && (!stream_->flush() || stream_->bad())) fail("the write failed");
    close(true);
    if (!failure_.empty()) throw SceneError("cannot write '" + shownPath(path_) + "': " + failure_);
}

}  // namespace tqhost
