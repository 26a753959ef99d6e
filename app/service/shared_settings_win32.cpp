// shared_settings on Windows: whose changes the service would take.
#include "service/shared_settings_win32.h"

#include "core/wide_text_win32.h"

#include <aclapi.h>
#include <lm.h>
#include <sddl.h>

namespace {

// The rights that change a file, its folder's entries or who may.
constexpr ACCESS_MASK changing_rights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_DELETE_CHILD | DELETE |
                                        WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED;

// A user account in the local Administrators group, as one who set the
// folder up under their own name is.
bool administrator_user(PSID sid)
{
    // Looks the account up by SID and goes on only for a plain user account, so groups, aliases
    // and well-known accounts give false here. A name or domain longer than 256 characters makes
    // the lookup fail, which also gives false.
    wchar_t name[256];
    wchar_t domain[256];
    DWORD name_size = 256;
    DWORD domain_size = 256;
    SID_NAME_USE use;
    if (!LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use) || use != SidTypeUser)
        return false;
    BYTE administrators[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof administrators;
    wchar_t group[256];
    wchar_t group_domain[256];
    DWORD group_size = 256;
    DWORD group_domain_size = 256;
    // Looks up the built-in Administrators group by its well-known SID to get the name this system
    // gives it, because NetUserGetLocalGroups reports groups by that name.
    if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size) ||
        !LookupAccountSidW(nullptr, administrators, group, &group_size, group_domain, &group_domain_size, &use))
        return false;
    const std::wstring account = std::wstring(domain) + L"\\" + name;
    LOCALGROUP_USERS_INFO_0* groups = nullptr;
    DWORD read = 0;
    DWORD total = 0;
    // LG_INCLUDE_INDIRECT also counts membership through other groups, so a user placed in
    // Administrators by way of another group still matches. Any failure of the call gives false.
    if (NetUserGetLocalGroups(nullptr, account.c_str(), 0, LG_INCLUDE_INDIRECT, reinterpret_cast<BYTE**>(&groups),
                              MAX_PREFERRED_LENGTH, &read, &total) != NERR_Success)
        return false;
    bool found = false;
    for (DWORD i = 0; i < read && !found; ++i)
        found = lstrcmpiW(groups[i].lgrui0_name, group) == 0;
    NetApiBufferFree(groups);
    return found;
}

// Gives true for LocalSystem, the built-in Administrators group, LocalService, the one service SID
// compared as text below, or an administrator user. These are the only accounts others_may_change
// lets hold changing rights.
bool trusted(PSID sid)
{
    for (const WELL_KNOWN_SID_TYPE type : {WinLocalSystemSid, WinBuiltinAdministratorsSid, WinLocalServiceSid})
        if (IsWellKnownSid(sid, type))
            return true;
    LPWSTR text = nullptr;
    // A SID that cannot be turned into text skips the comparison and is judged by
    // administrator_user alone.
    if (ConvertSidToStringSidW(sid, &text)) {
        const bool installer =
            lstrcmpW(text, L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464") == 0;
        LocalFree(text);
        if (installer)
            return true;
    }
    return administrator_user(sid);
}

}  // namespace

std::string account_name(PSID sid)
{
    wchar_t name[256];
    wchar_t domain[256];
    DWORD name_size = 256;
    DWORD domain_size = 256;
    SID_NAME_USE use;
    // After a successful lookup domain_size holds the domain's length, so an account with an empty
    // domain is given as its bare name.
    if (LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use))
        return to_utf8(domain_size > 0 ? std::wstring(domain) + L"\\" + name : std::wstring(name));
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text))
        return "(unknown account)";
    const std::string result = to_utf8(text);
    LocalFree(text);
    return result;
}


std::string corvanta_folder_in(REFKNOWNFOLDERID folder, HANDLE token)
{
    PWSTR path = nullptr;
    std::string found;
    // With a token, the folder is resolved for that token's user. The returned buffer is freed
    // whether or not the call succeeded, and a failure leaves the result empty.
    if (SUCCEEDED(SHGetKnownFolderPath(folder, 0, token, &path)))
        found = to_utf8(path) + "\\Corvanta";
    CoTaskMemFree(path);
    return found;
}

// Returns at the first finding, checked in this order: the owner, the presence of an access list,
// then each entry in list order. An empty string means no account outside those trusted() accepts
// holds any of changing_rights.
std::string others_may_change(PSECURITY_DESCRIPTOR descriptor)
{
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (!GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) || owner == nullptr)
        return "it has no owner";
    // An owner may always rewrite the access list.
    if (!trusted(owner))
        return "it belongs to " + account_name(owner);
    BOOL present = FALSE;
    PACL list = nullptr;
    // A descriptor without an access list grants every access to everyone, so it is reported
    // instead of read.
    if (!GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted) || !present || list == nullptr)
        return "it has no access list: anyone may change it";
    for (DWORD i = 0; i < list->AceCount; ++i) {
        ACE_HEADER* header = nullptr;
        if (!GetAce(list, i, reinterpret_cast<void**>(&header)))
            return "its access list cannot be read";
        // Entries only passed on to what is made inside apply here to no one.
        if ((header->AceFlags & INHERIT_ONLY_ACE) != 0 || header->AceType == ACCESS_DENIED_ACE_TYPE ||
            header->AceType == ACCESS_DENIED_CALLBACK_ACE_TYPE)
            continue;
        // Object, audit and other entry kinds are refused outright, so they are never read with
        // the wrong layout.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE)
            return "its access list has an entry of a kind the service does not read";
        // The callback allowed entry begins with the same header, mask and SidStart as
        // ACCESS_ALLOWED_ACE, so one cast reads both kinds. The SID is stored in place, starting
        // at SidStart.
        const auto* allowed = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header);
        PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        if ((allowed->Mask & changing_rights) != 0 && !trusted(sid))
            return account_name(sid) + " may change it";
    }
    return {};
}

std::string others_may_change(const std::string& path)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // Only the owner and the access list are asked for. The descriptor the call hands back is
    // freed with LocalFree once it has been checked.
    const DWORD error = GetNamedSecurityInfoW(to_wide(path).c_str(), SE_FILE_OBJECT,
                                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                              nullptr, nullptr, &descriptor);
    if (error != ERROR_SUCCESS)
        return "its access list cannot be read (error " + std::to_string(error) + ")";
    std::string result = others_may_change(descriptor);
    LocalFree(descriptor);
    return result;
}
