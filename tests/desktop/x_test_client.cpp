// A second X client for the desktop tests, doing what xdotool cannot:
//   x_test_client close <window>          asks the window to close (WM_DELETE_WINDOW)
//   x_test_client hold-key <keysym> <mods> grabs the key on the root window, prints "held" and
//                                          keeps it until its standard input closes
//   x_test_client drop <window> <uri>     drops the address on the window's middle by XDND and
//                                          prints "finished" or "refused"
//   x_test_client watch-iconify <window>  prints "watching", then "iconify" whenever the window asks
//                                          the window manager to minimise it, until standard input
//                                          closes
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Base 0 accepts decimal or 0x-prefixed ids; text that is not a number gives 0.
Window parse_window(const char* text) { return static_cast<Window>(std::strtoul(text, nullptr, 0)); }

// Builds the WM_PROTOCOLS client message with WM_DELETE_WINDOW in the first slot; XSync makes sure
// it has left before main closes the display, and the result is always 0.
int close_window(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
    return 0;
}

// Returns 2 when the keysym has no keycode on this display. The modifiers are a raw numeric X mask
// from the command line. XSync before printing "held" means the grab is in force once the reader
// sees that line; while it lasts, another client's grab of the same key and modifiers on the root
// fails.
int hold_key(Display* display, const char* keysym_name, unsigned modifiers) {
    const KeySym keysym = XStringToKeysym(keysym_name);
    const KeyCode keycode = XKeysymToKeycode(display, keysym);
    if (keycode == 0) return 2;
    XGrabKey(display, keycode, modifiers, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync);
    XSync(display, False);
    std::puts("held");
    std::fflush(stdout);
    char buffer[64];
    // Read until end of input; the grab ends when main closes the display.
    while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    return 0;
}

// Sends one XDND client message of format 32 with five longs, flushed at once so the target sees
// it without waiting for a later request.
void send_xdnd(Display* display, Window target, const char* type, long l0, long l1, long l2, long l3, long l4) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = XInternAtom(display, type, False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = l0;
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = l3;
    event.xclient.data.l[4] = l4;
    XSendEvent(display, target, False, NoEventMask, &event);
    XFlush(display);
}

// Waits up to five seconds for the next event of this source window.
bool next_event(Display* display, XEvent& event) {
    // Polls the connection in 50 ms steps instead of spinning, and gives up after five seconds
    // without any event.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
        if (XPending(display) > 0) {
            XNextEvent(display, &event);
            return true;
        }
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        poll(&fd, 1, 50);
    }
    return false;
}

// A 1 by 1 source window owns XdndSelection, so the target's data request comes back to this
// client; the drop point is the target's centre converted to root coordinates.
int drop(Display* display, Window target, const std::string& uri) {
    const Window root = DefaultRootWindow(display);
    const Window source = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
    const Atom selection = XInternAtom(display, "XdndSelection", False);
    const Atom uri_list = XInternAtom(display, "text/uri-list", False);
    XSetSelectionOwner(display, selection, source, CurrentTime);

    XWindowAttributes attributes{};
    XGetWindowAttributes(display, target, &attributes);
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display, target, root, attributes.width / 2, attributes.height / 2, &x, &y, &child);

    // The high byte of the second long carries XDND protocol version 5, and the third names
    // text/uri-list as the first offered type.
    send_xdnd(display, target, "XdndEnter", static_cast<long>(source), 5L << 24, static_cast<long>(uri_list), 0, 0);
    // XDND packs the position as x in the upper 16 bits and y in the lower, e.g. (300, 200)
    // becomes 300 << 16 | 200.
    send_xdnd(display, target, "XdndPosition", static_cast<long>(source), 0, (x << 16) | y, CurrentTime,
              static_cast<long>(XInternAtom(display, "XdndActionCopy", False)));
    bool dropped = false;
    XEvent event{};
    while (next_event(display, event)) {
        // Answers the target's request by writing the URI as 8-bit text/uri-list into its
        // property, then tells it with SelectionNotify.
        if (event.type == SelectionRequest) {
            const XSelectionRequestEvent& request = event.xselectionrequest;
            XChangeProperty(display, request.requestor, request.property, uri_list, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(uri.c_str()), static_cast<int>(uri.size()));
            XEvent notify{};
            notify.xselection.type = SelectionNotify;
            notify.xselection.requestor = request.requestor;
            notify.xselection.selection = request.selection;
            notify.xselection.target = request.target;
            notify.xselection.property = request.property;
            notify.xselection.time = request.time;
            XSendEvent(display, request.requestor, False, NoEventMask, &notify);
            XFlush(display);
            continue;
        }
        if (event.type != ClientMessage) continue;
        const std::string name = XGetAtomName(display, event.xclient.message_type);
        // Bit 0 of the second long is the accept flag; dropped keeps later status messages from
        // starting a second drop.
        if (name == "XdndStatus" && !dropped) {
            if ((event.xclient.data.l[1] & 1) == 0) {
                send_xdnd(display, target, "XdndLeave", static_cast<long>(source), 0, 0, 0, 0);
                std::puts("refused");
                return 0;
            }
            dropped = true;
            send_xdnd(display, target, "XdndDrop", static_cast<long>(source), 0, CurrentTime, 0, 0);
        } else if (name == "XdndFinished") {
            std::puts("finished");
            return 0;
        }
    }
    // Reached after five seconds without any event; status 1 tells the test the target stayed
    // silent.
    std::puts("no answer");
    return 1;
}

// The request goes to the root window's substructure listeners, of which a window manager is one.
int watch_iconify(Display* display, Window window) {
    // Clients send WM_CHANGE_STATE to the root with a substructure mask, so selecting
    // SubstructureNotify there delivers a copy to this client too.
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);
    std::puts("watching");
    std::fflush(stdout);
    const Atom change_state = XInternAtom(display, "WM_CHANGE_STATE", False);
    for (;;) {
        // Drain what Xlib has already queued first: those events do not make the socket readable,
        // so poll would not wake for them.
        while (XPending(display) > 0) {
            XEvent event{};
            XNextEvent(display, &event);
            if (event.type == ClientMessage && event.xclient.message_type == change_state &&
                event.xclient.window == window && event.xclient.data.l[0] == IconicState) {
                std::puts("iconify");
                std::fflush(stdout);
            }
        }
        pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        // Blocks without a timeout until X traffic arrives or standard input changes.
        poll(fds, 2, -1);
        if ((fds[1].revents & (POLLIN | POLLHUP)) != 0) {
            char buffer[64];
            // End of input or a read error ends the watch; any bytes read are ignored.
            if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0) return 0;
        }
    }
}

}  // namespace

// Too few arguments, no display, an unknown command or a wrong argument count leave status 2;
// hold-key and drop need exactly four arguments.
int main(int argc, char** argv) {
    if (argc < 3) return 2;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return 2;
    const std::string command = argv[1];
    int status = 2;
    if (command == "close") status = close_window(display, parse_window(argv[2]));
    else if (command == "hold-key" && argc == 4)
        status = hold_key(display, argv[2], static_cast<unsigned>(std::atoi(argv[3])));
    else if (command == "watch-iconify") status = watch_iconify(display, parse_window(argv[2]));
    else if (command == "drop" && argc == 4) status = drop(display, parse_window(argv[2]), argv[3]);
    XCloseDisplay(display);
    return status;
}
