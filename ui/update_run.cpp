/* The update run: its stages and steps, one private message each, and its
   log, gathered and shown in the dialog (ui/update_run.h). */
#include "ui/update_run.h"

#include <windows.h>
#include <commctrl.h>

#include <string.h>

#include "base/safe_write.h"
#include "messages/catalogue.h"
#include "messages/compose_text.h"
#include "messages/error_box.h"
#include "messages/heap.h"
#include "payload/own_payload.h"
#include "payload/step_yield.h"
#include "resources/resource_ids.h"
#include "ui/exit_status.h"
#include "ui/patch_dialog.h"
#include "update/access_check.h"
#include "update/extract_file.h"
#include "update/installation.h"
#include "update/make_path_dirs.h"
#include "update/manifest_view.h"
#include "update/own_seal.h"
#include "update/patch_file.h"
#include "update/registry_step.h"
#include "update/removal.h"
#include "update/space_check.h"
#include "update/target_check.h"

int g_run_started = 0;
int g_run_failed = 0;
int g_run_refused = 0;
int g_run_finished = 0;
wchar_t *g_log_copy = nullptr;

/* What the check before the first write found (a sealed payload only);
   zeroed while there is none. */
static TargetFindings g_checked_targets = {};
int g_step_under_way = 0;
int g_close_deferred = 0;

/* The log copy grows by this much until the whole text fits. */
static const int LOG_COPY_BLOCK = 256;

namespace {

/* Units of the announcement line that holds every ordinary path; a longer
   path gets a block of its own size. */
enum { LINE_BUFFER_SIZE = 1024 };

} // namespace

/* Appends the code page 1250 text to the log. */
static void log_append(HWND dialog, const char *text)
{
    char16_t line[DIALOG_TEXT_UNITS];
    compose_text(line, DIALOG_TEXT_UNITS, text, nullptr, nullptr);
    SendMessageW(dialog, PM_LOG_APPEND, 0, reinterpret_cast<LPARAM>(line));
}

/* The log's text box lays out and draws itself anew at every addition, at a
   cost that grows with its text (under Wine each addition also redraws its
   scroll bar and finds the word breaks of the whole text again: past a few
   hundred lines some 30-40 ms, however little is added). So the log's
   text gathers here and goes into the box in one addition at most every
   LOG_SHOW_MS, and no sooner than LOG_SHOW_SHARE times the last
   addition's own time after it, so that the additions keep to a tenth of
   the run (but never more than LOG_SHOW_MAX_MS apart, for the status line
   and the bar, which draw then too); and at once before a box opens (PM_LOG_SHOW), after a failure
   mark and when the run ends: no line is lost, and the box holds the
   whole log whenever a person can look at it for longer. */
namespace {
enum { LOG_PENDING_SIZE = 16384 };
} // namespace
static wchar_t g_log_pending[LOG_PENDING_SIZE];
static size_t g_log_pending_length = 0;
static DWORD g_log_shown_at = 0;
static const DWORD LOG_SHOW_MS = 100;
static const DWORD LOG_SHOW_SHARE = 9;
static const DWORD LOG_SHOW_MAX_MS = 1000;
/* The wait from the end of one showing to the next: LOG_SHOW_MS, or
   LOG_SHOW_SHARE times the last showing's own time when that is longer, up
   to LOG_SHOW_MAX_MS. */
static DWORD g_log_show_wait = LOG_SHOW_MS;

/* The status line and the progress bar draw themselves at every change
   too (under Wine the bar about 4 ms a step, the status line about 1 ms),
   which for a run of thousands of small files is most of its time. So
   between two showings of the log each is quiet: its first change after a
   showing turns its drawing off (WM_SETREDRAW), and the next showing turns
   it on and draws it once. Text and position are set at every change as
   before, so that whoever asks them gets what the run set; only the
   drawing waits, for LOG_SHOW_MS at most while the run goes on, and never
   past a box's opening or the run's end. */
static int g_status_quiet = 0;
static int g_bar_quiet = 0;

