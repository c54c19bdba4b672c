// The tree widget driven headless: clicks, rename keys, Delete, drag and drop, toolbar.

#include "gui/platform/ImGuiCompat.h"
#include "gui/testing/ImGuiFixture.h"
#include "gui/widgets/tests/TreeTestSupport.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <functional>
#include <vector>

using namespace TreeTest;

namespace
{
    // Fixture for driving the tree headless: show builds a tree from its text form and draws it,
    // and the input helpers replay mouse and key events through the same draw closure. Screen
    // points come from each ProbeLayer's rowStart, so they are read only after show has drawn.
    class TreeWidget : public GUI::Testing::ImGuiTest
    {
    protected:
        ProgramFonts fonts;
        const ImVec2 kHostSize{400.0f, 500.0f};
        const ImVec2 kTreeSize{380.0f, 400.0f};

        // Replaced by every show, so a test may rebuild the tree several times.
        std::shared_ptr<GUI::TreeHierarchy> tree;
        // Handed to draw by reference and never reset here; tests that judge it set it false after
        // show and before the input they check.
        bool changed = false;
        // Read by the draw closure each frame, so flipping it takes effect on the next frame
        // drawn.
        bool disabled = false;
        int framesDrawn = 0;

        // The closure captures this rather than copies, so each frame sees the current tree,
        // changed and disabled.
        std::function<void()> draw()
        {
            return [this] {
                // A fixed position and size keep the row, gap and toolbar points valid from frame
                // to frame.
                ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
                ImGui::SetNextWindowSize(kHostSize);
                ImGui::Begin("Host", nullptr,
                             ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoSavedSettings);
                // BeginDisabled is paired with EndDisabled every frame whatever the flag, so the
                // disabled stack stays balanced.
                GUI::Compat::BeginDisabled(disabled);
                GUI::TreeHierarchy::draw("tree", tree, changed, kTreeSize);
                ImGui::EndDisabled();
                ImGui::End();
                ++framesDrawn;
            };
        }

        void show(const std::string& text)
        {
            tree = makeTree(text);
            // Two frames let the window and rows be laid out before any row position is read.
            ui.frames(2, draw());
        }

        // Middle of the row's label, left of any name text.
        ImVec2 row(const std::string& name)
        {
            const auto* probe = static_cast<ProbeLayer*>(byName(*tree, name));
            // 40 px right of the row start, halfway down one text line: rowStart (10, 30) with a
            // 13 px line gives (50, 36.5).
            return ImVec2(probe->rowStart.x + 40.0f, probe->rowStart.y + 0.5f * ImGui::GetTextLineHeight());
        }

        // Middle of the drop gap above the row.
        ImVec2 gapAbove(const std::string& name)
        {
            const auto* probe = static_cast<ProbeLayer*>(byName(*tree, name));
            // Half the vertical item spacing above the row: with spacing 4 and rowStart.y 30 the
            // point is at y 28.
            return ImVec2(probe->rowStart.x + 40.0f, probe->rowStart.y - 0.5f * ImGui::GetStyle().ItemSpacing.y);
        }

        void drag(ImVec2 from, ImVec2 to)
        {
            // Press at from, move in six even steps to to, hold for one more frame, then release.
            ui.moveMouse(from);
            ui.frame(draw());
            ui.mouseDown(0);
            ui.frame(draw());
            const int steps = 6;
            for (int i = 1; i <= steps; ++i)
            {
                const float t = static_cast<float>(i) / steps;
                // From y 0 to y 60 the steps land at 10, 20, 30, 40, 50, 60.
                ui.moveMouse(ImVec2(from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t));
                ui.frame(draw());
            }
            // An extra frame with the mouse resting over to, so the target under it can accept the
            // payload before acceptance is read.
            ui.frame(draw());
            // Whether a row, gap or the area below took the payload in the last frame over `to`.
            offered = GImGui->DragDropAcceptIdCurr != 0;
            ui.mouseUp(0);
            // Two frames after release for the drop to take effect before the shape is read.
            ui.frames(2, draw());
        }
        // Keeps the result of the last drag until the next one.
        bool offered = false;

        // A failed ASSERT here leaves only this helper; the calling test carries on.
        void startRename(const std::string& group)
        {
            ui.click(row(group), draw());
            ui.pressKey(GUI::Compat::kKeyF2, draw());
            // Two frames so the rename field is drawn and takes keyboard focus.
            ui.frames(2, draw());
            ASSERT_EQ(tree->renaming, byName(*tree, group));
            ASSERT_TRUE(GUI::IsTextFieldActive());
        }
    };
}

