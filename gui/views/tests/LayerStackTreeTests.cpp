// The layer-stack tree: creation from a document, the first selection, previews, and the
// window driven headless (selection, eye toggles, rename of document layers, guides).

#include "gui/views/LayerStackTree.h"
#include "gui/views/tests/ViewsTestSupport.h"

#include "core/input/ImageAOV.h"
#include "core/preferences/Preferences.h"
#include "gui/platform/ImGuiCompat.h"
#include "gui/testing/ImGuiFixture.h"
#include "tavlix/model/SectionDividerLayer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

using namespace ViewsTest;
using GUI::LayerStackTreeHierarchy;
using GUI::LayerStackTreeLayer;
using GUI::TreeLayerKind;

namespace
{
    using Layer16 = std::shared_ptr<Tavlix::Layer<uint16_t>>;

    AOVKey beautyKey()
    {
        // The key under which the preferences register the beauty AOV; add_aov_layer with it marks
        // a layer as the beauty.
        return Preferences::getInstance().aovs.keyOf(Enum::AOVType::LrBeauty);
    }

    // A flat 16-bit layer; the default value 257*100 shows as grey level 100 in its preview, over
    // 8x4 pixels.
    Layer16 image(const std::string& name, uint16_t value = 257 * 100, uint32_t width = 8, uint32_t height = 4)
    {
        return flatLayer<uint16_t>(name, width, height, value);
    }

    std::shared_ptr<Tavlix::GroupLayer<uint16_t>> group(const std::string& name, std::vector<Layer16> children,
                                                        std::optional<uint16_t> mask = std::nullopt)
    {
        // The group gets a 6x6 mask only when a value is given; without one the group has no
        // preview.
        auto g = groupLayer<uint16_t>(name, mask, mask ? 6 : 0, mask ? 6 : 0);
        g->m_Layers = std::move(children);
        return g;
    }

    LayerStackTreeLayer* node(const GUI::TreeHierarchy& tree, int32_t index)
    {
        // Yields nullptr both for an index the tree does not hold and for a node that is not a
        // layer node.
        return dynamic_cast<LayerStackTreeLayer*>(tree.find(index));
    }

    class LayerStackTree : public ::testing::Test
    {
    protected:
        // Preferences are a shared instance; resetting them before and after each test keeps
        // changes such as the cleared AOVs in FailuresRaise from reaching other tests.
        void SetUp() override { Preferences::getInstance().loadDefaults(); }
        void TearDown() override { Preferences::getInstance().loadDefaults(); }

        std::shared_ptr<LayerStackTreeHierarchy> create(std::size_t maxEdge = 1920)
        {
            // Builds a tree over the fixture's hierarchy; the payload counts the previews made and
            // those to make.
            return LayerStackTreeHierarchy::create(hierarchy, maxEdge, payload);
        }

        LayerHierarchy<uint16_t> hierarchy;
        CallbackPayload payload;
    };
}

