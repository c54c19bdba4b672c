#include "gui/app/Application.h"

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
        Logger::getInstance().observers.push_back(std::make_shared<GUIObserver>(m_Model.m_LogWindow));

        Initialize();

        Preferences& preferences = Preferences::getInstance();
        preferences.path = (getExecutableDirectory() / "Preferences" / "Settings.json").string();
        preferences.read(preferences.path);

        const GUISettings& settings = GUISettings::get();
        m_Model.m_LogWindow->m_Visible = settings.ShowLog;
        m_Model.m_PreferencesWindow.m_Visible = settings.ShowPreferences;
        if (m_Model.m_PreferencesWindow.m_Visible)
            m_Model.m_PreferencesWindow.LoadFromPreferences();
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
        ImGui::StyleColorsDark();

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
            m_Model.m_MaxTextureEdge = edge;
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
        settings.ShowLog = m_Model.m_LogWindow->m_Visible;
        settings.ShowPreferences = m_Model.m_PreferencesWindow.m_Visible;
        settings.writeAtClose(settings.Path);

        m_Model.m_LayerStackTree.reset();
        m_Model.m_DocumentWidth = 0;
        m_Model.m_DocumentHeight = 0;
        m_Model.m_ImagePreview.Clear();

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
        while (!glfwWindowShouldClose(m_Window))
        {
            const float scaling = GUISettings::get().Scaling;
            if (!(scaling == fontScaling))
            {
                Theme theme;
                LoadFonts(theme);
                ReloadFontsTexture();
                fontScaling = scaling;
            }
            FrameBegin();
            m_Model.DrawFrame();
            FrameEnd(ImVec4(0.07f, 0.07f, 0.07f, 1.0f));
            m_Layout.SaveIfWanted();
        }
    }
}
