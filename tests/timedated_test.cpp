// The clock step's way round a missing privilege: refused by the (virtual)
// clock with EPERM, system_clock_step_100ns asks systemd-timedated over D-Bus
// for a relative SetTime. Here timedated is a fake on a private bus of its
// own (dbus-daemon), reached through CORVANTA_TIMEDATE_BUS_ADDRESS; no test
// here ever reaches the machine's system bus.
#include "clock/system_clock.h"
#include "clock/timedated_posix.h"

#include "private_bus.h"
#include "test_support.h"

#include "../tools/virtual_clock/program_clock.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// use_bus sets this for each test. The fixture saves the value it finds and restores or unsets it
// afterwards.
constexpr char bus_variable[] = "CORVANTA_TIMEDATE_BUS_ADDRESS";

// Whole milliseconds since start, truncated, for the time limits below.
long long ms_since(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The static keeps one mapping of the program clock for every test in the binary. If mapping
// fails, the binary aborts, since every test reads and writes the clock's fields.
VirtualClock& clock_file()
{
    static VirtualClock* clock = map_program_clock();
    if (clock == nullptr)
        std::abort();
    return *clock;
}

// The arguments of one SetTime call as the fake received them, with the gbooleans turned into
// bool.
struct SetTimeCall {
    gint64 usec_utc;
    bool relative;
    bool interactive;
};

// org.freedesktop.timedate1 with SetTime alone, on a thread and main context
// of its own; records each call and answers it, or refuses it when told to.
class FakeTimedated {
public:
    // Starts run on a thread of its own, then waits up to 10 s for the name to be won or lost; a
    // connection failure also ends the wait at once. Any outcome other than serving, including a
    // timed-out wait, is reported as a test failure. The object is still fully built and can be
    // destroyed.
    FakeTimedated(const std::string& address, const char* refusal = nullptr) : refusal_(refusal)
    {
        thread_ = std::thread([this, address] { run(address); });
        std::unique_lock lock(lock_);
        ready_.wait_for(lock, 10s, [this] { return state_ != State::starting; });
        if (state_ != State::serving)
            ADD_FAILURE() << "the fake timedated did not get its name on " << address;
    }
    FakeTimedated(const FakeTimedated&) = delete;
    FakeTimedated& operator=(const FakeTimedated&) = delete;
    // stopping_ is set under the same lock that run takes before starting its loop. So a
    // destructor that runs before the loop exists still stops it, because run then skips
    // g_main_loop_run. join waits until run has released the connection, the name and the context.
    ~FakeTimedated()
    {
        {
            std::lock_guard lock(lock_);
            if (loop_ != nullptr)
                g_main_loop_quit(loop_);
            stopping_ = true;
        }
        thread_.join();
    }

    // Returns a copy taken under the lock, since method_call appends from the fake's thread.
    std::vector<SetTimeCall> calls() const
    {
        std::lock_guard lock(lock_);
        return calls_;
    }

private:
    enum class State { starting, serving, failed };

    // Only SetTime, with the (xbb) signature, is declared; the fake serves nothing else of
    // timedated.
    static constexpr char introspection[] =
        "<node><interface name='org.freedesktop.timedate1'>"
        "<method name='SetTime'><arg name='usec_utc' type='x' direction='in'/>"
        "<arg name='relative' type='b' direction='in'/><arg name='interactive' type='b' direction='in'/></method>"
        "</interface></node>";

    // Runs on the fake's thread. Every SetTime is recorded before it is answered, so once the
    // caller has its answer, refused or not, calls() already holds the call. The refusal tests
    // depend on one record per call.
    static void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data)
    {
        auto* self = static_cast<FakeTimedated*>(data);
        if (g_strcmp0(method, "SetTime") != 0) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                       method);
            return;
        }
        gint64 usec = 0;
        gboolean relative = FALSE;
        gboolean interactive = FALSE;
        g_variant_get(parameters, "(xbb)", &usec, &relative, &interactive);
        {
            std::lock_guard lock(self->lock_);
            self->calls_.push_back(SetTimeCall{usec, relative != FALSE, interactive != FALSE});
        }
        // refusal_ is used as the D-Bus error name. The fixed message is what
        // system_clock_failure_words must return for a generic failure.
        if (self->refusal_ != nullptr)
            g_dbus_method_invocation_return_dbus_error(invocation, self->refusal_, "refused by the fake");
        else
            g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    static void name_acquired(GDBusConnection*, const gchar*, gpointer data)
    {
        static_cast<FakeTimedated*>(data)->set_state(State::serving);
    }

    static void name_lost(GDBusConnection*, const gchar*, gpointer data)
    {
        static_cast<FakeTimedated*>(data)->set_state(State::failed);
    }

    // Only the first outcome is kept, so a name lost after it was acquired does not turn serving
    // into failed. The notify happens either way and wakes the constructor.
    void set_state(State state)
    {
        std::lock_guard lock(lock_);
        if (state_ == State::starting)
            state_ = state;
        ready_.notify_all();
    }

    // The new context is made thread-default before connecting. The connection's, the object's and
    // the name's callbacks are then all dispatched on this thread, not on the test thread's
    // context.
    void run(const std::string& address)
    {
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        GError* error = nullptr;
        // The connection registers with the bus, which it must do before it can own a well-known
        // name.
        GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
        guint object = 0;
        guint name = 0;
        // Reporting failed at once lets the constructor stop waiting instead of using up its 10 s.
        if (connection == nullptr) {
            g_clear_error(&error);
            set_state(State::failed);
        } else {
            // Static so it outlives the registration; it handles method calls only, no properties.
            static const GDBusInterfaceVTable vtable{method_call, nullptr, nullptr, {}};
            object = g_dbus_connection_register_object(connection, "/org/freedesktop/timedate1",
                                                       node->interfaces[0], &vtable, this, nullptr, nullptr);
            name = g_bus_own_name_on_connection(connection, "org.freedesktop.timedate1", G_BUS_NAME_OWNER_FLAGS_NONE,
                                                name_acquired, name_lost, this, nullptr);
            // The loop is published under the lock so the destructor can quit it. If stopping_ is
            // already set, the loop never runs and teardown follows at once.
            GMainLoop* loop = g_main_loop_new(context, FALSE);
            bool run_loop = false;
            {
                std::lock_guard lock(lock_);
                loop_ = loop;
                run_loop = !stopping_;
            }
            if (run_loop)
                g_main_loop_run(loop);
            {
                // Cleared before the unref, so a destructor that takes the lock after this point
                // does not quit a freed loop.
                std::lock_guard lock(lock_);
                loop_ = nullptr;
            }
            g_main_loop_unref(loop);
            // The name is given up and the object unregistered before the connection is closed and
            // released.
            g_bus_unown_name(name);
            g_dbus_connection_unregister_object(connection, object);
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
        g_dbus_node_info_unref(node);
        // After the pop, the context is iterated until nothing is pending, so sources queued
        // during teardown are dispatched before the context is freed.
        g_main_context_pop_thread_default(context);
        while (g_main_context_pending(context))
            g_main_context_iteration(context, FALSE);
        g_main_context_unref(context);
    }

    // An error name the fake does not own. The tests pass string literals, or null to have every
    // call answered.
    const char* refusal_;
    // Guards state_, loop_, stopping_ and calls_, which the test thread and run's thread share;
    // mutable so calls() can lock it.
    mutable std::mutex lock_;
    std::condition_variable ready_;
    State state_ = State::starting;
    GMainLoop* loop_ = nullptr;
    bool stopping_ = false;
    std::vector<SetTimeCall> calls_;
    std::thread thread_;
};