TEST_F(TreeWidget, ClicksSelectWithCtrlAndShift)
{
    show("N1,N2,N3,N4");
    ui.click(row("N2"), draw());
    EXPECT_EQ(names(tree->selection), "N2");

    // Ctrl alone appends the clicked row to the selection.
    ui.setModifiers(true);
    ui.click(row("N4"), draw());
    EXPECT_EQ(names(tree->selection), "N2,N4");

    ui.setModifiers(false, true);
    ui.click(row("N1"), draw());
    // Shift walks from the last selected node, N4, back to N1 and appends each row it passes, so
    // N4 appears twice.
    EXPECT_EQ(names(tree->selection), "N2,N4,N4,N3,N2,N1");

    ui.setModifiers(false);
    ui.click(row("N3"), draw());
    EXPECT_EQ(names(tree->selection), "N3");
    // Selecting alone never reports a change.
    EXPECT_FALSE(changed);
}

TEST_F(TreeWidget, F2ThenEnterStoresTheTypedName)
{
    show("G(A),N");
    startRename("G");
    ui.typeText("Renamed");
    ui.frame(draw());
    // Typing alone stores nothing until Enter.
    EXPECT_FALSE(changed);
    ui.pressKey(GUI::Compat::kKeyEnter, draw());
    EXPECT_EQ(byName(*tree, "Renamed"), tree->root->children[0].get());
    EXPECT_EQ(tree->renaming, nullptr);
    EXPECT_TRUE(changed);
}

TEST_F(TreeWidget, RenameToASiblingsNameIsRefused)
{
    show("G(A),N");
    startRename("G");
    ui.typeText("N");
    ui.frame(draw());
    // Created just before Enter so that only the commit's warning is captured.
    PelloraTest::LogCapture log;
    ui.pressKey(GUI::Compat::kKeyEnter, draw());
    EXPECT_EQ(shape(*tree), "G(A),N");
    EXPECT_EQ(tree->renaming, nullptr);
    EXPECT_FALSE(changed);
    EXPECT_TRUE(log.has(LogLevel::Warning, "Unable to rename 'G' to 'N' as a sibling already carries that name"));
}

TEST_F(TreeWidget, EscapeEndsTheRenameWithTheOldName)
{
    show("G(A),N");
    startRename("G");
    ui.typeText("Other");
    ui.frame(draw());
    ui.pressKey(GUI::Compat::kKeyEscape, draw());
    EXPECT_EQ(tree->root->children[0]->name, "G");
    EXPECT_EQ(tree->renaming, nullptr);
    EXPECT_FALSE(changed);
}

TEST_F(TreeWidget, DoubleClickStartsARename)
{
    show("G(A),N");
    ui.doubleClick(row("G"), draw());
    EXPECT_EQ(tree->renaming, byName(*tree, "G"));
}

TEST_F(TreeWidget, DeleteKeyDeletesTheSelectionButNotFromATextField)
{
    show("N1,N2,N3");
    ui.click(row("N2"), draw());
    ui.pressKey(GUI::Compat::kKeyDelete, draw());
    EXPECT_EQ(shape(*tree), "N1,N3");
    // The selection moves to the node before the deleted one.
    EXPECT_EQ(names(tree->selection), "N1");
    EXPECT_TRUE(changed);

    show("G(A),N");
    changed = false;
    startRename("G");
    // With the rename field active, Delete edits text and deletes no node.
    ui.pressKey(GUI::Compat::kKeyDelete, draw());
    EXPECT_EQ(shape(*tree), "G(A),N");
    EXPECT_EQ(tree->renaming, byName(*tree, "G"));
    EXPECT_FALSE(changed);
}

TEST_F(TreeWidget, ToolbarButtonsDeleteAndAdd)
{
    show("N0,G(A),N");
    ui.click(row("G"), draw());
    // The toolbar: three h x h buttons right-aligned below the child window.
    const ImGuiStyle& style = ImGui::GetStyle();
    // With ImGui's default padding 8,8 and spacing 8,4, left is 384 - 60 - 32 = 292, the buttons'
    // centres are at x 302, 330 and 358, and middleY is 386.
    const float h = 20.0f;
    const float left = (kHostSize.x - 2 * style.WindowPadding.x) - 3 * h - (3 * style.ItemSpacing.x + style.WindowPadding.x);
    const float middleY = style.WindowPadding.y + kTreeSize.y - h - style.ItemSpacing.x - style.WindowPadding.x +
                          style.ItemSpacing.y + 0.5f * h;
    auto button = [&](int i) { return ImVec2(left + i * (h + style.ItemSpacing.x) + 0.5f * h, middleY); };

    // The third button deletes the selected group along with its child.
    ui.click(button(2), draw());
    EXPECT_EQ(shape(*tree), "N0,N");
    EXPECT_EQ(names(tree->selection), "N0");
    EXPECT_TRUE(changed);

    tree->setSelection({});
    // With nothing selected, the first button adds a group at the end of the top level.
    ui.click(button(0), draw());
    EXPECT_EQ(shape(*tree), "N0,N,Group");
    EXPECT_EQ(byName(*tree, "Group")->index, 2);

    tree->setSelection({byName(*tree, "Group")});
    // With a group selected, the second button adds a layer into it.
    ui.click(button(1), draw());
    EXPECT_EQ(shape(*tree), "N0,N,Group(Layer)");
    EXPECT_EQ(byName(*tree, "Layer")->index, 3);
}

