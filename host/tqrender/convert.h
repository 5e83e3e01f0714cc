// tqrender convert: the host's own files (raw buffers, pass files) into
// OpenEXR, which compositing and viewing tools open.
#ifndef TQRENDER_CONVERT_H
#define TQRENDER_CONVERT_H

#include <string>
#include <vector>

namespace tqrender {

// What a raw file holds when its layout alone does not say (three floats
// are normals or motion): "depth", "normal", "motion", "tag", or empty.
// Writes `out` (an .exr path) and returns its channel names. Throws
// SceneError naming the file and the problem.
std::vector<std::string> convertToExr(const std::string& in, const std::string& out, const std::string& as);

}  // namespace tqrender

#endif
