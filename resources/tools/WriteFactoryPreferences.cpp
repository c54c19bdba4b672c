// Writes the factory preferences exactly as Preferences::write does.
// Runs in the folder that holds "colormanagement/", so that "OCIOConfig" keeps its relative form.
#include "core/foundation/Logger.h"
#include "core/preferences/Preferences.h"

#include <cstdio>
#include <filesystem>

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: %s <folder holding colormanagement/> <Settings.json>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path output = std::filesystem::absolute(argv[2]);
    Logger::getInstance().threshold = 1;
    std::filesystem::current_path(argv[1]);

    Preferences preferences;
    preferences.reset();
    preferences.loadDefaults();
    if (preferences.settings.OCIOConfig != SettingsDefault::kOCIOConfig)
    {
        std::fprintf(stderr, "the colour configuration was not found in %s\n", argv[1]);
        return 1;
    }
    std::filesystem::create_directories(output.parent_path());
    std::filesystem::remove(output);
    preferences.write(output);
    return std::filesystem::exists(output) ? 0 : 1;
}
