// The layer-setup tree and the Layer Setup page without a window.
#include "gui/preferences/AOVTreeHierarchy.h"
#include "gui/preferences/LayerTab.h"
#include "gui/preferences/tests/TemplateOutline.h"

#include "core/preferences/Preferences.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace
{
    using namespace GUI;
    using Enum::AOVType;
    using GUI::Testing::outline;
    using PelloraTest::LogCapture;

    // Builds its own Preferences holding the factory defaults, apart from the global instance, so
    // each test edits a private copy.
    Preferences factory()
    {
        Preferences preferences;
        preferences.loadDefaults();
        return preferences;
    }

    // Takes the lines by value and erases every line equal to `line`, so the caller's list is left
    // as it was; a line not present leaves the result unchanged.
    std::vector<std::string> without(std::vector<std::string> lines, const std::string& line)
    {
        std::erase(lines, line);
        return lines;
    }

    TEST(AOVTreeHierarchy, RoundTripOfTheTemplate)
    {
        Preferences preferences = factory();
        // Carry the fields the factory template does not vary.
        preferences.layers[0].Children[0].Visible = false;
        preferences.layers.emplace_back("Loose");
        preferences.layers.back().AOVType = AOVType::LrCaustics; // a type without a name
        preferences.layers.back().BlendMode = Enum::BlendMode::BlMultiply;

        auto tree = AOVTreeHierarchy::create(preferences.layers);
        // serialize sets `used` to true for each AOV type it writes. A key set beforehand and not
        // met, like LrEmission here, keeps its old value instead of being cleared or overwritten.
        AOVTypeUsage used;
        used[AOVType::LrEmission] = false;
        const LayersPreference written = tree->serialize(used);
        EXPECT_EQ(written, preferences.layers);
        EXPECT_EQ(outline(written), outline(preferences.layers));
        EXPECT_TRUE(used.at(AOVType::LrBeauty));
        EXPECT_TRUE(used.at(AOVType::LrCaustics));
        EXPECT_FALSE(used.at(AOVType::LrEmission)); // kept as it was

        // Indices in pre-order, and no selection or rename after create.
        EXPECT_EQ(tree->root->children[0]->index, 0);
        // Numbering is pre-order: a parent takes its index before its children, so the first root
        // child is 0 and its first child is 1.
        EXPECT_EQ(tree->root->children[0]->children[0]->index, 1);
        EXPECT_TRUE(tree->selection.empty());
        EXPECT_EQ(tree->renaming, nullptr);

        // An empty template gives a tree that writes no layers and adds no entry to the usage map.
        AOVTypeUsage none;
        EXPECT_TRUE(AOVTreeHierarchy::create({})->serialize(none).empty());
        EXPECT_TRUE(none.empty());
    }

    TEST(AOVTreeHierarchy, FindTheFirstBoundNodeInPreOrder)
    {
        LayersPreference layers;
        LayerPreference& first = layers.emplace_back("A");
        LayerPreference& deep = first.addChild("Spec1");
        deep.AOVType = AOVType::LrSpecular;
        deep.AOVName = "Specular";
        LayerPreference& second = layers.emplace_back("Spec2");
        second.AOVType = AOVType::LrSpecular;
        second.AOVName = "Specular";

        auto tree = AOVTreeHierarchy::create(layers);
        // Spec1 (nested under A) and the top-level Spec2 bind the same key; find returns Spec1
        // because pre-order visits A and its children before Spec2.
        AOVTreeLayer* found = tree->find(AOVKey{AOVType::LrSpecular, "Specular"});
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->name, "Spec1");
        // A key matches only when both the type and the name match, and the name is compared
        // case-sensitively.
        EXPECT_EQ(tree->find(AOVKey{AOVType::LrSpecular, "specular"}), nullptr);
        EXPECT_EQ(tree->find(AOVKey{AOVType::LrReflect, "Specular"}), nullptr);
    }

    TEST(AOVTreeHierarchy, DefaultAdditions)
    {
        // addDefaultLayer takes its AOV from the global Preferences, so the global is copied here
        // and assigned back at the end of the test.
        Preferences& global = Preferences::getInstance();
        const Preferences saved = global;
        auto tree = AOVTreeHierarchy::create(factory().layers);
        TreeLayer* render = tree->root->children[0].get();
        TreeLayer* beauty = render->children[0]->children[0]->children[0].get(); // Render/AOV/Beauties/Beauty

        // With Beauty selected, the new group goes into Beauty's parent after it; that parent held
        // only Beauty before.
        tree->setSelection({beauty});
        tree->addDefaultGroup();
        ASSERT_EQ(beauty->parent->children.size(), 2u);
        auto* group = dynamic_cast<AOVTreeLayer*>(beauty->parent->children.back().get());
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(group->name, "Group");
        EXPECT_EQ(group->kind, TreeLayerKind::Group);
        // A group binds no AOV: both its type and its name are empty.
        EXPECT_FALSE(group->aovType || group->aovName);

        // With nothing selected the new layer is appended to the root's children. It takes its
        // name, type and blend mode from Emit, the only AOV defined.
        tree->setSelection({});
        global.aovs.clear();
        global.aovs["Emit"].Type = AOVType::LrEmission;
        global.aovs["Emit"].Blend = Enum::BlendMode::BlAdd;
        tree->addDefaultLayer();
        auto* layer = dynamic_cast<AOVTreeLayer*>(tree->root->children.back().get());
        ASSERT_NE(layer, nullptr);
        EXPECT_EQ(layer->name, "Emit");
        EXPECT_EQ(layer->kind, TreeLayerKind::Layer);
        EXPECT_EQ(layer->aovType, AOVType::LrEmission);
        EXPECT_EQ(layer->blendMode, Enum::BlendMode::BlAdd);

        // With no AOV defined, the add is refused: the root keeps its child count and a warning is
        // logged.
        global.aovs.clear();
        LogCapture log;
        const size_t before = tree->root->children.size();
        tree->addDefaultLayer();
        EXPECT_EQ(tree->root->children.size(), before);
        EXPECT_TRUE(log.has(LogLevel::Warning, "Unable to add layer as no AOVs are defined."));
        global = saved;
    }

    // A Layer Setup page loaded with the factory layers. It shares one ActionQueue with the test,
    // so events the test posts reach SyncFromAOVTab.
    struct LayerPage : ::testing::Test
    {
        Preferences preferences = factory();
        std::shared_ptr<ActionQueue> queue = std::make_shared<ActionQueue>();
        // Declared after queue because members are built in declaration order and the page needs
        // the queue when it is constructed.
        LayerTab page{queue};

        // Each test may edit preferences.layers and call Reload again to rebuild the tree from
        // them.
        void SetUp() override { page.Reload(preferences.layers); }

        // Writes the page's current tree into a fresh LayersPreference with the unused-AOV warning
        // turned off (false), then returns its outline for line-by-line comparison.
        std::vector<std::string> applied()
        {
            LayersPreference layers;
            page.Apply(layers, preferences.aovs, false);
            return outline(layers);
        }
    };

    TEST_F(LayerPage, SyncFollowsTheAOVPage)
    {
        const std::vector<std::string> before = outline(preferences.layers);
        struct Case
        {
            std::function<void(ActionQueue&)> post;
            std::vector<std::string> expected;
            std::string debug;
        };
        // Each case posts one AOV-page event and gives the expected outline after the sync and,
        // when non-empty, a debug line. The first three cases hit a bound layer. The rest leave
        // the tree unchanged: the add binds nothing, and the other three keys miss by name or by
        // type.
        const std::vector<Case> cases = {
            {[](ActionQueue& q) { q.post<AOVRemoveAction>(AOVKey{AOVType::LrSpecular, "Specular"}); },
             without(before, "    Specular [LrSpecular/Specular] BlAdd"),
             "Removed layer 'Specular' from the Layer Tab as it was removed in the AOV Tab"},
            {[](ActionQueue& q) {
                 q.post<AOVRenameAction>(AOVKey{AOVType::LrRefract, "Refraction"}, AOVKey{AOVType::LrRefract, "Refr"});
             },
             [&] {
                 // A rename changes both the layer's name and its bound AOV name; the blend mode
                 // stays as it was.
                 auto lines = before;
                 std::replace(lines.begin(), lines.end(), std::string("    Refraction [LrRefract/Refraction] BlAdd"),
                              std::string("    Refr [LrRefract/Refr] BlAdd"));
                 return lines;
             }(),
             "Renamed layer 'Refraction'->'Refr' in the Layer Tab as it was renamed in the AOV Tab"},
            {[](ActionQueue& q) {
                 // A type change swaps only the type; the layer's name and AOV name stay.
                 q.post<AOVTypeAction>(AOVKey{AOVType::LrReflect, "Reflection"}, AOVKey{AOVType::LrCaustics, "Reflection"});
             },
             [&] {
                 auto lines = before;
                 std::replace(lines.begin(), lines.end(), std::string("    Reflection [LrReflect/Reflection] BlAdd"),
                              std::string("    Reflection [LrCaustics/Reflection] BlAdd"));
                 return lines;
             }(),
             "Modified AOV Type on layer 'Reflection' in the Layer Tab as it was changed in the AOV Tab"},
            {[](ActionQueue& q) { q.post<AOVAddAction>(AOVKey{AOVType::LrNone, "..."}); }, before, ""},
            {[](ActionQueue& q) { q.post<AOVRemoveAction>(AOVKey{AOVType::LrSpecular, "Spec"}); }, before,
             "No Layer 'Spec' in the layer tab to remove"},
            {[](ActionQueue& q) {
                 // Refraction exists, but under LrRefract, so this LrBeauty key matches no layer.
                 q.post<AOVRenameAction>(AOVKey{AOVType::LrBeauty, "Refraction"}, AOVKey{AOVType::LrBeauty, "R"});
             },
             before, "No Layer 'Refraction' in the layer tab to rename"},
            {[](ActionQueue& q) {
                 // Beauty is bound under LrBeauty, not LrNone, so this key matches no layer
                 // either.
                 q.post<AOVTypeAction>(AOVKey{AOVType::LrNone, "Beauty"}, AOVKey{AOVType::LrDiffuse, "Beauty"});
             },
             before, "No Layer 'Beauty' in the layer tab to change aov type on"},
        };
        // Each case reloads the page first, so edits from the previous case do not carry over.
        for (size_t i = 0; i < cases.size(); ++i)
        {
            page.Reload(preferences.layers);
            // The capture starts before the event is posted and synced, so it collects the sync's
            // debug lines.
            LogCapture log;
            cases[i].post(*queue);
            page.SyncFromAOVTab(queue);
            // In every case, including the misses, the sync takes the event off the queue.
            EXPECT_TRUE(queue->empty()) << i;
            EXPECT_EQ(applied(), cases[i].expected) << i;
            // An empty debug string means the case checks no log line; this applies to the add
            // case.
            if (!cases[i].debug.empty())
            {
                EXPECT_TRUE(log.has(LogLevel::Debug, cases[i].debug)) << i;
            }
        }
    }

    TEST_F(LayerPage, RemovalTakesTheNodeOutOfSelectionAndRename)
    {
        AOVTreeLayer* specular = page.m_Tree->find(AOVKey{AOVType::LrSpecular, "Specular"});
        ASSERT_NE(specular, nullptr);
        TreeLayer* group = specular->parent;
        // The selection holds the group and Specular twice. After the removal, both copies of
        // Specular are gone and only the group remains.
        page.m_Tree->setSelection({group, specular, specular});
        // Set directly, so the test can check that a removal also clears a rename pointing at the
        // removed node.
        page.m_Tree->renaming = specular;
        queue->post<AOVRemoveAction>(AOVKey{AOVType::LrSpecular, "Specular"});
        page.SyncFromAOVTab(queue);
        EXPECT_EQ(page.m_Tree->selection, std::vector<TreeLayer*>{group});
        EXPECT_EQ(page.m_Tree->renaming, nullptr);
        EXPECT_TRUE(group->children.empty()); // the group stays, empty
    }

    // Every layer bound to the AOV follows its events: one left behind would name an AOV that
    // no longer exists, which the preferences writer refuses. A renamed layer meeting a sibling
    // of its new name takes the next free one.
    TEST_F(LayerPage, EveryBoundLayerFollowsTheEvent)
    {
        // Adds a second top-level layer bound to the same Reflection AOV, and an unbound top-level
        // layer named Refl so the rename below meets a sibling of that name.
        preferences.layers.emplace_back("Second").AOVType = AOVType::LrReflect;
        preferences.layers.back().AOVName = "Reflection";
        preferences.layers.emplace_back("Refl");
        const std::vector<std::string> before = outline(preferences.layers);
        // Maps each `from` line to its `to` line, then erases empty lines, so mapping a line to ""
        // drops it from the expected outline.
        auto replaced = [&](std::vector<std::pair<std::string, std::string>> changes) {
            auto lines = before;
            for (const auto& [from, to] : changes)
                std::replace(lines.begin(), lines.end(), from, to);
            std::erase(lines, std::string());
            return lines;
        };
        struct Case
        {
            std::function<void(ActionQueue&)> post;
            std::vector<std::string> expected;
        };
        const std::vector<Case> cases = {
            {[](ActionQueue& q) {
                 // Both bound layers take the new type; their names stay.
                 q.post<AOVTypeAction>(AOVKey{AOVType::LrReflect, "Reflection"}, AOVKey{AOVType::LrCaustics, "Reflection"});
             },
             replaced({{"    Reflection [LrReflect/Reflection] BlAdd", "    Reflection [LrCaustics/Reflection] BlAdd"},
                       {"Second [LrReflect/Reflection] BlNormal", "Second [LrCaustics/Reflection] BlNormal"}})},
            {[](ActionQueue& q) {
                 // Every bound layer is renamed after the AOV, whatever its old name. The nested
                 // one becomes Refl. Second would also become Refl, but meets the top-level Refl
                 // and becomes "Refl 2", while its binding still reads Refl.
                 q.post<AOVRenameAction>(AOVKey{AOVType::LrReflect, "Reflection"}, AOVKey{AOVType::LrReflect, "Refl"});
             },
             replaced({{"    Reflection [LrReflect/Reflection] BlAdd", "    Refl [LrReflect/Refl] BlAdd"},
                       {"Second [LrReflect/Reflection] BlNormal", "Refl 2 [LrReflect/Refl] BlNormal"}})},
            {[](ActionQueue& q) { q.post<AOVRemoveAction>(AOVKey{AOVType::LrReflect, "Reflection"}); },
             replaced({{"    Reflection [LrReflect/Reflection] BlAdd", ""}, {"Second [LrReflect/Reflection] BlNormal", ""}})},
        };
        // Reloads per case so each event starts from the same tree.
        for (size_t i = 0; i < cases.size(); ++i)
        {
            page.Reload(preferences.layers);
            cases[i].post(*queue);
            page.SyncFromAOVTab(queue);
            EXPECT_EQ(applied(), cases[i].expected) << i;
        }
    }

    TEST_F(LayerPage, UnusedDefinitionWarnedOnlyWhenAsked)
    {
        // Two definitions of the one type LrCaustics, bound by no layer.
        preferences.aovs["Caustics"].Type = AOVType::LrCaustics;
        preferences.aovs["Caustics2"].Type = AOVType::LrCaustics;
        {
            LogCapture log;
            LayersPreference layers;
            page.Apply(layers, preferences.aovs, false);
            // With the flag false, nothing is warned about even though definitions are unused.
            EXPECT_EQ(log.count(LogLevel::Warning), 0);
        }
        LogCapture log;
        LayersPreference layers;
        page.Apply(layers, preferences.aovs, true);
        EXPECT_EQ(log.count(LogLevel::Warning), 1); // once per type
        EXPECT_TRUE(log.has(LogLevel::Warning,
                            "AOV: 'LrCaustics' is not present in the layers and will not be properly parsed"));
        // Apply writes the layers unchanged whatever the flag; the warning alters nothing.
        EXPECT_EQ(layers, preferences.layers);
    }

    TEST_F(LayerPage, NullTreeDoesNothing)
    {
        // Without a tree, the sync leaves the event queued and Apply leaves its output alone.
        page.m_Tree.reset();
        queue->post<AOVRemoveAction>(AOVKey{AOVType::LrSpecular, "Specular"});
        page.SyncFromAOVTab(queue);
        EXPECT_EQ(queue->size(), 1u); // left for the tree that comes
        // Apply is given a filled copy; it stays equal, so Apply with no tree neither clears nor
        // rewrites it.
        LayersPreference layers = preferences.layers;
        page.Apply(layers, preferences.aovs, true);
        EXPECT_EQ(layers, preferences.layers);
    }

    TEST_F(LayerPage, ChoosingAnAOVBindsTheLayer)
    {
        AOVTreeLayer* beauty = page.m_Tree->find(AOVKey{AOVType::LrBeauty, "Beauty"});
        ASSERT_NE(beauty, nullptr);
        // BindToAOV renames the layer to the AOV's name and copies the definition's type and blend
        // mode into it.
        LayerTab::BindToAOV(*beauty, "Reflection", preferences.aovs.at("Reflection"));
        EXPECT_EQ(beauty->name, "Reflection");
        EXPECT_EQ(beauty->aovName, "Reflection");
        EXPECT_EQ(beauty->aovType, AOVType::LrReflect);
        EXPECT_EQ(beauty->blendMode, Enum::BlendMode::BlAdd);

        // Beside a sibling of that name the layer takes the next free one; its binding is the AOV's.
        TreeLayer* group = beauty->parent;
        // A second Beauty layer in the same group. addChild hands back a TreeLayer*, which is cast
        // back because the child was made as an AOVTreeLayer.
        auto* added = static_cast<AOVTreeLayer*>(group->addChild(std::make_unique<AOVTreeLayer>(
            AOVType::LrBeauty, "Beauty", Enum::BlendMode::BlNormal, true, TreeLayerKind::Layer, "Beauty", group,
            page.m_Tree.get())));
        LayerTab::BindToAOV(*added, "Reflection", preferences.aovs.at("Reflection"));
        EXPECT_EQ(added->name, "Reflection 2");
        EXPECT_EQ(added->aovName, "Reflection");
    }
}