// Each test needs dbus-daemon for its private bus and is skipped without it. The virtual clock's
// refusal flag and offset are zeroed before and after every test, so a test that leaves the clock
// refusing does not affect the next.
class TimedatedStep : public ::testing::Test {
protected:
    void SetUp() override
    {
        gchar* daemon = g_find_program_in_path("dbus-daemon");
        const bool have_daemon = daemon != nullptr;
        g_free(daemon);
        if (!have_daemon)
            GTEST_SKIP() << "no dbus-daemon (package dbus-daemon): no private bus to test on";
        // saved_ holds a value only if the variable was set; TearDown uses that to choose between
        // restoring it and unsetting it.
        if (const char* old = std::getenv(bus_variable))
            saved_ = old;
        // Zero lets the clock accept a set. Tests that need EPERM set refuse_set to 1 themselves.
        clock_file().refuse_set = 0;
        clock_file().offset_ns = 0;
    }
    void TearDown() override
    {
        clock_file().refuse_set = 0;
        clock_file().offset_ns = 0;
        if (saved_)
            ::setenv(bus_variable, saved_->c_str(), 1);
        else
            ::unsetenv(bus_variable);
    }
    // Overwrites any value already set, so each test's own bus is the one used.
    static void use_bus(const std::string& address) { ::setenv(bus_variable, address.c_str(), 1); }