TEST_F(TreeWidget, DragOntoAGapReorders)
{
    show("N1,N2,N3");
    // A gap drop puts N1 just before N3.
    drag(row("N1"), gapAbove("N3"));
    EXPECT_EQ(shape(*tree), "N2,N1,N3");
    EXPECT_TRUE(changed);
    EXPECT_EQ(tree->pendingMode, GUI::DropMode::None);
}

TEST_F(TreeWidget, DragOntoAGroupRowOrBelowTheNodes)
{
    show("G(A),N1,N2");
    // A row drop on a group appends the node to that group's children.
    drag(row("N2"), row("G"));
    EXPECT_EQ(shape(*tree), "G(A,N2),N1");

    const auto* last = static_cast<ProbeLayer*>(byName(*tree, "N1"));
    // 80 px below the last row lies in the area below the nodes, which moves A to the end of the
    // top level.
    drag(row("A"), ImVec2(last->rowStart.x + 40.0f, last->rowStart.y + 80.0f));
    EXPECT_EQ(shape(*tree), "G(N2),N1,A");
}

TEST_F(TreeWidget, RefusedDropsChangeNothing)
{
    show("N1,N2,N3");
    // The gap right below N1 would leave it where it is.
    drag(row("N1"), gapAbove("N2"));
    EXPECT_EQ(shape(*tree), "N1,N2,N3");
    EXPECT_FALSE(changed);

    show("G(A,B),N");
    // A group may not be dropped into its own subtree.
    drag(row("G"), row("B"));
    EXPECT_EQ(shape(*tree), "G(A,B),N");
    EXPECT_FALSE(changed);
}

// A drop is offered only where it moves something: not into the group that holds the node,
// not below the nodes for the last one, and in a tree that takes no drops nowhere.
TEST_F(TreeWidget, NoDropIsOfferedWhereItWouldMoveNothing)
{
    struct Case
    {
        const char* dragged;
        const char* onto; // a row's name, or "" for the area below the nodes
        bool offered;
        const char* shape;
    };
    const Case cases[] = {
        {"A", "G", false, "G(A,B),N1,N2"},
        {"N2", "", false, "G(A,B),N1,N2"},
        {"N1", "G", true, "G(A,B,N1),N2"},
        {"N1", "", true, "G(A,B),N2,N1"},
        {"B", "", true, "G(A),N1,N2,B"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.dragged) + " onto '" + c.onto + "'");
        show("G(A,B),N1,N2");
        changed = false;
        const auto* last = static_cast<ProbeLayer*>(byName(*tree, "N2"));
        // An empty onto is the area below the nodes, 80 px under N2's row.
        drag(row(c.dragged), *c.onto ? row(c.onto) : ImVec2(last->rowStart.x + 40.0f, last->rowStart.y + 80.0f));
        EXPECT_EQ(offered, c.offered);
        EXPECT_EQ(shape(*tree), c.shape);
        // Only an offered drop may change the tree.
        EXPECT_EQ(changed, c.offered);
    }

    show("G(A,B),N1,N2");
    // With drops turned off, neither a row nor a gap offers a drop.
    tree->acceptsDrops = false;
    drag(row("N1"), row("G"));
    EXPECT_FALSE(offered);
    drag(row("N1"), gapAbove("G"));
    EXPECT_FALSE(offered);
    EXPECT_EQ(shape(*tree), "G(A,B),N1,N2");
    EXPECT_EQ(tree->pendingMode, GUI::DropMode::None);
}

TEST_F(TreeWidget, HeldEscapeOverTheTreeClearsSelectionAndRename)
{
    show("G(A),N");
    ui.click(row("N"), draw());
    // Set directly, so no text field is open while Escape is held.
    tree->renaming = byName(*tree, "A");
    ui.keyDown(GUI::Compat::kKeyEscape);
    ui.frame(draw());
    ui.keyUp(GUI::Compat::kKeyEscape);
    EXPECT_TRUE(tree->selection.empty());
    EXPECT_EQ(tree->renaming, nullptr);
}

