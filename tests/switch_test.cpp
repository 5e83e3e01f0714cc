// The shaders that decide by the instance scene name: the object test, the
// switches by name and the pattern switch.
#include <fstream>
#include <random>
#include <regex>
#include <thread>

#include "fixture.h"
#include "sceneObjects.h"
#include "sceneRender.h"
#include "scenefile/reader.h"
#include "utilnodes/isObject.h"
#include "utilnodes/switchColor.h"
#include "utilnodes/switchRegExp_v4.h"
#include "utilnodes/switchScalar.h"
#include "render/render.h"

namespace {
using tqhost::Instance;
using tqhost::Level;
using tqtest::sceneInstance;

// The output is set to this before a call, so a result still equal to it shows that the shader
// left the output untouched.
constexpr miColor kUnwritten{-7, -7, -7, -7};
// Differs from every valueColor(k) and from kUnwritten, so a default pick can be told apart.
constexpr miColor kDefault{9, 9, 9, 9};
// For example, valueColor(2) is {2, 0.5, -2, 1}. The index shows in red and blue, so a wrong pick
// names the value it took.
miColor valueColor(int k) { return miColor{float(k), 0.5f, float(-k), 1}; }

// The shaders under test read the scene name of the state's instanceTag; objects maps each label
// to the tag that a call puts there.
class NameShaders : public tqtest::HostTest {
protected:
    // Scene instances by label; "(unnamed)", "(orphan)", "(tag 0)" and
    // "(string)" (a tag that is no instance) have no scene name.
    void makeObjects(const std::vector<std::string>& names) {
        // Each label becomes the parent's name, with a leaf of another name below it.
        for (const auto& n : names) objects[n] = sceneInstance(n);
        objects["(unnamed)"] = tqtest::unnamedInstance();
        objects["(orphan)"] = tqtest::orphanInstance();
        objects["(tag 0)"] = miNULLTAG;
        // The string holds a real object's name, so a shader that read the text of a tag that is
        // no instance would wrongly match "Sphere1".
        objects["(string)"] = host().db().addString("Sphere1");
    }
    miTag parentOf(const std::string& object) {
        // Valid only for labels that map to instance records.
        return static_cast<const miInstance*>(host().db().peek(objects.at(object)))->parentTag;
    }
    template <class T>
    T call(Instance& inst, const std::string& object, T result) {
        tqhost::SampleState s;
        // A fresh sample state per call, with only the instance tag set.
        s->instanceTag = objects.at(object);
        EXPECT_EQ(miTRUE, host().call(inst, result, s.get())) << inst.name() << " on " << object;
        return result;
    }
    void setStrings(Instance& inst, const std::string& array, const std::vector<std::string>& texts) {
        // The array is sized before its elements are set; each text gets a new string record.
        inst.setArray(array, static_cast<int>(texts.size()));
        for (size_t k = 0; k < texts.size(); ++k)
            inst.setTag(array + "[" + std::to_string(k) + "]", host().db().addString(texts[k]));
    }
    // Value k is valueColor(k); `values` -1: as many as patterns.
    Instance& patternSwitch(const std::string& name, const std::vector<std::string>& patterns, int values = -1) {
        Instance& sw = host().create("tqSwitchColor_v4", name);
        sw.setColor("defaultColor", kDefault);
        setStrings(sw, "patterns", patterns);
        // With -1 there are as many values as patterns; a smaller count gives arrays of different
        // lengths.
        if (values < 0) values = static_cast<int>(patterns.size());
        sw.setArray("values", values);
        for (int k = 0; k < values; ++k) sw.setColor("values[" + std::to_string(k) + "]", valueColor(k));
        return sw;
    }
    std::vector<std::string> logged(Level level) const { return tqhost::host().log().texts(level); }
    std::map<std::string, miTag> objects;
};

TEST_F(NameShaders, Layouts) {
    EXPECT_TRUE(tqtest::layoutMatches("tqIsObject_v1", sizeof(_tqIsObjectParams), {TQ_FIELD(_tqIsObjectParams, name)}));
    // Array parameters are checked under their declared name against the offset of the C++ i_
    // member.
    EXPECT_TRUE(tqtest::layoutMatches("tqSwitchColor_v1", sizeof(_tqSwitchColorParams),
                                      {{"names", offsetof(_tqSwitchColorParams, i_names)},
                                       {"values", offsetof(_tqSwitchColorParams, i_values)}}));
    EXPECT_TRUE(tqtest::layoutMatches("tqSwitchScalar_v1", sizeof(_tqSwitchScalarParams),
                                      {{"names", offsetof(_tqSwitchScalarParams, i_names)},
                                       {"values", offsetof(_tqSwitchScalarParams, i_values)}}));
    EXPECT_TRUE(tqtest::layoutMatches("tqSwitchColor_v4", sizeof(_tqSwitchColorRegExp_v4Params),
                                      {TQ_FIELD(_tqSwitchColorRegExp_v4Params, defaultColor),
                                       {"patterns", offsetof(_tqSwitchColorRegExp_v4Params, i_patterns)},
                                       {"values", offsetof(_tqSwitchColorRegExp_v4Params, i_values)}}));
}

// ---------------------------------------------------------------- object test

TEST_F(NameShaders, ObjectTestTable) {
    // The labels differ by case, a trailing space, a prefix, a suffix and a literal '*'. Together
    // they show that the whole name is compared, ignoring case, without wildcards.
    makeObjects({"Sphere1", "sphere1", "SPHERE1", "Sphere10", "mySphere1", "Sphere1 ", "", "sphere*", "ball", "BALL"});
    objects["(own name Sphere1)"] = sceneInstance("Decoy", "Sphere1");  // the parent's name counts
    struct Row {
        const char* wanted;  // null: a null name tag
        std::vector<std::string> matching;
    };
    const std::vector<Row> rows = {
        {"Sphere1", {"Sphere1", "sphere1", "SPHERE1"}},
        {"sPHERE1", {"Sphere1", "sphere1", "SPHERE1"}},
        {"sphere*", {"sphere*"}},  // no wildcards
        {"ball", {"ball", "BALL"}},
        {"BALL", {"ball", "BALL"}},
        {"", {""}},
        {nullptr, {""}},
        {"(instance tag)", {""}},  // a name tag that is no string reads as the empty text
    };
    std::vector<Instance*> tests;
    for (size_t i = 0; i < rows.size(); ++i) {
        Instance& t = host().create("tqIsObject_v1", "is" + std::to_string(i));
        // This row puts an instance tag, not a string, in the name parameter.
        if (rows[i].wanted && std::string(rows[i].wanted) == "(instance tag)") t.setTag("name", objects["Sphere1"]);
        else if (rows[i].wanted) t.setTag("name", host().db().addString(rows[i].wanted));
        tests.push_back(&t);
    }
    tqhost::SampleState s;
    host().beginRender(s.get());
    // The second pass runs after the renames below and expects the same answers as the first.
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t i = 0; i < rows.size(); ++i) {
            for (const auto& o : objects) {
                bool expected = std::find(rows[i].matching.begin(), rows[i].matching.end(), o.first) !=
                                rows[i].matching.end();
                EXPECT_EQ(expected ? 1 : 0, call<miBoolean>(*tests[i], o.first, -1))
                    << "wanted " << (rows[i].wanted ? rows[i].wanted : "(null)") << ", instance '" << o.first
                    << "', pass " << pass;
            }
        }
        // Answers are kept: renaming no longer changes them.
        host().db().setName(parentOf("Sphere10"), "Sphere1");
        host().db().setName(parentOf("Sphere1"), "other");
    }
    // The object test logs nothing at any level checked here, neither at init nor per call.
    EXPECT_TRUE(logged(Level::Info).empty());
    EXPECT_TRUE(logged(Level::Warning).empty());
}