TEST_F(LayerStackTree, NodesFollowTheDocumentWithKindsPreviewsAndNumbers)
{
    Layer16 beauty = image("Beauty", 257 * 10);
    // The pre-order indices are Masked 0, Beauty 1, Plain 2, Diffuse 3, the divider 4 and Top 5.
    hierarchy.file.m_Layers = {group("Masked", {beauty}, uint16_t(257 * 50)), group("Plain", {image("Diffuse")}),
                               std::make_shared<Tavlix::SectionDividerLayer<uint16_t>>(), image("Top", 257 * 100, 3000, 10)};
    auto tree = create(1000);

    struct Expected
    {
        const char* name;
        TreeLayerKind kind;
        int32_t parent; // -1: top level
        GUI::PreviewSize previewSize;
    };
    // The divider is a Root-kind node with an empty name. Top, 3000x10 at 1000, fits to a height
    // of 10*1000/3000 = 3.3, truncated to 3. The unmasked Plain has no preview.
    const Expected expected[] = {
        {"Masked", TreeLayerKind::Group, -1, {6, 6}}, {"Beauty", TreeLayerKind::Layer, 0, {8, 4}},
        {"Plain", TreeLayerKind::Group, -1, {0, 0}},  {"Diffuse", TreeLayerKind::Layer, 2, {8, 4}},
        {"", TreeLayerKind::Root, -1, {0, 0}},        {"Top", TreeLayerKind::Layer, -1, {1000, 3}},
    };
    for (int32_t i = 0; i < 6; ++i)
    {
        SCOPED_TRACE(i);
        LayerStackTreeLayer* n = node(*tree, i);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->name, expected[i].name);
        EXPECT_EQ(n->kind, expected[i].kind);
        EXPECT_EQ(n->hierarchy, tree.get());
        EXPECT_EQ(n->parent, expected[i].parent < 0 ? tree->root.get() : tree->find(expected[i].parent));
        EXPECT_EQ(n->preview.size, expected[i].previewSize);
        // Four bytes per pixel, and none for the nodes without a preview.
        EXPECT_EQ(n->preview.rgba().size(), n->preview.size.first * n->preview.size.second * 4);
    }
    EXPECT_EQ(node(*tree, 6), nullptr);
    EXPECT_TRUE(node(*tree, 0)->isGroup());
    EXPECT_FALSE(node(*tree, 1)->isGroup());
    // Masked group 50, image layers: one count per preview made, against the previews to make.
    EXPECT_EQ(node(*tree, 0)->preview.rgba()[0], 50);
    EXPECT_EQ(node(*tree, 1)->preview.rgba()[0], 10);
    // Four previews: Masked, Beauty, Diffuse and Top; the plain group and the divider make none.
    EXPECT_EQ(payload.count, 4u);
    EXPECT_EQ(payload.numElements, 4u);
    // The nodes share the document's layers.
    EXPECT_EQ(std::get<Layer16>(node(*tree, 1)->layer), beauty);
    EXPECT_EQ(tree->pendingMode, GUI::DropMode::None);
    EXPECT_EQ(tree->renaming, nullptr);
}

