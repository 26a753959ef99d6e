// wizard: QuorvelInstaller2's frame dialog and its pages, one visible at a time.
#include "wizard.h"

#include "free_space.h"
#include "install_log.h"
#include "installation.h"
#include "registration.h"
#include "running_copy.h"
#include "settings_handover.h"
#include "translation.h"
#include "win_handles.h"
#include "wizard_texts.h"

#include "core/wide_text_win32.h"

#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Appended to the Program Files folder to form the default destination, and typed into the Start
// Menu folder box.
constexpr const char* default_folder_name = "Corvanta";
// Each image in the side picture list is cut to this size, and paint_page draws only image 0.
constexpr int side_width = 140;
constexpr int side_height = 223;

// Set when the Destination page initialises and cleared when it is destroyed. update_free_space
// falls back to it when given null, and the By default button restores it.
std::string default_folder;  // owned by the Destination page

// One headline font and one side picture for each of the Welcome and the Finish page.
struct PagePicture {
    // Both handles are null until make_page_picture runs and again after free_page_picture, which
    // checks each one before releasing it.
    HFONT font = nullptr;
    HIMAGELIST side = nullptr;
};
// Each is filled on its page's WM_INITDIALOG and released on that page's WM_DESTROY.
PagePicture welcome_picture;
PagePicture finish_picture;

void make_page_picture(HWND page, PagePicture& picture)
{
    HDC dc = GetDC(page);
    // A negative height asks for a character height of 16 points in device pixels; at 96 pixels
    // per inch that is -round(16*96/72) = -21.
    const int height = -static_cast<int>(std::lround(16.0 * GetDeviceCaps(dc, LOGPIXELSY) / 72.0));
    ReleaseDC(page, dc);
    picture.font = CreateFontW(height, 0, 0, 0, 400, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_STROKE_PRECIS,
                               CLIP_STROKE_PRECIS, ANTIALIASED_QUALITY, 0, L"Super font");
    // White in the bitmap is masked out, so ILD_TRANSPARENT leaves the page background visible. If
    // the bitmap fails to load, the list stays empty.
    picture.side = ImageList_Create(side_width, side_height, ILC_COLOR24 | ILC_MASK, 1, 0);
    if (HBITMAP bitmap = LoadBitmapW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(131))) {
        ImageList_AddMasked(picture.side, bitmap, RGB(255, 255, 255));
        DeleteObject(bitmap);
    }
}

void free_page_picture(PagePicture& picture)
{
    if (picture.font != nullptr)
        DeleteObject(picture.font);
    if (picture.side != nullptr)
        ImageList_Destroy(picture.side);
    // Resets both handles to null so that a second call releases nothing twice.
    picture = {};
}

void paint_page(HWND page, const PagePicture& picture, const char* headline)
{
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(page, &paint);
    char text[512];
    // The headline gets a space and "1.0" appended, and snprintf truncates the result at 511
    // bytes.
    std::snprintf(text, sizeof text, "%s %s", headline, "1.0");
    RECT area;
    GetClientRect(page, &area);
    // The text is centred in the client area less 135 pixels on the left and 10 on top, beside the
    // side picture drawn at the origin.
    area.left += 135;
    area.top += 10;
    HGDIOBJ old_font = SelectObject(dc, picture.font);
    SetBkMode(dc, TRANSPARENT);
    DrawTextW(dc, to_wide(text).c_str(), -1, &area, DT_CENTER);
    // The previous font goes back into the device context before EndPaint releases it.
    SelectObject(dc, old_font);
    ImageList_Draw(picture.side, 0, dc, 0, 0, ILD_TRANSPARENT);
    EndPaint(page, &paint);
}

HWND page(PageIndex index)
{
    // Indexes by creation order; the handle is null until that page's dialog exists.
    return wizard().pages[index];
}

int page_code_index(int code)
{
    // Maps a page code to its index in WizardState::pages. Any other code gives -1, which go_page
    // treats as keeping the current page window.
    switch (code) {
    case page_welcome: return welcome;
    case page_license: return license;
    case page_destination: return destination;
    case page_start_menu: return start_menu;
    case page_ready: return ready;
    case page_installing: return installing;
    case page_finish: return finish;
    default: return -1;
    }
}

