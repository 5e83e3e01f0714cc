// Output files of a render: the names they may take, relative to the output
// directory; the checks made before a render, so that a render is not wasted
// on files that cannot be written; and the walk that writes them one by one.
#ifndef TQHOST_FILES_H
#define TQHOST_FILES_H

#include <functional>
#include <map>
#include <utility>
#include <string>
#include <vector>

#include "core/errors.h"

namespace tqhost {

class Log;

// What is wrong with the name of an output file, relative to the output
// directory, to follow the name in a message (see nameProblem): empty when
// nothing. Only a ".." path component leaves the directory; "a..b.png" is a
// name like any other. A name ending in "/" or "/." names a folder and is
// refused.
TQHOST_API std::string outputNameProblem(const std::string& file);
// A .png, .exr, .tif or .tiff name, letter case aside.
TQHOST_API bool isImageFileName(const std::string& file);
// The extension of `file` in lower case (".exr"), or empty.
TQHOST_API std::string lowerExtension(const std::string& file);
// A file of an output statement or pass definition in `dir`: a name that
// passes outputNameProblem, else SceneError.
TQHOST_API std::string outputPath(const std::string& dir, const std::string& file);

// Checks before a render; each throws SceneError saying why. The output
// directory need not exist: it is made when the files are written.
TQHOST_API void checkOutputDirectory(const std::string& dir);
// `file` (a name that passes outputNameProblem) in `dir`: not a directory,
// no part of its path longer than the file system allows, and its folder a
// writable directory or one that can be made.
TQHOST_API void checkOutputFile(const std::string& dir, const std::string& file);
// The files a run reads (the scene file, declarations, libraries, textures,
// the pass files that merges read), each known as the same file on disk is:
// by its device and inode, so that another spelling of its path, a hard
// link or a link to it is it too; by its resolved path where it does not
// exist. A stat of each when added.
class TQHOST_API InputFiles {
public:
    // `what` names the file in messages: "the texture file 'sky.png'
    // (textures[0].file)".
    void add(const std::string& path, const std::string& what);
    // What `path` is, when it is one of the files (a stat); else null.
    const std::string* find(const std::string& path) const;

private:
    struct File {
        bool exists;
        unsigned long long device, inode;
        std::string resolved, what;  // resolved only where it does not exist
    };
    std::vector<File> files_;
};

// The files of one render, each named once: a file named again (the same
// path once normalised: "a.png" and "./a.png"; with the output directory, the
// same name in the same folder on disk, reached through a link) is refused,
// naming both writers, as one would overwrite the other; so is a file that
// is the folder of another ("a" and "a/b.png"), and, with the output
// directory, a file that the run reads (`inputs`), naming what it is.
class TQHOST_API OutputNames {
public:
    OutputNames() = default;
    OutputNames(std::string dir, InputFiles inputs) : dir_(std::move(dir)), inputs_(std::move(inputs)) {}
    // `what` names who writes the file in messages ("output[1]", "instance
    // 'passes' (outputFileName)").
    void add(const std::string& file, const std::string& what);

private:
    std::string dir_;
    InputFiles inputs_;
    std::map<std::string, std::string> seen_;
    std::map<std::string, std::string> folders_;  // every folder of a file seen: its first use
    // Each file by the device and inode of its nearest existing folder and
    // the path from there: its name and writer.
    std::map<std::string, std::pair<std::string, std::string>> entries_;
};

// Makes the output directory and the folder of `file` in it.
TQHOST_API void makeOutputFolder(const std::string& dir, const std::string& file);

// The files a render wrote, and a message for each one it could not.
struct WriteReport {
    std::vector<std::string> written;   // paths
    std::vector<std::string> failures;  // "WHAT: why"
    // Every file tried, written or not, with the seconds it took.
    struct Time {
        std::string file;
        double seconds;
    };
    std::vector<Time> times;
};

// Writes `file` in `dir` (its folder made first) through `write`, which is
// given the path. A failure is a host error "WHAT: why" in the log and the
// report, and the walk goes on with the next file.
// A file not written: "WHAT: why" in the log, as a host error, and the report.
TQHOST_API void failed(Log& log, WriteReport& report, const std::string& failure);
TQHOST_API void writeFile(Log& log, WriteReport& report, const std::string& dir, const std::string& file,
                          const std::string& what, const std::function<void(const std::string& path)>& write);

}  // namespace tqhost

#endif
