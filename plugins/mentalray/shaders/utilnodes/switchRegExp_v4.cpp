// Colour by wildcard patterns searched for in the instance scene name. Each
// scene instance is matched, reported and cached once per shader instance;
// later calls find their choice without a lock.
#include "switchRegExp_v4.h"

#include <algorithm>
#include <cstring>
#include <locale>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/algorithm/string/replace.hpp>
#include <boost/regex.hpp>

#include "eval.h"
#include "nameSwitch.h"
#include "sceneName.h"
#include "tagCache.h"

namespace {
constexpr int kNoPattern = -2;

// A pattern of plain characters, "*", "?" and ".": the expression it makes
// is pieces of fixed length with any run between them, so the first place
// of each piece after the last decides, found by a direct scan. A
// backtracking search of such an expression can take time that grows with
// the name's length to the power of the number of stars. Letter case is
// folded as the expression's case-insensitive flag folds it, by the global
// locale.
class PlainPattern {
public:
    static std::optional<PlainPattern> of(const std::string& text) {
        if (text.find_first_of("\\^$|()[]{}+") != std::string::npos) return std::nullopt;
        PlainPattern p;
        std::string piece;
        for (char c : text) {
            if (c == '*') {
                if (!piece.empty()) p.pieces.push_back(piece);
                piece.clear();
            } else {
                piece += (c == '?' || c == '.') ? kAny : p.fold(c);
            }
        }
        if (!piece.empty()) p.pieces.push_back(piece);
        return p;
    }

    bool foundIn(const char* name) const {
        const size_t n = std::strlen(name);
        size_t from = 0;
        for (const std::string& piece : pieces) {
            size_t at = from;
            while (at + piece.size() <= n && !matchesAt(piece, name + at)) ++at;
            if (at + piece.size() > n) return false;
            from = at + piece.size();
        }
        return true;
    }

private:
    static constexpr char kAny = '\0';  // names hold no NUL
    char fold(char c) const { return ctype->tolower(c); }
    bool matchesAt(const std::string& piece, const char* s) const {
        for (size_t i = 0; i < piece.size(); ++i)
            if (piece[i] != kAny && piece[i] != fold(s[i])) return false;
        return true;
    }

    std::locale locale;
    const std::ctype<char>* ctype = &std::use_facet<std::ctype<char>>(locale);
    std::vector<std::string> pieces;
};

// A pattern as compiled at init: a direct scan for plain wildcards, else the
// expression; neither when it has no text or does not compile.
struct Pattern {
    std::optional<PlainPattern> plain;
    std::optional<boost::regex> expression;
};

// "*" is any run of characters, "?" any one; the rest keeps its meaning in
// the expression syntax. Letter case is ignored by the expression itself,
// so escapes such as \D keep theirs.
Pattern compilePattern(int k, const std::string& text) {
    Pattern p;
    p.plain = PlainPattern::of(text);
    if (p.plain) return p;
    std::string expression = boost::algorithm::ireplace_all_copy(text, "*", ".*");
    expression = boost::algorithm::ireplace_all_copy(expression, "?", ".");
    try {
        p.expression.emplace(expression, boost::regex::perl | boost::regex::icase);
    } catch (const std::exception& e) {
        mi_warning("tqSwitchColor_v4 - pattern %d \"%s\" is not a valid expression and matches no object: %s\n", k,
                   text.c_str(), e.what());
    }
    return p;
}
}  // namespace

