// receiver_reader: start, stop and body of the reader thread.
#include "gps/receiver_reader.h"

#include "core/app_events.h"
#include "core/app_state.h"
#include "core/debug_trace.h"
#include "core/pc_clock.h"
#include "core/thread_name.h"
#include "gps/arrival_times.h"
#include "gps/nmea.h"
#include "gps/serial_port.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

std::atomic<unsigned> next_thread_id{1};
std::mutex hooks_lock;
ReaderPortHooks port_hooks{nullptr, nullptr};  // under hooks_lock

ReaderPortHooks current_hooks()
{
    std::lock_guard lock(hooks_lock);
    return port_hooks;
}

// Stop and early retry for the reader: a waiting reader sleeps on this
// instead of polling, and holds no lock of the port meanwhile.
struct ReaderControl {
    std::mutex lock;
    std::condition_variable wake;
    bool stop = false;
    bool retry_now = false;
};

ReaderControl& control()
{
    static ReaderControl* const c = new ReaderControl;
    return *c;
}

bool stop_requested()
{
    ReaderControl& c = control();
    std::lock_guard lock(c.lock);
    return c.stop;
}

// False when the reader is to stop.
bool wait_before_retry()
{
    ReaderControl& c = control();
    std::unique_lock lock(c.lock);
    c.wake.wait_for(lock, reader_retry_interval, [&] { return c.stop || c.retry_now; });
    c.retry_now = false;
    return !c.stop;
}

enum class ReadEnd { removed, failed };

// Reads until the port fails: through a stop's close, or its device going.
ReadEnd read_port(AppState& app, int baud)
{
    for (;;) {
        unsigned char bytes[256];
        // Returns as the bytes arrive, so the time read here is their arrival.
        const int n = com_read(0, bytes, static_cast<int>(sizeof bytes));
        if (n < 0) {
            const int error = com_last_error();
            debug_trace("read error\n");
            return com_error_means_removed(error) ? ReadEnd::removed : ReadEnd::failed;
        }
        if (n == 0)
            continue;
        arrival_bytes_read(app.ring.written.load(std::memory_order_relaxed), n, monotonic_now_100ns(), baud);
        nmea_ring_write(app.ring, bytes, n);
        app_bytes_arrived();
    }
}

// Said once per absence, not at every try.
void receiver_gone(AppState& app, int port_number)
{
    debug_trace("receiver disconnected: waiting for COM%d\n", port_number);
    app.receiver_away_port = port_number;
    ++app.receiver_session;
    // Nothing it said before holds while it is away.
    gps_fix_clear(app.gps_fix);
    app.state_1PPS = -1;
    app_changed();
}

void read_com_thread_func(std::shared_ptr<std::mutex> handshake)
{
    AppState& app = app_state();
    set_thread_name("reader");
    debug_trace("start thread read_com_thread_func\n");
    {
        // Waits until the starter has stored this thread's number.
        std::lock_guard lock(*handshake);
        nmea_ring_zero_fill(app.ring);
    }
    handshake.reset();

    bool away = false;
    while (!stop_requested()) {
        const int port_number = app.com_port;
        const int baud = app.baudrate;
        if (com_open(0, port_number, baud, 8, 0, 0) == 0) {
            if (!away) {
                debug_trace("no open com=%d baudrate=%d\n", port_number, baud);
                receiver_gone(app, port_number);
                away = true;
            }
            if (!wait_before_retry())
                break;
            continue;
        }
        // A stop's close may have come before the open.
        if (stop_requested())
            break;
        if (away)
            debug_trace("receiver back on COM%d\n", port_number);
        away = false;
        app.receiver_away_port = 0;
        ++app.receiver_session;
        arrival_forget();
        app_changed();
        const ReaderPortHooks hooks = current_hooks();
        if (hooks.opened != nullptr)
            hooks.opened(port_number);
        // Receivers that do not understand them send both sentences anyway.
        com_write(0, nmea_sirf_gga_rate_command, static_cast<int>(std::strlen(nmea_sirf_gga_rate_command)));
        com_write(0, nmea_sirf_rmc_rate_command, static_cast<int>(std::strlen(nmea_sirf_rmc_rate_command)));
        const ReadEnd end = read_port(app, baud);
        com_close(0);
        if (hooks.closed != nullptr)
            hooks.closed();
        if (end != ReadEnd::removed || stop_requested())
            break;
        receiver_gone(app, port_number);
        away = true;
    }
    com_close(0);
    app.receiver_away_port = 0;
    app.thread_com_read_id = 0;
    app_changed();
    debug_trace("exit read_com_thread_func. thread_com_read_id=%d\n", 0);
}

}  // namespace

void receiver_reader_set_port_hooks(ReaderPortHooks hooks)
{
    std::lock_guard lock(hooks_lock);
    port_hooks = hooks;
}

int start_thread_com_read()
{
    AppState& app = app_state();
    auto handshake = std::make_shared<std::mutex>();
    gps_fix_clear(app.gps_fix);
    if (app.thread_com_read_id != 0)
        return 0;
    debug_trace("run start thread_com_read\n");
    {
        ReaderControl& c = control();
        std::lock_guard lock(c.lock);
        c.stop = false;
        c.retry_now = false;
    }
    {
        std::lock_guard lock(*handshake);
        try {
            std::thread(read_com_thread_func, handshake).detach();
            app.thread_com_read_id = next_thread_id++;
        } catch (const std::system_error&) {
            app.thread_com_read_id = 0;
        }
        debug_trace("launched g_thread_create_full thread_com_read_id=%d\n", app.thread_com_read_id.load());
    }
    return 1;
}

void stop_thread_com_read()
{
    AppState& app = app_state();
    debug_trace("run stop thread_com_read thread_com_read_id=%d\n", app.thread_com_read_id.load());
    {
        ReaderControl& c = control();
        std::lock_guard lock(c.lock);
        c.stop = true;
    }
    control().wake.notify_all();
    if (app.thread_com_read_id != 0)
        com_close(0);
    debug_trace("run stop thread_com_read 1 thread_com_read_id=%d\n", app.thread_com_read_id.load());
    // Closed again at every look: a reader still opening its port when the
    // first close came would otherwise read on for good.
    while (app.thread_com_read_id != 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(15151));
        com_close(0);
    }
    debug_trace("run stop thread_com_read 2\n");
}

bool is_thread_com_read_running()
{
    return app_state().thread_com_read_id != 0;
}

void restart_thread_com_read()
{
    AppState& app = app_state();
    stop_thread_com_read();
    gps_fix_clear(app.gps_fix);
    app.state_1PPS = -1;
    app.pps_check_requested = false;
    start_thread_com_read();
}

void reader_retry_now()
{
    ReaderControl& c = control();
    {
        std::lock_guard lock(c.lock);
        c.retry_now = true;
    }
    c.wake.notify_all();
}
