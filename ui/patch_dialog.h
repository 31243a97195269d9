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
   private message is answered with TRUE, and no sender uses the result.

   A long step yields inside its handler: its block loops call the yield
   point (payload/step_yield.h, ui/step_yield_win32.cpp), which hands the
   dialog the messages that came in meanwhile, except the run's own, so
   that the window repaints, moves and answers throughout. A WM_CLOSE among
   them stops the step at its next yield point; once the step has unwound
   (its temporary file removed) the stage handler closes the dialog, and the
   run ends there as it ends after a close between two steps. */

/* Every text goes to the dialog as UTF-16 through the wide calls (the
   dialog is a Unicode window: CreateDialogParamW), put together from the
   catalogue's code page 1250 texts by compose_text (ui/messages.h). */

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
    PM_LOG_SHOW = WM_APP + 6,         /* sent by an error box before it
                                         opens; lParam 0 */
    PM_LOG_REMOVE_FILE = WM_APP + 7,  /* sent; lParam: absolute target path */
    PM_LOG_KEPT = WM_APP + 8,         /* sent; lParam 0 */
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
/* The text of the log as it stood when the run ended (a heap block of
   UTF-16), or null: before PM_FINISH, or when the copy could not be
   allocated. The dialog frees it when it closes. */
extern wchar_t *log_copy;
/* 1 while a step of the run is being carried out, its handler on the
   stack: its yield point (payload/step_yield.h) then hands the dialog the
   messages that come in, except the run's own. */
extern int step_under_way;
/* Set by a WM_CLOSE that came while a step was under way: the step stops at
   its next yield point, and once it has unwound the run's handler closes
   the dialog. */
extern int close_deferred;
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

/* Shows the run's progress (the log's gathered text, the status line and
   the progress bar as the run has set them) when LOG_SHOW_MS have passed
   since it last was: the yield point of a long step calls it, so that its
   announcement and the bar do not wait for the step's end. */
void show_progress_when_due(HWND dialog);

/* Creates the patch dialog (the common controls first, ui/system_dll.h:
   the template holds a progress bar) from template IDD_PATCH of module
   instance, without owner, stores its handle in main_window, and runs the
   thread's message loop through IsDialogMessageA until the quit message or
   a GetMessageA error. Returns at once, with main_window null and nothing
   shown, if the common controls cannot be loaded or the dialog cannot be
   created. */
void run_patch_dialog(HINSTANCE instance);

/* Handles one message taken from the thread's queue as the message loop
   does: through IsDialogMessageA with main_window, an Esc aimed at the log
   dropped. The loop and the yield point of a step share it. */
void handle_queued_message(MSG *message);

#endif
