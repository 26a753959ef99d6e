// corvanta --configure-time-server against the real chronyd (-x, which
// never touches the clock) with a main file and a drop-in folder of the
// test's own, the simulator with 1PPS on the port, and a stand-in for
// systemctl that starts the test's service and server. Units from 150 up,
// chosen per process: the machine's own server reads 0 and 1.
#include "../tools/gps_simulator/simulator_process.h"
#include "chrony_support.h"
#include "clock/ntp_shm.h"
#include "spawn_support.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <pwd.h>
#include <sstream>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

class ConfigureTimeServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "root is needed to run the time server";
        unit = 150 + static_cast<int>(getpid() % 50) * 2;
        remove_unit(unit);
        remove_unit(unit + 1);
        // The receiver sends its sentences 150 ms after its second, give or
        // take 2 ms: the delay the measurement must find.
        sim = std::make_unique<SimulatorProcess>(
            CORVANTA_SIMULATOR, std::vector<std::string>{"--lines", dir.file("lines"), "--pps", "cts", "--latency",
                                                         "150", "--latency-jitter", "2"});
        ASSERT_FALSE(sim->pty().empty()) << sim->first_line();
        std::filesystem::create_directories(dir.file("config/corvanta"));
        std::filesystem::create_directories(dir.file("chrony/conf.d"));
        std::filesystem::create_directories(dir.file("runtime"));
        chmod(dir.path().c_str(), 0755);
        chmod(dir.file("chrony").c_str(), 0700);  // chronyd refuses a socket in a folder others may use
        write_file(dir.file("config/corvanta/ports.ini"), "COM1=\"" + sim->pty() + "\"\r\n");
        write_settings(1);
        // As packaged: the settings root's and read-only, the service's
        // folder its user's, the port its to open.
        ASSERT_EQ(system(("chmod 666 " + sim->pty() + " " + dir.file("lines") + " && chown -R " + service_user +
                          " " + dir.file("config") + " " + dir.file("runtime"))
                             .c_str()),
                  0);
        write_file(dir.file("chrony/chrony.conf"),
                   "confdir " + dir.file("chrony/conf.d") + "\nbindcmdaddress " + socket() +
                       "\ncmdport 0\nport 0\npidfile " + dir.file("chrony/chronyd.pid") + "\n");
        // What systemctl would do to the two units, for this test's own.
        write_file(dir.file("systemctl"),
                   "#!/bin/sh\n"
                   "d=" + dir.path() + "\n"
                   "echo \"$*\" >> $d/systemctl.log\n"
                   "verb=$1; shift\n"
                   "[ \"$1\" = --quiet ] && shift\n"
                   "unit=$1\n"
                   "alive() { [ -f $d/$unit.pid ] && kill -0 \"$(cat $d/$unit.pid)\" 2>/dev/null; }\n"
                   "stop() { if alive; then p=$(cat $d/$unit.pid); kill $p; "
                   "while kill -0 $p 2>/dev/null; do sleep 0.1; done; fi; rm -f $d/$unit.pid; }\n"
                   "start() {\n"
                   "  case $unit in\n"
                   "  corvanta.service) [ -f $d/no-service ] && return 0\n"
                   "    " CORVANTA_PROGRAM " --headless --user daemon --settings $d/corvanta.ini "
                   "</dev/null >>$d/service.log 2>&1 &\n"
                   "    echo $! > $d/$unit.pid; sleep 1 ;;\n"
                   "  chrony.service) env -u LD_PRELOAD chronyd -x -d -u root -f $d/chrony/chrony.conf "
                   "</dev/null >>$d/chronyd.log 2>&1 &\n"
                   "    echo $! > $d/$unit.pid ;;\n"
                   "  esac\n"
                   "}\n"
                   "case $verb in\n"
                   "is-active) alive ;;\n"
                   "stop) stop ;;\n"
                   "start) alive || start ;;\n"
                   "restart) stop; start ;;\n"
                   "try-restart) if alive; then stop; start; fi ;;\n"
                   "enable) touch $d/$unit.enabled ;;\n"
                   "*) exit 1 ;;\n"
                   "esac\n");
        chmod(dir.file("systemctl").c_str(), 0755);
    }

    void TearDown() override
    {
        for (const char* unit_name : {"corvanta.service", "chrony.service"}) {
            const std::string pid = read_file(dir.file(std::string(unit_name) + ".pid"));
            if (!pid.empty()) {
                kill(std::stoi(pid), SIGTERM);
                eventually([&] { return kill(std::stoi(pid), 0) != 0; }, 5000ms);
            }
        }
        if (HasFailure())
            std::fprintf(stderr, "systemctl:\n%s\nservice log:\n%s\nserver log:\n%s",
                         read_file(dir.file("systemctl.log")).c_str(), read_file(dir.file("service.log")).c_str(),
                         read_file(dir.file("chronyd.log")).c_str());
        remove_unit(unit);
        remove_unit(unit + 1);
    }

    void write_settings(int port)
    {
        write_file(dir.file("corvanta.ini"), "com_port=\"" + std::to_string(port) +
                                                 "\"\r\nbaudrate=\"4800\"\r\nuse_pps=\"TRUE\"\r\nuse_cts=\"TRUE\"\r\n"
                                                 "schedule_value=\"0\"\r\nfeed_first_unit=\"" +
                                                 std::to_string(unit) + "\"\r\n");
        chmod(dir.file("corvanta.ini").c_str(), 0644);
    }

    std::string socket() const { return dir.file("chrony/chronyd.sock"); }

    // The command as an administrator runs it, its exit status and what it
    // printed; prefix runs it as someone else.
    std::pair<int, std::string> configure(std::vector<std::string> options, std::vector<std::string> env = {},
                                          std::vector<std::string> prefix = {},
                                          std::chrono::milliseconds limit = 200s)
    {
        std::vector<std::string> args = prefix;
        args.insert(args.end(), {CORVANTA_PROGRAM, "--configure-time-server", "--settings", dir.file("corvanta.ini"),
                                 "--chronyc-socket", socket()});
        args.insert(args.end(), options.begin(), options.end());
        env.insert(env.end(), {"XDG_CONFIG_HOME=" + dir.file("config"), "RUNTIME_DIRECTORY=" + dir.file("runtime/corvanta"),
                               "CORVANTA_SIM_LINES=" + dir.file("lines"), "CORVANTA_VCLOCK=" + dir.file("clock"),
                               "LD_PRELOAD=" CORVANTA_VCLOCK_LIBRARY, "CORVANTA_SYSTEMCTL=" + dir.file("systemctl"),
                               "LANG=C", "LANGUAGE="});
        const std::string out = dir.file("configure.out");
        std::remove(out.c_str());
        const pid_t pid = spawn_process(args, env, out);
        const int code = wait_exit(pid, limit);
        // Without the virtual clock's own notes, which another user's run makes.
        std::istringstream lines(read_file(out));
        std::string text;
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("corvanta_vclock: ", 0) != 0)
                text += line + "\n";
        return {code, text};
    }

    std::vector<std::string> drop_ins() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.file("chrony/conf.d")))
            names.push_back(entry.path().filename().string());
        return names;
    }

    std::string drop_in() const { return dir.file("chrony/conf.d/corvanta.conf"); }

    TempDir dir;
    std::unique_ptr<SimulatorProcess> sim;
    int unit = 0;
};

