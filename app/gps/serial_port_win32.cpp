// serial_port on Windows: overlapped I/O on "\\.\COMn", one request record
// per kind of operation, WaitCommEvent for the modem lines, and the port list
// from HARDWARE\DEVICEMAP\SERIALCOMM.
#include "gps/serial_port.h"

#include "core/debug_trace.h"

#include <windows.h>

#include <glib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// The slots are plain words: every operation but com_close reads them
// without the lock.
HANDLE volatile slots[com_slot_count] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};
OVERLAPPED read_request{};
OVERLAPPED write_request{};
OVERLAPPED line_request{};
CRITICAL_SECTION com_close_lock;

bool valid_slot(int slot)
{
    return slot >= 0 && slot < com_slot_count;
}

HANDLE slot_handle(int slot)
{
    return valid_slot(slot) ? slots[slot] : INVALID_HANDLE_VALUE;
}

// The driver ends an empty read after 50 ms; Wine 8 keeps it pending until
// the whole count has come, so past this the read is called off here.
constexpr DWORD read_give_up_ms = 100;

// The system writes to a request's buffers until it ends, so one given up on
// is cancelled and still waited for. called_off: given up on here.
bool finish_request(HANDLE port, OVERLAPPED& request, DWORD timeout_ms, DWORD& done, bool& called_off)
{
    called_off = WaitForSingleObject(request.hEvent, timeout_ms) != WAIT_OBJECT_0;
    if (called_off)
        CancelIoEx(port, &request);
    return GetOverlappedResult(port, &request, &done, TRUE) != FALSE;
}

}  // namespace

void com_init_events()
{
    static bool lock_made = false;
    if (!lock_made) {
        InitializeCriticalSection(&com_close_lock);
        lock_made = true;
    }
    for (HANDLE volatile& slot : slots)
        slot = INVALID_HANDLE_VALUE;
    read_request.Offset = read_request.OffsetHigh = 0;
    write_request.Offset = write_request.OffsetHigh = 0;
    if (read_request.hEvent == nullptr)
        read_request.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (write_request.hEvent == nullptr)
        write_request.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // WaitCommEvent wants a manual-reset event.
    if (line_request.hEvent == nullptr)
        line_request.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

int com_open(int slot, int port_number, int baud_rate, int byte_size, int stop_bits, int parity)
{
    if (!valid_slot(slot))
        return 0;
    char name[32];
    std::snprintf(name, sizeof name, "\\\\.\\COM%d", port_number);
    // Communication devices take no sharing.
    HANDLE port = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                              nullptr);
    if (port == INVALID_HANDLE_VALUE)
        return 0;
    SetCommMask(port, EV_RXCHAR);
    SetupComm(port, 16384, 16384);
    PurgeComm(port, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = 50;
    timeouts.WriteTotalTimeoutMultiplier = 150;
    timeouts.WriteTotalTimeoutConstant = 50;

    DCB line{};
    line.DCBlength = sizeof line;
    GetCommState(port, &line);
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
    if (!SetCommTimeouts(port, &timeouts) || !SetCommState(port, &line)) {
        CloseHandle(port);
        return 0;
    }
    DWORD errors = 0;
    ClearCommError(port, &errors, nullptr);
    slots[slot] = port;
    return 1;
}

void com_close(int slot)
{
    if (!valid_slot(slot))
        return;
    EnterCriticalSection(&com_close_lock);
    const HANDLE port = slots[slot];
    slots[slot] = INVALID_HANDLE_VALUE;
    if (port != INVALID_HANDLE_VALUE) {
        // Ends the reads, writes and line waits pending in other threads;
        // the empty mask ends a line wait where CancelIoEx does not (Wine).
        SetCommMask(port, 0);
        CancelIoEx(port, nullptr);
        CloseHandle(port);
    }
    LeaveCriticalSection(&com_close_lock);
}

int com_read(int slot, void* buffer, int count)
{
    const HANDLE port = slot_handle(slot);
    if (port == INVALID_HANDLE_VALUE)
        return -1;
    if (count <= 0)
        return 0;
    // Asking for no more than is there ends the read at once even where the
    // first-byte rule of the time-outs is not kept (Wine).
    COMSTAT status{};
    DWORD errors = 0;
    if (!ClearCommError(port, &errors, &status)) {
        debug_trace("read err=%d handle=0x%x\n", static_cast<int>(GetLastError()),
                    static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(port)));
        return -1;
    }
    const DWORD wanted = status.cbInQue > 0 ? std::min(static_cast<DWORD>(count), status.cbInQue) : 1;
    DWORD done = 0;
    ResetEvent(read_request.hEvent);
    if (ReadFile(port, buffer, wanted, &done, &read_request))
        return static_cast<int>(done);
    const DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING) {
        debug_trace("read err=%d handle=0x%x\n", static_cast<int>(error),
                    static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(port)));
        return -1;
    }
    bool called_off = false;
    if (finish_request(port, read_request, read_give_up_ms, done, called_off))
        return static_cast<int>(done);
    // Called off here it is an empty read; otherwise com_close ended it.
    return called_off && GetLastError() == ERROR_OPERATION_ABORTED ? 0 : -1;
}

int com_write(int slot, const void* buffer, int count)
{
    const HANDLE port = slot_handle(slot);
    if (port == INVALID_HANDLE_VALUE || count < 0)
        return 0;
    DWORD done = 0;
    ResetEvent(write_request.hEvent);
    if (!WriteFile(port, buffer, static_cast<DWORD>(count), &done, &write_request)) {
        if (GetLastError() != ERROR_IO_PENDING)
            return 0;
        bool called_off = false;
        // The driver's write time-out ends it; INFINITE only for a driver that never does.
        if (!finish_request(port, write_request, INFINITE, done, called_off))
            return 0;
    }
    // A write that timed out still succeeds, with fewer bytes.
    return done == static_cast<DWORD>(count) ? 1 : 0;
}

int com_wait_line_change(int slot, int use_cts, int timeout_ms)
{
    const HANDLE port = slot_handle(slot);
    if (port == INVALID_HANDLE_VALUE)
        return -1;
    const DWORD mask = use_cts != 0 ? EV_CTS : EV_DSR;
    if (!SetCommMask(port, mask))
        return -1;
    // Written by the system until the wait has ended, so it outlives it.
    DWORD events = 0;
    DWORD done = 0;
    int result;
    ResetEvent(line_request.hEvent);
    if (WaitCommEvent(port, &events, &line_request)) {
        result = 1;
    } else if (GetLastError() != ERROR_IO_PENDING) {
        result = -1;
    } else if (WaitForSingleObject(line_request.hEvent, static_cast<DWORD>(std::max(timeout_ms, 0))) ==
               WAIT_OBJECT_0) {
        // Ended without the line's event: com_close ended it.
        result = GetOverlappedResult(port, &line_request, &done, TRUE) && (events & mask) != 0 ? 1 : -1;
    } else {
        // A new mask ends the wait (Wine's ignores CancelIoEx); the cancel
        // is for a driver that ignores the mask.
        SetCommMask(port, EV_RXCHAR);
        bool called_off = false;
        const bool ok = finish_request(port, line_request, 1000, done, called_off);
        // A change that came just as the time ran out still counts.
        result = ok && (events & mask) != 0 ? 1 : 0;
    }
    SetCommMask(port, EV_RXCHAR);
    return result;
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
