// Pass files and merge renders.
//
// A pass save definition (mi_api_pass_save_def) makes a render write, after
// its pixels, every buffer its type mask names into a pass file. A merge
// definition (mi_api_pass_merge_def) reads its input pass files when it is
// made, so that the merge function's init already sees them through
// mi_renderpass_access; before the pixels a render whose pass list holds a
// merge that cannot be made (an input missing, corrupt, or of another size
// than the first) ends with an error naming the file, and nothing is
// written. The merge calls the function for every pixel with the inputs'
// buffers and the result's (zero before the call) and writes the result as
// a pass file.
//
// Pass file, little-endian: the magic "TQPF", then the 32-bit unsigned words
// version (1), width, height (1 to 16384 each) and buffer count n (at most
// 37); then n entries of three words: the buffer number (0 colour, 1 depth,
// 2 normal, 3 motion, 4 tag, 12 + k user frame buffer k; ascending, each
// once), the frame-buffer type code it was saved as (0 to 22) and its
// interpolation (1 "+", 0 "-"); then, for each entry in that order, a raw
// image of the outputs' format (outputs.h) of the file's width and height:
// colour and user buffers 4 float channels (r, g, b, a), depth 1 float,
// normal and motion 3 floats (x, y, z), tag 1 unsigned. The buffer numbers
// are those of mi_renderpass_access. A type mask names the colour buffer by
// any colour type (rgba, rgb, a, s, vta, vts, rgba_fp, rgb_fp, rgbe, ...),
// depth by z, normal by n, motion by m, tag by tag and user buffer k by fbk;
// coverage (cov) is not kept.
#ifndef TQHOST_PASSFILES_H
#define TQHOST_PASSFILES_H

#include <cstdint>
#include <string>
#include <vector>

#include "core/framebuffers.h"
#include "image/image.h"
#include "output/statements.h"

namespace tqhost {

class Host;

enum : uint32_t { passFileVersion = 1, passBufferTagNumber = 4 };

struct PassFileBuffer {
    uint32_t number = 0;
    uint32_t typeCode = 13;
    uint32_t interpolated = 1;
    RawImage data;
};

struct PassFile {
    uint32_t width = 0, height = 0;
    std::vector<PassFileBuffer> buffers;  // ascending numbers
    const PassFileBuffer* find(uint32_t number) const;
};

// Channels and sample type of a buffer number; false for a number that
// names no buffer.
TQHOST_API bool passBufferLayout(uint32_t number, uint32_t& channels, uint32_t& sampleType);

// The buffers a type mask names, in ascending numbers, without data; user
// buffers take their declared type code (13 when not declared).
TQHOST_API std::vector<PassFileBuffer> passBuffersOf(miOutputMask types, miOutputMask interpolation);

TQHOST_API void writePassFile(const std::string& path, const PassFile& file);
// Throws SceneError naming the file when it is missing or is not a whole
// pass file; sizes from the file are checked against its length before any
// sample is read.
TQHOST_API PassFile readPassFile(const std::string& path);

// The buffers a type mask names, from a render's frame buffers and colour.
// Throws SceneError for a user buffer the render did not declare.
TQHOST_API PassFile passFileOfRender(miOutputMask types, miOutputMask interpolation, const FrameBuffers& buffers,
                                     const Image& colour);

// The folder merge inputs are read from: tqrender's output folder ("." until
// set, and after a host reset).
TQHOST_API void setPassDirectory(const std::string& dir);
TQHOST_API std::string passDirectory();

// Before the pixels: every pass file of the list can be written in `dir`
// (outputs.h, checkOutputFile); throws SceneError naming the first that
// cannot.
TQHOST_API void checkPassFiles(miTag passList, const std::string& dir);

// Reads the inputs of a merge definition just made (mi_api_pass_merge_def)
// and shows them to its merge function's init.
TQHOST_API void prepareMerge(miTag definition);
// Before the pixels: throws SceneError for the first merge of the pass list
// that cannot be made.
TQHOST_API void checkMerges(miTag passList);
// Runs the merges of the pass list in order on `threads` threads; gives the
// last one's result buffer `imageBuffer` (the colour by default; black
// where the result lacks it) as an image, or an empty image without merges.
TQHOST_API Image runMerges(Host& host, miTag passList, int threads, int imageBuffer = 0);
// After the render: the pass files of the list in order, relative to `dir`
// (as output statements are): saves from the render's buffers and colour,
// merge results. A definition that cannot be written is a host error naming
// it, and the others are still written. Gives the paths written.
TQHOST_API std::vector<std::string> writePassFiles(miTag passList, const Image& colour, const std::string& dir);

// Registers the "merge" render mode of scene files (mergemode.cpp).
TQHOST_API void registerMergeMode();

// Forgets every merge (Host::reset).
TQHOST_API void resetPassFiles();

}  // namespace tqhost

#endif
