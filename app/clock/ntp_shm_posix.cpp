// ntp_shm: System V shared memory, where the servers on Linux look.
#include "clock/ntp_shm.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <pwd.h>
#include <sstream>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

struct NtpSegmentMap {
    ShmTime* time;
    int id;
    key_t key;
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

namespace {

std::atomic<long> trusted_user{-1};

struct Facts {
    std::size_t size;
    uid_t uid;
    uid_t creator;
    unsigned mode;
    int attached;
};

// From the segment itself, or where it is not ours to read (the server's,
// root's), from the kernel's table, which anyone may read.
std::optional<Facts> facts_of(int id)
{
    shmid_ds info{};
    if (::shmctl(id, IPC_STAT, &info) == 0)
        return Facts{info.shm_segsz, info.shm_perm.uid, info.shm_perm.cuid, info.shm_perm.mode & 0777u,
                     static_cast<int>(info.shm_nattch)};
    if (errno != EACCES)
        return std::nullopt;
    std::ifstream table("/proc/sysvipc/shm");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        long long key = 0, pid = 0;
        int shmid = -1;
        unsigned mode = 0;
        Facts facts{};
        fields >> key >> shmid >> std::oct >> mode >> std::dec >> facts.size >> pid >> pid >> facts.attached >>
            facts.uid >> pid >> facts.creator;
        if (fields && shmid == id) {
            facts.mode = mode & 0777u;
            return facts;
        }
    }
    return std::nullopt;
}

std::string key_text(key_t key)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(key));
    return text;
}

std::string mode_text(unsigned mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode);
    return text;
}

std::string user_text(uid_t uid)
{
    return "user " + std::to_string(uid);
}

// Empty when the segment may be used: a reader maps exactly the published
// shape, and only this user or root may own it, have made it, or write to
// it (a creator keeps the rights of an owner whatever owner it names).
std::string refusal_of(const Facts& facts, key_t key)
{
    const uid_t me = ::geteuid();
    const long also = trusted_user.load();
    const auto trusted = [&](uid_t uid) { return uid == me || uid == 0 || static_cast<long>(uid) == also; };
    const std::string mend = "; remove it (ipcrm -M " + key_text(key) + ") and restart the time server";
    if (facts.size != sizeof(ShmTime))
        return "it has " + std::to_string(facts.size) + " bytes, not " + std::to_string(sizeof(ShmTime)) +
               "; if no program uses it, remove it (ipcrm -M " + key_text(key) + ")";
    if (!trusted(facts.uid))
        return "it belongs to " + user_text(facts.uid) + mend;
    if (!trusted(facts.creator))
        return "it was made by " + user_text(facts.creator) + ", who may change it at will" + mend;
    if ((facts.mode & 0022u) != 0)
        return "others may write to it (mode " + mode_text(facts.mode) +
               "), so any local user could feed the time server; drop perm= from the server's refclock line" +
               mend;
    return {};
}

std::string attach_refusal(int error, const Facts& facts)
{
    if (error == EACCES && facts.uid == 0)
        return "it is root's (mode " + mode_text(facts.mode) +
               "), made by the time server before Corvanta started; start Corvanta as root with --user NAME "
               "(the packaged service does), which attaches it and then runs as NAME, or start Corvanta "
               "before the time server";
    return std::strerror(error);
}

}  // namespace

void ntp_segment_trust_user(const std::string& user)
{
    if (const passwd* account = ::getpwnam(user.c_str()))
        trusted_user = static_cast<long>(account->pw_uid);
}

NtpSegmentOpened ntp_segment_open(int unit)
{
    NtpSegmentOpened opened;
    const key_t key = ntp_shm_key_base + unit;
    // Looked up without asking for any right, so that one we may not use is
    // still seen and described; a wrong one is left untouched.
    int id = ::shmget(key, 0, 0);
    if (id < 0 && errno == ENOENT)
        id = ::shmget(key, sizeof(ShmTime), IPC_CREAT | IPC_EXCL | 0600);
    if (id < 0 && errno == EEXIST)
        id = ::shmget(key, 0, 0);  // made by the server in between
    if (id < 0) {
        opened.refusal = std::strerror(errno);
        return opened;
    }
    const std::optional<Facts> facts = facts_of(id);
    if (!facts) {
        opened.refusal = std::strerror(errno);
        return opened;
    }
    opened.refusal = refusal_of(*facts, key);
    if (!opened.refusal.empty())
        return opened;
    void* at = ::shmat(id, nullptr, 0);
    if (at == reinterpret_cast<void*>(-1)) {
        opened.refusal = attach_refusal(errno, *facts);
        return opened;
    }
    opened.segment.reset(new NtpSegmentMap{static_cast<ShmTime*>(at), id, key});
    return opened;
}

NtpSegmentCheck ntp_segment_check(const NtpSegment& segment)
{
    NtpSegmentCheck check;
    const std::optional<Facts> facts = facts_of(segment->id);
    if (facts)
        check.other_users = facts->attached - 1;
    const int id = ::shmget(segment->key, 0, 0);
    if (id < 0)
        check.fate = NtpSegmentFate::removed;
    else if (id != segment->id)
        check.fate = NtpSegmentFate::replaced;
    else if (facts) {
        check.refusal = refusal_of(*facts, segment->key);
        if (!check.refusal.empty())
            check.fate = NtpSegmentFate::refused;
    }
    return check;
}
