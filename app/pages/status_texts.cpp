// status_texts: what the page and the tray's tooltip say of the receiver
// and the clock, translated.
#include "pages/status_texts.h"

#include "core/app_state.h"
#include "core/printed.h"

#include <glib.h>
#include <libintl.h>

#include <cmath>

std::string receiver_away_text()
{
    // A port of 0 means the receiver is there and gives an empty text; any other value is the COM
    // number the reader waits on, for example 3 gives "waiting for COM3".
    const int port = app_state().receiver_away_port;
    if (port == 0)
        return "";
    gchar* text = g_strdup_printf(gettext("Receiver disconnected: waiting for COM%d"), port);
    std::string copy(text);
    g_free(text);
    return copy;
}

OffsetShown live_offset_shown(const LiveOffset& offset)
{
    // Without a source, the text says the offset is unknown and the colour is null;
    // offset_label_update then shows the text plain, with no colour span.
    if (offset.source == OffsetSource::none)
        return {gettext("offset unknown"), nullptr};
    const double size = std::fabs(offset.ms);
    // The colour goes by size in milliseconds: under 1 gives the first colour, under 100 the
    // second, anything larger the third; for example -42 ms gives #c60.
    const char* colour = size < 1 ? "#0a0" : size < 100 ? "#c60" : "#e00";
    // Under 10 ms the value stays in ms with three decimals, otherwise it is divided by 1000 into
    // seconds: 213 ms shows as "+0.213 s" and 0.042 ms as "+0.042 ms".
    gchar* text = size < 10 ? g_strdup_printf(gettext("%+.3f ms"), offset.ms)
                            : g_strdup_printf(gettext("%+.3f s"), offset.ms / 1000);
    // The text is copied into the struct's std::string before the glib buffer is freed.
    OffsetShown shown{text, colour};
    g_free(text);
    return shown;
}

std::string clock_failure_text(ClockFailure failure)
{
    switch (failure) {
    case ClockFailure::none:
        return "";
    case ClockFailure::network_time_on:
        return gettext("Network time synchronisation is on: turn it off with timedatectl set-ntp false, "
                       "or let Corvanta feed the time server");
    case ClockFailure::not_authorised:
        return gettext("Not allowed to set the clock: join the group corvanta (sudo adduser $USER corvanta) "
                       "and use a local session");
    case ClockFailure::no_timedated:
        return gettext("systemd-timedated is missing: install systemd, or give Corvanta the right to set the "
                       "clock (sudo setcap cap_sys_time+ep /opt/corvanta/bin/corvanta) or let its service "
                       "corvanta.service set it");
    case ClockFailure::timedated_down:
        return gettext("systemd-timedated did not start or did not answer (journalctl -u systemd-timedated): "
                       "give Corvanta the right to set the clock (sudo setcap cap_sys_time+ep "
                       "/opt/corvanta/bin/corvanta) or let its service corvanta.service set it");
    case ClockFailure::no_bus:
        return gettext("No D-Bus system bus to reach systemd-timedated: start D-Bus, or give Corvanta the right "
                       "to set the clock (sudo setcap cap_sys_time+ep /opt/corvanta/bin/corvanta)");
    case ClockFailure::not_permitted:
        return gettext("No right to set the clock: run Corvanta as an administrator");
    // failed has no fixed wording of its own: it drops out of the switch to the words reported by
    // the side that refused.
    case ClockFailure::failed:
        break;
    }
    // Words only the refusing side knows are passed on as they are.
    if (const std::string words = system_clock_failure_words(); !words.empty())
        return printed(gettext("The clock could not be set: %s"), words.c_str());
    // With no such words, the generic sentence stands alone.
    return gettext("The clock could not be set");
}

const char* clock_failure_tip(ClockFailure failure)
{
    // The short forms follow clock_failure_text case by case for the tray's tooltip; failed, and
    // any value outside the listed cases, ends at the generic sentence.
    switch (failure) {
    case ClockFailure::none:
        return "";
    case ClockFailure::network_time_on:
        return gettext("Clock not set: network time is on");
    case ClockFailure::not_authorised:
        return gettext("Clock not set: not allowed");
    case ClockFailure::no_timedated:
        return gettext("Clock not set: no systemd-timedated");
    case ClockFailure::timedated_down:
        return gettext("Clock not set: systemd-timedated did not answer");
    case ClockFailure::no_bus:
        return gettext("Clock not set: no D-Bus");
    case ClockFailure::not_permitted:
        return gettext("Clock not set: no right to set it");
    case ClockFailure::failed:
        break;
    }
    return gettext("The clock could not be set");
}
