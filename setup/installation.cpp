// installation: the worker that writes the installer's resources, runs the
// archiver and registers the program, and the cancel that undoes it.
#include "installation.h"

#include "install_log.h"
#include "registration.h"
#include "settings_handover.h"
#include "translation.h"
#include "win_handles.h"
#include "wizard.h"

#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

namespace {

// Sent by the worker to the Installing page when its work has ended.
constexpr UINT WM_INSTALLATION_ENDED = WM_APP + 1;
constexpr UINT_PTR progress_timer = 1;

// Shared by the user-interface thread and the worker. The folder is
// written before the worker starts; the archiver handle is guarded because
// a cancel terminates it from the other thread.
std::string install_folder;
bool folder_existed = true;
HWND installing_page = nullptr;

// What the Installing page makes when it is created and releases when it is
// destroyed, the worker having ended by then.
struct Installation {
    UniqueHandle worker;
    HANDLE archiver = nullptr;  // owned by run_archiver; guarded by archiver_lock
    CriticalSection archiver_lock;
    UniqueHandle cancel_event{CreateEventA(nullptr, TRUE, FALSE, nullptr)};  // set once a cancel has begun
};
std::unique_ptr<Installation> installation;

bool cancelled()
{
    return WaitForSingleObject(installation->cancel_event.get(), 0) == WAIT_OBJECT_0;
}

// Waits, unless a cancel comes first. False when cancelled.
bool pause(DWORD milliseconds)
{
    return WaitForSingleObject(installation->cancel_event.get(), milliseconds) == WAIT_TIMEOUT;
}

void set_status(const char* english)
{
    SetDlgItemTextA(installing_page, 1013, translate(english));
}

// 0, or -5 (not created), -6 (write failed), -7 (written short).
int write_resource(int id, const std::string& path)
{
    HMODULE module = GetModuleHandleA(nullptr);
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(id), "RT_RCDATA");
    HGLOBAL loaded = found != nullptr ? LoadResource(module, found) : nullptr;
    const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (bytes == nullptr)
        return -5;
    const DWORD size = SizeofResource(module, found);
    UniqueHandle file(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return -5;
    DWORD written = 0;
    const BOOL ok = WriteFile(file.get(), bytes, size, &written, nullptr);
    file.reset();
    if (!ok)
        return -6;
    return written < size ? -7 : 0;
}

void run_archiver(const std::string& program, const std::string& archive)
{
    char command[1200];
    std::snprintf(command, sizeof command, "\"%s\" x -y -o\"%s\" \"%s\"", program.c_str(), install_folder.c_str(),
                  archive.c_str());
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION started{};
    // Started suspended so that a cancel either sees the handle or is seen
    // before the archiver runs.
    if (!CreateProcessA(nullptr, command, nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS | CREATE_SUSPENDED,
                        nullptr, nullptr, &startup, &started))
        return;
    const UniqueHandle process(started.hProcess);
    const UniqueHandle thread(started.hThread);
    {
        std::lock_guard lock(installation->archiver_lock);
        installation->archiver = process.get();
    }
    if (cancelled())
        TerminateProcess(process.get(), 1);
    else
        ResumeThread(thread.get());
    WaitForSingleObject(process.get(), INFINITE);
    std::lock_guard lock(installation->archiver_lock);
    installation->archiver = nullptr;
}

DWORD WINAPI installation_worker(LPVOID)
{
    const int status = run_installation();
    if (cancelled())
        return 0;
    wizard().install_status = status;
    SendDlgItemMessageA(installing_page, 1002, PBM_SETPOS, 98, 0);
    if (!pause(1000))
        return 0;
    SendMessageA(installing_page, WM_INSTALLATION_ENDED, 0, 0);
    return 0;
}

// Runs until the worker has ended, serving the window calls it makes meanwhile.
void wait_for_worker()
{
    if (!installation->worker)
        return;
    HANDLE worker = installation->worker.get();
    while (MsgWaitForMultipleObjects(1, &worker, FALSE, INFINITE, QS_SENDMESSAGE) != WAIT_OBJECT_0) {
        MSG message;
        PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
    installation->worker.reset();
}

// After an installation that did not complete, the backup is the only copy
// of the earlier settings (the archiver replaced them, the rollback removed
// them): it goes back at once, before a later installation's backup could
// overwrite it with the payload's defaults.
void put_back_earlier_settings()
{
    if (wizard().previous_settings)
        finish_settings_backup(install_folder, true);
}

void cancel_installation(HWND page)
{
    KillTimer(page, progress_timer);
    SetEvent(installation->cancel_event.get());
    {
        std::lock_guard lock(installation->archiver_lock);
        if (installation->archiver != nullptr)
            TerminateProcess(installation->archiver, 1);
    }
    wait_for_worker();
    wizard().install_status = 1;
    rollback_installation();
    put_back_earlier_settings();
    go_page(+10);
}

}  // namespace

INT_PTR CALLBACK installing_page_proc(HWND page, UINT message, WPARAM wparam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        installing_page = page;
        installation = std::make_unique<Installation>();
        SendDlgItemMessageA(page, 1002, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
        SendDlgItemMessageA(page, 1002, PBM_SETSTEP, 1, 0);
        SendDlgItemMessageA(page, 1002, PBM_SETPOS, 0, 0);
        return TRUE;
    case WM_WIZARD_ACTIVATE:
        install_folder = destination_folder();
        SetTimer(page, progress_timer, 75, nullptr);
        set_status("Copying new files...");
        installation->worker.reset(CreateThread(nullptr, 0, installation_worker, nullptr, 0, nullptr));
        return TRUE;
    case WM_TIMER:
        if (wparam == progress_timer) {
            const LRESULT position = SendDlgItemMessageA(page, 1002, PBM_GETPOS, 0, 0) + 1;
            SendDlgItemMessageA(page, 1002, PBM_SETPOS, position, 0);
            if (position > 100)
                KillTimer(page, progress_timer);
        }
        return TRUE;
    case WM_INSTALLATION_ENDED:
        if (!cancelled() && wizard().current == page_installing) {
            KillTimer(page, progress_timer);
            if (wizard().install_status != 0)
                put_back_earlier_settings();
            go_page(+10);
        }
        return TRUE;
    case WM_WIZARD_CANCEL:
        if (wizard().current == page_installing)
            cancel_installation(page);
        return TRUE;
    case WM_DESTROY:
        if (installation) {
            wait_for_worker();
            installation.reset();
        }
        return TRUE;
    }
    return FALSE;
}

int run_installation()
{
    const WizardState& state = wizard();
    if (state.pages[start_menu] == nullptr || state.pages[installing] == nullptr)
        return -1;
    const std::string program = install_folder + "7za.exe";
    const std::string archive = install_folder + "data.7z";
    const std::string log = install_folder + "uninstall.txt";
    if (!pause(500))
        return 1;

    if (!path_exists(install_folder)) {
        folder_existed = false;
        if (!create_directory_tree(install_folder.c_str()))
            return -3;
    } else {
        folder_existed = true;
    }
    const struct {
        int id;
        const std::string& path;
    } resources[] = {{144, program}, {145, archive}, {146, log}};
    for (const auto& resource : resources) {
        if (cancelled())
            return 1;
        if (const int result = write_resource(resource.id, resource.path); result != 0)
            return result;
    }
    append_log_line(log, "uninstall.txt");
    append_log_line(log, install_folder.c_str());

    set_status("Unpacking files...");
    if (cancelled())
        return 1;
    run_archiver(program, archive);

    set_status("Creating shortcuts...");
    if (!pause(500))
        return 1;
    if (const int result = create_shortcuts(install_folder); result < 0)
        return result;
    if (cancelled())
        return 1;
    register_program(install_folder);

    set_status("Removing temporality files...");
    for (const std::string& path : {program, archive})
        if (!DeleteFileA(path.c_str()) && path_exists(path))
            return -8;
    return 0;
}

void rollback_installation()
{
    if (install_folder.empty())
        return;
    const std::string log = install_folder + "uninstall.txt";
    if (!path_exists(log) && write_resource(146, log) != 0)
        return;
    if (!path_exists(log))
        return;
    DeleteFileA((install_folder + "7za.exe").c_str());
    DeleteFileA((install_folder + "data.7z").c_str());
    remove_listed_paths(install_folder, log);
    if (!folder_existed)
        RemoveDirectoryA(install_folder.c_str());
}

void apply_finish_options(HWND finish_page)
{
    const std::string folder = destination_folder();
    const std::string program = folder + "bin\\corvanta.exe";
    const auto chosen = [finish_page](int id) {
        return IsWindowEnabled(GetDlgItem(finish_page, id)) && is_checked(finish_page, id);
    };
    const WizardState& state = wizard();
    // An unfinished installation has put the backup back already.
    if (state.install_status == 0)
        finish_settings_backup(folder, state.previous_settings && chosen(1022));
    if (chosen(1021)) {
        write_autorun(program);
        switch_auto_run_on(folder);
    }
    if (chosen(1020)) {
        // Quoted: unquoted, a path with blanks could start C:\Program.exe.
        const std::string command = "\"" + program + "\"";
        WinExec(command.c_str(), SW_SHOW);
    }
}
