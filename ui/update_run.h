#ifndef WYX_UI_UPDATE_RUN_H
#define WYX_UI_UPDATE_RUN_H

#include <windows.h>

/* The update run the patch dialog (ui/patch_dialog.h) carries out, and its
   log.

   The run is a chain of private messages that the dialog posts to
   itself, one step per message, each step done synchronously inside its
   handler, which posts the next step's message just before it returns:

     PM_START -> PM_RUN_PATCH 0..d -> PM_RUN_EXTRACT 0..e -> PM_RUN_REMOVE 0..m
              -> PM_RUN_REGISTRY 0..r -> PM_FINISH

   where index d (e, m, r) equals the stage's step count and only passes on to
   the next stage; a failing step posts PM_FINISH at once. With a sealed
   payload PM_START first checks every target (update/target_check.h); when
   one is refused it lists each refused target in the log, each line
   saying why (another version, missing, held by another program, not
   opened, not read), shows one box (the in-use text for a held file, the
   open-failure text for a missing or unopened one, the read-failure text
   for one not read, else the other-version text) and posts PM_FINISH, so
   that nothing is written. Once every target passes, it checks the files
   the run replaces or removes for another program's hold, then the folders
   it writes in for a new file (update/access_check.h): the log lists each
   held file (or each folder that takes no file), one box names the first
   (the in-use text, or the folder text), PM_FINISH follows, nothing is
   written. Meanwhile the status line shows the checking text and the
   checks yield as a long step does (g_step_under_way set): a WM_CLOSE
   stops them, and the dialog closes with nothing written. The log messages
   are sent, not posted, by the stage handlers to the same dialog.

   A long step yields inside its handler: its block loops call the yield
   point (payload/step_yield.h, ui/step_yield_win32.cpp), which hands the
   dialog the messages that came in meanwhile, except the run's own, so
   that the window repaints, moves and answers throughout. A WM_CLOSE among
   them stops the step at its next yield point; once the step has unwound
   (its temporary file removed) the stage handler closes the dialog, and the
   run ends there as it ends after a close between two steps. */

/* Run state, process-wide, zero or null at start, touched only by the
   dialog's thread. */
extern int g_run_started; /* set by PM_START, never cleared */
extern int g_run_failed;  /* set when a step fails, never cleared */
extern int g_run_refused; /* set when the check before the first write
                             refuses a target or runs out of memory,
                             never cleared */
extern int g_run_finished; /* set by PM_FINISH, never cleared */
/* The text of the log as it stood when the run ended (a heap block of
   UTF-16), or null: before PM_FINISH, or when the copy could not be
   allocated. The dialog frees it when it closes. */
extern wchar_t *g_log_copy;
/* 1 while a step of the run is being carried out, its handler on the
   stack: its yield point (payload/step_yield.h) then hands the dialog the
   messages that come in, except the run's own. */
extern int g_step_under_way;
/* Set by a WM_CLOSE that came while a step was under way: the step stops at
   its next yield point, and once it has unwound the run's handler closes
   the dialog. */
extern int g_close_deferred;

/* The update run's share of patch_dlg_proc: carries out message if it is
   one of the PM_ messages and returns 1, else returns 0 and does nothing.
   Reads g_installed_manifest and g_target_paths (update/installation.h),
   never null while a run is under way; the steps report their own failures
   in error boxes owned by the dialog. */
int handle_run_message(HWND dialog, UINT message, LPARAM lparam);

/* The exit status (ui/exit_status.h) the run's state gives once the
   dialog has closed, read before the installation is released:
   EXIT_UNTOUCHED without an installation (g_installed_manifest null) or
   after a refusal, EXIT_FINISHED when no run was started or it finished
   without a failure, EXIT_STOPPED when a step failed or the run did not
   reach PM_FINISH. */
int run_exit_status();

/* Shows the run's progress (the log's gathered text, the status line and
   the progress bar as the run has set them) when its interval has passed
   since it last was (100 ms, or nine times the last showing's own time
   when that is longer, up to a second): the yield point of a long step calls it, so that its
   announcement and the bar do not wait for the step's end. */
void show_progress_when_due(HWND dialog);

#endif