TEST_F(LayerStackTree, FirstSelectionRules)
{
    struct Case
    {
        const char* what;
        std::function<void(LayerHierarchy<uint16_t>&)> build;
        const char* selected; // nullptr: nothing
    };
    // A registered beauty that is in the document wins even two groups deep. Without one, the
    // first image layer in breadth-first order is chosen, so Top beats the deeper Deep. A masked
    // group is never the first selection, even though it has a preview.
    const Case cases[] = {
        {"the beauty, two groups deep",
         [](LayerHierarchy<uint16_t>& h) {
             Layer16 beauty = image("Beauty");
             h.file.m_Layers = {image("First"), group("G1", {group("G2", {beauty})})};
             h.add_aov_layer(beauty, beautyKey());
         },
         "Beauty"},
        {"no beauty: the first image layer breadth-first",
         [](LayerHierarchy<uint16_t>& h) { h.file.m_Layers = {group("G", {image("Deep")}), image("Top")}; }, "Top"},
        {"a beauty registered but not in the document",
         [](LayerHierarchy<uint16_t>& h) {
             h.file.m_Layers = {group("G", {image("Deep")})};
             h.add_aov_layer(image("Elsewhere"), beautyKey());
         },
         "Deep"},
        {"only groups",
         [](LayerHierarchy<uint16_t>& h) { h.file.m_Layers = {group("G", {group("H", {})}), group("M", {}, uint16_t(9))}; },
         nullptr},
        {"an empty document", [](LayerHierarchy<uint16_t>&) {}, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        LayerHierarchy<uint16_t> h;
        c.build(h);
        CallbackPayload payload;
        auto tree = LayerStackTreeHierarchy::create(h, 1920, payload);
        const GUI::SelectedPreview preview = tree->getSelectedPreview();
        // With nothing selected, the preview has zero size and no pixels.
        if (!c.selected)
        {
            EXPECT_TRUE(tree->selection.empty());
            EXPECT_EQ(preview.width, 0u);
            EXPECT_EQ(preview.height, 0u);
            EXPECT_TRUE(preview.pixels.empty());
            continue;
        }
        ASSERT_EQ(tree->selection.size(), 1u);
        auto* selected = dynamic_cast<LayerStackTreeLayer*>(tree->selection[0]);
        ASSERT_NE(selected, nullptr);
        EXPECT_EQ(selected->name, c.selected);
        EXPECT_EQ(preview.width, 8u);
        EXPECT_EQ(preview.height, 4u);
        // The selected preview points at the node's own pixels.
        EXPECT_EQ(preview.pixels.data(), selected->preview.pixels.data());
        EXPECT_EQ(preview.pixels.size(), selected->preview.pixels.size());
    }
}

TEST_F(LayerStackTree, SelectedPreviewIsTheFirstNonEmptyOne)
{
    // The indices are Plain 0, A 1, B 2 and Thin 3; Thin, 3000x1 at 1000, fits to 1000x0.
    hierarchy.file.m_Layers = {group("Plain", {image("A", 257 * 1, 5, 5)}), image("B", 257 * 2, 7, 3), image("Thin", 0, 3000, 1)};
    auto tree = create(1000);
    GUI::TreeLayer* plain = tree->find(0);
    // The plain group has no mask, hence no preview.
    tree->clickNode(plain, false, false);
    EXPECT_TRUE(tree->getSelectedPreview().pixels.empty());

    // The true argument adds to the selection, so the order is Plain, B, A; B is the first with
    // pixels and is shown, though A comes earlier in the tree.
    tree->clickNode(tree->find(2), true, false);
    tree->clickNode(tree->find(1), true, false);
    GUI::SelectedPreview preview = tree->getSelectedPreview();
    EXPECT_EQ(preview.width, 7u);
    EXPECT_EQ(preview.height, 3u);
    EXPECT_EQ(preview.pixels[0], 2);

    // A layer fitted to a zero edge counts as one without a preview.
    tree->clickNode(tree->find(3), false, false);
    EXPECT_EQ(node(*tree, 3)->preview.size, (GUI::PreviewSize{1000, 0}));
    EXPECT_TRUE(tree->getSelectedPreview().pixels.empty());

    // After a click without the flag, only Thin remains selected.
    auto selected = tree->getSelected<GUI::LayerStackTreeLayer>();
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected[0], node(*tree, 3));
}

