// Image files read through OpenImageIO, and what it says of those it cannot
// read.
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <vector>

#include "core/names.h"
#include "image/module/module.h"
#include "image/pngread.h"

namespace tqhost {

namespace {

// Erases every mention of `path` in `line`, with the words that lead to it.
void eraseMentions(std::string& line, const std::string& path) {
    // The file's name as the image library quotes it in its messages.
    const std::string quoted = "\"" + path + "\"";
    // Longer mentions come first, so that " (\"path\")" or " from \"path\"" goes whole before the
    // bare quoted name or path would leave its words or brackets behind; the search restarts at
    // the same place because an erasure can join text into a new mention.
    for (const std::string& mention : {" (" + quoted + ")", " for " + quoted, " from " + quoted, " " + quoted, quoted,
                                       path + ": ", path})
        for (size_t at = line.find(mention); at != std::string::npos; at = line.find(mention, at))
            line.erase(at, mention.size());
}

}  // namespace

std::string reasonOf(const std::string& text, const std::string& path) {
    // The cache's own lines around a reader's error add the file's name alone.
    const std::string wrappers[] = {"Invalid image file \"" + path + "\"", "Error reading from \"" + path + "\""};
    std::vector<std::string> said, wrapping;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        bool wrapper = false;
        // Tested before the mentions are erased, since both prefixes contain the path itself.
        for (const std::string& w : wrappers) wrapper = wrapper || line.compare(0, w.size(), w) == 0;
        eraseMentions(line, path);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
        if (line == kLibpngNotPng) line = kNotPngSignature;
        std::vector<std::string>& to = wrapper ? wrapping : said;
        // A line already said is not kept again, so repeated reader errors appear once.
        if (!line.empty() && std::find(said.begin(), said.end(), line) == said.end()) to.push_back(line);
    }
    // The cache's wrapper lines are used only when no other line had anything to say.
    if (said.empty()) said = wrapping;
    std::string reason;
    // Lines joined in order with "; ", e.g. "bad header; truncated".
    for (const std::string& line : said) reason += (reason.empty() ? "" : "; ") + line;
    return reason;
}

Image readImageFile(const std::string& path) {
    auto in = OIIO::ImageInput::open(path);
    if (!in) throw SceneError("cannot read image '" + shownPath(path) + "': " + shownPath(reasonOf(OIIO::geterror(), path)));
    const OIIO::ImageSpec& spec = in->spec();
    Image image;
    image.width = spec.width;
    image.height = spec.height;
    std::vector<float> raw(static_cast<size_t>(spec.width) * spec.height * spec.nchannels);
    if (!in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::FLOAT, raw.data()))
        throw SceneError("cannot read image '" + shownPath(path) + "': " + shownPath(reasonOf(in->geterror(), path)));
    // Four floats per pixel, whatever the file's channel count, filled by rgbaFromChannels from
    // that pixel's channels in the raw buffer.
    image.pixels.resize(static_cast<size_t>(spec.width) * spec.height * 4);
    for (size_t i = 0; i < static_cast<size_t>(spec.width) * spec.height; ++i)
        rgbaFromChannels(&raw[i * spec.nchannels], spec.nchannels, &image.pixels[i * 4]);
    return image;
}

}  // namespace tqhost