TEST_F(TreeWidget, NullTreeDrawsNothing)
{
    float before = 0.0f;
    float after = 0.0f;
    ui.frame([&] {
        ImGui::Begin("Host");
        before = ImGui::GetCursorPosY();
        bool nothing = false;
        GUI::TreeHierarchy::draw("tree", nullptr, nothing, kTreeSize);
        after = ImGui::GetCursorPosY();
        EXPECT_FALSE(nothing);
        ImGui::End();
    });
    // An unchanged cursor shows that a null tree takes no space.
    EXPECT_EQ(before, after);
}

// Drawn disabled, the tree takes no key and no click: nothing is selected, renamed or deleted,
// and a rename that was open when the tree became disabled takes no typing.
TEST_F(TreeWidget, DisabledTreeTakesNoInput)
{
    struct Case
    {
        const char* what;
        bool renameOpen; // F2 pressed before the tree became disabled
        std::function<void()> input;
    };
    const std::vector<Case> cases = {
        {"F2", false, [&] { ui.pressKey(GUI::Compat::kKeyF2, draw()); }},
        {"Delete", false, [&] { ui.pressKey(GUI::Compat::kKeyDelete, draw()); }},
        {"held Escape", false, [&] {
             ui.keyDown(GUI::Compat::kKeyEscape);
             ui.frames(3, draw());
             ui.keyUp(GUI::Compat::kKeyEscape);
         }},
        {"click on another row", false, [&] { ui.click(row("N"), draw()); }},
        {"double-click", false, [&] { ui.doubleClick(row("G"), draw()); }},
        {"typing and Enter into an open rename", true, [&] {
             ui.typeText("Typed");
             ui.frame(draw());
             ui.pressKey(GUI::Compat::kKeyEnter, draw());
         }},
        {"Delete into an open rename", true, [&] { ui.pressKey(GUI::Compat::kKeyDelete, draw()); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        disabled = false;
        show("G(A),N");
        ui.click(row("G"), draw());
        if (c.renameOpen)
            startRename("G");
        // Null unless this case opened a rename first.
        GUI::TreeLayer* const renaming = tree->renaming;
        changed = false;
        disabled = true;
        // One frame is drawn disabled before the input, so the disabled state is in force when the
        // input arrives.
        ui.frame(draw());
        c.input();
        ui.frames(2, draw());
        EXPECT_EQ(shape(*tree), "G(A),N");
        EXPECT_EQ(names(tree->selection), "G");
        EXPECT_EQ(tree->renaming, renaming);
        // An open rename field no longer holds the keyboard once the tree is disabled.
        EXPECT_FALSE(GUI::IsTextFieldActive());
        EXPECT_FALSE(changed);
    }
}

// A held Delete deletes one node: key repeat would walk back through the tree.
TEST_F(TreeWidget, HeldDeleteDeletesOnce)
{
    // Ten nodes give key repeat room to walk back through several rows.
    show("N1,N2,N3,N4,N5,N6,N7,N8,N9,N10");
    ui.click(row("N10"), draw());
    ui.keyDown(GUI::Compat::kKeyDelete);
    ui.frames(60, draw()); // a second, well past the key-repeat delay
    ui.keyUp(GUI::Compat::kKeyDelete);
    ui.frame(draw());
    EXPECT_EQ(shape(*tree), "N1,N2,N3,N4,N5,N6,N7,N8,N9");
    // A fresh press after release still deletes, so only the repeat is held back.
    ui.pressKey(GUI::Compat::kKeyDelete, draw());
    EXPECT_EQ(shape(*tree), "N1,N2,N3,N4,N5,N6,N7,N8");
}

// A click anywhere but the rename field ends the rename with the name typed, as Enter does, and
// the field asks for the keyboard no more.
TEST_F(TreeWidget, AClickElsewhereCommitsTheRename)
{
    struct Case
    {
        const char* where;
        std::function<ImVec2()> point;
    };
    const std::vector<Case> cases = {
        {"a row above", [&] { return row("N0"); }},
        {"a row below", [&] { return row("N"); }},
        {"the area below the rows", [&] { return ImVec2(row("N").x, row("N").y + 100.0f); }},
        {"outside the window", [&] { return ImVec2(kHostSize.x + 100.0f, 100.0f); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.where);
        show("N0,G(A),N");
        changed = false;
        startRename("G");
        ui.typeText("Renamed");
        ui.frame(draw());
        ui.click(c.point(), draw());
        // Two frames let the commit land before the shape is checked.
        ui.frames(2, draw());
        EXPECT_EQ(shape(*tree), "N0,Renamed(A),N");
        EXPECT_EQ(tree->renaming, nullptr);
        EXPECT_FALSE(GUI::IsTextFieldActive());
        EXPECT_TRUE(changed);
    }
}