// ---- Welcome page

INT_PTR CALLBACK welcome_page_proc(HWND window, UINT message, WPARAM wparam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        // The first page: the language is chosen before any other page exists.
        wizard().pages[welcome] = window;
        // The language list must be filled before apply_language reads its selection.
        choose_language(window);
        apply_language(window);
        make_page_picture(window, welcome_picture);
        return TRUE;
    case WM_PAINT:
        paint_page(window, welcome_picture, translate("Welcome to the setup wizard\n for Corvanta"));
        return TRUE;
    case WM_COMMAND:
        // Only a selection change in the language list reapplies the texts; other commands just
        // return TRUE.
        if (LOWORD(wparam) == 1003 && HIWORD(wparam) == CBN_SELCHANGE)
            apply_language(window);
        return TRUE;
    case WM_DESTROY:
        free_page_picture(welcome_picture);
        return TRUE;
    }
    return FALSE;
}

// ---- License Agreement page

INT_PTR CALLBACK license_page_proc(HWND, UINT message, WPARAM, LPARAM)
{
    // Handles only dialog initialisation; apply_texts sets the licence text.
    return message == WM_INITDIALOG;
}

// ---- Destination page

std::string read_program_files_folder()
{
    wchar_t folder[299] = L"";
    // Size in bytes, one character short of the buffer, so the zero-filled last character remains
    // a terminator even if the stored value has none; 299 characters give 596 bytes.
    DWORD size = sizeof folder - sizeof(wchar_t);
    HKEY key;
    bool read = false;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", 0, KEY_READ, &key) ==
        ERROR_SUCCESS) {
        DWORD type = 0;
        read = RegQueryValueExW(key, L"ProgramFilesDir", nullptr, &type, reinterpret_cast<BYTE*>(folder), &size) ==
                   ERROR_SUCCESS &&
               (type == REG_SZ || type == REG_EXPAND_SZ);
        RegCloseKey(key);
    }
    // The length is bounded by the bytes actually read, converted to characters. On any failure
    // the result is "C:\".
    return read ? to_utf8(std::wstring(folder, wcsnlen(folder, size / sizeof(wchar_t)))) : "C:\\";
}

INT_PTR CALLBACK destination_page_proc(HWND window, UINT message, WPARAM wparam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG: {
        // Stored before update_free_space runs, because that function writes to page(destination).
        wizard().pages[destination] = window;
        default_folder = with_backslash(read_program_files_folder()) + default_folder_name;
        // Caps the edit at 259 characters, the same bound control_text uses when reading it back.
        SendDlgItemMessageW(window, 1024, EM_LIMITTEXT, 259, 0);
        set_text(window, 1024, default_folder.c_str());
        // When the drive's free space cannot be read, the line shows zero in translated kilobytes
        // instead.
        if (!update_free_space(default_folder.c_str())) {
            char line[64];
            std::snprintf(line, sizeof line, "0 %s.", translate("Kb"));
            set_text(window, 1012, line);
        }
        return TRUE;
    }
    case WM_COMMAND:
        switch (LOWORD(wparam)) {
        case 1024:
            // Change notices that arrive before the page is stored are ignored; after that, each
            // edit recomputes the free space for the drive of the typed path.
            if (HIWORD(wparam) == EN_CHANGE && wizard().pages[destination] != nullptr)
                update_free_space(control_text(window, 1024, 259).c_str());
            break;
        case 1008:
            // set_text makes the edit send EN_CHANGE, so restoring the default also refreshes the
            // free space.
            set_text(window, 1024, default_folder.c_str());
            break;
        case 1021: {
            const std::wstring title = to_wide(translate("Select directory for installing"));
            BROWSEINFOW browse{};
            browse.hwndOwner = window;
            browse.lpszTitle = title.c_str();
            browse.ulFlags = BIF_DONTGOBELOWDOMAIN;
            if (LPITEMIDLIST chosen = SHBrowseForFolderW(&browse)) {
                wchar_t path[MAX_PATH];
                // Writing the chosen path into the edit likewise refreshes the free space; a
                // choice with no file-system path leaves the edit unchanged. The ID list is freed
                // in both cases.
                if (SHGetPathFromIDListW(chosen, path))
                    SetDlgItemTextW(window, 1024, path);
                CoTaskMemFree(chosen);
            }
            break;
        }
        }
        return TRUE;
    case WM_DESTROY:
        // Emptied so that a later update_free_space(nullptr) returns false.
        default_folder.clear();
        default_folder.shrink_to_fit();
        return TRUE;
    }
    return FALSE;
}

