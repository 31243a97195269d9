/*
 * Starts a program, finds its dialog and message boxes from outside the process, and reads and
 * operates them with window messages, so that a test can play the user. Windows are told apart by
 * process, class, caption, one control they must have and one they must lack. start_program fills
 * the Program whose ids the searches and key functions need, and wait_exit ends its use. Waiting
 * is done by polling with short sleeps. The last functions translate paths and run shell commands
 * under Wine, where a file renamed into place marks the end.
 */
#include "tests/e2e/driver.h"

#include <commctrl.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "resources/resource_ids.h"
#include "tests/support/expected_texts.h"

namespace {

/* The caption of the patcher's dialog and of its boxes: the shipped
   release's, or that of another release named in WYX_DRIVER_TITLE. */
const char *patcher_title()
{
    // A variable that is set but empty counts as unset.
    const char *title = getenv("WYX_DRIVER_TITLE");
    return title && *title ? title : TITLE;
}
/* The static that holds a message box's text. */
const int BOX_TEXT_ID = 0xFFFF;
const DWORD POLL_MS = 10;
/* A sent message to a patcher that is inside a long step waits for it. */
const UINT SEND_TIMEOUT_MS = WAIT_MS;

// Bounds the wait for an answer, so a hung window cannot block the test for good. A timeout or a
// missing window gives 0, which the caller cannot tell from a real answer of 0.
LRESULT send(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutA(window, message, wparam, lparam, SMTO_NORMAL, SEND_TIMEOUT_MS, &result))
        return 0;
    return static_cast<LRESULT>(result);
}

// Carries the conditions into match_window and the result out of it, since EnumWindows passes on
// just one value. A match has the control item and lacks absent_item.
struct Search {
    DWORD process_id;
    const char *title;
    int item;
    int absent_item;
    HWND found;
};

BOOL CALLBACK match_window(HWND window, LPARAM data)
{
    Search *search = reinterpret_cast<Search *>(data);
    DWORD owner_process = 0;
    GetWindowThreadProcessId(window, &owner_process);
    char class_name[64] = "";
    GetClassNameA(window, class_name, sizeof class_name);
    // The order matters: window_text sends messages and may wait for its timeout, so windows of
    // other processes and classes are ruled out first. The class #32770 is shared by dialogs and
    // message boxes, hence the tests on the controls.
    if (owner_process == search->process_id && strcmp(class_name, "#32770") == 0 &&
        window_text(window) == search->title && GetDlgItem(window, search->item) &&
        !GetDlgItem(window, search->absent_item)) {
        search->found = window;
        // FALSE ends the enumeration, so the first match is the one kept.
        return FALSE;
    }
    return TRUE;
}

std::string join_folder(const std::string &folder, const char *name)
{
    return folder + "\\" + name;
}

HWND wait_window(DWORD process_id, int item, int absent_item)
{
    for (DWORD waited = 0; waited < WAIT_MS; waited += POLL_MS) {
        HWND found = find_window_with_item(process_id, patcher_title(), item, absent_item);
        if (found)
            return found;
        Sleep(POLL_MS);
    }
    return nullptr;
}

// Posted messages pass through the program's own message loop, where dialog keys such as Tab and
// Alt letters are handled; sent ones would bypass it. Without a focused window the dialog itself
// gets the message.
void post_to_focus(const Program &program, HWND dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    HWND target = focus_of(program.thread_id);
    PostMessageA(target ? target : dialog, message, wparam, lparam);
}

} // namespace

bool start_program(const std::string &exe, const std::string &folder, Program *program,
                   const std::string &arguments)
{
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    // The quotes keep a path with spaces together as the first argument.
    std::string command = "\"" + exe + "\"";
    if (!arguments.empty())
        command += " " + arguments;
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    if (!CreateProcessA(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.c_str(), &startup, &info))
        return false;
    // Only the process handle is kept, and wait_exit closes it. The thread is later addressed by
    // its id alone.
    CloseHandle(info.hThread);
    program->process = info.hProcess;
    program->process_id = info.dwProcessId;
    program->thread_id = info.dwThreadId;
    return true;
}

