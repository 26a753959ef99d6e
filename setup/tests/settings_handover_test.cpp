// An earlier installation's settings across an installation, and the
// autorun switch written into the installed settings file.
#include "settings_handover.h"

#include "install_log.h"
#include "test_files.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace {

class Handover : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The narrow temporary path is used as it is, and the process id keeps this folder apart
        // from other runs.
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        destination = std::string(temp) + "corvanta handover " + std::to_string(GetCurrentProcessId()) + "\\";
        // Only bin is made, since every test writes its settings into bin and one also writes
        // beside it.
        ASSERT_TRUE(create_directory_tree((destination + "bin").c_str()));
    }
    void TearDown() override
    {
        // The whole folder goes after each test, whatever files the test left.
        std::system(("cmd /c rmdir /s /q \"" + destination.substr(0, destination.size() - 1) + "\" 2>nul").c_str());
    }
    std::string destination;
};

// The settings as installed, where auto_run="FALSE" fills exactly the 16 bytes that the switch
// writes.
const std::string shipped = "# Preferences\r\nturn_to_tray=\"FALSE\"\r\nauto_run=\"FALSE\"\r\nabove_all=\"FALSE\"\r\n";

TEST_F(Handover, EarlierSettingsSurviveTheInstallation)
{
    const std::string mine = "com_port=\"7\"\r\nbaudrate=\"9600\"\r\n";
    write(destination + "bin\\corvanta.ini", mine);
    ASSERT_TRUE(backup_settings(destination));
    // The installation overwrites the user's settings with the default before the restore runs.
    write(destination + "bin\\corvanta.ini", shipped);  // the archiver's default
    finish_settings_backup(destination, true);
    EXPECT_EQ(read(destination + "bin\\corvanta.ini"), mine);
    EXPECT_FALSE(exists(destination + "bin\\corvanta.ini.bak"));
}

TEST_F(Handover, SettingsBesideTheProgramFolderAreTakenFirst)
{
    write(destination + "corvanta.ini", "old=\"top\"\r\n");
    write(destination + "bin\\corvanta.ini", "old=\"bin\"\r\n");
    ASSERT_TRUE(backup_settings(destination));
    EXPECT_EQ(read(destination + "bin\\corvanta.ini.bak"), "old=\"top\"\r\n");
}

TEST_F(Handover, NoEarlierSettingsNoBackupAndANotRestoredOneIsDeleted)
{
    EXPECT_FALSE(backup_settings(destination));
    // A backup left from an earlier run is planted here. Not restoring deletes it and leaves the
    // installed file untouched.
    write(destination + "bin\\corvanta.ini.bak", "x");
    write(destination + "bin\\corvanta.ini", shipped);
    finish_settings_backup(destination, false);
    EXPECT_FALSE(exists(destination + "bin\\corvanta.ini.bak"));
    EXPECT_EQ(read(destination + "bin\\corvanta.ini"), shipped);
}

TEST_F(Handover, AutoRunSwitchedOnInPlace)
{
    struct Case {
        std::string before;
        std::string after;
    };
    // The first case swaps FALSE for TRUE and a blank, byte for byte. In the second,
    // auto_run="TRUE" is 15 bytes, so the 16th written byte covers the \r and the line keeps only
    // its \n. The third has no line feed before auto_run, so it stays. The fourth changes only the
    // first match.
    const Case cases[] = {
        {shipped, "# Preferences\r\nturn_to_tray=\"FALSE\"\r\nauto_run=\"TRUE\" \r\nabove_all=\"FALSE\"\r\n"},
        {"x\r\nauto_run=\"TRUE\"\r\nnext=\"1\"\r\n", "x\r\nauto_run=\"TRUE\" \nnext=\"1\"\r\n"},
        {"auto_run=\"FALSE\"\r\n", "auto_run=\"FALSE\"\r\n"},  // the first line is not found
        {"a\nauto_run=\"FALSE\"\r\nb\nauto_run=\"FALSE\"\r\n", "a\nauto_run=\"TRUE\" \r\nb\nauto_run=\"FALSE\"\r\n"},
    };
    for (const Case& c : cases) {
        write(destination + "bin\\corvanta.ini", c.before);
        switch_auto_run_on(destination);
        EXPECT_EQ(read(destination + "bin\\corvanta.ini"), c.after) << c.before;
    }
}

}  // namespace