// ---- Start Menu page

void list_subfolders(HWND list, const char* shell_value, bool skip_prefixed)
{
    std::string folder;
    // An unknown shell folder falls back to listing C:\.
    if (!get_shell_folder(shell_value, folder))
        folder = "C:\\";
    const std::wstring pattern = to_wide(with_backslash(folder) + '*');
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW(pattern.c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        // Only directories are listed, without the . and .. entries.
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || std::wcscmp(entry.cFileName, L".") == 0 ||
            std::wcscmp(entry.cFileName, L"..") == 0)
            continue;
        // CB_FINDSTRING matches case-insensitively on a prefix, searching from the start of the
        // list. A common folder is therefore skipped when any existing entry begins with its name,
        // while the first call adds every per-user folder.
        if (skip_prefixed &&
            SendMessageW(list, CB_FINDSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(entry.cFileName)) !=
                CB_ERR)
            continue;
        SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry.cFileName));
    } while (FindNextFileW(search, &entry));
    FindClose(search);
}

INT_PTR CALLBACK start_menu_page_proc(HWND window, UINT message, WPARAM wparam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG: {
        // All three options start checked. On non-NT systems the two scope buttons are disabled
        // and stay so, because the click handler re-enables them only on NT.
        CheckDlgButton(window, 1023, BST_CHECKED);
        CheckDlgButton(window, 1009, BST_CHECKED);
        CheckDlgButton(window, 1014, BST_CHECKED);
        if (!is_nt_family()) {
            EnableWindow(GetDlgItem(window, 1014), FALSE);
            EnableWindow(GetDlgItem(window, 1015), FALSE);
        }
        HWND list = GetDlgItem(window, 1025);
        list_subfolders(list, "Programs", false);
        list_subfolders(list, "Common Programs", true);
        // Clears any selection so that the edit text set below shows the default folder name.
        SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
        // Matches the 299-character bound the Ready page passes to control_text.
        SendMessageW(list, CB_LIMITTEXT, 299, 0);
        SetWindowTextW(list, to_wide(default_folder_name).c_str());
        return TRUE;
    }
    case WM_COMMAND:
        // Unchecking the Start Menu option disables the folder box and, on NT, the scope buttons;
        // checking it enables them again.
        if (LOWORD(wparam) == 1023 && HIWORD(wparam) == BN_CLICKED) {
            const BOOL on = is_checked(window, 1023);
            if (is_nt_family()) {
                EnableWindow(GetDlgItem(window, 1014), on);
                EnableWindow(GetDlgItem(window, 1015), on);
            }
            EnableWindow(GetDlgItem(window, 1025), on);
        }
        return TRUE;
    }
    return FALSE;
}

// ---- Ready page

INT_PTR CALLBACK ready_page_proc(HWND window, UINT message, WPARAM, LPARAM)
{
    // Nothing is prepared at creation. The summary is rebuilt on each activation by go_page, so
    // changes made after going Back appear.
    if (message == WM_INITDIALOG)
        return TRUE;
    if (message != WM_WIZARD_ACTIVATE)
        return FALSE;
    HWND menu = page(start_menu);
    std::string summary;
    // Each section is formatted into this 1024-byte block, which truncates a longer one, and then
    // appended to summary.
    char block[1024];
    std::snprintf(block, sizeof block, "%s:\r\n%s\r\n", translate("Destination Directory"),
                  control_text(page(destination), 1024, 259).c_str());
    summary += block;
    if (is_checked(menu, 1023)) {
        const std::string folder = control_text(menu, 1025, 299);
        // The user scope is shown only on NT, where a checked 1015 reads as all users.
        if (is_nt_family())
            std::snprintf(block, sizeof block, "\r\n%s (%s): %s\r\n", translate("Start Menu Folder"),
                          translate(is_checked(menu, 1015) ? "For all users" : "For current user"), folder.c_str());
        else
            std::snprintf(block, sizeof block, "\r\n%s: %s\r\n", translate("Start Menu Folder"), folder.c_str());
        summary += block;
    }
    if (is_checked(menu, 1009)) {
        std::snprintf(block, sizeof block, "\r\n%s: %s.\r\n", translate("Additional tasks"),
                      translate("Create a desktop icon"));
        summary += block;
    }
    set_text(window, 1012, summary.c_str());
    return TRUE;
}

