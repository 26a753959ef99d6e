// virtual_clock_test: the virtual realtime clock, with the library preloaded.
#include "vclock_test_support.h"

#include <dlfcn.h>
#include <spawn.h>
#include <sys/time.h>
#include <sys/timex.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

// The environment of this process, which run_probe copies to build the probe's environment.
extern char** environ;

namespace {

using VirtualClockTest = PreloadedTest;

// 86,400 s in nanoseconds, 86,400,000,000,000, well within int64_t even when multiplied by 40 ×
// 365 below.
constexpr std::int64_t day_ns = 86'400 * ns_per_s;

// A clock reading as the caller gets it: whole seconds and a sub-second part
// in units of unit_ns.
struct Reading {
    bool ok;
    std::int64_t sec;
    // In units of unit_ns, so sub * unit_ns is nanoseconds: gettimeofday gives 250,000 with
    // unit_ns 1000, which is 250,000,000 ns.
    std::int64_t sub;
    std::int64_t unit_ns;
};

Reading from(int rc, const timespec& t)
{
    return {rc == 0, t.tv_sec, t.tv_nsec, 1};
}

// One instantiation per clock id gives a plain function with no arguments, so the readers table
// can hold it as a function pointer.
template <clockid_t id> Reading read_clock_gettime()
{
    timespec t{};
    const int rc = ::clock_gettime(id, &t);
    return from(rc, t);
}

// With STA_NANO set, the field named tv_usec carries nanoseconds; the library's read_timex
// converts by the same rule.
std::int64_t timex_unit_ns(const timex& tx)
{
    return (tx.status & STA_NANO) != 0 ? 1 : 1000;
}

struct Reader {
    const char* name;
    clockid_t machine_clock;  // what it must agree with, read by system call
    // Whether the program's offset must show in the reading: the realtime, coarse, alarm and TAI
    // clocks follow it, while monotonic, raw and boot time must not.
    bool follows_offset;
    // How far a reading may fall below the machine read taken before it, because the call
    // truncates: gettimeofday loses up to 999 ns and time() up to a whole second.
    std::int64_t resolution_ns;
    Reading (*read)();
};

const Reader readers[] = {
    {"clock_gettime REALTIME", CLOCK_REALTIME, true, 0, read_clock_gettime<CLOCK_REALTIME>},
    {"clock_gettime REALTIME_COARSE", CLOCK_REALTIME_COARSE, true, 0,
        read_clock_gettime<CLOCK_REALTIME_COARSE>},
    {"clock_gettime REALTIME_ALARM", CLOCK_REALTIME_ALARM, true, 0,
        read_clock_gettime<CLOCK_REALTIME_ALARM>},
    {"clock_gettime TAI", CLOCK_TAI, true, 0, read_clock_gettime<CLOCK_TAI>},
    {"gettimeofday", CLOCK_REALTIME, true, 1000,
        [] {
            timeval tv{};
            const int rc = ::gettimeofday(&tv, nullptr);
            return Reading{rc == 0, tv.tv_sec, tv.tv_usec, 1000};
        }},
    {"time", CLOCK_REALTIME, true, ns_per_s,
        [] {
            time_t t = 0;
            const time_t returned = ::time(&t);
            // time() both returns and stores the value, so a mismatch between the two counts as
            // failure.
            return Reading{returned == t, t, 0, 1};
        }},
    {"timespec_get", CLOCK_REALTIME, true, 0,
        [] {
            timespec t{};
            // timespec_get answers its base on success; that is mapped to 0 so from() sees
            // success.
            return from(::timespec_get(&t, TIME_UTC) == TIME_UTC ? 0 : -1, t);
        }},
    {"system_clock::now", CLOCK_REALTIME, true, 0,
        [] {
            const std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                                        .count();
            return from(0, to_timespec(ns));
        }},
    {"adjtimex read", CLOCK_REALTIME, true, 1000,
        [] {
            timex tx{};
            const int rc = ::adjtimex(&tx);
            // With modes 0 the library only reads, and may answer TIME_OK or the kernel's state,
            // so any value not below zero is success.
            return Reading{rc >= 0, tx.time.tv_sec, tx.time.tv_usec, timex_unit_ns(tx)};
        }},
    {"ntp_gettime", CLOCK_REALTIME, true, 1000,
        [] {
            timex tx{};
            ::adjtimex(&tx);  // for the unit of the time field
            ntptimeval ntv{};
            const int rc = ::ntp_gettime(&ntv);
            // ntptimeval carries no status, so the unit comes from the adjtimex call made just
            // before.
            return Reading{rc >= 0, ntv.time.tv_sec, ntv.time.tv_usec, timex_unit_ns(tx)};
        }},
    {"clock_gettime MONOTONIC", CLOCK_MONOTONIC, false, 0, read_clock_gettime<CLOCK_MONOTONIC>},
    {"clock_gettime MONOTONIC_RAW", CLOCK_MONOTONIC_RAW, false, 0,
        read_clock_gettime<CLOCK_MONOTONIC_RAW>},
    {"clock_gettime BOOTTIME", CLOCK_BOOTTIME, false, 0, read_clock_gettime<CLOCK_BOOTTIME>},
};

// For each offset, every reading is bracketed by two machine reads; taking the offset back off
// must land it between them.
TEST_F(VirtualClockTest, EveryReaderSeesTheOffsetAndOnlyRealtimeClocksMove)
{
    // Ahead, just behind (borrows from the seconds) and decades back.
    for (const std::int64_t offset :
        {day_ns + 500 * ns_per_ms, -1500 * ns_per_ms, -40 * 365 * day_ns}) {
        // Written straight into the clock state, which the library reads on its next call.
        clock().offset_ns = offset;
        for (const Reader& reader : readers) {
            SCOPED_TRACE(::testing::Message() << reader.name << ", offset " << offset);
            std::int64_t before = 0;
            // If the machine clock itself cannot be read, the library's reading has to fail as
            // well, never invent a time.
            if (!read_machine_clock(reader.machine_clock, &before)) {
                // e.g. no alarm clock without an RTC: then it must fail here too
                EXPECT_FALSE(reader.read().ok);
                continue;
            }
            const Reading got = reader.read();
            // Read after the library call, so the reading cannot legitimately exceed it.
            const std::int64_t after = machine_ns(reader.machine_clock);
            ASSERT_TRUE(got.ok);
            EXPECT_GE(got.sub, 0);
            // The sub-second part must stay normalised: with the -1.5 s offset and a machine time
            // of 100.2 s the answer is 98 s plus 700,000,000 ns, never 99 s minus 300,000,000 ns.
            EXPECT_LT(got.sub, ns_per_s / got.unit_ns);
            const std::int64_t machine_equivalent
                = got.sec * ns_per_s + got.sub * got.unit_ns - (reader.follows_offset ? offset : 0);
            // Truncation only moves readings down, so only the lower bound gets slack: time() at
            // machine 100.9 s reports 100 s, 0.9 s below before.
            EXPECT_GE(machine_equivalent, before - reader.resolution_ns);
            EXPECT_LE(machine_equivalent, after);
        }
    }
}

// Each moves the program's realtime clock to target_ns, as a program would;
// success is not negative (the adjtimex family answers the clock state).
struct Setter {
    const char* name;
    bool relative;  // steps by a difference rather than setting a value
    // Returns the library call's own result; the adjtimex family answers a clock state that is not
    // negative.
    int (*move_to)(std::int64_t target_ns);
};

// Steps by the distance from the program's current time to target_ns, so the time that passes
// before the call lands after target, never before, apart from truncation.
int step_with(int (*adjust)(timex*), std::int64_t target_ns, bool nano)
{
    const std::int64_t delta_ns = target_ns - program_ns();
    const std::int64_t unit_ns = nano ? 1 : 1000;
    // Integer division drops what the unit cannot carry: 3,000,002,500 ns in microsecond mode
    // becomes 3,000,002,000, so tv_sec 3 and tv_usec 2.
    const timespec delta = to_timespec(delta_ns / unit_ns * unit_ns);
    timex tx{};
    // ADJ_NANO tells the library that tv_usec holds nanoseconds.
    tx.modes = ADJ_SETOFFSET | (nano ? ADJ_NANO : 0);
    tx.time.tv_sec = delta.tv_sec;
    tx.time.tv_usec = delta.tv_nsec / unit_ns;
    return adjust(&tx);
}

const Setter setters[] = {
    {"clock_settime", false,
        [](std::int64_t target) {
            const timespec t = to_timespec(target);
            return ::clock_settime(CLOCK_REALTIME, &t);
        }},
    {"settimeofday", false,
        [](std::int64_t target) {
            const timespec t = to_timespec(target);
            // Microseconds are truncated; both targets are whole seconds, so nothing is lost.
            const timeval tv{t.tv_sec, t.tv_nsec / 1000};
            return ::settimeofday(&tv, nullptr);
        }},
    {"stime", false,
        [](std::int64_t target) {
            // Not declared by today's headers; the library still provides it.
            auto stime_fn
                = reinterpret_cast<int (*)(const time_t*)>(::dlsym(RTLD_DEFAULT, "stime"));
            // Whole seconds only; both targets used below are whole seconds, so stime reaches them
            // exactly.
            const time_t t = static_cast<time_t>(target / ns_per_s);
            return stime_fn(&t);
        }},
    {"adjtimex ADJ_SETOFFSET", true,
        [](std::int64_t target) { return step_with(::adjtimex, target, false); }},
    {"ntp_adjtime ADJ_SETOFFSET|ADJ_NANO", true,
        [](std::int64_t target) { return step_with(::ntp_adjtime, target, true); }},
    {"clock_adjtime ADJ_SETOFFSET", true,
        [](std::int64_t target) {
            return step_with(
                [](timex* tx) { return ::clock_adjtime(CLOCK_REALTIME, tx); }, target, false);
        }},
};

TEST_F(VirtualClockTest, SetsMoveTheProgramClockAndNeverTheMachineClock)
{
    // Rounded to whole seconds so that stime, which cannot carry a fraction, can reach it exactly.
    const std::int64_t ten_years_on = (machine_ns() / ns_per_s + 10 * 365 * 86'400) * ns_per_s;
    for (const Setter& setter : setters) {
        for (const std::int64_t target : {1'000'000'000 * ns_per_s, ten_years_on}) {
            SCOPED_TRACE(::testing::Message() << setter.name << " to " << target);
            // Reset per case so that each call must show exactly one recorded set.
            clock().set_count = 0;
            // watch.step_ns() is checked below against machine_step_tolerance_ns, which asserts
            // that the machine's clock was not moved.
            const MachineClockWatch watch;
            const std::int64_t machine_before = machine_ns();
            // Not negative, rather than zero, because the adjtimex family answers with the clock's
            // state.
            ASSERT_GE(setter.move_to(target), 0) << std::strerror(errno);
            const std::int64_t machine_after = machine_ns();
            const std::int64_t now = program_ns();
            // Up to 1 ms below target allows for step truncation; up to 1 s above allows for the
            // time spent between the set and this read.
            EXPECT_GE(now, target - ns_per_ms);
            EXPECT_LE(now, target + ns_per_s);
            EXPECT_LT(std::abs(watch.step_ns()), machine_step_tolerance_ns);
            EXPECT_EQ(clock().set_count, 1u);
            // The library's own machine read happens during the call, so it must lie between the
            // two reads around it.
            EXPECT_GE(clock().last_set_real_ns, machine_before);
            EXPECT_LE(clock().last_set_real_ns, machine_after);
            // A relative setter records machine time plus the new offset, which includes elapsed
            // time and truncation; an absolute setter records exactly what was asked.
            if (setter.relative)
                EXPECT_NEAR(clock().last_set_value_ns, target, ns_per_ms);
            else
                EXPECT_EQ(clock().last_set_value_ns, target);
        }
    }
}

struct Rejection {
    const char* name;
    // Whether the shared refuse_set flag is raised for this case.
    bool refuse_set;
    int error;
    int (*call)();
};

// A one-hour step in tx.time is itself valid, so any rejection comes from the modes or the refuse
// flag, not from the value.
int adjtimex_modes(unsigned int modes)
{
    timex tx{};
    tx.modes = modes;
    tx.time.tv_sec = 3600;
    return ::adjtimex(&tx);
}

// In range for every setter, so only the flag or the clock id can cause a rejection.
const timespec valid_time{1'700'000'000, 0};
const timeval valid_tv{1'700'000'000, 0};

const Rejection rejections[] = {
    // As for a user without the right to set the clock.
    {"refused clock_settime", true, EPERM,
        [] { return ::clock_settime(CLOCK_REALTIME, &valid_time); }},
    {"refused settimeofday", true, EPERM, [] { return ::settimeofday(&valid_tv, nullptr); }},
    {"refused settimeofday, zone only", true, EPERM,
        [] {
            // Zero minutes west passes the ±15-hour check, so the EPERM must come from the refuse
            // flag.
            const struct timezone tz = {};
            return ::settimeofday(nullptr, &tz);
        }},
    {"refused stime", true, EPERM,
        [] {
            const time_t t = valid_time.tv_sec;
            return reinterpret_cast<int (*)(const time_t*)>(::dlsym(RTLD_DEFAULT, "stime"))(&t);
        }},
    {"refused adjtimex step", true, EPERM, [] { return adjtimex_modes(ADJ_SETOFFSET); }},
    {"refused clock_adjtime step", true, EPERM,
        [] {
            // A zero step passes validation, which comes before the flag check, so EPERM here
            // comes from the flag.
            timex tx{};
            tx.modes = ADJ_SETOFFSET;
            return ::clock_adjtime(CLOCK_REALTIME, &tx);
        }},
    // Wrong whoever asks.
    {"clock_settime MONOTONIC", false, EINVAL,
        [] { return ::clock_settime(CLOCK_MONOTONIC, &valid_time); }},
    {"clock_settime TAI", false, EINVAL, [] { return ::clock_settime(CLOCK_TAI, &valid_time); }},
    {"clock_settime nanoseconds out of range", false, EINVAL,
        [] {
            // One past the largest valid nanosecond count.
            const timespec t{1'700'000'000, ns_per_s};
            return ::clock_settime(CLOCK_REALTIME, &t);
        }},
    {"clock_settime before 1970", false, EINVAL,
        [] {
            // Negative seconds fail the library's check before anything is stored.
            const timespec t{-1, 0};
            return ::clock_settime(CLOCK_REALTIME, &t);
        }},
    {"settimeofday time and zone", false, EINVAL,
        [] {
            // Time and zone together are refused with EINVAL before the flag is ever consulted.
            const struct timezone tz = {};
            return ::settimeofday(&valid_tv, &tz);
        }},
    {"settimeofday microseconds out of range", false, EINVAL,
        [] {
            const timeval tv{1'700'000'000, 1'000'000};
            return ::settimeofday(&tv, nullptr);
        }},
    {"adjtimex step too large", false, EINVAL,
        [] {
            // The library's limit is INT64_MAX / 1e9 less 30 years, 9,223,372,036 − 946,080,000 =
            // 8,277,292,036 s, well below 20,000,000,000.
            timex tx{};
            tx.modes = ADJ_SETOFFSET;
            tx.time.tv_sec = 20'000'000'000;  // beyond the year 2262
            return ::adjtimex(&tx);
        }},
    // Clock discipline a fixed offset cannot stand for.
    {"adjtimex frequency", false, EPERM, [] { return adjtimex_modes(ADJ_FREQUENCY); }},
    {"adjtimex status", false, EPERM, [] { return adjtimex_modes(ADJ_STATUS); }},
    {"adjtimex step with status", false, EPERM,
        [] { return adjtimex_modes(ADJ_SETOFFSET | ADJ_STATUS); }},
    {"adjtimex single-shot slew", false, EPERM,
        [] { return adjtimex_modes(ADJ_OFFSET_SINGLESHOT); }},
    {"adjtime slew", false, EPERM,
        [] {
            const timeval delta{0, 500'000};
            return ::adjtime(&delta, nullptr);
        }},
    {"clock_adjtime step of MONOTONIC", false, EPERM,
        [] {
            // adjust_clock checks the clock id and the modes in one condition, so a wrong id
            // answers EPERM rather than EINVAL.
            timex tx{};
            tx.modes = ADJ_SETOFFSET;
            return ::clock_adjtime(CLOCK_MONOTONIC, &tx);
        }},
};

TEST_F(VirtualClockTest, RejectedRequestsChangeNothing)
{
    // Nonzero, so any change to the offset would show.
    const std::int64_t offset = 12'345 * ns_per_ms;
    for (const Rejection& rejection : rejections) {
        SCOPED_TRACE(rejection.name);
        // Restored on each pass so every case starts from the same state.
        clock().offset_ns = offset;
        clock().refuse_set = rejection.refuse_set ? 1 : 0;
        const MachineClockWatch watch;
        // Cleared so that a value left over from earlier cannot pass the check.
        errno = 0;
        EXPECT_EQ(rejection.call(), -1);
        EXPECT_EQ(errno, rejection.error) << std::strerror(errno);
        EXPECT_EQ(clock().offset_ns, offset);
        EXPECT_EQ(clock().set_count, 0u);
        // Each case also needs set_count and last_set_value_ns at zero; a rejection must not
        // record a set.
        EXPECT_EQ(clock().last_set_value_ns, 0);
        EXPECT_LT(std::abs(watch.step_ns()), machine_step_tolerance_ns);
    }
}

// The refuse flag applies only to sets: a modes-0 adjtimex and adjtime with a null delta are reads
// and must still succeed.
TEST_F(VirtualClockTest, ReadsPassThroughWhileSetsAreRefused)
{
    clock().refuse_set = 1;
    timex tx{};
    EXPECT_GE(::adjtimex(&tx), 0) << std::strerror(errno);
    timeval pending{-1, -1};
    EXPECT_EQ(::adjtime(nullptr, &pending), 0) << std::strerror(errno);
    // The library keeps the sign on both parts, so the microseconds may be negative but stay below
    // one second in magnitude.
    EXPECT_GE(pending.tv_usec, -999'999);
    EXPECT_LE(pending.tv_usec, 999'999);
}

// Sets TZ and reloads the zone rules for its lifetime, then restores the previous value, or
// removes TZ if there was none.
class TimeZone {
public:
    explicit TimeZone(const char* tz)
    {
        if (const char* old = std::getenv("TZ"))
            old_ = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    TimeZone(const TimeZone&) = delete;
    TimeZone& operator=(const TimeZone&) = delete;
    ~TimeZone()
    {
        if (old_)
            ::setenv("TZ", old_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> old_;
};

TEST_F(VirtualClockTest, LocalTimeFollowsTheProgramClock)
{
    // Standard time is CET one hour east; summer time CEST runs from the last Sunday of March to
    // the last Sunday of October at 03:00.
    const TimeZone berlin("CET-1CEST,M3.5.0,M10.5.0/3");
    tm noon_utc{};
    noon_utc.tm_year = 2030 - 1900;
    // tm_mon counts from zero, so 5 is June.
    noon_utc.tm_mon = 5;
    noon_utc.tm_mday = 15;
    noon_utc.tm_hour = 12;
    // timegm reads the fields as UTC, so want is noon UTC on 2030-06-15.
    const timespec want{::timegm(&noon_utc), 0};
    ASSERT_EQ(::clock_settime(CLOCK_REALTIME, &want), 0) << std::strerror(errno);

    // time() goes through the library and so gives program time; localtime_r then applies the
    // zone, giving UTC+2 in June, hence 14:00.
    const time_t now = ::time(nullptr);
    tm local{};
    ASSERT_NE(::localtime_r(&now, &local), nullptr);
    char text[32];
    // Only minutes are formatted, so the seconds elapsed since the set do not matter.
    ASSERT_GT(::strftime(text, sizeof text, "%Y-%m-%d %H:%M %Z", &local), 0u);
    EXPECT_STREQ(text, "2030-06-15 14:00 CEST");
}

TEST_F(VirtualClockTest, AbsoluteSleepsWaitForTheProgramClock)
{
    // Behind the machine: a deadline left untranslated, or moved the wrong
    // way, lies in the machine's past and the sleep ends at once.
    clock().offset_ns = -day_ns;
    // The library subtracts the offset, here −1 day, so the kernel waits until machine time now
    // plus 100 ms.
    const timespec deadline = to_timespec(program_ns() + 100 * ns_per_ms);
    // Measured on the monotonic clock, which the offset does not touch.
    const std::int64_t start = machine_ns(CLOCK_MONOTONIC);
    ASSERT_EQ(::clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &deadline, nullptr), 0);
    const std::int64_t slept = machine_ns(CLOCK_MONOTONIC) - start;
    // Slightly under 100 ms to allow for clock granularity; an untranslated deadline would end
    // almost at once.
    EXPECT_GE(slept, 90 * ns_per_ms);
    EXPECT_LT(slept, 5 * ns_per_s);
}

struct ProbeResult {
    int exit_code;  // -1: did not run or did not exit
    // Everything the probe wrote to its standard output, or a failure message.
    std::string out;
};

// Owns a posix_spawn file-actions object and destroys it in every return path of run_probe.
class SpawnActions {
public:
    SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

// Runs the probe program with this process's environment, less the
// variables in `changes` mapped to nullopt, plus those mapped to a value.
ProbeResult run_probe(const std::vector<std::string>& args,
    const std::map<std::string, std::optional<std::string>>& changes = {})
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        // The name is the text before the first '='; both removed and replaced names are dropped
        // here, so no name appears twice.
        if (changes.count(entry.substr(0, entry.find('='))) == 0)
            env.push_back(entry);
    }
    for (const auto& [name, value] : changes)
        if (value)
            env.push_back(name + "=" + *value);
    // argv[0] is the probe's path, followed by the caller's arguments.
    std::vector<std::string> argv_strings{VCLOCK_PROBE};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    // Pointers into argv_strings and env, which stay alive until posix_spawn returns.
    std::vector<char*> argv, envp;
    for (std::string& s : argv_strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    for (std::string& s : env)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    int ends[2];
    // Close-on-exec on both ends keeps the read end out of the child; dup2 leaves the child's
    // standard output without the flag.
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return {-1, "pipe failed"};
    const UniqueFd read_end(ends[0]);
    UniqueFd write_end(ends[1]);
    SpawnActions actions;
    ::posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), STDOUT_FILENO);
    pid_t pid = 0;
    const int spawned
        = ::posix_spawn(&pid, VCLOCK_PROBE, actions.get(), nullptr, argv.data(), envp.data());
    // Closed in the parent at once; otherwise the read loop below would never see end of file.
    write_end.reset();
    if (spawned != 0)
        return {-1, std::strerror(spawned)};
    ProbeResult result{-1, {}};
    char buffer[256];
    ssize_t n;
    while ((n = ::read(read_end.get(), buffer, sizeof buffer)) > 0)
        result.out.append(buffer, static_cast<std::size_t>(n));
    int status = 0;
    // Only a normal exit sets exit_code; a signal or a wait failure leaves it at -1.
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    return result;
}

// The probe's offset, bounded by its machine-clock reads either side.
struct ProbeOffset {
    std::int64_t low, high;
};

// The probe prints machine time, program time and machine time again; for example, 100, 150 and
// 102 bound the offset between 48 and 50.
ProbeOffset probe_offset(const std::map<std::string, std::optional<std::string>>& changes = {})
{
    const ProbeResult got = run_probe({"get"}, changes);
    EXPECT_EQ(got.exit_code, 0) << got.out;
    std::istringstream fields(got.out);
    std::int64_t before = 0, program = 0, after = 0;
    fields >> before >> program >> after;
    // Fails if any of the three numbers could not be parsed.
    EXPECT_TRUE(fields) << got.out;
    return {program - after, program - before};
}

TEST_F(VirtualClockTest, AnotherProcessSharesTheClockBothWays)
{
    const MachineClockWatch watch;
    const timespec mine{1'500'000'000, 250'000'000};
    ASSERT_EQ(::clock_settime(CLOCK_REALTIME, &mine), 0) << std::strerror(errno);
    // A new process started after the set must find the same offset through the shared clock file.
    const ProbeOffset seen = probe_offset();
    EXPECT_GE(clock().offset_ns, seen.low);
    EXPECT_LE(clock().offset_ns, seen.high);

    const std::int64_t theirs = 1'600'000'000 * ns_per_s;
    // Now the probe sets, and this process must see the change.
    const ProbeResult set = run_probe({"set", std::to_string(theirs)});
    ASSERT_EQ(set.exit_code, 0) << "errno " << set.out;
    const std::int64_t now = program_ns();
    EXPECT_GE(now, theirs);
    EXPECT_LT(now, theirs + 5 * ns_per_s);
    // One set made here and one by the probe, both counted in the shared state.
    EXPECT_EQ(clock().set_count, 2u);
    EXPECT_EQ(clock().last_set_value_ns, theirs);
    EXPECT_LT(std::abs(watch.step_ns()), machine_step_tolerance_ns);
}

// The refuse flag lives in the shared state, so it stops a set made in another process too.
TEST_F(VirtualClockTest, AnotherProcessIsRefusedToo)
{
    clock().refuse_set = 1;
    const ProbeResult set = run_probe({"set", std::to_string(1'600'000'000 * ns_per_s)});
    // The expectations require exit status 1 and the errno value on one line.
    EXPECT_EQ(set.exit_code, 1);
    EXPECT_EQ(set.out, std::to_string(EPERM) + "\n");
    EXPECT_EQ(clock().offset_ns, 0);
}

enum class ClockFile { unnamed, missing, valid, wrong_magic, too_small };

struct Startup {
    const char* name;
    ClockFile file;
    const char* offset_ms;  // CORVANTA_VCLOCK_OFFSET_MS, nullptr: unset
    std::int64_t expected_offset_ns;
};

// Differs from every offset variable in startups, so the results show whether the file or the
// variable won.
constexpr std::int64_t valid_file_offset_ns = 7 * ns_per_s;

// "12abc" leaves text after the number, so the library ignores it; the file cases with a bad magic
// or a short size fall back to a private clock taking the variable's 1000 ms.
const Startup startups[] = {
    {"no file, no offset", ClockFile::unnamed, nullptr, 0},
    {"no file, offset", ClockFile::unnamed, "-2500", -2500 * ns_per_ms},
    {"no file, malformed offset", ClockFile::unnamed, "12abc", 0},
    {"file created with the offset", ClockFile::missing, "90000", 90 * ns_per_s},
    {"existing file wins over the offset", ClockFile::valid, "90000", valid_file_offset_ns},
    {"wrong magic: own clock", ClockFile::wrong_magic, "1000", ns_per_s},
    {"file too small: own clock", ClockFile::too_small, "1000", ns_per_s},
};

// Reads up to 16 bytes beyond sizeof(VirtualClock), so a longer file shows in the size; a missing
// file gives an empty string.
std::string file_bytes(const std::string& path)
{
    std::string bytes(sizeof(VirtualClock) + 16, '\0');
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    const ssize_t n = fd ? ::read(fd.get(), bytes.data(), bytes.size()) : -1;
    bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return bytes;
}

void write_clock_file(
    const std::string& path, std::uint32_t magic, std::int64_t offset_ns, std::size_t size)
{
    // O_EXCL fails if the path already exists, so each case needs a fresh directory.
    const UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd);
    // Sized in full so the header can be mapped and written, then shrunk below to the requested
    // size; 4 bytes fails the library's size check.
    ASSERT_EQ(::ftruncate(fd.get(), static_cast<off_t>(sizeof(VirtualClock))), 0);
    {
        const Mapping map = Mapping::shared(fd.get(), sizeof(VirtualClock));
        ASSERT_TRUE(map);
        map.as<VirtualClock>()->magic = magic;
        map.as<VirtualClock>()->offset_ns = offset_ns;
    }
    ASSERT_EQ(::ftruncate(fd.get(), static_cast<off_t>(size)), 0);
}

TEST_F(VirtualClockTest, StartsFromTheFileOrTheOffsetVariable)
{
    for (const Startup& startup : startups) {
        SCOPED_TRACE(startup.name);
        // A fresh directory per case, so no file from an earlier case is found.
        const ScratchDir dir;
        const std::string path = dir.file("clock");
        switch (startup.file) {
        case ClockFile::unnamed:
        case ClockFile::missing:
            break;
        case ClockFile::valid:
            write_clock_file(
                path, VirtualClock::magic_value, valid_file_offset_ns, sizeof(VirtualClock));
            break;
        case ClockFile::wrong_magic:
            write_clock_file(path, 0x12345678, valid_file_offset_ns, sizeof(VirtualClock));
            break;
        case ClockFile::too_small:
            write_clock_file(path, VirtualClock::magic_value, valid_file_offset_ns, 4);
            break;
        }
        const std::string before = file_bytes(path);
        // Both variables are removed from the probe's environment unless the case sets them, so
        // this process's own settings do not leak in.
        std::map<std::string, std::optional<std::string>> env{
            {"CORVANTA_VCLOCK", std::nullopt}, {"CORVANTA_VCLOCK_OFFSET_MS", std::nullopt}};
        if (startup.file != ClockFile::unnamed)
            env["CORVANTA_VCLOCK"] = path;
        if (startup.offset_ms != nullptr)
            env["CORVANTA_VCLOCK_OFFSET_MS"] = startup.offset_ms;

        const ProbeOffset seen = probe_offset(env);
        EXPECT_GE(startup.expected_offset_ns, seen.low);
        EXPECT_LE(startup.expected_offset_ns, seen.high);

        // A missing file is created by the probe: exactly sizeof(VirtualClock) bytes, with the
        // magic, the variable's offset, and no sets recorded.
        if (startup.file == ClockFile::missing) {
            const std::string created = file_bytes(path);
            ASSERT_EQ(created.size(), sizeof(VirtualClock));
            const UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
            const Mapping map = Mapping::shared(fd.get(), sizeof(VirtualClock));
            ASSERT_TRUE(map);
            EXPECT_EQ(map.as<VirtualClock>()->magic, VirtualClock::magic_value);
            EXPECT_EQ(map.as<VirtualClock>()->offset_ns, startup.expected_offset_ns);
            EXPECT_EQ(map.as<VirtualClock>()->set_count, 0u);
        } else {
            // An existing file, whether accepted or rejected, must be read without any write.
            EXPECT_EQ(file_bytes(path), before) << "the file must be left as it was";
        }
    }
}

}  // namespace
