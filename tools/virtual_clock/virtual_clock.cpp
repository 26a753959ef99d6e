// virtual_clock: the preloaded realtime clock, machine time plus a shared
// offset; sets change the offset and never reach the machine's clock.
#include "shared_file.h"
#include "sim_channel.h"
#include "vclock_internal.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/timex.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using vclock::ErrnoKeeper;
using vclock::fail;
using vclock::machine_clock_gettime;

namespace {

constexpr std::int64_t ns_per_s = 1'000'000'000;
constexpr std::int64_t us_per_s = 1'000'000;
// The kernel refuses times past this (KTIME_SEC_MAX less 30 years of
// uptime); below it, nanosecond counts cannot overflow.
constexpr std::int64_t max_settable_s = INT64_MAX / ns_per_s - 30LL * 365 * 86400;
constexpr std::int64_t max_offset_ms = max_settable_s * 1000;

static_assert(std::atomic<std::int64_t>::is_always_lock_free
        && std::atomic<std::uint32_t>::is_always_lock_free,
    "the clock file is shared between processes: its atomics must not hide a lock");

// Used when no clock file is named or it cannot be used. Constant-initialised
// so that calls made before any constructor has run find it ready.
constinit VirtualClock private_clock{};
std::atomic<VirtualClock*> active_clock{nullptr};
std::atomic<pid_t> starting_thread{0};

std::int64_t offset_from_env() noexcept
{
    const char* text = std::getenv("CORVANTA_VCLOCK_OFFSET_MS");
    if (text == nullptr || *text == '\0')
        return 0;
    char* end = nullptr;
    errno = 0;
    const long long ms = std::strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0' || ms > max_offset_ms || ms < -max_offset_ms) {
        vclock::warn("ignoring CORVANTA_VCLOCK_OFFSET_MS=", text);
        return 0;
    }
    return ms * 1'000'000;
}

VirtualClock* map_existing_clock(int fd, const char* path) noexcept
{
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(sizeof(VirtualClock))) {
        vclock::warn("clock file too small: ", path);
        return nullptr;
    }
    Mapping map = Mapping::shared(fd, sizeof(VirtualClock));
    if (!map) {
        vclock::warn("cannot map clock file: ", path);
        return nullptr;
    }
    if (map.as<VirtualClock>()->magic != VirtualClock::magic_value) {
        vclock::warn("not a clock file: ", path);
        return nullptr;
    }
    return static_cast<VirtualClock*>(map.release());
}

enum class Created { yes, lost_race, failed };

Created create_clock_file(
    const char* path, std::int64_t initial_offset_ns, VirtualClock** clock) noexcept
{
    char temp[4096];
    if (std::snprintf(temp, sizeof temp, "%s.XXXXXX", path) >= static_cast<int>(sizeof temp)) {
        vclock::warn("clock file name too long: ", path);
        return Created::failed;
    }
    UniqueFd fd(::mkostemp(temp, O_CLOEXEC));
    if (!fd) {
        vclock::warn("cannot create clock file: ", path);
        return Created::failed;
    }
    Mapping map;
    if (::ftruncate(fd.get(), sizeof(VirtualClock)) == 0)
        map = Mapping::shared(fd.get(), sizeof(VirtualClock));
    if (map) {
        map.as<VirtualClock>()->magic = VirtualClock::magic_value;
        map.as<VirtualClock>()->offset_ns.store(initial_offset_ns);
    }
    // link() makes the finished file appear at once under its name and,
    // unlike rename(), never replaces one another process made meanwhile.
    const int linked = map ? ::link(temp, path) : -1;
    const int link_error = errno;
    ::unlink(temp);
    if (linked == 0) {
        *clock = static_cast<VirtualClock*>(map.release());
        return Created::yes;
    }
    if (map && link_error == EEXIST)
        return Created::lost_race;
    vclock::warn("cannot create clock file: ", path);
    return Created::failed;
}

VirtualClock* open_clock_file(const char* path, std::int64_t initial_offset_ns) noexcept
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        UniqueFd fd(::open(path, O_RDWR | O_CLOEXEC));
        if (fd)
            return map_existing_clock(fd.get(), path);
        if (errno != ENOENT) {
            vclock::warn("cannot open clock file: ", path);
            return nullptr;
        }
        VirtualClock* clock = nullptr;
        const Created created = create_clock_file(path, initial_offset_ns, &clock);
        if (created == Created::yes)
            return clock;
        if (created == Created::failed)
            return nullptr;
    }
    return nullptr;
}

