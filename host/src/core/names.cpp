// How names show in messages, what is wrong with a name, and the nearest
// known one to a misspelt name.
#include "core/names.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>

namespace tqhost {

namespace {

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Edits (insert, delete, replace, swap of neighbours) from a to b.
size_t editDistance(const std::string& a, const std::string& b) {
    const size_t n = a.size(), m = b.size();
    std::vector<std::vector<size_t>> d(n + 1, std::vector<size_t>(m + 1));
    for (size_t i = 0; i <= n; ++i) d[i][0] = i;
    for (size_t j = 0; j <= m; ++j) d[0][j] = j;
    for (size_t i = 1; i <= n; ++i)
        for (size_t j = 1; j <= m; ++j) {
            size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[n][m];
}

constexpr size_t kLongestShown = 64;
// Names longer than a path may be are refused outright.
constexpr size_t kLongestName = 4096;

}  // namespace

std::string nearestName(const std::string& key, const std::vector<std::string>& known) {
    if (key.size() > kLongestShown) return {};
    const std::string k = lower(key);
    std::string best;
    size_t bestDistance = SIZE_MAX;
    for (const std::string& candidate : known) {
        size_t d = editDistance(k, lower(candidate));
        if (d < bestDistance) bestDistance = d, best = candidate;
    }
    // A slip changes a few letters; beyond that the key is just unknown.
    size_t allowed = std::max<size_t>(2, std::min(k.size(), best.size()) / 3);
    return bestDistance <= allowed ? best : std::string();
}

std::string unknownKey(const std::string& key, const std::vector<std::string>& known) {
    std::string what = "unknown key '" + shownName(key) + "'";
    std::string hint = nearestName(key, known);
    if (!hint.empty()) return what + "; did you mean '" + hint + "'?";
    what += " (known here:";
    for (const std::string& k : known) what += " " + k;
    return what + ")";
}

namespace {
// Texts up to `longest` characters whole; a longer one its first `kept`.
std::string shown(const std::string& name, size_t longest, size_t kept) {
    std::string out;
    const size_t n = name.size() > longest ? kept : name.size();
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7f) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    if (n < name.size()) out += "... (" + std::to_string(name.size()) + " characters)";
    return out;
}
}  // namespace

std::string shownName(const std::string& name) { return shown(name, kLongestShown, 40); }
std::string shownPath(const std::string& path) { return shown(path, 1024, 960); }

std::string nameProblem(const std::string& name) {
    if (name.empty()) return "is empty";
    if (name.size() > kLongestName) return "is too long: at most " + std::to_string(kLongestName) + " characters";
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f) return "holds a control character";
    return {};
}

}  // namespace tqhost
