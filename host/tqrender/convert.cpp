// Raw files and pass files into OpenEXR. A raw file becomes one layer named
// for its buffer; a pass file one file with a layer per buffer. Floats stay
// 32-bit floats and tags 32-bit unsigned integers, so that nothing is
// rounded.
#include "convert.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>

#include "core/jsonfile.h"
#include "core/names.h"
#include "image/image.h"
#include "output/files.h"
#include "output/passfiles.h"
#include "output/raw.h"

namespace tqrender {

namespace {

using tqhost::ExactChannel;
using tqhost::RawImage;
using tqhost::SceneError;

// One shape a raw buffer can have. A file matches a layout when both its channel count and its
// sample type agree.
struct Layout {
    const char* as;  // the --as word
    uint32_t channels, sampleType;
    std::vector<std::string> names;
};

// normal and motion share one shape (three floats), so only --as tells them apart. passBufferNames
// reads entries by position, so the order of this table matters.
const Layout kLayouts[] = {
    {"depth", 1, tqhost::rawFloat, {"Z"}},
    {"normal", 3, tqhost::rawFloat, {"N.X", "N.Y", "N.Z"}},
    {"motion", 3, tqhost::rawFloat, {"M.X", "M.Y", "M.Z"}},
    {"tag", 1, tqhost::rawUnsigned, {"tag"}},
};

// Channel names of pass-file buffer `number`, as the multipass EXR names
// user buffers.
std::vector<std::string> passBufferNames(uint32_t number) {
    switch (number) {
    case 0: return {"R", "G", "B", "A"};
    case 1: return kLayouts[0].names;
    case 2: return kLayouts[1].names;
    case 3: return kLayouts[2].names;
    case 4: return kLayouts[3].names;
    }
    // Numbers from 12 up are shifted down by 12: buffer 14 gives "fb2.R", "fb2.G", "fb2.B" and
    // "fb2.A".
    std::string layer = "fb" + std::to_string(number - 12) + ".";
    return {layer + "R", layer + "G", layer + "B", layer + "A"};
}

void addChannels(std::vector<ExactChannel>& to, const RawImage& image, const std::vector<std::string>& names) {
    // Each channel points 4*c bytes into the image's interleaved samples, which are values when
    // unsigned and floats otherwise; nothing is copied. The image must therefore outlive the EXR
    // write.
    const bool isUnsigned = image.sampleType == tqhost::rawUnsigned;
    const unsigned char* base = isUnsigned ? reinterpret_cast<const unsigned char*>(image.values.data())
                                           : reinterpret_cast<const unsigned char*>(image.floats.data());
    for (size_t c = 0; c < names.size(); ++c)
        to.push_back(ExactChannel{names[c], isUnsigned, base + 4 * c, image.channels});
}

std::string layoutText(const RawImage& image) {
    // For example "3 float channels" or "1 unsigned channel".
    return std::to_string(image.channels) + (image.sampleType == tqhost::rawUnsigned ? " unsigned" : " float") +
           (image.channels == 1 ? " channel" : " channels");
}

// The channel names of a raw file's buffer.
std::vector<std::string> rawNames(const RawImage& image, const std::string& in, const std::string& as) {
    // The errors below tell four cases apart: no layout fits the shape; several fit and --as is
    // empty; --as names a layout of another shape (three floats with --as depth gives "not a
    // buffer of depth"); or --as is no known word.
    std::vector<const Layout*> fitting;
    for (const Layout& l : kLayouts)
        if (l.channels == image.channels && l.sampleType == image.sampleType) fitting.push_back(&l);
    if (fitting.empty())
        throw SceneError(tqhost::shownName(in) + ": holds " + layoutText(image) + ", which is no buffer of depth, normals, motion or tags");
    if (as.empty()) {
        if (fitting.size() == 1) return fitting[0]->names;
        throw SceneError(tqhost::shownName(in) + ": holds " + layoutText(image) + ", normals or motion: say which with --as normal or --as motion");
    }
    for (const Layout* l : fitting)
        if (as == l->as) return l->names;
    for (const Layout& l : kLayouts)
        if (as == l.as) throw SceneError(tqhost::shownName(in) + ": holds " + layoutText(image) + ", not a buffer of " + as);
    throw SceneError("--as takes depth, normal, motion or tag, not '" + tqhost::shownName(as) + "'");
}

bool endsWithExr(const std::string& path) {
    // The extension is lowered first, so "OUT.EXR" passes, while "out.exr.gz" fails because its
    // extension is ".gz".
    std::string ext = std::filesystem::path(path).extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".exr";
}

}  // namespace

std::vector<std::string> convertToExr(const std::string& in, const std::string& out, const std::string& as) {
    // The output name is checked before any file is read.
    if (!endsWithExr(out)) throw SceneError(tqhost::shownName(out) + ": the converted file is an OpenEXR file, named .exr");
    tqhost::InputFiles read;
    read.add(in, "the file it converts");
    // Refuses an output path that InputFiles matches to the input, so the conversion cannot write
    // over its own source.
    if (const std::string* what = read.find(out))
        throw SceneError("'" + tqhost::shownPath(out) + "' is " + *what + ", '" + tqhost::shownPath(in) +
                         "': the conversion would overwrite it");
    // A file shorter than four bytes leaves the rest zero, matches neither tag and ends in the
    // last error. The block closes the descriptor before the format's reader opens the file again.
    char magic[4] = {};
    {
        tqhost::RegularFile file(in, UINT64_MAX, "raw or pass file");
        if (::read(file.fd(), magic, 4) < 0)
            throw tqhost::FileError(in, std::string("cannot read the raw or pass file: ") + std::strerror(errno));
    }
    std::vector<ExactChannel> channels;
    int width = 0, height = 0;
    // Declared outside the branches because the channels point into their data until writeExactExr
    // returns.
    RawImage raw;
    tqhost::PassFile pass;
    if (std::string(magic, 4) == "TQRB") {
        raw = tqhost::readRawImage(in);
        addChannels(channels, raw, rawNames(raw, in, as));
        width = static_cast<int>(raw.width);
        height = static_cast<int>(raw.height);
    } else if (std::string(magic, 4) == "TQPF") {
        // A pass file's channel names come from its buffer numbers, so --as is refused here.
        if (!as.empty()) throw SceneError(tqhost::shownName(in) + ": a pass file names its own buffers; --as is for raw files");
        pass = tqhost::readPassFile(in);
        for (const tqhost::PassFileBuffer& b : pass.buffers) addChannels(channels, b.data, passBufferNames(b.number));
        width = static_cast<int>(pass.width);
        height = static_cast<int>(pass.height);
    } else {
        throw SceneError(tqhost::shownName(in) + ": neither a raw file (TQRB) nor a pass file (TQPF)");
    }
    // A pass file with no buffers reaches this point with no channels.
    if (channels.empty()) throw SceneError(tqhost::shownName(in) + ": holds no buffer");
    if (width < 1 || height < 1) throw SceneError(tqhost::shownName(in) + ": holds no pixels");
    tqhost::writeExactExr(out, width, height, channels);
    // The names come back in channel order, the order in which main prints them.
    std::vector<std::string> names;
    for (const ExactChannel& c : channels) names.push_back(c.name);
    return names;
}

}  // namespace tqrender
