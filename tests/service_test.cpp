// The headless service as a system runs it: the program with --headless on
// the receiver simulator under the virtual clock, and the real time server
// (chronyd with -x, which never touches the machine's clock) reading the
// shared-memory units it feeds.
#include "../tools/gps_simulator/simulator_process.h"
#include "clock/ntp_shm.h"
#include "chrony_support.h"
#include "spawn_support.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <memory>
#include <spawn.h>
#include <sstream>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>


namespace {

using namespace std::chrono_literals;

// The simulator's GPS time runs this far ahead of the machine's clock, so
// that the offset the server sees is known and not zero.
constexpr int gps_ahead_s = 3;

// A RUNTIME_DIRECTORY of the test's caller would take the status file elsewhere.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra_env,
            const std::string& output)
{
    return spawn_process(args, extra_env, output, {"RUNTIME_DIRECTORY"});
}

// Two neighbouring units of this process's own: never 0 and 1, which the
// machine's real time server reads. Claimed by making both segments,
// owner-only, the first of the given size (the readers' shape unless a test
// wants a foreign one); the program attaches to them as its own. Removed at
// the end.
struct OwnUnits {
    explicit OwnUnits(std::size_t first_size = sizeof(ShmTime))
    {
        constexpr int pairs = 126;  // units 2 to 253
        for (int i = 0; i < pairs && first < 0; ++i) {
            const int unit = 2 + static_cast<int>((getpid() + i) % pairs) * 2;
            const int nmea = shmget(ntp_shm_key_base + unit, first_size, IPC_CREAT | IPC_EXCL | 0600);
            if (nmea < 0)
                continue;
            const int pps = shmget(ntp_shm_key_base + unit + 1, sizeof(ShmTime), IPC_CREAT | IPC_EXCL | 0600);
            if (pps < 0) {
                shmctl(nmea, IPC_RMID, nullptr);
                continue;
            }
            first = unit;
            ids[0] = nmea;
            ids[1] = pps;
        }
    }
    OwnUnits(const OwnUnits&) = delete;
    OwnUnits& operator=(const OwnUnits&) = delete;
    ~OwnUnits()
    {
        for (int id : ids)
            if (id >= 0)
                shmctl(id, IPC_RMID, nullptr);
    }
    std::string settings() const
    {
        return "feed_time_server=\"TRUE\"\r\nfeed_first_unit=\"" + std::to_string(first) + "\"\r\n";
    }

    int first = -1;
    int ids[2] = {-1, -1};
};

class Service : public ::testing::Test {
protected:
    // Where a private IPC namespace is to be had (as root), the segments are
    // seen by this process and those it starts alone, and go with it.
    static void SetUpTestSuite() { unshare(CLONE_NEWIPC); }

    // The simulator with options, and the program's settings: the port and
    // rate, 1PPS on CTS, and the extra lines.
    void start_simulator(const std::vector<std::string>& options)
    {
        std::vector<std::string> args = {"--lines", dir.file("lines"), "--pps", "cts"};
        args.insert(args.end(), options.begin(), options.end());
        sim = std::make_unique<SimulatorProcess>(CORVANTA_SIMULATOR, args);
        ASSERT_FALSE(sim->pty().empty()) << sim->first_line();
    }

    void start_service(const std::string& port_path, const std::string& settings_lines)
    {
        ASSERT_EQ(system(("mkdir -p " + dir.file("config/corvanta") + " " + dir.file("runtime")).c_str()), 0);
        write_file(dir.file("config/corvanta/ports.ini"), "COM1=\"" + port_path + "\"\r\n");
        write_file(dir.file("corvanta.ini"), "com_port=\"1\"\r\nbaudrate=\"4800\"\r\nuse_pps=\"TRUE\"\r\n"
                                             "use_cts=\"TRUE\"\r\nschedule_value=\"0\"\r\n" +
                                                 settings_lines);
        program = spawn({CORVANTA_PROGRAM, "--headless", "--settings", dir.file("corvanta.ini")}, environment(),
                        dir.file("service.log"));
        ASSERT_GT(program, 0);
    }

