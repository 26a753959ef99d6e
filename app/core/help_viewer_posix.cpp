// help_viewer on Linux: a CHM viewer process (xchm); its window found by _NET_WM_PID.
#include "core/help_viewer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// This is passed to posix_spawnp, so the viewer starts with this process's environment.
extern char** environ;

namespace {

// The GUI thread and the tray's menu both open the viewer.
std::mutex& viewer_lock = *new std::mutex;
// 0 when no viewer is known; it is read and changed only while viewer_lock is held.
pid_t viewer_pid = 0;

constexpr const char* viewer_program = "xchm";

// waitpid with WNOHANG returns 0 while the child lives. An exit, which this call also reaps so no
// zombie is left, or an error both clear viewer_pid, so the next open starts a new viewer.
bool viewer_running()
{
    if (viewer_pid <= 0)
        return false;
    int status;
    if (waitpid(viewer_pid, &status, WNOHANG) == 0)
        return true;
    viewer_pid = 0;
    return false;
}

// Owns one display connection for a scope and closes it once. get() is null when XOpenDisplay
// fails, and callers then skip all X work.
class XConnection {
public:
    XConnection() : display_(XOpenDisplay(nullptr)) {}
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;
    ~XConnection()
    {
        if (display_ != nullptr)
            XCloseDisplay(display_);
    }
    ::Display* get() const { return display_; }

private:
    ::Display* display_;
};

// The top-level windows: the window manager's client list, or without a
// window manager the root window's children.
std::vector<Window> top_level_windows(::Display* display)
{
    std::vector<Window> windows;
    const Atom client_list = XInternAtom(display, "_NET_CLIENT_LIST", True);
    Atom type;
    int format;
    unsigned long count;
    unsigned long after;
    unsigned char* data = nullptr;
    // The atom is looked up without being created, so None means no client list has been set up.
    // Up to 4096 entries are read; without a list, the root window's children are used.
    if (client_list != None &&
        XGetWindowProperty(display, DefaultRootWindow(display), client_list, 0, 4096, False, XA_WINDOW, &type,
                           &format, &count, &after, &data) == Success && data != nullptr) {
        // Xlib returns 32-bit format data as an array of long, the same size as Window.
        const Window* list = reinterpret_cast<Window*>(data);
        windows.assign(list, list + count);
        XFree(data);
        return windows;
    }
    Window root;
    Window parent;
    Window* children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &n) != 0 && children != nullptr) {
        windows.assign(children, children + n);
        XFree(children);
    }
    return windows;
}

// The top-level windows whose _NET_WM_PID is pid.
std::vector<Window> windows_of(::Display* display, pid_t pid)
{
    std::vector<Window> found;
    const Atom wm_pid = XInternAtom(display, "_NET_WM_PID", True);
    if (wm_pid == None)
        return found;
    Atom type;
    int format;
    unsigned long after;
    const std::vector<Window> windows = top_level_windows(display);
    for (unsigned long i = 0; i < windows.size(); ++i) {
        unsigned char* value = nullptr;
        unsigned long n;
        if (XGetWindowProperty(display, windows[i], wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after,
                               &value) == Success && value != nullptr) {
            // The 32-bit pid likewise arrives in an unsigned long. A window without _NET_WM_PID is
            // skipped.
            if (n == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(value)) == pid)
                found.push_back(windows[i]);
            XFree(value);
        }
    }
    return found;
}

// Sent to the root window with the substructure masks, where the window manager takes such
// requests; first is the message's first data word.
void send_client_message(::Display* display, Window window, const char* message, long first)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, message, False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = first;
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
}

void bring_to_front(pid_t pid)
{
    XConnection display;
    if (display.get() == nullptr)
        return;
    for (Window w : windows_of(display.get(), pid)) {
        // XMapRaised maps and raises the window directly, while _NET_ACTIVE_WINDOW asks the window
        // manager to activate it. With no matching window, nothing happens.
        XMapRaised(display.get(), w);
        send_client_message(display.get(), w, "_NET_ACTIVE_WINDOW", 1);
    }
    XFlush(display.get());
}

}  // namespace

void help_viewer_open()
{
    std::lock_guard lock(viewer_lock);
    // A viewer still starting has no window to raise yet; it shows itself in
    // front once up, and a second one would be a stray the program loses.
    if (viewer_running()) {
        bring_to_front(viewer_pid);
        return;
    }
    std::string program = viewer_program;
    std::string file = help_viewer_file();
    // argv takes non-const char*, hence the mutable copies. They live until the call returns.
    char* argv[] = {program.data(), file.data(), nullptr};
    pid_t pid = 0;
    // On failure viewer_pid stays 0 and nothing is reported, so the next open tries again.
    if (posix_spawnp(&pid, viewer_program, nullptr, nullptr, argv, environ) == 0)
        viewer_pid = pid;
}

void help_viewer_close()
{
    std::lock_guard lock(viewer_lock);
    if (!viewer_running())
        return;
    {
        XConnection display;
        if (display.get() != nullptr) {
            const Atom protocols = XInternAtom(display.get(), "WM_PROTOCOLS", False);
            const Atom delete_window = XInternAtom(display.get(), "WM_DELETE_WINDOW", False);
            // WM_DELETE_WINDOW goes straight to each of the viewer's windows. A viewer with no
            // window found gets only the kill below.
            for (Window w : windows_of(display.get(), viewer_pid)) {
                XEvent event{};
                event.xclient.type = ClientMessage;
                event.xclient.window = w;
                event.xclient.message_type = protocols;
                event.xclient.format = 32;
                event.xclient.data.l[0] = static_cast<long>(delete_window);
                event.xclient.data.l[1] = CurrentTime;
                XSendEvent(display.get(), w, False, NoEventMask, &event);
            }
            XFlush(display.get());
        }
    }
    // The child is polled every 5 ms for up to 200 ms, about 40 checks, while viewer_lock stays
    // held, so an open waits.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (std::chrono::steady_clock::now() < end) {
        int status;
        if (waitpid(viewer_pid, &status, WNOHANG) == viewer_pid) {
            viewer_pid = 0;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Still running after 200 ms, the viewer is killed. It is then waited for without WNOHANG, so
    // it is reaped before viewer_pid is cleared.
    kill(viewer_pid, SIGKILL);
    int status;
    waitpid(viewer_pid, &status, 0);
    viewer_pid = 0;
}
