// Corvanta Time Service as the window program meets it: over its pipe,
// installed and started by the service manager (tests/windows/clock_service_under_wine).
#include "clock/clock_pipe_win32.h"
#include "clock/system_clock.h"
#include "core/wide_text_win32.h"
#include "service/shared_settings_win32.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

namespace {

// The service's answer to a step, or the error that kept it from answering.
struct Reply {
    bool answered = false;
    ClockStepAnswer answer = ClockStepAnswer::failed;
    DWORD error = 0;
};

// The service reports itself running a moment before its pipe exists, and
// a loaded machine stretches that moment.
bool pipe_ready()
{
    for (int tries = 0; tries < 300; ++tries) {
        if (WaitNamedPipeW(clock_pipe_name, 5000))
            return true;
        Sleep(100);
    }
    return false;
}

Reply ask(std::int64_t delta_100ns)
{
    Reply reply;
    pipe_ready();
    ClockStepRequest request{delta_100ns};
    DWORD read = 0;
    reply.answered = CallNamedPipeW(clock_pipe_name, &request, sizeof request, &reply.answer, sizeof reply.answer,
                                    &read, 5000) &&
                     read == sizeof reply.answer;
    reply.error = reply.answered ? 0 : GetLastError();
    return reply;
}

constexpr std::int64_t second_100ns = 10000000;

// The standard user's path: Wine refuses the program's own SetSystemTime of
// more than half a second with 1314, as Windows refuses a token without the
// right, and the program's clock back end then asks the service.
TEST(ClockService, AProgramRefusedTheRightIsServedByTheService)
{
    ASSERT_TRUE(pipe_ready());
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    ULARGE_INTEGER later{};
    later.LowPart = now.dwLowDateTime;
    later.HighPart = now.dwHighDateTime;
    later.QuadPart += 90 * second_100ns;
    const FILETIME target{later.LowPart, later.HighPart};
    SYSTEMTIME system;
    ASSERT_TRUE(FileTimeToSystemTime(&target, &system));
    ASSERT_FALSE(SetSystemTime(&system));
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRIVILEGE_NOT_HELD));

    ClockFailure why = ClockFailure::none;
    const auto asked = std::chrono::steady_clock::now();
    system_clock_step_100ns(90 * second_100ns, &why);
    EXPECT_TRUE(why == ClockFailure::none || why == ClockFailure::failed) << static_cast<int>(why);
    // Refused in its turn (Wine), the service answers at once: it never asks
    // its own pipe, which it would wait 3 s on while serving this request.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(2500));
    // Only the service counts steps: a second one at once is its refusal.
    why = ClockFailure::none;
    EXPECT_FALSE(system_clock_step_100ns(90 * second_100ns, &why));
    EXPECT_EQ(why, ClockFailure::service_refused) << static_cast<int>(why);
    Sleep(1100);
}

TEST(ClockService, StepsWithinTheProgramsDatesAtMostOnceASecond)
{
    // Wine reaches its clock and then refuses a change over half a second:
    // either answer says the service got as far as setting the clock.
    const Reply first = ask(90 * second_100ns);
    ASSERT_TRUE(first.answered) << "error " << first.error;
    EXPECT_TRUE(first.answer == ClockStepAnswer::stepped || first.answer == ClockStepAnswer::failed)
        << static_cast<int>(first.answer);
    const Reply again = ask(90 * second_100ns);
    ASSERT_TRUE(again.answered) << "error " << again.error;
    EXPECT_EQ(again.answer, ClockStepAnswer::too_soon);

    constexpr std::int64_t year_100ns = 36525 * 864000000000LL / 100;
    const struct {
        const char* what;
        std::int64_t delta;
    } outside[] = {{"before the program was built", -40 * year_100ns}, {"beyond twenty years on", 25 * year_100ns}};
    for (const auto& c : outside) {
        const Reply reply = ask(c.delta);
        ASSERT_TRUE(reply.answered) << c.what << ": error " << reply.error;
        EXPECT_EQ(reply.answer, ClockStepAnswer::too_large) << c.what;
    }
    Sleep(1100);
    const Reply later = ask(-90 * second_100ns);
    ASSERT_TRUE(later.answered) << "error " << later.error;
    EXPECT_NE(later.answer, ClockStepAnswer::too_soon) << "a second later the clock may be set again";
}