// ---- Finish page

const char* finish_headline()
{
    // Uses the same status mapping as the Finish page's activation; the initial -1 gives the
    // not-complete headline.
    switch (wizard().install_status) {
    case 0: return translate("Install complete.");
    case 1: return translate("Install interrupt.");
    default: return translate("Install is not complete.");
    }
}

INT_PTR CALLBACK finish_page_proc(HWND window, UINT message, WPARAM, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        make_page_picture(window, finish_picture);
        // 1022 starts unchecked and disabled; only status 0 with previous_settings set enables it.
        CheckDlgButton(window, 1022, BST_UNCHECKED);
        EnableWindow(GetDlgItem(window, 1022), FALSE);
        CheckDlgButton(window, 1021, BST_CHECKED);
        CheckDlgButton(window, 1020, BST_CHECKED);
        return TRUE;
    case WM_WIZARD_ACTIVATE: {
        const int status = wizard().install_status;
        // Status 0 keeps the texts set by apply_texts. Status 1 disables all three options and
        // shows the interrupted texts. Any other value disables two options and shows the failure
        // text, with failure_reason on its own line when present.
        if (status == 0) {
            if (wizard().previous_settings)
                EnableWindow(GetDlgItem(window, 1022), TRUE);
        } else if (status == 1) {
            for (int id : {1022, 1021, 1020})
                EnableWindow(GetDlgItem(window, id), FALSE);
            set_text(window, 1011,
                          translate("The wizard was interrupted before Corvanta could be completely installed."));
            set_text(window, 1010,
                          translate("To install Corvanta at a later time, please run the installation again."));
        } else {
            EnableWindow(GetDlgItem(window, 1022), FALSE);
            EnableWindow(GetDlgItem(window, 1020), FALSE);
            const std::string& reason = wizard().failure_reason;
            set_text(window, 1011,
                     std::string(translate("Corvanta was not completely installed.")) + (reason.empty() ? "" : "\r\n") +
                         reason);
            set_text(window, 1010, translate("Click Finish to exit Setup."));
        }
        return TRUE;
    }
    case WM_PAINT:
        paint_page(window, finish_picture, finish_headline());
        return TRUE;
    case WM_WIZARD_FINISH:
        // Sent by frame_command when the Cancel button, relabelled Finish, is pressed on this
        // page.
        apply_finish_options(window);
        return TRUE;
    case WM_DESTROY:
        free_page_picture(finish_picture);
        return TRUE;
    }
    return FALSE;
}

// ---- Frame

// True when no copy of the program runs, or once the user has closed it.
bool program_closed(HWND frame)
{
    // Asks again after every OK until no running copy is found. Cancel, or a failed box returning
    // 0, gives false.
    while (program_running()) {
        const int answer = message_box(frame,
                                       translate("Setup has detected that Corvanta is currently running.\n\r"
                                                 "Please close all instances of it now, then click OK to "
                                                 "continue, or Cancel to exit."),
                                       translate("Corvanta Setup"), MB_ICONINFORMATION | MB_OKCANCEL | MB_TOPMOST);
        if (answer != IDOK)
            return false;
    }
    return true;
}

void end_wizard(HWND frame)
{
    // The frame is destroyed first; the quit message then ends WinMain's loop with exit code 0.
    DestroyWindow(frame);
    PostQuitMessage(0);
}