    std::optional<std::string> saved_;
};

TEST_F(TimedatedStep, RefusedStepGoesToTimedatedAsARelativeNonInteractiveSetTime)
{
    // The fake must own its name on the bus before any step asks for it.
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    FakeTimedated timedated(bus.address());
    use_bus(bus.address());

    // With the right to set the clock the step is the process's own.
    const std::int64_t offset_before = clock_file().offset_ns;
    // 2,500,000 × 100 ns is 0.25 s, so the virtual clock's offset must grow by 250e6 ns, within 1
    // µs.
    ASSERT_TRUE(system_clock_step_100ns(2500000));
    EXPECT_NEAR(static_cast<double>(clock_file().offset_ns - offset_before), 250e6, 1e3);
    // With the set allowed, timedated is not asked at all.
    EXPECT_TRUE(timedated.calls().empty());

    // Without it (EPERM), timedated is asked, in microseconds, relative.
    clock_file().refuse_set = 1;
    const std::int64_t offset = clock_file().offset_ns;
    struct Case {
        std::int64_t delta_100ns;
        gint64 usec;
    };
    // Each delta is in 100 ns units, next to the µs timedated must receive. The expected values
    // divide by 10 and round to nearest, halves away from zero: 12345678 gives 1234567.8, sent as
    // 1234568, and -15 gives -1.5, sent as -2. 864000000000 is one day, 86400000000 µs.
    const Case cases[] = {{12345678, 1234568}, {-25000000, -2500000}, {-15, -2}, {864000000000LL, 86400000000LL}};
    for (const Case& c : cases) {
        const auto start = Clock::now();
        EXPECT_TRUE(system_clock_step_100ns(c.delta_100ns)) << c.delta_100ns;
        // Each refused step must return within 2 s, so it must use the fake's answer rather than
        // wait out a time-out.
        EXPECT_LT(ms_since(start), 2000) << c.delta_100ns;
    }
    const std::vector<SetTimeCall> calls = timedated.calls();
    // One call per step, in the order of the cases.
    ASSERT_EQ(calls.size(), std::size(cases));
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].usec_utc, cases[i].usec) << cases[i].delta_100ns;
        EXPECT_TRUE(calls[i].relative) << cases[i].delta_100ns;
        EXPECT_FALSE(calls[i].interactive) << cases[i].delta_100ns;
    }
    // The fake moves nothing, and neither did the refused set.
    EXPECT_EQ(clock_file().offset_ns, offset);
}

