// Output files: their names, their folder, the checks made before a render
// and the walk that writes a list of them.
#include "output/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>

#include "core/log.h"
#include "core/names.h"
#include "image/image.h"

namespace tqhost {

namespace {

namespace fs = std::filesystem;

// Whether a file can be made in directory `dir`: tried with a file of its
// own, which also finds read-only mounts and what permissions alone miss.
std::string cannotCreateIn(const fs::path& dir) {
    fs::path probe = dir / (".tqrender-probe-" + std::to_string(::getpid()));
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return std::strerror(errno);
    ::close(fd);
    ::unlink(probe.c_str());
    return {};
}

// The nearest of `p` and its parents that exists ("." for a relative path
// none of whose parts exists).
fs::path nearestExisting(fs::path p) {
    std::error_code ec;
    while (!p.empty() && !fs::exists(p, ec)) p = p.parent_path();
    return p.empty() ? fs::path(".") : p;
}

// A folder that holds files or will: an existing writable directory, or
// below the nearest existing part, which must be such a directory.
void checkFolder(const fs::path& folder, const std::string& what) {
    fs::path existing = nearestExisting(folder);
    std::error_code ec;
    if (!fs::is_directory(existing, ec))
        throw SceneError(what + ": '" + shownPath(existing.string()) + "' is a file, not a directory");
    std::string why = cannotCreateIn(existing);
    if (!why.empty())
        throw SceneError(what + ": cannot write in '" + shownPath(existing.string()) + "': " + why);
}

}  // namespace

std::string outputNameProblem(const std::string& file) {
    std::string problem = nameProblem(file);
    if (!problem.empty()) return problem;
    fs::path f(file);
    bool outside = f.is_absolute();
    for (const fs::path& part : f) outside = outside || part == "..";
    if (outside) return "must be a relative path inside the output directory";
    // "sub/" and "sub/." name a folder: nothing could be written there.
    fs::path last = f.filename();
    if (last.empty() || last == ".") return "names a folder, not a file";
    return "";
}

std::string lowerExtension(const std::string& file) {
    std::string ext = fs::path(file).extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

bool isImageFileName(const std::string& file) { return isImageFormat(imageFormatOf(file)); }

void checkOutputDirectory(const std::string& dir) {
    std::string problem = nameProblem(dir);
    if (!problem.empty()) throw SceneError("the output directory '" + shownPath(dir) + "' " + problem);
    checkFolder(dir, "output directory '" + shownPath(dir) + "'");
}

void checkOutputFile(const std::string& dir, const std::string& file) {
    fs::path target = fs::path(dir) / file;
    std::error_code ec;
    // A part longer than the file system takes fails only when written.
    long longest = ::pathconf(nearestExisting(target).c_str(), _PC_NAME_MAX);
    if (longest <= 0) longest = NAME_MAX;
    if (target.native().size() >= PATH_MAX)
        throw SceneError("cannot write '" + shownPath(target.string()) + "': the path is " +
                         std::to_string(target.native().size()) + " bytes, longer than the system allows (" +
                         std::to_string(PATH_MAX - 1) + ")");
    for (const fs::path& part : target)
        if (part.native().size() > static_cast<size_t>(longest))
            throw SceneError("cannot write '" + shownPath(target.string()) + "': the name '" +
                             shownName(part.native()) + "' is longer than the file system allows (" +
                             std::to_string(longest) + " bytes)");
    if (fs::is_directory(target, ec))
        throw SceneError("cannot write '" + shownPath(target.string()) + "': it is a directory");
    // A file that may not be written is refused; a link at the name is
    // replaced unless it names a device (see CheckedFile).
    struct stat named {}, linked {};
    const bool exists = ::lstat(target.c_str(), &named) == 0;
    const bool replaced =
        exists && S_ISLNK(named.st_mode) && (::stat(target.c_str(), &linked) != 0 || S_ISREG(linked.st_mode));
    if (exists && !replaced && ::access(target.c_str(), W_OK) != 0)
        throw SceneError("cannot write '" + shownPath(target.string()) + "': " + std::strerror(errno));
    checkFolder(target.parent_path(), "cannot write '" + shownPath(target.string()) + "'");
}

void InputFiles::add(const std::string& path, const std::string& what) {
    struct stat st {};
    File f{::stat(path.c_str(), &st) == 0, 0, 0, {}, what};
    std::error_code ec;
    if (f.exists) f.device = st.st_dev, f.inode = st.st_ino;
    else f.resolved = fs::weakly_canonical(fs::absolute(path, ec), ec).string();
    files_.push_back(std::move(f));
}

const std::string* InputFiles::find(const std::string& path) const {
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    std::string resolved;
    for (const File& f : files_) {
        if (exists != f.exists) continue;
        if (exists && f.device == st.st_dev && f.inode == st.st_ino) return &f.what;
        if (exists) continue;
        std::error_code ec;
        if (resolved.empty()) resolved = fs::weakly_canonical(fs::absolute(path, ec), ec).string();
        if (resolved == f.resolved) return &f.what;
    }
    return nullptr;
}

namespace {

// The file that `path` names, as the folders on disk know it: the device
// and inode of its nearest existing folder, and the rest of the path.
std::string entryOf(const fs::path& path) {
    fs::path rest = path.filename();
    for (fs::path folder = path.parent_path();; rest = folder.filename() / rest, folder = folder.parent_path()) {
        struct stat st {};
        if (::stat(folder.empty() ? "." : folder.c_str(), &st) == 0)
            return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + "/" + rest.string();
        if (folder.empty() || folder == folder.root_path()) return path.string();
    }
}

std::string twice(const std::string& file, const std::string& first, const std::string& what) {
    return "the file '" + shownName(file) + "' is written " +
           (first == what ? "twice by " + what : "by " + first + " and by " + what) + ": one would overwrite the other";
}

}  // namespace

void OutputNames::add(const std::string& file, const std::string& what) {
    fs::path name = fs::path(file).lexically_normal();
    auto done = seen_.emplace(name.string(), what);
    if (!done.second) throw SceneError(twice(file, done.first->second, what));
    // A file cannot also be the folder of another ("a" and "a/b.png").
    auto folder = folders_.find(name.string());
    if (folder != folders_.end())
        throw SceneError(what + ": the file '" + shownName(file) + "' is a folder of the file written by " +
                         folder->second);
    for (fs::path up = name.parent_path(); !up.empty(); up = up.parent_path()) {
        auto owner = seen_.find(up.string());
        if (owner != seen_.end())
            throw SceneError(what + ": the folder '" + shownName(up.string()) + "' of '" + shownName(name.string()) +
                             "' is the file written by " + owner->second);
        folders_.emplace(up.string(), what);
    }
    if (dir_.empty()) return;
    const fs::path path = fs::path(dir_) / name;
    if (const std::string* input = inputs_.find(path.string()))
        throw SceneError(what + ": the file '" + shownPath(path.string()) + "' is " + *input +
                         ", which the run reads: the output would overwrite it");
    // Another spelling through a folder that is a link.
    auto entry = entries_.emplace(entryOf(path), std::make_pair(file, what));
    if (!entry.second)
        throw SceneError("the file '" + shownName(file) + "' is the file '" + shownName(entry.first->second.first) +
                         "' (through a folder that is a link), written by " + entry.first->second.second +
                         " and by " + what + ": one would overwrite the other");
}

void makeOutputFolder(const std::string& dir, const std::string& file) {
    fs::path folder = (fs::path(dir) / file).parent_path();
    std::error_code ec;
    if (!folder.empty() && !fs::is_directory(folder, ec)) {
        fs::create_directories(folder, ec);
        if (ec) throw SceneError("cannot make the directory '" + shownPath(folder.string()) + "': " + ec.message());
    }
}

std::string outputPath(const std::string& dir, const std::string& file) {
    std::string problem = outputNameProblem(file);
    if (!problem.empty()) throw SceneError("the file " + problem);
    return (fs::path(dir) / file).string();
}

void writeFile(Log& log, WriteReport& report, const std::string& dir, const std::string& file, const std::string& what,
               const std::function<void(const std::string& path)>& write) {
    const auto start = std::chrono::steady_clock::now();
    try {
        std::string path = outputPath(dir, file);
        makeOutputFolder(dir, file);
        write(path);
        report.written.push_back(path);
    } catch (const std::exception& e) {
        failed(log, report, what + ": " + e.what());
    }
    report.times.push_back({file, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()});
}

void failed(Log& log, WriteReport& report, const std::string& failure) {
    log.write(Level::Host, failure);
    report.failures.push_back(failure);
}

}  // namespace tqhost
