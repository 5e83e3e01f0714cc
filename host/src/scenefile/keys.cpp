// Known scene-file keys by place.
#include "scenefile/keys.h"

#include <map>
#include <mutex>
#include <set>

namespace tqhost {

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::set<std::string>> places;
};

// Built on first use, so SceneKeys objects constructed during static initialisation in any file
// find it ready, whatever the file order.
Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

SceneKeys::SceneKeys(const char* place, std::initializer_list<const char*> keys) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Several lists for one place merge, and a key listed twice is kept once.
    for (const char* k : keys) r.places[place].insert(k);
}

std::vector<std::string> SceneKeys::at(std::initializer_list<std::string> places) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    std::set<std::string> all;
    for (const std::string& p : places) {
        auto it = r.places.find(p);
        // An unknown place adds nothing; the set sorts and dedups keys across places.
        if (it != r.places.end()) all.insert(it->second.begin(), it->second.end());
    }
    return {all.begin(), all.end()};
}

}  // namespace tqhost
