// Every label of the preferences window whole: in the 1540 x 866 main window at the scalings
// users pick, no label the layout gives a fixed room (a row's label column, a page button, Save
// and Revert, the depth buttons) is wider than that room, and every combo shows its preview and
// its arrow in a frame its page shows or scrolls to. At the window's first-start place,
// after the scaling was changed on the GUI page, and at a start with the layout another scaling
// left behind.
#include "gui/app/ApplicationDraw.h"
#include "gui/preferences/PreferencesWindow.h"
#include "gui/preferences/tests/WindowDrawFixture.h"

#include "core/preferences/Preferences.h"
#include "gui/settings/Fonts.h"
#include "gui/settings/GUISettings.h"
#include "gui/settings/Theme.h"
#include "gui/views/StatusBar.h"
#include "gui/widgets/CustomWidgets.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace
{
    using namespace GUI;
    using Enum::AOVType;
    const ImVec2 kDisplay(1540, 866);

    struct Label
    {
        std::string text;
        float width;
        float room;
    };

    struct Page
    {
        PreferencesTab tab;
        std::vector<std::string> mustShow;
    };
    const Page kPages[] = {
        {PreferencesTab::Output,
         {"File Extension: ", "Remove empty Cryptomattes: ", "Safe Cryptomatte Loading: ", "16-bit", "32-bit",
          "Output", "AOV Detection", "Layer Setup", "GUI", "Save", "Revert"}},
        {PreferencesTab::Matching, {"Channel Match Function:", "Preview:"}},
        {PreferencesTab::AOVDetection, {"AOV Type", "Match Strings", "##type", "##blend"}},
        {PreferencesTab::LayerSetup, {"BlendMode ", "AOV ", "AOV Type ", "##blendmode", "##name"}},
        {PreferencesTab::GUI, {"Preview Resolution: ", "Display scaling: ", "##inspace"}},
    };

    void expectWhole(const std::vector<Label>& labels, const Page& page, float scaling)
    {
        for (const std::string& text : page.mustShow)
            EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [&](const Label& l) { return l.text == text; }))
                << "'" << text << "' not drawn at scaling " << scaling;
        for (const Label& label : labels)
            EXPECT_LE(label.width, label.room) << "'" << label.text << "' is cut at scaling " << scaling << ": "
                                               << label.width << " wide in " << label.room;
    }

    struct LabelRoomTest : GUI::Testing::PreferencesWindowDraw
    {
        std::vector<Label> seen;
        WindowPlace place;

        void SetUp() override
        {
            PreferencesWindowDraw::SetUp();
            LabelRoom::SetWatcher([this](std::string_view text, float width, float room) {
                seen.push_back({std::string(text), width, room});
            });
        }

        void TearDown() override
        {
            LabelRoom::SetWatcher({});
            forgetFonts();
            PreferencesWindowDraw::TearDown();
        }

        // The fonts go with their context.
        static void forgetFonts()
        {
            Theme::regularFont = Theme::semiBoldFont = Theme::monoFont = nullptr;
            Theme::iconFont = Theme::iconRegularFont = nullptr;
        }

        // The program's fonts at this scaling in the current context, and the window's first-use
        // place and room below the menu bar.
        void useScaling(float scaling)
        {
            GUISettings::get().Scaling = scaling;
            Theme theme;
            LoadFonts(theme);
            ImGui::GetIO().FontDefault = Theme::regularFont;
            ImGui::GetIO().DisplaySize = kDisplay;
            const float menuBar = FontSizeForScaling(scaling) + 2 * ImGui::GetStyle().FramePadding.y;
            const ImVec2 work(kDisplay.x, kDisplay.y - menuBar);
            window.m_Room =
                ImVec2(work.x, work.y - ComputeStatusBarSizes(kDisplay.x, kDisplay.y, scaling).barHeight);
            // Grown to the window's least size and kept inside the room, as the application does.
            place = DefaultPreferencesPlace(ImVec2(0, menuBar), work, scaling);
            place.size = ImVec2(std::max(place.size.x, std::min(PreferencesWindow::kLeastWidth * scaling, window.m_Room.x)),
                                std::max(place.size.y, std::min(200 * scaling, window.m_Room.y)));
            const WindowPlaces::Place fitted = WindowPlaces::Fit(
                {place.pos, place.size}, ImVec2(0, menuBar), ImVec2(kDisplay.x, menuBar + window.m_Room.y));
            place = {fitted.pos, fitted.size};
        }

        // The labels of the page's last frame, once the layout settled.
        std::vector<Label> labelsOf(PreferencesTab tab, PreferencesWindow& shown, Testing::ImGuiHeadless& in,
                                    const std::function<void()>& draw)
        {
            shown.m_CurrentTab = tab;
            in.frames(3, draw);
            seen.clear();
            in.frame(draw);
            return seen;
        }

        // A bound layer of the template: its details have every row.
        static void selectSpecular(PreferencesWindow& shown)
        {
            AOVTreeLayer* specular = shown.m_LayerTab.m_Tree->find(AOVKey{AOVType::LrSpecular, "Specular"});
            ASSERT_NE(specular, nullptr);
            shown.m_LayerTab.m_Tree->setSelection({specular});
        }

        // Every page of the application's preferences window, drawn by its frames, has its labels
        // whole; its fields have room to be clicked and every window's title is below the menu bar.
        void expectWholeInApplication(ApplicationModel& app, Testing::ImGuiHeadless& in, float scaling)
        {
            // As in the program, the default font is Dear ImGui's own.
            ImGui::GetIO().FontDefault = nullptr;
            const std::function<void()> draw = [&] { DrawFrame(app); };
            PreferencesWindow& shown = app.PreferencesWindowWidget();
            selectSpecular(shown);
            for (const Page& page : kPages)
                expectWhole(labelsOf(page.tab, shown, in, draw), page, scaling);

            // The Output page's fields, scrolled (down, sideways) to where the page has them.
            Testing::PageDriver fields(in, draw);
            labelsOf(PreferencesTab::Output, shown, in, draw);
            ImGuiWindow* content = fields.window("Preferences");
            ASSERT_NE(content, nullptr);
            for (const char* id : {"##extension", "32-bit", "##layergenerator"})
            {
                bool reached = false;
                for (const ImVec2 scroll : {ImVec2(0, 0), ImVec2(0, 0.5f), ImVec2(0, 1), ImVec2(1, 0), ImVec2(1, 0.5f)})
                {
                    ImGui::SetScrollX(content, scroll.x * content->ScrollMax.x);
                    ImGui::SetScrollY(content, scroll.y * content->ScrollMax.y);
                    fields.frames(2);
                    if ((reached = fields.find(content, Testing::PageDriver::idOf(content, id)).has_value()))
                        break;
                }
                EXPECT_TRUE(reached) << id << " cannot be reached at scaling " << scaling;
            }

            // Grown as wide as the pages need, as far as the room goes: no page scrolls sideways then.
            const ImGuiWindow* preferences = ImGui::FindWindowByName("\xef\x9e\xa4 Preferences");
            ASSERT_NE(preferences, nullptr);
            EXPECT_GE(preferences->Size.x, std::min(PreferencesWindow::kLeastWidth * scaling, shown.m_Room.x));
            if (PreferencesWindow::kLeastWidth * scaling <= shown.m_Room.x)
                EXPECT_EQ(content->ScrollMax.x, 0.0f) << "the page scrolls sideways at scaling " << scaling;

            const ImGuiWindow* menuBar = ImGui::FindWindowByName("##MainMenuBar");
            ASSERT_NE(menuBar, nullptr);
            for (const char* name : {"\xef\x9e\xa4 Preferences", "\xef\x9e\xa4 Layer Stack", "\xef\x9e\xa4 Log"})
            {
                const ImGuiWindow* floating = ImGui::FindWindowByName(name);
                ASSERT_NE(floating, nullptr);
                EXPECT_GE(floating->Pos.y, menuBar->Pos.y + menuBar->Size.y)
                    << name << "'s title is under the menu bar at scaling " << scaling;
            }
        }

        std::unique_ptr<ApplicationModel> showingWindows()
        {
            auto app = std::make_unique<ApplicationModel>();
            app->SetPreferencesVisible(true);
            app->SetLogVisible(true);
            return app;
        }
    };

    TEST_F(LabelRoomTest, NoLabelIsCutAtTheFirstStartPlace)
    {
        auto draw = [this] {
            ImGui::SetNextWindowPos(place.pos);
            ImGui::SetNextWindowSize(place.size);
            window.Draw();
        };
        for (const float scaling : {1.0f, 1.5f, 2.0f, 4.0f})
        {
            useScaling(scaling);
            selectSpecular(window);
            for (const Page& page : kPages)
                expectWhole(labelsOf(page.tab, window, ui, draw), page, scaling);
        }
    }

    // The scaling changed on the GUI page: the window, placed at scaling 1, grows as its pages need.
    TEST_F(LabelRoomTest, NoLabelIsCutAfterTheScalingChanged)
    {
        for (const float scaling : {1.5f, 2.0f, 4.0f})
        {
            SCOPED_TRACE(scaling);
            Testing::ImGuiHeadless program(kDisplay);
            auto app = showingWindows();
            useScaling(1.0f);
            program.frames(3, [&] { DrawFrame(*app); });
            useScaling(scaling);
            expectWholeInApplication(*app, program, scaling);
            app.reset();
            forgetFonts();
        }
    }

    // A start at another scaling than the one the layout file was left at: the user placed the
    // windows where the program places them at scaling 1.
    TEST_F(LabelRoomTest, NoLabelIsCutWithTheLayoutOfAnotherScaling)
    {
        std::string layout;
        {
            const float menuBar = FontSizeForScaling(1.0f) + 2 * ImGui::GetStyle().FramePadding.y;
            const ImVec2 workPos(0, menuBar);
            const ImVec2 work(kDisplay.x, kDisplay.y - menuBar);
            const std::pair<const char*, WindowPlace> places[] = {
                {"\xef\x9e\xa4 Preferences", DefaultPreferencesPlace(workPos, work, 1.0f)},
                {kLayerStackTitle, DefaultLayerStackPlace(workPos, work, 1.0f)},
                {LogWindowWidget::kTitle, DefaultLogPlace(workPos, work, 1.0f)}};
            for (const auto& [title, place] : places)
                layout += fmt::format("[Window][{}]\nPos={},{}\nSize={},{}\nCollapsed=0\n\n", title,
                                      static_cast<int>(place.pos.x), static_cast<int>(place.pos.y),
                                      static_cast<int>(place.size.x), static_cast<int>(place.size.y));
        }
        for (const float scaling : {1.5f, 2.0f, 4.0f})
        {
            SCOPED_TRACE(scaling);
            Testing::ImGuiHeadless restarted(kDisplay);
            useScaling(scaling);
            ImGui::LoadIniSettingsFromMemory(layout.c_str(), layout.size());
            auto app = showingWindows();
            expectWholeInApplication(*app, restarted, scaling);
            app.reset();
            forgetFonts();
        }
    }
}
