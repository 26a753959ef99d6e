// The feed as a machine starts it: the real time server (chronyd with -x,
// which never touches the clock) and the service in either order, either
// restarted, a segment removed under them, segments planted by another
// user; and the command line an administrator tries first. Units from 100
// up, chosen per process: the machine's own server reads 0 and 1.
#include "../tools/gps_simulator/simulator_process.h"
#include "clock/ntp_shm.h"
#include "chrony_support.h"
#include "spawn_support.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <pwd.h>
#include <sstream>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// A datagram socket standing in for the service manager's.
struct NotifySocket {
    explicit NotifySocket(const std::string& path) : path(path)
    {
        fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        timeval limit{15, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    ~NotifySocket() { close(fd); }
    std::string next()
    {
        char buffer[256];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    }
    std::string path;
    int fd = -1;
    bool bound = false;
};

class FeedOrder : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "root is needed to start the service as root and the server as root";
        const passwd* account = getpwnam(service_user);
        if (account == nullptr)
            GTEST_SKIP() << "no user " << service_user;
        uid = account->pw_uid;
        unit = 100 + static_cast<int>(getpid() % 60) * 2;
        remove_unit(unit);
        remove_unit(unit + 1);
        sim = std::make_unique<SimulatorProcess>(
            CORVANTA_SIMULATOR, std::vector<std::string>{"--lines", dir.file("lines"), "--pps", "cts"});
        ASSERT_FALSE(sim->pty().empty()) << sim->first_line();
        ASSERT_EQ(system(("mkdir -p " + dir.file("config/corvanta") + " " + dir.file("runtime") + " " +
                          dir.file("chrony"))
                             .c_str()),
                  0);
        write_file(dir.file("config/corvanta/ports.ini"), "COM1=\"" + sim->pty() + "\"\r\n");
        write_file(dir.file("corvanta.ini"),
                   "com_port=\"1\"\r\nbaudrate=\"4800\"\r\nuse_pps=\"TRUE\"\r\nuse_cts=\"TRUE\"\r\n"
                   "schedule_value=\"0\"\r\nfeed_time_server=\"TRUE\"\r\nfeed_first_unit=\"" +
                       std::to_string(unit) + "\"\r\n");
        // What the service reads and writes once it is its user: the port,
        // the simulator's modem lines, its folders.
        ASSERT_EQ(system(("chmod 755 " + dir.path() + " && chmod 666 " + sim->pty() + " " + dir.file("lines") +
                          " && chown -R " + service_user + " " + dir.file("config") + " " + dir.file("runtime"))
                             .c_str()),
                  0);
        chmod(dir.file("chrony").c_str(), 0700);  // chronyd refuses a socket in a folder others may use
    }

    void TearDown() override
    {
        stop_service();
        stop_server();
        if (HasFailure())
            std::fprintf(stderr, "service log:\n%s\nserver log:\n%s", log().c_str(),
                         read_file(dir.file("chrony/chronyd.log")).c_str());
        remove_unit(unit);
        remove_unit(unit + 1);
    }

    std::vector<std::string> environment() const
    {
        return {"XDG_CONFIG_HOME=" + dir.file("config"), "RUNTIME_DIRECTORY=" + status_folder(),
                "CORVANTA_SIM_LINES=" + dir.file("lines"), "CORVANTA_VCLOCK=" + dir.file("clock"),
                "LD_PRELOAD=" CORVANTA_VCLOCK_LIBRARY};
    }

    // As the packaged unit does: started by root, running as the user.
    void start_service(std::vector<std::string> extra_env = {}, std::vector<std::string> prefix = {})
    {
        std::vector<std::string> args = prefix;
        args.insert(args.end(), {CORVANTA_PROGRAM, "--headless", "--settings", dir.file("corvanta.ini")});
        if (prefix.empty())
            args.insert(args.end(), {"--user", service_user});
        const std::vector<std::string> base = environment();
        extra_env.insert(extra_env.end(), base.begin(), base.end());
        service = spawn_process(args, extra_env, dir.file("service.log"), {"RUNTIME_DIRECTORY", "NOTIFY_SOCKET"});
        ASSERT_GT(service, 0);
    }

    void stop_service()
    {
        if (service > 0) {
            kill(service, SIGTERM);
            EXPECT_EQ(wait_exit(service, 5000ms), 0);
        }
        service = -1;
    }