[[gnu::cold]] VirtualClock* start_clock() noexcept
{
    const auto self = static_cast<pid_t>(::syscall(SYS_gettid));
    pid_t starter = 0;
    if (!starting_thread.compare_exchange_strong(starter, self)) {
        // A signal handler interrupting the start on this very thread: waiting
        // would never end, and the private clock is the best answer there is.
        if (starter == self)
            return &private_clock;
        VirtualClock* clock;
        while ((clock = active_clock.load(std::memory_order_acquire)) == nullptr)
            ::sched_yield();
        return clock;
    }
    ErrnoKeeper keep;
    const std::int64_t initial_offset_ns = offset_from_env();
    private_clock.magic = VirtualClock::magic_value;
    private_clock.offset_ns.store(initial_offset_ns);
    VirtualClock* clock = &private_clock;
    const char* path = std::getenv("CORVANTA_VCLOCK");
    if (path != nullptr && *path != '\0') {
        if (VirtualClock* shared = open_clock_file(path, initial_offset_ns))
            clock = shared;
        else
            vclock::warn("using a clock of this process only", nullptr);
    }
    // The mapping is never unmapped: destructors and atexit handlers of
    // other libraries may still read the clock after ours have run.
    active_clock.store(clock, std::memory_order_release);
    return clock;
}

VirtualClock* clock_state() noexcept
{
    if (VirtualClock* clock = active_clock.load(std::memory_order_acquire)) [[likely]]
        return clock;
    return start_clock();
}

std::int64_t current_offset_ns() noexcept
{
    return clock_state()->offset_ns.load(std::memory_order_relaxed);
}

bool follows_program_time(clockid_t id) noexcept
{
    return id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE || id == CLOCK_REALTIME_ALARM
        || id == CLOCK_TAI;
}

// t + by, normalised; split into seconds and nanoseconds so that no sum can
// overflow whatever offset the shared file holds.
timespec shifted(timespec t, std::int64_t by) noexcept
{
    t.tv_sec += by / ns_per_s;
    t.tv_nsec += by % ns_per_s;
    if (t.tv_nsec < 0) {
        t.tv_nsec += ns_per_s;
        --t.tv_sec;
    } else if (t.tv_nsec >= ns_per_s) {
        t.tv_nsec -= ns_per_s;
        ++t.tv_sec;
    }
    return t;
}

timespec shifted_back(timespec t, std::int64_t by) noexcept
{
    t.tv_sec -= by / ns_per_s;
    t.tv_nsec -= by % ns_per_s;
    return shifted(t, 0);
}

std::int64_t to_ns(const timespec& t) noexcept
{
    return static_cast<std::int64_t>(t.tv_sec) * ns_per_s + t.tv_nsec;
}

std::int64_t machine_now_ns() noexcept
{
    timespec now{};
    machine_clock_gettime(CLOCK_REALTIME, &now);
    return to_ns(now);
}

timespec program_now() noexcept
{
    timespec now{};
    machine_clock_gettime(CLOCK_REALTIME, &now);
    return shifted(now, current_offset_ns());
}

void record_set(VirtualClock* clock, std::int64_t machine_ns, std::int64_t value_ns) noexcept
{
    clock->last_set_real_ns.store(machine_ns);
    clock->last_set_value_ns.store(value_ns);
    // Last, so whoever sees the count change also sees the times above.
    clock->set_count.fetch_add(1);
}

bool valid_settable(const timespec& t) noexcept
{
    return t.tv_sec >= 0 && t.tv_sec <= max_settable_s && t.tv_nsec >= 0 && t.tv_nsec < ns_per_s;
}

int set_program_time(const timespec& want) noexcept
{
    if (!valid_settable(want))
        return fail(EINVAL);
    VirtualClock* clock = clock_state();
    if (clock->refuse_set.load() != 0)
        return fail(EPERM);
    const std::int64_t machine_ns = machine_now_ns();
    const std::int64_t want_ns = to_ns(want);
    clock->offset_ns.store(want_ns - machine_ns);
    record_set(clock, machine_ns, want_ns);
    return 0;
}

