// time_server_setup_run: `corvanta --configure-time-server`: the time server
// set up to read what Corvanta feeds it, the service started, and the
// server's own client asked whether it took the units.
#pragma once

#include <string>

struct ConfigureRequest {
    bool print = false;    // the lines only; nothing is changed
    bool remove = false;   // the drop-in removed, the server restarted
    bool measure = false;  // a missing delay is measured first (60 s)
    std::string settings;        // the service's settings file; empty: the packaged one
    std::string chrony_config;   // chrony's main file; empty: where the system keeps it
    std::string chronyc_socket;  // chronyc's command socket; empty: chronyc's own
    std::string error;           // a wrong command line
};

// The options after --configure-time-server; files made absolute before
// the program changes its folder.
ConfigureRequest parse_configure_request(int argc, char** argv);

// 0 done (or printed), 1 refused with the reason on standard error, 2 a
// wrong command line.
int configure_time_server(const ConfigureRequest& request);
