// Output statements, written after the render in list order: colour and
// user frame buffers through OpenImageIO in the statement's format ("exr",
// "tif", "png", ...) at the precision of their type where the format holds
// it; depth, normals, motion and tags ("zt", "nt", "mt", "tt") in the raw
// format below. A statement of several types is one file: the colour as R,
// G, B, A and user buffer k as the layer "fb<k>" ("fb<k>.R", ...); EXR keeps
// each channel at its own type's precision, other formats the widest. 8- and
// 16-bit types hold their steps' values (clamped to [0, 1]) in any file.
//
// Raw format, little-endian: the magic "TQRB", then five 32-bit unsigned
// words: version (1), width, height, channels and sample type (1: 32-bit
// float, 2: 32-bit unsigned); then the samples, rows from the top, each pixel
// its channels in order. Depth has 1 float channel, normals and motion 3
// (x, y, z), tags 1 unsigned channel.
#ifndef TQHOST_OUTPUTS_H
#define TQHOST_OUTPUTS_H

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "core/construction.h"
#include "core/framebuffers.h"
#include "image/image.h"

namespace tqhost {

enum : uint32_t { rawVersion = 1, rawFloat = 1, rawUnsigned = 2 };

struct RawImage {
    uint32_t width = 0, height = 0, channels = 0, sampleType = rawFloat;
    std::vector<float> floats;      // sampleType rawFloat
    std::vector<uint32_t> values;   // sampleType rawUnsigned
};

TQHOST_API void writeRawImage(const std::string& path, const RawImage& image);
// Throws SceneError for a file that is not a whole raw image.
TQHOST_API RawImage readRawImage(const std::string& path);
// One raw image in a stream; `name` names the stream in errors. Reading
// holds no more than the stream gives, whatever the header claims.
TQHOST_API void writeRawImage(std::ostream& out, const RawImage& image);
TQHOST_API RawImage readRawImage(std::istream& in, const std::string& name);
// The little-endian words of the format.
TQHOST_API void putRawWord(std::ostream& out, uint32_t v);
TQHOST_API bool getRawWord(std::istream& in, uint32_t& v);

// A file of an output statement or pass definition in `dir`: a name that
// passes outputNameProblem, else SceneError.
TQHOST_API std::string outputPath(const std::string& dir, const std::string& file);

// Writes one statement; throws SceneError naming what is wrong.
TQHOST_API void writeOutput(const OutputStatement& statement, const FrameBuffers& buffers, const Image& colour,
                            const std::string& path);

// What is wrong with the name of an output file, relative to the output
// directory, to follow the name in a message (see nameProblem): empty when
// nothing. Only a ".." path
// component leaves the directory; "a..b.png" is a name like any other.
TQHOST_API std::string outputNameProblem(const std::string& file);
// A .png, .exr, .tif or .tiff name, letter case aside.
TQHOST_API bool isImageFileName(const std::string& file);

// Checks before a render, so that a render is not wasted on files that
// cannot be written; each throws SceneError saying why. The output directory
// need not exist: it is made when the files are written.
TQHOST_API void checkOutputDirectory(const std::string& dir);
// `file` (a name that passes outputNameProblem) in `dir`: not a directory,
// and its folder a writable directory or one that can be made.
TQHOST_API void checkOutputFile(const std::string& dir, const std::string& file);
// Makes the output directory and the folder of `file` in it.
TQHOST_API void makeOutputFolder(const std::string& dir, const std::string& file);

// The statements of an output list that can be written, checked as above
// before the render; throws SceneError naming the first that cannot.
TQHOST_API void checkOutputs(miTag outputList, const std::string& dir);

// Writes every statement of an output list, file names taken relative to
// `dir`. A statement that cannot be written is a host error naming it, and
// the others are still written. Gives the paths written.
TQHOST_API std::vector<std::string> writeOutputs(miTag outputList, const Image& colour, const std::string& dir);

}  // namespace tqhost

#endif
