/*
 * Tests the program's custom Dear ImGui widgets (the icon combo, the icon tree node, the icon
 * button and the row label) by reading the vertices each widget adds to the window's draw list.
 * SetUp gives each style slot its own pure colour, so a vertex's colour tells which slot painted
 * it. `record` copies the vertices appended while a lambda runs, and `Drawn` queries them: solid
 * fills by the atlas's white-pixel UV, icon glyphs by their atlas corner, and lines by colour
 * alone. Each test's draw lambda re-reads item rectangles every frame, so the points it later
 * moves to or clicks come from the latest layout.
 */
#include "gui/widgets/CustomWidgets.h"

#include "gui/settings/Fonts.h"
#include "gui/settings/GUISettings.h"
#include "gui/testing/ImGuiFixture.h"
#include "gui/testing/ProgramFonts.h"

#include <imgui_internal.h>

#include <optional>

#include <string>
#include <vector>

namespace
{
    // Each style slot in SetUp gets one of these distinct colours, so a vertex's colour names the
    // slot that drew it: red for FrameBg, blue for Button, magenta for Border, and so on.
    const ImU32 kRed = IM_COL32(255, 0, 0, 255);
    const ImU32 kGreen = IM_COL32(0, 255, 0, 255);
    const ImU32 kBlue = IM_COL32(0, 0, 255, 255);
    const ImU32 kYellow = IM_COL32(255, 255, 0, 255);
    const ImU32 kCyan = IM_COL32(0, 255, 255, 255);
    const ImU32 kMagenta = IM_COL32(255, 0, 255, 255);
    const ImU32 kText = IM_COL32(250, 250, 250, 255);

    // What one widget added to the window's draw list.
    struct Drawn
    {
        // Copied out of the draw list's buffer, so the vertices can still be checked after the
        // frame that drew them has ended.
        std::vector<ImDrawVert> vertices;

        // Any solid-fill vertex of this colour (fills sample the atlas's white pixel).
        bool hasFill(ImU32 colour) const
        {
            // Only vertices sampling the white pixel count as fill. Glyph quads in the same colour
            // carry their own UVs, so a text label never passes for a fill of its colour.
            const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
            for (const ImDrawVert& v : vertices)
                if (v.col == colour && v.uv.x == white.x && v.uv.y == white.y)
                    return true;
            return false;
        }
        // Any vertex of this colour (lines sample the atlas's line texture).
        bool hasColour(ImU32 colour) const
        {
            // No UV test here. This is how the magenta frame border is found, since a border need
            // not sample the white pixel the way a fill does.
            for (const ImDrawVert& v : vertices)
                if (v.col == colour)
                    return true;
            return false;
        }
        // Solid fill of this colour covering the point (its vertices bound it).
        bool fillCovers(ImU32 colour, ImVec2 point) const
        {
            const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
            // The bounds start inverted. With no matching vertex, lo stays above hi and every
            // point fails. Otherwise the test uses the box spanned by all matching vertices
            // together, not by each shape.
            ImVec2 lo(FLT_MAX, FLT_MAX), hi(-FLT_MAX, -FLT_MAX);
            for (const ImDrawVert& v : vertices)
                if (v.col == colour && v.uv.x == white.x && v.uv.y == white.y)
                {
                    lo = ImMin(lo, v.pos);
                    hi = ImMax(hi, v.pos);
                }
            return point.x >= lo.x && point.x <= hi.x && point.y >= lo.y && point.y <= hi.y;
        }
        // The glyph's quad in this colour (matched by its atlas corner).
        bool hasGlyph(ImWchar codepoint, ImU32 colour) const
        {
            // Null when the icon font lacks the codepoint, so a missing glyph reads as not drawn
            // rather than matching the font's fallback glyph.
            const ImFontGlyph* glyph = GUI::Theme::iconFont->FindGlyphNoFallback(codepoint);
            if (glyph == nullptr)
                return false;
            // One corner of a glyph's quad carries exactly the glyph's U0/V0, so this single
            // vertex identifies that glyph in that colour.
            for (const ImDrawVert& v : vertices)
                if (v.col == colour && v.uv.x == glyph->U0 && v.uv.y == glyph->V0)
                    return true;
            return false;
        }
        float maxX() const
        {
            // -FLT_MAX for a widget that drew nothing.
            float x = -FLT_MAX;
            for (const ImDrawVert& v : vertices)
                x = ImMax(x, v.pos.x);
            return x;
        }
    };

