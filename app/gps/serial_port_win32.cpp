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
    if (line_request.hEvent == nullptr)
        line_request.hEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
}

int com_open(int slot, int port_number, int baud_rate, int byte_size, int stop_bits, int parity)
{
    if (!valid_slot(slot))
        return 0;
    char name[32];
    std::snprintf(name, sizeof name, "\\\\.\\COM%d", port_number);
    HANDLE port = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
    if (port == INVALID_HANDLE_VALUE)
        return 0;
    slots[slot] = port;
    SetCommMask(port, EV_RXCHAR);
    SetupComm(port, 16384, 16384);
    PurgeComm(port, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = 50;
    timeouts.WriteTotalTimeoutMultiplier = 150;
    timeouts.WriteTotalTimeoutConstant = 50;
    SetCommTimeouts(port, &timeouts);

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
    if (!SetCommState(port, &line)) {
        com_close(slot);
        return 0;
    }
    DWORD errors = 0;
    ClearCommError(port, &errors, nullptr);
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
        // Ends the reads, writes and line waits pending in other threads.
        CancelIoEx(port, nullptr);
        CloseHandle(port);
    }
    LeaveCriticalSection(&com_close_lock);
}

int com_read(int slot, void* buffer, int count)
{
    const HANDLE port = slot_handle(slot);
    DWORD done = 0;
    ResetEvent(read_request.hEvent);
    if (ReadFile(port, buffer, static_cast<DWORD>(count), &done, &read_request))
        return static_cast<int>(done);
    const DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING) {
        debug_trace("read err=%d handle=0x%x\n", static_cast<int>(error),
                    static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(port)));
        return -1;
    }
    if (WaitForSingleObject(read_request.hEvent, INFINITE) != WAIT_OBJECT_0)
        return 0;
    if (!GetOverlappedResult(port, &read_request, &done, TRUE))
        return 0;
    return static_cast<int>(done);
}

int com_write(int slot, const void* buffer, int count)
{
    const HANDLE port = slot_handle(slot);
    DWORD done = 0;
    ResetEvent(write_request.hEvent);
    if (WriteFile(port, buffer, static_cast<DWORD>(count), &done, &write_request))
        return 1;
    if (GetLastError() != ERROR_IO_PENDING)
        return 0;
    if (WaitForSingleObject(write_request.hEvent, INFINITE) != WAIT_OBJECT_0)
        return 0;
    return GetOverlappedResult(port, &write_request, &done, FALSE) ? 1 : 0;
}

int com_wait_line_change(int slot, int use_cts, int timeout_ms)
{
    const HANDLE port = slot_handle(slot);
    SetCommMask(port, use_cts != 0 ? EV_CTS : EV_DSR);
    // Written by the system until the wait has ended, so it outlives it.
    DWORD events = 0;
    DWORD done = 0;
    int result;
    if (WaitCommEvent(port, &events, &line_request)) {
        result = 1;
    } else if (GetLastError() != ERROR_IO_PENDING) {
        result = -1;
    } else {
        switch (WaitForSingleObject(line_request.hEvent, static_cast<DWORD>(timeout_ms))) {
        case WAIT_OBJECT_0:
            result = GetOverlappedResult(port, &line_request, &done, TRUE) ? 1 : -1;
            break;
        case WAIT_TIMEOUT:
            result = 0;
            // A new mask ends the pending wait; it must be over before
            // `events` goes out of scope.
            SetCommMask(port, EV_RXCHAR);
            if (!GetOverlappedResult(port, &line_request, &done, TRUE) && GetLastError() == ERROR_IO_INCOMPLETE)
                CancelIoEx(port, &line_request);
            break;
        default:
            result = -1;
            break;
        }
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
    for (DWORD index = 0; count < com_max_ports; ++index) {
        char name[261];
        BYTE data[262] = {};
        DWORD name_size = 261;
        DWORD data_size = 261;
        if (RegEnumValueA(key, index, name, &name_size, nullptr, nullptr, data, &data_size) != ERROR_SUCCESS)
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
