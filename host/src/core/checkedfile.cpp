// Output files with every write checked, given their names by a rename.
#include "core/checkedfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <streambuf>
#include <vector>

#include "core/names.h"

namespace tqhost {

// A temporary file: its folder, open for the calls on names in it (so that
// no path is longer than the file's own), and its name there.
struct CheckedTemporary {
    int folder = -1;
    bool syncable = false;  // a folder opened for reading can be synced
    char name[NAME_MAX + 1] = {};
};

namespace {

// The temporary files of the writes under way, read by a signal handler:
// lock-free slots, each one file or null. Whoever takes a file out of its
// slot (its writer, or removeTemporaryFiles) owns it; one that
// removeTemporaryFiles took is never freed nor its folder closed, as the
// program is ending.
constexpr size_t kSlots = 1024;
std::atomic<CheckedTemporary*> gLive[kSlots];
std::atomic<bool> gEnding{false};
std::atomic<unsigned> gSerial{0};
std::atomic<void (*)(const std::string&, const char*)> gFirstData{nullptr};
static_assert(std::atomic<CheckedTemporary*>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the list of temporary files is read in a signal handler");

int publish(CheckedTemporary* file) {
    for (size_t i = 0; i < kSlots; ++i) {
        CheckedTemporary* none = nullptr;
        if (gLive[i].compare_exchange_strong(none, file)) return static_cast<int>(i);
    }
    return -1;  // more writes at once than slots: this one is not removed on a signal
}

// Whether the writer still owns `file` (taken back from its slot).
bool withdraw(int slot, CheckedTemporary* file) {
    return slot < 0 || gLive[slot].compare_exchange_strong(file, nullptr);
}

std::string cannotWrite(const std::string& path, const std::string& why) {
    return "cannot write '" + shownPath(path) + "': " + why;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The folder part of `path` ("out/", or "" in the current one) and the name.
size_t nameStart(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

}  // namespace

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
    struct stat target {}, named {};
    const bool exists = ::stat(path_.c_str(), &target) == 0;
    if (exists && S_ISDIR(target.st_mode)) throw SceneError(cannotWrite(path_, std::strerror(EISDIR)));
    // Where standard output or error goes (/dev/stdout): through that stream,
    // at its place, whatever it is.
    for (int stream : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat s {};
        if (exists && ::fstat(stream, &s) == 0 && sameFile(s, target)) {
            fd_ = ::fcntl(stream, F_DUPFD_CLOEXEC, 3);
            if (fd_ < 0) throw SceneError(cannotWrite(path_, std::strerror(errno)));
            inPlace_ = true;
            return;
        }
    }
    // A device or a pipe takes the data where it is.
    if (exists && !S_ISREG(target.st_mode)) {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd_ < 0) throw SceneError(cannotWrite(path_, std::strerror(errno)));
        inPlace_ = true;
        return;
    }
    // A file replaced keeps its permissions; one that may not be written is
    // refused, as opening it would be. A link is replaced, whatever it names.
    const bool replacing = ::lstat(path_.c_str(), &named) == 0 && S_ISREG(named.st_mode);
    if (replacing && ::access(path_.c_str(), W_OK) != 0) throw SceneError(cannotWrite(path_, std::strerror(errno)));

    auto temporary = std::make_unique<CheckedTemporary>();
    const size_t start = nameStart(path_);
    const std::string folder = start == 0 ? "." : path_.substr(0, start);
    temporary->folder = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    temporary->syncable = temporary->folder >= 0;
    // A folder that may be written but not read: its names, without a sync.
    if (temporary->folder < 0 && errno == EACCES) temporary->folder = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (temporary->folder < 0) throw SceneError(cannotWrite(path_, std::strerror(errno)));
    // ".NAME.tmp-PID-N", within the longest name a folder takes.
    const std::string base = path_.substr(start), pid = std::to_string(::getpid());
    for (int attempt = 0;; ++attempt) {
        const std::string tag = ".tmp-" + pid + "-" + std::to_string(gSerial.fetch_add(1));
        const std::string name = "." + base.substr(0, NAME_MAX - 1 - tag.size()) + tag;
        std::memcpy(temporary->name, name.c_str(), name.size() + 1);
        // Listed before it exists, so that a signal never leaves it behind.
        slot_ = publish(temporary.get());
        fd_ = ::openat(temporary->folder, temporary->name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0) break;
        const int error = errno;
        if (!withdraw(slot_, temporary.get())) {
            temporary.release();
            throw SceneError(cannotWrite(path_, "the program is ending"));
        }
        slot_ = -1;
        // Another program's file of the same name (another machine's run
        // on a shared folder): the next number.
        if (error != EEXIST || attempt == 100) {
            ::close(temporary->folder);
            throw SceneError(cannotWrite(path_, std::strerror(error)));
        }
    }
    temporary_ = std::move(temporary);
    if (gEnding.load()) {
        ::close(fd_);
        fd_ = -1;
        removeTemporary();
        throw SceneError(cannotWrite(path_, "the program is ending"));
    }
    if (replacing) {
        struct stat made {};
        if (::fstat(fd_, &made) == 0 && (made.st_uid != named.st_uid || made.st_gid != named.st_gid))
            (void)!::fchown(fd_, named.st_uid, named.st_gid);
        (void)!::fchmod(fd_, named.st_mode & 07777);
    }
}

CheckedFile::~CheckedFile() {
    if (fd_ >= 0) ::close(fd_);
    removeTemporary();
}

void CheckedFile::removeTemporary() {
    if (!temporary_) return;
    ::unlinkat(temporary_->folder, temporary_->name, 0);
    forgetTemporary();
}

void CheckedFile::forgetTemporary() {
    if (!temporary_) return;
    if (withdraw(slot_, temporary_.get())) {
        ::close(temporary_->folder);
        temporary_.reset();
    } else {
        temporary_.release();
    }
    slot_ = -1;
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
    if (!dataSeen_ && temporary_) {
        dataSeen_ = true;
        if (auto hook = gFirstData.load()) hook(path_, (path_.substr(0, nameStart(path_)) + temporary_->name).c_str());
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

void CheckedFile::finish() {
    if (stream_ && (!stream_->flush() || stream_->bad())) fail("the write failed");
    // On disk before it takes the name, as a database commits: a crash
    // after the rename never leaves the name to a file without its data.
    // (A file system that cannot sync, EINVAL, has nothing more to do.)
    if (failure_.empty() && !inPlace_ && ::fsync(fd_) != 0 && errno != EINVAL) failure_ = std::strerror(errno);
    if (::close(fd_) != 0 && failure_.empty()) failure_ = std::strerror(errno);
    fd_ = -1;
    if (failure_.empty() && temporary_) {
        if (gEnding.load()) failure_ = "the program is ending";
        else if (::renameat(temporary_->folder, temporary_->name, temporary_->folder,
                            path_.c_str() + nameStart(path_)) != 0)
            failure_ = std::strerror(errno);
    }
    if (!failure_.empty()) {
        removeTemporary();
        throw SceneError(cannotWrite(path_, failure_));
    }
    // The folder's entry on disk too; a folder that cannot be synced (some
    // file systems refuse) leaves the file whole all the same.
    if (temporary_ && temporary_->syncable) (void)::fsync(temporary_->folder);
    forgetTemporary();
}

void CheckedFile::removeTemporaryFiles() {
    gEnding.store(true);
    for (std::atomic<CheckedTemporary*>& slot : gLive)
        if (CheckedTemporary* file = slot.exchange(nullptr)) ::unlinkat(file->folder, file->name, 0);
}

void CheckedFile::setFirstDataHook(void (*hook)(const std::string&, const char*)) { gFirstData.store(hook); }

}  // namespace tqhost