// ---------------------------------------------------------------- switches by name

TEST_F(NameShaders, ColorSwitchPicksTheLastEqualName) {
    makeObjects({"car", "Car", "CAR", "car1", "wheel", ""});
    objects["(own name Car)"] = sceneInstance("Decoy", "Car");
    Instance& sw = host().create("tqSwitchColor_v1", "sw");
    sw.setArray("names", 4);
    // "Car" appears twice with the same case, and "car" differs from it only by case.
    const std::vector<std::string> names = {"car", "Car", "wheel", "Car"};
    for (int k = 0; k < 4; ++k) sw.setTag("names[" + std::to_string(k) + "]", host().db().addString(names[k]));
    sw.setArray("values", 4);
    // The values are connected to constant shaders, so ran() shows which values each call
    // evaluated.
    for (int k = 0; k < 4; ++k) sw.connect("values[" + std::to_string(k) + "]", constantColor("c" + std::to_string(k), valueColor(k)));
    tqhost::SampleState s;
    host().beginRender(s.get());
    const std::vector<std::string> initLines = {
        " switchColor name / value pairs - begin\n",
        " switchColor pair 0 : car / 0.000 0.500 0.000 1.000\n",
        " switchColor pair 1 : Car / 1.000 0.500 -1.000 1.000\n",
        " switchColor pair 2 : wheel / 2.000 0.500 -2.000 1.000\n",
        " switchColor pair 3 : Car / 3.000 0.500 -3.000 1.000\n",
        " switchColor name / value pairs - end\n"};
    // Init lists every pair with its value, so each connected value runs once, in order c0 to c3.
    EXPECT_EQ(initLines, logged(Level::Info));
    EXPECT_EQ((std::vector<std::string>{"c0", "c1", "c2", "c3"}), ran());
    // The whole name array is one "names[slot]" entry, while each value element is evaluated by
    // its own index.
    EXPECT_EQ((std::vector<std::string>{"sw.i_names", "sw.n_names", "sw.names[slot]", "sw.i_values", "sw.n_values",
                                        "sw.values[0]", "sw.values[1]", "sw.values[2]", "sw.values[3]"}),
              evaluated());

    struct Row {
        std::string object;
        miColor expected;
        std::vector<std::string> ran;
    };
    // Names compare with case: "CAR" and "car1" leave the output unwritten. A name tag that is no
    // instance, or an instance without a named parent, matches nothing either.
    const std::vector<Row> rows = {
        {"car", valueColor(0), {"sw", "c0"}},
        {"Car", valueColor(3), {"sw", "c1", "c3"}},  // both evaluated, the last stays
        {"wheel", valueColor(2), {"sw", "c2"}},
        {"CAR", kUnwritten, {"sw"}},
        {"car1", kUnwritten, {"sw"}},
        {"", kUnwritten, {"sw"}},
        {"(unnamed)", kUnwritten, {"sw"}},
        {"(orphan)", kUnwritten, {"sw"}},
        {"(tag 0)", kUnwritten, {"sw"}},
        {"(string)", kUnwritten, {"sw"}},
        {"(own name Car)", kUnwritten, {"sw"}},
    };
    for (const Row& r : rows) {
        // The trace is cleared per row, so ran() lists only this call's instances, the switch
        // first.
        tqhost::Host::trace().clear();
        EXPECT_TRUE(tqtest::sameColor(r.expected, call(sw, r.object, kUnwritten))) << r.object;
        EXPECT_EQ(r.ran, ran()) << r.object;
    }
    EXPECT_TRUE(logged(Level::Warning).empty());
}

