// The GUI program's entry point.

#include "core/foundation/Logger.h"
#include "core/foundation/Platform.h"
#include "core/foundation/ThreadLimits.h"
#include "gui/app/Application.h"
#include "gui/platform/FileDialog.h"
#include "gui/settings/GUISettings.h"
#include "tavlix/file/File.h"
#include "tavlix/model/Logger.h"

#include <string>

int main()
{
    // A write ended by a signal leaves no temporary file behind, as in the console program.
    Platform::installWriteSignalHandling(&Tavlix::removeTemporaryFiles);
    Logger::getInstance().threshold = 0;
    Tavlix::Logger::getInstance().threshold = 2;
    GUI::FileDialog::Init();

    // A start-up error (no display, no Vulkan device, fonts or icon missing) has logged its line
    // already; it ends the program with status 1.
    const bool finished = GUI::RunGuarded([&] {
        // Under a memory limit, pools sized to it start their threads.
        fitThreadsToMemoryLimits();
        startLibraryThreads();
        GUI::GUISettings& settings = GUI::GUISettings::get();
        settings.readAtStartup(settings.Path);
        GUI::Application application(
            GUI::WindowDescription{1540, 866, std::string("Pellora ") + PELLORA_VERSION, "PelloraLogo_64.png"});
        application.Run();
        GUI::FileDialog::Quit();
    });
    return finished ? 0 : 1;
}