    // Records the draw-list vertices a piece of drawing adds.
    template <typename Fn>
    Drawn record(Fn&& fn)
    {
        ImDrawList* list = ImGui::GetWindowDrawList();
        // The vertex count before `fn` runs marks where its output begins. Anything `fn` draws
        // into another window's draw list, such as a popup, is not seen here.
        const int start = list->VtxBuffer.Size;
        fn();
        Drawn drawn;
        for (int i = start; i < list->VtxBuffer.Size; ++i)
            drawn.vertices.push_back(list->VtxBuffer[i]);
        return drawn;
    }

    ImVec2 centre(ImVec2 min, ImVec2 max)
    {
        return ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2);
    }

    // Headless context with the program's fonts and colours that tell the parts apart.
    class CustomWidgets : public GUI::Testing::ImGuiTest
    {
    protected:
        void SetUp() override
        {
            // Scaling is fixed at 1, so the sizes the tests compare (200, 30, 100) are plain
            // pixels.
            GUI::GUISettings::get().Scaling = 1.0f;
            fonts.emplace();
            ImGuiStyle& style = ImGui::GetStyle();
            style.Colors[ImGuiCol_FrameBg] = ImGui::ColorConvertU32ToFloat4(kRed);
            style.Colors[ImGuiCol_FrameBgHovered] = ImGui::ColorConvertU32ToFloat4(kGreen);
            style.Colors[ImGuiCol_Button] = ImGui::ColorConvertU32ToFloat4(kBlue);
            style.Colors[ImGuiCol_ButtonHovered] = ImGui::ColorConvertU32ToFloat4(kYellow);
            style.Colors[ImGuiCol_ButtonActive] = ImGui::ColorConvertU32ToFloat4(kCyan);
            style.Colors[ImGuiCol_Border] = ImGui::ColorConvertU32ToFloat4(kMagenta);
            style.Colors[ImGuiCol_Text] = ImGui::ColorConvertU32ToFloat4(kText);
            // A one-pixel frame border makes any border visible as magenta. The combo test then
            // shows the combo drops it, and the button test shows the icon button keeps it.
            style.FrameBorderSize = 1.0f;
        }

        std::optional<GUI::Testing::ProgramFonts> fonts;

        static void beginWindow()
        {
            // A fixed position and size, with no saved settings, keep screen points taken in one
            // frame valid for the next frame's mouse moves and clicks.
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(500, 400));
            ImGui::Begin("Widgets", nullptr, ImGuiWindowFlags_NoSavedSettings);
        }
    };

    // One flat field with a chevron and no border; hovering turns both parts FrameBgHovered.
    TEST_F(CustomWidgets, ComboIsOneFlatFieldWithAChevron)
    {
        Drawn drawn;
        ImVec2 min, max;
        float arrowLeft = 0;
        auto draw = [&] {
            beginWindow();
            ImGui::SetNextItemWidth(200);
            drawn = record([] {
                if (GUI::BeginIconCombo("Verbosity", "Info"))
                    ImGui::EndCombo();
            });
            min = ImGui::GetItemRectMin();
            // The item rectangle also takes in the visible label "Verbosity" to the frame's right,
            // so the frame's right edge is rebuilt from the width of 200 that was set.
            max = ImVec2(min.x + 200, ImGui::GetItemRectMax().y);
            // The arrow area is a square one frame height wide at the frame's right end. Checking
            // it lies right of min.x shows it sits inside the frame.
            arrowLeft = max.x - ImGui::GetFrameHeight();
            ImGui::End();
        };
        ui.frame(draw);
        // Points 5 px inside each end of the frame at mid-height: the first lands in the preview,
        // the second in the arrow area.
        const ImVec2 previewPoint(min.x + 5, (min.y + max.y) / 2);
        const ImVec2 arrowPoint(max.x - 5, (min.y + max.y) / 2);
        EXPECT_TRUE(drawn.fillCovers(kRed, previewPoint));
        EXPECT_TRUE(drawn.fillCovers(kRed, arrowPoint));
        EXPECT_FALSE(drawn.hasFill(kBlue)) << "the arrow area is not a button";
        EXPECT_FALSE(drawn.hasColour(kMagenta)) << "no frame border";
        // The chevron glyph 0xF078 is drawn in the text colour over the frame, not on a button
        // face.
        EXPECT_TRUE(drawn.hasGlyph(0xF078, kText));
        EXPECT_GT(arrowLeft, min.x);

        ui.moveMouse(previewPoint);
        ui.frames(2, draw);
        EXPECT_TRUE(drawn.fillCovers(kGreen, previewPoint));
        EXPECT_TRUE(drawn.fillCovers(kGreen, arrowPoint));
        // After hovering, no red and no yellow remain: both parts turn FrameBgHovered together,
        // and the arrow never takes ButtonHovered.
        EXPECT_FALSE(drawn.hasFill(kRed));
        EXPECT_FALSE(drawn.hasFill(kYellow));
    }

    // Opens on click, lists the items in its popup, and the choice reaches the caller.
    TEST_F(CustomWidgets, ComboOpensAndChooses)
    {
        const char* items[] = {"Debug", "Info", "Warning", "Error"};
        int current = 1;
        bool open = false;
        ImVec2 frameCentre, warningCentre;
        auto draw = [&] {
            beginWindow();
            ImGui::SetNextItemWidth(200);
            // A label of only "##" shows no text, so the item rectangle is the frame alone and its
            // centre is a point on the frame.
            open = GUI::BeginIconCombo("##verbosity", items[current]);
            if (open)
            {
                for (int i = 0; i < 4; ++i)
                {
                    if (ImGui::Selectable(items[i], i == current))
                        current = i;
                    if (i == 2)
                        warningCentre = centre(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
                }
                ImGui::EndCombo();
            }
            else
                frameCentre = centre(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
            ImGui::End();
        };
        ui.frame(draw);
        EXPECT_FALSE(open);
        ui.click(frameCentre, draw);
        ASSERT_TRUE(open);
        ui.frames(2, draw); // the popup measures itself in its first frame
        // Dear ImGui names the popup of a first-level combo "##Combo_00".
        ImGuiWindow* popup = ImGui::FindWindowByName("##Combo_00");
        ASSERT_NE(popup, nullptr);
        EXPECT_GE(popup->Pos.y, frameCentre.y) << "the popup opens below the frame";
        // A Selectable chosen inside the popup sets `current` and closes the popup, which the next
        // frame confirms.
        ui.click(warningCentre, draw);
        EXPECT_EQ(current, 2);
        ui.frame(draw);
        EXPECT_FALSE(open);
    }

    TEST_F(CustomWidgets, ComboFlagsDropArrowOrPreview)
    {
        Drawn noArrow, noPreview;
        ui.frame([&] {
            beginWindow();
            ImGui::SetNextItemWidth(200);
            noArrow = record([] {
                if (GUI::BeginIconCombo("##a", "x", ImGuiComboFlags_NoArrowButton))
                    ImGui::EndCombo();
            });
            noPreview = record([] {
                if (GUI::BeginIconCombo("##b", "x", ImGuiComboFlags_NoPreview))
                    ImGui::EndCombo();
            });
            // The last item is the NoPreview combo: only its arrow square remains, exactly one
            // frame height wide.
            EXPECT_EQ(ImGui::GetItemRectSize().x, ImGui::GetFrameHeight());
            ImGui::End();
        });
        EXPECT_FALSE(noArrow.hasGlyph(0xF078, kText));
        EXPECT_TRUE(noArrow.hasFill(kRed));
        EXPECT_TRUE(noPreview.hasGlyph(0xF078, kText));
        EXPECT_TRUE(noPreview.hasFill(kRed));
    }

    // Right chevron while closed, down chevron while open, toggled by a click on the arrow; a leaf
    // shows no glyph. Open nodes push a tree level that TreePop closes.
    TEST_F(CustomWidgets, TreeNodeChevronFollowsTheOpenState)
    {
        // The same checks run for both the unframed and the framed node, since each draws its
        // chevron along a different path.
        for (const bool framed : {false, true})
        {
            SCOPED_TRACE(framed ? "framed" : "unframed");
            bool open = false;
            Drawn node, leaf;
            ImVec2 arrowPoint, labelPoint;
            int depthInside = -1;
            const ImGuiTreeNodeFlags frame = framed ? ImGuiTreeNodeFlags_Framed : 0;
            auto draw = [&] {
                beginWindow();
                const ImVec2 start = ImGui::GetCursorScreenPos();
                node = record([&] {
                    open = GUI::IconTreeNodeBehavior(ImGui::GetID("group"), frame | ImGuiTreeNodeFlags_OpenOnArrow,
                                                     "Group##1");
                });
                // 8 px from the row's start falls on the arrow. 60 px falls on the label, past the
                // arrow.
                arrowPoint = ImVec2(start.x + 8, centre(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()).y);
                labelPoint = ImVec2(start.x + 60, arrowPoint.y);
                if (open)
                {
                    // The depth inside the open node shows whether opening pushed a tree level: it
                    // is expected to be 1.
                    depthInside = ImGui::GetCurrentWindow()->DC.TreeDepth;
                    ImGui::TreePop();
                }
                leaf = record([&] {
                    if (GUI::IconTreeNodeBehavior(ImGui::GetID("leaf"), frame | ImGuiTreeNodeFlags_Leaf, "Leaf"))
                        ImGui::TreePop();
                });
                // Checked on every frame: whatever the node and the leaf returned, each push was
                // popped.
                EXPECT_EQ(ImGui::GetCurrentWindow()->DC.TreeDepth, 0);
                ImGui::End();
            };
            ui.frame(draw);
            EXPECT_FALSE(open);
            EXPECT_TRUE(node.hasGlyph(0xF054, kText));
            EXPECT_FALSE(node.hasGlyph(0xF078, kText));
            EXPECT_FALSE(leaf.hasGlyph(0xF054, kText));
            EXPECT_FALSE(leaf.hasGlyph(0xF078, kText));

            // With OpenOnArrow, a click on the label leaves the node closed. Only the arrow
            // toggles it.
            ui.click(labelPoint, draw);
            EXPECT_FALSE(open) << "OpenOnArrow: the label does not toggle";
            ui.click(arrowPoint, draw);
            EXPECT_TRUE(open);
            EXPECT_EQ(depthInside, 1);
            EXPECT_TRUE(node.hasGlyph(0xF078, kText));
            EXPECT_FALSE(node.hasGlyph(0xF054, kText));
            ui.click(arrowPoint, draw);
            EXPECT_FALSE(open);
        }
    }

    TEST_F(CustomWidgets, TreeNodeWithoutPushAndWithBullet)
    {
        ui.frame([&] {
            beginWindow();
            // Forced open, so the return value can be checked. NoTreePushOnOpen leaves the depth
            // at 0 and needs no TreePop.
            ImGui::SetNextItemOpen(true);
            const bool open =
                GUI::IconTreeNodeBehavior(ImGui::GetID("n"), ImGuiTreeNodeFlags_NoTreePushOnOpen, "No push");
            EXPECT_TRUE(open);
            EXPECT_EQ(ImGui::GetCurrentWindow()->DC.TreeDepth, 0);
            const Drawn bullet = record([] {
                GUI::IconTreeNodeBehavior(ImGui::GetID("b"), ImGuiTreeNodeFlags_Bullet | ImGuiTreeNodeFlags_NoTreePushOnOpen,
                                          "Bullet");
            });
            EXPECT_FALSE(bullet.hasGlyph(0xF054, kText));
            // The bullet is a solid fill in the text colour where a chevron would be.
            EXPECT_TRUE(bullet.hasFill(kText)) << "the bullet is drawn";
            ImGui::End();
        });
    }

    // No face, only its border; the glyph wears Button, ButtonHovered, ButtonActive; true on release.
    TEST_F(CustomWidgets, IconButtonColoursItsGlyphAndPressesOnRelease)
    {
        // The glyph is shown and "##delete" is only the id. Its glyph 0xF1F8 is what hasGlyph
        // looks for below.
        const std::string label = "\xef\x87\xb8##delete"; // U+F1F8
        Drawn drawn;
        bool pressed = false;
        int presses = 0;
        ImVec2 buttonCentre;
        auto draw = [&] {
            beginWindow();
            drawn = record([&] { pressed = GUI::IconButton(label, ImVec2(30, 30)); });
            // Counts the frames that returned true. The final count of 1 shows the press is
            // reported once, on the release frame, not on the frames after it.
            presses += pressed;
            buttonCentre = centre(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
            EXPECT_EQ(ImGui::GetItemRectSize().x, 30.0f);
            ImGui::End();
        };
        ui.frame(draw);
        EXPECT_TRUE(drawn.hasGlyph(0xF1F8, kBlue));
        EXPECT_FALSE(drawn.hasFill(kBlue)) << "no button face";
        EXPECT_TRUE(drawn.hasColour(kMagenta)) << "the style's frame border";

        ui.moveMouse(buttonCentre);
        ui.frame(draw);
        EXPECT_TRUE(drawn.hasGlyph(0xF1F8, kYellow));
        // While the button is held, the glyph turns ButtonActive cyan, and no press is reported
        // before the release.
        ui.mouseDown();
        ui.frame(draw);
        EXPECT_TRUE(drawn.hasGlyph(0xF1F8, kCyan));
        EXPECT_FALSE(pressed);
        ui.mouseUp();
        ui.frame(draw);
        EXPECT_TRUE(pressed);
        ui.frame(draw);
        EXPECT_EQ(presses, 1);

        // The id part after "##" is not shown; automatic size is the label's plus padding.
        ui.frame([&] {
            beginWindow();
            GUI::IconButton("OK##unique", ImVec2(0, 0), ImGuiButtonFlags_None);
            const ImGuiStyle& style = ImGui::GetStyle();
            // With a size of (0, 0), the width is the text before "##" plus the frame padding on
            // each side.
            EXPECT_EQ(ImGui::GetItemRectSize().x, ImGui::CalcTextSize("OK").x + 2 * style.FramePadding.x);
            ImGui::End();
        });
    }

    // The label is cut at the column less the spacings, and hovering it is an item test.
    TEST_F(CustomWidgets, RowLabelClipsToItsColumnAndIsHoverable)
    {
        const std::string label = "A rather long label that does not fit its column";
        Drawn drawn;
        bool added = false, hovered = false;
        float left = 0;
        ImVec2 labelPoint;
        auto draw = [&] {
            beginWindow();
            left = ImGui::GetCursorScreenPos().x;
            drawn = record([&] { added = GUI::RowLabel(label, 100.0f); });
            hovered = ImGui::IsItemHovered();
            labelPoint = ImVec2(left + 20, centre(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()).y);
            // The widget starts at the label's column of 100 px. The label must stay clear of it.
            ImGui::SameLine(100.0f);
            ImGui::Button("Widget");
            ImGui::End();
        };
        ui.frame(draw);
        EXPECT_TRUE(added);
        EXPECT_FALSE(hovered);
        const ImGuiStyle& style = ImGui::GetStyle();
        // The rightmost vertex of the label stays within the column less both spacings, with 1 px
        // of slack for rounding.
        EXPECT_LE(drawn.maxX(), left + 100.0f - style.ItemSpacing.x - style.ItemInnerSpacing.x + 1.0f);
        EXPECT_FALSE(drawn.vertices.empty());
        // A point 20 px into the label. Hovering it is checked as an item, the way IsItemHovered
        // answers for any widget.
        ui.moveMouse(labelPoint);
        ui.frames(2, draw);
        EXPECT_TRUE(hovered);
    }
}