// ADJ_SETOFFSET: steps the program's clock by tx.time.
int step_program_time(const timex& tx) noexcept
{
    const bool nano = (tx.modes & ADJ_NANO) != 0;
    const std::int64_t sub = tx.time.tv_usec;
    if (sub < 0 || sub >= (nano ? ns_per_s : us_per_s) || tx.time.tv_sec > max_settable_s
        || tx.time.tv_sec < -max_settable_s)
        return fail(EINVAL);
    VirtualClock* clock = clock_state();
    if (clock->refuse_set.load() != 0)
        return fail(EPERM);
    const std::int64_t delta
        = static_cast<std::int64_t>(tx.time.tv_sec) * ns_per_s + (nano ? sub : sub * 1000);
    const std::int64_t machine_ns = machine_now_ns();
    std::int64_t old_offset = clock->offset_ns.load();
    std::int64_t new_offset = 0;
    std::int64_t value_ns = 0;
    do {
        if (__builtin_add_overflow(old_offset, delta, &new_offset)
            || __builtin_add_overflow(machine_ns, new_offset, &value_ns) || value_ns < 0
            || value_ns / ns_per_s > max_settable_s)
            return fail(EINVAL);
    } while (!clock->offset_ns.compare_exchange_weak(old_offset, new_offset));
    record_set(clock, machine_ns, value_ns);
    return 0;
}

// Reads through to the kernel (it changes nothing), with the program's time.
int read_timex(clockid_t id, timex* tx) noexcept
{
    const int state = static_cast<int>(::syscall(SYS_clock_adjtime, id, tx));
    if (state >= 0 && id == CLOCK_REALTIME) {
        const std::int64_t unit_ns = (tx->status & STA_NANO) != 0 ? 1 : 1000;
        const timespec t
            = shifted(timespec{tx->time.tv_sec, tx->time.tv_usec * unit_ns}, current_offset_ns());
        tx->time.tv_sec = t.tv_sec;
        tx->time.tv_usec = t.tv_nsec / unit_ns;
        if (clock_state()->report_synchronised.load() != 0) {
            tx->status &= ~STA_UNSYNC;
            tx->maxerror = 1000;
            tx->esterror = 100;
            return TIME_OK;
        }
    }
    return state;
}

int adjust_clock(clockid_t id, timex* tx) noexcept
{
    if (tx->modes == 0 || tx->modes == ADJ_OFFSET_SS_READ)
        return read_timex(id, tx);
    // Only a plain step maps onto the offset; frequency, status, PLL and
    // slew requests would need the kernel's clock discipline.
    constexpr unsigned int step_modes = ADJ_SETOFFSET | ADJ_NANO;
    if (id != CLOCK_REALTIME || (tx->modes & ADJ_SETOFFSET) == 0 || (tx->modes & ~step_modes) != 0)
        return fail(EPERM);
    if (step_program_time(*tx) != 0)
        return -1;
    // Like the kernel, answer with the clock's state after the change.
    const unsigned int modes = tx->modes;
    tx->modes = 0;
    const int state = read_timex(id, tx);
    tx->modes = modes;
    return state;
}

}  // namespace

VCLOCK_EXPORT int corvanta_virtual_clock_active(void) noexcept
{
    return 1;
}

VCLOCK_EXPORT int clock_gettime(clockid_t id, struct timespec* ts) noexcept
{
    const int result = machine_clock_gettime(id, ts);
    if (result == 0 && follows_program_time(id))
        *ts = shifted(*ts, current_offset_ns());
    return result;
}

// Declared by its own name: the header marks tv non-null, which would let
// the compiler drop the check, yet a null tv is valid (the zone only).
VCLOCK_EXPORT int vclock_gettimeofday(struct timeval* tv, void* tz) noexcept
    __asm__("gettimeofday");
int vclock_gettimeofday(struct timeval* tv, void* tz) noexcept
{
    if (tz != nullptr && ::syscall(SYS_gettimeofday, nullptr, tz) != 0)
        return -1;
    if (tv != nullptr) {
        const timespec now = program_now();
        tv->tv_sec = now.tv_sec;
        tv->tv_usec = now.tv_nsec / 1000;
    }
    return 0;
}

VCLOCK_EXPORT time_t time(time_t* t) noexcept
{
    const time_t now = program_now().tv_sec;
    if (t != nullptr)
        *t = now;
    return now;
}

VCLOCK_EXPORT int timespec_get(struct timespec* ts, int base) noexcept
{
    if (base != TIME_UTC)
        return vclock::next_timespec_get(ts, base);
    *ts = program_now();
    return base;
}

