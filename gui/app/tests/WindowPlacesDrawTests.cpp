// The floating windows' places across scaling changes and restarts, in the 1540 x 866 main
// window: a window the user has not placed stays at the program's place for the scaling in
// force, live and after a restart; a size or place the user gave is kept, also in the layout.
#include "gui/app/ApplicationDraw.h"

#include "core/preferences/Preferences.h"
#include "gui/settings/Fonts.h"
#include "gui/settings/GUISettings.h"
#include "gui/settings/Theme.h"
#include "gui/testing/ImGuiFixture.h"
#include "gui/views/StatusBar.h"
#include "gui/widgets/FloatingWindow.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

namespace
{
    using namespace GUI;
    const ImVec2 kDisplay(1540, 866);
    const char* const kPreferencesTitle = "\xef\x9e\xa4 Preferences";

    class WindowPlacesTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            saved = Preferences::getInstance();
            savedScaling = GUISettings::get().Scaling;
            Preferences::getInstance().loadDefaults();
        }

        void TearDown() override
        {
            app.reset();
            program.reset();
            Theme::regularFont = Theme::semiBoldFont = Theme::monoFont = nullptr;
            Theme::iconFont = Theme::iconRegularFont = nullptr;
            Preferences::getInstance() = saved;
            GUISettings::get().Scaling = savedScaling;
        }

        // A program started at `scaling` with `layout` as its layout file, the three windows shown.
        void start(float scaling, const std::string& layout = {})
        {
            app.reset();
            program.reset();
            program = std::make_unique<Testing::ImGuiHeadless>(kDisplay);
            useScaling(scaling);
            if (!layout.empty())
                ImGui::LoadIniSettingsFromMemory(layout.c_str(), layout.size());
            app = std::make_unique<ApplicationModel>();
            app->SetPreferencesVisible(true);
            app->SetLogVisible(true);
            frames(4);
        }

        // The program's fonts at this scaling, as its frame loop loads them after a change.
        void useScaling(float scaling)
        {
            GUISettings::get().Scaling = scaling;
            Theme theme;
            LoadFonts(theme);
            ImGui::GetIO().DisplaySize = kDisplay;
        }

        void frames(int count)
        {
            program->frames(count, [this] { DrawFrame(*app); });
        }

        // What the layout file would be written as now.
        std::string layout()
        {
            std::string text;
            app->Places().WithOwnPlaces([&] { text = ImGui::SaveIniSettingsToMemory(); });
            return text;
        }

        // The program's place of a window at the scaling in force, grown to the window's least
        // size and kept inside the work area, as it is shown.
        WindowPlaces::Place programPlace(const char* title)
        {
            const float scaling = GUISettings::get().Scaling;
            const ImGuiWindow* menuBar = ImGui::FindWindowByName("##MainMenuBar");
            const float top = menuBar->Pos.y + menuBar->Size.y;
            const ImVec2 workPos(0, top);
            const ImVec2 work(kDisplay.x, kDisplay.y - top);
            const ImVec2 workMax(kDisplay.x, kDisplay.y - ComputeStatusBarSizes(kDisplay.x, kDisplay.y, scaling).barHeight);
            const std::string name = title;
            WindowPlace place = name == kLayerStackTitle      ? DefaultLayerStackPlace(workPos, work, scaling)
                                : name == LogWindowWidget::kTitle ? DefaultLogPlace(workPos, work, scaling)
                                                                  : DefaultPreferencesPlace(workPos, work, scaling);
            const ImGuiWindow* window = ImGui::FindWindowByName(title);
            if (const auto least = FloatingWindow::LeastSize(window->ID))
                place.size = ImVec2(std::max(place.size.x, least->x), std::max(place.size.y, least->y));
            return WindowPlaces::Fit({place.pos, place.size}, workPos, workMax);
        }

        void expectAtProgramPlace(const char* title)
        {
            const ImGuiWindow* window = ImGui::FindWindowByName(title);
            ASSERT_NE(window, nullptr) << title;
            const WindowPlaces::Place expected = programPlace(title);
            EXPECT_NEAR(window->Pos.x, expected.pos.x, 1.0f) << title;
            EXPECT_NEAR(window->Pos.y, expected.pos.y, 1.0f) << title;
            EXPECT_NEAR(window->SizeFull.x, expected.size.x, 1.0f) << title;
            EXPECT_NEAR(window->SizeFull.y, expected.size.y, 1.0f) << title;
        }

        // Drags the window's bottom-right resize corner by `by`.
        void resize(const char* title, ImVec2 by)
        {
            const ImGuiWindow* window = ImGui::FindWindowByName(title);
            const ImVec2 corner(window->Pos.x + window->Size.x - 3.0f, window->Pos.y + window->Size.y - 3.0f);
            program->moveMouse(corner);
            frames(2);
            program->mouseDown(0);
            frames(2);
            for (int i = 1; i <= 4; ++i)
            {
                program->moveMouse(ImVec2(corner.x + by.x * i / 4.0f, corner.y + by.y * i / 4.0f));
                frames(1);
            }
            program->mouseUp(0);
            program->moveMouse(ImVec2(kDisplay.x / 2, kDisplay.y / 2));
            frames(3);
        }

        Preferences saved;
        float savedScaling = 1.0f;
        std::unique_ptr<Testing::ImGuiHeadless> program;
        std::unique_ptr<ApplicationModel> app;
    };

    const char* const kTitles[] = {kPreferencesTitle, kLayerStackTitle, LogWindowWidget::kTitle};
}

