// Build step: writes the default GUI settings file, through the same writer the program uses.
//   pellora_write_default_gui_settings <output.json>

#include "gui/settings/GUISettings.h"

#include <cstdio>
#include <fstream>

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <output.json>\n", argv[0]);
        return 2;
    }
    GUI::GUISettings::get().write(argv[1]);
    if (!std::ifstream(argv[1]).good())
    {
        std::fprintf(stderr, "cannot write '%s'\n", argv[1]);
        return 1;
    }
    return 0;
}
