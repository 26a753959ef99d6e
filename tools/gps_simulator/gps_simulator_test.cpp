// The simulator binary end to end, as a program on its pty sees it: sentences, pacing, commands, lines, log.
#include "sim_test_support.h"

#include "../sim_channel.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {

// One millisecond in ns.
constexpr std::int64_t ms = 1'000'000;
constexpr std::int64_t second_ns = 1'000'000'000;
// Ten bits per byte at 4800 baud: 10^10 / 4800, truncated to 2,083,333 ns.
constexpr std::int64_t byte_ns_4800 = 10 * second_ns / 4800;

// The whole second the burst is about: it starts at that second + latency.
std::int64_t burst_second(const std::vector<Received>& burst, int latency_ms)
{
    // Removes the latency from the first byte's arrival and truncates to whole seconds. A first
    // byte at 12.130 s with latency 100 gives 12.030 s and so second 12.
    return (burst.front().first_ns - latency_ms * ms) / second_ns;
}

// {T0} {T2} {T3}: the time field with that many decimals; {D}: the date;
// {T2+5} and {D+5}: those of five seconds later; {Z}: ZDA's dd,mm,yyyy.
std::string expand(std::string text, std::int64_t second)
{
    // Replacements for this second and for five seconds later, with keys ending in "}" or "+5}".
    // {D} carries a two-digit year, {Z} a four-digit one.
    std::vector<std::pair<std::string, std::string>> fields;
    for (const std::int64_t skew : {0, 5}) {
        const auto t = static_cast<std::time_t>(second + skew);
        std::tm utc{};
        gmtime_r(&t, &utc);
        char hms[40];
        char date[40];
        std::snprintf(hms, sizeof hms, "%02d%02d%02d", utc.tm_hour, utc.tm_min, utc.tm_sec);
        std::snprintf(date, sizeof date, "%02d%02d%02d", utc.tm_mday, utc.tm_mon + 1, utc.tm_year % 100);
        const std::string suffix = skew == 0 ? "}" : "+5}";
        char zda[40];
        std::snprintf(zda, sizeof zda, "%02d,%02d,%04d", utc.tm_mday, utc.tm_mon + 1, utc.tm_year + 1900);
        fields.insert(fields.end(), {{"{Z" + suffix, zda},
                                     {"{T0" + suffix, hms},
                                     {"{T2" + suffix, std::string(hms) + ".00"},
                                     {"{T3" + suffix, std::string(hms) + ".000"},
                                     {"{D" + suffix, date}});
    }
    // Every occurrence of each key is replaced; each search starts again from the beginning. For
    // second 3725, "{T2}" becomes "010205.00".
    for (const auto& [key, value] : fields)
        for (auto at = text.find(key); at != std::string::npos; at = text.find(key))
            text.replace(at, key.size(), value);
    return text;
}

std::vector<std::string> texts(const std::vector<Received>& lines)
{
    std::vector<std::string> out;
    for (const Received& r : lines)
        out.push_back(r.text);
    return out;
}

std::vector<std::string> expected_sentences(const std::vector<std::string>& bodies, std::int64_t second)
{
    std::vector<std::string> out;
    // Sentences are compared whole, so each expanded body goes through checksummed.
    for (const std::string& body : bodies)
        out.push_back(checksummed(expand(body, second)));
    return out;
}

bool exists(const std::string& path)
{
    struct stat st {};
    // lstat looks at the link itself, so a link whose pty is already gone still counts as present.
    return lstat(path.c_str(), &st) == 0;
}

const std::string gga_default = "GPGGA,{T2},4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,";
const std::string rmc_default = "GPRMC,{T2},A,4807.0380,N,01131.0000,E,0.0,0.0,{D},,,A";

