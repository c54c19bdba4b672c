#include "gui/app/Application.h"

#include "gui/app/ApplicationDraw.h"

#include "core/foundation/Logger.h"
#include "core/foundation/Utility.h"
#include "core/preferences/Preferences.h"
#include "gui/platform/ImGuiCompat.h"
#include "gui/platform/Renderer.h"
#include "gui/settings/Fonts.h"
#include "gui/settings/GUISettings.h"
#include "gui/settings/Theme.h"
#include "gui/settings/WindowIcon.h"

#include <imgui.h>

#include <memory>

namespace GUI
{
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

        const GUISettings& settings = GUISettings::get();
        m_Model.SetLogVisible(settings.ShowLog);
        m_Model.SetPreferencesVisible(settings.ShowPreferences);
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
        // write is finished. Nothing is released while a task may still use it.
        if (m_Window)
            glfwHideWindow(m_Window);
        m_Model.CancelTasks();
        m_Model.WaitForTasks();

        GUISettings& settings = GUISettings::get();
        settings.ShowLog = m_Model.IsLogVisible();
        settings.ShowPreferences = m_Model.IsPreferencesVisible();
        settings.writeAtClose(settings.Path);

        // The preview's texture goes before the renderer.
        m_Model.ReleaseView();

        if (m_RendererStarted)
            ShutdownRenderer();
        if (m_ContextCreated)
        {
            m_Layout.Save();
            ImGui::DestroyContext();
        }
    }

    void Application::Run()
    {
        m_Layout.Load();
        float fontScaling = GUISettings::get().Scaling;
        while (true)
        {
            // The close button asks first when edits of the held stack would be lost.
            if (glfwWindowShouldClose(m_Window))
            {
                glfwSetWindowShouldClose(m_Window, GLFW_FALSE);
                m_Model.RequestClose();
            }
            if (m_Model.ShouldClose())
                break;
            const float scaling = GUISettings::get().Scaling;
            if (!(scaling == fontScaling))
            {
                Theme theme;
                LoadFonts(theme);
                ReloadFontsTexture();
                fontScaling = scaling;
            }
            FrameBegin();
            DrawFrame(m_Model);
            FrameEnd(ImVec4(0.07f, 0.07f, 0.07f, 1.0f));
            m_Layout.SaveIfWanted();
        }
    }
}
