// Port numbers: ttyS ports by their index, other devices by the user's table;
// where the table lives.
#include "gps/port_table.h"

#include <gtest/gtest.h>

namespace {

SerialDevice ttys(int k)
{
    return SerialDevice{"/dev/ttyS" + std::to_string(k), "/dev/ttyS" + std::to_string(k), k};
}

SerialDevice usb(const std::string& name, const std::string& by_id = "")
{
    return SerialDevice{"/dev/" + name, by_id.empty() ? "/dev/" + name : "/dev/serial/by-id/" + by_id, -1};
}

TEST(PortTable, TtySIndexPlusOne)
{
    const auto a = assign_port_numbers({ttys(0), ttys(3)}, {});
    EXPECT_EQ(a.ports, (std::map<int, std::string>{{1, "/dev/ttyS0"}, {4, "/dev/ttyS3"}}));
    EXPECT_TRUE(a.added.empty());
}

TEST(PortTable, NewDevicesTakeTheLowestFreeNumberFromThree)
{
    const auto a = assign_port_numbers({ttys(0), ttys(2), usb("ttyACM0"), usb("ttyUSB0", "usb-GPS_1234-port0")}, {});
    EXPECT_EQ(a.ports, (std::map<int, std::string>{{1, "/dev/ttyS0"},
                                                   {3, "/dev/ttyS2"},
                                                   {4, "/dev/ttyACM0"},
                                                   {5, "/dev/serial/by-id/usb-GPS_1234-port0"}}));
    ASSERT_EQ(a.added.size(), 2u);
    EXPECT_EQ(a.added[0].number, 4);
    EXPECT_EQ(a.added[1].id, "/dev/serial/by-id/usb-GPS_1234-port0");
}

TEST(PortTable, ReceiverKeepsItsNumberAndAbsentOnesStayReserved)
{
    const std::vector<PortBinding> remembered = {
        {7, "/dev/serial/by-id/usb-GPS_1234-port0", true},
        {3, "/dev/serial/by-id/usb-Other-port0", false},  // unplugged
    };
    const auto a = assign_port_numbers({usb("ttyUSB1", "usb-GPS_1234-port0"), usb("ttyUSB0", "usb-New-port0")},
                                       remembered);
    EXPECT_EQ(a.ports, (std::map<int, std::string>{{4, "/dev/serial/by-id/usb-New-port0"},
                                                   {7, "/dev/serial/by-id/usb-GPS_1234-port0"}}));
    ASSERT_EQ(a.added.size(), 1u);
    EXPECT_EQ(a.added[0].number, 4);
}

TEST(PortTable, BoundPathsAreTheirNumbersEvenOverTtyS)
{
    const std::vector<PortBinding> remembered = {
        {1, "/dev/pts/7", true},
        {12, "/tmp/receiver-link", true},
        {9, "/dev/ttyS1", true},
    };
    const auto a = assign_port_numbers({ttys(0), ttys(1)}, remembered);
    EXPECT_EQ(a.ports, (std::map<int, std::string>{{1, "/dev/pts/7"}, {9, "/dev/ttyS1"}, {12, "/tmp/receiver-link"}}));
    EXPECT_TRUE(a.added.empty());
}

struct FileCase {
    const char* what;
    const char* config_home;
    const char* home;
    const char* account_home;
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