VCLOCK_EXPORT int clock_settime(clockid_t id, const struct timespec* ts) noexcept
{
    // The only settable clock; its relatives (coarse, alarm, TAI) follow it.
    if (id != CLOCK_REALTIME)
        return fail(EINVAL);
    return set_program_time(*ts);
}

VCLOCK_EXPORT int settimeofday(const struct timeval* tv, const struct timezone* tz) noexcept
{
    if (tv != nullptr && tz != nullptr)
        return fail(EINVAL);  // as glibc: one or the other
    if (tz != nullptr) {
        if (tz->tz_minuteswest < -15 * 60 || tz->tz_minuteswest > 15 * 60)
            return fail(EINVAL);
        // The kernel's time zone is machine state too: accepted, not applied.
        return clock_state()->refuse_set.load() != 0 ? fail(EPERM) : 0;
    }
    if (tv == nullptr)
        return fail(EFAULT);
    if (tv->tv_usec < 0 || tv->tv_usec >= us_per_s)
        return fail(EINVAL);
    return set_program_time(timespec{tv->tv_sec, tv->tv_usec * 1000});
}

// Gone from the headers, but old programs may still call it.
VCLOCK_EXPORT int stime(const time_t* t) noexcept
{
    if (t == nullptr)
        return fail(EFAULT);
    return set_program_time(timespec{*t, 0});
}

VCLOCK_EXPORT int adjtimex(struct timex* tx) noexcept
{
    return adjust_clock(CLOCK_REALTIME, tx);
}

VCLOCK_EXPORT int ntp_adjtime(struct timex* tx) noexcept
{
    return adjust_clock(CLOCK_REALTIME, tx);
}

VCLOCK_EXPORT int clock_adjtime(clockid_t id, struct timex* tx) noexcept
{
    return adjust_clock(id, tx);
}

VCLOCK_EXPORT int adjtime(const struct timeval* delta, struct timeval* old_delta) noexcept
{
    // A slew changes the rate over time: no fixed offset can stand for it.
    if (delta != nullptr)
        return fail(EPERM);
    if (old_delta != nullptr) {
        timex tx{};
        tx.modes = ADJ_OFFSET_SS_READ;
        if (::syscall(SYS_clock_adjtime, CLOCK_REALTIME, &tx) < 0)
            return -1;
        // tx.offset is in microseconds; keep the sign on both parts, as glibc.
        old_delta->tv_sec = tx.offset / us_per_s;
        old_delta->tv_usec = tx.offset % us_per_s;
    }
    return 0;
}

VCLOCK_EXPORT int ntp_gettimex(struct ntptimeval* ntv) noexcept
{
    timex tx{};
    const int state = read_timex(CLOCK_REALTIME, &tx);
    if (state < 0)
        return state;
    std::memset(ntv, 0, sizeof *ntv);
    ntv->time = tx.time;
    ntv->maxerror = tx.maxerror;
    ntv->esterror = tx.esterror;
    ntv->tai = tx.tai;
    return state;
}

// Absolute deadlines on the realtime clocks are in program time; the kernel
// waits in machine time.
VCLOCK_EXPORT int clock_nanosleep(
    clockid_t id, int flags, const struct timespec* request, struct timespec* remain)
{
    // A malformed deadline goes through as it is, for the kernel's EINVAL.
    if ((flags & TIMER_ABSTIME) != 0 && request->tv_nsec >= 0 && request->tv_nsec < ns_per_s
        && (id == CLOCK_REALTIME || id == CLOCK_REALTIME_ALARM || id == CLOCK_TAI)) {
        const timespec machine = shifted_back(*request, current_offset_ns());
        return vclock::next_clock_nanosleep(id, flags, &machine, remain);
    }
    return vclock::next_clock_nanosleep(id, flags, request, remain);
}

namespace {

// Before the program's own constructors, so the clock file is mapped before
// any thread exists; calls made earlier still work (see start_clock).
[[gnu::constructor]] void start_virtual_clock() noexcept
{
    vclock::resolve_next_calls();
    clock_state();
    // A set this clock refuses would go on to systemd-timedated and move the
    // machine's clock: a program under this library never reaches the
    // system's timedated (tests that want one name a private bus first).
    ::setenv("CORVANTA_TIMEDATE_BUS_ADDRESS", "unix:path=/nonexistent/corvanta-virtual-clock-has-no-timedated", 0);
}

}  // namespace