// Returns the exit code, or -1 when the program did not end in time. It is then killed with code
// 99, but the caller still sees -1. The handle is closed either way, so call this once for each
// start.
long wait_exit(Program *program)
{
    long code = -1;
    DWORD exit_code = 0;
    if (WaitForSingleObject(program->process, WAIT_MS) == WAIT_OBJECT_0 &&
        GetExitCodeProcess(program->process, &exit_code))
        code = static_cast<long>(exit_code);
    else
        TerminateProcess(program->process, 99);
    CloseHandle(program->process);
    program->process = nullptr;
    return code;
}

HWND find_window_with_item(DWORD process_id, const char *title, int item, int absent_item)
{
    Search search = {process_id, title, item, absent_item, nullptr};
    EnumWindows(match_window, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND find_dialog(DWORD process_id)
{
    return find_window_with_item(process_id, patcher_title(), IDC_STATUS, IDOK);
}

// The absent IDC_STATUS keeps the main dialog out, even if one of its own statics has the id
// BOX_TEXT_ID.
HWND find_box(DWORD process_id)
{
    return find_window_with_item(process_id, patcher_title(), BOX_TEXT_ID, IDC_STATUS);
}

HWND wait_dialog(DWORD process_id)
{
    return wait_window(process_id, IDC_STATUS, IDOK);
}

HWND wait_box(DWORD process_id)
{
    return wait_window(process_id, BOX_TEXT_ID, IDC_STATUS);
}

// Asks by message because GetWindowText does not fetch the text of a control in another process.
// The length leaves out the terminator: for "Done" it is 4, the buffer holds 5 and got is 4.
// Failure gives an empty text.
std::wstring window_text_wide(HWND window)
{
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, SEND_TIMEOUT_MS, &length))
        return L"";
    std::vector<wchar_t> text(length + 1);
    DWORD_PTR got = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_NORMAL,
                             SEND_TIMEOUT_MS, &got))
        return L"";
    return std::wstring(text.data(), got);
}

std::string window_text(HWND window)
{
    std::wstring wide = window_text_wide(window);
    if (wide.empty())
        return "";
    // The fixed code page gives the same bytes whatever the system's own is. A character it lacks
    // becomes the default character, not a similar letter. The first call only measures; the
    // second converts.
    int size = WideCharToMultiByte(1250, WC_NO_BEST_FIT_CHARS, wide.data(), (int)wide.size(), nullptr, 0, nullptr,
                                   nullptr);
    std::string text(size, '\0');
    WideCharToMultiByte(1250, WC_NO_BEST_FIT_CHARS, wide.data(), (int)wide.size(), &text[0], size, nullptr, nullptr);
    return text;
}

std::string item_text(HWND dialog, int id)
{
    return window_text(GetDlgItem(dialog, id));
}

std::wstring item_text_wide(HWND dialog, int id)
{
    return window_text_wide(GetDlgItem(dialog, id));
}

// Also false while a parent window is hidden.
bool item_visible(HWND dialog, int id)
{
    return IsWindowVisible(GetDlgItem(dialog, id)) != 0;
}

bool item_enabled(HWND dialog, int id)
{
    return IsWindowEnabled(GetDlgItem(dialog, id)) != 0;
}

int item_width(HWND dialog, int id)
{
    RECT r = {};
    GetWindowRect(GetDlgItem(dialog, id), &r);
    return r.right - r.left;
}

std::string box_text(HWND box)
{
    return item_text(box, BOX_TEXT_ID);
}

std::wstring box_text_wide(HWND box)
{
    return item_text_wide(box, BOX_TEXT_ID);
}

HWND box_owner(HWND box)
{
    return GetWindow(box, GW_OWNER);
}

// Posted, so this returns before the box has closed.
void dismiss_box(HWND box)
{
    PostMessageA(box, WM_COMMAND, IDOK, 0);
}

