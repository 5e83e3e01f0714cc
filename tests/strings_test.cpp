// join and split, called directly.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fixture.h"
#include "tqc/strings.h"

namespace {

// Builds "0;1;...;n-1" with a separator between numbers and none after the last, the form split
// undoes and join gives before its trailing separator.
std::string many(int n, char separator) {
    std::string s;
    for (int i = 0; i < n; ++i) s += std::to_string(i) + (i + 1 < n ? std::string(1, separator) : "");
    return s;
}

std::vector<std::string> numbers(int n) {
    std::vector<std::string> v;
    for (int i = 0; i < n; ++i) v.push_back(std::to_string(i));
    return v;
}

TEST(Strings, Split) {
    struct Row {
        std::string text;
        char separator;
        std::vector<std::string> pieces;
    };
    const Row rows[] = {
        {"a,b,c", ',', {"a", "b", "c"}},
        {"", ',', {""}},
        {",", ',', {","}},
        {"x", ',', {"x"}},
        {"abc", ',', {"abc"}},
        {",a,b", ',', {",a", "b"}},
        {"a,,b", ',', {"a", "", "b"}},
        {"a,b,", ',', {"a", "b"}},
        {"a,,", ',', {"a", ""}},
        {",,", ',', {","}},
        {"a b", ',', {"a b"}},
        {"/usr/lib", '/', {"/usr", "lib"}},
        {many(40, ';'), ';', numbers(40)},
    };
    for (const Row& r : rows) {
        // split writes into its text, so it gets a mutable, NUL-terminated copy.
        std::vector<char> text(r.text.begin(), r.text.end());
        text.push_back('\0');
        std::vector<char*> pieces = split(r.separator, text.data());
        ASSERT_EQ(r.pieces.size(), pieces.size()) << '"' << r.text << '"';
        for (size_t i = 0; i < pieces.size(); ++i) {
            EXPECT_EQ(r.pieces[i], pieces[i]) << '"' << r.text << "\" piece " << i;
            // The pieces live in the caller's text.
            EXPECT_TRUE(pieces[i] >= text.data() && pieces[i] < text.data() + text.size());
        }
        // Each cut separator became the end of its piece; nothing else changed.
        for (size_t i = 0; i < r.text.size(); ++i) {
            // A separator at index 0 is never cut (",a,b" keeps ",a"), so every changed byte lies
            // past the start.
            if (text[i] != r.text[i]) {
                EXPECT_TRUE(i > 0 && r.text[i] == r.separator && text[i] == '\0') << '"' << r.text << '"';
            }
        }
    }
    // A null text gives no pieces at all, while an empty text gives one empty piece.
    EXPECT_TRUE(split(',', nullptr).empty());
}

TEST(Strings, Join) {
    struct Row {
        std::vector<const char*> parts;
        char separator;
        std::string joined;
    };
    std::vector<std::string> forty = numbers(40);
    std::vector<const char*> fortyParts;
    for (const std::string& s : forty) fortyParts.push_back(s.c_str());
    const Row rows[] = {
        {{"a", "b", "c"}, ',', "a,b,c,"},
        {{}, ',', ""},
        {{""}, ',', ","},
        {{"a", "", "b"}, ';', "a;;b;"},
        {{"x", nullptr}, ',', "x,,"},
        {fortyParts, ';', many(40, ';') + ";"},
    };
    for (const Row& r : rows) {
        // join puts the separator after every part, the last one included; a null part adds
        // nothing but its separator, as {"x", nullptr} gives "x,,".
        char* joined = join(r.separator, r.parts);
        ASSERT_NE(nullptr, joined);
        EXPECT_EQ(r.joined, joined);
        // The joined text is released with free, so it is expected to be allocated with malloc.
        std::free(joined);
    }
    // Split undoes join but for the trailing separator.
    char* joined = join(',', {"p", "q", "r"});
    // split drops the trailing separator that join added, so "p,q,r," comes back as three pieces.
    std::vector<char*> back = split(',', joined);
    ASSERT_EQ(3u, back.size());
    EXPECT_STREQ("r", back[2]);
    std::free(joined);
}

}  // namespace
