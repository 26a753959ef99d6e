// desktop_refusal: a program run with an administrator's rights opens the
// help and web pages only as the user at the desktop; when it cannot, it
// opens nothing, and the user is told.
#pragma once

#include <string>

// Called, on the thread that asked, with the page or file that was not
// opened; none by default.
void desktop_refusal_on_report(void (*report)(const std::string& what));

// Tells the one registered that what was not opened.
void desktop_refusal_report(const std::string& what);