int progress_position(HWND dialog)
{
    return static_cast<int>(send(GetDlgItem(dialog, IDC_PROGRESS), PBM_GETPOS, 0, 0));
}

// The limit comes back as the return value. No range structure is passed, since a pointer from
// this process would mean nothing in the other one.
int progress_low(HWND dialog)
{
    return static_cast<int>(send(GetDlgItem(dialog, IDC_PROGRESS), PBM_GETRANGE, TRUE, 0));
}

int progress_high(HWND dialog)
{
    return static_cast<int>(send(GetDlgItem(dialog, IDC_PROGRESS), PBM_GETRANGE, FALSE, 0));
}

// GetFocus would see only the calling thread's own windows.
HWND focus_of(DWORD thread_id)
{
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    return GetGUIThreadInfo(thread_id, &info) ? info.hwndFocus : nullptr;
}

// Sent, so the click has been handled on return unless the timeout ran out. If the handler opens a
// modal box, the call lasts until that box closes or the timeout ends.
void click(HWND dialog, int id)
{
    send(GetDlgItem(dialog, id), BM_CLICK, 0, 0);
}

void press_key(const Program &program, HWND dialog, UINT vk)
{
    // The low word is the repeat count, the scan code starts at bit 16, and the two top bits mark
    // a release. Tab, with scan code 0x0F, gives 0x000F0001 down and 0xC00F0001 up.
    UINT scan = MapVirtualKeyA(vk, 0);
    post_to_focus(program, dialog, WM_KEYDOWN, vk, 1 | (scan << 16));
    post_to_focus(program, dialog, WM_KEYUP, vk, 1 | (scan << 16) | 0xC0000000u);
}

void press_alt(const Program &program, HWND dialog, char letter)
{
    // Bit 29 says that Alt is held. The cast below keeps a letter above 127 from being
    // sign-extended.
    const LPARAM ALT_DOWN = 1 << 29;
    post_to_focus(program, dialog, WM_SYSCHAR, static_cast<unsigned char>(letter), 1 | ALT_DOWN);
}

bool wait_item_text(HWND dialog, int id, const std::string &text)
{
    // Gives up early when the dialog is gone.
    for (DWORD waited = 0; waited < WAIT_MS && IsWindow(dialog); waited += POLL_MS) {
        if (item_text(dialog, id) == text)
            return true;
        Sleep(POLL_MS);
    }
    return false;
}

// Posted keys take effect later, so the focus has to be awaited after press_key or press_alt.
bool wait_focus(const Program &program, HWND dialog, int id)
{
    for (DWORD waited = 0; waited < WAIT_MS && IsWindow(dialog); waited += POLL_MS) {
        if (focus_of(program.thread_id) == GetDlgItem(dialog, id))
            return true;
        Sleep(POLL_MS);
    }
    return false;
}

std::string windows_path(const std::string &path)
{
    typedef WCHAR *(CDECL * DosName)(const char *);
    // The function is exported only by Wine. Elsewhere the pointer is null and just the slashes
    // are turned: C:/a/b becomes C:\a\b.
    DosName dos_name = reinterpret_cast<DosName>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_dos_file_name")));
    std::string result = path;
    if (dos_name && !path.empty() && path[0] == '/') {
        WCHAR *wide = dos_name(path.c_str());
        if (wide) {
            char narrow[MAX_PATH * 4];
            WideCharToMultiByte(CP_ACP, 0, wide, -1, narrow, sizeof narrow, nullptr, nullptr);
            // Wine allocates the name on the process heap and leaves freeing it to the caller.
            HeapFree(GetProcessHeap(), 0, wide);
            result = narrow;
        }
    }
    for (char &c : result)
        if (c == '/')
            c = '\\';
    return result;
}