// Each refusal says in one line what to do, and changes nothing: no file
// written, no service started or stopped.
TEST_F(ConfigureTimeServer, EachRefusalSaysWhatToDoAndChangesNothing)
{
    // Receivers that cannot serve: a silent one and one without a fix.
    SimulatorProcess silent(CORVANTA_SIMULATOR, {"--silence"});
    SimulatorProcess no_fix(CORVANTA_SIMULATOR, {"--quality", "0", "--satellites", "0"});
    ASSERT_FALSE(silent.pty().empty());
    ASSERT_FALSE(no_fix.pty().empty());
    write_file(dir.file("config/corvanta/ports.ini"), "COM1=\"" + sim->pty() + "\"\r\nCOM2=\"" + silent.pty() +
                                                          "\"\r\nCOM3=\"" + no_fix.pty() + "\"\r\n");
    chmod(silent.pty().c_str(), 0666);
    chmod(no_fix.pty().c_str(), 0666);
    TempDir empty_root;
    TempDir timesyncd_root;
    std::filesystem::create_directories(timesyncd_root.file("lib/systemd"));
    write_file(timesyncd_root.file("lib/systemd/systemd-timesyncd"), "");
    write_file(dir.file("no-confdir.conf"), "pool 2.debian.pool.ntp.org iburst\n");
    write_file(dir.file("taken.conf"), "confdir " + dir.file("chrony/conf.d") + "\nrefclock SHM " +
                                           std::to_string(unit + 1) + " refid PPS\n");
    struct Case {
        const char* name;
        int port;
        std::vector<std::string> options;
        std::vector<std::string> env;
        std::vector<std::string> prefix;
        std::string said;
    };
    for (const Case& c : {
             Case{"no time server", 1, {}, {"CORVANTA_SYSTEM_ROOT=" + empty_root.path()}, {},
                  "No time server is installed: install chrony (apt install chrony) and run this again"},
             Case{"timesyncd only", 1, {}, {"CORVANTA_SYSTEM_ROOT=" + timesyncd_root.path()}, {},
                  "Only systemd-timesyncd keeps the time here, and it reads no reference clocks: install chrony"},
             Case{"no drop-in folder", 1, {"--chrony-config", dir.file("no-confdir.conf")}, {}, {},
                  dir.file("no-confdir.conf") +
                      " reads no folder of drop-in files: add the line \"confdir /etc/chrony/conf.d\" to it"},
             Case{"a unit named already", 1, {"--chrony-config", dir.file("taken.conf")}, {}, {},
                  "already reads unit " + std::to_string(unit) + " or " + std::to_string(unit + 1) +
                      " (\"refclock SHM " + std::to_string(unit + 1) + " refid PPS\"): remove that line"},
             Case{"not allowed", 1, {"--chrony-config", dir.file("chrony/chrony.conf")}, {},
                  {"setpriv", "--reuid", "nobody", "--regid", "nogroup", "--clear-groups", "--"},
                  "Not allowed to change the time server's files: run it with sudo, or with the button \"Set up the "
                  "time server…\" on the GPS Configuration page"},
             Case{"no receiver", 2, {"--chrony-config", dir.file("chrony/chrony.conf")}, {}, {},
                  "No data from the receiver on COM2 (" + silent.pty() +
                      "), 4800 baud: check the port, its speed and the cable"},
             Case{"no fix", 3, {"--chrony-config", dir.file("chrony/chrony.conf")}, {}, {},
                  "The receiver has no fix: give its antenna a view of the sky and run this again"},
             Case{"delay not measured", 1, {"--chrony-config", dir.file("chrony/chrony.conf")}, {}, {},
                  "The receiver's delay is not measured yet: run this again with --measure-delay to measure it "
                  "first (60 s)"},
         }) {
        SCOPED_TRACE(c.name);
        write_settings(c.port);
        const auto [code, text] = configure(c.options, c.env, c.prefix, 60s);
        EXPECT_EQ(code, 1) << text;
        EXPECT_NE(text.find(c.said), std::string::npos) << text;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << "one line:\n" << text;
        EXPECT_TRUE(drop_ins().empty());
        const std::string calls = read_file(dir.file("systemctl.log"));
        EXPECT_EQ(calls.find("start"), std::string::npos) << calls;
        EXPECT_EQ(read_file(dir.file("corvanta.ini")).find("feed_time_server"), std::string::npos);
    }

    // The service's folder is its user's: a settings file there that is a
    // link to root's own is read, and would be written, only as that user.
    const passwd* account = getpwnam("daemon");
    ASSERT_NE(account, nullptr);
    std::filesystem::create_directories(dir.file("owned"));
    ASSERT_EQ(chown(dir.file("owned").c_str(), account->pw_uid, account->pw_gid), 0);
    write_file(dir.file("root-only.ini"), read_file(dir.file("corvanta.ini")));
    chmod(dir.file("root-only.ini").c_str(), 0600);
    ASSERT_EQ(symlink(dir.file("root-only.ini").c_str(), dir.file("owned/corvanta.ini").c_str()), 0);
    const auto [code, text] = configure({"--chrony-config", dir.file("chrony/chrony.conf"), "--settings",
                                         dir.file("owned/corvanta.ini")});
    EXPECT_EQ(code, 1) << text;
    EXPECT_NE(text.find("The settings file " + dir.file("owned/corvanta.ini") + " cannot be read"),
              std::string::npos)
        << text;
}

