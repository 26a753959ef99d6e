// serial_port on Windows: overlapped I/O on "\\.\COMn", one request record
// per port and kind of operation, one line wait per port kept armed for the
// modem lines (each edge stamped with the precise PC clock), and the port
// list from HARDWARE\DEVICEMAP\SERIALCOMM.
#include "gps/serial_port.h"

#include "core/debug_trace.h"
#include "core/pc_clock.h"
#include "core/unique_handle_win32.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace {

// One open port, shared by the operations using it, with a request record
// per kind of operation. com_close empties the slot, ends what is pending
// and waits until every user has returned, so the handle is closed when
// com_close returns and its value, which Windows hands out again, never
// reaches a call meant for this port.
struct Port {
    UniqueHandle handle;
    UniqueHandle read_event;
    UniqueHandle write_event;
    UniqueHandle line_event;
    OVERLAPPED read_request{};
    OVERLAPPED write_request{};
    OVERLAPPED line_request{};

    // The line wait, under line_lock. One WaitCommEvent at a time on the
    // port (a second fails, and a new mask ends the first); it is armed again
    // the moment one ends, before anything else, and stays armed across
    // calls, so that no change goes unseen between two waits (Wine keeps
    // none while no wait is armed).
    std::mutex line_lock;
    bool line_armed = false;
    DWORD line_events = 0;  // written by the system until the wait has ended
    // The levels the changes reported so far left, per line (CTS, DSR): an
    // event whose level is the one before was a whole pulse between two looks.
    bool level[2] = {false, false};
    std::int64_t reported_at[2] = {0, 0};  // the last change reported, per line
    std::optional<LineEdge> queued;         // a whole pulse's closing edge, not yet handed out
    bool queued_cts = false;
    // When a call last returned with the wait armed: a wait that ended long
    // after, with nobody waiting, cannot tell when its change came.
    std::chrono::steady_clock::time_point left_armed_at{};
    bool ever_waited = false;
    std::atomic<bool> closing{false};

    // WaitCommEvent wants manual-reset events; so do the others, reset
    // before each request.
    explicit Port(HANDLE port)
        : handle(port), read_event(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          write_event(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          line_event(CreateEventW(nullptr, TRUE, FALSE, nullptr))
    {
        read_request.hEvent = read_event.get();
        write_request.hEvent = write_event.get();
        line_request.hEvent = line_event.get();
    }
    bool ok() const { return handle && read_event && write_event && line_event; }
};

std::mutex& slots_lock = *new std::mutex;
std::shared_ptr<Port>* const slots = new std::shared_ptr<Port>[com_slot_count];
std::mutex& com_close_lock = *new std::mutex;

thread_local int last_error = 0;

// Returns failure with error kept for com_last_error.
int failed(DWORD error, int result)
{
    last_error = static_cast<int>(error);
    return result;
}

bool valid_slot(int slot)
{
    return slot >= 0 && slot < com_slot_count;
}

std::shared_ptr<Port> port_in(int slot)
{
    if (!valid_slot(slot))
        return nullptr;
    std::lock_guard lock(slots_lock);
    return slots[slot];
}

unsigned handle_number(const Port& port)
{
    return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(port.handle.get()));
}

// The system writes to a request's buffers until it ends, so one given up on
// is cancelled and still waited for. called_off: given up on here.
bool finish_request(HANDLE port, OVERLAPPED& request, DWORD timeout_ms, DWORD& done, bool& called_off)
{
    called_off = WaitForSingleObject(request.hEvent, timeout_ms) != WAIT_OBJECT_0;
    if (called_off)
        CancelIoEx(port, &request);
    return GetOverlappedResult(port, &request, &done, TRUE) != FALSE;
}

// Ends every call pending on a port taken out of its slot and returns when
// all have; the last reference, and so the handle, goes with it. Ended again
// and again: a call may start its request just after one ending.
void close_port(std::shared_ptr<Port> port)
{
    port->closing = true;
    // Out of its slot the port gains no users, so the count only falls.
    while (port.use_count() > 1) {
        // The empty mask ends a line wait where CancelIoEx does not (Wine).
        SetCommMask(port->handle.get(), 0);
        CancelIoEx(port->handle.get(), nullptr);
        Sleep(1);
    }
    // A line wait left armed by its last caller writes to the port until it
    // has ended.
    std::lock_guard lock(port->line_lock);
    if (!port->line_armed)
        return;
    SetCommMask(port->handle.get(), 0);
    CancelIoEx(port->handle.get(), &port->line_request);
    if (WaitForSingleObject(port->line_event.get(), 1000) != WAIT_OBJECT_0) {
        // A driver that ends nothing: the record is kept rather than freed under it.
        debug_trace("serial: a line wait did not end at close; its port is kept\n");
        new std::shared_ptr<Port>(port);
    }
}

}  // namespace

