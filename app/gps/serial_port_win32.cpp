// serial_port on Windows: overlapped I/O on "\\.\COMn", one request record
// per port and kind of operation, WaitCommEvent for the modem lines (each
// edge stamped with the precise PC clock), and the port list from
// HARDWARE\DEVICEMAP\SERIALCOMM.
#include "gps/serial_port.h"

#include "core/debug_trace.h"

#include <windows.h>

#include <glib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace {

// A handle (or event) owned alone, closed with it.
class UniqueHandle {
public:
    explicit UniqueHandle(HANDLE h = nullptr) : h_(h) {}
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle()
    {
        if (h_ != nullptr && h_ != INVALID_HANDLE_VALUE)
            CloseHandle(h_);
    }
    HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE h_;
};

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

    // WaitCommEvent wants manual-reset events; so do the others, reset
    // before each request.
    explicit Port(HANDLE port)
        : handle(port), read_event(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
          write_event(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
          line_event(CreateEventA(nullptr, TRUE, FALSE, nullptr))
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

// The PC clock, UTC in 100-ns units since 1601, to the system's best
// resolution (GetSystemTimeAsFileTime moves only at the timer tick).
std::int64_t precise_now_100ns()
{
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
}

// Ends every call pending on a port taken out of its slot and returns when
// all have; the last reference, and so the handle, goes with it. Ended again
// and again: a call may start its request just after one ending.
void close_port(std::shared_ptr<Port> port)
{
    // Out of its slot the port gains no users, so the count only falls.
    while (port.use_count() > 1) {
        // The empty mask ends a line wait where CancelIoEx does not (Wine).
        SetCommMask(port->handle.get(), 0);
        CancelIoEx(port->handle.get(), nullptr);
        Sleep(1);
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
    char name[32];
    std::snprintf(name, sizeof name, "\\\\.\\COM%d", port_number);
    // Communication devices take no sharing.
    auto port = std::make_shared<Port>(
        CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
    if (!port->ok())
        return failed(GetLastError(), 0);
    const HANDLE h = port->handle.get();
    SetCommMask(h, EV_RXCHAR);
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

int com_wait_line_change(int slot, int use_cts, int timeout_ms)
{
    return com_wait_line_edge(slot, use_cts, timeout_ms, nullptr);
}

int com_wait_line_edge(int slot, int use_cts, int timeout_ms, LineEdge* edge)
{
    const auto port = port_in(slot);
    if (!port)
        return -1;
    const HANDLE handle = port->handle.get();
    const DWORD mask = use_cts != 0 ? EV_CTS : EV_DSR;
    if (!SetCommMask(handle, mask))
        return -1;
    // Written by the system until the wait has ended, so it outlives it.
    DWORD events = 0;
    DWORD done = 0;
    int result;
    // The PC clock the moment the wait was seen to end: nothing but the
    // check of the wait's own result comes between.
    std::int64_t ended_at = 0;
    ResetEvent(port->line_request.hEvent);
    if (WaitCommEvent(handle, &events, &port->line_request)) {
        ended_at = precise_now_100ns();
        result = 1;
    } else if (GetLastError() != ERROR_IO_PENDING) {
        result = -1;
    } else if (WaitForSingleObject(port->line_request.hEvent, static_cast<DWORD>(std::max(timeout_ms, 0))) ==
               WAIT_OBJECT_0) {
        ended_at = precise_now_100ns();
        // Ended without the line's event: com_close ended it.
        result = GetOverlappedResult(handle, &port->line_request, &done, TRUE) && (events & mask) != 0 ? 1 : -1;
    } else {
        // A new mask ends the wait (Wine's ignores CancelIoEx); the cancel
        // is for a driver that ignores the mask.
        SetCommMask(handle, EV_RXCHAR);
        bool called_off = false;
        const bool ok = finish_request(handle, port->line_request, 1000, done, called_off);
        ended_at = precise_now_100ns();
        // A change that came just as the time ran out still counts.
        result = ok && (events & mask) != 0 ? 1 : 0;
    }
    if (result == 1 && edge != nullptr) {
        // The level now, read after the edge: a pulse shorter than the time
        // from the edge to here reads as its end's level.
        DWORD status = 0;
        if (GetCommModemStatus(handle, &status))
            *edge = LineEdge{ended_at, (status & (use_cts != 0 ? MS_CTS_ON : MS_DSR_ON)) != 0};
        else
            result = -1;
    }
    SetCommMask(handle, EV_RXCHAR);
    return result;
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
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return 0;
    int count = 0;
    // Value names may be as long as the registry allows.
    char name[16384];
    for (DWORD index = 0; count < com_max_ports; ++index) {
        BYTE data[262] = {};
        DWORD name_size = sizeof name;
        DWORD data_size = 261;
        const LSTATUS status = RegEnumValueA(key, index, name, &name_size, nullptr, nullptr, data, &data_size);
        // Too long to be a port name: skipped, and the listing goes on.
        if (status == ERROR_MORE_DATA)
            continue;
        if (status != ERROR_SUCCESS)
            break;
        const char* text = reinterpret_cast<const char*>(data);
        // Only ASCII letters lower-case to "com", so an ASCII comparison is the same.
        if (g_ascii_strncasecmp(text, "COm", 3) == 0)
            ports[count++] = static_cast<std::int16_t>(std::atoi(text + 3));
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