TEST_F(NameShaders, ScalarSwitchLinesAndNullName) {
    makeObjects({"a", ""});
    Instance& sw = host().create("tqSwitchScalar_v1", "sw");
    sw.setArray("names", 3);
    sw.setTag("names[1]", host().db().addString("a"));  // names[0] and names[2] stay null tags
    sw.setArray("values", 3);
    for (int k = 0; k < 3; ++k) sw.setScalar("values[" + std::to_string(k) + "]", 0.25f * float(k + 1));
    tqhost::SampleState s;
    host().beginRender(s.get());
    // The pair lines are pinned exactly as logged, prefix included; a null name prints as empty
    // text.
    EXPECT_EQ((std::vector<std::string>{" switchScalar name / value pairs - begin\n",
                                        " switchColor pair 0 :  / 0.250\n", " switchColor pair 1 : a / 0.500\n",
                                        " switchColor pair 2 :  / 0.750\n",
                                        " switchScalar name / value pairs - end\n"}),
              logged(Level::Info));
    // "a" is names[1], so the value is values[1], 0.25 times 2, which is 0.5.
    EXPECT_TRUE(tqtest::sameFloat(0.5f, call(sw, "a", -7.0f)));
    // A null name tag holds no text: not even the empty name matches it.
    EXPECT_TRUE(tqtest::sameFloat(-7.0f, call(sw, "", -7.0f)));
}