    void start_server()
    {
        const std::string folder = dir.file("chrony");
        write_file(folder + "/chrony.conf", "refclock SHM " + std::to_string(unit) + " refid NMEA poll 0 noselect\n" +
                                                "refclock SHM " + std::to_string(unit + 1) +
                                                " refid PPS poll 0 noselect\n"
                                                "bindcmdaddress " + socket() + "\ncmdport 0\nport 0\n"
                                                "pidfile " + folder + "/chronyd.pid\n");
        server = spawn_process({"chronyd", "-x", "-d", "-u", "root", "-f", folder + "/chrony.conf"}, {},
                               folder + "/chronyd.log");
        ASSERT_GT(server, 0);
    }

    void stop_server()
    {
        if (server > 0) {
            kill(server, SIGTERM);
            wait_exit(server, 5000ms);
        }
        server = -1;
    }

    // As systemd's RuntimeDirectory= gives it: --status, run by anyone,
    // looks there first.
    std::string status_folder() const { return dir.file("runtime/corvanta"); }

    std::string socket() const { return dir.file("chrony/chronyd.sock"); }

    // Both sources found in most of chronyd's recent polls.
    bool server_reads_both(std::chrono::milliseconds limit)
    {
        return eventually(
            [&] {
                std::this_thread::sleep_for(300ms);
                return chrony_source(socket(), "NMEA").polls_reached >= 3 && chrony_source(socket(), "PPS").polls_reached >= 3;
            },
            limit);
    }

    std::string log() const { return read_file(dir.file("service.log")); }

    bool logged(const std::string& text, std::chrono::milliseconds limit)
    {
        return eventually([&] { return log().find(text) != std::string::npos; }, limit);
    }

    std::string attached(int u, const char* name) const
    {
        return "feed: shared memory unit " + std::to_string(u) + " (" + name + ") attached";
    }

    // corvanta --status as another ordinary user.
    std::pair<int, std::string> status_as_nobody()
    {
        const std::string out = dir.file("status.out");
        const pid_t pid = spawn_process({"runuser", "-u", "nobody", "--", CORVANTA_PROGRAM, "--status"},
                                        {"RUNTIME_DIRECTORY=" + status_folder()}, out);
        const int code = wait_exit(pid, 5000ms);
        const std::string text = read_file(out);
        std::remove(out.c_str());
        return {code, text};
    }

    TempDir dir;
    std::unique_ptr<SimulatorProcess> sim;
    uid_t uid = 0;
    int unit = 0;
    pid_t service = -1;
    pid_t server = -1;
};

// The server first makes the segments, root's and owner-only; the service,
// started by root, attaches them before it becomes its user. Then a
// segment removed while both run: the service makes the unit again and
// keeps writing the old one the server still reads; the server restarted
// reads the new one.
TEST_F(FeedOrder, ServerFirstThenServiceAsItsUserThenRemovedThenServerRestarted)
{
    start_server();
    ASSERT_TRUE(eventually([&] { return shmget(ntp_shm_key_base + unit + 1, 0, 0) >= 0; }, 5000ms));
    shmid_ds info{};
    ASSERT_EQ(shmctl(shmget(ntp_shm_key_base + unit, 0, 0), IPC_STAT, &info), 0);
    EXPECT_EQ(info.shm_perm.uid, 0u);
    EXPECT_EQ(info.shm_perm.mode & 0777, 0600);

    start_service();
    ASSERT_TRUE(logged(attached(unit, "NMEA"), 8000ms));
    ASSERT_TRUE(logged(attached(unit + 1, "1PPS"), 1000ms));
    EXPECT_TRUE(logged(std::string("service: running as ") + service_user, 1000ms));
    ASSERT_TRUE(server_reads_both(20000ms)) << command_output("chronyc -h " + socket() + " sources 2>&1");
    EXPECT_EQ(command_output("ps -o user= -p " + std::to_string(service)), std::string(service_user) + "\n");

    remove_unit(unit);
    ASSERT_TRUE(logged("feed: shared memory unit " + std::to_string(unit) + " (NMEA) was removed", 15000ms));
    ASSERT_TRUE(logged(attached(unit, "NMEA"), 1000ms));
    const int made_again = shmget(ntp_shm_key_base + unit, 0, 0);
    ASSERT_GE(made_again, 0);
    ASSERT_EQ(shmctl(made_again, IPC_STAT, &info), 0);
    EXPECT_EQ(info.shm_perm.uid, uid);
    EXPECT_EQ(info.shm_perm.mode & 0777, 0600);
    std::this_thread::sleep_for(8s);  // a full register of polls since
    EXPECT_GE(chrony_source(socket(), "NMEA").polls_reached, 6) << "the server's old segment was not written";

    stop_server();
    start_server();
    EXPECT_TRUE(server_reads_both(20000ms)) << command_output("chronyc -h " + socket() + " sources 2>&1");
    const auto [code, text] = status_as_nobody();
    EXPECT_EQ(code, 0) << text;
    EXPECT_NE(text.find("Time server: unit " + std::to_string(unit) + " (NMEA), "), std::string::npos) << text;
}

