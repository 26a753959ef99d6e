// ntp_shm: System V shared memory, where the servers on Linux look.
#include "clock/ntp_shm.h"

#include <cerrno>
#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

struct NtpSegmentMap {
    ShmTime* time;
};

void ntp_segment_unmap(NtpSegmentMap* map)
{
    if (map == nullptr)
        return;
    ::shmdt(map->time);
    delete map;
}

ShmTime& ntp_segment_time(const NtpSegment& segment)
{
    return *segment->time;
}

NtpSegmentOpened ntp_segment_open(int unit)
{
    NtpSegmentOpened opened;
    const key_t key = ntp_shm_key_base + unit;
    const int mode = unit <= 1 ? 0600 : 0666;
    // Looked at before it is attached: a wrong one is left untouched.
    int id = ::shmget(key, 0, 0);
    if (id < 0 && errno == ENOENT)
        id = ::shmget(key, sizeof(ShmTime), IPC_CREAT | IPC_EXCL | mode);
    if (id < 0 && errno == EEXIST)
        id = ::shmget(key, 0, 0);  // made by the server in between
    if (id < 0) {
        opened.refusal = errno == EACCES ? "it belongs to another user" : std::strerror(errno);
        return opened;
    }
    shmid_ds info{};
    if (::shmctl(id, IPC_STAT, &info) != 0) {
        opened.refusal = errno == EACCES ? "it belongs to another user" : std::strerror(errno);
        return opened;
    }
    if (info.shm_segsz != sizeof(ShmTime)) {
        opened.refusal = "it has " + std::to_string(info.shm_segsz) + " bytes, not " +
                         std::to_string(sizeof(ShmTime));
        return opened;
    }
    if (info.shm_perm.uid != ::geteuid()) {
        opened.refusal = "it belongs to user " + std::to_string(info.shm_perm.uid);
        return opened;
    }
    void* at = ::shmat(id, nullptr, 0);
    if (at == reinterpret_cast<void*>(-1)) {
        opened.refusal = std::strerror(errno);
        return opened;
    }
    opened.segment.reset(new NtpSegmentMap{static_cast<ShmTime*>(at)});
    return opened;
}
