// The installed-file log on a real (Wine) file system: what removal takes,
// what it keeps, and the folder tree it creates.
#include "install_log.h"
#include "test_files.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A folder with blanks and Cyrillic in its name below the temporary folder,
// emptied after: no code page but UTF-16 holds it whole.
class LogFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        // GetTempPathW ends in a backslash, and the process id keeps parallel runs apart. parent,
        // two levels above base, gives the tests a place outside the installation folder.
        parent = to_utf8(temp) + "corvanta log test " + std::to_string(GetCurrentProcessId()) + "\\";
        base = parent + "Program Files\\Корванта GPS\\";
        ASSERT_TRUE(create_directory_tree(base.substr(0, base.size() - 1).c_str()));
        log = base + "uninstall.txt";
    }
    void TearDown() override
    {
        // rmdir /s /q takes the whole tree with whatever a test left, and 2>nul hides the message
        // when the tree is already gone.
        const std::string command = "cmd /c rmdir /s /q \"" + parent.substr(0, parent.size() - 1) + "\" 2>nul";
        _wsystem(to_wide(command).c_str());
    }

    void make_folder(const std::string& relative) { CreateDirectoryW(to_wide(base + relative).c_str(), nullptr); }
    void make_file(const std::string& relative) { write(base + relative, "x"); }

    std::string parent;
    std::string base;
    std::string log;
};

TEST_F(LogFolder, RemovesWhatTheLogNamesAndKeepsWhatTheUserAdded)
{
    for (const char* folder : {"bin", "bin\\pictures", "share", "share\\locale", "share\\locale\\ru"})
        make_folder(folder);
    for (const char* file : {"bin\\corvanta.exe", "bin\\pictures\\icon.png", "share\\locale\\ru\\corvanta.mo",
                             "uninstall.exe", "bin\\my notes.txt"})
        make_file(file);
    // The log names folders before the files in them, lists itself as uninstall.txt and ends with
    // base as an absolute line. bin\my notes.txt is planted but not listed.
    write(log, "bin\r\nbin\\pictures\r\nshare\r\nshare\\locale\r\nshare\\locale\\ru\r\n"
               "bin\\corvanta.exe\r\nbin\\pictures\\icon.png\r\nshare\\locale\\ru\\corvanta.mo\r\n"
               "uninstall.exe\r\nuninstall.txt\r\n" +
                   base + "\r\n");
    EXPECT_TRUE(remove_listed_paths(base, log));
    EXPECT_FALSE(exists(log));
    for (const char* gone : {"bin\\corvanta.exe", "bin\\pictures", "share", "uninstall.exe"})
        EXPECT_FALSE(exists(base + gone)) << gone;
    // The unlisted file keeps bin, and so base, from being emptied, so both stay although both are
    // listed.
    EXPECT_TRUE(exists(base + "bin\\my notes.txt"));
    EXPECT_TRUE(exists(base));  // not empty
}

TEST_F(LogFolder, EmptiedFoldersGoLevelByLevelTheFolderItselfLast)
{
    make_folder("a");
    make_folder("a\\b");
    make_folder("a\\b\\c");
    make_folder("a\\b\\c\\d");
    make_file("a\\b\\c\\d\\deep.dll");
    // Here bare line feeds end the lines, and folders are listed shallow first. Even so a, b, c
    // and d all go, and base goes too once it is empty.
    write(log, "a\na\\b\na\\b\\c\na\\b\\c\\d\na\\b\\c\\d\\deep.dll\nuninstall.txt\n" + base + "\n");
    EXPECT_TRUE(remove_listed_paths(base, log));
    EXPECT_FALSE(exists(base));
}

