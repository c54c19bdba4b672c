// Prints a line for every frame an X11 window shows: the seconds of the monotonic clock at which
// the window's contents changed (X Damage), so a test can see the gaps between frames without
// asking anything of the program. Runs until the window goes or the process is ended.
//
// pellora_x11_frames <window id>

#include "X11Arguments.h"

#include <X11/extensions/Xdamage.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace
{
    // A window that goes away ends the watch; Xlib's default handler would end it with a message.
    int onError(Display*, XErrorEvent*)
    {
        std::exit(0);
    }
}

int main(int argc, char** argv)
{
    unsigned long window = 0;
    Display* display = nullptr;
    if (const int status = openWindowArgument(argc, argv, window, display))
        return status;
    int eventBase = 0;
    int errorBase = 0;
    if (!XDamageQueryExtension(display, &eventBase, &errorBase))
    {
        std::fprintf(stderr, "the X server has no Damage extension\n");
        return 1;
    }
    XSetErrorHandler(onError);
    // One event per change; subtracting the damage re-arms it for the next frame.
    const Damage damage = XDamageCreate(display, window, XDamageReportNonEmpty);
    XSelectInput(display, window, StructureNotifyMask);
    std::printf("watching\n");
    std::fflush(stdout);
    while (true)
    {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == DestroyNotify)
            break;
        if (event.type != eventBase + XDamageNotify)
            continue;
        XDamageSubtract(display, damage, None, None);
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        std::printf("%.3f\n", static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9);
        std::fflush(stdout);
    }
    XCloseDisplay(display);
    return 0;
}
