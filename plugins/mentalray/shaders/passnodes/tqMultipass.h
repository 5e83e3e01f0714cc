// Shared set-up of the multipass geometry shaders: frame-buffer type codes,
// output formats and frame numbers in file names, user frame buffers and
// standard outputs with their output statements, and the lens shader that
// they append to the camera. These run only inside a set-up shader's init.
#ifndef TQ_PASSNODES_TQMULTIPASS_H
#define TQ_PASSNODES_TQMULTIPASS_H

#include <string>
#include <vector>

#include "mrshader.h"

namespace tq {

// One evaluation of a parameter, copied out at once.
template <class T>
inline T eval(miState* state, T* parameter) {
    return *static_cast<T*>(mi_eval(state, parameter));
}

// A string record pinned for the life of a scope. A tag that is zero or
// names no string record (none at all, or another kind, whose bytes are no
// text) pins nothing and reads as the empty text; only what was pinned is
// unpinned.
class Pinned {
public:
    explicit Pinned(miTag tag)
        : tag_(tag), data_(tag != miNULLTAG && mi_db_type(tag) == dbTypeString ? mi_db_access(tag) : nullptr) {}
    ~Pinned() {
        if (data_) mi_db_unpin(tag_);
    }
    Pinned(const Pinned&) = delete;
    Pinned& operator=(const Pinned&) = delete;
    // The string of a string record; empty for a zero tag.
    const char* text() const { return data_ ? static_cast<const char*>(data_) : ""; }

private:
    miTag tag_;
    void* data_;
};

}  // namespace tq

// Enable flags handed to the lens insertion.
struct _frameBuffersEnable {
    int userFrameBuffersEnable = 0;
    std::vector<int> fbEnable;
};

struct _frameBuffersEnable8 {
    int userFrameBuffersEnable = 0;
    int fbEnable[8] = {0, 0, 0, 0, 0, 0, 0, 0};
};

// The type string of a frame-buffer type code.
const char* frameBufferType(int code);

// The format behind the last dot of a name that is not its final character;
// false when there is none.
bool getFileFormat(const std::string& fileName, std::string& format);

// Every run of N "#" replaced by the frame number, zero-padded to N digits.
std::string replaceFrameNumber(const std::string& fileName, int frame);

// A copy in renderer memory for the renderer to take over.
char* handOver(const char* text);

// An array's element count to read; a negative start with elements is taken
// as an empty array (with a warning naming the shader and array), so that
// nothing before the record is read.
int checkedCount(const char* name, const char* array, int start, int count);

// The entry of user frame buffer k in a type list: a comma, the sign of its
// type string, "fb" and k (",-fb3").
std::string userTypeEntry(const char* type, int buffer);

void addOutputFB(miState* state, int buffer, const char* type);
void addUserOutputFile(miState* state, int buffer, const char* format, const char* fileName);
void addStandardOutputFile(miState* state, const char* typeList, const char* format, const char* fileName);

// 0 on success or when disabled, 1 on failure. A null parameter address
// stands for an element the scene did not give: a missing name disables the
// buffer, a missing type is code 13.
int addUserFrameBuffer(miState* state, int buffer, miTag* fileName, miInteger* type, int frame);
int addStandardFrameBuffer(miState* state, int kind, miTag* fileName, miBoolean* interpolate, int frame);

int setShaderParameterBoolean(const char* caller, const char* function, const char* shader, const char* parameter,
                              int value);
int setShaderParameterBooleanArray(const char* caller, const char* function, const char* shader,
                                   const char* parameter, std::vector<int> values);
void addMultipassLensShader(miState* state, const char* caller, const char* lensShader,
                            const _frameBuffersEnable& enable);
void addMultipassLens8Shader(miState* state, const char* caller, const char* lensShader,
                             const _frameBuffersEnable8& enable);

#endif
