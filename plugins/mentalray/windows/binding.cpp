// The Windows builds of the shader libraries: the renderer hands its module
// over through miSetModuleHandle, and every renderer function the library
// calls is a thunk that finds its target there by name (mrbinding.h).
#ifdef _WIN32

#include <windows.h>

#include "mrbinding.h"

#ifndef TQ_LIBRARY_NAME
#define TQ_LIBRARY_NAME "shader library"
#endif

namespace {
void* findInModule(void* module, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}
}  // namespace

static mrbinding::Binding& rendererBinding() {
    static mrbinding::Binding binding(TQ_LIBRARY_NAME, findInModule);
    return binding;
}

extern "C" {
MR_RENDERER_THUNKS

__declspec(dllexport) void miSetModuleHandle(HMODULE module) { rendererBinding().setModule(module); }
}

#endif
