// sim_threads: the sentence pacing loop and the 1PPS edge loop.
#include "sim_threads.h"

#include "nmea_out.h"
#include "sim_clock.h"
#include "text_escape.h"

#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>

#include <chrono>

namespace {

// With lock held on entry and on return: waits until the machine clock
// reaches deadline or wake() holds. False when woken by wake().
template <typename Wake>
bool wait_until_or(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::int64_t deadline, Wake wake)
{
    using namespace std::chrono;
    const system_clock::time_point at{duration_cast<system_clock::duration>(nanoseconds(deadline))};
    if (cv.wait_until(lock, at, wake))
        return false;
    // The condition variable may round; the absolute sleep makes sure.
    lock.unlock();
    sleep_until_real_ns(deadline);
    lock.lock();
    return true;
}

// As wait_until_or, for a 1PPS edge: wakes a little early and spins to the
// deadline, so that the edge is set on time and not a scheduler's wake-up
// late (which a benchmark would charge to the program).
template <typename Wake>
bool wait_exactly_until_or(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::int64_t deadline,
                           Wake wake)
{
    constexpr std::int64_t spin_ns = 500000;
    if (!wait_until_or(lock, cv, deadline - spin_ns, wake))
        return false;
    lock.unlock();
    while (real_now_ns() < deadline) {
    }
    lock.lock();
    return true;
}

// The same for a second every time it is asked: the sending loop asks again.
std::int64_t jitter_ns(std::int64_t second, int jitter_ms)
{
    if (jitter_ms <= 0)
        return 0;
    std::uint64_t x = static_cast<std::uint64_t>(second) + 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    x ^= x >> 31;
    const std::int64_t span = 2LL * jitter_ms * 1000 + 1;  // microseconds
    return (static_cast<std::int64_t>(x % static_cast<std::uint64_t>(span)) - jitter_ms * 1000LL) * 1000;
}

std::string ns_text(std::int64_t ns) { return std::to_string(ns); }

void send_second(Shared& shared, SerialLine& line, const EventLog& log, const SimSettings& settings,
                 std::int64_t second, std::int64_t due)
{
    std::vector<std::string> bodies = nmea_bodies_for_second(settings, second);
    if (settings.busy_percent > 0) {
        int used = 0;
        for (const std::string& body : bodies)
            used += static_cast<int>(nmea_sentence(body).size());
        const int share = line.baud() / 10 * settings.busy_percent / 100;
        for (std::string& filler : nmea_busy_filler(share - used))
            bodies.push_back(std::move(filler));
    }
    for (const std::string& body : bodies) {
        {
            const std::lock_guard lock(shared.mutex);
            if (shared.settings.silenced)
                return;
        }
        const std::string sentence = nmea_sentence(body);
        const SendOutcome outcome = line.send(sentence, due, sentence.size() - 2);
        if (outcome.stopped)
            return;
        const std::string text = sentence.substr(0, sentence.size() - 2);
        if (outcome.lost)
            log.write("lost " + ns_text(real_now_ns()) + " " + text);
        else
            log.write("cr " + ns_text(outcome.mark_ns) + " " + text);
    }
}

std::uint32_t line_bit(PpsLine line)
{
    switch (line) {
    case PpsLine::cts:
        return TIOCM_CTS;
    case PpsLine::dsr:
        return TIOCM_DSR;
    case PpsLine::dcd:
        return TIOCM_CD;
    case PpsLine::none:
        break;
    }
    return 0;
}

const std::uint32_t pulse_capable_lines[] = {TIOCM_CTS, TIOCM_DSR, TIOCM_CD};

}  // namespace

