// nmea_out: the sentences the simulated receiver sends for one second.
#pragma once

#include "sim_settings.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Two upper-case hex digits: the XOR of every byte of body.
std::string nmea_checksum_hex(std::string_view body);

// "$" body "*hh\r\n".
std::string nmea_sentence(std::string_view body);

// The bodies for the whole UTC second unix_second, in the order to send:
// GGA and RMC as the settings ask, then the extra bodies.
std::vector<std::string> nmea_bodies_for_second(const SimSettings& settings, std::int64_t unix_second);

// GSV sentences (a multi-system receiver's satellites in view) whose whole
// sentences, CR LF included, come to bytes (within one sentence).
std::vector<std::string> nmea_busy_filler(int bytes);