// Who may connect at all: SYSTEM, Administrators and Corvanta Time Setters,
// never every user.
TEST(ClockService, PipeAdmitsOnlyTheSystemAdministratorsAndTheSetters)
{
    ASSERT_TRUE(pipe_ready());
    HANDLE pipe = CreateFileW(clock_pipe_name, READ_CONTROL, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << GetLastError();
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetSecurityInfo(pipe, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                              &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    CloseHandle(pipe);
    ASSERT_NE(dacl, nullptr) << "a null DACL would admit everyone";
    std::set<std::string> admitted;
    for (WORD i = 0; i < dacl->AceCount; ++i) {
        ACE_HEADER* ace = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace)) || ace->AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;
        LPWSTR text = nullptr;
        ConvertSidToStringSidW(&reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, &text);
        admitted.insert(to_utf8(text));
        LocalFree(text);
    }
    LocalFree(descriptor);
    EXPECT_TRUE(admitted.count("S-1-5-18")) << "SYSTEM";
    EXPECT_TRUE(admitted.count("S-1-5-32-544")) << "Administrators";
    for (const char* everyone : {"S-1-1-0", "S-1-5-11", "S-1-5-32-545", "S-1-5-4"})
        EXPECT_FALSE(admitted.count(everyone)) << everyone;
    EXPECT_LE(admitted.size(), 3u) << "nobody beyond those and the setters' group";
}

// The shared settings start the receiver in a service that may set the
// clock: taken only where nobody but administrators, SYSTEM and the service
// itself may change them.
TEST(SharedSettings, TakenOnlyWhereNoOtherUserMayChangeThem)
{
    struct Case {
        const wchar_t* descriptor;
        const char* refusal;  // part of the reason; null when taken
    };
    const Case cases[] = {
        {shared_settings_descriptor, nullptr},
        // What a file inherits from that folder, and what TrustedInstaller owns.
        {L"O:LSD:AI(A;ID;FA;;;SY)(A;ID;FA;;;BA)(A;ID;FA;;;LS)(A;ID;FRFX;;;BU)", nullptr},
        {L"O:S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464D:P(A;;FA;;;BA)", nullptr},
        // Read for everyone, refusals and entries for what is made inside only.
        {L"O:SYD:P(A;;FA;;;SY)(A;;0x1200a9;;;WD)(D;;FA;;;AN)(A;OICIIO;FA;;;CO)(A;CIIO;FW;;;BU)", nullptr},
        // A folder a user made in %ProgramData% before setup ran.
        {L"O:S-1-5-21-1-2-3-1001D:(A;;FA;;;SY)(A;;FA;;;BA)", "S-1-5-21-1-2-3-1001"},
        {L"O:BAD:(A;;FA;;;BA)(A;;0x2;;;BU)", "may change it"},
        {L"O:BAD:(A;;FA;;;BA)(A;;GA;;;AU)", "may change it"},
        {L"O:BAD:(A;;FA;;;BA)(A;;SD;;;IU)", "may change it"},
        {L"O:BAD:(A;;FA;;;BA)(A;;WD;;;WD)", "may change it"},
        {L"D:P(A;;FA;;;BA)", "no owner"},
    };
    for (const Case& c : cases) {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(c.descriptor, SDDL_REVISION_1, &descriptor,
                                                                         nullptr))
            << to_utf8(c.descriptor);
        const std::string others = others_may_change(descriptor);
        LocalFree(descriptor);
        if (c.refusal == nullptr)
            EXPECT_EQ(others, "") << to_utf8(c.descriptor);
        else
            EXPECT_NE(others.find(c.refusal), std::string::npos) << to_utf8(c.descriptor) << ": " << others;
    }
    // No access list at all lets everyone in (made by hand: Wine reads
    // "D:NO_ACCESS_CONTROL" as an empty one).
    SECURITY_DESCRIPTOR open{};
    BYTE administrators[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof administrators;
    ASSERT_TRUE(InitializeSecurityDescriptor(&open, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size));
    ASSERT_TRUE(SetSecurityDescriptorOwner(&open, administrators, FALSE));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&open, TRUE, nullptr, FALSE));
    EXPECT_NE(others_may_change(&open).find("anyone may change it"), std::string::npos) << others_may_change(&open);
}

}  // namespace
