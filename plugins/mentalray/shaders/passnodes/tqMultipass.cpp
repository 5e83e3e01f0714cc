// Shared set-up of the multipass geometry shaders.
#include "tqMultipass.h"

#include <cstdio>
#include <cstring>

namespace {

// Row k holds the "+" and "-" type strings of codes k and 100 + k; frameBufferType picks the
// column.
const char* const kTypes[23][2] = {
    {"+rgba", "-rgba"},       {"+rgba_16", "-rgba_16"}, {"+rgb", "-rgb"},       {"+rgb_16", "-rgb_16"},
    {"+a", "-a"},             {"+a_16", "-a_16"},       {"+s", "-s"},           {"+s_16", "-s_16"},
    {"+vta", "-vta"},         {"+vts", "-vts"},         {"+z", "-z"},           {"+n", "-n"},
    {"+tag", "-tag"},         {"+rgba_fp", "-rgba_fp"}, {"+m", "-m"},           {"+tag", "-tag"},
    {"+rgb_fp", "-rgb_fp"},   {"+cov", "-cov"},         {"+rgbe", "-rgbe"},     {"+a_fp", "-a_fp"},
    {"+s_fp", "-s_fp"},       {"+rgba_h", "-rgba_h"},   {"+rgb_h", "-rgb_h"}};

// The four standard outputs by kind 1 to 4.
struct Standard {
    // interpolated or notInterpolated is chosen by the output's interpolate parameter.
    const char* interpolated;
    const char* notInterpolated;
    // format goes to the output statement as is; disabling and adding are log texts, and adding
    // takes the file name through its %s.
    const char* format;
    const char* disabling;
    const char* adding;
};
// Indexed by kind − 1. For example, kind 2 gives "+n" or "-n" with format "nt".
const Standard kStandard[4] = {
    {"+z", "-z", "zt", "tqMultipassGeometry    - disabling Depth frame buffer\n",
     "tqMultipassGeometry    - adding Depth frame buffer output   : %s\n"},
    {"+n", "-n", "nt", "tqMultipassGeometry    - disabling Normals frame buffer\n",
     "tqMultipassGeometry    - adding Normals frame buffer output : %s\n"},
    {"+m", "-m", "mt", "tqMultipassGeometry    - disabling Motion Vector frame buffer\n",
     "tqMultipassGeometry    - adding Motion frame buffer output  : %s\n"},
    {"+tag", "-tag", "tt", "tqMultipassGeometry    - disabling Object Tag frame buffer\n",
     "tqMultipassGeometry    - adding Object Tag frame buffer output : %s\n"}};

// Appends an output statement of an identified type list to the camera.
void appendOutput(miState* state, char* typeList, const char* format, const char* fileName) {
    // The type list is parsed into an output mask and interpolation flags. An output statement is
    // then built from them and the file name, and linked onto the end of the camera's output list.
    miOutputMask types = 0, interpolation = 0;
    mi_api_output_type_identify(&types, &interpolation, typeList);
    // format and fileName are copied into renderer memory because the output statement keeps them;
    // the caller's strings may be temporary.
    miTag output = mi_api_output_file_def(types, interpolation, handOver(format), handOver(fileName));
    state->camera->outputList = mi_api_function_append(state->camera->outputList, output);
}

}  // namespace

// Allocated through the renderer's memory functions, tagged with this file and line.
char* handOver(const char* text) { return mi_mem_int_strdup(__FILE__, __LINE__, text); }

int checkedCount(const char* name, const char* array, int start, int count) {
    // No elements means 0 with no warning, even when start is negative.
    if (count <= 0) return 0;
    if (start < 0) {
        // For example, start -1 with count 3 warns and gives 0, so that no element before the
        // record is read.
        mi_warning("%s - start index %d of %s is negative, the array is taken as empty\n", name, start, array);
        return 0;
    }
    return count;
}

const char* frameBufferType(int code) {
    // Codes 0 to 22 give the "+" form and 100 to 122 the "-" form. For example, 5 gives "+a_16",
    // 105 gives "-a_16", and any other code falls back to row 13, "+rgba_fp".
    if (code >= 0 && code <= 22) return kTypes[code][0];
    if (code >= 100 && code <= 122) return kTypes[code - 100][1];
    return kTypes[13][0];
}

bool getFileFormat(const std::string& fileName, std::string& format) {
    const size_t n = fileName.size();
    // Names shorter than three characters are refused.
    if (n < 3) return false;
    // i is decremented before use, so the scan starts at n − 2: a trailing dot is never taken and
    // index 0 is still checked. For example, "img.exr" finds the dot at 3 and gives "exr"; "abc."
    // gives false.
    for (size_t i = n - 1; i-- > 0;)
        if (fileName[i] == '.') {
            format = fileName.substr(i + 1);
            return true;
        }
    return false;
}