// A mask that covers part of its group is kept as its box's pixels only and shown whole: the
// selection gets it expanded into a buffer of its own, so moving between two such masks gives
// the preview window a new image each time.
TEST_F(LayerStackTree, SelectedPreviewIsPlacedWhereItsPassLiesInTheDisplayWindow)
{
    // A pass read from a file whose data window lies in (or around) its display window, made into
    // layers as a load makes them: the preview's place is the layer's rectangle in the document,
    // whatever size the fitted preview has.
    struct Case
    {
        const char* label;
        PixelWindow data, display;
        PixelWindow place;
    };
    // The place is the data window shifted by the display origin: 130-10 = 120 and 40-(-10) = 50
    // in the third case; the width and height stay the data window's whatever the preview size.
    const Case cases[] = {
        {"cropped to the bottom right", {120, 50, 160, 90}, {0, 0, 280, 140}, {120, 50, 160, 90}},
        {"overscan", {-8, -6, 296, 152}, {0, 0, 280, 140}, {-8, -6, 296, 152}},
        {"the display window elsewhere", {130, 40, 160, 90}, {10, -10, 280, 140}, {120, 50, 160, 90}},
        {"odd sizes", {3, 2, 5, 3}, {0, 0, 281, 141}, {3, 2, 5, 3}},
        {"the whole display window", {0, 0, 280, 140}, {0, 0, 280, 140}, {0, 0, 280, 140}},
    };
    for (const Case& c : cases)
        for (std::size_t maxEdge : {std::size_t{1920}, std::size_t{40}})
        {
            SCOPED_TRACE(std::string(c.label) + " at " + std::to_string(maxEdge));
            // Three half-float channels over the data window; the full_ fields set the display
            // window.
            OIIO::ImageSpec spec(static_cast<int>(c.data.width), static_cast<int>(c.data.height), 3, OIIO::TypeDesc::HALF);
            spec.x = static_cast<int>(c.data.x);
            spec.y = static_cast<int>(c.data.y);
            spec.full_x = static_cast<int>(c.display.x);
            spec.full_y = static_cast<int>(c.display.y);
            spec.full_width = static_cast<int>(c.display.width);
            spec.full_height = static_cast<int>(c.display.height);
            ImageAOV<uint16_t> aov(beautyKey(), "Beauty", "shot", ChannelStructure::RGB, {"R", "G", "B"}, std::nullopt, spec);
            // Flat 0.5 planes of the data window's size, so the layer has a preview.
            std::vector<std::vector<float>> planes(3, std::vector<float>(static_cast<std::size_t>(c.data.width * c.data.height), 0.5f));
            const auto entries = aov.process_data<float>(planes);
            ASSERT_EQ(entries.size(), 1u);

            // A fresh hierarchy for each run, sized to the display window and holding the one
            // layer made from the pass.
            hierarchy = LayerHierarchy<uint16_t>{};
            hierarchy.file.m_Width = static_cast<uint64_t>(c.display.width);
            hierarchy.file.m_Height = static_cast<uint64_t>(c.display.height);
            hierarchy.file.m_Layers = {std::get<0>(entries.front().layer)};
            const auto tree = create(maxEdge);
            const GUI::SelectedPreview preview = tree->getSelectedPreview();
            ASSERT_FALSE(preview.pixels.empty());
            EXPECT_EQ(preview.place, c.place);
            // The preview itself is still bounded by the edge limit.
            EXPECT_LE(std::max(preview.width, preview.height), maxEdge);
        }
}

TEST_F(LayerStackTree, MasksKeptInPartsAreShownWhole)
{
    // Groups of 400x200 with a 40x20 box at row 90 and the given column, black outside.
    const auto box = [](uint16_t value, int64_t left) {
        return boxMaskGroup<uint16_t>(400, 200, 40, 20, left, 90, 0, [value](uint32_t, uint32_t) { return value; });
    };
    hierarchy.file.m_Layers = {box(257 * 200, 10), box(257 * 100, 300), image("Beauty")};
    // At 100 the groups fit to 100x50, a quarter of their size.
    auto tree = create(100);
    LayerStackTreeLayer* first = node(*tree, 0);
    LayerStackTreeLayer* second = node(*tree, 1);
    // The kept preview holds only the box's footprint, about 10x5 pixels, well under a tenth of
    // the fitted 100x50.
    EXPECT_LT(first->preview.pixels.size(), 100u * 50 / 10) << "kept at the group's fitted size";

    tree->clickNode(first, false, false);
    const GUI::SelectedPreview a = tree->getSelectedPreview();
    ASSERT_EQ(a.width, 100u);
    ASSERT_EQ(a.height, 50u);
    ASSERT_EQ(a.pixels.size(), 100u * 50 * 4);
    // The box at columns 10-49 and rows 90-109 of the group: a quarter in the preview.
    EXPECT_EQ(a.pixels[(25 * 100 + 7) * 4], 200);
    EXPECT_EQ(a.pixels[(25 * 100 + 80) * 4], 0);
    EXPECT_EQ(a.pixels[(5 * 100 + 7) * 4], 0);
    EXPECT_EQ(a.pixels[(25 * 100 + 7) * 4 + 3], 255);
    EXPECT_EQ(tree->getSelectedPreview().pixels.data(), a.pixels.data()) << "expanded once per selection";

    tree->clickNode(second, false, false);
    const GUI::SelectedPreview b = tree->getSelectedPreview();
    // Switching the selection expands into a new buffer, so the preview window gets a different
    // pixel pointer.
    EXPECT_NE(b.pixels.data(), a.pixels.data());
    EXPECT_EQ(b.pixels[(25 * 100 + 80) * 4], 100);
    EXPECT_EQ(b.pixels[(25 * 100 + 7) * 4], 0);

    tree->clickNode(first, false, false);
    const GUI::SelectedPreview again = tree->getSelectedPreview();
    // Returning to the first mask expands it again instead of reusing b's buffer.
    EXPECT_NE(again.pixels.data(), b.pixels.data());
    EXPECT_EQ(again.pixels[(25 * 100 + 7) * 4], 200);
}