// A file another program holds open stays, is named, and keeps the log and
// its folders for a second run, which then finishes.
TEST_F(LogFolder, WhatStaysIsNamedAndTheLogKeptForTheNextRun)
{
    make_folder("bin");
    make_file("bin\\corvanta.exe");
    make_file("bin\\corvanta.chm");
    make_file("uninstall.exe");
    write(log, "bin\r\nbin\\corvanta.exe\r\nbin\\corvanta.chm\r\nuninstall.exe\r\nuninstall.txt\r\n" + base + "\r\n");
    // Share mode 0 keeps every other opener out, so deleting corvanta.exe fails while this handle
    // is open.
    HANDLE held = CreateFileW(to_wide(base + "bin\\corvanta.exe").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // left starts with a stale entry, and the expectation below shows that the run replaces it
    // rather than appending to it.
    std::vector<std::string> left{"stale"};
    EXPECT_TRUE(remove_listed_paths(base, log, &left));
    CloseHandle(held);
    EXPECT_EQ(left, std::vector<std::string>{base + "bin\\corvanta.exe"}) << "the folder holding it is not named";
    // The log stays because a listed path is left, and it keeps the full list for the next run.
    EXPECT_TRUE(exists(log));
    EXPECT_FALSE(exists(base + "bin\\corvanta.chm"));
    EXPECT_FALSE(exists(base + "uninstall.exe"));

    // The running uninstaller is left to its own end, and not counted.
    make_file("uninstall.exe");
    // The fourth argument names a file to spare. uninstall.exe, made again, stays and is not
    // reported, and with corvanta.exe now free the log and bin go.
    EXPECT_TRUE(remove_listed_paths(base, log, &left, base + "uninstall.exe"));
    EXPECT_TRUE(left.empty());
    EXPECT_FALSE(exists(log));
    EXPECT_FALSE(exists(base + "bin"));
    EXPECT_TRUE(exists(base + "uninstall.exe"));
}

TEST_F(LogFolder, OnlyLinesEndedByALineFeedAndNothingOutsideTheFolderByDotDot)
{
    make_file("kept.txt");
    make_file("named.txt");
    write(parent + "outside.txt", "x");
    // Both dotted lines resolve to parent\outside.txt, two levels above base. kept.txt is the last
    // line and has no line feed, so it is not read as a line.
    write(log, "named.txt\r\n..\\..\\outside.txt\r\nsub\\..\\..\\..\\outside.txt\r\nkept.txt");
    EXPECT_TRUE(remove_listed_paths(base, log));
    EXPECT_FALSE(exists(base + "named.txt"));
    EXPECT_TRUE(exists(base + "kept.txt"));
    EXPECT_TRUE(exists(parent + "outside.txt"));
}

// A Shell Folders value, made to exist.
std::string shell_folder(const char* value_name)
{
    std::string path;
    // The Shell Folders value is read into path, and every missing level is made, so files can be
    // written there.
    get_shell_folder(value_name, path);
    create_directory_tree(path.c_str());
    return path;
}

TEST_F(LogFolder, AbsoluteLinesOnlyWhereAnInstallationWrites)
{
    const std::string desktop = shell_folder("Desktop") + "\\";
    const std::string programs = shell_folder("Programs") + "\\";
    // The group carries the process id, so it cannot meet a real group, and it has two levels
    // below it to be removed.
    const std::string menu = programs + "Corvanta test " + std::to_string(GetCurrentProcessId());
    ASSERT_TRUE(create_directory_tree((menu + "\\Tools\\GPS").c_str()));
    ASSERT_TRUE(create_directory_tree((programs + "Other program\\deeper").c_str()));
    const std::string removed[] = {desktop + "Corvanta.lnk", menu + "\\Tools\\GPS\\Corvanta.lnk",
                                   menu + "\\Tools\\GPS\\corvanta help.lnk",
                                   menu + "\\Tools\\GPS\\Corvanta Home Page.lnk", programs + "Corvanta.lnk"};
    // Each kept path lies where nothing may be taken: beside the test folder, a desktop file that
    // is not a shortcut, another desktop shortcut, files inside another program's group, and a
    // path reached through .. levels.
    const std::string kept[] = {parent + "system.ini",
                                desktop + "notes.txt",
                                desktop + "Other.lnk",
                                programs + "Other program\\deeper\\x.lnk",
                                programs + "Other program\\deeper\\readme.txt",
                                base + "..\\..\\outside.lnk"};
    write(parent + "outside.lnk", "x");
    std::string lines;
    for (const std::string& path : removed) {
        write(path, "link");
        lines += path + "\r\n";
    }
    for (const std::string& path : kept) {
        write(path, "keep");
        lines += path + "\r\n";
    }
    // Deepest first, as the installer logs the levels it made; the programs
    // folder itself is never taken.
    lines += menu + "\\Tools\\GPS\r\n" + menu + "\\Tools\\\r\n" + menu + "\r\n" +
             programs.substr(0, programs.size() - 1) + "\r\n" + programs + "\r\n";
    write(log, lines);
    EXPECT_TRUE(remove_listed_paths(base, log));
    for (const std::string& path : removed)
        EXPECT_FALSE(exists(path)) << path;
    // The group goes once its three levels are empty, one of them listed with a trailing
    // backslash. The programs folder stays although it is listed both with and without a
    // backslash.
    EXPECT_FALSE(exists(menu));
    for (const std::string& path : kept)
        EXPECT_TRUE(exists(path)) << path;
    EXPECT_TRUE(exists(programs));
    // These files sit in the user's real shell folders, outside parent, so TearDown would not
    // remove them.
    for (const char* other : {"Other program\\deeper\\x.lnk", "Other program\\deeper\\readme.txt"})
        DeleteFileW(to_wide(programs + other).c_str());
    for (const char* other : {"notes.txt", "Other.lnk"})
        DeleteFileW(to_wide(desktop + other).c_str());
}

// The installer places its shortcuts through the Shell Folders values; the
// removal finds them there even where the shell's own idea of the folder
// differs.
TEST_F(LogFolder, ShortcutsFoundWhereShellFoldersPutThem)
{
    HKEY key;
    // The test rewrites the user's Shell Folders key, so it needs write access there as well as
    // read access.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", 0,
                            KEY_READ | KEY_WRITE, &key),
              ERROR_SUCCESS);
    wchar_t saved[MAX_PATH] = L"";
    DWORD size = sizeof saved;
    // The old value and its byte size are kept, so they can be written back unchanged after the
    // run.
    RegQueryValueExW(key, L"Programs", nullptr, nullptr, reinterpret_cast<BYTE*>(saved), &size);
    const std::wstring moved_wide = to_wide(parent + "Moved Menu");
    RegSetValueExW(key, L"Programs", 0, REG_SZ, reinterpret_cast<const BYTE*>(moved_wide.c_str()),
                   static_cast<DWORD>((moved_wide.size() + 1) * sizeof(wchar_t)));
    const std::string moved = to_utf8(moved_wide);
    const std::string group = moved + "\\Corvanta";
    ASSERT_TRUE(create_directory_tree(group.c_str()));
    write(group + "\\Corvanta.lnk", "link");
    write(log, group + "\r\n" + group + "\\Corvanta.lnk\r\n");
    EXPECT_TRUE(remove_listed_paths(base, log));
    // The value is put back before anything is checked, since nothing in the fixture restores it.
    RegSetValueExW(key, L"Programs", 0, REG_SZ, reinterpret_cast<const BYTE*>(saved), size);
    RegCloseKey(key);
    EXPECT_FALSE(exists(group));
    EXPECT_TRUE(exists(moved));
}

