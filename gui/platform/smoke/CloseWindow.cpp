// Asks an X11 window to close the way a window manager does: a WM_PROTOCOLS client message
// carrying WM_DELETE_WINDOW.
//
// pellora_x11_close <window id>

#include "X11Arguments.h"

int main(int argc, char** argv)
{
    unsigned long window = 0;
    Display* display = nullptr;
    if (const int status = openWindowArgument(argc, argv, window, display))
        return status;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const Status sent = XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
    XCloseDisplay(display);
    return sent ? 0 : 1;
}