// The service first: its segments exist when it says it is ready, and a
// server started then, and restarted, reads them.
TEST_F(FeedOrder, ServiceFirstReadyWithItsSegmentsThenServerStartedAndRestarted)
{
    NotifySocket manager(dir.file("notify"));
    ASSERT_TRUE(manager.bound);
    chmod(manager.path.c_str(), 0777);  // the service tells it as its user
    start_service({"NOTIFY_SOCKET=" + manager.path});
    EXPECT_EQ(manager.next(), "READY=1");
    for (const int u : {unit, unit + 1}) {
        shmid_ds info{};
        ASSERT_EQ(shmctl(shmget(ntp_shm_key_base + u, 0, 0), IPC_STAT, &info), 0) << "unit " << u;
        EXPECT_EQ(info.shm_perm.mode & 0777, 0600);
    }
    start_server();
    ASSERT_TRUE(server_reads_both(20000ms)) << command_output("chronyc -h " + socket() + " sources 2>&1");
    stop_server();
    EXPECT_TRUE(eventually(
        [&] {
            std::this_thread::sleep_for(500ms);
            return status_as_nobody().second.find("samples, not read by any server") != std::string::npos;
        },
        15000ms))
        << status_as_nobody().second;
    start_server();
    EXPECT_TRUE(server_reads_both(20000ms)) << command_output("chronyc -h " + socket() + " sources 2>&1");
    kill(service, SIGTERM);
    EXPECT_EQ(manager.next(), "STOPPING=1");
}

// Segments the service must not write: one another user made and then
// named the service's user as its owner (the creator keeps every right),
// one anyone may write, and, for a service not started by root, the
// server's own. Each is refused with what to do, also to another user's
// --status, and left as it was.
TEST_F(FeedOrder, PlantedOrUnreachableSegmentsAreRefusedWithTheirRemedy)
{
    struct Case {
        const char* name;
        uid_t creator;
        int mode;
        bool service_as_user;  // not started by root
        std::string said;
    };
    for (const Case& c : {Case{"forged owner", 65534, 0600, false,
                               "it was made by user 65534, who may change it at will; remove it (ipcrm -M"},
                          Case{"anyone may write", 0, 0666, false,
                               "others may write to it (mode 0666), so any local user could feed the time server"},
                          Case{"the server's, service not root", 0, 0600, true,
                               "it is root's (mode 0600), made by the time server before Corvanta started; start "
                               "Corvanta as root with --user NAME"}}) {
        SCOPED_TRACE(c.name);
        // Made by the creator, then given to the service's user.
        const pid_t maker = fork();
        if (maker == 0) {
            if (c.creator != 0 && setuid(c.creator) != 0)
                _exit(1);
            const int id = shmget(ntp_shm_key_base + unit, sizeof(ShmTime), IPC_CREAT | IPC_EXCL | c.mode);
            shmid_ds info{};
            if (id < 0 || shmctl(id, IPC_STAT, &info) != 0)
                _exit(2);
            if (c.creator != 0) {
                info.shm_perm.uid = uid;
                if (shmctl(id, IPC_SET, &info) != 0)
                    _exit(3);
            }
            _exit(0);
        }
        ASSERT_EQ(wait_exit(maker, 5000ms), 0);
        const int id = shmget(ntp_shm_key_base + unit, 0, 0);
        auto* bytes = static_cast<unsigned char*>(shmat(id, nullptr, 0));
        std::memset(bytes, 0x5a, sizeof(ShmTime));

        if (c.service_as_user) {
            // Its files are its own then, as they would be.
            ASSERT_EQ(system(("chown " + std::string(service_user) + " " + dir.file("corvanta.ini") + " && chmod 666 " +
                              dir.file("clock"))
                                 .c_str()),
                      0);
            start_service({}, {"setpriv", "--reuid", service_user, "--regid", service_user, "--init-groups", "--"});
        }
        else
            start_service();
        EXPECT_TRUE(logged("feed: shared memory unit " + std::to_string(unit) + " (NMEA) not used: " + c.said,
                           8000ms))
            << log();
        EXPECT_TRUE(logged(attached(unit + 1, "1PPS"), 5000ms));
        std::this_thread::sleep_for(1500ms);
        for (std::size_t i = 0; i < sizeof(ShmTime); ++i)
            ASSERT_EQ(bytes[i], 0x5a) << "byte " << i << " was written";
        const auto [code, text] = status_as_nobody();
        EXPECT_EQ(code, 0);
        EXPECT_NE(text.find("Time server: unit " + std::to_string(unit) + " (NMEA) not used: " + c.said),
                  std::string::npos)
            << text;
        shmdt(bytes);
        stop_service();
        remove_unit(unit);
        remove_unit(unit + 1);
        std::remove(dir.file("service.log").c_str());
    }
}

