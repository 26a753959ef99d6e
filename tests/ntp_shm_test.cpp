// The sample as the time servers read it: the published field offsets and
// the count/valid protocol.
#include "clock/ntp_shm.h"

#include <gtest/gtest.h>

#include <cstddef>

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

}  // namespace
