// Pass files: the round trip of every buffer kind, and files that are
// missing, cut short, padded or that claim absurd sizes, each refused with
// an error naming the file.

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>

#include "fixture.h"
#include "testFiles.h"
#include "output/passfiles.h"

namespace {

namespace fs = std::filesystem;
using tqhost::PassFile;
using tqhost::PassFileBuffer;

class PassFiles : public tqtest::HostTest {
protected:
    // A 3 x 2 file of colour, depth, normal, motion, tag and user buffer 3,
    // every sample distinct (NaN and -0 among them).
    static PassFile sample() {
        // NaN and -0 make the round trip depend on bits, not on float equality. Raw unsigned
        // samples near 0xffffffff catch sign or narrowing errors.
        PassFile f;
        f.width = 3;
        f.height = 2;
        const uint32_t numbers[] = {0, 1, 2, 3, 4, 15};
        for (uint32_t n : numbers) {
            PassFileBuffer b;
            b.number = n;
            // Buffer 15 gets type code 21 and the rest get 13; interpolated alternates with odd
            // numbers.
            b.typeCode = n == 15 ? 21 : 13;
            b.interpolated = n % 2;
            uint32_t channels = 0, type = 0;
            EXPECT_TRUE(tqhost::passBufferLayout(n, channels, type));
            b.data.width = 3, b.data.height = 2, b.data.channels = channels, b.data.sampleType = type;
            for (uint32_t i = 0; i < 6 * channels; ++i) {
                if (type == tqhost::rawUnsigned) b.data.values.push_back(0xfffffff0u + i);
                else b.data.floats.push_back(i == 1 ? std::numeric_limits<float>::quiet_NaN()
                                                    : i == 2 ? -0.0f : 0.25f * i + n);
            }
            f.buffers.push_back(b);
        }
        return f;
    }
    std::string path(const std::string& name) const { return (dir / name).string(); }
    static std::vector<unsigned char> bytes(const std::string& p) {
        const std::string file = tqtest::readFile(p);
        return std::vector<unsigned char>(file.begin(), file.end());
    }
    static void put(const std::string& p, const std::vector<unsigned char>& b) {
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
    }
    // Writes v little-endian into the four bytes from at.
    static void setWord(std::vector<unsigned char>& b, size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k) b[at + k] = static_cast<unsigned char>(v >> (8 * k));
    }
    tqtest::TempDir dir{"passfiles"};
};

TEST_F(PassFiles, EveryBufferKindRoundTripsBitForBit) {
    const PassFile f = sample();
    tqhost::writePassFile(path("a.samples"), f);
    // Header, six entries, then each buffer as a raw image.
    size_t expected = 20 + 6 * 12;
    for (const PassFileBuffer& b : f.buffers) expected += 24 + 4 * 6 * b.data.channels;
    EXPECT_EQ(expected, fs::file_size(path("a.samples")));
    const PassFile g = tqhost::readPassFile(path("a.samples"));
    EXPECT_EQ(3u, g.width);
    EXPECT_EQ(2u, g.height);
    ASSERT_EQ(f.buffers.size(), g.buffers.size());
    for (size_t i = 0; i < f.buffers.size(); ++i) {
        const PassFileBuffer &a = f.buffers[i], &b = g.buffers[i];
        SCOPED_TRACE(a.number);
        EXPECT_EQ(a.number, b.number);
        EXPECT_EQ(a.typeCode, b.typeCode);
        EXPECT_EQ(a.interpolated, b.interpolated);
        EXPECT_EQ(a.data.values, b.data.values);
        ASSERT_EQ(a.data.floats.size(), b.data.floats.size());
        if (!a.data.floats.empty()) {
            // memcmp because NaN != NaN and -0 == 0 under ==.
            EXPECT_EQ(0, std::memcmp(a.data.floats.data(), b.data.floats.data(), a.data.floats.size() * 4));
        }
    }
    // Buffer 5 was never written, so it is not found.
    EXPECT_EQ(nullptr, g.find(5));
    ASSERT_NE(nullptr, g.find(15));
    EXPECT_EQ(4u, g.find(15)->data.channels);
}

// Each damaged file is refused with its name in the error and without
// trusting the sizes it claims.
TEST_F(PassFiles, DamagedFilesAreRefusedNamingTheFile) {
    tqhost::writePassFile(path("good.samples"), sample());
    const std::vector<unsigned char> good = bytes(path("good.samples"));
    struct Row {
        const char* name;
        std::function<void(std::vector<unsigned char>&)> damage;
        const char* says;
    };
    // The header words are magic, version, width, height and count at 0, 4, 8, 12 and 16. Entries
    // start at 20, with the number at +0 and the type code at +4. The first raw image starts at 20
    // + 72 = 92, and "raw image" changes its third word.
    const Row rows[] = {
        {"magic", [](auto& b) { b[3] = 'X'; }, "no TQPF header"},
        {"header cut", [](auto& b) { b.resize(14); }, "header is cut short"},
        {"list cut", [](auto& b) { b.resize(40); }, "buffer list is cut short"},
        {"version", [](auto& b) { setWord(b, 4, 2); }, "version 2"},
        {"zero width", [](auto& b) { setWord(b, 8, 0); }, "out of range"},
        {"huge height", [](auto& b) { setWord(b, 12, 0xffffffffu); }, "out of range"},
        {"huge count", [](auto& b) { setWord(b, 16, 0x40000000u); }, "more than there are"},
        {"unknown buffer", [](auto& b) { setWord(b, 20 + 12, 7); }, "unknown buffer number 7"},
        {"twice", [](auto& b) { setWord(b, 20 + 12, 0); }, "listed twice"},
        {"type code", [](auto& b) { setWord(b, 20 + 4, 23); }, "has type 23"},
        {"last byte cut", [](auto& b) { b.pop_back(); }, "cut short or with data after its end"},
        {"one byte more", [](auto& b) { b.push_back(0); }, "cut short or with data after its end"},
        {"larger than its data", [](auto& b) { setWord(b, 8, 16384); }, "where its header describes"},
        // Same length, but a buffer's raw image disagrees with the list.
        {"raw image", [](auto& b) { setWord(b, 20 + 72 + 8, 2); }, "does not have the file's size and layout"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<unsigned char> b = good;
        r.damage(b);
        put(path("bad.samples"), b);
        // Only a SceneError counts as a refusal; any other exception escapes and fails the test.
        try {
            tqhost::readPassFile(path("bad.samples"));
            ADD_FAILURE() << "read";
        } catch (const tqhost::SceneError& e) {
            EXPECT_NE(std::string::npos, std::string(e.what()).find(path("bad.samples"))) << e.what();
            EXPECT_NE(std::string::npos, std::string(e.what()).find(r.says)) << e.what();
        }
    }
    try {
        tqhost::readPassFile(path("none.samples"));
        ADD_FAILURE() << "read a missing file";
    } catch (const tqhost::SceneError& e) {
        // A missing file gets this exact message, not just one containing its name.
        EXPECT_EQ("pass file '" + path("none.samples") + "' is missing", std::string(e.what()));
    }
}

}  // namespace
