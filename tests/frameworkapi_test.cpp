// The framework's public API as utilnodes.so exports it: every class and
// function a client links against, and the library's own noise tables.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "fixture.h"
#include "tqc/noise.h"

namespace {

// Lists the library's exported symbols by running nm on it with dynamic symbols only, demangled,
// defined ones only; each line's name starts after 19 characters (a 16-digit address, a space, the
// type letter, a space); the set is empty if nm cannot be started.
std::set<std::string> exportedDemangled() {
    std::set<std::string> names;
    std::string cmd = "nm -D -C --defined-only '" + tqhost::libraryPath("utilnodes") + "'";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return names;
    char line[4096];
    while (std::fgets(line, sizeof line, p)) {
        std::string s(line);
        // The length runs from column 19 to the last character before the newline, so for a line
        // whose name ends at index 40 it keeps 22 characters; lines of 19 characters or fewer hold
        // no name and are skipped.
        if (s.size() > 19) names.insert(s.substr(19, s.find_last_not_of('\n') - 18));
    }
    pclose(p);
    return names;
}

TEST(FrameworkApi, PublicClassesAndFunctionsAreExported) {
    std::set<std::string> names = exportedDemangled();
    // An empty set means nm failed or found nothing, so the test stops here rather than reporting
    // every expected name as missing.
    ASSERT_FALSE(names.empty());
    // Each entry must match nm's demangled text exactly, spacing included (as in "> >"), since the
    // set is searched for whole strings.
    std::vector<std::string> expected = {
        "join(char, std::vector<char const*, std::allocator<char const*> >)",
        "split(char, char*)",
        "vtable for TQC::dPanoramicConversion",
        "TQCNoise::init_noise()",
        "TQCNoise::init_g()",
        "TQCNoise::init_g4()",
        "TQCNoise::init_neighbor()",
        "TQCNoise::permutationTable",
        "TQCNoise::gradientTable",
        "TQCNoise::gradientTable4",
        "TQCNoise::neighborTable",
        "TQCNoise::fade(TQC::dVector)",
        "TQCNoise::fade(TQC::dColor)",
        "TQCNoise::lerp(TQC::dScalar, TQC::dScalar, TQC::dScalar)",
        "TQCNoise::lerp(TQC::dVector, TQC::dVector, TQC::dScalar)",
        "TQCNoise::dot(TQC::dVector, TQC::dVector)",
        "TQCNoise::dot(TQC::dColor, TQC::dColor)",
        "TQCNoise::length(TQC::dVector)",
        "TQCNoise::distance(TQC::dVector, TQC::dVector)",
        "TQCNoise::vfloor(TQC::dVector)",
        "TQCNoise::vfloor(TQC::dColor)",
        "TQCNoise::fmod(TQC::dVector, TQC::dVector)",
        "TQCNoise::fmod(TQC::dColor, TQC::dColor)",
        "TQCNoise::fmod(TQC::dScalar, TQC::dScalar)",
        "TQCNoise::perm(TQC::dScalar)",
        "TQCNoise::grad(TQC::dScalar, TQC::dVector)",
        "TQCNoise::grad(TQC::dScalar, TQC::dColor)",
        "TQCNoise::inoise(TQC::dVector)",
        "TQCNoise::inoise(TQC::dColor)",
        "TQCNoise::cellnoise(TQC::dVector)",
        "TQCNoise::cellular(TQC::dVector, TQC::dScalar)",
        "TQCNoise::octaves(TQC::dVector, int, TQC::dScalar, TQC::dScalar, TQC::dScalar, TQC::dScalar)",
        "TQCNoise::octaves_abs(TQC::dVector, int, TQC::dScalar, TQC::dScalar, TQC::dScalar, TQC::dScalar)",
        "TQC::dColorTransform::setSkipAlpha(bool)",
        "TQC::dColorTransform::getSkipAlpha() const",
        "TQC::dColorTransform::transformCh(unsigned char, int) const",
        "TQC::dColorTransform::transformSh(unsigned short, int) const",
        "TQC::dColorTransform::inverseCh(unsigned char, int) const",
        "TQC::dColorTransform::inverseSh(unsigned short, int) const",
        "TQC::dColorTransform1::transformCl(TQC::dColor) const",
        "TQC::dColorTransform4::transformFl(float, int) const",
        "TQC::dGamma::dGamma(TQC::dColor)",
        "TQC::dGamma::setGamma(TQC::dColor)",
        "TQC::dBalance::dBalance()",
        "TQC::dBalance::dBalance(TQC::_dColorSpace, TQC::dColor, int)",
        "TQC::dBalance::dBalance(TQC::_dColorSpace, float, int)",
        "TQC::dSolarize::dSolarize(TQC::dColor, TQC::dColor, TQC::dColor, float, int, int)",
        "TQC::dClamp::dClamp(TQC::dColor, TQC::dColor)",
        "TQC::dThreshold::dThreshold(TQC::dColor)",
        "TQC::dInvert::dInvert(TQC::dColor)",
        "TQC::dExpand::dExpand(TQC::dColor, TQC::dColor)",
        "TQC::dCompress::dCompress(TQC::dColor, TQC::dColor)",
        "TQC::dMatteMult::dMatteMult(bool)",
        "TQC::dMatteDiv::dMatteDiv(bool)",
        "TQC::dReorder::dReorder(char const*)",
        "TQC::dReorder::setOrder(char const*)",
        "TQC::dSetColor::dSetColor(TQC::dColor)",
        "TQC::dSetColor::setEnable(TQC::dBoolean, TQC::dBoolean, TQC::dBoolean, TQC::dBoolean)",
        "TQC::dSetAlpha::dSetAlpha(TQC::dScalar)",
    };
    // Every listed colour class has a virtual table of its own in the library.
    for (const char* cls : {"dGamma", "dBalance", "dSolarize", "dClamp", "dThreshold", "dInvert", "dExpand",
                            "dCompress", "dMatteMult", "dMatteDiv", "dReorder", "dSetColor", "dSetAlpha"})
        expected.push_back(std::string("vtable for TQC::") + cls);
    // Each mapping class gives four names (its default constructor, both conversions and its
    // virtual table), so five classes add twenty entries.
    for (const char* cls : {"dCubicMapping", "dFisheyeMapping", "dAngularMapping", "dSphericalMapping", "dBallMapping"}) {
        expected.push_back(std::string("TQC::") + cls + "::" + cls + "()");
        expected.push_back(std::string("TQC::") + cls + "::toDirection(TQC::dVector)");
        expected.push_back(std::string("TQC::") + cls + "::toTextureCoordinates(TQC::dVector)");
        expected.push_back(std::string("vtable for TQC::") + cls);
    }
    // A set holds each name at most once, so the count is 1 when exported and 0 when not; the
    // missing name is printed with the failure.
    for (const std::string& e : expected) EXPECT_EQ(1u, names.count(e)) << e;
}

// The library's own tables: zero when it is loaded, filled by its init_noise.
TEST(FrameworkApi, LibraryNoiseTablesAreZeroUntilInit) {
    // RTLD_NOW resolves every symbol at load, so a missing dependency fails here; RTLD_LOCAL keeps
    // this copy's symbols out of the lookup for code loaded later.
    void* h = dlopen(tqhost::libraryPath("utilnodes").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, h) << dlerror();
    // Looked up by mangled name, so these are this loaded copy's tables and functions, not the
    // executable's own.
    auto* table = static_cast<const TQC::dVector*>(dlsym(h, "_ZN8TQCNoise13gradientTableE"));
    auto* neighbours = static_cast<const TQC::dVector*>(dlsym(h, "_ZN8TQCNoise13neighborTableE"));
    auto init = reinterpret_cast<void (*)()>(dlsym(h, "_ZN8TQCNoise10init_noiseEv"));
    auto noise = reinterpret_cast<TQC::dScalar (*)(TQC::dVector)>(dlsym(h, "_ZN8TQCNoise6inoiseEN3TQC7dVectorE"));
    // Any missing symbol stops the test before a null pointer is read or called.
    ASSERT_TRUE(table && neighbours && init && noise);
    // Static tables start zero-filled, so before init every gradient entry and neighbour offset is
    // the zero vector.
    for (int i = 0; i < 16; ++i) EXPECT_TRUE(tqtest::sameVector(TQC::dVector(0), table[i])) << i;
    for (int i = 0; i < 27; ++i) EXPECT_TRUE(tqtest::sameVector(TQC::dVector(0), neighbours[i])) << i;
    // With all-zero gradient tables the noise sum is zero at any point.
    EXPECT_EQ(0.0f, float(noise(TQC::dVector(0.5f, 0, 0))));
    // Fills the tables of this loaded copy only.
    init();
    // Values that only a filled table holds, so they show that init ran on these same tables.
    EXPECT_TRUE(tqtest::sameVector(TQC::dVector(0, -1, -1), table[15]));
    EXPECT_TRUE(tqtest::sameVector(TQC::dVector(1, 1, 1), neighbours[26]));
    EXPECT_TRUE(tqtest::sameFloat(0.5f, noise(TQC::dVector(0.5f, 0, 0))));
    // This executable's own copy of the framework is untouched.
    EXPECT_TRUE(tqtest::sameVector(TQC::dVector(0), TQCNoise::gradientTable[15]));
    // Unloads the copy after every check has read its tables.
    dlclose(h);
}

}  // namespace