// What an administrator types first: no window, no display needed.
TEST(CommandLine, HelpVersionAndWrongOptionsWithoutADisplay)
{
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string said;
    };
    for (const Case& c : {Case{{"--help"}, 0, "--configure-time-server"},
                          Case{{"--version"}, 0, "Corvanta "},
                          Case{{"--bogus"}, 2, "--bogus: unknown option"},
                          Case{{"--settings"}, 2, "--settings needs a value"},
                          Case{{"--user", "daemon"}, 2, "--user goes with --headless"},
                          Case{{"--headless", "--settings", dir.file("missing.ini")}, 1,
                               "The settings file " + dir.file("missing.ini") + " cannot be read"}}) {
        std::vector<std::string> args = {CORVANTA_PROGRAM};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(args.back());
        const std::string out = dir.file("out");
        const pid_t pid = spawn_process(args, {"LANG=C", "LANGUAGE="}, out, {"DISPLAY", "WAYLAND_DISPLAY"});
        EXPECT_EQ(wait_exit(pid, 5000ms), c.code);
        const std::string text = read_file(out);
        EXPECT_NE(text.find(c.said), std::string::npos) << text;
        if (c.code == 2)
            EXPECT_NE(text.find("Usage: corvanta"), std::string::npos) << text;
        EXPECT_EQ(text.find("Gtk-WARNING"), std::string::npos) << text;
        std::remove(out.c_str());
    }
    // The service program has no window and no time server set-up to offer.
    const std::string headless = (std::filesystem::path(CORVANTA_PROGRAM).parent_path() / "corvanta-headless").string();
    for (const char* option : {"--help", "--bogus"}) {
        SCOPED_TRACE(option);
        const std::string out = dir.file("out");
        const pid_t pid = spawn_process({headless, option}, {"LANG=C", "LANGUAGE="}, out, {"DISPLAY", "WAYLAND_DISPLAY"});
        EXPECT_EQ(wait_exit(pid, 5000ms), option == std::string("--help") ? 0 : 2);
        const std::string text = read_file(out);
        EXPECT_NE(text.find("Usage: corvanta-headless"), std::string::npos) << text;
        EXPECT_NE(text.find("--settings FILE"), std::string::npos) << text;
        for (const char* foreign : {"--configure-time-server", "--headless", "opens its window"})
            EXPECT_EQ(text.find(foreign), std::string::npos) << foreign << " in:\n" << text;
        std::remove(out.c_str());
    }
}

// The window's program hands the service's command line over to the service
// program beside it; without that program it says so rather than run on.
TEST(CommandLine, WithoutTheServiceProgramTheHandOverFails)
{
    TempDir dir;
    const std::string program = dir.file("corvanta");
    std::filesystem::copy_file(CORVANTA_PROGRAM, program);
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    write_file(dir.file("corvanta.ini"), "");
    for (const std::vector<std::string>& given :
         {std::vector<std::string>{"--headless", "--settings", dir.file("corvanta.ini")},
          std::vector<std::string>{"--status"}}) {
        std::vector<std::string> args = {program};
        args.insert(args.end(), given.begin(), given.end());
        SCOPED_TRACE(given.front());
        const std::string out = dir.file("out");
        const pid_t pid = spawn_process(args, {"LANG=C", "LANGUAGE="}, out, {"DISPLAY", "WAYLAND_DISPLAY"});
        EXPECT_EQ(wait_exit(pid, 5000ms), 1);
        const std::string text = read_file(out);
        EXPECT_NE(text.find(dir.file("corvanta-headless") + " cannot be started"), std::string::npos) << text;
        std::remove(out.c_str());
    }
}

}  // namespace
