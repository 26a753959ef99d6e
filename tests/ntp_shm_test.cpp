// The sample as the time servers read it: the published field offsets and
// the count/valid protocol.
#include "clock/ntp_shm.h"

#include "clock/ntp_feed.h"
#include "core/app_state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <thread>
#include <sched.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace {

TEST(NtpShm, LayoutIsThePublishedOne)
{
    EXPECT_EQ(sizeof(ShmTime), 96u);
    EXPECT_EQ(offsetof(ShmTime, count), 4u);
    EXPECT_EQ(offsetof(ShmTime, clockTimeStampSec), 8u);
    EXPECT_EQ(offsetof(ShmTime, receiveTimeStampSec), 24u);
    EXPECT_EQ(offsetof(ShmTime, precision), 40u);
    EXPECT_EQ(offsetof(ShmTime, valid), 48u);
    EXPECT_EQ(offsetof(ShmTime, clockTimeStampNSec), 52u);
    EXPECT_EQ(offsetof(ShmTime, receiveTimeStampNSec), 56u);
}

TEST(NtpShm, SampleIsWrittenWholeWithTheCountAdvancedTwice)
{
    constexpr std::int64_t unix_epoch = 116444736000000000LL;
    struct Case {
        std::int64_t unix_100ns;
        std::time_t seconds;
        int micro;
        unsigned nano;
    };
    for (const Case& c : {Case{17000000001234567LL, 1700000000, 123456, 123456700},
                          Case{0, 0, 0, 0},
                          Case{-5, -1, 999999, 999999500}}) {  // before 1970: the fraction stays positive
        ShmTime shm{};
        shm.count = 41;
        ntp_shm_write(shm, {c.unix_100ns + unix_epoch + 30000000, c.unix_100ns + unix_epoch, -20});
        EXPECT_EQ(shm.mode, 1);
        EXPECT_EQ(shm.count, 43);
        EXPECT_EQ(shm.valid, 1);
        EXPECT_EQ(shm.receiveTimeStampSec, c.seconds);
        EXPECT_EQ(shm.receiveTimeStampUSec, c.micro);
        EXPECT_EQ(shm.receiveTimeStampNSec, c.nano);
        EXPECT_EQ(shm.clockTimeStampSec, c.seconds + 3);
        EXPECT_EQ(shm.clockTimeStampNSec, c.nano);
        EXPECT_EQ(shm.precision, -20);
        EXPECT_EQ(shm.leap, 0);
    }
}

// Whatever the unit, only its owner may write it: a segment others may
// write lets any local user feed the time server. Tried in a private IPC
// namespace (as root), where the machine's own units are out of reach.
TEST(NtpShm, SegmentsMadeOwnerOnly)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::unshare(CLONE_NEWIPC) != 0)
            ::_exit(77);
        int wrong = 0;
        for (const auto& [unit, mode] : {std::pair{0, 0600}, std::pair{1, 0600}, std::pair{2, 0600}}) {
            const NtpSegmentOpened opened = ntp_segment_open(unit);
            shmid_ds info{};
            const int id = ::shmget(ntp_shm_key_base + unit, 0, 0);
            wrong += !opened.segment || id < 0 || ::shmctl(id, IPC_STAT, &info) != 0 ||
                     static_cast<int>(info.shm_perm.mode & 0777) != mode || info.shm_segsz != sizeof(ShmTime);
        }
        ::_exit(wrong);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no private IPC namespace here (it takes root)";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "units made with the wrong mode or size";
}


// Runs body in a child with a private IPC namespace (as root), where the
// machine's own units are out of reach; false when there is none.
int in_private_ipc(int (*body)())
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(::unshare(CLONE_NEWIPC) != 0 ? 77 : body());
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

// A unit has one writer: one just attached is watched a few seconds before
// it is written, and a unit whose count moves between this program's
// samples is let go, the other writer's samples left as they were.
TEST(NtpFeed, AUnitAnotherProgramFeedsIsLeftToIt)
{
    const int code = in_private_ipc([] {
        constexpr std::int64_t base = 134000000000000000LL;
        const auto sample = [](int i) { return NtpSample{base + i * 10000000LL, base + i * 10000000LL, -1}; };
        // Alone: nothing written while watched, then every second.
        ntp_feed_open();
        const NtpSegmentOpened reader = ntp_segment_open(0);
        if (!reader.segment)
            return 1;
        const auto start = std::chrono::steady_clock::now();
        int i = 0;
        for (; std::chrono::steady_clock::now() - start < std::chrono::milliseconds(2500); ++i) {
            ntp_feed_publish(FeedUnit::nmea, sample(i));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (ntp_segment_time(reader.segment).count != 0)
            return 2;
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        for (int j = 0; j < 3; ++j)
            ntp_feed_publish(FeedUnit::nmea, sample(++i));
        if (ntp_segment_time(reader.segment).count != 6 || !ntp_feed_status(FeedUnit::nmea).attached)
            return 3;
        ntp_feed_close();

        // Another writer already feeding unit 2: refused at its next sample.
        app_state().feed_first_unit = 2;
        const NtpSegmentOpened other = ntp_segment_open(2);
        if (!other.segment)
            return 4;
        ntp_shm_write(ntp_segment_time(other.segment), sample(0));
        ntp_feed_open();
        for (int j = 1; j < 5; ++j) {
            ntp_shm_write(ntp_segment_time(other.segment), sample(j));
            ntp_feed_publish(FeedUnit::nmea, sample(j));
        }
        const FeedUnitStatus status = ntp_feed_status(FeedUnit::nmea);
        if (status.attached || status.refusal.find("another program feeds it") == std::string::npos)
            return 5;
        if (ntp_segment_time(other.segment).count != 10 || status.samples != 0)
            return 6;
        ntp_feed_close();
        return 0;
    });
    if (code == 77)
        GTEST_SKIP() << "no private IPC namespace here (it takes root)";
    EXPECT_EQ(code, 0) << "2: written while watched, 3: not written when alone, 5/6: another writer not seen";
}

}  // namespace
