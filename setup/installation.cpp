// installation: the worker that writes the installer's resources, runs the
// archiver and registers the program, and the cancel that undoes it.
#include "installation.h"

#include "clock_service_setup.h"
#include "install_log.h"
#include "registration.h"
#include "settings_handover.h"
#include "translation.h"
#include "win_handles.h"
#include "wizard.h"

#include "core/wide_text_win32.h"
#include "service/shared_settings_win32.h"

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
    UniqueHandle cancel_event{CreateEventW(nullptr, TRUE, FALSE, nullptr)};  // set once a cancel has begun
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
    set_text(installing_page, 1013, translate(english));
}

// The reason the Finish page gives, from a translated format with one path
// and a system error code.
void fail_because(const char* english_format, const std::string& path, DWORD error)
{
    char reason[1024];
    std::snprintf(reason, sizeof reason, translate(english_format), path.c_str(), static_cast<unsigned long>(error));
    wizard().failure_reason = reason;
}

// 0, or -5 (not created), -6 (write failed), -7 (written short).
int write_resource(int id, const std::string& path)
{
    HMODULE module = GetModuleHandleW(nullptr);
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), L"RT_RCDATA");
    HGLOBAL loaded = found != nullptr ? LoadResource(module, found) : nullptr;
    const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (bytes == nullptr)
        return -5;
    const DWORD size = SizeofResource(module, found);
    UniqueHandle file(CreateFileW(to_wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        fail_because("%s cannot be created (error %lu).", path, GetLastError());
        return -5;
    }
    DWORD written = 0;
    const BOOL ok = WriteFile(file.get(), bytes, size, &written, nullptr);
    const DWORD error = GetLastError();
    file.reset();
    if (!ok || written < size)
        fail_because("%s cannot be written (error %lu).", path, ok ? ERROR_HANDLE_DISK_FULL : error);
    if (!ok)
        return -6;
    return written < size ? -7 : 0;
}

// The archiver's exit code; 0 is success. Started suspended so that a
// cancel either sees the handle or is seen before the archiver runs.
DWORD run_archiver(const std::string& program, const std::string& archive)
{
    std::wstring command = L"\"" + to_wide(program) + L"\" x -y -o\"" + to_wide(install_folder) + L"\" \"" +
                           to_wide(archive) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS | CREATE_SUSPENDED,
                        nullptr, nullptr, &startup, &started)) {
        fail_because("The archiver %s cannot be started (error %lu).", program, GetLastError());
        return static_cast<DWORD>(-1);
    }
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
    DWORD code = static_cast<DWORD>(-1);
    GetExitCodeProcess(process.get(), &code);
    {
        std::lock_guard lock(installation->archiver_lock);
        installation->archiver = nullptr;
    }
    if (code != 0)
        fail_because("The archiver %s ended with code %lu: the files were not unpacked.", program, code);
    return code;
}

// Every path of the payload's listing (the log's lines before its own) is
// there: an archiver that said nothing, or a virus scanner that took a file,
// is caught before the program is offered.
bool payload_complete(const std::string& log)
{
    std::string content;
    read_whole_file(log, content);
    std::size_t start = 0;
    for (std::size_t end; (end = content.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = content.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line == "uninstall.txt")
            return true;
        if (!line.empty() && !path_exists(install_folder + line)) {
            fail_because("%s is missing after unpacking (error %lu).", install_folder + line, ERROR_FILE_NOT_FOUND);
            return false;
        }
    }
    return true;
}

DWORD WINAPI installation_worker(LPVOID)
{
    const int status = run_installation();
    if (cancelled())
        return 0;
    wizard().install_status = status;
    SendDlgItemMessageW(installing_page, 1002, PBM_SETPOS, 98, 0);
    if (!pause(1000))
        return 0;
    SendMessageW(installing_page, WM_INSTALLATION_ENDED, 0, 0);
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
        PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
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
        SendDlgItemMessageW(page, 1002, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
        SendDlgItemMessageW(page, 1002, PBM_SETSTEP, 1, 0);
        SendDlgItemMessageW(page, 1002, PBM_SETPOS, 0, 0);
        return TRUE;
    case WM_WIZARD_ACTIVATE:
        install_folder = destination_folder();
        SetTimer(page, progress_timer, 75, nullptr);
        set_status("Copying new files...");
        wizard().failure_reason.clear();
        installation->worker.reset(CreateThread(nullptr, 0, installation_worker, nullptr, 0, nullptr));
        return TRUE;
    case WM_TIMER:
        if (wparam == progress_timer) {
            const LRESULT position = SendDlgItemMessageW(page, 1002, PBM_GETPOS, 0, 0) + 1;
            SendDlgItemMessageW(page, 1002, PBM_SETPOS, position, 0);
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
        if (!create_directory_tree(install_folder.c_str())) {
            fail_because("The folder %s cannot be created (error %lu).", install_folder, GetLastError());
            return -3;
        }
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
    // An earlier installation's service holds the program file the archiver replaces.
    stop_clock_service();
    // What was unpacked goes again when the archiver failed or left a gap:
    // nothing half installed is offered to be run.
    if (run_archiver(program, archive) != 0 || !payload_complete(log)) {
        if (cancelled())
            return 1;
        rollback_installation();
        return -4;
    }

    set_status("Creating shortcuts...");
    if (!pause(500))
        return 1;
    if (const int result = create_shortcuts(install_folder); result < 0) {
        fail_because("The shortcuts of %s cannot be made (error %lu).", install_folder + "bin\\corvanta.exe",
                     result == -12 ? ERROR_CANNOT_MAKE : ERROR_PATH_NOT_FOUND);
        return result;
    }
    if (cancelled())
        return 1;
    if (const LONG error = register_program(install_folder); error != ERROR_SUCCESS) {
        fail_because("Corvanta cannot be registered with Windows for %s (error %lu).", install_folder,
                     static_cast<DWORD>(error));
        return -9;
    }

    // A payload without the program (one made for tests) has no service to run.
    const std::string corvanta = install_folder + "bin\\corvanta.exe";
    if (path_exists(corvanta)) {
        // Before the service starts: it reads them once.
        if (const DWORD error = secure_shared_settings(install_folder + "bin\\corvanta.ini"); error != ERROR_SUCCESS) {
            fail_because("The shared settings in %s cannot be kept from other users (error %lu).",
                         shared_settings_folder(), error);
            return -14;
        }
        if (const DWORD error = install_clock_service(corvanta); error != ERROR_SUCCESS) {
            fail_because("Corvanta Time Service cannot be installed from %s (error %lu).", corvanta, error);
            return -13;
        }
    }

    set_status("Removing temporality files...");
    for (const std::string& path : {program, archive})
        if (!DeleteFileW(to_wide(path).c_str()) && path_exists(path)) {
            fail_because("%s cannot be removed (error %lu).", path, GetLastError());
            return -8;
        }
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
    DeleteFileW(to_wide(install_folder + "7za.exe").c_str());
    DeleteFileW(to_wide(install_folder + "data.7z").c_str());
    // The service runs the program file the rollback removes.
    remove_clock_service();
    // The log stays where something did: it names what is left.
    remove_listed_paths(install_folder, log);
    if (!folder_existed)
        RemoveDirectoryW(to_wide(install_folder).c_str());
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
    if (chosen(1020) && !start_program_for_user(program))
        message_box(finish_page, translate("Corvanta could not be started for the user at the desktop: start it from its shortcut."),
                    translate("Corvanta Setup"), MB_ICONWARNING | MB_OK);
}
