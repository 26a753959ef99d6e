// ntp_shm: a named file mapping, where the NTP server for Windows looks.
#include "clock/ntp_shm.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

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
    char text[256] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text, sizeof text,
                   nullptr);
    std::string s = text;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
        s.pop_back();
    return s.empty() ? "error " + std::to_string(error) : s;
}

// Owner-only for units 0 and 1 (the creator and the system), everyone else
// from 2 up.
struct Security {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ~Security()
    {
        if (descriptor != nullptr)
            LocalFree(descriptor);
    }
};

// Whether the mapping's owner is this process's user.
bool owned_by_us(HANDLE mapping)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(mapping, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS)
        return false;
    bool same = false;
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        DWORD size = 0;
        GetTokenInformation(token, TokenOwner, nullptr, 0, &size);
        std::string buffer(size, '\0');
        if (size != 0 && GetTokenInformation(token, TokenOwner, buffer.data(), size, &size))
            same = EqualSid(owner, reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner) != 0;
        CloseHandle(token);
    }
    LocalFree(descriptor);
    return same;
}

}  // namespace

NtpSegmentOpened ntp_segment_open(int unit)
{
    NtpSegmentOpened opened;
    Security security;
    const char* sddl = unit <= 1 ? "D:P(A;;GA;;;OW)(A;;GA;;;SY)" : "D:P(A;;GA;;;WD)";
    ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &security.descriptor, nullptr);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, security.descriptor, FALSE};
    HANDLE mapping = nullptr;
    DWORD error = 0;
    // The global name needs the right to create global objects (a service
    // has it); a user's program falls back to its session's name.
    for (const char* prefix : {"Global\\NTP", "Local\\NTP"}) {
        const std::string name = prefix + std::to_string(unit);
        mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, 0, sizeof(ShmTime),
                                     name.c_str());
        error = GetLastError();
        if (mapping != nullptr)
            break;
    }
    if (mapping == nullptr) {
        opened.refusal = error == ERROR_ACCESS_DENIED ? "it belongs to another user" : error_text(error);
        return opened;
    }
    if (error == ERROR_ALREADY_EXISTS && !owned_by_us(mapping)) {
        CloseHandle(mapping);
        opened.refusal = "it belongs to another user";
        return opened;
    }
    void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0);
    if (view == nullptr) {
        opened.refusal = error_text(GetLastError());
        CloseHandle(mapping);
        return opened;
    }
    MEMORY_BASIC_INFORMATION region{};
    if (error == ERROR_ALREADY_EXISTS &&
        (VirtualQuery(view, &region, sizeof region) == 0 || region.RegionSize < sizeof(ShmTime))) {
        UnmapViewOfFile(view);
        CloseHandle(mapping);
        opened.refusal = "it is smaller than " + std::to_string(sizeof(ShmTime)) + " bytes";
        return opened;
    }
    opened.segment.reset(new NtpSegmentMap{mapping, static_cast<ShmTime*>(view)});
    return opened;
}

// A named mapping lives while a handle to it is open: ours keeps it the
// unit's, so it can be neither removed nor replaced.
NtpSegmentCheck ntp_segment_check(const NtpSegment&)
{
    return {};
}

// A service there runs as one account from its start.
void ntp_segment_trust_user(const std::string&) {}
