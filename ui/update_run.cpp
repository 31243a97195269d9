#include <windows.h>
#include <commctrl.h>

#include <stdio.h>
#include <string.h>

#include "base/heap.h"
#include "payload/diff_patch.h"
#include "resources/resource_ids.h"
#include "ui/messages.h"
#include "ui/patch_dialog.h"
#include "update/extract_file.h"
#include "update/installation.h"
#include "update/manifest_view.h"
#include "update/own_seal.h"
#include "update/registry_step.h"

int run_started = 0;
int run_failed = 0;
char *log_copy = nullptr;
int step_under_way = 0;
int close_deferred = 0;

/* The log copy grows by this much until the whole text fits. */
static const int LOG_COPY_BLOCK = 256;

/* Size of the announcement line that holds every ordinary path; a longer
   path gets a block of its own size. */
enum { LINE_BUFFER_SIZE = 1024 };

static void log_append(HWND dialog, const char *text)
{
    SendMessageA(dialog, PM_LOG_APPEND, 0, reinterpret_cast<LPARAM>(text));
}

/* PM_LOG_APPEND: puts an empty caret after the end of the log (a start of
   -2, taken as unsigned, lies beyond any length and is clamped to the end;
   -1 would only drop the selection) and replaces it by text, without undo
   and without adding a line break. */
static void append_to_log(HWND dialog, const char *text)
{
    HWND log = GetDlgItem(dialog, IDC_LOG);
    SendMessageA(log, EM_SETSEL, static_cast<WPARAM>(-2), static_cast<LPARAM>(-2));
    SendMessageA(log, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(text));
}

/* PM_LOG_PATCH_FILE and PM_LOG_EXTRACT_FILE: appends "Uaktualnianie pliku
   "target"..." to the log, without a line end, and shows it as the status.
   The line is sized to fit any path: a 1024-byte buffer for the usual ones,
   a heap block of the exact size for longer ones. Should that block not be
   had, the line is cut at the buffer's end rather than given up. */
static void announce_file(HWND dialog, const char *target)
{
    char buffer[LINE_BUFFER_SIZE];
    char *line = buffer;
    /* The format's "%s" (two characters) gives way to the path. */
    size_t size = strlen(TEXT_FILE_STEP) - 2 + strlen(target) + 1;
    /* Check: a line longer than the buffer gets a block of its own. */
    if (size > sizeof buffer) {
        line = static_cast<char *>(heap_alloc(size));
        if (!line) {
            line = buffer;
            size = sizeof buffer;
        }
    }
    snprintf(line, size, TEXT_FILE_STEP, target);
    log_append(dialog, line);
    SetDlgItemTextA(dialog, IDC_STATUS, line);
    if (line != buffer)
        heap_free(line);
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
    log_append(dialog, LOG_KEY_TAIL);
    SetDlgItemTextA(dialog, IDC_STATUS, STATUS_REGISTRY_STEP);
}

/* The private message that runs each stage of RUN_ORDER. */
static UINT stage_message(RunStage stage)
{
    if (stage == STAGE_DIFF)
        return PM_RUN_PATCH;
    if (stage == STAGE_EXTRACT)
        return PM_RUN_EXTRACT;
    return PM_RUN_REGISTRY;
}