class tqSwitchColorRegExp_v4 : public TQC::dMentalRayShader<miColor, _tqSwitchColorRegExp_v4Params, 3> {
public:
    void init(miState* state, _tqSwitchColorRegExp_v4Params* p) override {
        evalCount.reset();
        patternTexts.clear();
        patternList.clear();
        matchCache.clear();
        const miInteger iPatterns = tq::eval(state, &p->i_patterns);
        const miInteger nPatterns = tq::eval(state, &p->n_patterns);
        const miTag* patterns = tq::elementBlock(state, p->patterns);
        const miInteger iValues = tq::eval(state, &p->i_values);
        const miInteger nValues = tq::eval(state, &p->n_values);
        valueArray = p->values + iValues;
        const int count = std::min(nPatterns, nValues);
        const auto texts = tq::readNames(patterns, iPatterns, count);
        for (int k = 0; k < count; ++k) {
            patternTexts.push_back(texts[k].value_or(std::string()));
            // A pattern without text matches nothing; a bad one keeps its place.
            patternList.push_back(texts[k] ? compilePattern(k, *texts[k]) : Pattern());
        }
        tooComplex.assign(patternList.size(), false);
        if (nPatterns == nValues) {
            mi_info("tqSwitchColor_v4 pattern / value pairs - begin\n");
            for (size_t k = 0; k < patternTexts.size(); ++k)
                mi_info("tqSwitchColor_v4 pattern %d : %s\n", static_cast<int>(k), patternTexts[k].c_str());
            mi_info("tqSwitchColor_v4 pattern / value pairs - end\n");
        } else {
            mi_warning("tqSwitchColor_v4 - length of pattern and value arrays do not match.\n");
        }
    }

    void exit(miState*, _tqSwitchColorRegExp_v4Params*) override {
        {
            std::lock_guard<std::mutex> hold(lock);
            mi_info("tqSwitchColor_v4 - evaluated %d times, %d matches\n", evalCount.total(),
                    static_cast<int>(matchCache.size()));
        }
        patternTexts.clear();
        patternList.clear();
        matchCache.clear();
        valueArray = nullptr;
    }

    miBoolean execute(miColor* result, miState* state, _tqSwitchColorRegExp_v4Params* p) override {
        evalCount.add();
        const miTag tag = state->instanceTag;
        int choice;
        if (!matchCache.find(tag, choice)) {
            std::lock_guard<std::mutex> hold(lock);
            if (!matchCache.find(tag, choice)) {
                choice = match(state);
                matchCache.insert(tag, choice);
            }
        }
        *result = choice == kNoPattern ? tq::eval(state, &p->defaultColor) : tq::eval(state, valueArray + choice);
        return miTRUE;
    }

private:
    // Under the lock: the last pattern found in the name, reported.
    int match(miState* state) {
        const auto name = tq::lookupObjectName(state);
        int choice = kNoPattern;
        if (name.get()) {
            for (size_t k = 0; k < patternList.size(); ++k)
                if (found(k, name.get())) choice = static_cast<int>(k);
        }
        if (choice != kNoPattern)
            mi_info("tqSwitchColor_v4 - matched object %s to pattern %s\n", name.text(), patternTexts[choice].c_str());
        else
            mi_warning("tqSwitchColor_v4 - object %s not matched to a pattern. Using default color\n", name.text());
        return choice;
    }

    // A search that gives up (too complex, out of memory) counts as not found.
    bool found(size_t k, const char* name) {
        const Pattern& p = patternList[k];
        if (p.plain) return p.plain->foundIn(name);
        if (!p.expression) return false;
        try {
            return boost::regex_search(name, name + std::strlen(name), *p.expression);
        } catch (const std::exception& e) {
            if (!tooComplex[k]) {
                tooComplex[k] = true;
                mi_warning("tqSwitchColor_v4 - search of pattern %d \"%s\" gave up and is taken as no match: %s\n",
                           static_cast<int>(k), patternTexts[k].c_str(), e.what());
            }
            return false;
        }
    }

    std::vector<Pattern> patternList;
    std::vector<std::string> patternTexts;
    // Choice by scene instance: a pattern position or kNoPattern.
    tq::TagCache matchCache;
    miColor* valueArray = nullptr;
    tq::CallCounter evalCount;
    std::mutex lock;
    // Patterns whose search has given up once (reported once); under the lock.
    std::vector<bool> tooComplex;
};

TQ_SHADER(tqSwitchColor_v4, tqSwitchColorRegExp_v4)