TEST_F(LayerStackTree, FailuresRaise)
{
    hierarchy.file.m_Layers = {image("A")};
    auto tree = create();
    // The tree refuses edits that add nodes; after both refusals the root still has its one child.
    EXPECT_NE(PelloraTest::errorOf([&] { tree->addDefaultGroup(); }).find("Cannot add default group to LayerStackTreeHierarchy"),
              std::string::npos);
    EXPECT_NE(PelloraTest::errorOf([&] { tree->addDefaultLayer(); }).find("Cannot add default layer to LayerStackTreeHierarchy"),
              std::string::npos);
    EXPECT_EQ(tree->root->children.size(), 1u);

    // Without a beauty definition there is no tree.
    Preferences::getInstance().aovs = AOVsPreference();
    EXPECT_NE(PelloraTest::errorOf([&] { create(); }), "");
}

TEST(LayerStackTreeTypes, EverySampleTypeBuildsItsTree)
{
    // This test has no fixture, so it resets the preferences and loads the colour configuration
    // itself.
    Preferences::getInstance().loadDefaults();
    useShippedColorConfig();
    LayerHierarchy<uint8_t> h8;
    h8.file.m_Layers = {flatLayer<uint8_t>("A", 2, 2, 40)};
    LayerHierarchy<float> h32;
    h32.file.m_Layers = {flatLayer<float>("A", 2, 2, 2.0f)};
    CallbackPayload payload;
    auto t8 = LayerStackTreeHierarchy::create(h8, 1920, payload);
    auto t32 = LayerStackTreeHierarchy::create(h32, 1920, payload);
    // The 8-bit value 40 passes through unchanged, while float 2.0 clamps to 255 after the sRGB
    // transform.
    EXPECT_EQ(t8->getSelectedPreview().pixels[0], 40);
    EXPECT_EQ(t32->getSelectedPreview().pixels[0], 255);
    EXPECT_EQ(payload.count, 2u);
}

namespace
{
    // The window at a fixed place; rows are one frame high with item spacing between them.
    class LayerStackWindow : public GUI::Testing::ImGuiTest
    {
    protected:
        void SetUp() override { Preferences::getInstance().loadDefaults(); }

        ProgramFonts fonts;
        std::shared_ptr<LayerStackTreeHierarchy> tree;

        std::function<void()> draw()
        {
            // Pins the window's position and size so that rowMiddle's coordinates hold in every
            // frame.
            return [this] {
                ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
                ImGui::SetNextWindowSize(ImVec2(500.0f, 400.0f));
                GUI::DrawLayerStackWindow(tree);
            };
        }

        // Pre-order row i of a fully open tree.
        float rowMiddle(int i) const
        {
            const ImGuiStyle& style = ImGui::GetStyle();
            const float frame = ImGui::GetFrameHeight();
            const float top = frame + style.WindowPadding.y; // below the title bar
            // Row i sits below the title bar and window padding, after i rows that are each a
            // frame plus item spacing; half a frame more reaches the row's middle.
            return top + i * (frame + style.ItemSpacing.y) + 0.5f * frame;
        }

