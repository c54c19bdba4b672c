#pragma once
// What the X11 helpers of the Xvfb tests share: the window named on their command line and the
// display it is on.

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

// The window named by the only argument (decimal or 0x hexadecimal) and the display of
// $DISPLAY. 0 when both are there; otherwise, after saying why, the status to end with: 2 for
// a wrong command line, 1 for a display that cannot be opened.
inline int openWindowArgument(int argc, char** argv, unsigned long& window, Display*& display)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <window id>\n", argv[0]);
        return 2;
    }
    char* end = nullptr;
    window = std::strtoul(argv[1], &end, 0);
    if (!end || *end != '\0' || window == 0)
    {
        std::fprintf(stderr, "not a window id: %s\n", argv[1]);
        return 2;
    }
    display = XOpenDisplay(nullptr);
    if (!display)
    {
        std::fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    return 0;
}
