// The whole program as a user meets it: started on a display with a tray
// host, the receiver simulator on its port and the virtual clock in front of
// its clock; driven with real key presses, clicks and window messages.
#include "../tools/gps_simulator/simulator_process.h"
#include "../tools/virtual_clock/program_clock.h"
#include "spawn_support.h"
#include "test_support.h"
#include "xvfb.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>


namespace {

using namespace std::chrono_literals;

// Runs an xdotool search and returns each window id printed on its own line; an empty result gives
// an empty list.
std::vector<unsigned long> windows(const std::string& xdotool_search)
{
    std::vector<unsigned long> found;
    const std::string out = command_output("xdotool search " + xdotool_search + " 2>/dev/null");
    for (std::size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
        found.push_back(std::stoul(out.substr(start, end - start)));
    return found;
}

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

Geometry geometry(unsigned long window)
{
    Geometry g;
    const std::string out = command_output("xdotool getwindowgeometry --shell " + std::to_string(window));
    // Reads the shell-style lines. Any field it cannot read stays 0, so a window gone meanwhile
    // has no area.
    std::sscanf(out.c_str(), "WINDOW=%*d\nX=%d\nY=%d\nWIDTH=%d\nHEIGHT=%d", &g.x, &g.y, &g.width, &g.height);
    return g;
}

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {})
{
    return spawn_process(args, extra_env);
}

class Program : public ::testing::Test {
protected:
    // The simulator must be up to give its pty before the port table can name it, and the folders
    // and settings must exist before the program starts.
    void start(const std::string& settings_content, bool with_tray_host = true)
    {
        ASSERT_TRUE(display.ok());
        if (with_tray_host)
            start_tray_host();
        sim = std::make_unique<SimulatorProcess>(CORVANTA_SIMULATOR,
                                                 std::vector<std::string>{"--lines", dir.file("lines")});
        ASSERT_FALSE(sim->pty().empty());
        const std::string config = dir.file("config");
        ASSERT_EQ(system(("mkdir -p " + config + "/corvanta " + dir.file("app")).c_str()), 0);
        // The port table goes under the XDG_CONFIG_HOME passed below, the folder the config_home
        // rule picks, binding COM1 to the simulator's pty.
        write_file(config + "/corvanta/ports.ini", "COM1=\"" + sim->pty() + "\"\r\n");
        // A program folder of its own: the program file, its settings, and
        // links to the pictures and the catalog of the build.
        ASSERT_EQ(system(("cp " CORVANTA_PROGRAM " " + dir.file("app/corvanta") + " && ln -s " CORVANTA_BUILD_APP
                          "/pictures " + dir.file("app/pictures") + " && ln -s " CORVANTA_BUILD_SHARE " " +
                          dir.file("share"))
                             .c_str()),
                  0);
        // Kept so tests can compare the settings file before and after an exit.
        settings = dir.file("app/corvanta.ini");
        write_file(settings, settings_content);
        // The offset starts the program's clock 90000 ms ahead of the machine's, which the clock
        // tests expect to see and then see corrected. LD_PRELOAD loads the virtual clock library
        // into the program.
        std::vector<std::string> env = {"XDG_CONFIG_HOME=" + config, "CORVANTA_SIM_LINES=" + dir.file("lines"),
                                        "CORVANTA_VCLOCK=" + dir.file("clock"), "CORVANTA_VCLOCK_OFFSET_MS=90000",
                                        "LD_PRELOAD=" CORVANTA_VCLOCK_LIBRARY,
                                        // The XEmbed tray of the test, never a desktop's StatusNotifierWatcher.
                                        "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/corvanta-program-tests"};
        // Only probed starts load the probe, which writes where each shown button is into the
        // buttons file that button() reads.
        if (probed)
            env.insert(env.end(), {"GTK_MODULES=" CORVANTA_GTK_PROBE, "CORVANTA_GTK_PROBE=" + dir.file("buttons")});
        program = spawn({dir.file("app/corvanta")}, env);
        ASSERT_GT(program, 0);
        // Only the library makes this file: the program's clock is virtual.
        if (!eventually([&] { return access(dir.file("clock").c_str(), F_OK) == 0; }, 5000ms)) {
            kill(program, SIGKILL);
            FAIL() << "the program runs without the virtual clock";
        }
    }