void frame_command(HWND frame, int id)
{
    WizardState& state = wizard();
    // Hidden buttons are disabled too, but Enter still reaches the frame as
    // its default button's command: each button acts only on its own pages.
    switch (id) {
    case 1001:
        // Next does nothing from Installing on. On Ready it first requires the program to be
        // closed, then sets previous_settings only when backup_settings succeeds for the chosen
        // folder.
        if (state.current >= page_installing)
            return;
        if (state.current == page_ready) {
            if (!program_closed(frame))
                return;
            if (backup_settings(destination_folder()))
                state.previous_settings = true;
        }
        go_page(+10);
        break;
    case 1005:
        // Back is refused on Welcome and from Installing on.
        if (state.current <= page_welcome || state.current >= page_installing)
            return;
        go_page(-10);
        break;
    case IDCANCEL:
        // During installation Cancel is forwarded to the page. On Finish the page applies its
        // options before the wizard closes.
        if (state.current == page_installing) {
            SendMessageW(state.current_page, WM_WIZARD_CANCEL, 0, 0);
        } else if (state.current >= page_finish) {
            SendMessageW(state.current_page, WM_WIZARD_FINISH, 0, 0);
            end_wizard(frame);
        } else {
            const int answer = message_box(frame, translate("Setup is not complete.\n\rYou really want to exit Setup?"),
                                           translate("Warning"), MB_ICONWARNING | MB_OKCANCEL | MB_DEFBUTTON2);
            // A failed message box, which returns 0, is treated like OK and ends the wizard.
            if (answer == IDOK || answer == 0)
                end_wizard(frame);
        }
        break;
    }
}

INT_PTR CALLBACK frame_proc(HWND frame, UINT message, WPARAM wparam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG: {
        WizardState& state = wizard();
        state.frame = frame;
        // Dialog resource and procedure for each page in PageIndex order; the loop stores each
        // handle at the same index.
        static const struct {
            int dialog;
            DLGPROC proc;
        } pages[page_count] = {
            {131, welcome_page_proc},     {132, license_page_proc}, {133, destination_page_proc},
            {134, start_menu_page_proc},  {135, ready_page_proc},   {137, installing_page_proc},
            {9, finish_page_proc},
        };
        // The page area in dialog units, 322 by 137 from (4,42), converted to frame pixels so that
        // every page covers the same spot.
        RECT place{4, 42, 4 + 322, 42 + 137};
        MapDialogRect(frame, &place);
        for (int i = 0; i < page_count; ++i) {
            HWND child = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(pages[i].dialog), frame,
                                            pages[i].proc, 0);
            state.pages[i] = child;
            SetWindowPos(child, nullptr, place.left, place.top, place.right - place.left, place.bottom - place.top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
        }
        state.current_page = state.pages[welcome];
        state.current = page_welcome;
        // Run again now that every page exists; the earlier run from the Welcome page's init
        // reached only the frame and the pages created so far.
        apply_texts();
        // Step 0 keeps code 10 and shows Welcome, which also sets up the buttons and the title.
        go_page(0);
        return TRUE;
    }
    case WM_COMMAND:
        // Only the low word, the control id, is passed on; notification codes are not examined
        // here.
        frame_command(frame, LOWORD(wparam));
        return TRUE;
    }
    return FALSE;
}

}  // namespace

WizardState& wizard()
{
    // Created on first call and shared by the functions of both files for the program's lifetime.
    static WizardState state;
    return state;
}

std::string control_text(HWND window, int id, int max_chars)
{
    // One extra character holds the terminator. GetDlgItemTextW returns the copied length, and a
    // result of 0 or less gives an empty string.
    std::wstring text(static_cast<std::size_t>(max_chars) + 1, L'\0');
    const int n = GetDlgItemTextW(window, id, text.data(), max_chars + 1);
    text.resize(static_cast<std::size_t>(n > 0 ? n : 0));
    return to_utf8(text);
}

void set_text(HWND window, int id, const std::string& text)
{
    SetDlgItemTextW(window, id, to_wide(text).c_str());
}

int message_box(HWND owner, const std::string& text, const std::string& caption, UINT style)
{
    return MessageBoxW(owner, to_wide(text).c_str(), to_wide(caption).c_str(), style);
}

bool is_checked(HWND window, int id)
{
    return IsDlgButtonChecked(window, id) == BST_CHECKED;
}