void run_sentences(Shared& shared, SerialLine& line, const EventLog& log)
{
    std::unique_lock lock(shared.mutex);
    const auto due_of = [&](std::int64_t second) {
        return second * ns_per_second + shared.settings.latency_ms * ns_per_ms
               + jitter_ns(second, shared.settings.latency_jitter_ms);
    };
    // The first second whose sentences are not yet due.
    std::int64_t second = second_floor_ns(real_now_ns() - due_of(0)) / ns_per_second + 1;
    while (!shared.stop) {
        const std::uint64_t generation = shared.generation;
        const std::int64_t due = due_of(second);
        wait_until_or(lock, shared.changed, due, [&] {
            return shared.stop || !shared.raw_queue.empty() || shared.generation != generation;
        });
        if (shared.stop)
            break;
        if (!shared.raw_queue.empty()) {
            const std::string bytes = std::move(shared.raw_queue.front());
            shared.raw_queue.pop_front();
            lock.unlock();
            const SendOutcome outcome = line.send(bytes, real_now_ns(), bytes.size() - 1);
            if (!outcome.stopped)
                log.write((outcome.lost ? "lost " + ns_text(real_now_ns()) : "raw " + ns_text(outcome.mark_ns)) + " " +
                          escape_for_log(bytes));
            lock.lock();
            continue;
        }
        if (real_now_ns() < due)
            continue;  // a setting changed: the due time may have moved
        const SimSettings settings = shared.settings;
        lock.unlock();
        if (!settings.silenced)
            send_second(shared, line, log, settings, second, due);
        lock.lock();
        ++second;
        // More than a second behind (a slow line, a long raw text): carry on
        // with the latest second that is due, as a receiver would.
        for (const std::int64_t now = real_now_ns(); due_of(second + 1) <= now;)
            ++second;
    }
}

std::uint32_t resting_lines(const SimSettings& s)
{
    return s.pps_active_high ? 0 : line_bit(s.pps);
}

// Edges on their own thread, so that a sentence being paced out never
// delays one.
void run_pulses(Shared& shared, ModemLines& lines)
{
    // A receiver's pulse is on time to the nanosecond: sleep as exactly as
    // the machine allows (no timer slack; real-time where permitted).
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    sched_param top{};
    top.sched_priority = sched_get_priority_max(SCHED_FIFO);
    ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &top);
    std::unique_lock lock(shared.mutex);
    while (!shared.stop) {
        const std::uint64_t generation = shared.pps_generation;
        const std::uint32_t bit = line_bit(shared.settings.pps);
        const bool high = shared.settings.pps_active_high;
        const std::int64_t width = shared.settings.pps_width_ms * ns_per_ms;
        const std::int64_t drift = shared.settings.pps_drift_ms * ns_per_ms;
        const bool flap = shared.settings.pps_flap;
        const std::uint32_t rest = resting_lines(shared.settings);
        lock.unlock();
        for (const std::uint32_t b : pulse_capable_lines)
            lines.set(b, (rest & b) != 0);
        const std::int64_t second = second_floor_ns(real_now_ns()) + ns_per_second;
        // A drifting pulse: later in each second by drift, wrapping round.
        const std::int64_t top = second + (drift == 0 ? 0 : (second / ns_per_second * drift) % ns_per_second);
        lock.lock();
        if (!wait_exactly_until_or(lock, shared.changed, top,
                                   [&] { return shared.stop || shared.pps_generation != generation; }) ||
            bit == 0)
            continue;
        lock.unlock();
        lines.set(bit, high);
        lock.lock();
        // A pulse once begun ends at its time whatever the settings do.
        wait_exactly_until_or(lock, shared.changed, top + width, [&] { return shared.stop.load(); });
        // Stopping mid-pulse leaves the line as it is: a cut-short pulse
        // would be an edge at a false time.
        if (shared.stop)
            break;
        lock.unlock();
        lines.set(bit, !high);
        lock.lock();
        if (flap && width < 600 * ns_per_ms) {
            // Noise on the line: a short blip well away from the edges.
            wait_until_or(lock, shared.changed, top + width + 200 * ns_per_ms, [&] { return shared.stop.load(); });
            if (shared.stop)
                break;
            lock.unlock();
            lines.set(bit, high);
            lines.set(bit, !high);
            lock.lock();
        }
    }
}

void Workers::stop()
{
    {
        const std::lock_guard lock(shared_.mutex);
        shared_.stop = true;
    }
    shared_.changed.notify_all();
    for (std::thread& t : threads_)
        if (t.joinable())
            t.join();
}