TEST_F(NameShaders, SwitchArraysOfDifferentLengths) {
    makeObjects({"a", "b", "c"});
    struct Row {
        const char* shader;
        int names, values;
        std::vector<std::string> infos, warnings;
    };
    const std::vector<Row> rows = {
        {"tqSwitchColor_v1", 3, 2, {}, {" switchColor - length of name and value arrays do not match.\n"}},
        {"tqSwitchScalar_v1", 3, 2, {}, {" switchScalar - length of name and value arrays do not match.\n"}},
        {"tqSwitchColor_v1", 0, 0, {" switchColor name / value pairs - begin\n", " switchColor name / value pairs - end\n"}, {}},
        {"tqSwitchScalar_v1", 0, 0, {" switchScalar name / value pairs - begin\n", " switchScalar name / value pairs - end\n"}, {}},
    };
    for (const Row& r : rows) {
        // Each row starts from a reset host, so the objects are rebuilt with new tags and tracing
        // is turned on again below.
        host().reset();
        objects.clear();
        makeObjects({"a", "b", "c"});
        Instance& sw = host().create(r.shader, "sw");
        const std::vector<std::string> names = {"a", "b", "c"};
        // The first r.names of a, b and c become the names.
        setStrings(sw, "names", std::vector<std::string>(names.begin(), names.begin() + r.names));
        sw.setArray("values", r.values);
        bool color = std::string(r.shader) == "tqSwitchColor_v1";
        for (int k = 0; k < r.values; ++k) {
            if (color) sw.setColor("values[" + std::to_string(k) + "]", valueColor(k));
            else sw.setScalar("values[" + std::to_string(k) + "]", float(k));
        }
        host().setTracing(true);
        tqhost::SampleState s;
        tqhost::Host::trace().clear();
        host().beginRender(s.get());
        // The arrays' extents and the name block in order; the values only for pair lines.
        std::vector<std::string> init = {"sw.i_names", "sw.n_names", "sw.names[slot]", "sw.i_values", "sw.n_values"};
        // Value elements are evaluated at init only when the lengths agree, since only then are
        // pair lines logged. Rows of 3/2 expect just the five extent and name entries.
        for (int k = 0; r.names == r.values && k < r.values; ++k) init.push_back("sw.values[" + std::to_string(k) + "]");
        EXPECT_EQ(init, evaluated()) << r.shader << " " << r.names << "/" << r.values;
        EXPECT_EQ(r.infos, logged(Level::Info)) << r.shader << " " << r.names << "/" << r.values;
        EXPECT_EQ(r.warnings, logged(Level::Warning)) << r.shader << " " << r.names << "/" << r.values;
        // The kept pairs stay in use; a name past the values never matches.
        for (int k = 0; k < 3; ++k) {
            std::string object(1, char('a' + k));
            // With 3 names and 2 values, a and b keep their values and c is left unwritten; with
            // 0/0 nothing matches.
            bool kept = k < std::min(r.names, r.values);
            if (color) {
                EXPECT_TRUE(tqtest::sameColor(kept ? valueColor(k) : kUnwritten, call(sw, object, kUnwritten))) << object;
            } else {
                EXPECT_TRUE(tqtest::sameFloat(kept ? float(k) : -7.0f, call(sw, object, -7.0f))) << object;
            }
        }
        // Each row ends its render and checks pins and memory itself, since the fixture's end
        // checks cover only the last row.
        host().endRender(s.get());
        EXPECT_EQ(0, host().db().totalPins());
        EXPECT_EQ(0u, host().memory().live());
    }
}

// ---------------------------------------------------------------- pattern switch

TEST_F(NameShaders, PatternSwitchTable) {
    // 3000 characters, for the runaway-search rows at the end of the table.
    const std::string longName(3000, 'a');
    makeObjects({"body_geo", "mybody", "Torso", "box", "sandbox", "bx", "Sphere1", "sphere1", "", "123", "12a",
                 "abc", "ball", "x.y", "xzy", longName, longName + "b"});
    struct Row {
        std::vector<std::string> patterns;
        std::map<std::string, int> choices;  // object -> pattern; the others take the default
    };
    // Patterns are searched anywhere in the name, ignoring case, so "b?x" finds "sandbox" but not
    // "bx", where '?' wants one character. '.' keeps its expression meaning, and "(ab|12)" matches
    // the long name plus "b" through its last two characters. The C++ text "\\D" is the expression
    // \D, a non-digit, so only "123" and the empty name miss it.
    std::vector<Row> rows = {
        {{"body*"}, {{"body_geo", 0}, {"mybody", 0}}},
        {{"b?x"}, {{"box", 0}, {"sandbox", 0}}},
        {{"sph*", "cube", "Sphere1"}, {{"Sphere1", 2}, {"sphere1", 2}}},  // the last match wins
        {{"SPHERE"}, {{"Sphere1", 0}, {"sphere1", 0}}},                    // letter case is ignored
        {{"\\D"}, {{"12a", 0}, {"body_geo", 0}, {"mybody", 0}, {"Torso", 0}, {"box", 0}, {"sandbox", 0}, {"bx", 0},
                   {"Sphere1", 0}, {"sphere1", 0}, {"abc", 0}, {"ball", 0}, {"x.y", 0}, {"xzy", 0}, {longName, 0},
                   {longName + "b", 0}}},
        {{"x.y"}, {{"x.y", 0}, {"xzy", 0}}},
        // The other characters keep their meaning in the expression.
        {{"x\\.y"}, {{"x.y", 0}}},
        {{"b[ao]x"}, {{"box", 0}, {"sandbox", 0}}},
        {{"^b"}, {{"body_geo", 0}, {"box", 0}, {"bx", 0}, {"ball", 0}}},
        {{"y$"}, {{"mybody", 0}, {"x.y", 0}, {"xzy", 0}}},
        {{"(ab|12)"}, {{"abc", 0}, {"123", 0}, {"12a", 0}, {longName + "b", 0}}},
        {{"l{2}"}, {{"ball", 0}}},
        {{"o+r"}, {{"Torso", 0}}},
        {{"(", "ball", "[abc", "\\"}, {{"ball", 1}}},  // bad expressions keep their place and match nothing
        // Runaway searches: plain wildcards are answered in full, an expression gives up.
        {{"ab", "*a*a*a*a*a*a*a*a*a*b"}, {{"abc", 0}, {longName + "b", 1}}},
        {{"(*a)(*a)(*a)(*a)(*a)(*a)(*a)(*a)(*a)b", "ab"}, {{"abc", 1}, {longName + "b", 1}}},
    };
    // all holds the four labels without a scene name too, each starting with '('.
    std::vector<std::string> all;
    for (const auto& o : objects) all.push_back(o.first);
    // Every name matches "*" and the empty pattern; instances without a name match nothing.
    for (const char* p : {"*", ""}) {
        Row r{{p}, {}};
        // The empty label has '\0' at index 0, so it is counted as a name and matches both "*" and
        // the empty pattern.
        for (const auto& o : all)
            if (o[0] != '(') r.choices[o] = 0;
        rows.push_back(r);
    }
    std::vector<Instance*> switches;
    for (size_t i = 0; i < rows.size(); ++i) switches.push_back(&patternSwitch("sw" + std::to_string(i), rows[i].patterns));
    tqhost::SampleState s;
    host().beginRender(s.get());
    for (size_t i = 0; i < rows.size(); ++i) {
        for (const auto& o : all) {
            auto it = rows[i].choices.find(o);
            miColor expected = it == rows[i].choices.end() ? kDefault : valueColor(it->second);
            // Each instance is called twice, so the choice kept from the first call must agree
            // with the second.
            for (int pass = 0; pass < 2; ++pass)
                EXPECT_TRUE(tqtest::sameColor(expected, call(*switches[i], o, kUnwritten)))
                    << "row " << i << " (" << rows[i].patterns[0] << "), instance '" << o.substr(0, 20) << "'";
        }
    }
    const auto warnings = logged(Level::Warning);
    // Counts the warnings that contain part.
    auto count = [&](const std::string& part) {
        return std::count_if(warnings.begin(), warnings.end(), [&](const std::string& w) { return w.find(part) != std::string::npos; });
    };
    // Each bad expression warns once, under its index in its row's pattern list.
    EXPECT_EQ(1, count("pattern 0 \"(\" is not a valid expression"));
    EXPECT_EQ(1, count("pattern 2 \"[abc\" is not a valid expression"));
    EXPECT_EQ(1, count("pattern 3 \"\\\" is not a valid expression"));
    EXPECT_EQ(1, count("search of pattern 0 \"(*a)(*a)(*a)(*a)(*a)(*a)(*a)(*a)(*a)b\" gave up"));
    // Only the expression search gives up; the all-wildcard pattern gets a full answer and raises
    // no such warning.
    EXPECT_EQ(1, count("gave up"));
}