TEST(GpsSimulator, AnnouncesItsPtyAndLinkAndEndsAfterItsSeconds)
{
    TempDir dir;
    const std::string link = dir.file("gps0");
    SimProcess sim({"--seconds", "1", "--link", link});
    // The link must point at the announced pty, which must be a character device.
    ASSERT_FALSE(sim.pty().empty());
    struct stat st {};
    ASSERT_EQ(stat(sim.pty().c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    char target[256] = {};
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(target, sim.pty());
    // With --seconds 1 it has to exit with 0 within 6 s and take its link with it.
    EXPECT_EQ(sim.wait_exit(6000), 0);
    EXPECT_FALSE(exists(link));
}

TEST(GpsSimulator, SigtermAndSigintEndItCleanly)
{
    // Each signal gets a new simulator and directory. The exit must be 0 and the link removed.
    for (const int sig : {SIGTERM, SIGINT}) {
        TempDir dir;
        SimProcess sim({"--link", dir.file("gps0")});
        ASSERT_FALSE(sim.pty().empty());
        sim.signal(sig);
        EXPECT_EQ(sim.wait_exit(5000), 0) << strsignal(sig);
        EXPECT_FALSE(exists(dir.file("gps0"))) << strsignal(sig);
    }
}

TEST(GpsSimulator, HelpAndBadCommandLines)
{
    std::string out;
    EXPECT_EQ(run_sim_to_exit({"--help"}, out, 5000), 0);
    EXPECT_NE(out.find("--pps-polarity"), std::string::npos);

    // Every command line here has to be refused with exit status 2. args[0] in the message names
    // the failing case.
    const std::vector<std::vector<std::string>> bad = {
        {"--baud", "0"},        {"--order", "gga,gga"},  {"--decimals", "4"},
        {"--date", "1012"},     {"--date", "01010x"},    {"--quality", "10"},
        {"--satellites", "100"}, {"--pps", "ri"},        {"--pps-width", "1000"},
        {"--pps-polarity", "up"}, {"--position", "4807.0380,X,01131.0000,E"},
        {"--talker", "GPSX"},   {"--talker", "GP,,GN"},  {"--talker", "G-"},
        {"--talker", "A,B,C,D,E,F,G,H,I"}, {"--talker-skew", "86401"}, {"--extra", "GPGSV*1"},  {"--altitude", "high"},
        {"--latency"},          {"--seconds", "-1"},     {"--resume"},
        {"--no-such-option"},   {"stray"},               {"--no-rmc=1"},
        {"--latency-jitter", "501"}, {"--pps-drift", "-1"}, {"--pps-flap=1"},
        {"--absent"},           {"--absent=1", "--link", "/tmp/x"},
    };
    for (const auto& args : bad) {
        std::string ignored;
        EXPECT_EQ(run_sim_to_exit(args, ignored, 5000), 2) << args[0];
    }
}

struct FieldCase {
    const char* name;
    std::vector<std::string> args;
    // Written without checksums; expected_sentences adds them.
    std::vector<std::string> bodies;  // one second's sentences, {T2} etc. expanded
};

// gtest uses this to show a case by name instead of its bytes.
void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

class SentenceFields : public testing::TestWithParam<FieldCase> {};

TEST_P(SentenceFields, OneSecondAsTheOptionsSay)
{
    SimProcess sim(GetParam().args);
    ASSERT_FALSE(sim.pty().empty());
    Port port(sim.pty());
    const std::vector<Received> burst = port.next_burst(4000);
    ASSERT_FALSE(burst.empty());
    // The burst's second is worked out with the default latency of 100 ms.
    EXPECT_EQ(texts(burst), expected_sentences(GetParam().bodies, burst_second(burst, 100)));
}

// DisagreeingTalkers puts the second talker five seconds ahead, hence {T2+5}. With several
// talkers, each talker's set follows in the order given.
const FieldCase field_cases[] = {
    {"Defaults", {}, {gga_default, rmc_default}},
    {"NoFix",
     {"--quality", "0", "--satellites", "0"},
     {"GPGGA,{T2},4807.0380,N,01131.0000,E,0,00,0.9,545.4,M,46.9,M,,",
      "GPRMC,{T2},V,4807.0380,N,01131.0000,E,0.0,0.0,{D},,,N"}},
    {"PositionSatellitesAltitude",
     {"--position", "3747.0873,S,17518.8938,W", "--satellites", "3", "--altitude", "-12.5", "--quality", "2"},
     {"GPGGA,{T2},3747.0873,S,17518.8938,W,2,03,0.9,-12.5,M,46.9,M,,",
      "GPRMC,{T2},A,3747.0873,S,17518.8938,W,0.0,0.0,{D},,,A"}},
    {"FixedOldDate", {"--date", "010106"}, {gga_default, "GPRMC,{T2},A,4807.0380,N,01131.0000,E,0.0,0.0,010106,,,A"}},
    {"NoRmc", {"--no-rmc"}, {gga_default}},
    {"RmcOnly", {"--order", "rmc"}, {rmc_default}},
    {"RmcFirst", {"--order", "rmc,gga"}, {rmc_default, gga_default}},
    {"ZdaGnsRmcWithoutMode",
     {"--order", "zda,gns,rmc", "--rmc-no-mode"},
     {"GPZDA,{T2},{Z},00,00", "GPGNS,{T2},4807.0380,N,01131.0000,E,AA,08,0.9,545.4,46.9,,",
      "GPRMC,{T2},A,4807.0380,N,01131.0000,E,0.0,0.0,{D},,"}},
    {"OtherTalker",
     {"--talker", "GN"},
     {"GNGGA,{T2},4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,",
      "GNRMC,{T2},A,4807.0380,N,01131.0000,E,0.0,0.0,{D},,,A"}},
    {"TalkerMix",
     {"--talker", "GP,GN,GL", "--baud", "19200"},
     {gga_default, rmc_default, "GNGGA,{T2},4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,",
      "GNRMC,{T2},A,4807.0380,N,01131.0000,E,0.0,0.0,{D},,,A",
      "GLGGA,{T2},4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,",
      "GLRMC,{T2},A,4807.0380,N,01131.0000,E,0.0,0.0,{D},,,A"}},
    {"ThreeLetterTalkerRmcFirst",
     {"--talker", "GPS", "--order", "rmc,gga"},
     {"GPSRMC,{T2},A,4807.0380,N,01131.0000,E,0.0,0.0,{D},,,A",
      "GPSGGA,{T2},4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,"}},
    {"DisagreeingTalkers",
     {"--talker", "GN,GP", "--talker-skew", "5", "--order", "gga"},
     {"GNGGA,{T2},4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,",
      "GPGGA,{T2+5},4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,"}},
    {"ExtraSentencesLast",
     {"--extra", "GPGSV,1,1,00", "--extra", "PGRMT,hello world,A"},
     {gga_default, rmc_default, "GPGSV,1,1,00", "PGRMT,hello world,A"}},
    {"NoDecimals",
     {"--decimals", "0"},
     {"GPGGA,{T0},4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,",
      "GPRMC,{T0},A,4807.0380,N,01131.0000,E,0.0,0.0,{D},,,A"}},
    {"ThreeDecimals",
     {"--decimals=3"},
     {"GPGGA,{T3},4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,",
      "GPRMC,{T3},A,4807.0380,N,01131.0000,E,0.0,0.0,{D},,,A"}},
};

// Each instance is named after its case.
INSTANTIATE_TEST_SUITE_P(GpsSimulator, SentenceFields, testing::ValuesIn(field_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GpsSimulator, BurstsComeOnceASecondPacedAtTheBaudRate)
{
    // Long enough a burst (about 0.6 s at 4800 baud) to tell pacing from
    // writing everything at the start or at the end.
    const std::string gsv = "GPGSV,3,1,11,03,03,111,00,04,15,270,00,06,01,010,00,13,06,292,00";
    // Four sentences a second: GGA, RMC and the GSV line twice.
    SimProcess sim({"--latency", "50", "--extra", gsv, "--extra", gsv});
    ASSERT_FALSE(sim.pty().empty());
    Port port(sim.pty());
    std::int64_t previous = 0;
    for (int i = 0; i < 2; ++i) {
        const std::vector<Received> burst = port.next_burst(4000);
        // Four lines per burst, so nothing was lost or merged.
        ASSERT_EQ(burst.size(), 4u);
        const std::int64_t second = burst_second(burst, 50);
        if (i > 0) {
            // Consecutive bursts are about consecutive seconds.
            EXPECT_EQ(second, previous + 1);
        }
        previous = second;
        std::int64_t bytes = 0;
        for (const Received& r : burst)
            bytes += static_cast<std::int64_t>(r.text.size()) + 2;
        const std::int64_t start = second * second_ns + 50 * ms;
        // The first line's text and CR come before its LF, so the LF cannot be complete before
        // that many byte times.
        const std::int64_t first_lf_due = start + static_cast<std::int64_t>(burst[0].text.size() + 1) * byte_ns_4800;
        // For a 300-byte burst the last byte is due no earlier than start + 299 × 2,083,333 ns,
        // about start + 622.9 ms.
        const std::int64_t last_due = start + (bytes - 1) * byte_ns_4800;
        // Never early: a byte cannot arrive before it was written.
        EXPECT_GE(burst.front().first_ns, start);
        EXPECT_GE(burst.front().end_ns, first_lf_due);
        EXPECT_GE(burst.back().end_ns, last_due);
        // Not held back to the end of the burst either (generous bounds).
        EXPECT_LT(burst.front().end_ns, first_lf_due + 250 * ms);
        EXPECT_LT(burst.back().end_ns, last_due + 500 * ms);
    }
}

TEST(GpsSimulator, CommandsChangeTheFollowingSeconds)
{
    SimProcess sim({});
    ASSERT_FALSE(sim.pty().empty());
    Port port(sim.pty());
    // One burst before the commands, so that they apply from a later second.
    ASSERT_FALSE(port.next_burst(4000).empty());

    for (const char* c : {"quality 0", "satellites 3", "date 010106", "order rmc,gga"})
        sim.command(c);
    std::vector<Received> burst = port.next_burst(4000);
    ASSERT_FALSE(burst.empty());
    // RMC now comes first. Quality 0 turns RMC's status to V and its mode to N, as in NoFix.
    EXPECT_EQ(texts(burst), expected_sentences({"GPRMC,{T2},V,4807.0380,N,01131.0000,E,0.0,0.0,010106,,,N",
                                                "GPGGA,{T2},4807.0380,N,01131.0000,E,0,03,0.9,545.4,M,46.9,M,,"},
                                               burst_second(burst, 100)));

    sim.command("no-rmc");
    sim.command("quality nine");  // rejected: changes nothing
    burst = port.next_burst(4000);
    ASSERT_FALSE(burst.empty());
    EXPECT_EQ(texts(burst), expected_sentences({"GPGGA,{T2},4807.0380,N,01131.0000,E,0,03,0.9,545.4,M,46.9,M,,"},
                                               burst_second(burst, 100)));

    sim.command("latency 700");
    const std::int64_t asked = test_now_ns();
    burst = port.next_burst(4000);
    ASSERT_FALSE(burst.empty());
    const std::int64_t second = burst_second(burst, 700);
    EXPECT_GE(burst.front().first_ns, second * second_ns + 700 * ms);
    // The burst's start lies after the command was sent, so it comes from a second already paced
    // with the new latency.
    EXPECT_GT(second * second_ns + 700 * ms, asked);
    EXPECT_EQ(texts(burst),
              expected_sentences({"GPGGA,{T2},4807.0380,N,01131.0000,E,0,03,0.9,545.4,M,46.9,M,,"}, second));
}

TEST(GpsSimulator, SilenceStopsSentencesUntilResume)
{
    SimProcess sim({});
    ASSERT_FALSE(sim.pty().empty());
    Port port(sim.pty());
    ASSERT_FALSE(port.next_burst(4000).empty());
    sim.command("silence");
    // Waits up to 1.5 s for a single byte, and none may come.
    port.read_until(1, 1500);
    EXPECT_EQ(port.bytes(), "");
    sim.command("resume");
    const std::vector<Received> burst = port.next_burst(4000);
    ASSERT_FALSE(burst.empty());
    // resume restores the default sentences.
    EXPECT_EQ(texts(burst), expected_sentences({gga_default, rmc_default}, burst_second(burst, 100)));
}

TEST(GpsSimulator, RawBytesArriveExactly)
{
    SimProcess sim({"--silence"});
    ASSERT_FALSE(sim.pty().empty());
    Port port(sim.pty());
    sim.command(R"(raw \x00\xff$GPGGA,garbage*00\r\nno cr\n  \\ spaces kept \x07)" + std::string(300, 'A'));
    // A bad escape refuses the whole command, so none of it reaches the port.
    sim.command(R"(raw \q not sent: a bad escape)");
    sim.command("raw ,end");
    const std::string expected = std::string(1, '\0') + "\xff$GPGGA,garbage*00\r\nno cr\n  \\ spaces kept \x07" +
                                 std::string(300, 'A') + ",end";
    port.read_until(expected.size(), 3000);
    // Waits another 300 ms for one byte more, and none may come.
    port.read_until(expected.size() + 1, 300);  // and nothing after them
    EXPECT_EQ(port.bytes(), expected);
}

TEST(GpsSimulator, UnplugHangsUpThePortAndExits)
{
    TempDir dir;
    SimProcess sim({"--link", dir.file("gps0")});
    ASSERT_FALSE(sim.pty().empty());
    Port port(sim.pty());
    sim.command("unplug");
    bool ended = false;
    // Polls in steps of 100 ms for up to 3 s. A hang-up is POLLHUP, end of file, or a read error
    // other than EAGAIN.
    for (const std::int64_t deadline = test_now_ns() + 3000 * ms; !ended && test_now_ns() < deadline;) {
        pollfd p{port.fd(), POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buffer[256];
        const ssize_t n = read(port.fd(), buffer, sizeof buffer);
        ended = (p.revents & POLLHUP) != 0 || n == 0 || (n < 0 && errno != EAGAIN);
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(sim.wait_exit(5000), 0);
    EXPECT_FALSE(exists(dir.file("gps0")));
}

// A line of the port, waiting up to timeout_ms: true when it hung up
// (the cable pulled), false when bytes came or nothing did.
bool hangs_up(int fd, int timeout_ms)
{
    // Bytes that do arrive are read and dropped while the wait goes on.
    for (const std::int64_t deadline = test_now_ns() + timeout_ms * ms; test_now_ns() < deadline;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buffer[256];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if ((p.revents & POLLHUP) != 0 || n == 0 || (n < 0 && errno != EAGAIN))
            return true;
    }
    return false;
}

std::string link_target(const std::string& path)
{
    char target[512];
    // readlink adds no terminator, so the length it returns makes the string. An error gives "".
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    return n < 0 ? "" : std::string(target, static_cast<std::size_t>(n));
}

TEST(GpsSimulator, AbsentThenPluggedPulledAndPluggedUnderAnotherName)
{
    TempDir dir;
    const std::string link = dir.file("gps0");
    SimProcess sim({"--link", link, "--absent", "--log", dir.file("log")});
    ASSERT_FALSE(sim.pty().empty());
    // The pty exists while the receiver is absent, but no link appears and no CR is logged.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_FALSE(exists(link));
    EXPECT_TRUE(log_lines(dir.file("log"), "cr").empty());  // nothing sent while absent

    sim.command("plug");
    // Gives the link up to 2 s (100 × 20 ms) to appear.
    for (int i = 0; i < 100 && !exists(link); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(exists(link));
    const std::string first = link_target(link);
    {
        // The inner scope closes this port before the second plug.
        Port port(link);
        port.read_until(200, 3000);
        EXPECT_NE(port.bytes().find("$GPGGA"), std::string::npos);
        sim.command("pull");
        EXPECT_TRUE(hangs_up(port.fd(), 3000));
    }
    EXPECT_FALSE(exists(link));

    sim.command("plug");
    for (int i = 0; i < 100 && !exists(link); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string second = link_target(link);
    EXPECT_FALSE(second.empty());
    // A new plug gets a new pty, so the link's target changes.
    EXPECT_NE(second, first);
    Port port(link);
    port.read_until(200, 3000);
    EXPECT_NE(port.bytes().find("$GPGGA"), std::string::npos);
    // Exactly one pull and two plugs are logged.
    EXPECT_EQ(log_lines(dir.file("log"), "pull").size(), 1u);
    EXPECT_EQ(log_lines(dir.file("log"), "plug").size(), 2u);
}

// The SimLines file, mapped as the program's library maps it.
class LinesMap {
public:
    explicit LinesMap(const std::string& path)
    {
        const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            return;
        // Maps sizeof(SimLines) bytes, shared and writable. The fd can be closed at once, since
        // the mapping stays.
        void* p = mmap(nullptr, sizeof(SimLines), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        // When open or mmap fails, lines_ stays null and the object tests false.
        if (p != MAP_FAILED)
            lines_ = static_cast<SimLines*>(p);
    }
    LinesMap(const LinesMap&) = delete;
    LinesMap& operator=(const LinesMap&) = delete;
    ~LinesMap()
    {
        if (lines_ != nullptr)
            munmap(lines_, sizeof(SimLines));
    }
    SimLines* operator->() const { return lines_; }
    explicit operator bool() const { return lines_ != nullptr; }

private:
    SimLines* lines_ = nullptr;
};

struct Snapshot {
    std::uint32_t seq, lines, cts, dsr, dcd;
    std::int64_t last_edge;
};

// A consistent view: nothing changed while it was taken.
Snapshot snapshot(const LinesMap& m)
{
    // Reads seq, then the fields, then seq again, and retries until both seq reads agree. This
    // means no edge was published in between.
    for (;;) {
        const std::uint32_t seq = m->seq.load();
        Snapshot s{seq, m->lines.load(), m->cts_count.load(), m->dsr_count.load(), m->dcd_count.load(),
                   m->last_edge_real_ns.load()};
        if (m->seq.load() == seq)
            return s;
    }
}

// Waits (shared futex, as the program's library does) for seq to leave
// seen; true when woken or already changed, false on a timeout.
bool wait_seq_change(const LinesMap& m, std::uint32_t seen, int timeout_ms)
{
    // 1500 ms becomes {1, 500,000,000}; FUTEX_WAIT treats it as relative.
    const timespec timeout{timeout_ms / 1000, (timeout_ms % 1000) * 1'000'000L};
    auto* word = reinterpret_cast<std::uint32_t*>(&m->seq);
    const long r = syscall(SYS_futex, word, FUTEX_WAIT, seen, &timeout, nullptr, 0);
    // r == 0 means a wake. EAGAIN means seq had already changed before the wait. Otherwise seq is
    // read again, in case it changed at the timeout.
    return r == 0 || errno == EAGAIN || m->seq.load() != seen;
}

struct PulseCase {
    const char* name;
    const char* line;
    const char* polarity;
    std::uint32_t bit;
    // Member pointers into Snapshot: count must follow seq and other_count must stay 0.
    std::uint32_t Snapshot::*count;
    std::uint32_t Snapshot::*other_count;
};

void PrintTo(const PulseCase& c, std::ostream* os) { *os << c.name; }

class PulseLines : public testing::TestWithParam<PulseCase> {};

TEST_P(PulseLines, EdgesArePublishedCountedAndWoken)
{
    const PulseCase& c = GetParam();
    const bool high = std::string(c.polarity) == "high";
    TempDir dir;
    const std::string file = dir.file("lines");
    // Silent: pulses must not depend on sentences.
    SimProcess sim({"--lines", file, "--pps", c.line, "--pps-polarity", c.polarity, "--pps-width", "300", "--silence"});
    ASSERT_FALSE(sim.pty().empty());
    LinesMap map(file);
    ASSERT_TRUE(map);
    EXPECT_EQ(map->magic, SimLines::magic_value);
    EXPECT_EQ(std::string(map->pty_path), sim.pty());

    // At rest at start, without an edge; after that every change of seq is
    // one edge of the line, so the line's level follows seq's parity.
    const auto pulsing = [&](const Snapshot& s) { return ((s.lines & c.bit) != 0) == high; };
    // The level follows seq's parity. This line's count equals seq, and the other line's count and
    // bits stay 0.
    const auto check = [&](const Snapshot& s) {
        EXPECT_EQ(pulsing(s), s.seq % 2 == 1) << "seq " << s.seq << " lines " << s.lines;
        EXPECT_EQ(s.*c.count, s.seq);
        EXPECT_EQ(s.*c.other_count, 0u);
        EXPECT_EQ(s.lines & ~c.bit, 0u);
    };
    // Two pulse starts two seconds apart, each caught by a futex wake.
    Snapshot first{};
    Snapshot s = snapshot(map);
    check(s);
    // At most 12 wakes of up to 1.5 s each. The loop stops at the first pulse start more than 1.5
    // s after the first one seen.
    for (int wakes = 0; wakes < 12; ++wakes) {
        ASSERT_TRUE(wait_seq_change(map, s.seq, 1500)) << "no futex wake";
        s = snapshot(map);
        check(s);
        if (!pulsing(s))
            continue;
        // A pulse starts at the top of a second, never before it.
        EXPECT_LT(s.last_edge % second_ns, 200 * ms);
        if (first.seq == 0)
            first = s;
        else if (s.last_edge - first.last_edge > 1500 * ms)
            break;
    }
    ASSERT_NE(first.seq, 0u);
    // From one start to the start two seconds later there are four edges: end, start, end, start.
    EXPECT_EQ(s.seq - first.seq, 4u);
    // Two seconds apart, within 0.2 s.
    EXPECT_NEAR(static_cast<double>(s.last_edge - first.last_edge), 2e9, 2e8);
    // ... and ends width later, never early.
    ASSERT_TRUE(wait_seq_change(map, s.seq, 1500));
    const Snapshot end = snapshot(map);
    check(end);
    // The top of the second in which the last pulse began.
    const std::int64_t top = s.last_edge - s.last_edge % second_ns;
    // The end comes the 300 ms width after the top, and before 500 ms.
    EXPECT_GE(end.last_edge, top + 300 * ms);
    EXPECT_LT(end.last_edge, top + 500 * ms);

    // Switched off, the line rests deasserted and stays so.
    sim.command("pps none");
    // A pulse under way (300 ms at most) ends first.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const Snapshot off = snapshot(map);
    EXPECT_EQ(off.lines, 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    // 1.2 s without a single new edge.
    EXPECT_EQ(snapshot(map).seq, off.seq);
}

// One active-high case counted on CTS, and one active-low case counted on DSR.
const PulseCase pulse_cases[] = {
    {"CtsHigh", "cts", "high", TIOCM_CTS, &Snapshot::cts, &Snapshot::dsr},
    {"DsrLow", "dsr", "low", TIOCM_DSR, &Snapshot::dsr, &Snapshot::cts},
};

INSTANTIATE_TEST_SUITE_P(GpsSimulator, PulseLines, testing::ValuesIn(pulse_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GpsSimulator, LogRecordsSentencesEdgesAndWhatTheProgramSends)
{
    TempDir dir;
    const std::string log = dir.file("sim.log");
    SimProcess sim({"--log", log, "--pps", "cts"});
    ASSERT_FALSE(sim.pty().empty());
    Port port(sim.pty());
    const std::string commands = "$PSRF103,00,00,01,01*25\r\n$PSRF103,04,00,01,01*21\r\n";
    // Two sentences the program sends; the log must show them as rx lines.
    ASSERT_EQ(write(port.fd(), commands.data(), commands.size()), static_cast<ssize_t>(commands.size()));
    const std::vector<Received> burst = port.next_burst(4000);
    ASSERT_FALSE(burst.empty());

    // The simulator drains the port: a program's writes never block for long.
    const std::string block(64 * 1024, 'x');
    std::size_t written = 0;
    // Writes 64 KiB for up to 5 s, waiting 10 ms whenever a write takes nothing.
    for (const std::int64_t deadline = test_now_ns() + 5000 * ms; written < block.size() && test_now_ns() < deadline;) {
        const ssize_t n = write(port.fd(), block.data() + written, block.size() - written);
        if (n > 0)
            written += static_cast<std::size_t>(n);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(written, block.size());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sim.command("quit");
    ASSERT_EQ(sim.wait_exit(5000), 0);

    std::vector<std::string> rx;
    std::size_t rx_x = 0;
    for (const std::string& line : log_lines(log, "rx")) {
        // The text after the rx line's second space, the first of which ends "rx".
        const std::string text = line.substr(line.find(' ', 3) + 1);
        // Lines made only of x are counted toward the 64 KiB block.
        rx_x += text.find_first_not_of('x') == std::string::npos ? text.size() : 0;
        if (text.starts_with("$"))
            rx.push_back(text);
    }
    EXPECT_EQ(rx, (std::vector<std::string>{"$PSRF103,00,00,01,01*25", "$PSRF103,04,00,01,01*21"}));
    EXPECT_EQ(rx_x, block.size());

    // Each received sentence was logged with the time its CR left, never
    // before the CR was due.
    const std::vector<std::string> cr = log_lines(log, "cr");
    // The first burst's first byte is due 100 ms after its second.
    const std::int64_t start = burst_second(burst, 100) * second_ns + 100 * ms;
    std::int64_t offset = 0;
    for (const Received& r : burst) {
        offset += static_cast<std::int64_t>(r.text.size());
        // A sentence's CR comes right after its text. With 70 bytes of text before it, the CR is
        // due at start + 145.8 ms.
        const std::int64_t due = start + offset * byte_ns_4800;
        // The CR and LF move the next sentence on by two bytes.
        offset += 2;
        bool found = false;
        for (const std::string& line : cr) {
            long long ns = 0;
            int text_at = 0;
            // %n gives where the sentence text starts, so the log line's text can be matched to
            // the received text.
            if (std::sscanf(line.c_str(), "cr %lld %n", &ns, &text_at) == 1 && line.substr(text_at) == r.text) {
                found = true;
                EXPECT_GE(ns, due) << r.text;
                EXPECT_LT(ns, due + 500 * ms) << r.text;
            }
        }
        EXPECT_TRUE(found) << r.text;
    }

    int rising = 0;
    for (const std::string& line : log_lines(log, "edge")) {
        int level = -1;
        long long ns = 0;
        // Each edge line carries the level and then the time.
        ASSERT_EQ(std::sscanf(line.c_str(), "edge cts %d %lld", &level, &ns), 2) << line;
        const std::int64_t into_second = ns % second_ns;
        if (level == 1) {
            ++rising;
            // Rising edges come within 200 ms of the top of a second. Falling edges lie between
            // 100 and 400 ms into one.
            EXPECT_LT(into_second, 200 * ms) << line;
        } else {
            EXPECT_GE(into_second, 100 * ms) << line;
            EXPECT_LT(into_second, 400 * ms) << line;
        }
    }
    EXPECT_GE(rising, 1);
}

}  // namespace
