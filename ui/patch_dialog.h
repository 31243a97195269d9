#ifndef WYX_UI_PATCH_DIALOG_H
#define WYX_UI_PATCH_DIALOG_H

#include <windows.h>

#include "messages/message_box.h"

/* The patch dialog and its private messages.

   The dialog (template IDD_PATCH, controls in resources/resource_ids.h) is
   the program's one window: banner, status line, a read-only text box with
   the release notes before the run and the run log after it, a progress bar
   and two buttons. Start-up creates it modeless and runs the message loop;
   everything else happens in patch_dlg_proc on that one thread, the update
   run (ui/update_run.h) included: a chain of the private messages below
   that the dialog posts to itself. Every private message is answered with
   TRUE, and no sender uses the result. */

/* Every text goes to the dialog as UTF-16 through the wide calls (the
   dialog is a Unicode window: CreateDialogParamW), put together from the
   catalogue's code page 1250 texts by compose_text
   (messages/compose_text.h). */

/* Room for a caption, a status or a piece of the log; a longer one is cut. */
enum { DIALOG_TEXT_UNITS = 1024 };

/* A UTF-16 text as Win32's wide calls take it: the same 16-bit units. */
inline const wchar_t *wide(const char16_t *text)
{
    return reinterpret_cast<const wchar_t *>(text);
}

/* Sets the text of the dialog's control id to the code page 1250 text. */
void set_item_text(HWND dialog, int id, const char *text);

/* Private messages: WM_APP + n. wParam is always 0. */
enum {
    PM_LOG_APPEND = WM_APP + 0,       /* sent; lParam: the UTF-16 text to append */
    PM_LOG_PATCH_FILE = WM_APP + 1,   /* sent; lParam: absolute target path */
    PM_LOG_EXTRACT_FILE = WM_APP + 2, /* sent; lParam: absolute target path */
    PM_LOG_REGISTRY = WM_APP + 3,     /* sent; lParam: the RegistryStep */
    PM_LOG_ERROR = WM_APP + 4,        /* sent; lParam 0 */
    PM_LOG_OK = WM_APP + 5,           /* sent; lParam 0 */
    PM_LOG_SHOW = BOX_OPENING_MESSAGE, /* WM_APP + 6, sent by an error
                                         box before it opens
                                         (messages/message_box.h);
                                         lParam 0 */
    PM_LOG_REMOVE_FILE = WM_APP + 7,  /* sent; lParam: absolute target path */
    PM_LOG_KEPT = WM_APP + 8,         /* sent; lParam 0 */
    PM_LOG_ABSENT = WM_APP + 9,       /* sent; lParam 0 */
    PM_LOG_LINKED = WM_APP + 10,      /* sent; lParam 0 */
    PM_RUN_PATCH = WM_APP + 20,       /* posted; lParam: step index */
    PM_RUN_EXTRACT = WM_APP + 21,     /* posted; lParam: step index */
    PM_RUN_REGISTRY = WM_APP + 22,    /* posted; lParam: step index */
    PM_RUN_REMOVE = WM_APP + 23,      /* posted; lParam: step index */
    PM_FINISH = WM_APP + 100,         /* posted; lParam 0 */
    PM_START = WM_APP + 101           /* posted; lParam 0 */
};

/* Dialog state, process-wide, touched only by the dialog's thread: 1 while
   the text box shows the release notes after the run. */
extern int g_notes_shown;

/* The dialog's big and small icon (icon group IDI_PATCH), loaded by
   start-up; may be null. */
extern HICON g_dialog_icon;

/* The dialog procedure of IDD_PATCH. Handles WM_INITDIALOG (returns FALSE:
   the focus has been set), WM_COMMAND of IDC_ACTION and IDC_TOGGLE, WM_CLOSE
   and every PM_ message (TRUE); returns FALSE for anything else, which the
   default dialog processing then takes, Esc's IDCANCEL included. */
INT_PTR CALLBACK patch_dlg_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);

/* Creates the patch dialog (the common controls first, ui/system_dll.h:
   the template holds a progress bar) from template IDD_PATCH of module
   instance, without owner, stores its handle in g_main_window, and runs the
   thread's message loop through IsDialogMessageW until the quit message or
   a GetMessageW error, then returns 1. Returns 0 at once, with
   g_main_window null and nothing shown, if the common controls cannot be
   loaded or the dialog cannot be created. */
int run_patch_dialog(HINSTANCE instance);

/* Handles one message taken from the thread's queue as the message loop
   does: through IsDialogMessageW with g_main_window, an Esc aimed at the log
   dropped. The loop and the yield point of a step share it. */
void handle_queued_message(MSG *message);

#endif