TEST_F(NameShaders, PatternSwitchLogAndCache) {
    makeObjects({"Sphere1", "Torso"});
    Instance& sw = host().create("tqSwitchColor_v4", "sw");
    // The default is connected to the constant "def", so ran() shows when the default is
    // evaluated.
    sw.connect("defaultColor", constantColor("def", kDefault));
    setStrings(sw, "patterns", {"sph*", "Cube", "*1"});
    sw.setArray("values", 3);
    for (int k = 0; k < 3; ++k) sw.connect("values[" + std::to_string(k) + "]", constantColor("c" + std::to_string(k), valueColor(k)));
    tqhost::SampleState s;
    host().beginRender(s.get());
    EXPECT_EQ((std::vector<std::string>{"tqSwitchColor_v4 pattern / value pairs - begin\n",
                                        "tqSwitchColor_v4 pattern 0 : sph*\n", "tqSwitchColor_v4 pattern 1 : Cube\n",
                                        "tqSwitchColor_v4 pattern 2 : *1\n",
                                        "tqSwitchColor_v4 pattern / value pairs - end\n"}),
              logged(Level::Info));
    EXPECT_TRUE(ran().empty());  // neither the values nor the default at init
    EXPECT_EQ((std::vector<std::string>{"sw.i_patterns", "sw.n_patterns", "sw.patterns[slot]", "sw.i_values",
                                        "sw.n_values"}),
              evaluated());
    // The log is cleared, so the per-call reports below are compared on their own.
    host().log().clear();
    // Renaming after the first evaluation changes nothing: the choice is kept.
    for (int i = 0; i < 1000; ++i) {
        tqhost::Host::trace().clear();
        // "Sphere1" matches "sph*" and "*1"; the last match, index 2, wins, so c2 runs.
        EXPECT_TRUE(tqtest::sameColor(valueColor(2), call(sw, "Sphere1", kUnwritten)));
        EXPECT_EQ((std::vector<std::string>{"sw", "c2"}), ran());
        // After the first call the parent is renamed to Torso, yet the other 999 calls still give
        // c2.
        if (i == 0) host().db().setName(parentOf("Sphere1"), "Torso");
    }
    tqhost::Host::trace().clear();
    // "Torso" has no "1", does not start with "sph" and is not "cube", so the default runs.
    EXPECT_TRUE(tqtest::sameColor(kDefault, call(sw, "Torso", kUnwritten)));
    EXPECT_EQ((std::vector<std::string>{"sw", "def"}), ran());
    // One info line for 1000 calls on one instance: the report comes once per instance.
    EXPECT_EQ(std::vector<std::string>{"tqSwitchColor_v4 - matched object Sphere1 to pattern *1\n"}, logged(Level::Info));
    EXPECT_EQ(std::vector<std::string>{"tqSwitchColor_v4 - object Torso not matched to a pattern. Using default color\n"},
              logged(Level::Warning));
    host().log().clear();
    host().endRender(s.get());
    // The summary counts 1000 calls on Sphere1 plus one on Torso, 1001 evaluations.
    EXPECT_EQ(std::vector<std::string>{"tqSwitchColor_v4 - evaluated 1001 times, 2 matches\n"}, logged(Level::Info));
}

