// preload_guard: stops a test before it can touch the machine's clock unless
// the virtual clock library is preloaded and answers every clock-setting call.
#pragma once

#include <dlfcn.h>
#include <linux/audit.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <string>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

// Whether this process runs with the library (its marker symbol is there).
inline bool virtual_clock_loaded()
{
    void* marker = ::dlsym(RTLD_DEFAULT, "corvanta_virtual_clock_active");
    return marker != nullptr && reinterpret_cast<int (*)()>(marker)() == 1;
}

// Aborts unless each setter a call would reach is the library's own: loaded
// by dlopen rather than preloaded, it would be there but not in front of libc.
inline void require_virtual_clock()
{
    bool ok = virtual_clock_loaded();
    Dl_info library{};
    ok = ok && ::dladdr(::dlsym(RTLD_DEFAULT, "corvanta_virtual_clock_active"), &library) != 0;
    for (const char* name : {"clock_settime", "settimeofday", "stime", "adjtimex", "ntp_adjtime",
             "clock_adjtime", "adjtime"}) {
        void* setter = ok ? ::dlsym(RTLD_DEFAULT, name) : nullptr;
        Dl_info where{};
        ok = setter != nullptr && ::dladdr(setter, &where) != 0
            && where.dli_fbase == library.dli_fbase;
    }
    if (!ok) {
        std::fputs("virtual clock library not preloaded (LD_PRELOAD=.../libcorvanta_vclock.so):"
                   " refusing to go on, a clock set would move the machine's clock\n",
            stderr);
        std::abort();
    }
}

#if defined(__x86_64__)
#define VCLOCK_AUDIT_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define VCLOCK_AUDIT_ARCH AUDIT_ARCH_AARCH64
#endif

// Without CAP_SYS_TIME the kernel refuses every set, the adjtimex and
// clock_adjtime ones included, and still answers reads. Given up for good:
// out of the bounding set too, so nothing this process starts regains it,
// not even a program run as root. True when it is gone.
inline bool drop_clock_capability()
{
    ::prctl(PR_CAPBSET_DROP, CAP_SYS_TIME, 0, 0, 0);  // fails without CAP_SETPCAP: then it is not ours anyway
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, caps) != 0)
        return false;
    constexpr unsigned word = CAP_SYS_TIME / 32;
    constexpr unsigned bit = 1u << (CAP_SYS_TIME % 32);
    if (((caps[word].effective | caps[word].permitted | caps[word].inheritable) & bit) != 0) {
        caps[word].effective &= ~bit;
        caps[word].permitted &= ~bit;
        caps[word].inheritable &= ~bit;
        if (::syscall(SYS_capset, &header, caps) != 0)
            return false;
    }
    if (::syscall(SYS_capget, &header, caps) != 0)
        return false;
    return ((caps[word].effective | caps[word].permitted) & bit) == 0;
}

// Second line of defence behind require_virtual_clock(): should the library
// ever forward a set, the kernel answers EPERM instead of moving the
// machine's clock. The filter stops clock_settime and settimeofday; adjtimex
// and clock_adjtime, whose reads the library passes through and a filter
// cannot tell from writes, are stopped by the capability.
inline void block_clock_sets()
{
    if (!drop_clock_capability())
        std::perror("cannot give up the right to set the clock");
#ifdef VCLOCK_AUDIT_ARCH
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, VCLOCK_AUDIT_ARCH, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clock_settime, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_settimeofday, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
    };
    const sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0
        && ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0)
        return;
#endif
    std::perror(
        "cannot block clock sets in the kernel; relying on the preload check");
}

// ctest runs test cases as parallel processes from one environment: a
// process without CORVANTA_VCLOCK starts over (exec) with a clock file of its
// own in a fresh folder, named before the clock is first read. Returns in the
// process that has its own file; own_clock_folder() names the folder, which
// is the caller's to remove (empty when the environment chose the file).
inline void run_with_own_clock_file(char** argv)
{
    const char* clock_file = std::getenv("CORVANTA_VCLOCK");
    if (clock_file != nullptr && *clock_file != '\0')
        return;
    std::string dir = (std::filesystem::temp_directory_path() / "corvanta-vclock-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    ::setenv("CORVANTA_VCLOCK", (dir + "/clock").c_str(), 1);
    ::setenv("CORVANTA_VCLOCK_OWN_DIR", dir.c_str(), 1);
    ::execv("/proc/self/exe", argv);
    std::perror("re-exec");
    std::exit(1);
}

inline std::string own_clock_folder()
{
    const char* dir = std::getenv("CORVANTA_VCLOCK_OWN_DIR");
    return dir != nullptr ? dir : "";
}
