// file_replace: gives a file new content without a moment in which it is empty.
#pragma once

#include <string>
#include <string_view>

// Writes content to a new file beside path and renames it into place, so a
// crash or a full disk leaves either the old or the new content. Where no file
// may be made beside it (a folder the user may not add to), rewrites path
// in place instead. 0 or -1.
int file_replace_contents(const std::string& path, std::string_view content);