TEST_F(NameShaders, PatternSwitchCountsAndEmptyNames) {
    makeObjects({"Sphere1", "abc"});
    // Three patterns but only two values, so the arrays' lengths differ.
    Instance& mismatch = patternSwitch("mismatch", {"x", "y", "Sphere1"}, 2);
    Instance& none = patternSwitch("none", {});
    tqhost::SampleState s;
    host().beginRender(s.get());
    EXPECT_EQ((std::vector<std::string>{"tqSwitchColor_v4 pattern / value pairs - begin\n",
                                        "tqSwitchColor_v4 pattern / value pairs - end\n"}),
              logged(Level::Info));
    EXPECT_EQ(std::vector<std::string>{"tqSwitchColor_v4 - length of pattern and value arrays do not match.\n"},
              logged(Level::Warning));
    host().log().clear();
    EXPECT_TRUE(tqtest::sameColor(kDefault, call(mismatch, "Sphere1", kUnwritten)));  // the third pattern is never searched
    for (const char* o : {"Sphere1", "abc", "(unnamed)", "(tag 0)", "Sphere1"})
        EXPECT_TRUE(tqtest::sameColor(kDefault, call(none, o, kUnwritten))) << o;
    // One warning comes from mismatch's call. Then come none's first calls on Sphere1, abc,
    // (unnamed) and (tag 0). The second Sphere1 call on none adds no line, since each switch
    // reports an instance once.
    EXPECT_EQ((std::vector<std::string>{
                  "tqSwitchColor_v4 - object Sphere1 not matched to a pattern. Using default color\n",
                  "tqSwitchColor_v4 - object Sphere1 not matched to a pattern. Using default color\n",
                  "tqSwitchColor_v4 - object abc not matched to a pattern. Using default color\n",
                  "tqSwitchColor_v4 - object  not matched to a pattern. Using default color\n",
                  "tqSwitchColor_v4 - object  not matched to a pattern. Using default color\n"}),
              logged(Level::Warning));
    EXPECT_TRUE(logged(Level::Info).empty());
}

// A pattern tag of 0 holds no text: unlike the empty pattern it matches no
// name, and its listing line shows an empty text.
TEST_F(NameShaders, PatternSwitchNullPatternTag) {
    makeObjects({"Sphere1", ""});
    Instance& sw = patternSwitch("sw", {"Sph*", "x"});
    // Setting the tag after patternSwitch replaces pattern 1's string record with a null tag.
    sw.setTag("patterns[1]", miNULLTAG);
    tqhost::SampleState s;
    host().beginRender(s.get());
    EXPECT_EQ((std::vector<std::string>{"tqSwitchColor_v4 pattern / value pairs - begin\n",
                                        "tqSwitchColor_v4 pattern 0 : Sph*\n", "tqSwitchColor_v4 pattern 1 : \n",
                                        "tqSwitchColor_v4 pattern / value pairs - end\n"}),
              logged(Level::Info));
    EXPECT_TRUE(tqtest::sameColor(valueColor(0), call(sw, "Sphere1", kUnwritten)));
    // The empty name matches neither "Sph*" nor the null tag, so the default is used.
    EXPECT_TRUE(tqtest::sameColor(kDefault, call(sw, "", kUnwritten)));
}