void com_init_events()
{
    for (int slot = 0; slot < com_slot_count; ++slot)
        com_close(slot);
}

int com_open(int slot, int port_number, int baud_rate, int byte_size, int stop_bits, int parity)
{
    if (!valid_slot(slot))
        return failed(0, 0);
    com_close(slot);
    const std::wstring name = L"\\\\.\\COM" + std::to_wstring(port_number);
    // Communication devices take no sharing. The open's error is taken at
    // once: any later successful call may clear it.
    const HANDLE opened = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OVERLAPPED, nullptr);
    const DWORD open_error = GetLastError();
    auto port = std::make_shared<Port>(opened);
    if (!port->handle)
        return failed(open_error, 0);
    if (!port->ok())
        return failed(GetLastError(), 0);
    const HANDLE h = port->handle.get();
    // Armed for the port's life: both lines, so that no change between two
    // waits goes unseen and no wait ends another by changing the mask.
    SetCommMask(h, EV_CTS | EV_DSR);
    SetupComm(h, 16384, 16384);
    PurgeComm(h, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
    // No read time-outs: a read waits until its count has come, and asks for
    // no more than is there or one byte (see com_read).
    COMMTIMEOUTS timeouts{};
    timeouts.WriteTotalTimeoutMultiplier = 150;
    timeouts.WriteTotalTimeoutConstant = 50;

    DCB line{};
    line.DCBlength = sizeof line;
    GetCommState(h, &line);
    line.fBinary = TRUE;
    line.fOutxCtsFlow = FALSE;
    line.fOutxDsrFlow = FALSE;
    line.fDtrControl = DTR_CONTROL_ENABLE;
    line.fDsrSensitivity = FALSE;
    line.fOutX = FALSE;
    line.fInX = FALSE;
    line.fNull = FALSE;
    line.fRtsControl = RTS_CONTROL_ENABLE;
    line.fAbortOnError = FALSE;
    line.BaudRate = static_cast<DWORD>(baud_rate);
    line.ByteSize = static_cast<BYTE>(byte_size);
    line.Parity = static_cast<BYTE>(parity);
    line.StopBits = static_cast<BYTE>(stop_bits);
    if (!SetCommTimeouts(h, &timeouts) || !SetCommState(h, &line))
        return failed(GetLastError(), 0);
    DWORD errors = 0;
    ClearCommError(h, &errors, nullptr);
    std::shared_ptr<Port> previous;
    {
        std::lock_guard lock(slots_lock);
        previous = std::exchange(slots[slot], port);
    }
    // Opened in the slot by another thread meanwhile.
    if (previous)
        close_port(std::move(previous));
    return 1;
}

void com_close(int slot)
{
    if (!valid_slot(slot))
        return;
    std::lock_guard close_lock(com_close_lock);
    std::shared_ptr<Port> port;
    {
        std::lock_guard lock(slots_lock);
        port = std::exchange(slots[slot], nullptr);
    }
    if (port)
        close_port(std::move(port));
}

int com_read(int slot, void* buffer, int count)
{
    const auto port = port_in(slot);
    if (!port)
        return failed(ERROR_INVALID_HANDLE, -1);
    const HANDLE handle = port->handle.get();
    if (count <= 0)
        return 0;
    // Asking for no more than is there, or for one byte, ends the read at the
    // first byte without time-outs, whose first-byte rule Wine 8 ignores.
    // Within a burst a read returns per arrival: the driver cannot end one at
    // a line's end without WaitCommEvent, which the line wait owns.
    COMSTAT status{};
    DWORD errors = 0;
    if (!ClearCommError(handle, &errors, &status)) {
        const DWORD error = GetLastError();
        debug_trace("read err=%d handle=0x%x\n", static_cast<int>(error), handle_number(*port));
        return failed(error, -1);
    }
    const DWORD wanted = status.cbInQue > 0 ? std::min(static_cast<DWORD>(count), status.cbInQue) : 1;
    DWORD done = 0;
    ResetEvent(port->read_request.hEvent);
    if (ReadFile(handle, buffer, wanted, &done, &port->read_request))
        return static_cast<int>(done);
    // Pending until a byte comes, com_close ends it or the device goes.
    if (GetLastError() == ERROR_IO_PENDING && GetOverlappedResult(handle, &port->read_request, &done, TRUE))
        return static_cast<int>(done);
    const DWORD error = GetLastError();
    debug_trace("read err=%d handle=0x%x\n", static_cast<int>(error), handle_number(*port));
    return failed(error, -1);
}