// The whole point: once the delay is measured the sentences' unit agrees
// with the pulse's within 5 ms, and the server selects the pulse. A second
// run replaces its file, --remove takes it away; a server that never
// reaches the units is reported in its own words.
TEST_F(ConfigureTimeServer, MeasuresThenTheServerSelectsPpsAgainOnceMoreAndRemoved)
{
    const std::vector<std::string> chrony = {"--chrony-config", dir.file("chrony/chrony.conf")};
    std::vector<std::string> first = chrony;
    first.push_back("--measure-delay");
    const auto [code, text] = configure(first);
    ASSERT_EQ(code, 0) << text;
    EXPECT_NE(text.find("Measuring against 1PPS: "), std::string::npos) << text;
    EXPECT_NE(text.find("Wrote " + drop_in()), std::string::npos) << text;
    EXPECT_NE(text.find("PPS selected, offset "), std::string::npos) << text;
    EXPECT_NE(text.find("; GPS offset "), std::string::npos) << text;
    const std::string lines = read_file(drop_in());
    EXPECT_NE(lines.find("refclock SHM " + std::to_string(unit) + " refid GPS "), std::string::npos) << lines;
    EXPECT_NE(lines.find(" noselect\nrefclock SHM " + std::to_string(unit + 1) + " refid PPS "), std::string::npos)
        << lines;
    EXPECT_NE(lines.find("measured against 1PPS"), std::string::npos) << lines;
    // The feed turned on in root's settings, which the service reads as it
    // starts; the delay kept where the service keeps what it learns.
    const std::string settings = read_file(dir.file("corvanta.ini"));
    EXPECT_NE(settings.find("feed_time_server=\"TRUE\""), std::string::npos) << settings;
    EXPECT_EQ(settings.find("receiver_delay"), std::string::npos) << settings;
    const std::string state = read_file(dir.file("config/corvanta/corvanta-state.ini"));
    EXPECT_NE(state.find("receiver_delay:" + sim->pty() + "=\""), std::string::npos) << state;
    EXPECT_NE(state.find(" pps "), std::string::npos) << state;
    EXPECT_NE(read_file(dir.file("service.log")).find("service: running as daemon"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(dir.file("corvanta.service.enabled")));

    // chrony's own view: the sentences' samples, their delay removed, land
    // on the pulse's.
    ASSERT_TRUE(eventually(
        [&] {
            std::this_thread::sleep_for(500ms);
            return chrony_source(socket(), "GPS").polls_reached >= 4;
        },
        30000ms));
    const double apart_ms = (chrony_source(socket(), "GPS").offset - chrony_source(socket(), "PPS").offset) * 1000;
    EXPECT_LT(std::abs(apart_ms), 5.0) << command_output("chronyc -h " + socket() + " sources 2>&1");

    // Again, the delay stored now: one file, the same units.
    const auto [again, again_text] = configure(chrony);
    EXPECT_EQ(again, 0) << again_text;
    EXPECT_EQ(again_text.find("Measuring"), std::string::npos) << again_text;
    EXPECT_NE(again_text.find("PPS selected"), std::string::npos) << again_text;
    EXPECT_EQ(drop_ins(), std::vector<std::string>{"corvanta.conf"});

    std::vector<std::string> remove = chrony;
    remove.push_back("--remove");
    const auto [removed, removed_text] = configure(remove);
    EXPECT_EQ(removed, 0) << removed_text;
    EXPECT_NE(removed_text.find("Removed " + drop_in()), std::string::npos) << removed_text;
    EXPECT_TRUE(drop_ins().empty());
    EXPECT_NE(read_file(dir.file("systemctl.log")).find("try-restart chrony.service"), std::string::npos);

    // The units written but never fed: the server's words after the wait.
    write_file(dir.file("no-service"), "");
    const auto [rejected, rejected_text] = configure(chrony);
    EXPECT_EQ(rejected, 1) << rejected_text;
    EXPECT_NE(rejected_text.find("chrony did not select PPS within 120 s; chrony marks GPS '?' (unusable), "
                                 "reached in 0 of its last 8 polls"),
              std::string::npos)
        << rejected_text;
    EXPECT_NE(rejected_text.find("Waiting for chrony: "), std::string::npos) << rejected_text;
}

}  // namespace
