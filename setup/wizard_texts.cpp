// wizard_texts: every caption of the wizard through translate().
#include "wizard_texts.h"

#include "translation.h"
#include "wizard.h"

#include "core/wide_text_win32.h"

#include <clocale>
#include <cstdio>

namespace {

// A null window is skipped, so apply_texts can run from the Welcome page's init before the later
// pages exist.
void caption(HWND window, int id, const char* english)
{
    if (window != nullptr)
        SetDlgItemTextW(window, id, to_wide(translate(english)).c_str());
}

const char* page_name(int code)
{
    // These English names are translated by update_title; an unknown code gives an empty name.
    switch (code) {
    case page_welcome: return "Welcome";
    case page_license: return "License Agreement";
    case page_destination: return "Select Destination Directory";
    case page_start_menu: return "Select Start Menu Folder and icons";
    case page_ready: return "Ready to install";
    case page_installing: return "Installing";
    case page_finish: return "Install complete";
    default: return "";
    }
}

}  // namespace

void choose_language(HWND welcome_page)
{
    // Russian is preselected when language_preselects_russian accepts the thread's language.
    const bool russian = language_preselects_russian(LANGIDFROMLCID(GetThreadLocale()));
    HWND list = GetDlgItem(welcome_page, 1003);
    SendMessageW(list, CB_RESETCONTENT, 0, 0);
    SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"English"));
    // Index 0 is English and 1 is Russian, and apply_language relies on this order; even a sorted
    // list keeps it, since English sorts first.
    SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"Russian"));
    SendMessageW(list, CB_SETCURSEL, russian ? 1 : 0, 0);
    std::setlocale(LC_ALL, "");
}

void apply_language(HWND welcome_page)
{
    // Only selection 1 means Russian; selection 0 or no selection means English.
    const bool russian = SendDlgItemMessageW(welcome_page, 1003, CB_GETCURSEL, 0, 0) == 1;
    // The run-time locale gives the free-space figure its decimal separator.
    std::setlocale(LC_ALL, russian ? "Russian" : "English");
    // The locale is set first, then the table, then the texts, so update_free_space inside
    // apply_texts formats with the new separator and language.
    translation_use_russian(russian);
    apply_texts();
    update_title();
    // Repaints the headline, which paint_page draws on WM_PAINT rather than through a control.
    InvalidateRect(welcome_page, nullptr, TRUE);
    UpdateWindow(welcome_page);
}

void apply_texts()
{
    // Frame buttons come first; go_page later relabels Next on License and Ready.
    const WizardState& state = wizard();
    caption(state.frame, 1005, "<&Back");
    caption(state.frame, 1001, "&Next>");
    caption(state.frame, IDCANCEL, "C&ancel");

    caption(state.pages[welcome], 1006, "This wizard will guide you through the installation of Corvanta.");
    caption(state.pages[welcome], 1007, "Click Next to continue, or Cancel to exit Setup.");
    caption(state.pages[welcome], 1004, "Language");

    // The License and Destination blocks check their handle themselves because they also make
    // calls other than caption.
    if (HWND page = state.pages[license]) {
        caption(page, 1005,
                "Please read the following License Agreement. Use the scroll bar to view the rest of this "
                "agreement.");
        caption(page, 1006,
                "If you accept the terms of the agreement, click I Agree to continue. You must accept the "
                "agreement to install Corvanta.");
        SetDlgItemTextW(page, 1000, to_wide(licence_text()).c_str());
    }

    if (HWND page = state.pages[destination]) {
        caption(page, 1022, "Setup will install Corvanta in the following folder:");
        caption(page, 1010,
                "To install in a different folder, click Browse and select another folder.\n\r"
                "To restore an initial folder, click By default.\n\rClick Next to continue.");
        caption(page, 1008, "By default");
        caption(page, 1021, "Browse...");
        // Refreshes the free-space lines in the new language.
        update_free_space(nullptr);
    }

    caption(state.pages[start_menu], 1016,
            "Select the Start Menu folder in which you would like a Setup to create the program's shortcuts,\n\r"
            "then click Next.");
    caption(state.pages[start_menu], 1023, "Create the Start Menu folder");
    caption(state.pages[start_menu], 1014, "For current user");
    caption(state.pages[start_menu], 1015, "For all users");
    caption(state.pages[start_menu], 1009, "Create a desktop icon");

    caption(state.pages[ready], 1018,
            "All necessary information is collected and Setup is now ready to begin installing Corvanta on your "
            "computer.");
    caption(state.pages[ready], 1019,
            "Click Install to continue with the installation, or click Back if you want to review or change any "
            "setting.\n\rIf you want to exit Setup then click Cancel.");

    caption(state.pages[installing], 1014, "Currently installing Corvanta");

    caption(state.pages[finish], 1011, "Corvanta was successfully installed.");
    caption(state.pages[finish], 1022, "Save the setting of the previous Corvanta installing");
    caption(state.pages[finish], 1021, "Run the program at startup");
    caption(state.pages[finish], 1020, "Launch Corvanta Now");
    caption(state.pages[finish], 1010, "Click Finish to complete Setup.");
}

void update_title()
{
    const WizardState& state = wizard();
    // Returns early until frame_proc has recorded the frame.
    if (state.frame == nullptr)
        return;
    char title[512];
    // In English, for example, this gives "Corvanta Setup - Welcome".
    std::snprintf(title, sizeof title, "%s - %s", translate("Corvanta Setup"), translate(page_name(state.current)));
    SetWindowTextW(state.frame, to_wide(title).c_str());
}
