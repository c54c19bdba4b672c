/*
 * Tests how AOVsPreference and LayersPreference read their JSON sections, answer lookups and write
 * JSON back, and how copies of a LayerPreference tree keep their parent links. Most tests build
 * input with small local helpers, feed it to fromJson, then check the containers, the text of
 * thrown errors through errorOf, or warnings caught by LogCapture. Layer writing takes an
 * AOVsPreference, because each bound layer is checked against the defined AOVs, so the write test
 * loads AOVs before writing layers.
 */
#include "core/preferences/AOVPreference.h"
#include "TestHelpers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace testing_support;
using Enum::AOVType;
using ::testing::HasSubstr;

namespace
{
// Turns a thrown std::exception into its message so that case tables can match text with
// HasSubstr; "<no error>" marks a call that returned normally, and no expected message contains
// it, so a missing throw fails the match.
std::string errorOf(const std::function<void()>& fn)
{
    try
    {
        fn();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "<no error>";
}

// One AOV definition with all four required keys and Blend fixed to "BlAdd"; callers vary Match
// and ColorManage, or pass wrongly typed values for them to provoke type errors.
Json aov(const std::string& type, Json match = Json::array(), Json colorManage = true)
{
    return Json{{"Type", type}, {"Blend", "BlAdd"}, {"ColorManage", colorManage}, {"Match", match}};
}
} // namespace

TEST(AOVsPreference, DifferenceDefinitionIsAlwaysPresent)
{
    AOVsPreference empty;
    empty.fromJson(Json::object());
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(empty.at("Difference"), (AOVPreference{AOVType::LrDifference, Enum::BlendMode::BlNormal, false, {}}));

    // A definition of another type under the name "Difference" is replaced, in place.
    AOVsPreference replaced;
    replaced.fromJson(Json{{"Difference", aov("LrBeauty")}, {"Diff", aov("LrDiffuse", {"Diff"})}});
    ASSERT_EQ(replaced.size(), 2u);
    EXPECT_EQ(replaced.begin()->first, "Difference");
    EXPECT_EQ(replaced.begin()->second.Type, AOVType::LrDifference);

    // A difference definition under any name prevents the addition.
    AOVsPreference own;
    own.fromJson(Json{{"MyDiff", aov("LrDifference")}});
    EXPECT_EQ(own.size(), 1u);
    EXPECT_FALSE(own.contains("Difference"));
}

TEST(AOVsPreference, ReadFaults)
{
    struct Case
    {
        Json json;
        std::string message;
    };
    // Each case pairs bad input with part of its message: a null section, a missing key, a wrong
    // type for each key, unknown enum names, and a non-string inside Match.
    const std::vector<Case> cases = {
        {Json(), "AOV section must be of type 'object' not 'null'"},
        {Json{{"A", Json{{"Type", "LrBeauty"}}}},
         "Not all keys for AOV 'A' were defined, required keys are: 'Type', 'Blend', 'ColorManage', 'Match'"},
        {Json{{"A", aov("LrBeauty", Json::array(), "yes")}},
         "AOV 'A': 'ColorManage' key must be of type 'boolean', not 'string'"},
        {Json{{"A", Json{{"Type", 3}, {"Blend", "BlAdd"}, {"ColorManage", true}, {"Match", Json::array()}}}},
         "AOV 'A': 'Type' key must be of type 'string', not 'number'"},
        {Json{{"A", aov("LrBeauty", "Diff")}}, "AOV 'A': 'Match' key must be of type 'array', not 'string'"},
        {Json{{"A", aov("LrBogus")}}, "Unable to match AOVType 'LrBogus' for key 'A'"},
        {Json{{"A", Json{{"Type", "LrBeauty"}, {"Blend", "Add"}, {"ColorManage", true}, {"Match", Json::array()}}}},
         "Unable to match BlendMode 'Add' for key 'A'"},
        // A number among the match strings is the JSON library's type error.
        {Json{{"A", aov("LrBeauty", Json::array({"x", 3}))}}, "type_error"},
    };
    for (const auto& c : cases)
    {
        AOVsPreference aovs;
        // All cases share this one assertion, so the streamed dump names the input that failed.
        EXPECT_THAT(errorOf([&] { aovs.fromJson(c.json); }), HasSubstr(c.message)) << c.json.dump();
    }
}

TEST(AOVsPreference, LookupsFollowInsertionOrder)
{
    AOVsPreference aovs;
    // Both definitions have type LrDiffuse, and the type lookups below answer "B", the first in
    // input order, although "A" sorts first.
    aovs.fromJson(Json{{"B", aov("LrDiffuse", {"Diffuse"}, false)}, {"A", aov("LrDiffuse", {"Diff"}, true)}});
    EXPECT_EQ(aovs.nameOf(AOVType::LrDiffuse), "B");
    EXPECT_EQ(aovs.keyOf(AOVType::LrDiffuse), (AOVKey{AOVType::LrDiffuse, "B"}));
    // The colour flag follows the same first match, B's false; the text argument only appears in
    // the warning for an unknown type.
    EXPECT_FALSE(aovs.isColorManaged(AOVType::LrDiffuse, "layer"));
    // findExact compares case-sensitively and only against Match strings.
    EXPECT_EQ(aovs.findExact("Diff"), (AOVKey{AOVType::LrDiffuse, "A"}));
    EXPECT_FALSE(aovs.findExact("diffuse").has_value());
    EXPECT_FALSE(aovs.findExact("B").has_value()); // names are not match strings

    EXPECT_THAT(errorOf([&] { aovs.keyOf(AOVType::LrSSS); }),
                HasSubstr("Unable to find aov definition associated with AOVType 'LrSSS'"));
    LogCapture log;
    // Unlike keyOf, which throws for an unknown type, this logs a warning and falls back to false.
    EXPECT_FALSE(aovs.isColorManaged(AOVType::LrSSS, "shot.sss.exr"));
    EXPECT_TRUE(log.has("Unable to retrieve color management information for AOV 'shot.sss.exr', reverting to not "
                        "color managing this aov",
                        LogLevel::Warning));
}

TEST(AOVsPreference, WriteKeepsOrderAndEmptyIsNull)
{
    AOVsPreference aovs;
    // An empty container writes null, not an empty object.
    EXPECT_TRUE(aovs.toJson().is_null());
    const Json in = Json{{"Z", aov("LrBeauty", {"z"})}, {"A", aov("LrDifference")}};
    aovs.fromJson(in);
    // Comparing dumped text also checks that "Z" stays ahead of "A", and that no "Difference"
    // entry was added, since "A" already has the difference type.
    EXPECT_EQ(aovs.toJson().dump(), in.dump());
}

namespace
{
// entry is an unbound layer node whose Children default to null; bound is a leaf tied to an AOV by
// name and type, written with the opposite Visible and BlendMode values.
Json entry(Json children = nullptr)
{
    return Json{{"Visible", true}, {"BlendMode", "BlNormal"}, {"Children", children}};
}
Json bound(const std::string& name, const std::string& type)
{
    return Json{{"Visible", false}, {"BlendMode", "BlAdd"}, {"AOVName", name}, {"AOVType", type}, {"Children", nullptr}};
}
} // namespace

TEST(LayersPreference, ReadsTreeWithParents)
{
    LayersPreference layers;
    // The tree mixes an empty-object Children, a bound leaf and a top-level node with null
    // Children, so all three accepted shapes are read.
    layers.fromJson(Json{{"Render", entry(Json{{"Empty", entry(Json::object())}, {"Leaf", bound("Beauty", "LrBeauty")}})},
                         {"Other", entry()}});
    ASSERT_EQ(layers.size(), 2u);
    const LayerPreference& render = layers[0];
    ASSERT_EQ(render.Children.size(), 2u);
    EXPECT_TRUE(render.Children[0].Children.empty());
    const LayerPreference& leaf = render.Children[1];
    // Parent links hold the addresses of the nodes as stored in the container; top-level nodes
    // have none.
    EXPECT_EQ(leaf.parent, &render);
    EXPECT_EQ(render.Children[0].parent, &render);
    EXPECT_EQ(render.parent, nullptr);
    EXPECT_FALSE(leaf.Visible);
    EXPECT_EQ(leaf.BlendMode, Enum::BlendMode::BlAdd);
    EXPECT_EQ(leaf.aov(), (AOVKey{AOVType::LrBeauty, "Beauty"}));
    EXPECT_FALSE(render.hasAOV());
    // An unbound layer has no AOV key, so aov() throws std::bad_optional_access and hasAOV is the
    // check to make first.
    EXPECT_THROW((void)render.aov(), std::bad_optional_access);

    LayersPreference none;
    // A null Layers section reads as no layers, whereas a null AOV section is an error.
    none.fromJson(nullptr);
    EXPECT_TRUE(none.empty());
}

TEST(LayersPreference, ReadFaults)
{
    Json halfBound = entry();
    halfBound["AOVName"] = "Beauty";
    Json arrayChildren = entry();
    arrayChildren["Children"] = Json::array();
    Json badBlend = entry();
    badBlend["BlendMode"] = "Screen";
    struct Case
    {
        Json json;
        std::string message;
    };
    const std::vector<Case> cases = {
        {Json{{"L", Json{{"BlendMode", "BlNormal"}, {"Children", nullptr}}}},
         "Missing key 'Visible' from the 'Layers' dict while parsing layer: L"},
        {Json{{"L", 5}}, "Missing key 'Visible' from the 'Layers' dict while parsing layer: L"},
        {Json{{"L", Json{{"Visible", true}, {"BlendMode", "BlNormal"}}}},
         "Missing key 'Children' from the 'Layers' dict while parsing layer: L"},
        {Json{{"L", halfBound}}, "Both 'AOVName' and 'AOVType' must be defined in the 'Layers' dict while parsing layer: L"},
        {Json{{"L", arrayChildren}}, "Incorrect type for 'Children' key, expected 'object' or 'null' but got 'array'"},
        {Json{{"L", Json{{"Visible", 1}, {"BlendMode", "BlNormal"}, {"Children", nullptr}}}},
         "Incorrect type for 'Visible' key, expected 'boolean' but got 'number'"},
        {Json{{"L", badBlend}}, "Screen"}, // out-of-range error of the name lookup
        {Json::array({entry()}), "Layers section must be of type 'object' not 'array'"},
    };
    for (const auto& c : cases)
    {
        LayersPreference layers;
        const std::string error = errorOf([&] { layers.fromJson(c.json); });
        // The unknown blend name fails inside a lookup whose message is not fixed here, so for
        // that case only the presence of some error is checked.
        if (c.message == "Screen")
            EXPECT_NE(error, "<no error>");
        else
            EXPECT_THAT(error, HasSubstr(c.message)) << c.json.dump();
    }
}

TEST(LayersPreference, LayerForPrefersPreOrder)
{
    LayersPreference layers;
    // The depth-first pre-order walk reaches "Nested" before "Later", so it is chosen and the
    // duplicate is logged.
    layers.fromJson(Json{{"Top", entry(Json{{"Nested", bound("Beauty", "LrBeauty")}})}, {"Later", bound("Beauty", "LrBeauty")}});
    LogCapture log;
    const LayerPreference found = layers.layerFor(AOVKey{AOVType::LrBeauty, "Beauty"});
    EXPECT_EQ(found.name, "Nested");
    EXPECT_TRUE(log.has("More than one layer associated with aov definition 'Beauty' : 'LrBeauty' found. Choosing "
                        "layer: 'Nested'",
                        LogLevel::Warning));
    // A layer matches only when both the type and the name match; here the name does and the type
    // does not.
    EXPECT_THAT(errorOf([&] { layers.layerFor(AOVKey{AOVType::LrDiffuse, "Beauty"}); }),
                HasSubstr("Unable to find layer associated with aov definition 'Beauty' : 'LrDiffuse'"));
}

TEST(LayersPreference, WriteChecksBindings)
{
    AOVsPreference aovs;
    aovs.fromJson(Json{{"Beauty", aov("LrBeauty")}});
    LayersPreference layers;
    layers.fromJson(Json{{"SSS", bound("SSS", "LrSSS")}});
    // The type is checked before the name: first LrSSS is not defined at all, then it is defined
    // under another name, so the name check fails.
    EXPECT_THAT(errorOf([&] { layers.toJson(aovs); }),
                HasSubstr("Undefined AOVType LrSSS encountered in Layer 'SSS'. The AOVType was most likely not defined "
                          "in the 'AOVs' tab"));
    aovs.fromJson(Json{{"Subsurface", aov("LrSSS")}});
    EXPECT_THAT(errorOf([&] { layers.toJson(aovs); }),
                HasSubstr("Undefined AOVName SSS encountered in Layer 'SSS'. The AOVName was most likely not defined "
                          "in the 'AOVs' tab"));

    // An empty layer list writes null, as an empty AOV container does.
    EXPECT_TRUE(LayersPreference().toJson(aovs).is_null());
    const Json tree = Json{{"Render", entry(Json{{"Leaf", bound("Beauty", "LrBeauty")}, {"Empty", entry()}})}};
    LayersPreference roundTrip;
    roundTrip.fromJson(tree);
    EXPECT_EQ(roundTrip.toJson(aovs).dump(), tree.dump());
}

TEST(LayerPreference, CopiesKeepParentLinksInside)
{
    LayerPreference root("Root");
    LayerPreference& group = root.addChild("Group");
    group.addChild("Leaf");
    for (int i = 0; i < 20; ++i)
        root.addChild("Extra" + std::to_string(i)); // forces reallocations
    // The extra children moved Group to a new address, and its child's link still names it, so
    // adding children repoints the links of moved nodes.
    EXPECT_EQ(root.Children[0].Children[0].parent, &root.Children[0]);
    // The copy's links point into the copy, not into root, and equality holds although the links
    // differ, so it compares content rather than those addresses.
    const LayerPreference copy = root;
    EXPECT_EQ(copy.Children[0].parent, &copy);
    EXPECT_EQ(copy.Children[0].Children[0].parent, &copy.Children[0]);
    EXPECT_EQ(copy, root);
}
