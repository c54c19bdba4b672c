#include "gui/preferences/PreferencesWindow.h"

#include "core/foundation/Logger.h"
#include "core/foundation/Platform.h"
#include "core/preferences/Preferences.h"
#include "gui/preferences/EditableStringList.h"
#include "gui/settings/GUISettings.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace GUI
{
    namespace
    {
        // Errors of the logger are already in the log; anything else (a JSON or
        // OpenColorIO exception) gets its line here. Either way the window goes on.
        template <typename Fn>
        void guarded(Fn&& fn)
        {
            try
            {
                fn();
            }
            catch (const std::exception& e)
            {
                const bool logged = dynamic_cast<const LoggedError*>(&e) != nullptr;
                Logger::getInstance().log(logged ? LogLevel::Debug : LogLevel::Warning, "GUI", "Caught exception: {}",
                                          errorMessage(e));
            }
        }

        // The file read() refused, where Save would write: a write there replaces the user's file.
        // Once it has gone from there a write loses nothing, and its record is dropped.
        const Preferences::RefusedFile* RefusedFileInTheWay()
        {
            Preferences& preferences = Preferences::getInstance();
            if (!preferences.refused || preferences.refused->path != preferences.path)
                return nullptr;
            std::error_code ec;
            if (!std::filesystem::exists(preferences.path, ec) && !ec)
            {
                preferences.refused.reset();
                return nullptr;
            }
            return &*preferences.refused;
        }

        // The refused file holds other bytes than when read() refused it (one that could not be
        // read then is the same while it still cannot be): its reason may no longer hold.
        bool ChangedSinceRefused(const Preferences::RefusedFile& refused)
        {
            std::optional<std::string> now;
            if (std::string text; !Platform::readRegularFile(refused.path, text))
                now = std::move(text);
            return now != refused.bytes;
        }

        constexpr int kCopies = 99;

        // Copies `file` beside itself as "<file>.refused", or "<file>.refused-2" and on, whichever is
        // free: an earlier copy stays. The copy's path, or none with the reason in `failure`.
        std::optional<std::filesystem::path> KeepCopyOf(const std::filesystem::path& file, std::string& failure)
        {
            for (int n = 1; n <= kCopies; ++n)
            {
                std::filesystem::path copy = file;
                copy += n == 1 ? ".refused" : fmt::format(".refused-{}", n);
                std::error_code ec;
                if (std::filesystem::copy_file(file, copy, std::filesystem::copy_options::none, ec))
                    return copy;
                if (ec != std::errc::file_exists)
                {
                    failure = ec.message();
                    return std::nullopt;
                }
            }
            failure = fmt::format("'{}.refused' to '-{}' exist already", file.string(), kCopies);
            return std::nullopt;
        }
    }

    void RequireLoadableDefinitions()
    {
        // A load would read every file and end in a parse error that names no way out.
        if (const auto missing = Preferences::getInstance().missingAOVDefinition())
            Logger::getInstance().log(LogLevel::Error, "Preferences",
                                      "Nothing is loaded: the preferences' AOV Detection page {}. Click Revert in the "
                                      "Preferences window to get the saved preferences back, or add a definition of "
                                      "that type on the AOV Detection page",
                                      *missing);
    }

    void GUITab::Load(int resolution, float scaling)
    {
        m_Resolution = resolution;
        const bool known = std::any_of(m_Resolutions.begin(), m_Resolutions.end(),
                                       [&](const auto& entry) { return entry.first == resolution; });
        if (!known)
            m_Resolutions.emplace_back(resolution, std::to_string(resolution));
        m_Scaling = scaling;
    }

    const std::string& GUITab::ResolutionLabel() const
    {
        static const std::string none;
        for (const auto& [value, label] : m_Resolutions)
            if (value == m_Resolution)
                return label;
        return none;
    }

    void GUITab::ApplyToSettings() const
    {
        GUISettings& settings = GUISettings::get();
        settings.Resolution = m_Resolution;
        settings.Scaling = BoundScaling(m_Scaling);
    }

    PreferencesWindow::PreferencesWindow() : PreferencesWindow(std::make_shared<ActionQueue>()) {}

    PreferencesWindow::PreferencesWindow(const std::shared_ptr<ActionQueue>& actions)
        : m_AOVTab(actions), m_LayerTab(actions)
    {
        MarkSaved();
    }

    void PreferencesWindow::MarkSaved()
    {
        const Preferences& preferences = Preferences::getInstance();
        m_Saved = {preferences.settings.toJson(), preferences.aovs, preferences.layers};
    }

    bool PreferencesWindow::DiffersFromFile() const
    {
        const Preferences& preferences = Preferences::getInstance();
        return preferences.settings.toJson() != m_Saved.settings || !(preferences.aovs == m_Saved.aovs) ||
               !(preferences.layers == m_Saved.layers);
    }

    void PreferencesWindow::LoadFromPreferences()
    {
        Preferences& preferences = Preferences::getInstance();
        // The colour manager is only re-installed while no task reads it.
        guarded([&] { m_OutputTab.Load(preferences.settings, !IsLocked()); });
        m_MatchingTab.Load(preferences.settings);

        m_AOVTab.aovnames.clear();
        m_AOVTab.aovpreferences.clear();
        for (const auto& [name, definition] : preferences.aovs)
        {
            m_AOVTab.aovnames.push_back(name);
            m_AOVTab.aovpreferences.push_back(definition);
        }

        m_LayerTab.m_Tree = AOVTreeHierarchy::create(preferences.layers);

        const GUISettings& settings = GUISettings::get();
        m_GUITab.Load(settings.Resolution, settings.Scaling);
        ForgetRefusals();
    }

    bool PreferencesWindow::Save()
    {
        if (IsLocked())
            return false;
        Preferences& preferences = Preferences::getInstance();
        // An AOV rename still being typed is committed first, so the layers follow it and the
        // written template names no AOV that has gone.
        m_AOVTab.CommitNameRename();
        m_LayerTab.SyncFromAOVTab(m_AOVTab.m_LayerActions);
        m_OutputTab.TakeTypedTexts(preferences.settings);
        m_MatchingTab.TakeTypedTexts();
        // The user takes the file for what the pages show: nothing of it is written over a refusal.
        if (const std::vector<std::string> refused = RefusedEntries(); !refused.empty())
        {
            Logger::getInstance().log(LogLevel::Warning, "Preferences",
                                      "The preferences were not saved: {} {} refused, the window stays open",
                                      fmt::format("{}", fmt::join(refused, ", ")), refused.size() == 1 ? "was" : "were");
            ForgetRefusals();
            return false;
        }

        m_OutputTab.Apply(preferences.settings);
        m_MatchingTab.Apply(preferences.settings);
        m_AOVTab.Apply(preferences.aovs);
        m_LayerTab.Apply(preferences.layers, preferences.aovs, true);
        m_GUITab.ApplyToSettings();
        return WriteFiles();
    }

    std::vector<std::string> PreferencesWindow::RefusedEntries() const
    {
        std::vector<std::string> refused = m_OutputTab.m_Refused;
        refused.insert(refused.end(), m_MatchingTab.m_Refused.begin(), m_MatchingTab.m_Refused.end());
        if (m_LayerTab.m_Tree)
            for (const std::string& name : m_LayerTab.m_Tree->refusedNames)
                refused.push_back(fmt::format("Layer Setup name '{}'", name));
        // A text refused as its field let go and again by Save is named once.
        std::vector<std::string> unique;
        for (std::string& entry : refused)
            if (std::find(unique.begin(), unique.end(), entry) == unique.end())
                unique.push_back(std::move(entry));
        return unique;
    }

    void PreferencesWindow::ForgetRefusals()
    {
        m_OutputTab.m_Refused.clear();
        m_MatchingTab.m_Refused.clear();
        if (m_LayerTab.m_Tree)
            m_LayerTab.m_Tree->refusedNames.clear();
    }

    bool PreferencesWindow::SaveAtClose()
    {
        return m_Visible && !IsLocked() ? Save() : WriteFiles();
    }

    bool PreferencesWindow::WriteFiles(bool replaceRefused)
    {
        Preferences& preferences = Preferences::getInstance();
        // A file that could not be used is still the user's: it is replaced only when they say so.
        if (const Preferences::RefusedFile* refused = RefusedFileInTheWay(); refused && !replaceRefused)
        {
            const bool changed = ChangedSinceRefused(*refused);
            if (m_AskReplace)
                m_AskReplace(*refused, changed);
            else
                Logger::getInstance().log(LogLevel::Warning, "Preferences",
                                          "The preferences were not saved: '{}' could not be used when it was read "
                                          "({}), and it is not replaced unasked",
                                          preferences.path,
                                          changed ? "it has changed since and was not read again" : refused->reason);
            return false;
        }
        std::string failure;
        const bool written = preferences.write(preferences.path, &failure);
        GUISettings& settings = GUISettings::get();
        const bool settingsWritten = settings.writeOrWarn(settings.Path, written ? &failure : nullptr);
        // A failed write keeps the window open with the edits, so that nothing is lost unseen. The
        // line says why: it is the one the status bar shows.
        if (!written || !settingsWritten)
        {
            Logger::getInstance().log(LogLevel::Warning, "Preferences",
                                      "The preferences were not saved ({}), the window stays open with the edits",
                                      failure);
            return false;
        }
        MarkSaved();
        m_Visible = false;
        return true;
    }

    bool PreferencesWindow::ReplaceRefusedFile()
    {
        const Preferences& preferences = Preferences::getInstance();
        if (RefusedFileInTheWay())
        {
            std::string failure;
            const std::optional<std::filesystem::path> copy = KeepCopyOf(preferences.path, failure);
            if (!copy)
            {
                Logger::getInstance().log(LogLevel::Warning, "Preferences",
                                          "The preferences were not saved: no copy of '{}' could be kept beside it "
                                          "({}), so it is not replaced",
                                          preferences.path, failure);
                return false;
            }
            Logger::getInstance().log(LogLevel::Info, "Preferences",
                                      "Preferences file '{}', which could not be used, is kept as '{}'",
                                      preferences.path, copy->string());
        }
        return WriteFiles(true);
    }

    void PreferencesWindow::Revert()
    {
        if (IsLocked())
            return;
        Preferences& preferences = Preferences::getInstance();
        preferences.reset();
        preferences.read(preferences.path);

        GUISettings& settings = GUISettings::get();
        settings.Resolution = 1920;
        settings.ShowPreferences = false;
        settings.ShowLog = false;
        guarded([&] { settings.read(settings.Path); });

        MarkSaved();
        LoadFromPreferences();
    }

    void PreferencesWindow::EnterTab(PreferencesTab previous)
    {
        if (m_CurrentTab == PreferencesTab::LayerSetup && previous != PreferencesTab::LayerSetup)
            m_LayerTab.Reload(Preferences::getInstance().layers);
    }
}
