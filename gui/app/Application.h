#pragma once
// The GUI program's application: its window and renderer around the application model, and
// the frame loop. One per process, created and destroyed on the GUI thread.

#include "gui/app/ApplicationModel.h"
#include "gui/settings/LayoutFile.h"

#include <memory>
#include <string>

struct GLFWwindow;
class LogObserver;

namespace GUI
{
    class Application
    {
    public:
        // Creates the window and renderer and reads the preferences; a start-up failure (no
        // display, no Vulkan device, icon or fonts missing) is logged as an Error and raised.
        explicit Application(WindowDescription description);
        // Waits for every running task and takes its outcome, writes the GUI settings and the window layout (a failure
        // is logged), then releases Dear ImGui, Vulkan and GLFW.
        ~Application();
        Application(const Application&) = delete;
        Application& operator=(const Application&) = delete;

        // The frame loop, until the window is asked to close.
        void Run();

        ApplicationModel& Model() { return m_Model; }

    private:
        void Initialize();

        ApplicationModel m_Model;
        WindowDescription m_WindowDescription;
        LayoutFile m_Layout;
        GLFWwindow* m_Window = nullptr;
        bool m_ContextCreated = false;
        bool m_RendererStarted = false;
        // Wakes the frame loop at every log line.
        std::shared_ptr<LogObserver> m_FrameOnLogLine;
    };
}
