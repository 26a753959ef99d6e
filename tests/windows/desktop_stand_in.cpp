// The desktop's side of an elevated program's starts, as processes of their
// own:
//   desktop_stand_in shell          a shell: its window is the shell window
//                                   until the process is ended
//   desktop_stand_in closed-shell   the same, its process closed to every
//                                   other (no one can take its token)
//   desktop_stand_in handler FILE URL
//                                   a URL's handler: appends "elevated=0|1 URL"
//                                   to FILE, from its own token
#include <windows.h>
#include <aclapi.h>

#include <cstdio>
#include <string>

// In user32 since Windows NT 4; the SDK's headers leave it out.
extern "C" __declspec(dllimport) BOOL WINAPI SetShellWindow(HWND window);

namespace {

bool own_token_elevated()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return true;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    const BOOL read = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
    CloseHandle(token);
    return !read || elevation.TokenIsElevated != 0;
}

int be_shell(bool closed)
{
    if (closed) {
        ACL empty{};
        InitializeAcl(&empty, sizeof empty, ACL_REVISION);
        if (SetSecurityInfo(GetCurrentProcess(), SE_KERNEL_OBJECT,
                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr, &empty,
                            nullptr) != ERROR_SUCCESS)
            return 2;
    }
    HWND window = CreateWindowExW(0, L"STATIC", L"stand-in shell", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                                  nullptr);
    if (window == nullptr || !SetShellWindow(window))
        return 3;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0)
        DispatchMessageW(&message);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "shell" || mode == "closed-shell")
        return be_shell(mode == "closed-shell");
    if (mode == "handler" && argc == 4) {
        FILE* out = std::fopen(argv[2], "ab");
        if (out == nullptr)
            return 2;
        std::fprintf(out, "elevated=%d %s\n", own_token_elevated() ? 1 : 0, argv[3]);
        std::fclose(out);
        return 0;
    }
    return 1;
}
