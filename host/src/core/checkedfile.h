// An output file whose every write, flush and close is checked: a full disk
// or a device that refuses data is an error naming the file, never a file
// reported written that is not.
//
// The data go to a new temporary file beside the file's name, which takes
// that name by a rename only once the data are whole, on disk and closed
// without error: the name always holds the older file or the whole new one,
// whatever fails, whatever runs beside it. A link at the name is replaced,
// not written through. A device or a pipe (/dev/null, /dev/full, a terminal,
// itself or through a link) keeps no file to lose and is written in place;
// so is where standard output or error goes, through that stream, as
// /dev/stdout names it.
#ifndef TQHOST_CHECKEDFILE_H
#define TQHOST_CHECKEDFILE_H

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "core/errors.h"

namespace tqhost {

struct CheckedTemporary;  // checkedfile.cpp

class TQHOST_API CheckedFile {
public:
    // Opens the temporary file (or the device); throws SceneError
    // "cannot write 'PATH': WHY" when it cannot.
    explicit CheckedFile(std::string path);
    // A file not finished: its temporary file is removed, the name left as
    // it was.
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
    // Flushes the data to disk, closes the file and gives it its name (then
    // flushes the folder, which makes the rename last); when any step
    // failed, removes it and throws SceneError "cannot write 'PATH': WHY".
    void finish();

    // For a program that ends on a signal, from its handler (async-signal-
    // safe): removes the temporary file of every write under way, and makes
    // every write that has not yet given its file a name fail without one.
    static void removeTemporaryFiles();
    // A test's hook: called once per temporary file, when it first holds
    // data, with the file's path and the temporary's (a test stops the
    // program there).
    static void setFirstDataHook(void (*hook)(const std::string& path, const char* temporary));

private:
    class Buffer;
    bool put(const void* data, size_t bytes, uint64_t* offset);
    void removeTemporary();
    // Gives up the temporary's record, kept for ever when
    // removeTemporaryFiles took it (the program is ending).
    void forgetTemporary();

    std::string path_;
    int fd_ = -1;
    bool inPlace_ = false;
    // The temporary file while it may exist (its folder and name), and its
    // slot in the list that removeTemporaryFiles reads (-1: none).
    std::unique_ptr<CheckedTemporary> temporary_;
    int slot_ = -1;
    bool dataSeen_ = false;
    uint64_t size_ = 0;
    std::string failure_;
    std::unique_ptr<Buffer> buffer_;
    std::unique_ptr<std::ostream> stream_;
};

}  // namespace tqhost

#endif