std::string replaceFrameNumber(const std::string& fileName, int frame) {
    // A frame of 0 or less leaves the name unchanged, '#' characters included.
    if (frame <= 0) return fileName;
    std::string out;
    size_t i = 0;
    while (i < fileName.size()) {
        if (fileName[i] != '#') {
            out += fileName[i++];
            continue;
        }
        size_t run = 0;
        while (i + run < fileName.size() && fileName[i + run] == '#') ++run;
        char digits[32];
        // A run longer than any number pads with zeros to its full length.
        std::snprintf(digits, sizeof digits, "%d", frame);
        size_t length = std::strlen(digits);
        // A number longer than the run is not cut. For example, "##" with frame 123 gives "123".
        if (run > length) out.append(run - length, '0');
        out += digits;
        i += run;
    }
    return out;
}

std::string userTypeEntry(const char* type, int buffer) {
    // type[0] is the sign of the type string, so the type must not be empty.
    return std::string(",") + type[0] + "fb" + std::to_string(buffer);
}

void addOutputFB(miState* state, int buffer, const char* type) {
    // Declares frame buffer number buffer with this type on the options. The type string is handed
    // over because the options keep it.
    mi_api_framebuffer(state->options, buffer, handOver(type));
}

void addUserOutputFile(miState* state, int buffer, const char* format, const char* fileName) {
    // "fb", every digit of the number and the terminator.
    const size_t size = 16;
    char* typeList = static_cast<char*>(mi_mem_int_allocate(__FILE__, __LINE__, size));
    // For example, buffer 3 gives the type list "fb3".
    if (typeList) std::snprintf(typeList, size, "fb%d", buffer);
    appendOutput(state, typeList, format, fileName);
}

void addStandardOutputFile(miState* state, const char* typeList, const char* format, const char* fileName) {
    // The type list is copied into renderer memory like every list given to appendOutput, because
    // appendOutput takes a writable list, as addUserOutputFile builds.
    appendOutput(state, handOver(typeList), format, fileName);
}

int addUserFrameBuffer(miState* state, int buffer, miTag* fileNameParam, miInteger* typeParam, int frame) {
    // A missing name parameter pins nothing and reads as empty, disabling the buffer.
    tq::Pinned name(fileNameParam ? tq::eval(state, fileNameParam) : miNULLTAG);
    if (!*name.text()) {
        mi_info("tqMultipassGeometry    - disabling frame buffer %2d\n", buffer);
        return 0;
    }
    // A missing type parameter takes code 13.
    const char* type = frameBufferType(typeParam ? tq::eval(state, typeParam) : 13);
    // The buffer is declared before its name is parsed. When no format is found, it stays declared
    // without an output file and 1 is returned.
    addOutputFB(state, buffer, type);
    std::string work = name.text();
    // For example, "beauty.####.exr" at frame 12 becomes "beauty.0012.exr", whose format is then
    // "exr".
    if (frame > 0) work = replaceFrameNumber(work, frame);
    std::string format;
    if (!getFileFormat(work, format)) {
        mi_warning("tqMultipassGeometry    - Unable to parse output file format for frame buffer %2d.\n", buffer);
        return 1;
    }
    addUserOutputFile(state, buffer, format.c_str(), work.c_str());
    mi_info("tqMultipassGeometry    - adding frame buffer %2d output.\n", buffer);
    mi_info("tqMultipassGeometry    -        frame buffer type        : %s\n", type);
    mi_info("tqMultipassGeometry    -        frame buffer file name   : %s\n", work.c_str());
    mi_info("tqMultipassGeometry    -        frame buffer file format : %s\n", format.c_str());
    return 0;
}

int addStandardFrameBuffer(miState* state, int kind, miTag* fileNameParam, miBoolean* interpolateParam, int frame) {
    // Kinds outside 1 to 4 fail with 1 before any parameter is evaluated.
    if (kind < 1 || kind > 4) return 1;
    const Standard& s = kStandard[kind - 1];
    const char* type = tq::eval(state, interpolateParam) ? s.interpolated : s.notInterpolated;
    tq::Pinned name(tq::eval(state, fileNameParam));
    if (!*name.text()) {
        mi_info("%s", s.disabling);
        return 0;
    }
    std::string work = name.text();
    if (frame > 0) work = replaceFrameNumber(work, frame);
    // Standard outputs declare no frame buffer and parse no format; the format comes from the
    // table.
    addStandardOutputFile(state, type, s.format, work.c_str());
    mi_info(s.adding, work.c_str());
    return 0;
}

