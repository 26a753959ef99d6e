// wizard: the setup program's frame, its seven pages and the page switch.
#pragma once

#include <windows.h>

#include <string>

// Page codes: Next steps +10 and Back -10, adjusted by go_page around the
// licence page.
enum WizardPage {
    page_welcome = 10,
    page_license = 15,
    page_destination = 20,
    page_start_menu = 30,
    page_ready = 40,
    page_installing = 50,
    page_finish = 60,
};

// Sent with zero parameters.
constexpr UINT WM_WIZARD_ACTIVATE = WM_USER + 1;  // to the page about to be shown
constexpr UINT WM_WIZARD_CANCEL = WM_USER + 2;    // to the Installing page
constexpr UINT WM_WIZARD_FINISH = WM_USER + 3;    // to the Finish page

// The pages in creation order.
enum PageIndex { welcome, license, destination, start_menu, ready, installing, finish, page_count };

struct WizardState {
    int current = page_welcome;
    HWND frame = nullptr;
    HWND pages[page_count] = {};
    HWND current_page = nullptr;
    bool previous_settings = false;
    int install_status = -1;  // InstallStatus
    std::string failure_reason;  // translated; empty unless the installation failed
};

WizardState& wizard();

// Hides the current page and shows the one step (+10, -10 or 0) away.
void go_page(int step);

// Fills the Destination page's free-space lines for the drive of folder (or
// of the default folder when null). False when the free space is unknown.
bool update_free_space(const char* folder);

// The destination folder as typed on the Destination page, with a trailing
// backslash.
std::string destination_folder();

// The text of a page's control, at most max_chars characters, in UTF-8.
std::string control_text(HWND page, int id, int max_chars);

// Texts are UTF-8 in the installer and UTF-16 in its windows.
void set_text(HWND page, int id, const std::string& text);
int message_box(HWND owner, const std::string& text, const std::string& caption, UINT style);

bool is_checked(HWND page, int id);
bool is_nt_family();