    void start_tray_host()
    {
        // trayer provides the notification area the program's tray icon lives in.
        tray_host = spawn({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request"});
    }

    void stop_tray_host()
    {
        // Waiting for the host to end makes sure it is gone before the test checks how the window
        // reacts.
        if (tray_host > 0) {
            kill(tray_host, SIGTERM);
            waitpid(tray_host, nullptr, 0);
        }
        // -1 turns a second stop, as TearDown makes, into nothing.
        tray_host = -1;
    }

    void TearDown() override
    {
        // exited is set by wait_exit once the program has been reaped, so it is not killed or
        // waited for twice.
        if (program > 0 && !exited) {
            kill(program, SIGKILL);
            waitpid(program, nullptr, 0);
        }
        stop_tray_host();
    }

    // Visible windows whose title is exactly the program's, such as the hint dialog or the main
    // window.
    std::vector<unsigned long> shown_windows() { return windows("--onlyvisible --name '^Corvanta 1.0$'"); }

    // The main window is the larger of the program's windows of that title.
    unsigned long main_window()
    {
        // Keeps the window with the largest width times height, or 0 if none has any area. Hidden
        // windows count too, so main_window_shown can recognise a hidden main window.
        unsigned long best = 0;
        int area = 0;
        for (unsigned long w : windows("--name '^Corvanta 1.0$'")) {
            const Geometry g = geometry(w);
            if (g.width * g.height > area) {
                area = g.width * g.height;
                best = w;
            }
        }
        return best;
    }

    bool main_window_shown()
    {
        const unsigned long main = main_window();
        for (unsigned long w : shown_windows())
            if (w == main)
                return true;
        return false;
    }

    unsigned long tray_icon()
    {
        // The icon's window carries the lower-case name; a width of at most 64 picks it over any
        // larger window of that name.
        const auto found = windows("--onlyvisible --name '^corvanta$'");
        for (unsigned long w : found)
            if (geometry(w).width <= 64)
                return w;
        return 0;
    }

    VirtualClock* program_clock()
    {
        // Mapped once and cached. It stays null, to be tried again, until the clock file can be
        // mapped.
        if (mapped_clock == nullptr)
            mapped_clock = map_program_clock(dir.file("clock").c_str());
        return mapped_clock;
    }

    int wait_exit(std::chrono::milliseconds limit)
    {
        // Polls every 20 ms. Returns the exit code, -1 for a program ended by a signal, and -2 if
        // it still runs at the limit.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (waitpid(program, &status, WNOHANG) == program) {
                exited = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(20ms);
        }
        return -2;
    }

    // Share of the icon's pixels near colour (0xRRGGBB).
    double icon_share(unsigned long window, unsigned colour)
    {
        // Worked: against 0x2fb344, a pixel 0x30b040 differs by 1, -3 and 4, a squared sum of 26,
        // under 40 x 40 = 1600, so it counts as near. The shifts take 8 bits per channel, and each
        // call opens its own display connection.
        Display* x = XOpenDisplay(nullptr);
        XWindowAttributes attributes;
        XGetWindowAttributes(x, window, &attributes);
        XImage* image = XGetImage(x, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
        int near = 0;
        for (int py = 0; py < attributes.height; ++py)
            for (int px = 0; px < attributes.width; ++px) {
                const unsigned long p = XGetPixel(image, px, py);
                const int r = static_cast<int>((p >> 16) & 0xff) - static_cast<int>((colour >> 16) & 0xff);
                const int g = static_cast<int>((p >> 8) & 0xff) - static_cast<int>((colour >> 8) & 0xff);
                const int b = static_cast<int>(p & 0xff) - static_cast<int>(colour & 0xff);
                near += r * r + g * g + b * b < 40 * 40;
            }
        XDestroyImage(image);
        XCloseDisplay(x);
        return static_cast<double>(near) / (attributes.width * attributes.height);
    }

    // Sends WM_DELETE_WINDOW as a window manager would for the close box, since none runs on this
    // display.
    void close_box(unsigned long window)
    {
        Display* x = XOpenDisplay(nullptr);
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(x, window, False, NoEventMask, &event);
        XCloseDisplay(x);
    }

    // No window manager: the window gets the keyboard by hand.
    void focus(unsigned long window) { command_output("xdotool windowfocus --sync " + std::to_string(window)); }

    // A button's place and whether it reacts, as the probe reported them.
    struct Button {
        Geometry at;
        bool sensitive = false;
    };

    // Where the probe saw the shown button of that caption (probed starts only).
    std::optional<Button> button(const std::string& caption)
    {
        // The probe writes one line per button: caption, a tab, then x, y, width, height and 0 or
        // 1 for sensitive. The first line of that caption with all five numbers wins.
        std::istringstream lines(read_file(dir.file("buttons")));
        for (std::string line; std::getline(lines, line);) {
            const std::size_t tab = line.find('\t');
            if (tab == std::string::npos || line.substr(0, tab) != caption)
                continue;
            Button b;
            int sensitive = 0;
            if (std::sscanf(line.c_str() + tab + 1, "%d %d %d %d %d", &b.at.x, &b.at.y, &b.at.width, &b.at.height,
                            &sensitive) == 5) {
                b.sensitive = sensitive != 0;
                return b;
            }
        }
        // Also nullopt before the probe has written the caption, which is why callers poll.
        return std::nullopt;
    }

    // Members are destroyed in reverse order: the simulator goes before the temporary folder, and
    // the display goes last, after TearDown has killed the program.
    XvfbDisplay display;
    TempDir dir;
    std::unique_ptr<SimulatorProcess> sim;
    std::string settings;
    VirtualClock* mapped_clock = nullptr;
    pid_t tray_host = -1;
    pid_t program = -1;
    bool exited = false;
    bool probed = false;  // the GTK probe loaded into the program
};

// Iconified as far as the program can say without a window manager: an
// unmapped window asks for it in its WM_HINTS.
bool asks_to_start_iconic(unsigned long window)
{
    Display* x = XOpenDisplay(nullptr);
    XWMHints* hints = XGetWMHints(x, window);
    // The hint counts only when its flags say initial_state is set.
    const bool iconic = hints != nullptr && (hints->flags & StateHint) != 0 && hints->initial_state == IconicState;
    if (hints != nullptr)
        XFree(hints);
    XCloseDisplay(x);
    return iconic;
}

// What a window manager would be asked or told about the root's children: a
// mapped window asks to be iconified with WM_CHANGE_STATE, a hidden one is
// unmapped.
class RootWatch {
public:
    // Selecting SubstructureNotify on the root lets this connection receive unmaps of the root's
    // children, and client messages sent to the root with that mask.
    RootWatch() : x_(XOpenDisplay(nullptr))
    {
        XSelectInput(x_, DefaultRootWindow(x_), SubstructureNotifyMask);
        // The sync puts the selection in effect before the test acts, so nothing the window does
        // afterwards is missed.
        XSync(x_, False);
    }
    RootWatch(const RootWatch&) = delete;
    RootWatch& operator=(const RootWatch&) = delete;
    ~RootWatch() { XCloseDisplay(x_); }

    struct Seen {
        bool iconify_asked = false;
        bool unmapped = false;
    };

    // Reads events for the whole limit instead of stopping at the first, so it can also show that
    // no unmap came.
    Seen watch(unsigned long window, std::chrono::milliseconds limit)
    {
        Seen seen;
        const Atom change_state = XInternAtom(x_, "WM_CHANGE_STATE", False);
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            while (XPending(x_) > 0) {
                XEvent event;
                XNextEvent(x_, &event);
                if (event.type == ClientMessage && event.xclient.window == window &&
                    event.xclient.message_type == change_state && event.xclient.data.l[0] == IconicState)
                    seen.iconify_asked = true;
                else if (event.type == UnmapNotify && event.xunmap.window == window)
                    seen.unmapped = true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return seen;
    }

private:
    Display* x_;
};

// The settings file as shipped, read once when the test program starts.
const std::string shipped = read_file(CORVANTA_SOURCE_DIR "/resources/corvanta.ini");

std::string without_hint()
{
    std::string s = shipped;
    // 22 is the length of screen_no_show="FALSE", so exactly that setting is replaced.
    s.replace(s.find("screen_no_show=\"FALSE\""), 22, "screen_no_show=\"TRUE\"");
    return s;
}

std::string in_tray_without_hint()
{
    std::string s = without_hint();
    // 20 is the length of turn_to_tray="FALSE".
    s.replace(s.find("turn_to_tray=\"FALSE\""), 20, "turn_to_tray=\"TRUE\"");
    return s;
}

TEST_F(Program, HintDialogFirstThenTheWindowCentred)
{
    start(shipped);
    // With the hint on, the only window shown at first is the hint dialog, not the main window.
    ASSERT_TRUE(eventually([&] { return shown_windows().size() == 1; }, 8000ms));
    EXPECT_FALSE(main_window_shown());
    focus(shown_windows()[0]);
    // Return dismisses the hint, after which the main window must be the only one shown.
    command_output("xdotool key Return");
    ASSERT_TRUE(eventually([&] { return main_window_shown() && shown_windows().size() == 1; }, 5000ms));
    const Geometry g = geometry(main_window());
    // 512 and 384 are the centre the window is expected at, within 3 pixels.
    EXPECT_NEAR(g.x + g.width / 2.0, 512, 3);
    EXPECT_NEAR(g.y + g.height / 2.0, 384, 3);
}

TEST_F(Program, WithoutTheHintTheWindowIsCentredToo)
{
    start(without_hint());
    ASSERT_TRUE(eventually([&] { return main_window_shown(); }, 8000ms));
    // Once every label has its text, the window keeps its size: a second unchanged.
    Geometry g = geometry(main_window());
    auto steady_since = std::chrono::steady_clock::now();
    EXPECT_TRUE(eventually(
        [&] {
            const Geometry now = geometry(main_window());
            if (now.x != g.x || now.y != g.y || now.width != g.width || now.height != g.height) {
                g = now;
                steady_since = std::chrono::steady_clock::now();
            }
            return std::chrono::steady_clock::now() - steady_since >= 1s;
        },
        8000ms));
    EXPECT_NEAR(g.x + g.width / 2.0, 512, 40);
    EXPECT_NEAR(g.y + g.height / 2.0, 384, 40);
}

TEST_F(Program, TrayMenuShowsTheWindowAndQuits)
{
    start(in_tray_without_hint());
    ASSERT_TRUE(eventually([&] { return tray_icon() != 0; }, 8000ms));
    // A second's wait, so a main window that shows late is still caught.
    std::this_thread::sleep_for(1000ms);
    EXPECT_FALSE(main_window_shown());  // started in the tray
    const Geometry icon = geometry(tray_icon());
    // The windows shown before the click, so the menu is the one that is new and is not the main
    // window.
    const auto before = windows("--onlyvisible --class corvanta");
    // Right click: the menu, top to bottom Settings, Correct, Help, About, Quit.
    auto open_menu = [&] {
        command_output("xdotool mousemove " + std::to_string(icon.x + icon.width / 2) + " " +
            std::to_string(icon.y + icon.height / 2) + " click 3");
        unsigned long menu = 0;
        eventually([&] {
            for (unsigned long w : windows("--onlyvisible --class corvanta"))
                if (std::find(before.begin(), before.end(), w) == before.end() && w != main_window())
                    menu = w;
            return menu != 0;
        });
        return geometry(menu);
    };
    Geometry menu = open_menu();
    // More than 80 pixels high, room for the five entries the clicks below rely on.
    ASSERT_GT(menu.height, 80);
    // 12 pixels below the top is inside the first entry, Settings, which shows the window.
    command_output("xdotool mousemove " + std::to_string(menu.x + 30) + " " + std::to_string(menu.y + 12) + " click 1");
    EXPECT_TRUE(eventually([&] { return main_window_shown(); }, 3000ms));

    menu = open_menu();
    const std::string settings_before = read_file(settings);
    // 14 pixels above the bottom is inside the last entry, Quit.
    command_output("xdotool mousemove " + std::to_string(menu.x + 30) + " " + std::to_string(menu.y + menu.height - 14) +
        " click 1");
    EXPECT_EQ(wait_exit(5000ms), 0);
    // Quitting from the menu leaves the settings file byte for byte as it was.
    EXPECT_EQ(read_file(settings), settings_before);
}

TEST_F(Program, CloseBoxHidesAndADoubleClickOnTheTrayIconBringsItBack)
{
    start(without_hint());
    ASSERT_TRUE(eventually([&] { return main_window_shown(); }, 8000ms));
    ASSERT_TRUE(eventually([&] { return tray_icon() != 0; }, 3000ms));
    close_box(main_window());
    ASSERT_TRUE(eventually([&] { return !main_window_shown(); }, 3000ms));
    // -2 is wait_exit's time-out, so the program runs on after the close box.
    EXPECT_EQ(wait_exit(300ms), -2);  // still running
    const unsigned long icon = tray_icon();
    ASSERT_NE(icon, 0u);
    const Geometry g = geometry(icon);
    command_output("xdotool mousemove " + std::to_string(g.x + g.width / 2) + " " + std::to_string(g.y + g.height / 2) +
        " click 1");
    std::this_thread::sleep_for(600ms);
    EXPECT_FALSE(main_window_shown());  // a single click does not show it
    // Two clicks 80 ms apart, with the pointer still over the icon.
    command_output("xdotool click --repeat 2 --delay 80 1");
    EXPECT_TRUE(eventually([&] { return main_window_shown(); }, 3000ms));
}

TEST_F(Program, TrayIconColourFollowsTheFix)
{
    start(without_hint());
    ASSERT_TRUE(eventually([&] { return tray_icon() != 0; }, 8000ms));
    const unsigned long icon = tray_icon();
    // Expected icon colours: green with the simulator's default, violet after quality 0, red after
    // silence.
    const unsigned green = 0x2fb344, violet = 0x8e44ad, red = 0xe53935;
    // Shares of 3 % and 1 % separate a colour that is shown from one that is gone, leaving room
    // for edges and other colours.
    EXPECT_TRUE(eventually([&] { return icon_share(icon, green) > 0.03; }, 4000ms));
    sim->command("quality 0");
    EXPECT_TRUE(eventually([&] { return icon_share(icon, violet) > 0.03 && icon_share(icon, green) < 0.01; },
                           4000ms));
    sim->command("silence");
    EXPECT_TRUE(eventually([&] { return icon_share(icon, red) > 0.03 && icon_share(icon, violet) < 0.01; },
                           6000ms));
}

TEST_F(Program, CorrectNowCorrectsTheProgramsClock)
{
    // Set before start, so the probe is loaded.
    probed = true;
    start(without_hint());
    ASSERT_TRUE(eventually([&] { return main_window_shown(); }, 8000ms));
    VirtualClock* clock = nullptr;
    ASSERT_TRUE(eventually([&] { return (clock = program_clock()) != nullptr; }, 3000ms));
    // The offset in ms, expected at the 90000 set at start, within 100.
    EXPECT_NEAR(clock->offset_ns / 1e6, 90000, 100);
    // The button is greyed until the receiver has a fix.
    const std::string caption = "Correct PC Clock Now!";
    ASSERT_TRUE(eventually([&] { return button(caption).has_value(); }, 5000ms)) << "no button \"" << caption << '"';
    ASSERT_TRUE(eventually([&] { return button(caption)->sensitive; }, 5000ms)) << "the button stays greyed";
    const Geometry g = button(caption)->at;
    command_output("xdotool mousemove " + std::to_string(g.x + g.width / 2) + " " + std::to_string(g.y + g.height / 2) +
        " click 1");
    // Under 1000 ms once corrected, down from 90000 before.
    EXPECT_TRUE(eventually([&] { return std::fabs(clock->offset_ns / 1e6) < 1000; }, 4000ms))
        << "offset " << clock->offset_ns / 1e6 << " ms";
    // The correction records itself in the settings.
    EXPECT_NE(read_file(settings).find("correct_time_jd_prev="), std::string::npos);
}

TEST_F(Program, CtrlQEndsItWithCodeZeroLeavingTheSettingsAlone)
{
    start(without_hint());
    ASSERT_TRUE(eventually([&] { return main_window_shown(); }, 8000ms));
    // The schedule writes where it counts from as it starts: not an exit's write.
    ASSERT_TRUE(eventually([&] { return read_file(settings).find("correct_time_jd_start=") != std::string::npos; },
                           5000ms));
    // Taken only after the schedule's own write, so the comparison after ctrl+q sees only what
    // exiting writes.
    const std::string before = read_file(settings);
    focus(main_window());
    command_output("xdotool key ctrl+q");
    EXPECT_EQ(wait_exit(5000ms), 0);
    EXPECT_EQ(read_file(settings), before);
}

// A desktop without a notification area: the window is the only way to the
// program, so it is never hidden.
TEST_F(Program, WithoutATrayTheWindowIsIconifiedNeverHidden)
{
    // The settings ask for the tray, but no tray host runs.
    start(in_tray_without_hint(), false);
    ASSERT_TRUE(eventually([&] { return main_window_shown(); }, 8000ms)) << "started in a tray that is not there";
    const unsigned long window = main_window();
    // Without a tray the window starts shown and asks to be iconic.
    EXPECT_TRUE(asks_to_start_iconic(window));

    // Twice, to show that a second close box is handled like the first.
    for (int close = 0; close < 2; ++close) {
        // Created before the close box, so the events it causes are already selected for.
        RootWatch root;
        close_box(window);
        const RootWatch::Seen seen = root.watch(window, 1000ms);
        EXPECT_TRUE(seen.iconify_asked) << close;
        EXPECT_FALSE(seen.unmapped) << close;
        EXPECT_TRUE(main_window_shown()) << close;
    }

    focus(window);
    command_output("xdotool key ctrl+q");
    EXPECT_EQ(wait_exit(5000ms), 0);
}

// A tray host that comes takes in the window iconified for want of one; one
// that goes leaves the hidden window iconified in its place.
TEST_F(Program, TheWindowFollowsTheTrayComingAndGoing)
{
    start(without_hint(), false);
    ASSERT_TRUE(eventually([&] { return main_window_shown(); }, 8000ms));
    const unsigned long window = main_window();
    // Started without the tray setting, it does not ask to start iconic.
    EXPECT_FALSE(asks_to_start_iconic(window));
    RootWatch root;
    close_box(window);
    EXPECT_TRUE(root.watch(window, 1000ms).iconify_asked);

    start_tray_host();
    // With a host the icon appears and the window is hidden.
    EXPECT_TRUE(eventually([&] { return tray_icon() != 0 && !main_window_shown(); }, 8000ms));

    stop_tray_host();
    // When the host ends, the hidden window is shown again, iconic by its hints.
    ASSERT_TRUE(eventually([&] { return main_window_shown(); }, 4000ms));
    EXPECT_TRUE(asks_to_start_iconic(window));
}

}  // namespace

// Context switches of all the program's threads so far.
long wake_ups(pid_t pid)
{
    // "ctxt_switches:" occurs in both the voluntary and the nonvoluntary count of each thread's
    // status, so both are summed. 14 is its length, which skips to the number.
    const std::string out = command_output("cat /proc/" + std::to_string(pid) + "/task/*/status 2>/dev/null");
    long total = 0;
    for (std::size_t at = 0; (at = out.find("ctxt_switches:", at)) != std::string::npos; at += 14)
        total += std::strtol(out.c_str() + at + 14, nullptr, 10);
    return total;
}

// A program that polled (a 50 ms tick, reads with time-outs) wakes tens of
// thousands of times a minute; the real figures are the benchmark's.
TEST_F(Program, HiddenInTheTrayWithAReceiverItSleepsBetweenBursts)
{
    start(in_tray_without_hint());
    ASSERT_TRUE(eventually([&] { return tray_icon() != 0; }, 8000ms));
    // Three seconds to settle before counting.
    std::this_thread::sleep_for(3000ms);
    ASSERT_FALSE(main_window_shown());
    const long before = wake_ups(program);
    std::this_thread::sleep_for(10s);
    // Ten seconds times 6 gives a per-minute figure; e.g. 400 switches in 10 s make 2400 a minute,
    // under the 3000 allowed.
    const long per_minute = (wake_ups(program) - before) * 6;
    EXPECT_LT(per_minute, 3000);
    // Above zero shows the count was read at all.
    EXPECT_GT(per_minute, 0);
}

// The clock stepped by someone else (the virtual clock here) past the
// schedule's moment: the scheduler counts again and corrects at once, not
// at the moment its timer was armed for.
TEST_F(Program, AStepOfTheClockBringsTheScheduledCorrectionForward)
{
    // The last correction just now on the program's clock (90 s ahead),
    // every minute: the next one is a minute away.
    const std::time_t program_now = static_cast<std::time_t>(machine_now_ns() / 1000000000LL + 90);
    std::tm local{};
    localtime_r(&program_now, &local);
    // The day number written as correct_time_jd_prev: local seconds (UTC plus tm_gmtoff) as days,
    // minus the fixed offset in the formula.
    const double day_number = static_cast<double>(program_now + local.tm_gmtoff) / 86400.0 - 10957.5;
    std::string settings_content = in_tray_without_hint();
    // 19 is the length of schedule_value="12".
    settings_content.replace(settings_content.find("schedule_value=\"12\""), 19, "schedule_value=\"2\"");
    char last[80];
    // The last-correction line is appended to the settings in the same CRLF form.
    std::snprintf(last, sizeof last, "correct_time_jd_prev=\"%f\"\r\n", day_number);
    start(settings_content + last);
    VirtualClock* clock = nullptr;
    ASSERT_TRUE(eventually([&] { return (clock = program_clock()) != nullptr; }, 3000ms));
    ASSERT_TRUE(eventually([&] { return tray_icon() != 0; }, 8000ms));
    // After two seconds the offset must still be the 90 s of the start, since the next correction
    // is a minute away.
    std::this_thread::sleep_for(2000ms);
    ASSERT_NEAR(clock->offset_ns / 1e6, 90000, 100) << "corrected before its moment";
    // Stepping 120 s more puts the program's clock 210 s ahead, past the correction's moment.
    clock->offset_ns += 120LL * 1000000000;
    const auto stepped = std::chrono::steady_clock::now();
    EXPECT_TRUE(eventually([&] { return std::fabs(clock->offset_ns / 1e6) < 1000; }, 15000ms))
        << "offset " << clock->offset_ns / 1e6 << " ms";
    // Ten seconds leaves no room for waiting out the rest of the minute.
    EXPECT_LT(std::chrono::steady_clock::now() - stepped, 10s);
}
