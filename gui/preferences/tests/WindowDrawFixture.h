/*
 * Fixture for drawing the preferences window headless. It copies the process-wide preferences and
 * GUI settings when constructed, points both files into a fresh temporary folder in SetUp, and in
 * TearDown restores the preferences, the GUI settings path and the scaling. Each frame the
 * PageDriver runs the lambda that pins the window at (0, 0), 900 x 600, and draws it; drawer()
 * hands that lambda to the ImGui helpers. The window asks `running` whether a task is in progress,
 * so a test locks and unlocks it by setting the flag.
 */
#pragma once
// The preferences window drawn headless over the factory preferences, its files in a fresh
// folder: at (0, 0), 900 x 600, driven by its items' ids. `running` stands for a task in progress.

#include "gui/preferences/PreferencesWindow.h"
#include "gui/preferences/tests/PageDriver.h"

#include "core/preferences/Preferences.h"
#include "gui/settings/GUISettings.h"
#include "gui/testing/ImGuiFixture.h"
#include "tests/support/TestSupport.h"

#include <functional>
#include <string>

namespace GUI::Testing
{
    struct PreferencesWindowDraw : ImGuiTest
    {
        PelloraTest::TempDir dir{"gui-preferences-draw"};
        // Taken at member construction, before SetUp has changed anything.
        Preferences saved = Preferences::getInstance();
        std::string savedPath = GUISettings::get().Path;
        float savedScaling = GUISettings::get().Scaling;
        bool running = false;
        PreferencesWindow window;
        PageDriver driver{ui, [this] {
                              ImGui::SetNextWindowPos(ImVec2(0, 0));
                              ImGui::SetNextWindowSize(ImVec2(900, 600));
                              window.Draw();
                          }};

        void SetUp() override
        {
            Preferences& preferences = Preferences::getInstance();
            preferences.reset();
            preferences.loadDefaults();
            preferences.path = (dir / "Settings.json").string();
            GUISettings::get().Path = (dir / "GUISettings.json").string();
            window.SetTaskRunning([this] { return running; });
            window.LoadFromPreferences();
        }

        void TearDown() override
        {
            Preferences::getInstance() = saved;
            GUISettings::get().Path = savedPath;
            GUISettings::get().Scaling = savedScaling;
        }

        std::function<void()> drawer() const { return driver.draw(); }

        void show(PreferencesTab tab)
        {
            window.m_CurrentTab = tab;
            driver.frames(2);
        }
    };
}
