#ifndef WYX_TESTS_E2E_PATCHER_RUN_H
#define WYX_TESTS_E2E_PATCHER_RUN_H

#include <windows.h>

#include <string>
#include <vector>

#include "tests/e2e/driver.h"

/* One run of a patcher through its real dialog, as a player makes it: the
   start, a box in place of the dialog, "&Start", every box of the run
   recorded and dismissed, the verdict read, "&Zakończ". The tests of faults
   around a sealed run (sealed patchers, a full disk and held targets,
   kills) run every patcher through it, whole (run_patcher) or in its
   phases, when they change something between them or time them. A patcher
   that does not end is ended by force (wait_exit), so that it holds
   neither this process's output nor the mutex name against the next run. */

/* What one run of a patcher showed, from its start to its end. */
struct RunOutcome {
    bool dialog = false;            /* its dialog opened */
    std::vector<std::string> boxes; /* the texts of its boxes, in order */
    bool boxes_owned_right = true;  /* start-up boxes without owner, run
                                       boxes owned by the dialog */
    std::string log, status;        /* the dialog's, at the verdict */
    long exit_code = -1;            /* -1: it did not end by itself */
};

/* Waits for the started program's dialog or a box before it. A box before
   any dialog is recorded and dismissed, and the program must end then (a
   dialog that opens after the box is seen): null, with o complete. Neither
   within WAIT_MS: null, the program ended. Else the dialog. */
HWND open_dialog(Program *program, RunOutcome *o);

/* Starts patcher with folder as its current directory and waits for its
   dialog (open_dialog); a patcher that cannot be started is a failure of
   the test. */
HWND start_run(const std::string &patcher, const std::string &folder, Program *program, RunOutcome *o);

/* After "&Start": records and dismisses every box of the run until the
   action button reads "&Zakończ"; gives up limit_ms after the click or the
   last box. True when the verdict came. */
bool await_verdict(const Program &program, HWND dialog, RunOutcome *o, DWORD limit_ms = WAIT_MS);

/* Reads the log and the verdict, presses "&Zakończ" and waits for the end. */
void close_run(Program *program, HWND dialog, RunOutcome *o);

/* "&Start", then await_verdict and close_run. */
void press_start_and_finish(Program *program, HWND dialog, RunOutcome *o);

/* A whole run of patcher started in folder. */
RunOutcome run_patcher(const std::string &patcher, const std::string &folder);

#endif
