// The preferences window drawn headless: its pages, page buttons, Save and a running task.
#include "gui/preferences/PreferencesWindow.h"

#include "gui/preferences/EditableStringList.h"
#include "gui/preferences/tests/TemplateOutline.h"
#include "gui/preferences/tests/WindowDrawFixture.h"

#include "core/preferences/Preferences.h"
#include "gui/settings/GUISettings.h"
#include "gui/testing/ImGuiFixture.h"
#include "tests/support/TestSupport.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
    using namespace GUI;

    struct WindowDrawTest : GUI::Testing::PreferencesWindowDraw
    {
        // Page button `row` of the left pane.
        ImVec2 pageButton(int row) const
        {
            const float title = ImGui::GetFontSize() + 2 * ImGui::GetStyle().FramePadding.y;
            // Centre of a page button: below the title bar (font height plus two frame paddings)
            // and a 6 + 3 pixel margin, rows 41 pixels apart with the middle 17 down; with a
            // 13-pixel font and 3-pixel padding, row 2 is at y = 19 + 9 + 82 + 17 = 127.
            return ImVec2(40, title + 6 + 3 + row * 41 + 17);
        }

        // Inside the 200-pixel Save button, right-aligned with a 6-pixel margin: 50 pixels in from
        // its left edge and 15 up from the bottom.
        ImVec2 saveButton() const { return ImVec2(900 - 6 - 200 + 50, 600 - 6 - 15); }
    };

    TEST_F(WindowDrawTest, EveryPageDraws)
    {
        // The five page buttons in turn, top to bottom; the last one opens the GUI page.
        for (int row = 0; row < 5; ++row)
        {
            ui.click(pageButton(row), drawer());
            ui.frames(2, drawer());
        }
        EXPECT_EQ(window.m_CurrentTab, PreferencesTab::GUI);
    }

    TEST_F(WindowDrawTest, EnteringLayerSetupRebuildsItsTree)
    {
        ui.frame(drawer());
        auto first = window.m_LayerTab.m_Tree;
        ui.click(pageButton(3), drawer());
        EXPECT_EQ(window.m_CurrentTab, PreferencesTab::LayerSetup);
        auto second = window.m_LayerTab.m_Tree;
        // The tree is compared by identity: entering Layer Setup builds a new one, while clicking
        // its button again leaves the same one in place.
        EXPECT_NE(second, first);
        ui.click(pageButton(3), drawer());
        EXPECT_EQ(window.m_LayerTab.m_Tree, second);
    }

    TEST_F(WindowDrawTest, SaveButtonClosesTheWindow)
    {
        ui.frame(drawer());
        ui.click(saveButton(), drawer());
        EXPECT_FALSE(window.m_Visible);
        EXPECT_TRUE(std::filesystem::exists(Preferences::getInstance().path));
    }

    // While a task runs the AOV page's per-frame apply stops, the buttons do nothing,
    // and the edits made before reach the preferences once the task ends.
    TEST_F(WindowDrawTest, RunningTaskKeepsTheWindowDisabled)
    {
        ui.click(pageButton(2), drawer());
        ASSERT_EQ(window.m_CurrentTab, PreferencesTab::AOVDetection);
        // The AOVs in force before the locked edit, to show the edit does not reach them.
        const AOVsPreference before = Preferences::getInstance().aovs;

        running = true;
        // The edit is made on the page directly, with the lock already on, so only the per-frame
        // apply could carry it.
        window.m_AOVTab.aovnames[0] = "Renamed";
        ui.frames(3, drawer());
        ui.click(saveButton(), drawer());
        EXPECT_TRUE(window.m_Visible);
        EXPECT_EQ(Preferences::getInstance().aovs, before);
        // The locked Save neither closes the window nor creates the preferences file.
        EXPECT_FALSE(std::filesystem::exists(Preferences::getInstance().path));

        running = false;
        // One unlocked frame is enough for the page's earlier edit to reach the preferences.
        ui.frame(drawer());
        EXPECT_TRUE(Preferences::getInstance().aovs.contains("Renamed"));
    }

    // The scaling field takes a typed value when it is committed (Enter), within the bounds;
    // the keystrokes on the way change nothing.
    TEST_F(WindowDrawTest, TypedScalingAppliesWhenCommitted)
    {
        struct Case
        {
            const char* typed;
            float applied;
        };
        ui.click(pageButton(4), drawer());
        ASSERT_EQ(window.m_CurrentTab, PreferencesTab::GUI);
        // The page moves with the scaling (the left pane is 100 x scaling wide).
        const float rowY = pageButton(0).y + 6 + 6 + 19 + 6 + 9 - 17 - 3; // the slider's row, as below
        // Finds the active page child, whose name contains "/Preferences_", anew for each click,
        // since the page moves as the scaling changes.
        auto field = [rowY] {
            ImGuiWindow* page = nullptr;
            for (ImGuiWindow* w : GImGui->Windows)
                if (std::string(w->Name).find("/Preferences_") != std::string::npos && w->Active)
                    page = w;
            EXPECT_NE(page, nullptr);
            // In the field after the row's label column (a third of the page), left of the slider.
            const float pageWidth = page ? page->Size.x - 2 * page->WindowPadding.x : 0.0f;
            // 43% across the page's inner width: past the label column that takes a third of it,
            // inside the number field.
            return ImVec2(page ? page->Pos.x + page->WindowPadding.x + pageWidth * (0.33f + 0.1f) : 0.0f, rowY);
        };
        float before = GUISettings::get().Scaling;
        // Each case starts from the scaling the previous one applied: 0 and -1 are raised to 0.5,
        // 99 is lowered to 4.0, and 2.5 is kept.
        for (const Case c : {Case{"0", 0.5f}, Case{"2.5", 2.5f}, Case{"99", 4.0f}, Case{"-1", 0.5f}})
        {
            SCOPED_TRACE(c.typed);
            ui.click(field(), drawer());
            ASSERT_NE(GImGui->ActiveId, 0u) << "the field did not take the click";
            // A with the modifiers held selects all of the field's text, so the typed value
            // replaces it.
            ui.setModifiers(true);
            ui.pressKey(GLFW_KEY_A, drawer());
            ui.setModifiers(false);
            ui.typeText(c.typed);
            ui.frames(2, drawer());
            // Before Enter the settings still hold the previous value.
            EXPECT_EQ(GUISettings::get().Scaling, before);
            ui.pressKey(GLFW_KEY_ENTER, drawer());
            ui.frame(drawer());
            EXPECT_EQ(GUISettings::get().Scaling, c.applied);
            EXPECT_EQ(window.m_GUITab.m_Scaling, c.applied);
            before = c.applied;
        }
    }

    // The GUI page's scaling slider: disabled while a task runs, live otherwise.
    TEST_F(WindowDrawTest, ScalingSliderFollowsTheLock)
    {
        ui.click(pageButton(4), drawer());
        ASSERT_EQ(window.m_CurrentTab, PreferencesTab::GUI);
        // x 820 lies far right on the slider, so an unlocked click sets a value above 1.5.
        const ImVec2 slider(820, pageButton(0).y + 6 + 6 + 19 + 6 + 9 - 17 - 3);
        running = true;
        ui.click(slider, drawer());
        // The locked click changes neither the page nor the settings.
        EXPECT_EQ(window.m_GUITab.m_Scaling, 1.0f);
        EXPECT_EQ(GUISettings::get().Scaling, 1.0f);

        running = false;
        ui.click(slider, drawer());
        EXPECT_GT(window.m_GUITab.m_Scaling, 1.5f);
        EXPECT_EQ(GUISettings::get().Scaling, window.m_GUITab.m_Scaling);
    }

    // While a task runs no key, typed text or focus request edits a page: not a tree, not a
    // list, not a field, also when its edit began before the task. Nothing of it is applied
    // when the task ends either.
    TEST_F(WindowDrawTest, RunningTaskTakesNoKeysOnAnyPage)
    {
        auto content = [&] { return driver.window("Preferences"); };
        // The tree as the page would write it.
        auto shownTree = [&] {
            LayersPreference layers;
            // The page's tree as it would be written into an empty template, against the AOVs in
            // force.
            window.m_LayerTab.Apply(layers, Preferences::getInstance().aovs, false);
            return GUI::Testing::outline(layers);
        };
        // The first row, "Render".
        auto renderRow = [&] {
            ImGuiWindow* tree = driver.window("##Layers");
            const int index = 0;
            // Id of the tree's first row, hashed as Dear ImGui hashes the label "##grpaov_0" under
            // an int id 0 pushed inside the tree window.
            return ImHashStr("##grpaov_0", 0, ImHashData(&index, sizeof(int), tree->ID));
        };
        auto typeAndEnter = [&] {
            ui.typeText("Typed");
            ui.frame(drawer());
            ui.pressKey(GLFW_KEY_ENTER, drawer());
        };
        struct Case
        {
            const char* what;
            PreferencesTab tab;
            std::function<void()> before; // while no task runs
            std::function<void()> during;
        };
        // Each case's `before` runs unlocked to select a row or open an edit; `during` then tries
        // its keys with the lock on.
        const std::vector<Case> cases = {
            {"Delete on Layer Setup", PreferencesTab::LayerSetup,
             [&] { driver.click(driver.window("##Layers"), renderRow()); },
             [&] { ui.pressKey(GLFW_KEY_DELETE, drawer()); }},
            {"F2 and typing on Layer Setup", PreferencesTab::LayerSetup,
             [&] { driver.click(driver.window("##Layers"), renderRow()); },
             [&] {
                 ui.pressKey(GLFW_KEY_F2, drawer());
                 typeAndEnter();
             }},
            {"typing into a Layer Setup rename", PreferencesTab::LayerSetup,
             [&] {
                 driver.click(driver.window("##Layers"), renderRow());
                 ui.pressKey(GLFW_KEY_F2, drawer());
                 ui.frames(2, drawer());
                 ASSERT_EQ(window.m_LayerTab.m_Tree->renaming, window.m_LayerTab.m_Tree->find(0));
             },
             typeAndEnter},
            {"typing into an AOV rename", PreferencesTab::AOVDetection,
             [&] {
                 ImGuiWindow* list = driver.window("##aovs");
                 const auto at = driver.locate(list, GUI::Testing::PageDriver::idOf(list, "Specular##5"));
                 ASSERT_TRUE(at);
                 ui.doubleClick(*at, drawer());
                 ui.frames(2, drawer());
                 ASSERT_TRUE(stringListEditState(kAOVListLabel).editing);
             },
             typeAndEnter},
            {"typing into an Output field", PreferencesTab::Output,
             [&] { driver.click(content(), GUI::Testing::PageDriver::idOf(content(), "##extension")); },
             typeAndEnter},
            {"typing into a Matching field", PreferencesTab::Matching,
             [&] { driver.click(content(), GUI::Testing::PageDriver::idOf(content(), "##delimiters")); },
             typeAndEnter},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.what);
            running = false;
            Preferences::getInstance().reset();
            Preferences::getInstance().loadDefaults();
            window.LoadFromPreferences();
            // One frame on Output and then the case's tab makes the page be entered anew with the
            // factory preferences just loaded.
            window.m_CurrentTab = PreferencesTab::Output;
            ui.frame(drawer());
            window.m_CurrentTab = c.tab;
            ui.frames(2, drawer());
            c.before();
            // The pointer leaves: Dear ImGui itself lets go of a disabled field under the pointer.
            ui.moveMouse(ImVec2(50, 560));
            ui.frame(drawer());
            // Snapshot after the unlocked step, checked after the locked one and again after
            // unlocking.
            const Json settings = Preferences::getInstance().settings.toJson();
            const Json aovs = Preferences::getInstance().aovs.toJson();
            const LayersPreference layers = Preferences::getInstance().layers;
            const std::vector<std::string> names = window.m_AOVTab.aovnames;
            const std::string extensions = window.m_OutputTab.m_ExtensionsText;
            const std::string delimiters = window.m_MatchingTab.m_DelimitersText;
            const std::vector<std::string> tree = shownTree();

            running = true;
            // One locked frame before the input, so the lock is already in place when the keys
            // arrive.
            ui.frame(drawer());
            c.during();
            ui.frames(2, drawer());
            EXPECT_EQ(shownTree(), tree);
            EXPECT_EQ(window.m_AOVTab.aovnames, names);
            EXPECT_EQ(window.m_OutputTab.m_ExtensionsText, extensions);
            EXPECT_EQ(window.m_MatchingTab.m_DelimitersText, delimiters);
            // The AOV page has queued no list or layer actions while locked.
            EXPECT_TRUE(window.m_AOVTab.m_ListActions->empty());
            EXPECT_TRUE(window.m_AOVTab.m_LayerActions->empty());

            running = false;
            // Three unlocked frames, after which the preferences must still equal the snapshot:
            // the locked input is dropped, not held back.
            ui.frames(3, drawer());
            EXPECT_EQ(Preferences::getInstance().settings.toJson(), settings);
            EXPECT_EQ(Preferences::getInstance().aovs.toJson(), aovs);
            EXPECT_EQ(Preferences::getInstance().layers, layers);
            // The AOV list's edit state is process-wide, so an edit left open here is closed for
            // the next case.
            stringListEditState(kAOVListLabel).editing = false;
        }
    }
}