int com_last_error()
{
    return last_error;
}

bool com_error_means_removed(int error)
{
    switch (static_cast<DWORD>(error)) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_ACCESS_DENIED:
    case ERROR_BAD_COMMAND:
    case ERROR_OPERATION_ABORTED:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_GEN_FAILURE:
    case ERROR_NOT_READY:
    // Wine's, for the hang-up of a Unix device that went (it also maps the
    // device's EIO to ERROR_NOT_READY above, depending on timing).
    case ERROR_BROKEN_PIPE:
        return true;
    default:
        return false;
    }
}

int com_write(int slot, const void* buffer, int count)
{
    const auto port = port_in(slot);
    if (!port || count < 0)
        return 0;
    const HANDLE handle = port->handle.get();
    DWORD done = 0;
    ResetEvent(port->write_request.hEvent);
    if (!WriteFile(handle, buffer, static_cast<DWORD>(count), &done, &port->write_request)) {
        if (GetLastError() != ERROR_IO_PENDING)
            return 0;
        bool called_off = false;
        // The driver's write time-out ends it; INFINITE only for a driver that never does.
        if (!finish_request(handle, port->write_request, INFINITE, done, called_off))
            return 0;
    }
    // A write that timed out still succeeds, with fewer bytes.
    return done == static_cast<DWORD>(count) ? 1 : 0;
}

namespace {

// Within this of a change reported on a line, an event without a change of
// level is that change seen a second time: the level read after the wait
// was armed again already held it.
constexpr std::int64_t echo_100ns = 50 * 10000;

// What one ended wait says about a line: the changes since the last report,
// from the event and the level the last report left, not from the level
// alone (a pulse shorter than the time to look has ended by then). An event
// whose level is the one before is a whole pulse: both its edges, at the
// moment the wait ended. Returns how many edges were put in edges.
int take_changes(Port& port, int line, bool changed, bool level_now, std::int64_t ended_at, LineEdge edges[2])
{
    // A change without an event is told by the wait armed since.
    if (!changed)
        return 0;
    bool& known = port.level[line];
    if (level_now != known) {
        known = level_now;
        port.reported_at[line] = ended_at;
        edges[0] = LineEdge{ended_at, level_now};
        return 1;
    }
    if (ended_at - port.reported_at[line] < echo_100ns)
        return 0;
    port.reported_at[line] = ended_at;
    edges[0] = LineEdge{ended_at, !level_now};
    edges[1] = LineEdge{ended_at, level_now};
    return 2;
}

bool read_levels(HANDLE handle, bool levels[2])
{
    DWORD status = 0;
    if (!GetCommModemStatus(handle, &status))
        return false;
    levels[0] = (status & MS_CTS_ON) != 0;
    levels[1] = (status & MS_DSR_ON) != 0;
    return true;
}

// Arms the wait; ended at once, it is seen so at the next look.
bool arm_line_wait(Port& port)
{
    port.line_events = 0;
    ResetEvent(port.line_request.hEvent);
    if (!WaitCommEvent(port.handle.get(), &port.line_events, &port.line_request) &&
        GetLastError() != ERROR_IO_PENDING)
        return false;
    port.line_armed = true;
    return true;
}

int wait_line_edge(Port& port, bool cts, int timeout_ms, LineEdge* edge)
{
    const HANDLE handle = port.handle.get();
    const int line = cts ? 0 : 1;
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::milliseconds(std::max(timeout_ms, 0));
    // Never armed, or ended long ago with nobody waiting: the levels now
    // are the start, and a change that ended the wait has no moment.
    if (!port.ever_waited || (port.line_armed && start - port.left_armed_at > std::chrono::milliseconds(50) &&
                              WaitForSingleObject(port.line_request.hEvent, 0) == WAIT_OBJECT_0)) {
        if (port.line_armed) {
            DWORD done = 0;
            GetOverlappedResult(handle, &port.line_request, &done, FALSE);
            port.line_armed = false;
        }
        if (!read_levels(handle, port.level))
            return -1;
        port.ever_waited = true;
    }
    for (;;) {
        if (port.closing)
            return -1;
        if (port.queued) {
            const LineEdge queued = *port.queued;
            const bool for_us = port.queued_cts == cts;
            port.queued.reset();
            if (for_us) {
                if (edge != nullptr)
                    *edge = queued;
                return 1;
            }
        }
        if (!port.line_armed && !arm_line_wait(port))
            return -1;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Time running out leaves the wait armed for the next call.
        if (WaitForSingleObject(port.line_request.hEvent, static_cast<DWORD>(std::max<long long>(left.count(), 0))) !=
            WAIT_OBJECT_0) {
            port.left_armed_at = std::chrono::steady_clock::now();
            return 0;
        }
        // The PC clock the moment the wait was seen to end: nothing but the
        // check of the wait's own result comes between.
        const std::int64_t ended_at = system_clock_now_100ns();
        port.line_armed = false;
        DWORD done = 0;
        if (!GetOverlappedResult(handle, &port.line_request, &done, FALSE))
            return -1;
        // Ended without an event: the mask was emptied (com_close).
        const DWORD events = port.line_events;
        if ((events & (EV_CTS | EV_DSR)) == 0)
            return -1;
        // Armed again before the levels are read: a change after this is
        // the next wait's, one before it is in the levels.
        bool levels[2];
        if (!arm_line_wait(port) || !read_levels(handle, levels))
            return -1;
        LineEdge cts_edges[2];
        LineEdge dsr_edges[2];
        const int cts_count = take_changes(port, 0, (events & EV_CTS) != 0, levels[0], ended_at, cts_edges);
        const int dsr_count = take_changes(port, 1, (events & EV_DSR) != 0, levels[1], ended_at, dsr_edges);
        const int count = line == 0 ? cts_count : dsr_count;
        const LineEdge* edges = line == 0 ? cts_edges : dsr_edges;
        if (count > 0) {
            if (edge != nullptr)
                *edge = edges[0];
            if (count == 2) {
                port.queued = edges[1];
                port.queued_cts = cts;
            }
            port.left_armed_at = std::chrono::steady_clock::now();
            return 1;
        }
        // The other line's change, or a change seen a second time: waited
        // on until the time is up.
        if (std::chrono::steady_clock::now() >= deadline) {
            port.left_armed_at = std::chrono::steady_clock::now();
            return 0;
        }
    }
}

}  // namespace