/* Turns the drawing of the dialog's control id off unless *quiet says it is
   off already. */
static void quieten(HWND dialog, int id, int *quiet)
{
    if (*quiet)
        return;
    SendDlgItemMessageW(dialog, id, WM_SETREDRAW, FALSE, 0);
    *quiet = 1;
}

/* Turns the drawing of control id back on, when *quiet says it is off, and
   draws it at once. */
static void draw_quiet(HWND dialog, int id, int *quiet)
{
    if (!*quiet)
        return;
    HWND item = GetDlgItem(dialog, id);
    SendMessageW(item, WM_SETREDRAW, TRUE, 0);
    RedrawWindow(item, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    *quiet = 0;
}

/* Sets the status line to text, its drawing left for the next showing. */
static void set_status_quietly(HWND dialog, const wchar_t *text)
{
    quieten(dialog, IDC_STATUS, &g_status_quiet);
    SetDlgItemTextW(dialog, IDC_STATUS, text);
}

/* Steps the progress bar once, its drawing left for the next showing. */
static void step_bar_quietly(HWND dialog)
{
    quieten(dialog, IDC_PROGRESS, &g_bar_quiet);
    SendDlgItemMessageA(dialog, IDC_PROGRESS, PBM_STEPIT, 0, 0);
}

/* Puts an empty caret after the end of the log (a start of -2, taken as
   unsigned, lies beyond any length and is clamped to the end; -1 would only
   drop the selection) and replaces it by text, without undo and without
   adding a line break. */
static void add_to_log_box(HWND dialog, const wchar_t *text)
{
    HWND log = GetDlgItem(dialog, IDC_LOG);
    SendMessageW(log, EM_SETSEL, static_cast<WPARAM>(-2), static_cast<LPARAM>(-2));
    SendMessageW(log, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(text));
}

/* Appends format (one "%s") with path (a UTF-8 path) in its place to the
   log, and with status shows it as the status line too. The line is sized
   to fit any path: a buffer of 1024 units for the usual ones, a heap block
   of the exact size for longer ones. Should that block not be had, the line
   is cut at the buffer's end rather than given up. */
static void log_path_line(HWND dialog, const char *format, const char *path, int status)
{
    char16_t buffer[LINE_BUFFER_SIZE];
    char16_t *line = buffer;
    size_t size = compose_text(buffer, LINE_BUFFER_SIZE, format, path, nullptr);
    /* Check: a line longer than the buffer gets a block of its own. */
    if (size > LINE_BUFFER_SIZE) {
        line = static_cast<char16_t *>(heap_alloc(size * sizeof(char16_t)));
        if (line)
            compose_text(line, size, format, path, nullptr);
        else
            line = buffer;
    }
    if (status)
        set_status_quietly(dialog, wide(line));
    SendMessageW(dialog, PM_LOG_APPEND, 0, reinterpret_cast<LPARAM>(line));
    if (line != buffer)
        heap_free(line);
}

/* PM_LOG_SHOW: adds the gathered text to the log's box and draws the quiet
   status line and bar. The interval counts from the end of the showing and
   grows with its time, so that the showings, however long they take, keep
   to a share of the run. */
static void show_log(HWND dialog)
{
    DWORD began = GetTickCount();
    if (g_log_pending_length) {
        g_log_pending[g_log_pending_length] = L'\0';
        add_to_log_box(dialog, g_log_pending);
        g_log_pending_length = 0;
    }
    draw_quiet(dialog, IDC_STATUS, &g_status_quiet);
    draw_quiet(dialog, IDC_PROGRESS, &g_bar_quiet);
    g_log_shown_at = GetTickCount();
    DWORD took = g_log_shown_at - began;
    g_log_show_wait = took > LOG_SHOW_MS / LOG_SHOW_SHARE ? took * LOG_SHOW_SHARE : LOG_SHOW_MS;
    if (g_log_show_wait > LOG_SHOW_MAX_MS)
        g_log_show_wait = LOG_SHOW_MAX_MS;
}

void show_progress_when_due(HWND dialog)
{
    if (GetTickCount() - g_log_shown_at >= g_log_show_wait)
        show_log(dialog);
}

/* PM_LOG_APPEND: adds text to the log, without a line break: gathered, and
   shown once LOG_SHOW_MS have passed since the last addition; a text longer
   than the gathering buffer goes into the box at once, after what was
   gathered. */
static void append_to_log(HWND dialog, const wchar_t *text)
{
    size_t length = wcslen(text);
    /* Check: the text and a terminating zero fit beside what is gathered. */
    if (length >= LOG_PENDING_SIZE - g_log_pending_length)
        show_log(dialog);
    if (length >= LOG_PENDING_SIZE) {
        add_to_log_box(dialog, text);
        return;
    }
    memcpy(g_log_pending + g_log_pending_length, text, length * sizeof(wchar_t));
    g_log_pending_length += length;
    show_progress_when_due(dialog);
}

/* PM_LOG_PATCH_FILE and PM_LOG_EXTRACT_FILE: appends "Uaktualnianie pliku
   "target"..." to the log, without a line end, and shows it as the status. */
static void announce_file(HWND dialog, const char *target)
{
    log_path_line(dialog, TEXT_FILE_STEP, target, 1);
}

/* PM_LOG_REMOVE_FILE: appends "Usuwanie pliku "target"..." to the log,
   without a line end, and shows it as the status. */
static void announce_removal(HWND dialog, const char *target)
{
    log_path_line(dialog, TEXT_REMOVE_STEP, target, 1);
}

/* PM_LOG_REGISTRY: appends "Uaktualnianie klucza "ROOT\subkey\value"..."
   in its seven pieces and shows the registry status. */
static void announce_registry(HWND dialog, const RegistryStep *step)
{
    log_append(dialog, LOG_KEY_HEAD);
    log_append(dialog, root_key_name(step->root));
    log_append(dialog, LOG_KEY_SEPARATOR);
    log_append(dialog, step->subkey);
    log_append(dialog, LOG_KEY_SEPARATOR);
    log_append(dialog, step->value_name);
    char16_t status[DIALOG_TEXT_UNITS];
    compose_text(status, DIALOG_TEXT_UNITS, STATUS_REGISTRY_STEP, nullptr, nullptr);
    set_status_quietly(dialog, wide(status));
    log_append(dialog, LOG_KEY_TAIL);
}

/* The private message that runs each stage of RUN_ORDER. */
static UINT stage_message(RunStage stage)
{
    if (stage == STAGE_DIFF)
        return PM_RUN_PATCH;
    if (stage == STAGE_EXTRACT)
        return PM_RUN_EXTRACT;
    if (stage == STAGE_REMOVE)
        return PM_RUN_REMOVE;
    return PM_RUN_REGISTRY;
}

/* The stage that message runs. */
static RunStage message_stage(UINT message)
{
    if (message == PM_RUN_PATCH)
        return STAGE_DIFF;
    if (message == PM_RUN_EXTRACT)
        return STAGE_EXTRACT;
    if (message == PM_RUN_REMOVE)
        return STAGE_REMOVE;
    return STAGE_REGISTRY;
}

/* The message that follows the stage of message once it is done, in
   RUN_ORDER; PM_FINISH after the last. */
static UINT next_stage(UINT message)
{
    RunStage stage = message_stage(message);
    for (uint32_t k = 0; k + 1 < RUN_STAGE_COUNT; k++)
        if (RUN_ORDER[k] == stage)
            return stage_message(RUN_ORDER[k + 1]);
    return PM_FINISH;
}

/* Announces and performs step index of stage; returns the step's result
   (its failure already reported in its own box), with *mark set to the
   message that closes its line: PM_LOG_OK, or for a removal step (and a
   difference step of a kept file, found STEP_KEPT or STEP_KEPT_ABSENT)
   PM_LOG_KEPT when its file stays, PM_LOG_LINKED when it stays because a
   link leads to it and PM_LOG_ABSENT when there was none. */
static int perform_step(HWND dialog, const ManifestView *view, RunStage stage, uint32_t index, UINT *mark)
{
    *mark = PM_LOG_OK;
    if (stage == STAGE_REMOVE) {
        /* Without a seal, what the file holds cannot be told: it stays. */
        uint32_t target_index = view->tables->removal_steps[index].target_index;
        char *target = g_target_paths[target_index];
        SendMessageA(dialog, PM_LOG_REMOVE_FILE, 0, reinterpret_cast<LPARAM>(target));
        StepSources sources = step_sources(view, STAGE_REMOVE, index);
        RemovalDecision decided = REMOVAL_DELETE;
        int done = remove_target(target, view->file_names[target_index], g_own_seal, &sources, &decided);
        if (decided == REMOVAL_KEEP)
            *mark = PM_LOG_KEPT;
        else if (decided == REMOVAL_LINKED)
            *mark = PM_LOG_LINKED;
        else if (decided == REMOVAL_ABSENT)
            *mark = PM_LOG_ABSENT;
        return done;
    }
    if (stage == STAGE_REGISTRY) {
        const RegistryStep *step = &view->tables->registry_steps[index];
        SendMessageA(dialog, PM_LOG_REGISTRY, 0, reinterpret_cast<LPARAM>(step));
        return set_registry_value(step);
    }
    /* With a sealed payload every file step checks what it reads and writes,
       and the check before the first write has read its target already. */
    RunStep step = stage_file_step(view, stage, index);
    StepCheck check;
    const StepCheck *checks = own_step_check(view, &step, &check);
    StepTarget found = g_checked_targets.steps ? g_checked_targets.steps[step.number] : STEP_UNCHECKED;
    char *target = g_target_paths[step.file->target_index];
    SendMessageA(dialog, stage == STAGE_DIFF ? PM_LOG_PATCH_FILE : PM_LOG_EXTRACT_FILE, 0,
                 reinterpret_cast<LPARAM>(target));
    /* A target that holds what the step would write is left as it is; so is
       a kept file the player changed or does not have. */
    if (found == STEP_KEPT)
        *mark = PM_LOG_KEPT;
    else if (found == STEP_KEPT_ABSENT)
        *mark = PM_LOG_ABSENT;
    if (found == STEP_DONE || found == STEP_KEPT || found == STEP_KEPT_ABSENT)
        return 1;
    if (stage == STAGE_DIFF) {
        uint32_t chunk = step.file->chunk_index;
        if (checks && found == STEP_REBUILD) {
            chunk = found_source(&g_checked_targets, g_own_seal, view, &step, &check);
            /* A target rebuilt from another file or from nothing may lack its folder. */
            if ((check.source_path || sum_is_empty(&check.before)) && !make_path_dirs(target))
                return 0;
        }
        return patch_file(target, chunk, checks);
    }
    return extract_file(target, step.file->chunk_index, checks);
}

/* Performs the step with g_step_under_way set: meanwhile its yield point
   (payload/step_yield.h) lets the dialog's messages through, and a close
   waits for the step to unwind. Returns the step's result. */
static int perform_yielding_step(HWND dialog, const ManifestView *view, RunStage stage, uint32_t index,
                                 UINT *mark)
{
    g_step_under_way = 1;
    int done = perform_step(dialog, view, stage, index, mark);
    g_step_under_way = 0;
    return done;
}

/* PM_RUN_PATCH, PM_RUN_EXTRACT, PM_RUN_REGISTRY with step index: at the
   stage's count, posts the next stage's message with index 0 (PM_FINISH
   after the registry stage). Otherwise performs the step; on success logs
   the success mark, steps the bar and posts the same message with index + 1;
   on failure sets g_run_failed, logs the failure mark and posts PM_FINISH;
   after a close asked for during the step, closes the dialog instead.
   This dialog posts the indices 0, 1, ... up to the count and no further;
   an index past the count, which only another program could post, ends the
   stage too instead of reading past the table. */
static void run_stage(HWND dialog, UINT message, uint32_t index)
{
    const ManifestView view = manifest_view(g_installed_manifest, FILE_NAMES, FILE_NAME_COUNT);
    RunStage stage = message_stage(message);
    UINT mark = PM_LOG_OK;
    /* Check: the stage is done at its count. */
    if (index >= view.stage_steps[stage]) {
        PostMessageA(dialog, next_stage(message), 0, 0);
    } else if (perform_yielding_step(dialog, &view, stage, index, &mark) && !g_close_deferred) {
        SendMessageA(dialog, mark, 0, 0);
        PostMessageA(dialog, message, 0, static_cast<LPARAM>(index + 1));
    } else if (g_close_deferred) {
        /* Asked to close during the step: now that it has unwound (its
           temporary file gone, its target old, or new if it got that far),
           the run ends here, as a close between two steps ends it. */
        g_close_deferred = 0;
        SendMessageA(dialog, WM_CLOSE, 0, 0);
    } else {
        g_run_failed = 1;
        SendMessageA(dialog, PM_LOG_ERROR, 0, 0);
        PostMessageA(dialog, PM_FINISH, 0, 0);
    }
}

/* The box that names the first refused target: a file that is not there
   or cannot be opened otherwise, the open-failure text; one another
   program holds, the in-use text. */
static const char *refusal_text(TargetRefusal why)
{
    if (why == REFUSED_HELD)
        return MSG_FILE_IN_USE;
    if (why == REFUSED_ABSENT || why == REFUSED_NOT_OPENED)
        return MSG_OPEN_FAILED;
    if (why == REFUSED_UNREADABLE)
        return MSG_READ_FAILED;
    return MSG_OTHER_VERSION;
}

/* The log line of a refused target, saying why. */
static const char *refusal_line(TargetRefusal why)
{
    if (why == REFUSED_ABSENT)
        return LOG_MISSING_FILE;
    if (why == REFUSED_HELD)
        return LOG_HELD_FILE;
    if (why == REFUSED_NOT_OPENED)
        return LOG_UNOPENED_FILE;
    if (why == REFUSED_UNREADABLE)
        return LOG_UNREADABLE_FILE;
    return LOG_REFUSED_FILE;
}

/* The checks before the first write, in order, each only once those before
   it have passed: every target's content (check_targets), then the room
   on each volume (update/space_check.h), then the files in use, then the
   folders written in (update/access_check.h), with
   g_step_under_way set so that their reads yield as a step's do. Returns
   1 when every check ran and passed; 0 when one refused (the room's check
   after its own box), after the out-of-memory box, or when the yield point
   stopped them (step_stopped: what they found is dropped). */
static int run_checks(const ManifestView *view, AccessFindings *access)
{
    g_step_under_way = 1;
    int passed = check_targets(g_own_seal, view, &g_checked_targets) && g_checked_targets.refused_count == 0;
    /* Room on each volume for what the run holds at once: space_ready shows
       its own box when there is too little. */
    passed = passed && !step_stopped() && space_ready(g_own_seal, view, &g_checked_targets);
    passed = passed && !step_stopped() && check_files_in_use(view, &g_checked_targets, access) &&
             access->held_count == 0;
    passed = passed && !step_stopped() && check_folders_writable(view, &g_checked_targets, access) &&
             access->folder_count == 0;
    passed = passed && !step_stopped();
    g_step_under_way = 0;
    return passed;
}

/* After run_checks refused: the log lists what the first check that
   refused found, one line each saying why, and one box names the first. */
static void report_refusal(HWND dialog, const AccessFindings *access)
{
    if (g_checked_targets.refused_count) {
        for (uint32_t i = 0; i < g_checked_targets.refused_count; i++)
            log_path_line(dialog, refusal_line(g_checked_targets.reasons[i]),
                          g_target_paths[g_checked_targets.refused[i]], 0);
        show_error_s(refusal_text(g_checked_targets.first_refusal), g_target_paths[g_checked_targets.refused[0]]);
    } else if (access->held_count) {
        for (uint32_t i = 0; i < access->held_count; i++)
            log_path_line(dialog, LOG_HELD_FILE, g_target_paths[access->held[i]], 0);
        show_error_s(MSG_FILE_IN_USE, g_target_paths[access->held[0]]);
    } else if (access->folder_count) {
        for (uint32_t i = 0; i < access->folder_count; i++)
            log_path_line(dialog, LOG_UNWRITABLE_FOLDER, access->folders[i], 0);
        show_error_s(MSG_FOLDER_NOT_WRITABLE, access->folders[0]);
    }
}

/* With a sealed payload, checks before the first write (run_checks) with
   the checking status shown, and the running status back once they pass.
   Returns 1 when the run may go on; 0 after report_refusal or the
   out-of-memory box, or with g_close_deferred set when a close stopped
   the checks, nothing shown. */
static int targets_ready(HWND dialog, const ManifestView *view)
{
    if (!g_own_seal)
        return 1;
    set_item_text(dialog, IDC_STATUS, STATUS_CHECKING);
    UpdateWindow(GetDlgItem(dialog, IDC_STATUS));
    AccessFindings access = {};
    int ready = run_checks(view, &access);
    if (ready)
        set_item_text(dialog, IDC_STATUS, STATUS_RUNNING);
    else if (!g_close_deferred)
        report_refusal(dialog, &access);
    release_access(&access);
    return ready;
}

/* PM_START: the running status, an empty log in place of the release
   notes, both buttons disabled, the focus on the action button, each folder
   to be searched for leftovers and probed only once from now on, the
   patcher's own file to be opened only once for all the steps; then, once every
   target is found ready, the first difference step. */
static void start_run(HWND dialog)
{
    HWND action = GetDlgItem(dialog, IDC_ACTION);
    set_item_text(dialog, IDC_STATUS, STATUS_RUNNING);
    SetDlgItemTextW(dialog, IDC_LOG, L"");
    EnableWindow(action, FALSE);
    EnableWindow(GetDlgItem(dialog, IDC_TOGGLE), FALSE);
    SetFocus(action);
    remember_searched_folders();
    remember_made_folders();
    keep_own_exe();
    g_log_pending_length = 0;
    g_status_quiet = g_bar_quiet = 0;
    g_log_shown_at = GetTickCount();
    g_log_show_wait = LOG_SHOW_MS;
    g_run_started = 1;
    const ManifestView view = manifest_view(g_installed_manifest, FILE_NAMES, FILE_NAME_COUNT);
    if (targets_ready(dialog, &view)) {
        PostMessageA(dialog, stage_message(RUN_ORDER[0]), 0, 0);
    } else if (g_close_deferred) {
        /* Asked to close during the check: nothing is written, and the run
           ends here, as a close between two steps ends it. */
        g_close_deferred = 0;
        release_targets(&g_checked_targets);
        SendMessageA(dialog, WM_CLOSE, 0, 0);
    } else {
        g_run_failed = 1;
        g_run_refused = 1;
        PostMessageA(dialog, PM_FINISH, 0, 0);
    }
}

/* Copies the whole text of the log into g_log_copy, a heap block that grows
   by 256 units for as long as the text fills it (a text of exactly size - 1
   characters may have been cut). Returns 1 when the copy is complete; 0,
   with g_log_copy null and no message, when memory runs out. */
static int copy_log(HWND dialog)
{
    int size = LOG_COPY_BLOCK;
    int complete = 0;
    g_log_copy = static_cast<wchar_t *>(heap_alloc(size * sizeof(wchar_t)));
    while (g_log_copy && !complete) {
        int length = static_cast<int>(GetDlgItemTextW(dialog, IDC_LOG, g_log_copy, size));
        /* Check: fewer than size - 1 characters means nothing was cut. */
        if (length < size - 1) {
            complete = 1;
        } else {
            size += LOG_COPY_BLOCK;
            wchar_t *grown = static_cast<wchar_t *>(heap_resize(g_log_copy, size * sizeof(wchar_t)));
            if (!grown)
                heap_free(g_log_copy);
            g_log_copy = grown;
        }
    }
    return complete;
}

/* PM_FINISH: the run marked finished, the searched and made folders forgotten, the patcher's own file closed, the whole log shown, the
   verdict in the status line, the log copied; with a complete copy the right button becomes the
   switch to the release notes; the left button becomes the enabled, focused
   finish button. The progress bar stays where the run left it. */
static void finish_run(HWND dialog)
{
    HWND action = GetDlgItem(dialog, IDC_ACTION);
    g_run_finished = 1;
    release_targets(&g_checked_targets);
    forget_searched_folders();
    forget_made_folders();
    release_own_exe();
    show_log(dialog);
    set_item_text(dialog, IDC_STATUS, g_run_failed ? STATUS_FAILED : STATUS_SUCCEEDED);
    if (copy_log(dialog)) {
        set_item_text(dialog, IDC_TOGGLE, CAPTION_FIXES);
        EnableWindow(GetDlgItem(dialog, IDC_TOGGLE), TRUE);
    }
    set_item_text(dialog, IDC_ACTION, CAPTION_FINISH);
    EnableWindow(action, TRUE);
    SetFocus(action);
}

int run_exit_status()
{
    if (!g_installed_manifest || g_run_refused)
        return EXIT_UNTOUCHED;
    if (!g_run_started)
        return EXIT_FINISHED;
    return g_run_finished && !g_run_failed ? EXIT_FINISHED : EXIT_STOPPED;
}

/* The messages of the run's chain: the stage messages, PM_FINISH, PM_START. */
static void run_chain_message(HWND dialog, UINT message, LPARAM lparam)
{
    if (message == PM_FINISH)
        finish_run(dialog);
    else if (message == PM_START)
        start_run(dialog);
    else
        run_stage(dialog, message, static_cast<uint32_t>(lparam));
}

int handle_run_message(HWND dialog, UINT message, LPARAM lparam)
{
    switch (message) {
    case PM_LOG_APPEND:
        append_to_log(dialog, reinterpret_cast<const wchar_t *>(lparam));
        return 1;
    case PM_LOG_PATCH_FILE:
    case PM_LOG_EXTRACT_FILE:
        announce_file(dialog, reinterpret_cast<const char *>(lparam));
        return 1;
    case PM_LOG_REMOVE_FILE:
        announce_removal(dialog, reinterpret_cast<const char *>(lparam));
        return 1;
    case PM_LOG_KEPT:
        step_bar_quietly(dialog);
        log_append(dialog, LOG_KEPT_MARK);
        return 1;
    case PM_LOG_ABSENT:
        step_bar_quietly(dialog);
        log_append(dialog, LOG_ABSENT_MARK);
        return 1;
    case PM_LOG_LINKED:
        step_bar_quietly(dialog);
        log_append(dialog, LOG_LINKED_MARK);
        return 1;
    case PM_LOG_REGISTRY:
        announce_registry(dialog, reinterpret_cast<const RegistryStep *>(lparam));
        return 1;
    case PM_LOG_ERROR:
        log_append(dialog, LOG_FAILURE_MARK);
        show_log(dialog);
        return 1;
    case PM_LOG_SHOW:
        show_log(dialog);
        return 1;
    case PM_LOG_OK:
        step_bar_quietly(dialog);
        log_append(dialog, LOG_SUCCESS_MARK);
        return 1;
    case PM_RUN_PATCH:
    case PM_RUN_EXTRACT:
    case PM_RUN_REGISTRY:
    case PM_RUN_REMOVE:
    case PM_FINISH:
    case PM_START:
        /* Check: never a step, a verdict or a start inside a step. The
           dialog never has one queued while a step is under way, and its
           yield point leaves them in the queue; only a modal loop inside
           the step (a move of the window, an error box) could hand one
           over, which another program posted. It goes. */
        if (!g_step_under_way)
            run_chain_message(dialog, message, lparam);
        return 1;
    }
    return 0;
}
