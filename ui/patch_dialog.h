#ifndef WYX_UI_PATCH_DIALOG_H
#define WYX_UI_PATCH_DIALOG_H

#include <windows.h>

/* The patch dialog and the update run it carries out.

   The dialog (template IDD_PATCH, controls in resources/resource_ids.h) is
   the program's one window: banner, status line, a read-only text box with
   the release notes before the run and the run log after it, a progress bar
   and two buttons. Start-up creates it modeless and runs the message loop;
   everything else happens in patch_dlg_proc on that one thread.

   The update run is a chain of private messages that the dialog posts to
   itself, one step per message, each step done synchronously inside its
   handler, which posts the next step's message just before it returns:

     PM_START -> PM_RUN_PATCH 0..d -> PM_RUN_EXTRACT 0..e -> PM_RUN_REMOVE 0..m
              -> PM_RUN_REGISTRY 0..r -> PM_FINISH

   where index d (e, m, r) equals the stage's step count and only passes on to
   the next stage; a failing step posts PM_FINISH at once. With a sealed
   payload PM_START first checks every target (update/target_check.h); when
   one is refused it lists each refused target in the log, shows one box
   and posts PM_FINISH, so that nothing is written. The log messages
   are sent, not posted, by the stage handlers to the same dialog. Every
   private message is answered with TRUE, and no sender uses the result. */

/* Private messages: WM_APP + n. wParam is always 0. */
enum {
    PM_LOG_APPEND = WM_APP + 0,       /* sent; lParam: the text to append */
    PM_LOG_PATCH_FILE = WM_APP + 1,   /* sent; lParam: absolute target path */
    PM_LOG_EXTRACT_FILE = WM_APP + 2, /* sent; lParam: absolute target path */
    PM_LOG_REGISTRY = WM_APP + 3,     /* sent; lParam: the RegistryStep */
    PM_LOG_ERROR = WM_APP + 4,        /* sent; lParam 0 */
    PM_LOG_OK = WM_APP + 5,           /* sent; lParam 0 */
    PM_LOG_REMOVE_FILE = WM_APP + 6,  /* sent; lParam: absolute target path */
    PM_LOG_KEPT = WM_APP + 7,         /* sent; lParam 0 */
    PM_RUN_PATCH = WM_APP + 20,       /* posted; lParam: step index */
    PM_RUN_EXTRACT = WM_APP + 21,     /* posted; lParam: step index */
    PM_RUN_REGISTRY = WM_APP + 22,    /* posted; lParam: step index */
    PM_RUN_REMOVE = WM_APP + 23,      /* posted; lParam: step index */
    PM_FINISH = WM_APP + 100,         /* posted; lParam 0 */
    PM_START = WM_APP + 101           /* posted; lParam 0 */
};

/* Run state, process-wide, zero or null at start, touched only by the
   dialog's thread. */
extern int run_started; /* set by PM_START, never cleared */
extern int run_failed;  /* set when a step fails, never cleared */
/* The text of the log as it stood when the run ended (a heap block), or
   null: before PM_FINISH, or when the copy could not be allocated. The
   dialog frees it when it closes. */
extern char *log_copy;
/* 1 while the text box shows the release notes after the run. */
extern int notes_shown;

/* The dialog's big and small icon (icon group IDI_PATCH), loaded by
   start-up; may be null. */
extern HICON dialog_icon;

/* The dialog procedure of IDD_PATCH. Handles WM_INITDIALOG (returns FALSE:
   the focus has been set), WM_COMMAND of IDC_ACTION and IDC_TOGGLE, WM_CLOSE
   and every PM_ message (TRUE); returns FALSE for anything else, which the
   default dialog processing then takes, Esc's IDCANCEL included. */
INT_PTR CALLBACK patch_dlg_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);

/* The update run's share of patch_dlg_proc: carries out message if it is
   one of the PM_ messages and returns 1, else returns 0 and does nothing.
   Reads installed_manifest and target_paths (update/installation.h), never
   null while a run is under way; the steps report their own failures in
   error boxes owned by the dialog. */
int handle_run_message(HWND dialog, UINT message, LPARAM lparam);

/* Creates the patch dialog (the common controls first, ui/system_dll.h:
   the template holds a progress bar) from template IDD_PATCH of module
   instance, without owner, stores its handle in main_window, and runs the
   thread's message loop through IsDialogMessageA until the quit message or
   a GetMessageA error. Returns at once, with main_window null and nothing
   shown, if the common controls cannot be loaded or the dialog cannot be
   created. */
void run_patch_dialog(HINSTANCE instance);

#endif