// Names and sets one parameter of the function call being built, so it is called between
// mi_api_function_call and its end, as addLens does. It returns 1 on success, or 0 after a
// warning.
int setShaderParameterBoolean(const char* caller, const char* function, const char* shader, const char* parameter,
                              int value) {
    if (!mi_api_parameter_name(handOver(parameter))) {
        mi_warning("%s - %s - error creating parameter %s for shader %s\n", caller, function, parameter, shader);
        return 0;
    }
    // The value is passed as a 4-byte int.
    int size = 4;
    if (!mi_api_parameter_value(paramTypeBoolean, &value, nullptr, &size)) {
        mi_warning("%s - %s - error setting value %d for parameter %s for shader %s\n", caller, function, value,
                   parameter, shader);
        return 0;
    }
    return 1;
}

// The array parameter is opened by push, grows one element at a time, and is closed by pop. An
// empty vector yields an empty array.
int setShaderParameterBooleanArray(const char* caller, const char* function, const char* shader,
                                   const char* parameter, std::vector<int> values) {
    if (!mi_api_parameter_name(handOver(parameter))) {
        mi_warning("%s - %s - error creating parameter %s for shader %s\n", caller, function, parameter, shader);
        return 0;
    }
    if (!mi_api_parameter_push(miTRUE)) {
        mi_warning("%s - %s - error creating pushing array parameter %s for shader %s\n", caller, function, parameter,
                   shader);
        return 0;
    }
    for (size_t i = 0; i < values.size(); ++i) {
        if (!mi_api_new_array_element()) {
            mi_warning("%s - %s - error creating creating space for new array element %d in parameter %s for shader "
                       "%s\n",
                       caller, function, static_cast<int>(i), parameter, shader);
            return 0;
        }
        int size = 4;
        if (!mi_api_parameter_value(paramTypeBoolean, &values[i], nullptr, &size)) {
            mi_warning("%s - %s - error setting value %d for parameter %s for shader %s\n", caller, function, values[i],
                       parameter, shader);
            return 0;
        }
    }
    if (!mi_api_parameter_pop()) {
        mi_warning("%s - %s - error creating popping array parameter %s for shader %s\n", caller, function, parameter,
                   shader);
        return 0;
    }
    return 1;
}

namespace {

// The lens call around its parameters: created, set, finished and appended.
template <class SetParameters>
void addLens(miState* state, const char* caller, const char* lensShader, SetParameters setParameters) {
    // The call is opened, its parameters set, then finished into a tag. A null tag or a failed
    // opening leaves the camera's lens list unchanged.
    mi_info("%s - adding lens shader : %s - begin\n", caller, lensShader);
    if (!mi_api_function_call(handOver(lensShader))) {
        mi_warning("%s - addLensShader - error creating function for shader : %s\n", caller, lensShader);
        return;
    }
    // A parameter that could not be set has had its warning; the call goes on.
    setParameters();
    miTag lens = mi_api_function_call_end(miNULLTAG);
    if (lens == miNULLTAG) {
        mi_warning("%s - addLensShader - error finishing creation of function for shader : %s\n", caller, lensShader);
        return;
    }
    // The new lens is appended after any lenses already on the camera.
    state->camera->lensList = mi_api_function_append(state->camera->lensList, lens);
}

}  // namespace

void addMultipassLensShader(miState* state, const char* caller, const char* lensShader,
                            const _frameBuffersEnable& enable) {
    // The multipass lens takes one flag and one boolean array holding one entry per user frame
    // buffer.
    addLens(state, caller, lensShader, [&] {
        setShaderParameterBoolean(caller, "addLensShader", lensShader, "userFrameBuffersEnable",
                                  enable.userFrameBuffersEnable);
        setShaderParameterBooleanArray(caller, "addLensShader", lensShader, "fbEnable", enable.fbEnable);
    });
}

void addMultipassLens8Shader(miState* state, const char* caller, const char* lensShader,
                             const _frameBuffersEnable8& enable) {
    // This lens variant takes eight separately named booleans rather than an array.
    static const char* const names[8] = {"fb0Enable", "fb1Enable", "fb2Enable", "fb3Enable",
                                         "fb4Enable", "fb5Enable", "fb6Enable", "fb7Enable"};
    addLens(state, caller, lensShader, [&] {
        setShaderParameterBoolean(caller, "addLensShader", lensShader, "userFrameBuffersEnable",
                                  enable.userFrameBuffersEnable);
        // Each flag is set on its own, so one failure is warned about without stopping the rest.
        for (int k = 0; k < 8; ++k)
            setShaderParameterBoolean(caller, "addLensShader", lensShader, names[k], enable.fbEnable[k]);
    });
}
