// The running-copy check as the installer and uninstaller make it: the
// program's mutex in either namespace, with the descriptor the program gives
// it. (Wine lets its one user open any mutex, so a copy whose mutex may not
// be opened is not shown here.)
#include "running_copy.h"

#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* what;
    const wchar_t* name;        // null: no copy runs
    const wchar_t* descriptor;  // null: the default one
};

TEST(RunningCopy, FoundInEitherNamespace)
{
    const Case cases[] = {
        {"no copy runs", nullptr, nullptr},
        {"an earlier version's session mutex", L"MutexCorvanta", nullptr},
        {"today's global mutex", L"Global\\MutexCorvanta", nullptr},
        {"the program's own descriptor", L"Global\\MutexCorvanta",
         L"D:(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x00100000;;;WD)"},
    };
    for (const Case& c : cases) {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (c.descriptor != nullptr) {
            ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(c.descriptor, SDDL_REVISION_1,
                                                                             &descriptor, nullptr));
        }
        SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
        HANDLE mutex = c.name != nullptr
                           ? CreateMutexW(descriptor != nullptr ? &attributes : nullptr, FALSE, c.name)
                           : nullptr;
        ASSERT_TRUE(c.name == nullptr || mutex != nullptr) << c.what;
        EXPECT_EQ(program_running(), c.name != nullptr) << c.what;
        if (mutex != nullptr)
            CloseHandle(mutex);
        LocalFree(descriptor);
    }
}

}  // namespace
