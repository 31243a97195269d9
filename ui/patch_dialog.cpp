/* The patch dialog (ui/patch_dialog.h): its controls, its texts and its
   private messages, which start and carry the update run. */
#include <windows.h>
#include <commctrl.h>

#include "messages/catalogue.h"
#include "messages/compose_text.h"
#include "messages/error_box.h"
#include "messages/heap.h"
#include "payload/own_payload.h"
#include "resources/resource_ids.h"
#include "ui/patch_dialog.h"
#include "ui/release_notes.h"
#include "ui/update_run.h"
#include "update/installation.h"

int g_notes_shown = 0;
HICON g_dialog_icon = nullptr;

void set_item_text(HWND dialog, int id, const char *text)
{
    char16_t shown[DIALOG_TEXT_UNITS];
    compose_text(shown, DIALOG_TEXT_UNITS, text, nullptr, nullptr);
    SetDlgItemTextW(dialog, id, wide(shown));
}

/* Width and height, in dialog units, of the action button when it is the
   one exit button: the full width of the controls above it. */
static const int FULL_WIDTH_UNITS = 253;
static const int BUTTON_HEIGHT_UNITS = 14;

/* Moves the dialog to the middle of the desktop window's rectangle (the
   whole primary screen) and to the top, without resizing it. The divisions
   truncate toward zero, so on a screen smaller than the dialog the offsets
   are negative and the dialog sits partly off the top left. */
static void centre_dialog(HWND dialog)
{
    RECT desktop, own;
    GetWindowRect(GetDesktopWindow(), &desktop);
    GetWindowRect(dialog, &own);
    int w = own.right - own.left, h = own.bottom - own.top;
    int width = desktop.right - desktop.left, height = desktop.bottom - desktop.top;
    SetWindowPos(dialog, HWND_TOP, desktop.left + (width - w) / 2, desktop.top + (height - h) / 2,
                 0, 0, SWP_NOSIZE);
}

/* The maximum of the progress range: one unit per step, cut to 16 bits;
   1 without a manifest. */
static WORD progress_maximum(const PatchManifest *manifest)
{
    if (!manifest)
        return 1;
    return static_cast<WORD>(manifest->diff_count + manifest->extract_count +
                             manifest->removal_count + manifest->registry_count);
}

/* WM_INITDIALOG: places the dialog, lifts the log's text limit, sets every
   text, the progress range and
   step, the buttons' states (without a manifest only a full-width exit
   button), the focus on the action button and the window icons. */
static void init_dialog(HWND dialog)
{
    const PatchManifest *manifest = g_installed_manifest;
    HWND action = GetDlgItem(dialog, IDC_ACTION);
    HWND toggle = GetDlgItem(dialog, IDC_TOGGLE);
    centre_dialog(dialog);
    char16_t title[DIALOG_TEXT_UNITS];
    compose_text(title, DIALOG_TEXT_UNITS, MSG_TITLE, nullptr, nullptr);
    SetWindowTextW(dialog, wide(title));
    SetDlgItemTextW(dialog, IDC_STATUS, wide(g_status_text));
    /* The log of a release of thousands of files outgrows the 30,000
       characters an edit control takes unless told otherwise. */
    SendDlgItemMessageA(dialog, IDC_LOG, EM_SETLIMITTEXT, 0, 0);
    SetDlgItemTextW(dialog, IDC_LOG, wide(release_notes_text()));
    set_item_text(dialog, IDC_ACTION, manifest ? CAPTION_START : CAPTION_EXIT);
    set_item_text(dialog, IDC_TOGGLE, CAPTION_EXIT);
    SendDlgItemMessageA(dialog, IDC_PROGRESS, PBM_SETRANGE, 0,
                        MAKELPARAM(0, progress_maximum(manifest)));
    SendDlgItemMessageA(dialog, IDC_PROGRESS, PBM_SETSTEP, 1, 0);
    SendDlgItemMessageA(dialog, IDC_PROGRESS, PBM_SETPOS, 0, 0);
    EnableWindow(action, TRUE);
    EnableWindow(toggle, manifest ? TRUE : FALSE);
    if (!manifest) {
        RECT size = {0, 0, FULL_WIDTH_UNITS, BUTTON_HEIGHT_UNITS};
        MapDialogRect(dialog, &size);
        SetWindowPos(action, nullptr, 0, 0, size.right, size.bottom,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
        ShowWindow(toggle, SW_HIDE);
    }
    SetFocus(action);
    SendMessageA(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(g_dialog_icon));
    SendMessageA(dialog, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(g_dialog_icon));
}

/* IDC_ACTION: before the run it starts one if there is a manifest, and
   closes the dialog otherwise; after the start it closes the dialog. */
static void press_action(HWND dialog)
{
    if (!g_run_started && g_installed_manifest)
        PostMessageA(dialog, PM_START, 0, 0);
    else
        PostMessageA(dialog, WM_CLOSE, 0, 0);
}

/* IDC_TOGGLE: before the run it closes the dialog; after the start it
   switches the text box between the release notes and the log copy, and
   names on the button what the next press will show. */
static void press_toggle(HWND dialog)
{
    if (!g_run_started) {
        PostMessageA(dialog, WM_CLOSE, 0, 0);
    } else {
        g_notes_shown = !g_notes_shown;
        SetDlgItemTextW(dialog, IDC_LOG, g_notes_shown ? wide(release_notes_text()) : g_log_copy);
        set_item_text(dialog, IDC_TOGGLE, g_notes_shown ? CAPTION_STATUS : CAPTION_FIXES);
    }
}

/* WM_CLOSE, in any state but inside a step: closes the patcher's own file
   a run kept open, frees the log copy, destroys
   the dialog, clears g_main_window and ends the message loop. A run under
   way stops after its last completed step: its next message dies with the
   window. */
static void close_dialog(HWND dialog)
{
    release_own_exe();
    heap_free(g_log_copy);
    g_log_copy = nullptr;
    DestroyWindow(dialog);
    g_main_window = nullptr;
    PostQuitMessage(0);
}

INT_PTR CALLBACK patch_dlg_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_INITDIALOG:
        init_dialog(dialog);
        return FALSE;
    case WM_COMMAND:
        /* The notification code is not examined: a command with a button's
           id counts as a press of it, whatever its source. */
        if (LOWORD(wparam) == IDC_ACTION) {
            press_action(dialog);
            return TRUE;
        }
        if (LOWORD(wparam) == IDC_TOGGLE) {
            press_toggle(dialog);
            return TRUE;
        }
        return FALSE;
    case WM_CLOSE:
        /* During a step the close waits until the step has stopped at its
           next yield point and unwound (ui/update_run.cpp). */
        if (g_step_under_way)
            g_close_deferred = 1;
        else
            close_dialog(dialog);
        return TRUE;
    }
    return handle_run_message(dialog, message, lparam) ? TRUE : FALSE;
}