// Plain wildcard patterns against the same patterns as expressions (the
// standard library's engine, case-insensitive), over random texts.
TEST_F(NameShaders, PlainPatternsAgreeWithExpressions) {
    // A fixed seed makes the same names and patterns in every run.
    std::mt19937 random(7);
    auto text = [&](const char* alphabet, int maxLength) {
        std::string t;
        // The length ranges from 0 to maxLength inclusive, so empty names and patterns occur.
        int n = static_cast<int>(random() % (maxLength + 1));
        for (int i = 0; i < n; ++i) t += alphabet[random() % std::strlen(alphabet)];
        return t;
    };
    std::vector<std::string> names;
    // A small alphabet with both cases makes case-insensitive matches frequent.
    for (int i = 0; i < 40; ++i) names.push_back(text("aAbBxy", 8));
    makeObjects(names);
    std::vector<std::string> patterns;
    std::vector<Instance*> switches;
    for (int i = 0; i < 300; ++i) {
        patterns.push_back(text("aAbB.?*x", 6));
        switches.push_back(&patternSwitch("sw" + std::to_string(i), {patterns.back()}));
    }
    tqhost::SampleState s;
    host().beginRender(s.get());
    int disagreements = 0;
    for (size_t i = 0; i < patterns.size(); ++i) {
        std::string expression;
        // '*' becomes ".*" and '?' becomes "." while other characters stay, so '.' keeps its
        // expression meaning; for example "a?*" becomes "a..*".
        for (char c : patterns[i]) expression += c == '*' ? ".*" : c == '?' ? "." : std::string(1, c);
        const std::regex reference(expression, std::regex::icase);
        for (const auto& n : names) {
            // regex_search, not regex_match, since the switch finds a pattern anywhere in the
            // name.
            bool expected = std::regex_search(n, reference);
            // A switch with one pattern gives valueColor(0) exactly when its pattern matched, and
            // the default otherwise.
            bool found = tqtest::sameColor(valueColor(0), call(*switches[i], n, kUnwritten));
            // Only the first four disagreements get their own failure message; all of them are
            // counted.
            if (expected != found && ++disagreements < 5)
                ADD_FAILURE() << "pattern '" << patterns[i] << "' on '" << n << "': expected " << expected;
        }
    }
    EXPECT_EQ(0, disagreements);
}

// ---------------------------------------------------------------- scene files

// The example scene names five bands of pixels; the pattern switch colours
// them, on one thread and on four, and each name is reported once.
TEST_F(NameShaders, ExampleSceneBands) {
    const std::vector<tqhost::Image> images =
        tqtest::renderGridAtThreadCounts(tqtest::sourceDir() + "/examples/switches.json", {1, 4});
    const tqhost::Image &one = images[0], &four = images[1];
    const miColor bands[] = {{0.9f, 0.3f, 0.2f, 1}, {0.9f, 0.3f, 0.2f, 1}, {0.2f, 0.5f, 0.9f, 1},
                             {0.95f, 0.8f, 0.2f, 1}, {0.3f, 0.3f, 0.3f, 1}};
    int wrong = 0;
    for (int y = 0; y < one.height; ++y)
        for (int x = 0; x < one.width; ++x) {
            // The band is the column's fifth of the width: with width 10, x = 7 gives band 7 * 5 /
            // 10 = 3. Bands 0 and 1 share a colour.
            const miColor& want = bands[x * 5 / one.width];
            for (const tqhost::Image* image : {&one, &four}) {
                const float* p = image->at(x, y);
                if (!tqtest::sameColor(want, miColor{p[0], p[1], p[2], p[3]})) ++wrong;
            }
        }
    EXPECT_EQ(0, wrong);
    const auto infos = logged(Level::Info);
    for (const char* line : {"tqSwitchColor_v4 - matched object Sphere1 to pattern sph*\n",
                             "tqSwitchColor_v4 - matched object Cube to pattern CUBE\n",
                             "tqSwitchColor_v4 - matched object cube7 to pattern *7\n"})
        EXPECT_EQ(1, std::count(infos.begin(), infos.end(), line)) << line;
    EXPECT_EQ(3, std::count(infos.begin(), infos.end(), "tqDebugColor : chosen colour - 0.900 0.300 0.200 1.000\n"));
    EXPECT_EQ(std::vector<std::string>{"tqSwitchColor_v4 - object Torso not matched to a pattern. Using default color\n"},
              logged(Level::Warning));
}

TEST_F(NameShaders, SceneObjectsErrors) {
    const std::string path = tqtest::buildDir() + "/tests/switch_test_objects.json";
    // Each text is a value for "objects" that is not a list of strings: a bare string, an empty
    // list and a list with a number. Each must fail to load with an error that names the field.
    for (const char* objects : {"\"Sphere1\"", "[]", "[\"a\", 3]"}) {
        host().reset();
        std::ofstream(path) << R"({"libraries": ["utilnodes"], "resolution": [4, 4], "output": "x.png",
            "instances": [{"name": "c", "shader": "tqSwitchColor_v4"}], "root": "c", "objects": )"
                            << objects << "}";
        try {
            // Loading must throw SceneError; returning at all fails that case.
            tqhost::loadScene(host(), path);
            ADD_FAILURE() << "accepted objects " << objects;
        } catch (const tqhost::SceneError& e) {
            EXPECT_NE(std::string::npos, std::string(e.what()).find(": objects")) << e.what();
        }
    }
}