    std::vector<std::string> environment() const
    {
        std::vector<std::string> env = {"XDG_CONFIG_HOME=" + dir.file("config"),
                                        "XDG_RUNTIME_DIR=" + dir.file("runtime"),
                                        "CORVANTA_SIM_LINES=" + dir.file("lines"),
                                        "CORVANTA_VCLOCK=" + dir.file("clock"), "LD_PRELOAD=" CORVANTA_VCLOCK_LIBRARY};
        env.insert(env.end(), extra_environment.begin(), extra_environment.end());
        return env;
    }
    std::vector<std::string> extra_environment;

    std::string log() const { return read_file(dir.file("service.log")); }

    bool logged(const std::string& text, std::chrono::milliseconds limit)
    {
        return eventually([&] { return log().find(text) != std::string::npos; }, limit);
    }

    // corvanta --status as another shell would run it; its exit status too.
    std::pair<int, std::string> status()
    {
        const std::string out = dir.file("status.out");
        const pid_t pid = spawn({CORVANTA_PROGRAM, "--status"}, {"XDG_RUNTIME_DIR=" + dir.file("runtime")}, out);
        const int code = wait_exit(pid, 5000ms);
        const std::string text = read_file(out);
        std::remove(out.c_str());
        return {code, text};
    }

    int stop(int signal)
    {
        kill(program, signal);
        const int code = wait_exit(program, 5000ms);
        program = -1;
        return code;
    }

    void TearDown() override
    {
        if (program > 0)
            stop(SIGKILL);
        if (::testing::Test::HasFailure())
            std::fprintf(stderr, "service log:\n%s", log().c_str());
    }

    TempDir dir;
    std::unique_ptr<SimulatorProcess> sim;
    pid_t program = -1;
};

TEST_F(Service, StartsReportsItsStatusAndStopsCleanly)
{
    start_simulator({});
    start_service(sim->pty(), "");
    ASSERT_TRUE(logged("receiver: fix, 8 satellites", 8000ms));
    EXPECT_NE(log().find("service: started with the settings of " + dir.file("corvanta.ini")), std::string::npos);
    ASSERT_TRUE(eventually([&] { return status().second.find("Fix: yes") != std::string::npos; }, 3000ms));
    const auto [code, text] = status();
    EXPECT_EQ(code, 0);
    EXPECT_NE(text.find("Receiver: COM1 (" + sim->pty() + "), 4800 baud, receiving"), std::string::npos) << text;
    EXPECT_NE(text.find("Fix: yes, 8 satellites"), std::string::npos) << text;
    EXPECT_NE(text.find("Offset: "), std::string::npos) << text;
    EXPECT_NE(text.find("Last correction: never"), std::string::npos) << text;
    EXPECT_NE(text.find("Time server: not fed"), std::string::npos) << text;

    EXPECT_EQ(stop(SIGTERM), 0);
    EXPECT_NE(log().find("service: stopped"), std::string::npos);
    // The port was let go: another program may open it now.
    const int fd = open(sim->pty().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    close(fd);
    EXPECT_EQ(status().first, 3);
    // Each line is one event with its subsystem first.
    std::istringstream lines(log());
    for (std::string line; std::getline(lines, line);)
        EXPECT_NE(line.find(": "), std::string::npos) << line;
}

// Under systemd, standard error is the journal's stream: each line says its
// priority, a refusal as a warning. Elsewhere (the test above) lines are bare.
TEST_F(Service, UnderTheJournalEachLineCarriesItsPriority)
{
    write_file(dir.file("service.log"), "");
    struct stat st;
    ASSERT_EQ(::stat(dir.file("service.log").c_str(), &st), 0);
    extra_environment = {"JOURNAL_STREAM=" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)};
    start_service(dir.file("no-receiver"), "");
    ASSERT_TRUE(logged("<4>receiver: COM1", 8000ms));
    EXPECT_NE(log().find("<6>service: started with the settings of"), std::string::npos);
    EXPECT_EQ(stop(SIGTERM), 0);
    std::istringstream lines(log());
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(line.size() > 3 && line[0] == '<' && std::isdigit(static_cast<unsigned char>(line[1])) &&
                    line[2] == '>')
            << line;
}

