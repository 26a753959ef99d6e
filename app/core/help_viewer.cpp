// help_viewer: the help file's name, the same for every platform's viewer.
#include "core/help_viewer.h"

namespace {

std::string& help_file = *new std::string("corvanta.chm");

}  // namespace

void help_viewer_set_file(const std::string& file_name)
{
    help_file = file_name;
}

const std::string& help_viewer_file()
{
    return help_file;
}
