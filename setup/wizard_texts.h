// wizard_texts: the wizard's captions in the active language, and the switch.
#pragma once

#include <windows.h>

// Fills the Welcome page's language list, preselects by the thread locale and
// sets the run-time locale to the user's.
void choose_language(HWND welcome_page);

// Makes the language selected in the Welcome page's list active, then
// re-captions every page and the title.
void apply_language(HWND welcome_page);

// Sets the captions of every window that exists.
void apply_texts();

// "Corvanta Setup - <page name>".
void update_title();