        void show(LayerHierarchy<uint16_t>& h)
        {
            CallbackPayload payload;
            tree = LayerStackTreeHierarchy::create(h, 1920, payload);
            // Draws two frames after building, before the tests send input.
            ui.frames(2, draw());
        }

        // Draw-list vertices in the guide colour.
        int guideVertices()
        {
            int count = 0;
            ImDrawData* data = ImGui::GetDrawData();
            for (int l = 0; data && l < data->CmdListsCount; ++l)
                for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
                    count += v.col == IM_COL32(128, 128, 128, 128);
            return count;
        }
    };
}

TEST_F(LayerStackWindow, ClicksSelectRowsAndEyesToggleTheDocumentLayer)
{
    LayerHierarchy<uint16_t> h;
    Layer16 inner = image("Inner");
    auto g = group("Group", {inner});
    h.file.m_Layers = {g, image("Top")};
    show(h);

    // The rows in pre-order are Group 0, Inner 1 and Top 2; x 200 lies on the row, clear of the
    // eye column.
    ui.click(ImVec2(200.0f, rowMiddle(2)), draw());
    ASSERT_EQ(tree->selection.size(), 1u);
    EXPECT_EQ(tree->selection[0]->name, "Top");
    // With the modifier held, the click adds Inner as the second selection.
    ui.setModifiers(true);
    ui.click(ImVec2(200.0f, rowMiddle(1)), draw());
    ui.setModifiers(false);
    EXPECT_EQ(tree->selection.size(), 2u);
    EXPECT_EQ(tree->selection[1]->name, "Inner");

    // The eye column stands at the window's left edge.
    const float eyeX = 4.0f + 0.5f * 1.1f * ImGui::CalcTextSize(GUI::TreeGlyphs::kEyeSlash).x;
    ui.click(ImVec2(eyeX, rowMiddle(0)), draw());
    // Hiding the group writes only its own flag; the child keeps its own.
    EXPECT_FALSE(g->m_IsVisible);
    EXPECT_TRUE(inner->m_IsVisible);
    // The second click comes soon enough to be a double-click: on the eye, not on the row, so
    // it toggles again and starts no rename.
    ui.click(ImVec2(eyeX, rowMiddle(0)), draw());
    EXPECT_EQ(tree->renaming, nullptr);
    EXPECT_TRUE(g->m_IsVisible);
}

// An eye toggles its layer's visibility and nothing else: the selection, and with it the
// preview shown, stay where they were, also for a second click soon after.
TEST_F(LayerStackWindow, EyeClickOnlyTogglesVisibility)
{
    LayerHierarchy<uint16_t> h;
    Layer16 inner = image("Inner", 257 * 10);
    Layer16 top = image("Top", 257 * 200);
    auto g = group("Group", {inner});
    h.file.m_Layers = {g, top};
    show(h);
    ui.click(ImVec2(200.0f, rowMiddle(2)), draw());
    ASSERT_EQ(tree->selection.size(), 1u);
    ASSERT_EQ(tree->selection[0]->name, "Top");
    // Copied, since only the values are compared after later frames.
    const std::vector<uint8_t> shown(tree->getSelectedPreview().pixels.begin(), tree->getSelectedPreview().pixels.end());

    const float eyeX = 4.0f + 0.5f * 1.1f * ImGui::CalcTextSize(GUI::TreeGlyphs::kEyeSlash).x;
    // Inner is clicked twice and the group once, and each click is checked against the selection
    // and the shown pixels.
    for (int row : {1, 0, 1})
    {
        ui.click(ImVec2(eyeX, rowMiddle(row)), draw());
        ASSERT_EQ(tree->selection.size(), 1u) << row;
        EXPECT_EQ(tree->selection[0]->name, "Top") << row;
        const GUI::SelectedPreview preview = tree->getSelectedPreview();
        EXPECT_TRUE(std::equal(shown.begin(), shown.end(), preview.pixels.begin(), preview.pixels.end())) << row;
    }
    EXPECT_TRUE(inner->m_IsVisible); // toggled twice
    EXPECT_FALSE(g->m_IsVisible);
    EXPECT_EQ(tree->renaming, nullptr);
}

