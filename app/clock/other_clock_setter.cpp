// other_clock_setter: the page's text for the Windows Time service, the same
// on every system.
#include "clock/other_clock_setter.h"

#include "core/printed.h"

#include <glib.h>
#include <libintl.h>

namespace {

// The first server of the list, without its flags ("time.example.org,0x9").
std::string first_server(const std::string& list)
{
    // Leading spaces are skipped, and a list that is empty or only spaces gives an empty name,
    // which windows_time_text treats as no server.
    const std::size_t start = list.find_first_not_of(' ');
    if (start == std::string::npos)
        return std::string();
    // The name ends at the first comma, where the flags start, or at a space, where the next
    // server starts; " a.org,0x9 b.org" gives "a.org".
    const std::size_t end = list.find_first_of(", ", start);
    return list.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

std::string windows_time_text(const WindowsTimeSetup& setup)
{
    // A stopped service or type NoSync does not set the clock, so the page shows nothing; the
    // comparisons ignore ASCII case, so "nosync" counts too.
    if (!setup.running || g_ascii_strcasecmp(setup.type.c_str(), "NoSync") == 0)
        return std::string();
    std::string source;
    const std::string server = first_server(setup.ntp_server);
    // NT5DS takes the domain's time, so no server is named; AllSync with a server names both; any
    // other type names its server, or its own source when the list is empty.
    if (g_ascii_strcasecmp(setup.type.c_str(), "NT5DS") == 0)
        source = gettext("the domain's time");
    else if (g_ascii_strcasecmp(setup.type.c_str(), "AllSync") == 0 && !server.empty())
        source = printed(gettext("the domain's time or %s"), server.c_str());
    else if (!server.empty())
        source = server;
    else
        source = gettext("its own source");
    return printed(gettext("Windows Time service also sets this clock, from %s, and undoes the corrections: stop "
                           "it or set its type to NoSync, or let Corvanta feed a time server"),
                   source.c_str());
}