bool is_nt_family()
{
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    // False when GetVersionExW fails, so such systems are treated as non-NT.
    return GetVersionExW(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

std::string destination_folder()
{
    // Read straight from the edit, so it reflects the text as typed.
    return with_backslash(control_text(page(destination), 1024, 259));
}

void go_page(int step)
{
    WizardState& state = wizard();
    // Steps are adjusted around the licence page. From Welcome, +10 becomes +5 (10→15). From
    // Destination, -10 becomes -5 (20→15). On License any step is halved (15+5=20, 15-5=10). Codes
    // below Welcome start from Welcome.
    int code = state.current;
    if (code <= page_welcome) {
        code = page_welcome;
        if (step == 10)
            step = 5;
    } else if (code == page_destination) {
        if (step == -10)
            step = -5;
    } else if (code == page_license) {
        step /= 2;
    }
    code += step;
    // Codes past Finish clamp to it.
    if (code > page_finish)
        code = page_finish;

    ShowWindow(state.current_page, SW_HIDE);
    HWND frame = state.frame;
    // Back shows only after Welcome and before Installing; Next hides from Installing on. Hidden
    // buttons are also disabled.
    const bool back_shown = code != page_welcome && code < page_installing;
    const bool next_shown = code < page_installing;
    ShowWindow(GetDlgItem(frame, 1005), back_shown ? SW_SHOW : SW_HIDE);
    EnableWindow(GetDlgItem(frame, 1005), back_shown);
    ShowWindow(GetDlgItem(frame, 1001), next_shown ? SW_SHOW : SW_HIDE);
    EnableWindow(GetDlgItem(frame, 1001), next_shown);
    // Next reads Install on Ready and I Agree on License.
    const char* next = code == page_ready ? "&Install" : code == page_license ? "I &Agree" : "&Next>";
    set_text(frame, 1001, translate(next));
    // The Cancel button becomes Finish on the last page, and frame_command then treats it as
    // finishing.
    if (code == page_finish)
        set_text(frame, IDCANCEL, translate("Finish"));

    state.current = code;
    const int index = page_code_index(code);
    // An unmapped code leaves the previous page window current, so that window is shown again.
    if (index >= 0)
        state.current_page = state.pages[index];
    // The page is activated before it is shown so it can refresh its contents; update_title then
    // names the new page.
    SendMessageW(state.current_page, WM_WIZARD_ACTIVATE, 0, 0);
    ShowWindow(state.current_page, SW_SHOW);
    update_title();
}

bool update_free_space(const char* folder)
{
    if (folder == nullptr)
        folder = default_folder.empty() ? nullptr : default_folder.c_str();
    if (folder == nullptr)
        return false;
    // The first three characters are taken as the drive root; for example, "C:\Program
    // Files\Corvanta" gives "C:\". A shorter path is used whole.
    const std::string root = std::string(folder).substr(0, 3);
    ULARGE_INTEGER free_bytes;
    if (!GetDiskFreeSpaceExW(to_wide(root).c_str(), nullptr, nullptr, &free_bytes))
        return false;
    HWND window = page(destination);
    set_text(window, 1012, free_space_line(free_bytes.QuadPart, folder[0]).c_str());
    char line[256];
    // The requirement line is rewritten on each call in the active language.
    std::snprintf(line, sizeof line, "%s %d %s.", translate("Requirements to install program:"), 11, translate("Mb"));
    set_text(window, 1013, line);
    return true;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    // Russian is active until the Welcome page's init picks a language from the thread locale.
    translation_use_russian(true);
    INITCOMMONCONTROLSEX controls{sizeof controls, 0xFF};
    InitCommonControlsEx(&controls);
    HWND frame = CreateDialogParamW(instance, MAKEINTRESOURCEW(129), nullptr, frame_proc, 0);
    if (frame == nullptr)
        return 1;
    ShowWindow(frame, SW_SHOW);
    UpdateWindow(frame);
    MSG message;
    // GetMessageW returns 0 on WM_QUIT and -1 on error, and both end the loop.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        // IsDialogMessageW gives the modeless frame its Tab and Enter handling. The IsWindow test
        // skips it once end_wizard has destroyed the frame.
        if (IsWindow(frame) && IsDialogMessageW(frame, &message))
            continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    // The quit message's wParam, which is 0 when posted by end_wizard.
    return static_cast<int>(message.wParam);
}