TEST_F(LayerStackWindow, RenameWritesTheDocumentLayerName)
{
    LayerHierarchy<uint16_t> h;
    Layer16 top = image("Top");
    h.file.m_Layers = {top};
    show(h);
    // F2 starts renaming the selected row, here Top as the first selection; two frames let the
    // edit field open.
    ui.pressKey(GUI::Compat::kKeyF2, draw());
    ui.frames(2, draw());
    EXPECT_EQ(tree->renaming, tree->find(0));
    ui.typeText("Key Light");
    ui.frame(draw());
    // Typing alone changes nothing until Enter commits.
    EXPECT_FALSE(tree->isEdited());
    ui.pressKey(GUI::Compat::kKeyEnter, draw());
    EXPECT_EQ(top->m_LayerName, "Key Light");
    EXPECT_TRUE(tree->isEdited()) << "closing would not ask before the rename is lost";
    // The document layer takes the new name while the tree node's own name stays "Top".
    EXPECT_EQ(tree->find(0)->name, "Top");
    EXPECT_EQ(tree->renaming, nullptr);

    // Escape ends a rename without a change.
    ui.pressKey(GUI::Compat::kKeyF2, draw());
    ui.frames(2, draw());
    ui.typeText("Other");
    ui.frame(draw());
    ui.pressKey(GUI::Compat::kKeyEscape, draw());
    EXPECT_EQ(top->m_LayerName, "Key Light");
    EXPECT_EQ(tree->renaming, nullptr);

    // A blank name names nothing: refused with a Warning, the layer keeps its name.
    for (const char* blank : {"", "   "})
    {
        SCOPED_TRACE(std::string("'") + blank + "'");
        PelloraTest::LogCapture log;
        ui.pressKey(GUI::Compat::kKeyF2, draw());
        ui.frames(2, draw());
        // The modifier with A selects the field's text and Backspace clears it before the blank
        // text is typed.
        ui.setModifiers(true);
        ui.pressKey(GLFW_KEY_A, draw());
        ui.setModifiers(false);
        ui.pressKey(GLFW_KEY_BACKSPACE, draw());
        ui.typeText(blank);
        ui.frame(draw());
        ui.pressKey(GUI::Compat::kKeyEnter, draw());
        EXPECT_EQ(top->m_LayerName, "Key Light");
        EXPECT_EQ(tree->renaming, nullptr);
        // Under the stack's module: the document's layer is no preference.
        const auto lines = log.lines(LogLevel::Warning, "A layer needs a name: 'Key Light' keeps its name");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("[LayerStackTreeHierarchy]"), std::string::npos) << lines[0];
    }
}

TEST_F(LayerStackWindow, NestedRowsDrawGuides)
{
    LayerHierarchy<uint16_t> flat;
    flat.file.m_Layers = {image("A"), image("B")};
    show(flat);
    // A flat list draws no guide vertices; a row inside a group does.
    EXPECT_EQ(guideVertices(), 0);

    LayerHierarchy<uint16_t> nested;
    nested.file.m_Layers = {group("G", {image("A")}), image("B")};
    show(nested);
    EXPECT_GT(guideVertices(), 0);
}

TEST_F(LayerStackWindow, NullTreeDrawsAnEmptyWindow)
{
    // With no tree the window is still drawn, empty.
    tree = nullptr;
    ui.frames(2, draw());
    EXPECT_EQ(guideVertices(), 0);
    // The window exists under its title.
    EXPECT_NE(ImGui::FindWindowByName("\xef\x9e\xa4 Layer Stack"), nullptr);
}
