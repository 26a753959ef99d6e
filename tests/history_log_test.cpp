// The correction history log: its lines, rotation, reading back what was
// written and what a crash or a hand edit left behind, export.
#include "core/history_log.h"
#include "core/settings.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

namespace {

// Each test gets a fresh temporary folder and points the settings file into it, so the log path,
// which follows the settings file, lands in that folder; TearDown puts the default name back for
// the next test.
class HistoryLog : public ::testing::Test {
protected:
    void SetUp() override { settings_set_file_name(dir.file("corvanta.ini")); }
    void TearDown() override { settings_set_file_name(settings_default_file_name); }

    bool exists(const std::string& file) const
    {
        struct stat st;
        // stat also succeeds for a folder, so a directory left at a rotated name counts as
        // existing here too.
        return stat(file.c_str(), &st) == 0;
    }

    TempDir dir;
    // Declared after dir so that dir is built first; swapping the two members would call dir.file
    // on an unconstructed object.
    std::string log = dir.file("corvanta-history.csv");
};

// 2026-12-13T10:15:00.123Z
constexpr std::int64_t moment = 1797156900123;

// Corrections built here always come from pps.
HistoryRecord correction(std::int64_t ms, double offset, double step)
{
    return HistoryRecord{ms, HistoryKind::correction, HistorySource::pps, offset, step};
}

// Offsets carry no step, so step_ms is always zero.
HistoryRecord offset(std::int64_t ms, double value, HistorySource source = HistorySource::nmea)
{
    return HistoryRecord{ms, HistoryKind::offset, source, value, 0.0};
}

// Times and enums must match exactly, but the milliseconds only within 0.0005, half the last of
// the three decimals the line keeps, so -100.041 passes a write and read.
void expect_same(const HistoryRecord& a, const HistoryRecord& b)
{
    EXPECT_EQ(a.unix_ms, b.unix_ms);
    EXPECT_EQ(a.kind, b.kind);
    EXPECT_EQ(a.source, b.source);
    EXPECT_NEAR(a.offset_ms, b.offset_ms, 0.0005);
    EXPECT_NEAR(a.step_ms, b.step_ms, 0.0005);
}

TEST_F(HistoryLog, LivesNextToTheSettingsFile)
{
    // The log sits beside the settings file; with the default settings name that is the current
    // folder, hence the "./" prefix.
    EXPECT_EQ(history_log_file(), log);
    settings_set_file_name(settings_default_file_name);
    EXPECT_EQ(history_log_file(), "./corvanta-history.csv");
}

TEST_F(HistoryLog, FormatsOneLine)
{
    // A line is UTC time to the millisecond, kind, source, then offset and step with three
    // decimals.
    EXPECT_EQ(history_log_format(correction(moment, -100.041, 100.041)),
              "2026-12-13T10:15:00.123Z,correction,pps,-100.041,100.041");
    EXPECT_EQ(history_log_format(offset(0, 0.4, HistorySource::nmea_calibrated)),
              "1970-01-01T00:00:00.000Z,offset,nmea_calibrated,0.400,0.000");
    // -0.0001 rounds to 0.000 with no minus sign, and one millisecond before the leap day falls
    // back to 28 February.
    EXPECT_EQ(history_log_format(offset(951782400000 - 1, -0.0001)),  // 2000-02-29 minus 1 ms
              "2000-02-28T23:59:59.999Z,offset,nmea,0.000,0.000");
}

TEST_F(HistoryLog, NewFileStartsWithTheHeader)
{
    // The first append to a missing file writes the header before the record.
    history_log_append(correction(moment, -100.041, 100.041));
    history_log_append(offset(moment + 60000, 0.25));
    EXPECT_EQ(read_file(log), "time_utc,kind,source,offset_ms,step_ms\n"
                              "2026-12-13T10:15:00.123Z,correction,pps,-100.041,100.041\n"
                              "2026-12-13T10:16:00.123Z,offset,nmea,0.250,0.000\n");
}

TEST_F(HistoryLog, RoundTrip)
{
    // Every kind and every source, large values and zeros, times one millisecond apart.
    const HistoryRecord written[] = {
        correction(moment, -100.041, 100.041),
        offset(moment + 1, 12345.678, HistorySource::nmea_calibrated),
        offset(moment + 60000, -0.5, HistorySource::pps),
        HistoryRecord{moment + 120000, HistoryKind::correction, HistorySource::nmea, 90000.0, -90000.0},
        correction(moment + 180000, 0.0, 0.0),
        HistoryRecord{moment + 240000, HistoryKind::undone, HistorySource::pps, 48.5, -50.0},
    };
    for (const HistoryRecord& r : written)
        history_log_append(r);
    const std::vector<HistoryRecord> read = history_log_read(log);
    // ASSERT and not EXPECT, so the loop below never indexes past either array.
    ASSERT_EQ(read.size(), std::size(written));
    for (std::size_t i = 0; i < read.size(); ++i)
        expect_same(read[i], written[i]);
}

TEST_F(HistoryLog, SkipsMalformedLinesAndTakesCrLf)
{
    write_file(log, "time_utc,kind,source,offset_ms,step_ms\r\n"
                    "2026-12-13T10:15:00.123Z,correction,pps,-100.041,100.041\r\n"
                    "\n"
                    "garbage\n"
                    "2026-12-13T10:16:00.000Z,offset,nmea,1.5\n"              // a field short
                    "2026-12-13T10:16:00.000Z,offset,nmea,1.5,0,7\n"          // a field too many
                    "2026-12-13T10:16:00.000Z,jump,nmea,1.5,0\n"              // unknown kind
                    "2026-12-13T10:16:00.000Z,offset,radio,1.5,0\n"           // unknown source
                    "2026-12-13T10:16:00.000Z,offset,nmea,1.5x,0\n"           // not a number
                    "2026-12-13T10:16:00.000Z,offset,nmea,,0\n"               // empty number
                    "2026-12-13T10:16:00.000Z,offset,nmea,nan,0\n"            // not finite
                    "2026-02-30T10:16:00.000Z,offset,nmea,1,0\n"              // no such day
                    "2026-12-13 10:16:00.000Z,offset,nmea,1,0\n"              // no T
                    "2026-12-13T10:16:00.000,offset,nmea,1,0\n"               // no Z
                    "2026-12-13T10:17:00Z,offset,nmea,-2.25,0\n"              // no fraction: fine
                    "2026-12-13T10:18:00.5Z,offset,nmea_calibrated,3,0\r\n"   // short fraction: fine
                    "2026-12-13T10:19:00.000Z,offset,nmea,4.");               // torn by a crash
    const std::vector<HistoryRecord> read = history_log_read(log);
    // Only three lines parse. 10:17:00Z is moment less its 123 ms plus 120000 ms; the ".5"
    // fraction reads as 500 ms, giving plus 180500.
    ASSERT_EQ(read.size(), 3u);
    expect_same(read[0], correction(moment, -100.041, 100.041));
    expect_same(read[1], offset(moment - 123 + 120000, -2.25));
    expect_same(read[2], offset(moment - 123 + 180500, 3, HistorySource::nmea_calibrated));
}

TEST_F(HistoryLog, AfterATornLineTheNextLineStandsAlone)
{
    // The file ends without a newline, in the middle of a record.
    write_file(log, "time_utc,kind,source,offset_ms,step_ms\n2026-12-13T10:15:00.123Z,offset,nm");
    // The append first ends the torn line with a newline, and it adds no second header because the
    // file already exists.
    history_log_append(offset(moment, 1.0));
    EXPECT_EQ(read_file(log), "time_utc,kind,source,offset_ms,step_ms\n2026-12-13T10:15:00.123Z,offset,nm\n"
                              "2026-12-13T10:15:00.123Z,offset,nmea,1.000,0.000\n");
    // The torn line stays unreadable and only the new record counts.
    ASSERT_EQ(history_log_read(log).size(), 1u);
}

TEST_F(HistoryLog, RotatesAtTheLimitAndKeepsThree)
{
    const std::string line = history_log_format(offset(moment, 1.0)) + "\n";
    // Fills the current file to exactly the limit less one line: the next
    // line still fits, the one after does not.
    auto fill = [&](char mark) {
        // The filler is the limit less one formatted line, so one more append brings the file to
        // exactly the limit. Its last character is a newline, which makes the filler one whole
        // line.
        std::string text(static_cast<std::size_t>(history_log_limit_bytes) - line.size(), mark);
        text.back() = '\n';
        write_file(log, text);
    };
    fill('a');
    history_log_append(offset(moment, 1.0));
    // Reaching the limit exactly does not rotate; only an append that would go past it does.
    EXPECT_EQ(static_cast<long long>(read_file(log).size()), history_log_limit_bytes);
    EXPECT_FALSE(exists(log + ".1"));

    // This line would pass the limit, so the full file moves to .1 and a new file starts with the
    // header and this line.
    history_log_append(offset(moment + 1000, 2.0));
    ASSERT_TRUE(exists(log + ".1"));
    // The first character shows which fill a rotated file came from.
    EXPECT_EQ(read_file(log + ".1")[0], 'a');
    EXPECT_EQ(read_file(log), std::string(history_log_header) + "\n" +
                                  history_log_format(offset(moment + 1000, 2.0)) + "\n");

    // Three more rotations: b, c and d push a out.
    for (char mark : {'b', 'c', 'd'}) {
        // Each round fills, appends one line that fits and one that rotates. After d the names
        // hold d, c and b, and a has been dropped.
        fill(mark);
        history_log_append(offset(moment, 1.0));
        history_log_append(offset(moment + 2000, 3.0));
    }
    EXPECT_EQ(read_file(log + ".1")[0], 'd');
    EXPECT_EQ(read_file(log + ".2")[0], 'c');
    EXPECT_EQ(read_file(log + ".3")[0], 'b');
    EXPECT_FALSE(exists(log + ".4"));
    // b's file kept its one extra line, so it is exactly the limit.
    EXPECT_EQ(read_file(log + ".3").size(), static_cast<std::size_t>(history_log_limit_bytes));
}

// A rotation step that fails (the oldest file cannot go: here a folder in
// its place) loses no line: the full log waits aside, later ones grow past
// the limit, and the rotation finishes once the step works again.
TEST_F(HistoryLog, RotationThatCannotFinishKeepsEveryLine)
{
    const std::string header = std::string(history_log_header) + "\n";
    auto full_log = [&](std::int64_t first) {
        std::string text = header;
        // Lines are added until the file is within 200 bytes of the limit, so the 50 appends below
        // must cross it.
        for (std::int64_t ms = first; static_cast<long long>(text.size()) < history_log_limit_bytes - 200; ++ms)
            text += history_log_format(offset(ms, 1.0)) + "\n";
        write_file(log, text);
    };
    // .2 holds time 1 and .1 holds time 2, which makes it clear afterwards which old file moved
    // where.
    write_file(log + ".2", header + history_log_format(offset(1, 1)) + "\n");
    write_file(log + ".1", header + history_log_format(offset(2, 2)) + "\n");
    ASSERT_EQ(mkdir((log + ".3").c_str(), 0700), 0);
    // The file inside keeps the folder non-empty, and it must be removed before rmdir below can
    // succeed.
    write_file(log + ".3/held", "");
    // The first full log goes aside; the second, with one aside already
    // waiting, is written on past the limit.
    std::int64_t aside_newest = 0;
    for (int round = 0; round < 2; ++round) {
        full_log(moment + round * 100000);
        // history_log_read reads across all the files, so this count includes the rotated files
        // and any log set aside.
        const std::size_t before = history_log_read(log).size();
        for (int i = 0; i < 50; ++i)
            history_log_append(offset(moment - 1000 - i, 5.0));
        const std::vector<HistoryRecord> read = history_log_read(log);
        EXPECT_EQ(read.size(), before + 50) << "round " << round;
        EXPECT_EQ(read.front().unix_ms, 1) << "the old files stay where they were";
        // The newest line of the log that went aside: the last before the current file's.
        if (round == 0)
            aside_newest = read[read.size() - history_log_read_file(log).size() - 1].unix_ms;
    }
    // With the rotation stuck, the current file grows past the limit instead of dropping lines.
    EXPECT_GT(static_cast<long long>(read_file(log).size()), history_log_limit_bytes);

    ASSERT_EQ(std::remove((log + ".3/held").c_str()), 0);
    ASSERT_EQ(rmdir((log + ".3").c_str()), 0);
    // Both full logs find their places at the next rotation.
    history_log_append(offset(moment + 900000, 6.0));
    // No ".rotating" file is left behind once the rotation finishes.
    EXPECT_FALSE(exists(log + ".rotating"));
    EXPECT_FALSE(exists(log + ".4"));
    EXPECT_EQ(read_file(log), header + history_log_format(offset(moment + 900000, 6.0)) + "\n");
    // The oldest old file made way for the two full logs.
    const std::vector<HistoryRecord> oldest = history_log_read_file(log + ".3");
    ASSERT_FALSE(oldest.empty());
    // Time 2, once in .1, is now the oldest kept, and the file holding time 1 is gone.
    EXPECT_EQ(oldest.front().unix_ms, 2);
    const std::vector<HistoryRecord> aside = history_log_read_file(log + ".2");
    ASSERT_FALSE(aside.empty());
    // .2 ends with the newest line that was set aside in the first round.
    EXPECT_EQ(aside.back().unix_ms, aside_newest);
}

TEST_F(HistoryLog, ReadsTheRotatedFilesOldestFirst)
{
    const std::string header = std::string(history_log_header) + "\n";
    write_file(log + ".3", header + history_log_format(offset(moment + 1, 1)) + "\n");
    write_file(log + ".2", header + history_log_format(offset(moment + 2, 2)) + "\n");
    // .1 is missing (removed by the user): nothing from it.
    write_file(log, header + history_log_format(correction(moment + 4, 4, -4)) + "\n");
    const std::vector<HistoryRecord> read = history_log_read(log);
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[0].unix_ms, moment + 1);
    EXPECT_EQ(read[1].unix_ms, moment + 2);
    EXPECT_EQ(read[2].unix_ms, moment + 4);
    // A log that does not exist reads as no records.
    EXPECT_TRUE(history_log_read(dir.file("none.csv")).empty());
}

