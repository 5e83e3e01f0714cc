// The multipass set-up helpers: frame-buffer type codes, formats from file
// names and frame numbers in file names.
#include "fixture.h"
#include "passnodes/tqMultipass.h"

namespace {

// Codes 0 to 22 map to "+" types, and the listed codes from 100 up map to "-" types. Codes 12 and
// 15 both give "+tag". Any code not in the table, including the int extremes, gives "+rgba_fp".
TEST(MultipassHelpers, TypeCodeTable) {
    struct Row {
        int code;
        const char* type;
    };
    const Row rows[] = {
        {0, "+rgba"},      {1, "+rgba_16"}, {2, "+rgb"},       {3, "+rgb_16"},   {4, "+a"},       {5, "+a_16"},
        {6, "+s"},         {7, "+s_16"},    {8, "+vta"},       {9, "+vts"},      {10, "+z"},      {11, "+n"},
        {12, "+tag"},      {13, "+rgba_fp"}, {14, "+m"},       {15, "+tag"},     {16, "+rgb_fp"}, {17, "+cov"},
        {18, "+rgbe"},     {19, "+a_fp"},   {20, "+s_fp"},     {21, "+rgba_h"},  {22, "+rgb_h"},
        {100, "-rgba"},    {101, "-rgba_16"}, {110, "-z"},     {112, "-tag"},    {113, "-rgba_fp"}, {115, "-tag"},
        {122, "-rgb_h"},
        // Every other code is "+rgba_fp".
        {-1, "+rgba_fp"},  {23, "+rgba_fp"}, {99, "+rgba_fp"}, {123, "+rgba_fp"}, {-2147483647 - 1, "+rgba_fp"},
        {2147483647, "+rgba_fp"},
    };
    for (const Row& r : rows) EXPECT_STREQ(r.type, frameBufferType(r.code)) << r.code;
}

TEST(MultipassHelpers, FileFormatAndFrameNumber) {
    struct Row {
        const char* name;
        int frame;
        const char* replaced;
        const char* format;  // null: none
    };
    // Each run of # takes the frame, zero-padded to the run's length, so "##" with 5 gives "05". A
    // wider number is not cut: "##" with 123 gives "123". Frames 0 and -1 leave the name as it is.
    // The format is what follows the last dot: "shot.tar.gz" gives "gz" and "dir.d/name" gives
    // "d/name". "image.", "ab", ".a" and "" give none.
    const Row rows[] = {
        {"beauty.####.tif", 7, "beauty.0007.tif", "tif"},
        {"beauty.####.tif", 0, "beauty.####.tif", "tif"},
        {"beauty.####.tif", -1, "beauty.####.tif", "tif"},
        {"a#b##.exr", 12, "a12b12.exr", "exr"},
        {"##.png", 5, "05.png", "png"},
        {"x##.tif", 123, "x123.tif", "tif"},
        {"render.###.exr", 42, "render.042.exr", "exr"},
        {"#", 2147483647, "2147483647", nullptr},
        {"image", 1, "image", nullptr},
        {"image.", 1, "image.", nullptr},
        {".ab", 1, ".ab", "ab"},
        {"shot.tar.gz", 1, "shot.tar.gz", "gz"},
        {"a.b", 1, "a.b", "b"},
        {"ab", 1, "ab", nullptr},
        {".a", 1, ".a", nullptr},
        {"", 3, "", nullptr},
        {"dir.d/name", 1, "dir.d/name", "d/name"},
    };
    for (const Row& r : rows) {
        std::string replaced = replaceFrameNumber(r.name, r.frame);
        EXPECT_EQ(r.replaced, replaced) << r.name << " " << r.frame;
        // The "unset" sentinel shows that a failed lookup leaves the output string untouched.
        std::string format = "unset";
        bool found = getFileFormat(replaced, format);
        EXPECT_EQ(r.format != nullptr, found) << replaced;
        if (r.format) EXPECT_EQ(r.format, format) << replaced;
        else EXPECT_EQ("unset", format) << replaced;
    }
}

// A kind outside 1 to 4 fails at once: nothing is evaluated or logged.
TEST(MultipassHelpers, StandardOutputKindOutsideTheFourFails) {
    // Every argument but the kind and the frame is null, so a pass shows that these kinds return 1
    // before anything is read.
    for (int kind : {0, 5, -1, -2147483647 - 1, 2147483647})
        EXPECT_EQ(1, addStandardFrameBuffer(nullptr, kind, nullptr, nullptr, 7)) << kind;
}

}  // namespace
