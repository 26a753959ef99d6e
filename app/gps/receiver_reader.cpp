// receiver_reader: start, stop and body of the reader thread.
#include "gps/receiver_reader.h"

#include "clock/clock_correction.h"
#include "clock/pps_watch.h"
#include "clock/precision_state.h"
#include "clock/system_clock.h"
#include "core/app_state.h"
#include "core/debug_trace.h"
#include "gps/arrival_times.h"
#include "gps/nmea.h"
#include "gps/serial_port.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

std::atomic<unsigned> next_thread_id{1};

void read_com_thread_func(std::shared_ptr<std::mutex> handshake)
{
    AppState& app = app_state();
    debug_trace("start thread read_com_thread_func\n");
    {
        // Waits until the starter has stored this thread's number.
        std::lock_guard lock(*handshake);
        nmea_ring_zero_fill(app.ring);
    }
    handshake.reset();

    const int port_number = app.com_port;
    const int baud = app.baudrate;
    if (com_open(0, port_number, baud, 8, 0, 0) == 0) {
        debug_trace("no open com=%d baudrate=%d\n", port_number, baud);
    } else {
        arrival_forget();
        precision_port_opened(com_port_device(port_number));
        PpsWatch watch = pps_watch_start();
        // Receivers that do not understand them send both sentences anyway.
        com_write(0, nmea_sirf_gga_rate_command, static_cast<int>(std::strlen(nmea_sirf_gga_rate_command)));
        com_write(0, nmea_sirf_rmc_rate_command, static_cast<int>(std::strlen(nmea_sirf_rmc_rate_command)));
        for (;;) {
            unsigned char bytes[256];
            // Returns as the bytes arrive, so the time read here is their arrival.
            const int n = com_read(0, bytes, static_cast<int>(sizeof bytes));
            if (n < 0) {
                debug_trace("read error\n");
                break;
            }
            if (n == 0)
                continue;
            arrival_bytes_read(app.ring.written.load(std::memory_order_relaxed), n, system_clock_now_100ns(), baud);
            nmea_ring_write(app.ring, bytes, n);
        }
        com_close(0);
        pps_watch_stop(watch);
    }
    com_close(0);
    app.thread_com_read_id = 0;
    debug_trace("exit read_com_thread_func. thread_com_read_id=%d\n", 0);
}

}  // namespace

int start_thread_com_read()
{
    AppState& app = app_state();
    auto handshake = std::make_shared<std::mutex>();
    gps_fix_clear(app.gps_fix);
    if (app.thread_com_read_id != 0)
        return 0;
    debug_trace("run start thread_com_read\n");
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
    if (!app.analysis_thread) {
        try {
            std::thread(analiz_com_thread_func).detach();
            app.analysis_thread = true;
        } catch (const std::system_error&) {
        }
    }
    return 1;
}

void stop_thread_com_read()
{
    AppState& app = app_state();
    debug_trace("run stop thread_com_read thread_com_read_id=%d\n", app.thread_com_read_id.load());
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
