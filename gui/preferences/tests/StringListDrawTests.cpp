// The string list drawn headless: clicks, double-clicks, typing and keys.
#include "gui/preferences/EditableStringList.h"

#include "gui/preferences/tests/ActionText.h"

#include "gui/testing/ImGuiFixture.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
    using namespace GUI;
    using GUI::Testing::drainStringEvents;
    using GUI::Testing::ImGuiTest;


    // A list in a fixed window; rows and buttons are found from the default style.
    struct ListDrawTest : ImGuiTest
    {
        // The queue is shared so the drawn list and the test read the same posted actions;
        // drainStringEvents turns each into text such as "+name", "-name" or "old>new@index", as
        // the expectations below show.
        std::shared_ptr<ActionQueue> queue = std::make_shared<ActionQueue>();
        std::vector<std::string> items{"Beauty", "Diffuse", "Specular"};
        int selected = 0;
        std::string label;
        // Screen position of the window's cursor just before the list is drawn, refreshed by every
        // draw(); row() and button() measure from it, so they only give valid points after at
        // least one frame.
        ImVec2 origin;
        ImVec2 size{200, 200};

        void SetUp() override
        {
            // Each test its own label: the edit state is process-wide.
            label = std::string("##list_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        }

        void draw()
        {
            // The window is pinned at (0, 0) and 300 x 300 each frame, so the points from row()
            // and button() stay the same from frame to frame.
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(300, 300));
            ImGui::Begin("List", nullptr, ImGuiWindowFlags_NoTitleBar);
            origin = ImGui::GetCursorScreenPos();
            EditableStringList(queue, label, items, selected, size);
            ImGui::End();
        }

        ImVec2 row(int t) const
        {
            const ImGuiStyle& style = ImGui::GetStyle();
            const float height = ImGui::GetFontSize() + style.ItemSpacing.y;
            // Row t is one font height plus the vertical item spacing tall, and the point is its
            // vertical middle, 20 pixels in; with a 13-pixel font and 4-pixel spacing, row 2 is at
            // origin.y + 2 * 17 + 6.5 = origin.y + 40.5.
            return ImVec2(origin.x + 20, origin.y + t * height + ImGui::GetFontSize() / 2);
        }

        // "+" (0) or "-" (1): right-aligned below the list.
        ImVec2 button(int which) const
        {
            const ImGuiStyle& style = ImGui::GetStyle();
            const float b = 20.0f;
            // The list box's height: the requested size less the 20-pixel button row and the
            // style's spacing and padding, so the buttons' row starts just below it.
            const float listHeight = size.y - b - style.ItemSpacing.x - style.WindowPadding.x;
            const float available = 300.0f - 2 * style.WindowPadding.x;
            // Left edge of "+": the inner window width less two buttons and their spacing, so both
            // sit flush right; "-" is one button width plus spacing further right, and the
            // returned point is the chosen button's centre.
            const float x = available - 2 * b - (2 * style.ItemSpacing.x + style.WindowPadding.x);
            return ImVec2(x + which * (b + style.ItemSpacing.x) + b / 2,
                          origin.y + listHeight + style.ItemSpacing.y + b / 2);
        }

        // The ImGui helpers redraw the list through this callable on every simulated frame.
        std::function<void()> drawer()
        {
            return [this] { draw(); };
        }

        // Double-clicks row `t` and types `text` into its rename field, without Enter.
        void renameTyping(int t, const char* text)
        {
            // One frame first, so origin is set before row(t) is used.
            ui.frame(drawer());
            ui.doubleClick(row(t), drawer());
            // Two frames pass between the double-click and the typing so the rename field is drawn
            // and active when the text arrives.
            ui.frames(2, drawer());
            ui.typeText(text);
            // This frame lets the field write the typed text into items[t], which the tests then
            // read as the new name.
            ui.frame(drawer());
        }
    };

    TEST_F(ListDrawTest, DoubleClickTypeEnterPostsOneRename)
    {
        ui.frame(drawer());
        ui.doubleClick(row(1), drawer());
        // The double-click selects the row at once and opens the edit held in the process-wide
        // state for this test's label.
        EXPECT_EQ(selected, 1);
        EXPECT_TRUE(stringListEditState(label).editing);
        ui.frames(2, drawer());
        ui.typeText("Spec");
        ui.frame(drawer());
        ui.pressKey(GLFW_KEY_ENTER, drawer());
        // A second Enter after the edit has ended must post nothing, so exactly one event is
        // expected.
        ui.pressKey(GLFW_KEY_ENTER, drawer());
        const auto events = drainStringEvents(*queue);
        ASSERT_EQ(events.size(), 1u);
        // The field edits the vector in place, so items[1] already holds the typed text the event
        // carries as the new name.
        EXPECT_EQ(events[0], "Diffuse>" + items[1] + "@1");
        EXPECT_NE(items[1], "Diffuse");
    }

    TEST_F(ListDrawTest, ClickOnAnotherRowCommitsFirst)
    {
        renameTyping(2, "X");
        // Clicking row 0 while row 2 is being renamed posts row 2's rename and moves the
        // selection; only the old text and the index are checked.
        ui.click(row(0), drawer());
        EXPECT_EQ(selected, 0);
        const auto events = drainStringEvents(*queue);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].substr(0, 9), "Specular>");
        EXPECT_EQ(events[0].substr(events[0].size() - 2), "@2");
    }

    TEST_F(ListDrawTest, PlusAndMinusButtons)
    {
        items.clear();
        ui.frame(drawer());
        // On an empty list "-" posts nothing and leaves the items empty; "+" then adds the
        // placeholder "..." and selects it.
        ui.click(button(1), drawer()); // "-" on an empty list: nothing
        ui.click(button(0), drawer());
        EXPECT_EQ(items, std::vector<std::string>{"..."});
        EXPECT_EQ(selected, 0);
        ui.click(button(1), drawer());
        EXPECT_TRUE(items.empty());
        EXPECT_EQ(drainStringEvents(*queue), (std::vector<std::string>{"+...", "-..."}));
    }

    TEST_F(ListDrawTest, MinusDuringRenameEndsTheEdit)
    {
        renameTyping(1, "Z");
        const std::string typed = items[1];
        // "-" mid-rename posts row 1's rename first, then its removal under the typed name; the
        // following Enter must post no rename for "Specular", which has moved up into row 1.
        ui.click(button(1), drawer());
        ui.pressKey(GLFW_KEY_ENTER, drawer());
        EXPECT_EQ(drainStringEvents(*queue), (std::vector<std::string>{"Diffuse>" + typed + "@1", "-" + typed}));
        EXPECT_EQ(items, (std::vector<std::string>{"Beauty", "Specular"}));
    }

    // Escape ends the rename with the old text: the field restores it before the commit.
    TEST_F(ListDrawTest, EscapeRestoresTheText)
    {
        renameTyping(1, "Z");
        ASSERT_NE(items[1], "Diffuse");
        ui.pressKey(GLFW_KEY_ESCAPE, drawer());
        EXPECT_EQ(items[1], "Diffuse");
        EXPECT_FALSE(stringListEditState(label).editing);
        // The ended edit still posts a rename, with the same old and new text.
        EXPECT_EQ(drainStringEvents(*queue), (std::vector<std::string>{"Diffuse>Diffuse@1"}));
    }

    // A double-click inside the rename field goes on with the same rename: its old text stays
    // the row's text from before the rename.
    TEST_F(ListDrawTest, DoubleClickInsideTheFieldKeepsTheRename)
    {
        renameTyping(1, "Z");
        // The second double-click lands inside the open field; End puts the cursor after the text
        // so "Y" is appended, and the single rename still starts from "Diffuse".
        ui.doubleClick(row(1), drawer());
        ui.frames(2, drawer());
        ui.pressKey(GLFW_KEY_END, drawer());
        ui.typeText("Y");
        ui.frame(drawer());
        ui.pressKey(GLFW_KEY_ENTER, drawer());
        const auto events = drainStringEvents(*queue);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0], "Diffuse>" + items[1] + "@1");
        EXPECT_EQ(items[1].back(), 'Y');
    }
}
