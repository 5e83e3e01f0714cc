// Output statements, written after the render in list order: colour and
// user frame buffers through the image library in the statement's format
// ("exr", "tif", "png", ...) at the precision of their type where the format
// holds it; depth, normals, motion and tags ("zt", "nt", "mt", "tt") in the
// raw format (raw.h). A statement of several types is one file: the colour
// as R, G, B, A and user buffer k as the layer "fb<k>" ("fb<k>.R", ...); EXR
// keeps each channel at its own type's precision, other formats the widest.
// 8- and 16-bit types hold their steps' values (clamped to [0, 1]) in any
// file.
#ifndef TQHOST_STATEMENTS_H
#define TQHOST_STATEMENTS_H

#include <cstdint>
#include <map>
#include <string>

#include "core/construction.h"
#include "core/framebuffers.h"
#include "image/image.h"
#include "output/files.h"

namespace tqhost {

class Log;

// Writes one statement on up to `threads` threads; throws SceneError naming
// what is wrong. Warns in `log` of values that are not finite.
TQHOST_API void writeOutput(Log& log, const OutputStatement& statement, const FrameBuffers& buffers,
                            const Image& colour, const std::string& path, int threads = 1);

// Before the render: every statement of an output list can be written in
// `dir` (its file, format and types, the user buffers it names) and names a
// file no other output of the render writes (`names`); throws SceneError
// naming the first that cannot.
TQHOST_API void checkOutputs(const Construction& construction, miTag outputList, const std::string& dir,
                             OutputNames& names);

// The eye buffers (EyeBuffer bits) a statement writes, and the memory that
// writing it takes beside the render's buffers (0 for one that cannot be
// written).
TQHOST_API unsigned statementEyeBuffers(const OutputStatement& statement);
TQHOST_API uint64_t statementWritingBytes(const OutputStatement& statement,
                                          const std::map<int, UserFrameBuffer>& declared, int width, int height,
                                          int threads);

// Writes every statement of an output list, in order, file names relative to
// `dir`; one that cannot be written is a failure naming it, and the others
// are still written.
TQHOST_API void writeOutputs(Log& log, const Construction& construction, miTag outputList,
                             const FrameBuffers& buffers, const Image& colour, const std::string& dir,
                             WriteReport& report, int threads = 1);

}  // namespace tqhost

#endif
