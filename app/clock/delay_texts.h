// delay_texts: the receiver's delay and its measurement in words, for the
// page and the command line alike.
#pragma once

#include "clock/precision.h"

#include <string>

std::string receiver_delay_text(const ReceiverDelay& delay);
std::string delay_measurement_text(const DelayMeasurement& measurement);