/* The stage that message runs. */
static RunStage message_stage(UINT message)
{
    if (message == PM_RUN_PATCH)
        return STAGE_DIFF;
    if (message == PM_RUN_EXTRACT)
        return STAGE_EXTRACT;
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
   (its failure already reported in its own box). */
static int perform_step(HWND dialog, const ManifestView *view, RunStage stage, uint32_t index)
{
    if (stage == STAGE_REGISTRY) {
        const RegistryStep *step = &view->tables->registry_steps[index];
        SendMessageA(dialog, PM_LOG_REGISTRY, 0, reinterpret_cast<LPARAM>(step));
        return set_registry_value(step);
    }
    /* With a sealed payload every file step checks what it reads and writes. */
    RunStep step = stage_file_step(view, stage, index);
    StepCheck check;
    const StepCheck *checks = own_step_check(view, &step, &check);
    char *target = target_paths[step.file->target_index];
    if (stage == STAGE_DIFF) {
        SendMessageA(dialog, PM_LOG_PATCH_FILE, 0, reinterpret_cast<LPARAM>(target));
        return patch_file(target, step.file->chunk_index, checks);
    }
    SendMessageA(dialog, PM_LOG_EXTRACT_FILE, 0, reinterpret_cast<LPARAM>(target));
    return extract_file(target, step.file->chunk_index, checks);
}

/* Performs the step with step_under_way set: meanwhile its yield point
   (payload/step_yield.h) lets the dialog's messages through, and a close
   waits for the step to unwind. Returns the step's result. */
static int perform_yielding_step(HWND dialog, const ManifestView *view, RunStage stage, uint32_t index)
{
    step_under_way = 1;
    int done = perform_step(dialog, view, stage, index);
    step_under_way = 0;
    return done;
}

/* PM_RUN_PATCH, PM_RUN_EXTRACT, PM_RUN_REGISTRY with step index: at the
   stage's count, posts the next stage's message with index 0 (PM_FINISH
   after the registry stage). Otherwise performs the step; on success logs
   the success mark, steps the bar and posts the same message with index + 1;
   on failure sets run_failed, logs the failure mark and posts PM_FINISH;
   after a close asked for during the step, closes the dialog instead.
   This dialog posts the indices 0, 1, ... up to the count and no further;
   an index past the count, which only another program could post, ends the
   stage too instead of reading past the table. */
static void run_stage(HWND dialog, UINT message, uint32_t index)
{
    const ManifestView view = manifest_view(installed_manifest, FILE_NAMES, FILE_NAME_COUNT);
    RunStage stage = message_stage(message);
    /* Check: the stage is done at its count. */
    if (index >= view.stage_steps[stage]) {
        PostMessageA(dialog, next_stage(message), 0, 0);
    } else if (perform_yielding_step(dialog, &view, stage, index) && !close_deferred) {
        SendMessageA(dialog, PM_LOG_OK, 0, 0);
        PostMessageA(dialog, message, 0, static_cast<LPARAM>(index + 1));
    } else if (close_deferred) {
        /* Asked to close during the step: now that it has unwound (its
           temporary file gone, its target old, or new if it got that far),
           the run ends here, as a close between two steps ends it. */
        close_deferred = 0;
        SendMessageA(dialog, WM_CLOSE, 0, 0);
    } else {
        run_failed = 1;
        SendMessageA(dialog, PM_LOG_ERROR, 0, 0);
        PostMessageA(dialog, PM_FINISH, 0, 0);
    }
}

/* PM_START: the running status, an empty log in place of the release
   notes, both buttons disabled, the focus on the action button; then the
   first difference step. */
static void start_run(HWND dialog)
{
    HWND action = GetDlgItem(dialog, IDC_ACTION);
    SetDlgItemTextA(dialog, IDC_STATUS, STATUS_RUNNING);
    SetDlgItemTextA(dialog, IDC_LOG, "");
    EnableWindow(action, FALSE);
    EnableWindow(GetDlgItem(dialog, IDC_TOGGLE), FALSE);
    SetFocus(action);
    run_started = 1;
    PostMessageA(dialog, stage_message(RUN_ORDER[0]), 0, 0);
}

/* Copies the whole text of the log into log_copy, a heap block that grows by
   256 bytes for as long as the text fills it (a text of exactly size - 1
   characters may have been cut). Returns 1 when the copy is complete; 0,
   with log_copy null and no message, when memory runs out. */
static int copy_log(HWND dialog)
{
    int size = LOG_COPY_BLOCK;
    int complete = 0;
    log_copy = static_cast<char *>(heap_alloc(size));
    while (log_copy && !complete) {
        int length = static_cast<int>(GetDlgItemTextA(dialog, IDC_LOG, log_copy, size));
        /* Check: fewer than size - 1 characters means nothing was cut. */
        if (length < size - 1) {
            complete = 1;
        } else {
            size += LOG_COPY_BLOCK;
            char *grown = static_cast<char *>(heap_resize(log_copy, size));
            if (!grown)
                heap_free(log_copy);
            log_copy = grown;
        }
    }
    return complete;
}

/* PM_FINISH: the verdict in the status line, the log copied; with a
   complete copy the right button becomes the switch to the release notes;
   the left button becomes the enabled, focused finish button. The progress
   bar stays where the run left it. */
static void finish_run(HWND dialog)
{
    HWND action = GetDlgItem(dialog, IDC_ACTION);
    SetDlgItemTextA(dialog, IDC_STATUS, run_failed ? STATUS_FAILED : STATUS_SUCCEEDED);
    if (copy_log(dialog)) {
        SetDlgItemTextA(dialog, IDC_TOGGLE, CAPTION_FIXES);
        EnableWindow(GetDlgItem(dialog, IDC_TOGGLE), TRUE);
    }
    SetDlgItemTextA(dialog, IDC_ACTION, CAPTION_FINISH);
    EnableWindow(action, TRUE);
    SetFocus(action);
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
        append_to_log(dialog, reinterpret_cast<const char *>(lparam));
        return 1;
    case PM_LOG_PATCH_FILE:
    case PM_LOG_EXTRACT_FILE:
        announce_file(dialog, reinterpret_cast<const char *>(lparam));
        return 1;
    case PM_LOG_REGISTRY:
        announce_registry(dialog, reinterpret_cast<const RegistryStep *>(lparam));
        return 1;
    case PM_LOG_ERROR:
        log_append(dialog, LOG_FAILURE_MARK);
        return 1;
    case PM_LOG_OK:
        log_append(dialog, LOG_SUCCESS_MARK);
        SendDlgItemMessageA(dialog, IDC_PROGRESS, PBM_STEPIT, 0, 0);
        return 1;
    case PM_RUN_PATCH:
    case PM_RUN_EXTRACT:
    case PM_RUN_REGISTRY:
    case PM_FINISH:
    case PM_START:
        /* Check: never a step, a verdict or a start inside a step. The
           dialog never has one queued while a step is under way, and its
           yield point leaves them in the queue; only a modal loop inside
           the step (a move of the window, an error box) could hand one
           over, which another program posted. It goes. */
        if (!step_under_way)
            run_chain_message(dialog, message, lparam);
        return 1;
    }
    return 0;
}