// ---------------------------------------------------------------- threads

constexpr int kThreads = 8;
constexpr int kObjects = 50;
constexpr int kRounds = 40;

std::string objectName(int i) { return "obj" + std::to_string(i); }

// The pattern choice by plain string work: "obj1*" (prefix, unanchored
// search finds it anywhere), "*7", "OBJ4?".
int expectedChoice(const std::string& n) {
    // -2 means no pattern. Later checks override earlier ones, as the last match wins: "obj47"
    // gets 1 from '7', then 2 because one character follows "obj4". "obj4" alone has nothing after
    // it and gets -2.
    int c = -2;
    if (n.find("obj1") != std::string::npos) c = 0;
    if (n.find('7') != std::string::npos) c = 1;
    size_t p = n.find("obj4");
    if (p != std::string::npos && p + 4 < n.size()) c = 2;
    return c;
}

// Runs `body(thread, object label, state)` for every object on every thread,
// each thread in its own order, and returns the number of failures.
template <class Body>
void onThreads(const std::vector<std::string>& labels, const std::map<std::string, miTag>& objects, Body body) {
    std::vector<std::thread> pool;
    for (int t = 0; t < kThreads; ++t) {
        pool.emplace_back([&, t] {
            // One sample state per thread, reused for every call with only instanceTag changed.
            tqhost::SampleState s;
            for (int r = 0; r < kRounds; ++r)
                for (size_t i = 0; i < labels.size(); ++i) {
                    // Each thread walks the labels in its own rotation. 7 shares no factor with 50
                    // or 51 labels, so every label is visited once per round.
                    const std::string& label = labels[(i * 7 + t * 13 + r) % labels.size()];
                    s->instanceTag = objects.at(label);
                    body(label, s.get());
                }
        });
    }
    // All threads are joined before the counts are read.
    for (auto& th : pool) th.join();
}

TEST_F(NameShaders, ObjectTestConcurrency) {
    std::vector<std::string> labels;
    for (int i = 0; i < kObjects; ++i) labels.push_back(objectName(i));
    makeObjects(labels);
    labels.push_back("(unnamed)");
    Instance& t = host().create("tqIsObject_v1", "is");
    t.setTag("name", host().db().addString("OBJ17"));
    tqhost::SampleState s;
    host().beginRender(s.get());
    std::atomic<int> wrong{0};
    onThreads(labels, objects, [&](const std::string& label, miState* st) {
        miBoolean r = -1;
        // Of obj0 to obj49, only obj17 equals "OBJ17" when case is ignored.
        if (host().call(t, r, st) != miTRUE || r != (label == "obj17" ? 1 : 0)) ++wrong;
    });
    EXPECT_EQ(0, wrong.load());
}

TEST_F(NameShaders, PatternSwitchConcurrency) {
    std::vector<std::string> labels;
    for (int i = 0; i < kObjects; ++i) labels.push_back(objectName(i));
    makeObjects(labels);
    Instance& sw = patternSwitch("sw", {"obj1*", "*7", "OBJ4?"});
    tqhost::SampleState s;
    host().beginRender(s.get());
    // The log is cleared after init, so only per-call reports are compared below.
    host().log().clear();
    std::atomic<int> wrong{0};
    onThreads(labels, objects, [&](const std::string& label, miState* st) {
        miColor r = kUnwritten;
        int c = expectedChoice(label);
        if (host().call(sw, r, st) != miTRUE || !tqtest::sameColor(c < 0 ? kDefault : valueColor(c), r)) ++wrong;
    });
    EXPECT_EQ(0, wrong.load());
    // One report per instance, whichever thread met it first.
    const char* patterns[] = {"obj1*", "*7", "OBJ4?"};
    // Multisets make a duplicated or missing report show as a difference.
    std::multiset<std::string> expected, reported;
    for (const auto& l : labels) {
        int c = expectedChoice(l);
        expected.insert(c < 0 ? "tqSwitchColor_v4 - object " + l + " not matched to a pattern. Using default color\n"
                              : "tqSwitchColor_v4 - matched object " + l + " to pattern " + patterns[c] + "\n");
    }
    for (const auto& line : host().log().lines()) reported.insert(line.text);
    EXPECT_EQ(expected, reported);
    host().log().clear();
    host().endRender(s.get());
    // The evaluation count is 8 threads times 40 rounds times 50 objects, which is 16000.
    EXPECT_EQ(std::vector<std::string>{"tqSwitchColor_v4 - evaluated " + std::to_string(kThreads * kRounds * kObjects) +
                                       " times, " + std::to_string(kObjects) + " matches\n"},
              logged(Level::Info));
}

}  // namespace