TEST_F(Service, StopsOnSigintToo)
{
    start_simulator({});
    start_service(sim->pty(), "");
    ASSERT_TRUE(logged("receiver: receiving", 8000ms));
    EXPECT_EQ(stop(SIGINT), 0);
    EXPECT_NE(log().find("service: stopped"), std::string::npos);
}

// The port is missing or another program holds it: said, tried again, and
// the service still stops cleanly.
TEST_F(Service, PortMissingOrBusyIsSaid)
{
    struct Case {
        const char* name;
        bool busy;
        std::vector<std::string> said;
    };
    const std::string missing = dir.file("no-such-port");
    start_simulator({});
    for (const Case& c :
         {Case{"missing", false, {"receiver: COM1 could not be opened; trying again every 2 s"}},
          Case{"busy",
               true,
               {"receiver: COM1 (" + sim->pty() + ") could not be opened; trying again every 2 s"}}}) {
        SCOPED_TRACE(c.name);
        int holder = -1;
        if (c.busy) {
            holder = open(sim->pty().c_str(), O_RDWR | O_NOCTTY);
            ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
        }
        start_service(c.busy ? sim->pty() : missing, "");
        for (const std::string& line : c.said)
            EXPECT_TRUE(logged(line, 5000ms)) << line;
        const auto [code, text] = status();
        EXPECT_EQ(code, 0);
        EXPECT_NE(text.find("port not open"), std::string::npos) << text;
        EXPECT_EQ(stop(SIGTERM), 0);
        if (holder >= 0)
            close(holder);
        std::remove(dir.file("service.log").c_str());
    }
}

// A segment already there that is not the time server's shape or not ours
// is refused, said, and left as it was.
TEST_F(Service, ForeignSegmentIsRefusedAndLeftAlone)
{
    struct Case {
        const char* name;
        std::size_t size;
        uid_t owner;
        std::string said;
    };
    for (const Case& c : {Case{"wrong size", 64, geteuid(), "not used: it has 64 bytes, not 96"},
                          Case{"wrong owner", sizeof(ShmTime), 65534, "not used: it belongs to user 65534"}}) {
        SCOPED_TRACE(c.name);
        const OwnUnits units(c.size);
        ASSERT_GE(units.first, 2);
        const int unit = units.first;
        const int id = units.ids[0];
        auto* bytes = static_cast<unsigned char*>(shmat(id, nullptr, 0));
        std::memset(bytes, 0x5a, c.size);
        if (c.owner != geteuid()) {
            shmid_ds info{};
            ASSERT_EQ(shmctl(id, IPC_STAT, &info), 0);
            info.shm_perm.uid = c.owner;
            ASSERT_EQ(shmctl(id, IPC_SET, &info), 0) << "the test must run as root to give a segment away";
        }
        start_simulator({});
        start_service(sim->pty(), units.settings());
        EXPECT_TRUE(logged("feed: shared memory unit " + std::to_string(unit) + " (NMEA) " + c.said, 8000ms));
        EXPECT_TRUE(logged("feed: shared memory unit " + std::to_string(unit + 1) + " (1PPS) attached", 5000ms));
        std::this_thread::sleep_for(1500ms);
        for (std::size_t i = 0; i < c.size; ++i)
            ASSERT_EQ(bytes[i], 0x5a) << "byte " << i << " was written";
        EXPECT_NE(status().second.find("Time server: unit " + std::to_string(unit) + " (NMEA) " + c.said),
                  std::string::npos);
        shmdt(bytes);
        EXPECT_EQ(stop(SIGTERM), 0);
        std::remove(dir.file("service.log").c_str());
    }
}


// The median of each source's offsets (ms) over several polls, a second
// apart: one sample may come from a second the machine was busy.
std::vector<double> median_offsets_ms(const std::string& socket, const std::vector<std::string>& names)
{
    constexpr int polls = 7;
    std::vector<std::vector<double>> offsets(names.size());
    for (int poll = 0; poll < polls; ++poll) {
        if (poll > 0)
            std::this_thread::sleep_for(1000ms);  // the server's poll interval: another sample
        for (std::size_t i = 0; i < names.size(); ++i)
            if (const ChronySource source = chrony_source(socket, names[i]); source.found)
                offsets[i].push_back(source.offset * 1000);
    }
    std::vector<double> medians;
    for (std::vector<double>& o : offsets) {
        std::sort(o.begin(), o.end());
        medians.push_back(o.empty() ? std::nan("") : o[o.size() / 2]);
    }
    return medians;
}

