/*
 * Checks the Compat wrappers over Dear ImGui keys, chords, delayed hover, tooltips, overlap, child
 * flags and docking. Each test drives simulated frames through the ImGuiTest fixture's `ui`
 * object, setting modifiers, keys, mouse position and frame time. Each test's draw lambda runs
 * once per frame and records what the wrappers return. Item centres measured in one frame become
 * mouse targets for later frames, so every test draws a first frame before it moves the pointer.
 */
#include "gui/platform/ImGuiCompat.h"
#include "gui/testing/ImGuiFixture.h"

#include <imgui_internal.h>

#include <string>
#include <vector>

namespace
{
    using GUI::Testing::ImGuiTest;
    namespace Compat = GUI::Compat;

    // Opens a fixed 400×300 window at the origin so item positions repeat from frame to frame.
    // NoSavedSettings keeps window state from carrying over between tests. Callers must close it
    // with ImGui::End.
    void beginWindow()
    {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 300));
        ImGui::Begin("Compat", nullptr, ImGuiWindowFlags_NoSavedSettings);
    }

    // Returns the centre of the last item's rectangle, in screen coordinates, to use as a pointer
    // target in the next frame.
    ImVec2 centreOfLastItem()
    {
        const ImVec2 min = ImGui::GetItemRectMin();
        const ImVec2 max = ImGui::GetItemRectMax();
        return ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2);
    }

    // A chord fires once per press, and only with exactly its modifiers held.
    TEST_F(ImGuiTest, KeyChordsCompareModifiersExactly)
    {
        struct Case
        {
            bool ctrl, shift, alt;
            int key;
            bool ctrlB, ctrlShiftB, plainF2;
        };
        // A chord needs exactly its own modifiers. Ctrl+Shift+B fires only the Ctrl+Shift chord,
        // Ctrl+Alt+B fires nothing, and Ctrl+F2 does not count as plain F2.
        const Case cases[] = {
            {true, false, false, GLFW_KEY_B, true, false, false},
            {true, true, false, GLFW_KEY_B, false, true, false},
            {true, false, true, GLFW_KEY_B, false, false, false},
            {false, false, false, GLFW_KEY_B, false, false, false},
            {false, false, false, GLFW_KEY_F2, false, false, true},
            {true, false, false, GLFW_KEY_F2, false, false, false},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message() << "ctrl " << c.ctrl << " shift " << c.shift << " alt " << c.alt
                                            << " key " << c.key);
            int ctrlB = 0, ctrlShiftB = 0, plainF2 = 0;
            auto draw = [&] {
                ctrlB += Compat::IsKeyChordPressed(GLFW_KEY_B, Compat::ModCtrl);
                ctrlShiftB += Compat::IsKeyChordPressed(GLFW_KEY_B, Compat::ModCtrl | Compat::ModShift);
                plainF2 += Compat::IsKeyChordPressed(Compat::kKeyF2, Compat::ModNone);
            };
            // The modifiers are held, and one frame is drawn, before the key goes down, so the
            // press frame already sees them.
            ui.setModifiers(c.ctrl, c.shift, c.alt);
            ui.frame(draw);
            // Held for a second: the chord does not repeat.
            ui.keyDown(c.key);
            ui.frames(60, draw);
            ui.keyUp(c.key);
            // The frame after release must not fire again, so each expected count is exactly 0 or
            // 1.
            ui.frame(draw);
            ui.setModifiers(false);
            EXPECT_EQ(ctrlB, c.ctrlB ? 1 : 0);
            EXPECT_EQ(ctrlShiftB, c.ctrlShiftB ? 1 : 0);
            EXPECT_EQ(plainF2, c.plainF2 ? 1 : 0);
        }
    }

    TEST_F(ImGuiTest, KeyPressRepeatsOnlyWhenAsked)
    {
        // Over 60 held frames, a non-repeating press counts once, a repeating press counts more
        // than once, and IsKeyDown counts all 60 frames but not the release frame.
        for (int key : {Compat::kKeyDelete, Compat::kKeyEnter, Compat::kKeyEscape, Compat::kKeyF2})
        {
            SCOPED_TRACE(key);
            int once = 0, repeated = 0, downFrames = 0;
            auto draw = [&] {
                once += Compat::IsKeyPressed(key, false);
                repeated += Compat::IsKeyPressed(key);
                downFrames += Compat::IsKeyDown(key);
            };
            ui.keyDown(key);
            ui.frames(60, draw);
            ui.keyUp(key);
            ui.frame(draw);
            EXPECT_EQ(once, 1);
            EXPECT_GT(repeated, 1);
            EXPECT_EQ(downFrames, 60);
        }
    }

    // The delayed hover needs 0.40 s over the same item and starts again after leaving it.
    TEST_F(ImGuiTest, HoverDelayWaitsOnTheSameItem)
    {
        // Each frame lasts 0.05 s, so the 0.40 s delay needs the hover to span nine frames.
        ui.setDeltaTime(0.05f);
        ImVec2 first, second;
        bool firstDelayed = false, secondDelayed = false;
        auto draw = [&] {
            beginWindow();
            ImGui::Button("First");
            first = centreOfLastItem();
            firstDelayed = Compat::IsItemHoveredDelayed();
            ImGui::Button("Second");
            second = centreOfLastItem();
            secondDelayed = Compat::IsItemHoveredDelayed();
            ImGui::End();
        };
        ui.frame(draw);
        ui.moveMouse(first);
        // Hovering starts on the first frame that sees the pointer: 7 frames are 0.30 s, 9 are 0.40 s.
        ui.frames(7, draw);
        EXPECT_FALSE(firstDelayed);
        ui.frames(2, draw);
        EXPECT_TRUE(firstDelayed);
        EXPECT_FALSE(secondDelayed);

        // One frame on the second button resets the first button's wait, and the second button has
        // not yet waited long enough.
        ui.moveMouse(second);
        ui.frame(draw);
        EXPECT_FALSE(firstDelayed);
        EXPECT_FALSE(secondDelayed);
        ui.moveMouse(first);
        // Eight frames after returning amount to 0.35 s; the ninth reaches 0.40 s.
        ui.frames(8, draw);
        EXPECT_FALSE(firstDelayed) << "the wait starts again after the pointer left";
        ui.frame(draw);
        EXPECT_TRUE(firstDelayed);
    }

    // Disabled items and items without an id (plain text) have their delay too.
    TEST_F(ImGuiTest, HoverDelayOnDisabledAndIdlessItems)
    {
        // At 0.1 s per frame, six frames span 0.5 s of hover, which passes the 0.40 s delay.
        ui.setDeltaTime(0.1f);
        ImVec2 text, disabled;
        bool textDelayed = false, disabledDelayed = false, disabledPlain = false;
        auto draw = [&] {
            beginWindow();
            ImGui::TextUnformatted("Plain label");
            text = centreOfLastItem();
            textDelayed = Compat::IsItemHoveredDelayed();
            ImGui::BeginDisabled();
            ImGui::Button("Disabled");
            disabled = centreOfLastItem();
            // AllowWhenDisabled is needed for a disabled item; without it, disabledPlain stays
            // false.
            disabledDelayed = Compat::IsItemHoveredDelayed(ImGuiHoveredFlags_AllowWhenDisabled);
            disabledPlain = Compat::IsItemHoveredDelayed();
            ImGui::EndDisabled();
            ImGui::End();
        };
        ui.frame(draw);
        ui.moveMouse(text);
        ui.frames(6, draw);
        EXPECT_TRUE(textDelayed);
        ui.moveMouse(disabled);
        ui.frames(6, draw);
        EXPECT_TRUE(disabledDelayed);
        EXPECT_FALSE(disabledPlain);
    }

    TEST_F(ImGuiTest, ItemTooltipShowsOnlyWhileHovered)
    {
        ImVec2 button;
        auto draw = [&] {
            beginWindow();
            ImGui::Button("Tip");
            button = centreOfLastItem();
            Compat::SetItemTooltip("Explains %s", "things");
            ImGui::End();
        };
        auto tooltipShown = [] {
            // "##Tooltip_00" is the name Dear ImGui gives its first tooltip window. Active means
            // it was submitted in the last frame.
            ImGuiWindow* tooltip = ImGui::FindWindowByName("##Tooltip_00");
            return tooltip != nullptr && tooltip->Active;
        };
        ui.frame(draw);
        EXPECT_FALSE(tooltipShown());
        ui.moveMouse(button);
        ui.frames(2, draw);
        EXPECT_TRUE(tooltipShown());
        // This point is inside the window but off the button.
        ui.moveMouse(ImVec2(390, 290));
        ui.frames(2, draw);
        EXPECT_FALSE(tooltipShown());
    }

    // With overlap allowed, a button drawn over a selectable takes the click.
    TEST_F(ImGuiTest, AllowOverlapLetsALaterItemTakeTheClick)
    {
        int rowClicks = 0, buttonClicks = 0;
        ImVec2 buttonCentre;
        auto draw = [&] {
            beginWindow();
            const ImVec2 start = ImGui::GetCursorPos();
            // The 30 px tall row allows overlap, and the cursor is then moved back onto it so the
            // button is drawn on top.
            if (ImGui::Selectable("##row", false, Compat::kSelectableAllowOverlap, ImVec2(0, 30)))
                ++rowClicks;
            ImGui::SetCursorPos(ImVec2(start.x + 10, start.y));
            if (ImGui::Button("X", ImVec2(30, 30)))
                ++buttonClicks;
            buttonCentre = centreOfLastItem();
            ImGui::End();
        };
        ui.frame(draw);
        // One click at the button's centre must count for the button only.
        ui.click(buttonCentre, draw);
        EXPECT_EQ(buttonClicks, 1);
        EXPECT_EQ(rowClicks, 0);
    }

    TEST_F(ImGuiTest, ChildFlagsMapToWindowPaddingAndBorder)
    {
        ImGuiWindowFlags padded = 0, plain = 0;
        auto draw = [&] {
            beginWindow();
            Compat::BeginChild("Padded", ImVec2(100, 100), Compat::ChildAlwaysUseWindowPadding | Compat::ChildBorder);
            // Inside BeginChild the current window is the child, so its flags show how the Compat
            // child flags were mapped.
            padded = ImGui::GetCurrentWindow()->Flags;
            ImGui::EndChild();
            Compat::BeginChild("Plain", ImVec2(100, 100));
            plain = ImGui::GetCurrentWindow()->Flags;
            ImGui::EndChild();
            ImGui::End();
        };
        ui.frame(draw);
        EXPECT_TRUE(padded & ImGuiWindowFlags_AlwaysUseWindowPadding);
        EXPECT_FALSE(plain & ImGuiWindowFlags_AlwaysUseWindowPadding);
    }

    // Without a docking build the docking wrappers change nothing and push nothing.
    TEST_F(ImGuiTest, DockingWrappersAreInertWithoutDocking)
    {
        // This test applies only to builds without docking; the assertion stops it otherwise.
        ASSERT_FALSE(Compat::kHasDocking);
        const ImGuiConfigFlags before = ImGui::GetIO().ConfigFlags;
        Compat::EnableDockingAndViewports(ImGui::GetIO());
        EXPECT_EQ(ImGui::GetIO().ConfigFlags, before);
        ui.frame([&] {
            beginWindow();
            // Each push returns the number of entries it pushed; 0 means the caller has nothing to
            // pop.
            EXPECT_EQ(Compat::PushDockingPreviewColor(ImVec4(1, 1, 1, 1)), 0);
            EXPECT_EQ(Compat::PushDockingSeparatorSize(0.0f), 0);
            Compat::DockSpace("MyDockSpace", ImVec2(100, 100));
            Compat::SetWindowDockTabColors({});
            ImGui::End();
            // Both stacks still empty inside the window prove that none of the wrappers pushed a
            // colour or style variable.
            EXPECT_EQ(GImGui->ColorStack.Size, 0);
            EXPECT_EQ(GImGui->StyleVarStack.Size, 0);
        });
    }
}
