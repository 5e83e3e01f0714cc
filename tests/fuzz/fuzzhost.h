// Shared parts of the fuzz targets: the host with the built libraries, and
// the checks after every input that turn a silent fault into a finding.
#ifndef TQ_FUZZHOST_H
#define TQ_FUZZHOST_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/host.h"
#include "render/render.h"

namespace tqfuzz {

// The host with every shader library and the shipped declarations, loaded once.
inline tqhost::Host& loadedHost() {
    tqhost::Host& h = tqhost::host();
    static bool loaded = false;
    if (!loaded) {
        h.log().setEcho(false);
        h.loadDeclarations(tqhost::declarationsPath());
        for (const char* lib : {"utilnodes", "passnodes", "illumnodes"}) h.loadLibrary(tqhost::libraryPath(lib));
        loaded = true;
    }
    return h;
}

// The bytes of an input as the text they stand for: a run marker 0x1F, a
// count byte k and a byte c stand for c repeated (k + 1) * 64 times (up to
// 16,384), so that short inputs reach what only huge files hold: nesting far
// past the parsers' limit ("\x1f\xff[" ... "\x1f\xff]"), names longer than
// any name limit. Runs no longer than that keep inputs to megabytes, and the
// target fast; the fuzzer's own inputs stay short.
inline std::string expanded(const uint8_t* data, size_t size) {
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0x1f && i + 2 < size) {
            text.append((static_cast<size_t>(data[i + 1]) + 1) * 64, static_cast<char>(data[i + 2]));
            i += 2;
        } else {
            text += static_cast<char>(data[i]);
        }
    }
    return text;
}

// What the current input runs, for the report of a finding.
inline std::string& context() {
    static std::string text;
    return text;
}

[[noreturn]] inline void finding(const std::string& what) {
    std::fprintf(stderr, "FUZZ FINDING: %s (%s)\n", what.c_str(), context().c_str());
    std::fflush(stderr);
    std::abort();
}

// After a render: what the shaders took is given back, nothing stays pinned
// and no shader wrote its parameter record. Then the host forgets the input.
inline void checkAndReset(tqhost::Host& h) {
    if (h.rendering()) finding("the render did not end");
    if (size_t live = h.memory().live()) finding(std::to_string(live) + " blocks of renderer memory not released");
    if (!h.memory().errors().empty()) finding(h.memory().errors().front());
    if (long pins = h.db().totalPins()) finding(std::to_string(pins) + " database records left pinned");
    if (!h.db().errors().empty()) finding(h.db().errors().front());
    if (!h.changedRecords().empty()) finding("a shader wrote its parameter record: " + h.changedRecords().front());
    h.reset();
}

}  // namespace tqfuzz

#endif
