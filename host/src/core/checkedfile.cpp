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

namespace {

// The temporary files of the writes under way, read by a signal handler:
// lock-free slots, each the path of one file or null. Whoever takes a path
// out of its slot (its writer, or removeTemporaryFiles) owns it; a path that
// removeTemporaryFiles took is never freed, as the program is ending.
constexpr size_t kSlots = 1024;
std::atomic<char*> gLive[kSlots];
std::atomic<bool> gEnding{false};
std::atomic<unsigned> gSerial{0};
std::atomic<void (*)(const std::string&, const char*)> gFirstData{nullptr};
static_assert(std::atomic<char*>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the list of temporary files is read in a signal handler");

int publish(char* path) {
    for (size_t i = 0; i < kSlots; ++i) {
        char* none = nullptr;
        if (gLive[i].compare_exchange_strong(none, path)) return static_cast<int>(i);
    }
    return -1;  // more writes at once than slots: this one is not removed on a signal
}

// Whether the writer still owns `path` (taken back from its slot).
bool withdraw(int slot, char* path) {
    return slot < 0 || gLive[slot].compare_exchange_strong(path, nullptr);
}

std::string cannotWrite(const std::string& path, const std::string& why) {
    return "cannot write '" + shownPath(path) + "': " + why;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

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
    struct stat target {}, name {};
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
    const bool replacing = ::lstat(path_.c_str(), &name) == 0 && S_ISREG(name.st_mode);
    if (replacing && ::access(path_.c_str(), W_OK) != 0) throw SceneError(cannotWrite(path_, std::strerror(errno)));

    // ".NAME.tmp-PID-N" beside the file, within the longest name a folder takes.
    const size_t slash = path_.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path_.substr(0, slash + 1);
    const std::string base = path_.substr(folder.size());
    const std::string pid = std::to_string(::getpid());
    for (int attempt = 0;; ++attempt) {
        const std::string tag = ".tmp-" + pid + "-" + std::to_string(gSerial.fetch_add(1));
        const size_t room = NAME_MAX - 1 - tag.size();
        const std::string temporary = folder + "." + (base.size() > room ? base.substr(0, room) : base) + tag;
        temporary_.reset(new char[temporary.size() + 1]);
        std::memcpy(temporary_.get(), temporary.c_str(), temporary.size() + 1);
        // Listed before it exists, so that a signal never leaves it behind.
        slot_ = publish(temporary_.get());
        fd_ = ::open(temporary_.get(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        const int error = errno;
        if (fd_ >= 0) break;
        if (!withdraw(slot_, temporary_.get())) temporary_.release();
        slot_ = -1;
        temporary_.reset();
        // Another program's file of the same name (another machine's run
        // on a shared folder): the next number.
        if (error != EEXIST || attempt == 100) throw SceneError(cannotWrite(path_, std::strerror(error)));
    }
    if (gEnding.load()) {
        ::close(fd_);
        removeTemporary();
        throw SceneError(cannotWrite(path_, "the program is ending"));
    }
    if (replacing) {
        struct stat made {};
        if (::fstat(fd_, &made) == 0 && (made.st_uid != name.st_uid || made.st_gid != name.st_gid))
            (void)!::fchown(fd_, name.st_uid, name.st_gid);
        (void)!::fchmod(fd_, name.st_mode & 07777);
    }
}

CheckedFile::~CheckedFile() {
    if (fd_ >= 0) ::close(fd_);
    removeTemporary();
}

void CheckedFile::removeTemporary() {
    if (!temporary_) return;
    ::unlink(temporary_.get());
    // Taken by removeTemporaryFiles: the program is ending; never freed.
    if (!withdraw(slot_, temporary_.get())) temporary_.release();
    temporary_.reset();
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
        if (auto hook = gFirstData.load()) hook(path_, temporary_.get());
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
        else if (::rename(temporary_.get(), path_.c_str()) != 0) failure_ = std::strerror(errno);
    }
    if (!failure_.empty()) {
        removeTemporary();
        throw SceneError(cannotWrite(path_, failure_));
    }
    if (!temporary_) return;
    if (!withdraw(slot_, temporary_.get())) temporary_.release();
    temporary_.reset();
    slot_ = -1;
    // The folder's entry on disk too; a folder that cannot be synced (some
    // file systems refuse) leaves the file whole all the same.
    const size_t slash = path_.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path_.substr(0, slash);
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
}

void CheckedFile::removeTemporaryFiles() {
    gEnding.store(true);
    for (std::atomic<char*>& slot : gLive)
        if (char* path = slot.exchange(nullptr)) ::unlink(path);
}

void CheckedFile::setFirstDataHook(void (*hook)(const std::string&, const char*)) { gFirstData.store(hook); }

}  // namespace tqhost
