// The settings file on disk: reads, writes, typed values, failures, threads.
#include "core/settings.h"

#include "core/debug_trace.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::string_literals;

namespace {

class SettingsFile : public ::testing::Test {
protected:
    // The file name is process-wide library state: each test points it at its own temporary file,
    // and TearDown puts back the default so later tests do not touch a removed folder.
    void SetUp() override { settings_set_file_name(path); }
    void TearDown() override { settings_set_file_name(settings_default_file_name); }

    std::string read_text(const char* key, const char* default_text = nullptr, int* result = nullptr)
    {
        // Filled beforehand so a test can tell whether the call wrote the buffer at all; capacity
        // is 100.
        std::string value = "untouched";
        const int r = settings_read(key, value, 100, default_text);
        if (result != nullptr)
            *result = r;
        return value;
    }

    TempDir dir;
    std::string path = dir.file("corvanta.ini");
};

// Runs body in a child process and returns its exit code. Unprivileged:
// as user nobody when we are root, so that file permissions apply.
int run_in_child(const std::function<int()>& body, bool unprivileged = false)
{
    // A child process keeps changes of user, file-size limit, signal handling and trace sink away
    // from the test runner; the exit code carries the verdict back.
    const pid_t pid = fork();
    if (pid == 0) {
        // The group goes first: once the user is nobody, setgid would be refused. Failing to drop
        // exits 100; a child killed by a signal gives 200.
        if (unprivileged && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(100);
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

TEST_F(SettingsFile, ReadsTypedValuesWithTheirResults)
{
    write_file(path, "com_port=\"3\"\r\nflag=\"TRUE\"\r\nblank=\"TRUE \"\r\nlower=\"true\"\r\n"
                     "neg=\" -7x\"\r\nbig=\"99999999999\"\r\nword=\"abc\"\r\nd=\"1.250000\"\r\n");
    int i = 0;
    // Integers take a leading blank and stop at junk (" -7x" gives -7), clamp on overflow
    // (99999999999 gives INT_MAX), and a word gives 0, all still reported as found.
    EXPECT_EQ(settings_get_int("com_port", i, 1), SETTINGS_FOUND);
    EXPECT_EQ(i, 3);
    EXPECT_EQ(settings_get_int("neg", i, 1), SETTINGS_FOUND);
    EXPECT_EQ(i, -7);
    EXPECT_EQ(settings_get_int("big", i, 1), SETTINGS_FOUND);
    EXPECT_EQ(i, INT_MAX);
    EXPECT_EQ(settings_get_int("word", i, 1), SETTINGS_FOUND);
    EXPECT_EQ(i, 0);
    EXPECT_EQ(settings_get_int("missing", i, 42), SETTINGS_DEFAULTED);
    EXPECT_EQ(i, 42);

    bool b = false;
    EXPECT_EQ(settings_get_bool("flag", b, false), SETTINGS_FOUND);
    EXPECT_TRUE(b);
    // Only the exact text TRUE is true: a trailing blank, lower case or any other word reads as
    // false, and the default is not used.
    for (const char* key : {"blank", "lower", "word"}) {
        b = true;
        EXPECT_EQ(settings_get_bool(key, b, true), SETTINGS_FOUND);
        EXPECT_FALSE(b) << key;
    }
    EXPECT_EQ(settings_get_bool("missing", b, true), SETTINGS_DEFAULTED);
    EXPECT_TRUE(b);

    double d = 0;
    EXPECT_EQ(settings_get_double("d", d, 0), SETTINGS_FOUND);
    EXPECT_EQ(d, 1.25);
    EXPECT_EQ(settings_get_double("missing", d, -1.0), SETTINGS_DEFAULTED);
    EXPECT_EQ(d, -1.0);
}

TEST_F(SettingsFile, MissingFileGivesDefaultsAndCreatesNothing)
{
    int port = 0;
    EXPECT_EQ(settings_get_int("com_port", port, 1), SETTINGS_DEFAULTED);
    EXPECT_EQ(port, 1);
    int result = 0;
    // No file and no default text: the result is SETTINGS_ERROR, unlike a missing key in an
    // existing file, and the buffer is left as it was.
    EXPECT_EQ(read_text("com_port", nullptr, &result), "untouched");
    EXPECT_EQ(result, SETTINGS_ERROR);
    // Reading never creates the file.
    EXPECT_NE(access(path.c_str(), F_OK), 0);
}

TEST_F(SettingsFile, KeyMissingWithoutDefaultLeavesBuffer)
{
    write_file(path, "a=\"1\"\r\n");
    int result = 9;
    EXPECT_EQ(read_text("b", nullptr, &result), "untouched");
    // The key is absent but the file exists: DEFAULTED even without a default, and the buffer is
    // untouched.
    EXPECT_EQ(result, SETTINGS_DEFAULTED);
}

TEST_F(SettingsFile, DefaultsAreCutToCapacityButValuesComeWhole)
{
    write_file(path, "long=\"" + std::string(300, 'v') + "\"\r\n");
    std::string value;
    // A default is cut to capacity minus one byte (4 gives "abc"), while a value found in the file
    // comes whole, here all 300 bytes.
    EXPECT_EQ(settings_read("missing", value, 4, "abcdef"), SETTINGS_DEFAULTED);
    EXPECT_EQ(value, "abc");
    EXPECT_EQ(settings_read("long", value, 4, "abcdef"), SETTINGS_FOUND);
    EXPECT_EQ(value, std::string(300, 'v'));
}

TEST_F(SettingsFile, LineFormsAsUsersWriteThem)
{
    write_file(path, "key =\"blank before\"\r\n"
                     "spaced=   \"after\"\r\n"
                     "esc=\"a\\\"b\"\r\n"
                     "eq=\"x=y=z\"\r\n"
                     "#commented=\"yes\"\r\n"
                     "  # indented=\"yes\"\r\n"
                     "lf_only=\"unix\"\n"
                     "tail=\"no line feed\"");
    int result = 0;
    EXPECT_EQ(read_text("key", "dflt", &result), "dflt");
    EXPECT_EQ(result, SETTINGS_DEFAULTED);
    // "key" with a blank before '=' is found only under "key ", with the blank; a backslash
    // escapes nothing, so the value keeps it.
    EXPECT_EQ(read_text("key "), "blank before");
    EXPECT_EQ(read_text("spaced"), "after");
    EXPECT_EQ(read_text("esc"), "a\\\"b");
    EXPECT_EQ(read_text("eq"), "x=y=z");
    EXPECT_EQ(read_text("#commented", "no"), "no");
    EXPECT_EQ(read_text("commented", "no"), "no");
    EXPECT_EQ(read_text("lf_only"), "unix");
    // A last line without a line feed is never read.
    EXPECT_EQ(read_text("tail", "unseen"), "unseen");
}

TEST_F(SettingsFile, WrittenLineBreaksAndQuotesReadBack)
{
    write_file(path, "");
    const std::string value = "line one\r\nsaid \"hi\"";
    EXPECT_EQ(settings_write(path, "text", value), 1);
    // The stored line holds bytes 4, 5 and 6 for CR, LF and the quotes; reading decodes them back
    // to the original text.
    EXPECT_EQ(read_file(path), "text=\"line one\x04\x05said \x06hi\x06\"\r\n");
    EXPECT_EQ(read_text("text"), value);
}

TEST_F(SettingsFile, AppendsAfterCrLfOnlyWhenTheLastByteIsNotLf)
{
    struct Case {
        std::string before;
        std::string after;
    };
    // A new key is appended; CR LF is added first only when the file is not empty and its last
    // byte is not LF, and a file ending in a bare LF keeps it.
    for (const Case& c : {Case{"a=\"1\"\r\n", "a=\"1\"\r\nb=\"2\"\r\n"},
                          Case{"a=\"1\"\n", "a=\"1\"\nb=\"2\"\r\n"},
                          Case{"a=\"1\"", "a=\"1\"\r\nb=\"2\"\r\n"},
                          Case{"", "b=\"2\"\r\n"}}) {
        write_file(path, c.before);
        EXPECT_EQ(settings_set_int("b", 2), 1);
        EXPECT_EQ(read_file(path), c.after) << c.before;
    }
}

TEST_F(SettingsFile, ReplacesOnlyTheFirstLineOfItsKey)
{
    const std::string head = "# kept as it is\n\x01\x02 binary\r\n";
    const std::string tail = "other=\"x\"\r\nk=\"second\"\r\nno_lf";
    write_file(path, head + "k=\"first\"\n" + tail);
    EXPECT_EQ(settings_write(path, "k", "new"), 1);
    // Only the first line of the key is replaced, now ended by CR LF though it had LF; every other
    // byte, the binary head and the second "k" included, stays as it was.
    EXPECT_EQ(read_file(path), head + "k=\"new\"\r\n" + tail);
    EXPECT_EQ(read_text("k"), "new");
}

TEST_F(SettingsFile, KeyOnALastLineWithoutLfIsReplacedNotShadowed)
{
    // Ending the old line and appending would make "old" the first line of
    // the key, and the write would read back as the value it replaced.
    write_file(path, "a=\"1\"\r\nk=\"old\"");
    // The unterminated "k" line is invisible to reads, as the format tests show.
    EXPECT_EQ(read_text("k", "none"), "none");
    EXPECT_EQ(settings_write(path, "k", "new"), 1);
    EXPECT_EQ(read_file(path), "a=\"1\"\r\nk=\"new\"\r\n");
    EXPECT_EQ(read_text("k"), "new");

    // Another key on that last line stays, ended by CR LF.
    write_file(path, "a=\"1\"\r\nother=\"x\"");
    EXPECT_EQ(settings_write(path, "k", "new"), 1);
    EXPECT_EQ(read_file(path), "a=\"1\"\r\nother=\"x\"\r\nk=\"new\"\r\n");
    EXPECT_EQ(read_text("other"), "x");
}

TEST_F(SettingsFile, ReadsFollowWritesAndEditsBehindTheirBack)
{
    write_file(path, "a=\"1\"\r\nb=\"2\"\r\n");
    EXPECT_EQ(read_text("a"), "1");
    EXPECT_EQ(settings_set_int("a", 5), 1);
    EXPECT_EQ(read_text("a"), "5");

    // Same size, lines swapped: the cached offsets are wrong now.
    write_file(path, "b=\"2\"\r\na=\"5\"\r\n");
    // The lookup notices this edit though the size is unchanged, so it cannot rest on the file
    // size alone.
    EXPECT_EQ(read_text("a"), "5");
    EXPECT_EQ(read_text("b"), "2");
    // Same size, new value in place.
    write_file(path, "b=\"7\"\r\na=\"5\"\r\n");
    EXPECT_EQ(read_text("b"), "7");
    // Another size.
    write_file(path, "b=\"77\"\r\n");
    EXPECT_EQ(read_text("b"), "77");
    // Once the file shrinks, a key no longer in it falls back to its default.
    EXPECT_EQ(read_text("a", "gone"), "gone");
}

TEST_F(SettingsFile, VanishedFileDefaultsThenIsCreatedByAWrite)
{
    write_file(path, "a=\"1\"\r\n");
    EXPECT_EQ(read_text("a"), "1");
    ASSERT_EQ(unlink(path.c_str()), 0);
    int a = 0;
    // A file removed after being read gives defaults again, and the next write creates it holding
    // just that line.
    EXPECT_EQ(settings_get_int("a", a, 9), SETTINGS_DEFAULTED);
    EXPECT_EQ(a, 9);
    EXPECT_EQ(settings_set_int("a", 2), 1);
    EXPECT_EQ(read_file(path), "a=\"2\"\r\n");
}

TEST_F(SettingsFile, BinaryContentAndAMegabyteLine)
{
    // Junk lines hold NUL, 0xff, bytes 4 and 5, quotes, '=' and a lone CR around a megabyte of
    // text; the key between them must still be found, replaced and appended to byte-exactly.
    const std::string junk = "\0\xff\x04\x05\"\"=\r"s + std::string(1 << 20, 'x') + "\n";
    write_file(path, junk + "k=\"v\0w\"\r\n"s + junk);
    EXPECT_EQ(read_text("k"), "v\0w"s);
    EXPECT_EQ(settings_write(path, "k", "new"), 1);
    EXPECT_EQ(read_file(path), junk + "k=\"new\"\r\n" + junk);
    EXPECT_EQ(settings_set_int("n", 1), 1);
    // The junk ends in LF, so the appended line follows it directly with no extra CR LF.
    EXPECT_EQ(read_file(path), junk + "k=\"new\"\r\n" + junk + "n=\"1\"\r\n");
}

TEST_F(SettingsFile, LinesThatCouldNotBeFoundAgainAreRefused)
{
    write_file(path, "a=\"1\"\r\n");
    // Each key the parser would not find again is refused with -1 before the file is touched.
    for (const char* key : {"", "a=b", "a\"b", "a\nb", " a", "#a"})
        EXPECT_EQ(settings_write(path, key, "v"), -1) << key;
    // A value ending in a backslash is refused too; the file stays as it was.
    EXPECT_EQ(settings_write(path, "dir", "C:\\"), -1);
    EXPECT_EQ(read_file(path), "a=\"1\"\r\n");
}

// An administrator's read-only file (a service's settings in /etc) is read;
// each refused write is traced, once until another differs.
TEST_F(SettingsFile, UnwritableFilesAreReadAndTheirWritesFailAloud)
{
    write_file(path, "a=\"1\"\r\n");
    // The folder is opened to all so the unprivileged child can reach the file; the file itself is
    // read-only.
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    const std::string traces = dir.file("traces");
    const int code = run_in_child([&] {
        // The sinks are captureless lambdas, so they reach the collected text and reports through
        // statics; the trace string is heap-allocated and never freed.
        static std::string* seen = new std::string;
        debug_trace_set_sink([](std::string_view text) { *seen += text; });
        // Every refused write reaches the reporter, with the file it failed on.
        static std::vector<std::string> reported;
        settings_on_write_failure([](const std::string& file) { reported.push_back(file); });
        int a = 0;
        if (settings_get_int("a", a, 9) != SETTINGS_FOUND || a != 1)
            return 1;
        // "a" is refused twice but traced once, since the second refusal repeats the first; "b"
        // differs and is traced again. The reporter gets all four failures.
        if (settings_set_int("a", 2) != -1 || settings_set_int("a", 3) != -1 || settings_set_int("b", 2) != -1)
            return 2;
        const std::string elsewhere = dir.file("missing-folder/x.ini");
        if (settings_write(elsewhere, "a", "1") != -1)
            return 3;
        // The traces are written to a file because the child's memory ends with it.
        write_file(traces, *seen);
        if (reported != std::vector<std::string>{path, path, path, elsewhere})
            return 4;
        return 0;
    }, true);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(read_file(path), "a=\"1\"\r\n");
    const std::string said = read_file(traces);
    EXPECT_EQ(said, "settings: a in " + path + ": Permission denied was not kept\n"
                    "settings: b in " + path + ": Permission denied was not kept\n"
                    "settings: a in " + dir.file("missing-folder/x.ini") +
                    ": No such file or directory was not kept\n");
}

// A service reading an administrator's file keeps what it learns apart:
// found there first, written there, the administrator's file untouched.
TEST_F(SettingsFile, AStateFileIsReadFirstAndTakesTheWrites)
{
    write_file(path, "a=\"1\"\r\nb=\"2\"\r\n");
    const std::string state = dir.file("state.ini");
    write_file(state, "b=\"20\"\r\n");
    // With a state file, reads look there first and fall back to the main file; settings_file_name
    // then names the state file.
    settings_set_state_file(state);
    EXPECT_EQ(settings_file_name(), state);
    EXPECT_EQ(read_text("a"), "1");
    EXPECT_EQ(read_text("b"), "20");
    EXPECT_EQ(read_text("c", "dflt"), "dflt");
    EXPECT_EQ(settings_set_int("a", 5), 1);
    EXPECT_EQ(read_text("a"), "5");
    EXPECT_EQ(read_file(path), "a=\"1\"\r\nb=\"2\"\r\n");
    // The write went to the state file and was appended there; the administrator's file is
    // unchanged.
    EXPECT_EQ(read_file(state), "b=\"20\"\r\na=\"5\"\r\n");
    // A state file not made yet: the settings are read as they are.
    settings_set_state_file(dir.file("later.ini"));
    // The new state file does not exist yet, so "b" comes from the main file again.
    EXPECT_EQ(read_text("b"), "2");
    settings_set_file_name(path);
    EXPECT_EQ(settings_file_name(), path);
    // Setting the file name drops the state file: "a" reads 1 from the main file, not the 5 kept
    // in state.ini.
    EXPECT_EQ(read_text("a"), "1");
}

TEST_F(SettingsFile, AFailedRewriteKeepsEverySetting)
{
    // A disk that fills up half way through: the old file must survive whole.
    const std::string content = "k=\"1\"\r\n" + std::string(8000, '#') + "\r\n";
    write_file(path, content);
    const int code = run_in_child([&] {
        // Ignored so that exceeding the size limit makes the write fail instead of killing the
        // child.
        std::signal(SIGXFSZ, SIG_IGN);
        // 4096 bytes is below the file's 8009, so the rewrite fails part way through.
        const rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        return settings_write(path, "k", "2") == -1 ? 0 : 1;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(read_file(path), content);
    EXPECT_EQ(read_text("k"), "1");
}

TEST_F(SettingsFile, RewriteKeepsModeAndFollowsLinks)
{
    const std::string real = dir.file("real.ini");
    write_file(real, "k=\"1\"\r\nother=\"x\"\r\n");
    ASSERT_EQ(chmod(real.c_str(), 0640), 0);
    ASSERT_EQ(symlink(real.c_str(), path.c_str()), 0);
    // The write goes through the symlink to the real file, the link stays a link, and the real
    // file keeps its 0640 mode.
    EXPECT_EQ(settings_set_int("k", 2), 1);
    EXPECT_EQ(read_file(real), "k=\"2\"\r\nother=\"x\"\r\n");
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(SettingsFile, DoublesHoldAPointUnderAnyLocale)
{
    for (const char* name : {"C", "de_DE.UTF-8", "ru_RU.UTF-8"}) {
        ScopedLocale locale(name);
        ASSERT_TRUE(locale.ok()) << name << " is not installed (tools/test generates it)";
        write_file(path, "");
        EXPECT_EQ(settings_set_double("d", 1.25), 1);
        // Written with six decimals and a point even under locales whose decimal mark is a comma,
        // and read back the same way; ScopedLocale restores the locale.
        EXPECT_EQ(read_file(path), "d=\"1.250000\"\r\n") << name;
        double d = 0;
        EXPECT_EQ(settings_get_double("d", d, 0), SETTINGS_FOUND);
        EXPECT_EQ(d, 1.25) << name;
        EXPECT_EQ(settings_get_double("missing", d, -2.5), SETTINGS_DEFAULTED);
        EXPECT_EQ(d, -2.5) << name;
    }
}

TEST_F(SettingsFile, ThreadsWritingAtOnceLoseNothing)
{
    write_file(path, "# shared\r\n");
    constexpr int rounds = 200;
    // Each thread sets its own key and reads it straight back; a lost or interleaved rewrite would
    // show as a wrong value or a missing line.
    auto writer = [](const char* key) {
        for (int i = 1; i <= rounds; ++i) {
            settings_set_int(key, i);
            int back = 0;
            settings_get_int(key, back, -1);
            EXPECT_EQ(back, i) << key;
        }
    };
    std::thread gui(writer, "schedule_value");
    std::thread analysis(writer, "correct_time_jd_prev");
    gui.join();
    analysis.join();
    const std::string content = read_file(path);
    // Both keys end at 200, in whichever order the two threads first appended them.
    EXPECT_TRUE(content == "# shared\r\nschedule_value=\"200\"\r\ncorrect_time_jd_prev=\"200\"\r\n" ||
                content == "# shared\r\ncorrect_time_jd_prev=\"200\"\r\nschedule_value=\"200\"\r\n")
        << content;
}

TEST(ShippedSettings, FileIsByteForByteAndReadsAsShipped)
{
    const std::string shipped = CORVANTA_SOURCE_DIR "/resources/corvanta.ini";
    // The shipped file is checked byte for byte, CR LF endings included.
    EXPECT_EQ(read_file(shipped),
              "# GPS info\r\n"
              "auto_update=\"TRUE\"\r\n"
              "schedule_value=\"12\"\r\n"
              "screen_no_show=\"FALSE\"\r\n"
              "leave_clock_within_ms=\"0\"\r\n"
              "# GPS configuration\r\n"
              "baudrate=\"4800\"\r\n"
              "com_port=\"1\"\r\n"
              "use_pps=\"FALSE\"\r\n"
              "use_cts=\"TRUE\"\r\n"
              "pps_edge=\"0\"\r\n"
              "show_nmea_info=\"FALSE\"\r\n"
              "gps_only=\"FALSE\"\r\n"
              "feed_time_server=\"FALSE\"\r\n"
              "# Preferences\r\n"
              "turn_to_tray=\"FALSE\"\r\n"
              "auto_run=\"FALSE\"\r\n"
              "above_all=\"FALSE\"\r\n"
              "show_feets=\"FALSE\"\r\n"
              "# Windows service\r\n"
              "service_runs_receiver=\"FALSE\"\r\n");

    TempDir dir;
    const std::string copy = dir.file("corvanta.ini");
    // A copy is read, so nothing can write to the shipped file; the default name is put back at
    // the end because this test has no fixture.
    write_file(copy, read_file(shipped));
    settings_set_file_name(copy);
    int schedule = 0;
    int baud = 0;
    bool show_nmea = true;
    bool use_cts = false;
    bool gps_only = true;
    EXPECT_EQ(settings_get_int("schedule_value", schedule, 1), SETTINGS_FOUND);
    EXPECT_EQ(settings_get_int("baudrate", baud, 0), SETTINGS_FOUND);
    EXPECT_EQ(settings_get_bool("show_nmea_info", show_nmea, true), SETTINGS_FOUND);
    EXPECT_EQ(settings_get_bool("use_cts", use_cts, false), SETTINGS_FOUND);
    EXPECT_EQ(settings_get_bool("gps_only", gps_only, true), SETTINGS_FOUND);
    EXPECT_FALSE(gps_only);
    bool feed = true;
    EXPECT_EQ(settings_get_bool("feed_time_server", feed, true), SETTINGS_FOUND);
    EXPECT_FALSE(feed);
    bool service_job = true;
    EXPECT_EQ(settings_get_bool("service_runs_receiver", service_job, true), SETTINGS_FOUND);
    EXPECT_FALSE(service_job);
    EXPECT_EQ(schedule, 12);
    EXPECT_EQ(baud, 4800);
    EXPECT_FALSE(show_nmea);
    EXPECT_TRUE(use_cts);
    settings_set_file_name(settings_default_file_name);
}

}  // namespace