// Each refusal names its reason, which is what the user is told to fix; a
// reason of timedated's own comes with its words.
TEST_F(TimedatedStep, RefusalByTimedatedSaysWhy)
{
    // Pairs each D-Bus error name the fake answers with and the ClockFailure the step must report
    // for it.
    struct Case {
        const char* error;
        ClockFailure failure;
    };
    // The last name extends a known one yet maps to failed, so names are matched whole, not by
    // prefix.
    const Case cases[] = {
        {"org.freedesktop.timedate1.AutomaticTimeSyncEnabled", ClockFailure::network_time_on},
        {"org.freedesktop.DBus.Error.InteractiveAuthorizationRequired", ClockFailure::not_authorised},
        {"org.freedesktop.DBus.Error.AccessDenied", ClockFailure::not_authorised},
        {"org.freedesktop.DBus.Error.Spawn.ChildExited", ClockFailure::timedated_down},
        {"org.freedesktop.DBus.Error.NoReply", ClockFailure::timedated_down},
        {"org.freedesktop.DBus.Error.ServiceUnknown", ClockFailure::no_timedated},
        {"org.freedesktop.DBus.Error.Failed", ClockFailure::failed},
        {"org.freedesktop.timedate1.AutomaticTimeSyncEnabledNot", ClockFailure::failed},
    };
    // One bus serves all cases. Each iteration makes a new fake that owns the name, and the fake
    // releases it on destruction before the next one is made.
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    use_bus(bus.address());
    clock_file().refuse_set = 1;
    for (const Case& c : cases) {
        FakeTimedated timedated(bus.address(), c.error);
        ClockFailure why = ClockFailure::none;
        // 10,000,000 × 100 ns is a one-second step, and it must fail with the case's reason.
        EXPECT_FALSE(system_clock_step_100ns(10000000, &why)) << c.error;
        EXPECT_EQ(why, c.failure) << c.error;
        // Exactly one call, so a refusal is not retried.
        EXPECT_EQ(timedated.calls().size(), 1u) << c.error;
        // For the generic failure, the words reported are the refusal's message exactly as the
        // fake sent it.
        if (c.failure == ClockFailure::failed)
            EXPECT_EQ(system_clock_failure_words(), "refused by the fake") << c.error;
    }
}

// The bus is up but no one owns timedated's name. The step must fail with no_timedated well inside
// 2 s instead of waiting for an answer.
TEST_F(TimedatedStep, BusWithoutTimedatedIsFalseAtOnce)
{
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    use_bus(bus.address());
    clock_file().refuse_set = 1;
    const auto start = Clock::now();
    ClockFailure why = ClockFailure::none;
    EXPECT_FALSE(system_clock_step_100ns(10000000, &why));
    EXPECT_EQ(why, ClockFailure::no_timedated);
    EXPECT_LT(ms_since(start), 2000);
}

TEST_F(TimedatedStep, NoBusIsFalseAtOnce)
{
    // A socket path in an empty folder: nothing listens there, so connecting fails at once.
    TempDir dir;
    use_bus("unix:path=" + dir.file("no-bus"));
    clock_file().refuse_set = 1;
    const auto start = Clock::now();
    ClockFailure why = ClockFailure::none;
    EXPECT_FALSE(system_clock_step_100ns(10000000, &why));
    EXPECT_EQ(why, ClockFailure::no_bus);
    EXPECT_LT(ms_since(start), 1000);
    // An address that cannot be parsed is also no_bus. The 2 s limit is measured from the same
    // start and so covers both steps.
    use_bus("not a D-Bus address");
    why = ClockFailure::none;
    EXPECT_FALSE(system_clock_step_100ns(10000000, &why));
    EXPECT_EQ(why, ClockFailure::no_bus);
    EXPECT_LT(ms_since(start), 2000);
}

// A socket that takes the connection and never answers the handshake: the
// call gives up after its time-out instead of hanging.
TEST_F(TimedatedStep, SilentBusTimesOut)
{
    // A socket that is bound and listening but never accepts. The kernel still completes the
    // client's connect into the backlog, so the client sits waiting for a bus handshake that never
    // comes.
    TempDir dir;
    const std::string path = dir.file("silent");
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    // where is zero-initialised, and this check leaves room for a terminating zero after the
    // copied path.
    ASSERT_LT(path.size(), sizeof where.sun_path);
    path.copy(where.sun_path, path.size());
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&where), sizeof where), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    use_bus("unix:path=" + path);
    clock_file().refuse_set = 1;
    const auto start = Clock::now();
    // timedated_step_us is called directly with 1000 µs. With the bus silent, the result must be
    // no_bus after the time-out.
    EXPECT_EQ(timedated_step_us(1000), ClockFailure::no_bus);
    const long long took = ms_since(start);
    // The time taken must lie between half a second short of timedated_timeout_ms and 2 s beyond
    // it.
    EXPECT_GE(took, timedated_timeout_ms - 500);
    EXPECT_LE(took, timedated_timeout_ms + 2000);
    ::close(listener);
}

}  // namespace
