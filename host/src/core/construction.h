// Scene construction by shaders at set-up (the mi_api_* calls): shader calls
// with parameters set by name, arrays included; lists of tags; user frame
// buffers of the options; output statements; pass save and merge definitions
// with their data lists. It runs while instances initialise, on the
// initialising thread. This is what the calls build; the renderer functions
// themselves (api/construction.cpp) make the shader instances.
//
// Strings handed to a construction call belong to the renderer from then on:
// the host copies and releases them. A string that is not live renderer
// memory (handed over twice, or already released) is an error of the memory
// ledger and fails the call.
#ifndef TQHOST_CONSTRUCTION_H
#define TQHOST_CONSTRUCTION_H

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "mrshader.h"
#include "core/dbtypes.h"
#include "core/errors.h"

// A data list of the renderer: the texts handed over, in order.
struct miDlist {
    int type = 0;
    std::vector<std::string> items;
};

namespace tqhost {

class Database;
class Instance;
class Log;
class MemoryLedger;

// Frame-buffer type names by type code 0 to 22, without the sign.
TQHOST_API const std::vector<std::string>& frameBufferTypeNames();
// Type code of a name ("rgba_fp" gives 13), or -1. "tag" gives 12.
TQHOST_API int frameBufferTypeCode(const std::string& name);
// Parses a comma-separated type list ("+rgba_fp,+fb0,-z") into the masks of
// mrshader.h; a name without a sign counts as "+". False for an unknown name
// or a user buffer beyond fb31, naming it in `bad`.
TQHOST_API bool parseTypeList(const std::string& list, miOutputMask& types, miOutputMask& interpolation,
                              std::string& bad);

// Who defined a file: the instance whose init or set-up call made the
// definition (none when no instance was running) and, where one holds the
// file's name, its string parameter ("outputFileName", "fbFileName[1]").
struct Definer {
    std::string instance, parameter;
    // "instance 'passes' (outputFileName)", "instance 'passes'", or empty.
    std::string text() const;
};

struct OutputStatement {
    miOutputMask types = 0, interpolation = 0;
    std::string format, file;
    Definer by;
};

// A pass save definition (the render's buffers into `file`) or a merge
// definition (the `inputs` merged by `function` into `file`).
struct PassDefinition {
    bool merge = false;
    miOutputMask types = 0, interpolation = 0;
    std::string file;
    std::vector<std::string> inputs;
    miTag function = miNULLTAG;
    Definer by;
};

// A statement or pass definition as messages name it: its file, and who
// defined it where that is known ("output statement (format 'exr', file
// 'x.exr') of instance 'passes' (outputFileName)").
TQHOST_API std::string nameOf(const OutputStatement& statement);
TQHOST_API std::string nameOf(const PassDefinition& definition);
// Who writes its file, for a message that names several writers of one
// file: the instance and parameter, else the definition's name.
template <class Definition>
std::string writerOf(const Definition& d) {
    return d.by.instance.empty() ? nameOf(d) : d.by.text();
}

struct UserFrameBuffer {
    int code = 13;  // type code, 0 to 22
    bool interpolated = true;
};

// A shader call as its parameters were given: arrays with their element
// counts, then the values by parameter path.
struct ShaderCall {
    struct Value {
        std::string path;
        int type;                       // paramType*
        std::vector<unsigned char> bytes;
        std::string text;               // paramTypeString
    };
    std::string shader;
    std::string instanceName;  // "shader#N", N counting the calls finished
    std::vector<std::pair<std::string, int>> arrays;  // path and element count, as popped
    std::vector<Value> values;
};

class TQHOST_API Construction {
public:
    Construction(Database& db, MemoryLedger& memory, Log& log) : db_(db), memory_(memory), log_(log) {}
    Construction(const Construction&) = delete;
    Construction& operator=(const Construction&) = delete;

    // What was built.
    std::vector<miTag> list(miTag head) const;  // a list's tags in order
    Instance* function(miTag tag) const;        // a shader call's instance, or null
    const OutputStatement* output(miTag tag) const;
    std::map<int, UserFrameBuffer> frameBuffers() const;
    const PassDefinition* pass(miTag tag) const;
    // The tag of a shader call for an instance (made once per instance), or
    // with `another` a further call of it (a list holds a tag once: an
    // instance listed twice is two calls).
    miTag functionTag(Instance& instance, bool another = false);
    // Appends to a list as mi_api_function_append does, for the host's own lists.
    miTag append(miTag list, miTag item);

    // Test aids: every call as "function argument..." in order, and a call of
    // a named function, the next one after `after` others, failing as the
    // renderer's would (0, false, or the list unchanged).
    std::vector<std::string> calls() const;
    void failNext(const std::string& function, int after = 0);

    // The calls. `declared` tells whether a shader has a declaration;
    // `build` makes the instance of a finished call (throwing SceneError
    // when it cannot); `by` is the instance running, whose definitions the
    // files are.
    miBoolean functionCall(char* name, const std::function<bool(const std::string&)>& declared);
    miBoolean parameterName(char* name);
    miBoolean parameterValue(int type, const void* value, const int* size);
    miBoolean parameterPush(miBoolean isArray);
    miBoolean parameterPop();
    miBoolean newArrayElement();
    miTag functionCallEnd(miTag replaced, const std::function<Instance&(const ShaderCall&)>& build);
    miTag functionAppend(miTag list, miTag function);
    miBoolean frameBuffer(miOptions* options, int index, char* type);
    miBoolean outputTypeIdentify(miOutputMask* types, miOutputMask* interpolation, char* list);
    miTag outputFileDef(miOutputMask types, miOutputMask interpolation, char* format, char* file,
                        const Instance* by = nullptr);
    miDlist* dlistCreate(int type);
    miBoolean dlistAdd(miDlist* list, void* element);
    miTag passSaveDef(miOutputMask types, miOutputMask interpolation, int reserved, char* file,
                      const Instance* by = nullptr);
    miTag passMergeDef(miOutputMask types, miOutputMask interpolation, int reserved, miDlist* inputs, char* output,
                       miTag function, const Instance* by = nullptr);

private:
    struct Frame {
        std::string base;  // path of the array or structure, "" at the top
        bool array = false;
        int count = 0;
        std::string name;  // the parameter named last in a structure frame
    };

    // Records a call (under the lock) and tells whether it is made to fail.
    bool called(const char* function);
    bool called(const char* function, const std::string& arguments);
    miTag appendLocked(miTag list, miTag item);
    miTag functionTagLocked(Instance& instance, bool another = false);
    bool take(char* text, const char* function, std::string& out);
    bool knownList(const miDlist* list) const;
    void hostError(const std::string& text);
    std::string currentPath() const;

    Database& db_;
    MemoryLedger& memory_;
    Log& log_;
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<std::pair<std::string, int>> failNext_;
    bool building_ = false;
    ShaderCall call_;
    std::vector<Frame> frames_;
    std::map<miTag, miTag> next_;
    std::map<miTag, Instance*> functions_;
    std::map<const Instance*, miTag> tagOf_;
    std::map<miTag, OutputStatement> outputs_;
    std::map<int, UserFrameBuffer> frameBuffers_;
    std::map<miTag, PassDefinition> passes_;
    std::vector<std::unique_ptr<miDlist>> lists_;  // every data list made, until the world ends
    int made_ = 0;
};

}  // namespace tqhost

#endif