// An empty result means failure or no Wine; run_shell relies on this to refuse.
std::string unix_path(const std::string &path)
{
    typedef char *(CDECL * UnixName)(const WCHAR *);
    UnixName unix_name = reinterpret_cast<UnixName>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    if (!unix_name)
        return "";
    std::vector<WCHAR> wide(path.size() + 1);
    MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide.data(), static_cast<int>(wide.size()));
    char *name = unix_name(wide.data());
    if (!name)
        return "";
    std::string result = name;
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

/* Starts a Unix program under Wine: it gives no handle to wait on. */
static bool start_unix(const std::string &command)
{
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        return false;
    if (info.hProcess)
        CloseHandle(info.hProcess);
    if (info.hThread)
        CloseHandle(info.hThread);
    return true;
}

// Returns the script's exit status, with its output and error text together in output. A script of
// "echo hi" and then "false" gives 1 and "hi". The result is -1 when the shell cannot be used or
// the time runs out.
int run_shell(const std::string &folder, const std::string &script, std::string *output, DWORD timeout_ms)
{
    output->clear();
    std::string unix_folder = unix_path(folder);
    if (unix_folder.empty() || GetFileAttributesA("Z:\\bin\\sh") == INVALID_FILE_ATTRIBUTES)
        return -1;
    /* The status file appears, by a rename, only once the script has ended. */
    std::string status = join_folder(folder, "shell.status");
    // A status left by an earlier run in this folder would otherwise be taken for this one's.
    DeleteFileA(status.c_str());
    std::string wrapper = "cd '" + unix_folder + "' || exit 1\n"
                          "PATH=/usr/local/bin:/usr/bin:/bin:$PATH\n"
                          "{\n" + script + "\n} >shell.out 2>&1 </dev/null\n"
                          "echo $? >shell.status.part\n"
                          "mv shell.status.part shell.status\n";
    std::string wrapper_path = join_folder(folder, "shell.sh");
    // Binary mode keeps the bare line feeds the shell needs.
    FILE *f = fopen(wrapper_path.c_str(), "wb");
    if (!f)
        return -1;
    fwrite(wrapper.data(), 1, wrapper.size(), f);
    fclose(f);
    if (!start_unix("/bin/sh \"" + unix_folder + "/shell.sh\""))
        return -1;
    // A timeout_ms of 50 gives five tries, 10 ms apart.
    for (DWORD waited = 0; waited < timeout_ms; waited += POLL_MS) {
        FILE *done = fopen(status.c_str(), "rb");
        if (done) {
            int code = -1;
            if (fscanf(done, "%d", &code) != 1)
                code = -1;
            fclose(done);
            // The output is complete by now, because the status is written after the script's
            // group has ended.
            FILE *out = fopen(join_folder(folder, "shell.out").c_str(), "rb");
            char block[4096];
            size_t n;
            while (out && (n = fread(block, 1, sizeof block, out)) > 0)
                output->append(block, n);
            if (out)
                fclose(out);
            return code;
        }
        Sleep(POLL_MS);
    }
    return -1;
}

bool take_screenshot(const std::string &png_path)
{
    /* Under Wine a Unix program can be started like a Windows one. It gives
       no handle to wait on, so the picture is written beside its place and
       renamed there when it is complete. */
    if (GetFileAttributesA("Z:\\bin\\sh") == INVALID_FILE_ATTRIBUTES || !getenv("DISPLAY"))
        return false;
    // The name still ends in .png because import chooses the format by the extension.
    std::string part = png_path + ".part.png";
    std::string command = "/bin/sh -c \"import -window root -crop 800x600+0+0 +repage '" + part +
                          "' && mv '" + part + "' '" + png_path + "'\"";
    // The shell gets the path as passed in, while the Windows calls here need its translated form.
    std::string done = windows_path(png_path);
    // An old picture would end the wait at once.
    DeleteFileA(done.c_str());
    if (!start_unix(command))
        return false;
    for (DWORD waited = 0; waited < WAIT_MS; waited += POLL_MS) {
        if (GetFileAttributesA(done.c_str()) != INVALID_FILE_ATTRIBUTES)
            return true;
        Sleep(POLL_MS);
    }
    return false;
}
