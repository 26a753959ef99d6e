// sim_threads: the sentence and 1PPS threads and what they share with the command reader.
#pragma once

#include "event_log.h"
#include "modem_lines.h"
#include "serial_line.h"
#include "sim_settings.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// What the command reader, the sentence thread and the pulse thread share.
struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    SimSettings settings;
    std::uint64_t generation = 0;      // any setting changed
    std::uint64_t pps_generation = 0;  // a pulse setting changed
    std::deque<std::string> raw_queue;
    std::atomic<bool> stop{false};
};

// The lines at rest: the pulsing line deasserted for a high pulse, asserted
// for a low one; the others deasserted.
std::uint32_t resting_lines(const SimSettings& s);

// Sends each second's sentences at second + latency, and queued raw text,
// until shared.stop.
void run_sentences(Shared& shared, SerialLine& line, const EventLog& log);

// Drives the 1PPS edges until shared.stop.
void run_pulses(Shared& shared, ModemLines& lines);

// The sentence and pulse threads; stopped and joined before what they use goes.
class Workers {
public:
    explicit Workers(Shared& shared) : shared_(shared) {}
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;
    ~Workers() { stop(); }

    template <typename F>
    void start(F f)
    {
        threads_.emplace_back(std::move(f));
    }

    void stop();

private:
    Shared& shared_;
    std::vector<std::thread> threads_;
};

