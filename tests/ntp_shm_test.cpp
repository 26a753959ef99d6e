// The sample as the time servers read it: the published field offsets and
// the count/valid protocol.
#include "clock/ntp_shm.h"

#include <gtest/gtest.h>

#include <cstddef>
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

}  // namespace