int com_wait_line_change(int slot, int use_cts, int timeout_ms)
{
    return com_wait_line_edge(slot, use_cts, timeout_ms, nullptr);
}

int com_wait_line_edge(int slot, int use_cts, int timeout_ms, LineEdge* edge)
{
    const auto port = port_in(slot);
    if (!port)
        return -1;
    std::lock_guard lock(port->line_lock);
    return wait_line_edge(*port, use_cts != 0, timeout_ms, edge);
}

std::string com_port_device(int port_number)
{
    std::int16_t ports[com_max_ports];
    const int count = com_list_ports(ports);
    if (std::find(ports, ports + count, port_number) == ports + count)
        return std::string();
    return "COM" + std::to_string(port_number);
}

int com_list_ports(std::int16_t* ports)
{
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return 0;
    int count = 0;
    // Value names may be as long as the registry allows.
    static thread_local wchar_t name[16384];
    for (DWORD index = 0; count < com_max_ports; ++index) {
        wchar_t data[131] = {};
        DWORD name_size = sizeof name / sizeof name[0];
        DWORD data_size = sizeof data - sizeof data[0];
        const LSTATUS status = RegEnumValueW(key, index, name, &name_size, nullptr, nullptr,
                                             reinterpret_cast<BYTE*>(data), &data_size);
        // Too long to be a port name: skipped, and the listing goes on.
        if (status == ERROR_MORE_DATA)
            continue;
        if (status != ERROR_SUCCESS)
            break;
        // "COM" in any case, then the number.
        const auto upper = [](wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - 32) : c; };
        if (upper(data[0]) == L'C' && upper(data[1]) == L'O' && upper(data[2]) == L'M')
            ports[count++] = static_cast<std::int16_t>(std::wcstol(data + 3, nullptr, 10));
    }
    std::sort(ports, ports + count);
    if (RegCloseKey(key) != ERROR_SUCCESS)
        return 0;
    return count;
}

bool com_bind_port(int, const std::string&)
{
    // Windows names its ports itself.
    return false;
}
