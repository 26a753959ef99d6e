// ntp_shm: the sample write, the same on every system.
#include "clock/ntp_shm.h"

#include <atomic>

namespace {

// The span from 1601 to 1970 in 100-ns units, subtracted to reach the Unix epoch.
constexpr std::int64_t unix_epoch_100ns = 116444736000000000LL;  // 1601 to 1970
constexpr std::int64_t units_per_second = 10000000;

struct Split {
    std::time_t seconds;
    int micro;
    unsigned nano;
};

Split split(std::int64_t t_100ns)
{
    const std::int64_t unix_100ns = t_100ns - unix_epoch_100ns;
    std::int64_t seconds = unix_100ns / units_per_second;
    std::int64_t rest = unix_100ns % units_per_second;
    // Floors the division for times before 1970: -5 units give seconds -1, micro 999999, nano
    // 999999500.
    if (rest < 0) {
        rest += units_per_second;
        --seconds;
    }
    return {static_cast<std::time_t>(seconds), static_cast<int>(rest / 10), static_cast<unsigned>(rest * 100)};
}

}  // namespace

void ntp_shm_write(ShmTime& shm, const NtpSample& sample)
{
    const Split reference = split(sample.reference_100ns);
    const Split received = split(sample.received_100ns);
    // Valid is cleared and the count bumped before the fields change, then bumped again after, so
    // a reader that sees the count differ across its read drops it; the fences keep the stores
    // from being reordered across those points.
    shm.mode = 1;
    shm.valid = 0;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    shm.count = shm.count + 1;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    shm.clockTimeStampSec = reference.seconds;
    shm.clockTimeStampUSec = reference.micro;
    shm.clockTimeStampNSec = reference.nano;
    shm.receiveTimeStampSec = received.seconds;
    shm.receiveTimeStampUSec = received.micro;
    shm.receiveTimeStampNSec = received.nano;
    shm.leap = 0;  // none of the time sentences read (GGA, RMC, GNS, ZDA) carries a leap warning
    shm.precision = sample.precision;
    shm.nsamples = 3;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    shm.count = shm.count + 1;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    // Set last, once the record is whole.
    shm.valid = 1;
}
