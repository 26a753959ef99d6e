// Port numbers: ttyS ports by their index, other devices by the user's table,
// bindings of long-gone devices forgotten; where the table lives.
#include "gps/port_table.h"

#include <gtest/gtest.h>

namespace {

// A fixed scan time, so each binding's last_seen and age can be compared exactly in the
// expectations.
constexpr PortTime now = 1'800'000'000;
// One day in PortTime units, which makes PortTime a count of seconds; the forgetting cases below
// measure ages in multiples of it.
constexpr PortTime day = 86400;

// A built-in serial port: name and id are both the /dev/ttyS path, and the index is k. For
// example, ttys(3) gives "/dev/ttyS3" with index 3, which TtySIndexPlusOne expects as port 4.
SerialDevice ttys(int k)
{
    return SerialDevice{"/dev/ttyS" + std::to_string(k), "/dev/ttyS" + std::to_string(k), k};
}

// Any other device gets index -1. Its id is the by-id link when one is given and its /dev name
// otherwise, e.g. usb("ttyUSB0", "usb-GPS_1234-port0") has the id
// "/dev/serial/by-id/usb-GPS_1234-port0".
SerialDevice usb(const std::string& name, const std::string& by_id = "")
{
    return SerialDevice{"/dev/" + name, by_id.empty() ? "/dev/" + name : "/dev/serial/by-id/" + by_id, -1};
}

// A remembered binding, last seen at now unless a time is passed, or std::nullopt for a table that
// kept no time.
PortBinding bound(int number, const std::string& id, bool present, std::optional<PortTime> seen = now)
{
    return PortBinding{number, id, present, seen};
}

// The table as number -> id, for comparing.
std::map<int, std::string> ids(const std::vector<PortBinding>& table)
{
    // Built by number, so two bindings sharing a number would show as one, with the later id
    // winning.
    std::map<int, std::string> result;
    for (const PortBinding& b : table)
        result[b.number] = b.id;
    return result;
}

TEST(PortTable, TtySIndexPlusOne)
{
    // ttyS0 and ttyS3 take 1 and 4 from their index alone and leave the table empty, so there is
    // nothing to write.
    const auto a = assign_port_numbers({ttys(0), ttys(3)}, {}, now);
    EXPECT_EQ(a.ports, (std::map<int, std::string>{{1, "/dev/ttyS0"}, {4, "/dev/ttyS3"}}));
    EXPECT_TRUE(a.table.empty());
    EXPECT_FALSE(a.table_changed);
}

TEST(PortTable, NewDevicesTakeTheLowestFreeNumberFromThreeAndAreRemembered)
{
    // ttyS0 and ttyS2 hold 1 and 3. The new devices, taken in the given order, find 3 used and get
    // 4 and 5.
    const auto a =
        assign_port_numbers({ttys(0), ttys(2), usb("ttyACM0"), usb("ttyUSB0", "usb-GPS_1234-port0")}, {}, now);
    EXPECT_EQ(a.ports, (std::map<int, std::string>{{1, "/dev/ttyS0"},
                                                   {3, "/dev/ttyS2"},
                                                   {4, "/dev/ttyACM0"},
                                                   {5, "/dev/serial/by-id/usb-GPS_1234-port0"}}));
    // Only the two non-ttyS devices are remembered, each stamped with the scan time, and that is a
    // change to save.
    EXPECT_EQ(ids(a.table),
              (std::map<int, std::string>{{4, "/dev/ttyACM0"}, {5, "/dev/serial/by-id/usb-GPS_1234-port0"}}));
    EXPECT_TRUE(a.table_changed);
    for (const PortBinding& b : a.table)
        EXPECT_EQ(b.last_seen, now);
}

TEST(PortTable, ReceiverKeepsItsNumberAndAbsentOnesStayReserved)
{
    const std::vector<PortBinding> remembered = {
        bound(7, "/dev/serial/by-id/usb-GPS_1234-port0", true),
        bound(3, "/dev/serial/by-id/usb-Other-port0", false, now - 10 * day),  // unplugged
    };
    // The known receiver keeps 7 though it now shows as ttyUSB1. The new device finds 3 reserved
    // by the unplugged binding and takes 4.
    const auto a = assign_port_numbers({usb("ttyUSB1", "usb-GPS_1234-port0"), usb("ttyUSB0", "usb-New-port0")},
                                       remembered, now);
    // The unplugged device has no port, yet its binding stays in the table below, since ten days
    // is short of being forgotten.
    EXPECT_EQ(a.ports, (std::map<int, std::string>{{4, "/dev/serial/by-id/usb-New-port0"},
                                                   {7, "/dev/serial/by-id/usb-GPS_1234-port0"}}));
    EXPECT_EQ(ids(a.table), (std::map<int, std::string>{{3, "/dev/serial/by-id/usb-Other-port0"},
                                                        {4, "/dev/serial/by-id/usb-New-port0"},
                                                        {7, "/dev/serial/by-id/usb-GPS_1234-port0"}}));
}

TEST(PortTable, BoundPathsAreTheirNumbersEvenOverTtyS)
{
    const std::vector<PortBinding> remembered = {
        bound(1, "/dev/pts/7", true),
        bound(12, "/tmp/receiver-link", true),
        bound(9, "/dev/ttyS1", true),
    };
    // Worked through: ttyS0 would be 1 but /dev/pts/7 holds it, so it takes the lowest free from
    // 3, which is 3. ttyS1 is bound to 9 and gets 9, not 2. The pts and the /tmp link appear as
    // ports through their bindings, marked present, though no scanned device has them.
    const auto a = assign_port_numbers({ttys(0), ttys(1)}, remembered, now);
    EXPECT_EQ(a.ports, (std::map<int, std::string>{
                           {1, "/dev/pts/7"}, {3, "/dev/ttyS0"}, {9, "/dev/ttyS1"}, {12, "/tmp/receiver-link"}}));
}

// A ttyS whose own number belongs to another device, there or not.
TEST(PortTable, TtySWhoseNumberIsTakenMovesToTheLowestFreeFromThreeAndKeepsIt)
{
    const std::vector<PortBinding> remembered = {
        bound(2, "/dev/pts/4", true),
        bound(3, "/dev/serial/by-id/usb-Gone-port0", false, now - day),
        bound(4, "/dev/ttyUSB0", true),
    };
    // ttyS0 gets 1. ttyS1 wants 2, held by /dev/pts/4. Searching from 3 finds 3 reserved by the
    // absent device and 4 held by ttyUSB0, so it lands on 5.
    const auto first = assign_port_numbers({ttys(0), ttys(1), usb("ttyUSB0")}, remembered, now);
    EXPECT_EQ(first.ports, (std::map<int, std::string>{
                               {1, "/dev/ttyS0"}, {2, "/dev/pts/4"}, {4, "/dev/ttyUSB0"}, {5, "/dev/ttyS1"}}));
    EXPECT_TRUE(first.table_changed);
    // The moved ttyS is written to the table under 5, which is why the first scan reports a
    // change.
    EXPECT_EQ(ids(first.table).at(5), "/dev/ttyS1");

    // Once the binding of 2 is gone, ttyS1 stays where it was moved.
    std::vector<PortBinding> later = first.table;
    std::erase_if(later, [](const PortBinding& b) { return b.number == 2; });
    // Half a day later the bindings seen at now are too recent to be refreshed (see
    // present_seen_today), and ttyS1's own binding holds 5, so nothing changes though 2 is free
    // again.
    const auto second = assign_port_numbers({ttys(0), ttys(1), usb("ttyUSB0")}, later, now + day / 2);
    EXPECT_EQ(second.ports, (std::map<int, std::string>{{1, "/dev/ttyS0"}, {4, "/dev/ttyUSB0"}, {5, "/dev/ttyS1"}}));
    EXPECT_FALSE(second.table_changed);
}

// What becomes of one remembered binding's time, scanned at now.
struct SeenCase {
    // The case's name, printed by PrintTo and used as the test's name.
    const char* what;
    bool present;
    // std::nullopt stands for a binding from a table that stored no time.
    std::optional<PortTime> last_seen;
    // Whether the binding is still in the table after the scan; seen_after is its expected time
    // then.
    bool kept;
    std::optional<PortTime> seen_after;
    bool changed;
};

// Lets gtest show a failing case by its name instead of its raw bytes.
void PrintTo(const SeenCase& c, std::ostream* os)
{
    *os << c.what;
}

class PortTableSeen : public ::testing::TestWithParam<SeenCase> {};

TEST_P(PortTableSeen, BindingIsKeptRefreshedOrForgotten)
{
    const SeenCase& c = GetParam();
    // No devices are scanned, so the binding's own present flag is all that decides whether port 6
    // is listed.
    const auto a = assign_port_numbers({}, {bound(6, "/dev/serial/by-id/usb-GPS-port0", c.present, c.last_seen)}, now);
    EXPECT_EQ(a.table_changed, c.changed);
    // ASSERT rather than EXPECT, so a failing size stops the test before table[0] is read.
    ASSERT_EQ(a.table.size(), c.kept ? 1u : 0u);
    if (c.kept)
        EXPECT_EQ(a.table[0].last_seen, c.seen_after);
    EXPECT_EQ(a.ports.count(6), c.present ? 1u : 0u);
}

// Worked: a present binding seen 86399 s ago keeps its time, and at exactly 86400 s it is
// refreshed to now. An absent one is kept while younger than port_forget_after, even one second
// less, and dropped at exactly that age. A missing time becomes now, present or not, and a time in
// the future is reset to now.
INSTANTIATE_TEST_SUITE_P(
    Times, PortTableSeen,
    ::testing::Values(SeenCase{"present_seen_today", true, now - day + 1, true, now - day + 1, false},
                      SeenCase{"present_seen_a_day_ago", true, now - day, true, now, true},
                      SeenCase{"present_seen_long_ago", true, now - 400 * day, true, now, true},
                      SeenCase{"absent_29_days", false, now - 29 * day, true, now - 29 * day, false},
                      SeenCase{"absent_just_under_30_days", false, now - port_forget_after + 1, true,
                               now - port_forget_after + 1, false},
                      SeenCase{"absent_30_days", false, now - port_forget_after, false, std::nullopt, true},
                      SeenCase{"absent_a_year", false, now - 365 * day, false, std::nullopt, true},
                      SeenCase{"absent_from_an_old_table", false, std::nullopt, true, now, true},
                      SeenCase{"present_from_an_old_table", true, std::nullopt, true, now, true},
                      SeenCase{"absent_seen_after_now", false, now + 90 * day, true, now, true}),
    [](const auto& info) { return std::string(info.param.what); });

// Gone was last seen 31 days ago and is dropped, freeing 3 for ttyACM0 in the same scan. Away, two
// days out, keeps 4 reserved.
TEST(PortTable, ForgottenNumberIsFreeForTheNextNewDevice)
{
    const std::vector<PortBinding> remembered = {
        bound(3, "/dev/serial/by-id/usb-Gone-port0", false, now - 31 * day),
        bound(4, "/dev/serial/by-id/usb-Away-port0", false, now - 2 * day),
    };
    const auto a = assign_port_numbers({usb("ttyACM0")}, remembered, now);
    EXPECT_EQ(a.ports, (std::map<int, std::string>{{3, "/dev/ttyACM0"}}));
    // ttyACM0 is remembered under its /dev name, having no by-id link.
    EXPECT_EQ(ids(a.table),
              (std::map<int, std::string>{{3, "/dev/ttyACM0"}, {4, "/dev/serial/by-id/usb-Away-port0"}}));
}

// A receiver that came back under a name its binding does not know: the same
// USB vendor, product and serial take the gone binding's number.
struct TwinCase {
    const char* what;
    // The devices the scan finds.
    std::vector<SerialDevice> present;
    std::vector<PortBinding> remembered;
    // The expected number to path map of ports.
    std::map<int, std::string> ports;
    bool table_changed;
};

void PrintTo(const TwinCase& c, std::ostream* os)
{
    *os << c.what;
}

// A device as usb builds it, plus the USB identity that twin matching compares.
SerialDevice usb_with(const std::string& name, const std::string& by_id, const std::string& identity)
{
    SerialDevice d = usb(name, by_id);
    d.usb_id = identity;
    return d;
}

PortBinding bound_usb(int number, const std::string& id, bool present, const std::string& identity)
{
    PortBinding b = bound(number, id, present);
    b.usb_id = identity;
    return b;
}

// An identity of vendor, product and serial joined by colons, shared by the cases that show the
// same receiver.
const std::string gps_id = "1546:01a7:A1234";
// gone_link is the receiver's old by-id path. new_link equals the path usb_with builds from the
// by-id name the cases pass, so a match must bridge two different ids.
const std::string gone_link = "/dev/serial/by-id/usb-u-blox_GNSS-if00";
const std::string new_link = "/dev/serial/by-id/usb-u-blox_GNSS_receiver-if00";

class PortTableTwin : public ::testing::TestWithParam<TwinCase> {};

TEST_P(PortTableTwin, TakesTheNumberOnlyOfItsOwnGoneBinding)
{
    const TwinCase& c = GetParam();
    const auto a = assign_port_numbers(c.present, c.remembered, now);
    EXPECT_EQ(a.ports, c.ports);
    EXPECT_EQ(a.table_changed, c.table_changed);
    // What was found is what is remembered, identity and all.
    for (const auto& [number, id] : a.ports)
        for (const PortBinding& b : a.table)
            if (b.number == number) {
                // Every listed port must have a binding with the same path marked present, so a
                // number taken over from a gone binding now carries the new path.
                EXPECT_EQ(b.id, id);
                EXPECT_TRUE(b.present);
            }
}

// Worked: the same identity under new_link takes 3 from the absent binding. Another serial, or an
// empty identity, does not match and gets 4, since 3 stays reserved. A device already bound at 5
// keeps 5 and nothing changes. A present binding without an identity learns it, which is a change;
// one that already knows it is not.
INSTANTIATE_TEST_SUITE_P(
    Cases, PortTableTwin,
    ::testing::Values(
        TwinCase{"same_identity_new_name",
                 {usb_with("ttyACM1", "usb-u-blox_GNSS_receiver-if00", gps_id)},
                 {bound_usb(3, gone_link, false, gps_id)},
                 {{3, new_link}},
                 true},
        TwinCase{"another_serial_is_another_receiver",
                 {usb_with("ttyACM1", "usb-u-blox_GNSS_receiver-if00", "1546:01a7:B9999")},
                 {bound_usb(3, gone_link, false, gps_id)},
                 {{4, new_link}},
                 true},
        TwinCase{"no_serial_no_match",
                 {usb_with("ttyACM1", "usb-u-blox_GNSS_receiver-if00", "")},
                 {bound_usb(3, gone_link, false, "")},
                 {{4, new_link}},
                 true},
        TwinCase{"twin_already_bound_keeps_its_number",
                 {usb_with("ttyACM1", "usb-u-blox_GNSS_receiver-if00", gps_id)},
                 {bound_usb(3, gone_link, false, gps_id), bound_usb(5, new_link, true, gps_id)},
                 {{5, new_link}},
                 false},
        TwinCase{"present_binding_learns_its_identity",
                 {usb_with("ttyACM0", "usb-u-blox_GNSS-if00", gps_id)},
                 {bound(3, gone_link, true)},
                 {{3, gone_link}},
                 true},
        TwinCase{"identity_known_nothing_changes",
                 {usb_with("ttyACM0", "usb-u-blox_GNSS-if00", gps_id)},
                 {bound_usb(3, gone_link, true, gps_id)},
                 {{3, gone_link}},
                 false}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(PortTable, LearntIdentityIsRemembered)
{
    // A device seen for the first time is remembered with its identity, so a later twin match has
    // something to compare.
    const auto a = assign_port_numbers({usb_with("ttyACM0", "usb-u-blox_GNSS-if00", gps_id)}, {}, now);
    ASSERT_EQ(a.table.size(), 1u);
    EXPECT_EQ(a.table[0].usb_id, gps_id);
}

struct FileCase {
    const char* what;
    // Each of these three is the value of one environment source, nullptr for one that is unset.
    const char* config_home;
    const char* home;
    const char* account_home;
    // The expected full path of the table, or std::nullopt when no folder qualifies.
    std::optional<std::string> file;
};

void PrintTo(const FileCase& c, std::ostream* os)
{
    *os << c.what;
}

class PortTableFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(PortTableFile, IsInTheUsersOwnFoldersOnly)
{
    const FileCase& c = GetParam();
    EXPECT_EQ(port_table_file(c.config_home, c.home, c.account_home), c.file);
}

// Worked: an absolute config_home wins, giving "/c/corvanta/ports.ini". Otherwise an absolute home
// is used with ".config" added. Empty or relative values are passed over, down to account_home,
// and if that too is missing or empty there is no file at all.
INSTANTIATE_TEST_SUITE_P(
    Environments, PortTableFile,
    ::testing::Values(
        FileCase{"config_home", "/c", "/h", "/a", "/c/corvanta/ports.ini"},
        FileCase{"home", nullptr, "/h", "/a", "/h/.config/corvanta/ports.ini"},
        FileCase{"relative_config_home", "c", "/h", "/a", "/h/.config/corvanta/ports.ini"},
        FileCase{"no_home", nullptr, nullptr, "/a", "/a/.config/corvanta/ports.ini"},
        FileCase{"empty_home", "", "", "/a", "/a/.config/corvanta/ports.ini"},
        FileCase{"relative_home", nullptr, "h", "/a", "/a/.config/corvanta/ports.ini"},
        FileCase{"no_account", nullptr, nullptr, nullptr, std::nullopt},
        FileCase{"account_without_home", nullptr, nullptr, "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
