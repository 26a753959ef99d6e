// chrony_support: what the tests read of a running chronyd through its client,
// and the shared-memory units and the account of the service that feeds it.
#pragma once

#include "clock/ntp_shm.h"
#include "spawn_support.h"

#include <sstream>
#include <string>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <vector>

// The account the tests' service runs as; any ordinary one the system has.
inline constexpr const char* service_user = "daemon";

// A unit's segment gone, whoever made it.
inline void remove_unit(int unit)
{
    const int id = shmget(ntp_shm_key_base + unit, 0, 0);
    if (id >= 0)
        shmctl(id, IPC_RMID, nullptr);
}

// One source's line of `chronyc -c sources`.
struct ChronySource {
    bool found = false;
    int polls_reached = 0;  // of the last eight
    double offset = 0; // seconds, local clock minus the reference
};

inline ChronySource chrony_source(const std::string& socket, const std::string& name)
{
    ChronySource s;
    std::istringstream lines(command_output("chronyc -c -h " + socket + " sources 2>&1"));
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, ',');)
            f.push_back(field);
        // mode,state,name,stratum,poll,reach,last rx,offset,measured offset,error
        if (f.size() >= 10 && f[2] == name) {
            s.found = true;
            // The register, in octal: a bit for each of the last eight polls.
            const unsigned bits = static_cast<unsigned>(std::stoi(f[5], nullptr, 8));
            for (int b = 0; b < 8; ++b)
                s.polls_reached += static_cast<int>((bits >> b) & 1);
            s.offset = std::stod(f[8]);
        }
    }
    return s;
}
