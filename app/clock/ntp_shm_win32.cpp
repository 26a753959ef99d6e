// ntp_shm: a named file mapping in the global namespace, where the NTP
// server for Windows (a service, in another session) looks.
#include "clock/ntp_shm.h"

#include <windows.h>

#include <sddl.h>

#include <glib.h>

struct NtpSegmentMap {
    HANDLE mapping;
    ShmTime* time;
};

void ntp_segment_unmap(NtpSegmentMap* map)
{
    if (map == nullptr)
        return;
    UnmapViewOfFile(map->time);
    CloseHandle(map->mapping);
    delete map;
}

ShmTime& ntp_segment_time(const NtpSegment& segment)
{
    return *segment->time;
}

namespace {

std::string error_text(DWORD error)
{
    wchar_t text[256] = {};
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                   sizeof text / sizeof text[0], nullptr);
    gchar* utf8 = g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(text), -1, nullptr, nullptr, nullptr);
    std::string s = utf8 != nullptr ? utf8 : "";
    g_free(utf8);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.'))
        s.pop_back();
    return s.empty() ? "error " + std::to_string(error) : s + " (error " + std::to_string(error) + ")";
}

struct Security {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ~Security()
    {
        if (descriptor != nullptr)
            LocalFree(descriptor);
    }
};

// Units 0 and 1: the creator, the system and the administrators, and the
// accounts services run as, which the server's reading (it clears the
// valid flag) needs to write as well; from 2 up everyone, as servers expect.
const wchar_t* descriptor_text(int unit)
{
    return unit <= 1 ? L"D:P(A;;GA;;;OW)(A;;GA;;;SY)(A;;GA;;;BA)(A;;GRGW;;;SU)(A;;GRGW;;;LS)(A;;GRGW;;;NS)"
                     : L"D:P(A;;GA;;;WD)";
}

// A view of the whole record, or the reason there is none.
NtpSegmentOpened map_whole(HANDLE mapping)
{
    NtpSegmentOpened opened;
    void* view = MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0);
    if (view == nullptr) {
        opened.refusal = error_text(GetLastError());
        CloseHandle(mapping);
        return opened;
    }
    MEMORY_BASIC_INFORMATION region{};
    if (VirtualQuery(view, &region, sizeof region) == 0 || region.RegionSize < sizeof(ShmTime)) {
        UnmapViewOfFile(view);
        CloseHandle(mapping);
        opened.refusal = "it is smaller than " + std::to_string(sizeof(ShmTime)) + " bytes";
        return opened;
    }
    opened.segment.reset(new NtpSegmentMap{mapping, static_cast<ShmTime*>(view)});
    return opened;
}

}  // namespace

// Only the global name reaches a server running as a service: a mapping of
// the session's own name would be written for nobody, so there is none.
NtpSegmentOpened ntp_segment_open(int unit)
{
    const std::wstring name = L"Global\\NTP" + std::to_wstring(unit);
    // The server's own, made before: used as it is, its access list being
    // the server's choice.
    if (HANDLE mapping = OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, name.c_str()))
        return map_whole(mapping);
    const DWORD open_error = GetLastError();
    if (open_error == ERROR_ACCESS_DENIED) {
        NtpSegmentOpened opened;
        opened.refusal = "the server's Global\\NTP" + std::to_string(unit) + " does not let this user write to it";
        return opened;
    }
    Security security;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(descriptor_text(unit), SDDL_REVISION_1,
                                                              &security.descriptor, nullptr)) {
        NtpSegmentOpened opened;
        opened.refusal = error_text(GetLastError());
        return opened;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, security.descriptor, FALSE};
    HANDLE mapping =
        CreateFileMappingW(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, 0, sizeof(ShmTime), name.c_str());
    const DWORD error = GetLastError();
    if (mapping == nullptr) {
        NtpSegmentOpened opened;
        if (error == ERROR_ACCESS_DENIED)
            opened.refusal = "no server could read it: making Global\\NTP" + std::to_string(unit) +
                             " needs the right to create global objects (run Corvanta as a service or an "
                             "administrator)";
        else
            opened.refusal = "Global\\NTP" + std::to_string(unit) + " cannot be made: " + error_text(error);
        return opened;
    }
    // Made by the server in between: its size decides, as above.
    return map_whole(mapping);
}

// A named mapping lives while a handle to it is open: ours keeps it the
// unit's, so it can be neither removed nor replaced.
NtpSegmentCheck ntp_segment_check(const NtpSegment&)
{
    return {};
}

// A service there runs as one account from its start.
void ntp_segment_trust_user(const std::string&) {}
