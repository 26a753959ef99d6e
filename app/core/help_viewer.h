// help_viewer: one help viewer per run on the chosen help file, raised when asked again.
#pragma once

#include <string>

// The file the viewer opens, chosen once at start-up before any viewer is
// opened ("corvanta.chm" or "corvanta_ru.chm").
void help_viewer_set_file(const std::string& file_name);
const std::string& help_viewer_file();

void help_viewer_open();

// Closes a viewer this program started: asked to close, ended after 200 ms.
void help_viewer_close();
