#pragma once
// The preferences window: five pages on the left, the current page on the right,
// "Save" and "Revert" along the bottom. Edits go into the process-wide preferences
// while the user edits; while a task runs the pages are drawn disabled and nothing
// is applied, so no load, batch or write sees the preferences change under it.

#include "core/preferences/Preferences.h"
#include "gui/preferences/AOVTab.h"
#include "gui/preferences/Actions.h"
#include "gui/preferences/LayerTab.h"
#include "gui/preferences/MatchingTab.h"
#include "gui/preferences/OutputTab.h"

#include <imgui.h>

#include <cfloat>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace GUI
{
    enum class PreferencesTab : uint8_t
    {
        Output = 1,
        Matching = 2,
        AOVDetection = 4,
        LayerSetup = 8,
        GUI = 16,
    };

    // The "GUI" page: preview resolution and display scaling.
    class GUITab
    {
    public:
        // `locked`: a task is running, the page is drawn disabled and applies nothing.
        void Draw(bool locked = false);

        // Takes the GUI settings' values; an unknown resolution is offered after the built-in ones.
        void Load(int resolution, float scaling);
        // The label of the current resolution.
        const std::string& ResolutionLabel() const;
        // Writes the page's resolution and bounded scaling into the GUI settings.
        void ApplyToSettings() const;

        std::vector<std::pair<int, std::string>> m_Resolutions{
            {1280, "1280"}, {1920, "1920"}, {2560, "2560"},
            {3840, "3840"}, {7680, "7680"}, {std::numeric_limits<int>::max(), "Full"}};
        int m_Resolution = 1920;
        float m_Scaling = 1.0f;
    };

    // Before a load or a batch picks its folder: when the preferences in force lack an AOV
    // definition every load needs (the beauty's, or the one of passes nothing else matches),
    // logs one Error saying so and how to get it back, which raises. Nothing is read then.
    void RequireLoadableDefinitions();

    class PreferencesWindow
    {
    public:
        // The window's least width at scaling 1, growing with the scaling: every page's labels
        // and fields fit side by side. Where the room is narrower the page scrolls sideways.
        static constexpr float kLeastWidth = 440.0f;

        PreferencesWindow();

        void Draw();
        // Refills every page from the preferences and the GUI settings.
        void LoadFromPreferences();
        // Takes the texts still being edited as Enter takes them, applies every page, writes both
        // files and closes the window. An entry refused (now, or by the edit the click on Save
        // ended) writes nothing and leaves the window open with a Warning naming it; so does a
        // preferences file that cannot be written. Nothing while a task runs. True when both
        // were written.
        bool Save();
        // "Save" of the question at the program's close: with the window on show and no task
        // running what its Save does; else the preferences in force written as they are (a hidden
        // window's pages are not the user's to save, and a running task reads the preferences).
        bool SaveAtClose();
        // Re-reads both files and refills the pages; the window stays open. Nothing while a task runs.
        void Revert();
        // The Save of either, once the user has said that the preferences file refused when it was
        // read (Preferences::refused) may be replaced: a copy of it is kept beside it first (none
        // kept, nothing written; none needed once it has gone). True when both files were written.
        bool ReplaceRefusedFile();

        // Asks whether the refused preferences file may be replaced, where Save would write over
        // it (`changed`: it holds other bytes than when it was refused): nothing is written until
        // ReplaceRefusedFile. Without one, such a Save writes nothing. One no longer at its path
        // is written without a question.
        void SetReplaceQuestion(std::function<void(const Preferences::RefusedFile&, bool changed)> ask)
        {
            m_AskReplace = std::move(ask);
        }

        // The application's question "is a load, batch or write running?"; none means never.
        void SetTaskRunning(std::function<bool()> taskRunning) { m_TaskRunning = std::move(taskRunning); }
        bool IsLocked() const { return m_TaskRunning && m_TaskRunning(); }

        // The page shown last frame was `previous`: entering Layer Setup rebuilds its tree.
        void EnterTab(PreferencesTab previous);

        // The entries the pages refused since the last frame ended, as "File Extension 'exrr'".
        std::vector<std::string> RefusedEntries() const;
        // The end of a frame: what was refused in it has been shown and is no reason to refuse a
        // later Save.
        void ForgetRefusals();

        // The preferences in force are the ones of their file, just read or written.
        void MarkSaved();
        // The preferences in force (what every load uses) differ from the ones last read or written.
        bool DiffersFromFile() const;

        bool m_Visible = true;
        // Dear ImGui's id of the window, once drawn.
        ImGuiID m_WindowId = 0;
        // The most room the window has (the area between the menu bar and the status bar): its
        // smallest size stays within it at any scaling, so its buttons stay in view.
        ImVec2 m_Room{FLT_MAX, FLT_MAX};
        PreferencesTab m_CurrentTab = PreferencesTab::Output;
        OutputTab m_OutputTab;
        MatchingTab m_MatchingTab;
        AOVTab m_AOVTab;
        LayerTab m_LayerTab;
        GUITab m_GUITab;

    private:
        explicit PreferencesWindow(const std::shared_ptr<ActionQueue>& actions);

        void DrawLeftPane();
        void DrawContent(PreferencesTab previous, bool locked);
        void DrawButtons(bool locked);
        // Writes both files as they are; on success closes the window and marks them saved. Over a
        // refused preferences file only with `replaceRefused`: else it asks, and writes nothing.
        bool WriteFiles(bool replaceRefused = false);

        std::function<bool()> m_TaskRunning;
        std::function<void(const Preferences::RefusedFile&, bool changed)> m_AskReplace;

        // The preferences as MarkSaved found them.
        struct SavedPreferences
        {
            Json settings;
            AOVsPreference aovs;
            LayersPreference layers;
        };
        SavedPreferences m_Saved;
    };
}