TEST(StartMenuLevels, NameAsTyped)
{
    struct Case {
        const char* name;
        bool ok;
        std::vector<std::string> levels;
    };
    // Backslashes and slashes both split levels, and empty levels are dropped, so an empty name or
    // a lone separator is accepted with no levels. A level . or .. fails the whole name, while ...
    // is an ordinary level and % passes untouched.
    const Case cases[] = {
        {"Corvanta", true, {"Corvanta"}},
        {"Tools\\Corvanta", true, {"Tools", "Corvanta"}},
        {"\\Tools\\\\GPS/Corvanta\\", true, {"Tools", "GPS", "Corvanta"}},
        {"GPS 100% Tools", true, {"GPS 100% Tools"}},
        {"", true, {}},
        {"\\", true, {}},
        {"..\\Startup", false, {}},
        {"Tools\\.\\Corvanta", false, {}},
        {"Tools\\..", false, {}},
        {"...", true, {"..."}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> levels;
        EXPECT_EQ(start_menu_levels(c.name, levels), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(levels, c.levels) << c.name;
        }
    }
}

TEST_F(LogFolder, MissingLogRemovesNothing)
{
    make_file("corvanta.ini");
    // Without the log, the run reports false and leaves the folder as it was.
    EXPECT_FALSE(remove_listed_paths(base, log));
    EXPECT_TRUE(exists(base + "corvanta.ini"));
}

TEST_F(LogFolder, LinesAreAppendedOnlyToAnExistingLog)
{
    // Appending never creates the log: a line written to a missing log is dropped.
    append_log_line(log, "bin");
    EXPECT_FALSE(exists(log));
    write(log, "bin\r\n");
    append_log_line(log, "uninstall.txt");
    append_log_line(log, base.c_str());
    // Each appended line ends in CR LF, and an absolute line is written exactly as given.
    EXPECT_EQ(read(log), "bin\r\nuninstall.txt\r\n" + base + "\r\n");
}

TEST_F(LogFolder, CreatesEveryMissingLevel)
{
    const std::string deep = base + "New Folder\\with blanks\\and more";
    EXPECT_TRUE(create_directory_tree(deep.c_str()));
    EXPECT_TRUE(exists(deep));
    EXPECT_TRUE(create_directory_tree(deep.c_str()));  // already there
    // A level with * or ? in its name cannot be made, so the call fails.
    EXPECT_FALSE(create_directory_tree((base + "bad*name\\x").c_str()));
    EXPECT_FALSE(create_directory_tree((base + "bad?name").c_str()));
}

// What the program filled, asked to go: all of it, read-only files and
// folders too, but a file another program holds, named alone; a second run
// takes the rest, and a third finds nothing and names nothing.
TEST_F(LogFolder, FolderTreeGoesWholeButForAHeldFile)
{
    const std::string tree = base + "Corvanta";
    ASSERT_TRUE(create_directory_tree((tree + "\\old\\older").c_str()));
    // The history files are spread over three levels, with one read-only file and one read-only
    // folder, so the run is shown taking read-only entries too.
    for (const char* file : {"\\corvanta.ini", "\\corvanta-history.csv", "\\old\\corvanta-history.csv.1",
                             "\\old\\older\\corvanta-history.csv.2"})
        write(tree + file, "x");
    ASSERT_TRUE(SetFileAttributesW(to_wide(tree + "\\old\\corvanta-history.csv.1").c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(SetFileAttributesW(to_wide(tree + "\\old\\older").c_str(), FILE_ATTRIBUTE_READONLY));
    // Share mode 0 keeps corvanta.ini undeletable while this handle is open.
    HANDLE held = CreateFileW(to_wide(tree + "\\corvanta.ini").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::vector<std::string> left;
    remove_folder_tree(tree, left);
    CloseHandle(held);
    EXPECT_EQ(left, std::vector<std::string>{tree + "\\corvanta.ini"}) << "the folder holding it is not named";
    EXPECT_FALSE(exists(tree + "\\old"));
    EXPECT_FALSE(exists(tree + "\\corvanta-history.csv"));

    left.clear();
    remove_folder_tree(tree, left);
    EXPECT_TRUE(left.empty());
    EXPECT_FALSE(exists(tree));
    // A third run on a tree that no longer exists names nothing.
    remove_folder_tree(tree, left);
    EXPECT_TRUE(left.empty());
}

// A link planted in the tree is removed as a link at most: what it points
// to stays. Wine makes no links from the Windows side, but shows a Unix one
// as a reparse point.
TEST_F(LogFolder, FolderTreeFollowsNoLink)
{
    const std::string tree = base + "Corvanta";
    const std::string elsewhere = parent + "elsewhere";
    ASSERT_TRUE(create_directory_tree(tree.c_str()));
    ASSERT_TRUE(create_directory_tree(elsewhere.c_str()));
    write(elsewhere + "\\system.dat", "x");
    write(tree + "\\corvanta.ini", "x");
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // Z: is Wine's view of the Unix root, so this runs the Unix ln. From tree, three .. levels
    // climb past Корванта GPS and Program Files to parent, so the link points at parent\elsewhere.
    std::wstring command = L"Z:\\bin\\ln -s ../../../elsewhere link";
    ASSERT_TRUE(CreateProcessW(L"Z:\\bin\\ln", command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               to_wide(tree).c_str(), &startup, &process));
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    // Wine gives no handle that waits for a Unix program: the link is waited for.
    DWORD attributes = INVALID_FILE_ATTRIBUTES;
    // The loop makes up to 100 tries 50 ms apart, about five seconds in all, for the link to
    // appear.
    for (int tries = 0; tries < 100 && attributes == INVALID_FILE_ATTRIBUTES; ++tries) {
        Sleep(50);
        attributes = GetFileAttributesW(to_wide(tree + "\\link").c_str());
    }
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    // The link must show as a reparse point, and the file behind it must be reachable through it,
    // or the removal below would prove nothing.
    ASSERT_NE(attributes & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
    ASSERT_TRUE(exists(tree + "\\link\\system.dat"));

    std::vector<std::string> left;
    remove_folder_tree(tree, left);
    EXPECT_TRUE(exists(elsewhere + "\\system.dat"));
    EXPECT_FALSE(exists(tree + "\\corvanta.ini"));
    // Windows removes the link itself; Wine cannot, and so names it.
    if (exists(tree + "\\link"))
        EXPECT_EQ(left, std::vector<std::string>{tree + "\\link"});
    else
        EXPECT_TRUE(left.empty() && !exists(tree));
}

}  // namespace
