#include "gui/app/Application.h"

#include "gui/app/ApplicationDraw.h"
#include "gui/app/FramePacer.h"

#include "core/foundation/Logger.h"
#include "core/foundation/Utility.h"
#include "core/preferences/Preferences.h"
#include "gui/platform/ImGuiCompat.h"
#include "gui/platform/Renderer.h"
#include "gui/settings/Fonts.h"
#include "gui/settings/MissingGlyphs.h"
#include "gui/settings/GUISettings.h"
#include "gui/settings/Theme.h"
#include "gui/settings/WindowIcon.h"
#include "gui/views/StatusBar.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <iterator>
#include <memory>

namespace GUI
{
    namespace
    {
        // A new log line, from whichever thread, is a change the window shows.
        class FrameOnLogLine : public LogObserver
        {
        public:
            void update(LogEntry) override { RequestFrame(); }
        };

        // A held key or button: Dear ImGui repeats keys and drags by time, a frame at a time.
        bool InputHeld()
        {
            const ImGuiIO& io = ImGui::GetIO();
            return std::any_of(std::begin(io.KeysDown), std::end(io.KeysDown), [](bool down) { return down; }) ||
                   std::any_of(std::begin(io.MouseDown), std::end(io.MouseDown), [](bool down) { return down; });
        }

        // How often a status line that will age off is looked at again.
        constexpr double kStatusLineCheckSeconds = 0.5;
    }

    Application::Application(WindowDescription description)
        : m_WindowDescription(std::move(description)),
          m_Layout(getExecutableDirectory() / "Pellora.ini")
    {
        // Every log line reaches the log window from here on; the observer keeps it alive.
        Logger::getInstance().addObserver(std::make_shared<GUIObserver>(m_Model.LogWindow()));

        Initialize();

        Preferences& preferences = Preferences::getInstance();
        preferences.path = (getExecutableDirectory() / "Preferences" / "Settings.json").string();
        preferences.read(preferences.path);
        // The close asks about edits the file does not hold from here on.
        m_Model.PreferencesWindowWidget().MarkSaved();

        const GUISettings& settings = GUISettings::get();
        m_Model.SetLogVisible(settings.ShowLog);
        m_Model.SetPreferencesVisible(settings.ShowPreferences);

        m_FrameOnLogLine = std::make_shared<FrameOnLogLine>();
        Logger::getInstance().addObserver(m_FrameOnLogLine);
    }

    void Application::Initialize()
    {
        IMGUI_CHECKVERSION();
        ImGui::CreateContext();
        m_ContextCreated = true;
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr; // the layout file is read by Run and written by m_Layout
        io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
        Compat::EnableDockingAndViewports(io);
        Theme::Apply(ImGui::GetStyle());

        const WindowInit init = InitWindow(m_WindowDescription.title, m_WindowDescription.width,
                                           m_WindowDescription.height, SetWindowIcon);
        m_RendererStarted = true;
        m_Window = init.window;
        if (init.surfaceResult != VK_SUCCESS || !m_Window)
            Logger::getInstance().log(LogLevel::Error, "Application", "Unable to create the window '{}'",
                                      m_WindowDescription.title);

        Theme theme;
        LoadFonts(theme);
        ReloadFontsTexture();
        if (const uint32_t edge = GetMaxImageDimension2D())
            m_Model.SetMaxTextureEdge(edge);
    }

    Application::~Application()
    {
        // The window goes at once; a running load or batch stops at its next unit of work, a
        // write is finished and its outcome taken before the settings are written. Nothing is
        // released while a task may still use it.
        if (m_Window)
            glfwHideWindow(m_Window);
        m_Model.FinishTasks();
        // No log line may wake the loop once the renderer goes.
        if (m_FrameOnLogLine)
            Logger::getInstance().removeObserver(m_FrameOnLogLine);

        GUISettings& settings = GUISettings::get();
        settings.ShowLog = m_Model.IsLogVisible();
        settings.ShowPreferences = m_Model.IsPreferencesVisible();
        settings.writeOrWarn(settings.Path);

        // The preview's texture goes before the renderer.
        m_Model.ReleaseView();

        if (m_RendererStarted)
            ShutdownRenderer();
        if (m_ContextCreated)
        {
            m_Model.Places().WithOwnPlaces([&] { m_Layout.Save(); });
            ImGui::DestroyContext();
        }
    }

    void Application::Run()
    {
        m_Layout.Load();
        float fontScaling = GUISettings::get().Scaling;
        // At rest the loop waits for events; it draws after a change, while something runs and
        // when something time-bound is due.
        FramePacer pacer(glfwGetTime());
        uint64_t activity = ActivityCount();
        while (true)
        {
            WaitForEvents(pacer.WaitSeconds(glfwGetTime()));
            // The close button asks first when edits of the held stack would be lost.
            if (glfwWindowShouldClose(m_Window))
            {
                glfwSetWindowShouldClose(m_Window, GLFW_FALSE);
                m_Model.RequestClose();
                pacer.Changed(glfwGetTime());
            }
            if (m_Model.ShouldClose())
                break;
            if (const uint64_t now = ActivityCount(); now != activity)
            {
                activity = now;
                pacer.Changed(glfwGetTime());
            }
            if (!pacer.FrameDue(glfwGetTime()))
                continue;

            const float scaling = GUISettings::get().Scaling;
            // Letters of names the fonts lacked last frame and an installed face has.
            if (!(scaling == fontScaling) || MissingGlyphs::get().TakeRebuild())
            {
                Theme theme;
                LoadFonts(theme);
                ReloadFontsTexture();
                fontScaling = scaling;
            }
            FrameBegin();
            DrawFrame(m_Model);
            FrameEnd(ImVec4(0.07f, 0.07f, 0.07f, 1.0f));
            if (MissingGlyphs::get().HasPending())
                pacer.Changed(glfwGetTime());
            m_Model.Places().WithOwnPlaces([&] { m_Layout.SaveIfWanted(); });

            const bool busy = m_Model.IsPending(Task::Load) || m_Model.IsPending(Task::Batch) ||
                              m_Model.IsPending(Task::Write) || InputHeld() || RendererWantsFrames();
            const double drawn = glfwGetTime();
            pacer.FrameDrawn(drawn, busy);
            if (const std::optional<double> hover = Compat::DelayedHoverRemaining())
                pacer.FrameWantedAt(drawn + *hover);
            if (!m_Model.LogWindow()->GetLatestMessage(0, false, kStatusLineSeconds).text.empty())
                pacer.FrameWantedAt(drawn + kStatusLineCheckSeconds);
            // Dear ImGui counts down to saving a changed layout by the time between frames.
            if (GImGui->SettingsDirtyTimer > 0.0f)
                pacer.FrameWantedAt(drawn + GImGui->SettingsDirtyTimer);
        }
    }
}
