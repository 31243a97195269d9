/* The patcher's start: the single-instance guard, the check of its own
   payload, installation discovery and the dialog's message loop. */
#include <windows.h>

#include "base/wide_path.h"
#include "messages/catalogue.h"
#include "messages/error_box.h"
#include "resources/resource_ids.h"
#include "ui/exit_status.h"
#include "ui/patch_dialog.h"
#include "ui/system_dll.h"
#include "ui/update_run.h"
#include "update/installation.h"
#include "update/own_seal.h"
#include "update/release.h"

/* Esc is meant to do nothing in the dialog. The multi-line log control asks
   the dialog manager for every key and, given Esc, closes its dialog; during
   a run that would stop the update between two steps. So an Esc aimed at the
   log goes nowhere. */
static int is_escape_for_log(const MSG *message)
{
    int escape = (message->message == WM_KEYDOWN || message->message == WM_KEYUP ||
                  message->message == WM_CHAR) &&
                 message->wParam == VK_ESCAPE;
    return escape && g_main_window &&
           message->hwnd == GetDlgItem(static_cast<HWND>(g_main_window), IDC_LOG);
}

void handle_queued_message(MSG *message)
{
    /* g_main_window is read anew: closing the dialog clears it. */
    if (!is_escape_for_log(message) && !IsDialogMessageW(static_cast<HWND>(g_main_window), message)) {
        TranslateMessage(message);
        DispatchMessageW(message);
    }
}

int run_patch_dialog(HINSTANCE instance)
{
    /* Without the common controls the template's progress bar has no class,
       and the dialog cannot be created. */
    HWND dialog = init_common_controls()
                      ? CreateDialogParamW(instance, MAKEINTRESOURCEW(IDD_PATCH), nullptr, patch_dlg_proc, 0)
                      : nullptr;
    /* The handle is known only now, so WM_INITDIALOG ran with no main window. */
    g_main_window = dialog;
    MSG message;
    /* GetMessageW gives 0 for the quit message and -1 on an error. The wide
       loop keeps typed characters and texts UTF-16 all the way. */
    while (dialog && GetMessageW(&message, nullptr, 0, 0) == 1)
        handle_queued_message(&message);
    return dialog != nullptr;
}

/* The patcher's entry point. Takes the single-instance guard (a second
   patcher shows the already-running text and ends), loads the window icon,
   finds the installation, runs the dialog until it closes, then releases the
   installation and the guard. Only the instance handle is used; the command
   line changes nothing. Returns the exit status (ui/exit_status.h): the
   run's (run_exit_status) once the dialog has closed, EXIT_START_FAILED
   when the dialog cannot be created (no box) or after one of these boxes:
     guard-failure text     the mutex cannot be created, or its name (the
                            release's, converted from code page 1250) is
                            MAX_PATH characters or longer (box without owner)
     already-running text   another patcher holds the name (box without
                            owner); the other one is not brought forward
     check_own_payload's    a sealed payload that is damaged or cut, or
       texts                cannot be read (boxes without owner): nothing
                            is touched and the dialog is not shown
     locate_installation's  its fatal failures (boxes without owner); the
       texts                dialog is not shown
   The guard is owned from its creation until the installation has been
   released, so a patcher started at any time in between, also while this
   one shows a start-up error box, finds it taken. */
int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    /* First, before anything loads a DLL (ui/system_dll.h). */
    restrict_dll_search();
    /* The release's name, code page 1250, as UTF-16: the same name under
       every ANSI code page. */
    wchar_t guard_name[WIDE_PATH_UNITS];
    HANDLE guard = wide_of_cp1250(GUARD_MUTEX_NAME, guard_name, WIDE_PATH_UNITS)
                       ? CreateMutexW(nullptr, TRUE, guard_name)
                       : nullptr;
    if (!guard) {
        show_error(MSG_GUARD_FAILED);
        return EXIT_START_FAILED;
    }
    int status = EXIT_START_FAILED;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        show_error(MSG_ALREADY_RUNNING);
    } else {
        /* A missing icon is not detected: the dialog then sets a null one. */
        g_dialog_icon = LoadIconA(instance, MAKEINTRESOURCEA(IDI_PATCH));
        const ManifestView view = manifest_view(&SHIPPED_MANIFEST, FILE_NAMES, FILE_NAME_COUNT);
        /* The run's status is read while the installation is still held. */
        if (check_own_payload(&view) && locate_installation() && run_patch_dialog(instance))
            status = run_exit_status();
        release_installation();
        release_own_payload();
        ReleaseMutex(guard);
    }
    CloseHandle(guard);
    return status;
}