TEST_F(HistoryLog, ExportConcatenatesUnderOneHeader)
{
    const std::string header = std::string(history_log_header) + "\n";
    write_file(log + ".2", header + history_log_format(offset(moment + 1, 1)) + "\n");
    // CRLF and a broken line in .1: the export writes LF only, drops the broken line and each
    // file's own header.
    write_file(log + ".1", header + history_log_format(offset(moment + 2, 2)) + "\r\nbroken\n");
    write_file(log, header + history_log_format(correction(moment + 3, 3, -3)) + "\n");
    const std::string out = dir.file("export.csv");
    // The export replaces an existing file rather than appending to it.
    write_file(out, "old content that is replaced");
    std::string error;
    ASSERT_TRUE(history_log_export(log, out, error)) << error;
    EXPECT_EQ(read_file(out), header + history_log_format(offset(moment + 1, 1)) + "\n" +
                                  history_log_format(offset(moment + 2, 2)) + "\n" +
                                  history_log_format(correction(moment + 3, 3, -3)) + "\n");

    // A missing folder makes the export return false and fill in the error text.
    EXPECT_FALSE(history_log_export(log, dir.file("no/such/folder/x.csv"), error));
    EXPECT_FALSE(error.empty());
}

TEST_F(HistoryLog, AFolderThatCannotBeWrittenIsIgnored)
{
    settings_set_file_name(dir.file("missing/corvanta.ini"));
    // The append must not create the missing folder.
    history_log_append(offset(moment, 1.0));  // no crash, nothing written
    EXPECT_FALSE(exists(dir.file("missing")));
}

TEST_F(HistoryLog, ThreadsWriteWholeLines)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            // 4 threads times 200 appends, each at a distinct time.
            for (int i = 0; i < 200; ++i)
                history_log_append(offset(moment + t * 1000000 + i, t + i / 1000.0));
        });
    for (std::thread& thread : threads)
        thread.join();
    // All 800 lines parse, so no two appends mixed inside one line.
    EXPECT_EQ(history_log_read(log).size(), 800u);
    const std::string text = read_file(log);
    EXPECT_EQ(text.find(history_log_header), 0u);
    // The header appears once, at the start: only one thread began the file.
    EXPECT_EQ(text.find(history_log_header, 1), std::string::npos);
}

}  // namespace