TEST_F(Service, ChronyReadsBothUnitsAtTheSimulatorsOffset)
{
    const OwnUnits units;
    ASSERT_GE(units.first, 2);
    const std::string nmea_unit = std::to_string(units.first);
    const std::string pps_unit = std::to_string(units.first + 1);
    // The receiver's delay varies by up to this much from second to second.
    constexpr double jitter_ms = 5;
    start_simulator({"--utc-offset", std::to_string(gps_ahead_s), "--latency-jitter",
                     std::to_string(static_cast<int>(jitter_ms))});
    // Calibrated: the simulator's latency, as Measure would find it.
    start_service(sim->pty(), units.settings() + "receiver_delay:" + sim->pty() + "=\"100.0 pps 2026-01-01\"\r\n");
    ASSERT_TRUE(logged("feed: shared memory unit " + pps_unit + " (1PPS) attached", 8000ms));

    // Its own folder, only the owner's: chronyd refuses a socket elsewhere.
    const std::string server = dir.file("chrony");
    ASSERT_EQ(mkdir(server.c_str(), 0700), 0);
    const std::string socket = server + "/chronyd.sock";
    // noselect: the server does not follow the sources, so their offsets
    // stay the raw ones (with -x it would follow them in its own books).
    write_file(server + "/chrony.conf", "refclock SHM " + nmea_unit + " refid NMEA poll 0 noselect\n"
                                        "refclock SHM " + pps_unit + " refid PPS poll 0 noselect\n"
                                        "bindcmdaddress " + socket + "\n"
                                        "cmdport 0\nport 0\n"
                                        "pidfile " + server + "/chronyd.pid\n"
                                        "driftfile " + server + "/drift\n");
    const pid_t chronyd =
        spawn({"chronyd", "-x", "-d", "-u", "root", "-f", server + "/chrony.conf"}, {}, server + "/chronyd.log");
    ASSERT_GT(chronyd, 0);
    struct ChronyStop {
        pid_t pid;
        ~ChronyStop()
        {
            kill(pid, SIGTERM);
            wait_exit(pid, 5000ms);
        }
    } chrony_stop{chronyd};

    // Polled each second against a sample each second, now and then a poll
    // falls between two samples: reachable is most of the last eight.
    const bool reached = eventually(
        [&] {
            return chrony_source(socket, "NMEA").polls_reached >= 6 && chrony_source(socket, "PPS").polls_reached >= 6;
        },
        20000ms);
    ASSERT_TRUE(reached) << command_output("chronyc -h " + socket + " sources 2>&1") << read_file(server + "/chronyd.log");
    // The PC clock is behind GPS time by the simulator's offset.
    const std::vector<double> offsets = median_offsets_ms(socket, {"PPS", "NMEA"});
    EXPECT_NEAR(offsets[0], -gps_ahead_s * 1000.0, 1.0);
    EXPECT_NEAR(offsets[1], -gps_ahead_s * 1000.0, jitter_ms + 2);
    const auto [code, text] = status();
    EXPECT_EQ(code, 0);
    EXPECT_NE(text.find("Time server: unit " + nmea_unit + " (NMEA), "), std::string::npos) << text;
    EXPECT_NE(text.find("Time server: unit " + pps_unit + " (1PPS), "), std::string::npos) << text;

    // The receiver goes silent: no more samples, and the server's register
    // empties as its polls find none.
    ASSERT_TRUE(sim->command("silence"));
    ASSERT_TRUE(logged("receiver: COM1 (" + sim->pty() + ") is silent", 5000ms));
    EXPECT_TRUE(eventually(
        [&] {
            const ChronySource n = chrony_source(socket, "NMEA");
            const ChronySource p = chrony_source(socket, "PPS");
            return n.found && p.found && n.polls_reached == 0 && p.polls_reached == 0;
        },
        15000ms))
        << command_output("chronyc -h " + socket + " sources 2>&1");
    EXPECT_EQ(stop(SIGTERM), 0);
}

}  // namespace