// A first start at 4, then live changes down and up, then a restart at another scaling with the
// layout left behind: every window the user did not place is where the program puts it for the
// scaling in force (the Layer Stack from below the menu bar to above the status bar).
TEST_F(WindowPlacesTest, WindowsTheUserDidNotPlaceFollowTheScaling)
{
    start(4.0f);
    for (const char* title : kTitles)
        expectAtProgramPlace(title);
    for (const float scaling : {1.5f, 2.0f, 1.0f, 4.0f, 1.5f})
    {
        SCOPED_TRACE(scaling);
        useScaling(scaling);
        frames(4);
        for (const char* title : kTitles)
            expectAtProgramPlace(title);
    }
    const std::string left = layout();
    for (const char* title : kTitles)
        EXPECT_EQ(left.find(std::string("[Window][") + title + "]"), std::string::npos) << left;

    for (const float scaling : {1.5f, 2.0f})
    {
        SCOPED_TRACE(scaling);
        start(scaling, left);
        for (const char* title : kTitles)
            expectAtProgramPlace(title);
    }
}

// The Layer Stack window resized by the user keeps its size through scaling changes and in the
// layout; the others still follow the scaling.
TEST_F(WindowPlacesTest, ASizeTheUserGaveStays)
{
    start(1.0f);
    resize(kLayerStackTitle, ImVec2(-60.0f, -200.0f));
    const ImGuiWindow* stack = ImGui::FindWindowByName(kLayerStackTitle);
    const ImVec2 size = stack->SizeFull;
    ASSERT_LT(size.y, programPlace(kLayerStackTitle).size.y - 100.0f) << "the resize did not take";

    useScaling(2.0f);
    frames(4);
    EXPECT_NEAR(stack->SizeFull.x, size.x, 1.0f);
    EXPECT_NEAR(stack->SizeFull.y, size.y, 1.0f);
    expectAtProgramPlace(LogWindowWidget::kTitle);

    const std::string left = layout();
    EXPECT_NE(left.find(std::string("[Window][") + kLayerStackTitle + "]"), std::string::npos) << left;
    start(1.5f, left);
    stack = ImGui::FindWindowByName(kLayerStackTitle);
    EXPECT_NEAR(stack->SizeFull.x, size.x, 1.0f);
    EXPECT_NEAR(stack->SizeFull.y, size.y, 1.0f);
    expectAtProgramPlace(LogWindowWidget::kTitle);
    expectAtProgramPlace(kPreferencesTitle);
}
