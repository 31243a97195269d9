/*
 * Drives a patcher through its dialog by polling for its windows, and gathers what they show in
 * one RunOutcome. start_run hands over the dialog that open_dialog found, await_verdict clears the
 * boxes that come up meanwhile, and close_run reads the final texts and ends the program. A null
 * dialog leaves nothing to drive, so the later steps must then be skipped.
 */
#include "tests/e2e/patcher_run.h"

#include <gtest/gtest.h>

#include "resources/resource_ids.h"
#include "tests/support/expected_texts.h"

namespace {

/* The polls of a run: often enough that a verdict is seen within a
   millisecond, which the kill test times. */
const DWORD POLL_MS = 1;

// Waits until the window is gone, since a box still up at the next poll would be found again and
// recorded twice.
void dismiss_and_wait(HWND box)
{
    dismiss_box(box);
    // The unsigned difference survives a wrap of the tick count: from 0xFFFFFFF0 to 0x10 it gives
    // 32 ms.
    for (DWORD start = GetTickCount(); GetTickCount() - start < WAIT_MS && IsWindow(box);)
        Sleep(POLL_MS);
}

} // namespace

HWND open_dialog(Program *program, RunOutcome *o)
{
    HWND dialog = nullptr, box = nullptr;
    for (DWORD start = GetTickCount(); GetTickCount() - start < WAIT_MS && !box && !dialog;) {
        box = find_box(program->process_id);
        dialog = find_dialog(program->process_id);
        if (!box && !dialog)
            Sleep(POLL_MS);
    }
    // When one poll finds both, the dialog wins and the box stays up, unrecorded here, for
    // await_verdict to find.
    if (box && !dialog) {
        o->boxes.push_back(box_text(box));
        o->boxes_owned_right = box_owner(box) == nullptr;
        dismiss_and_wait(box);
        /* It must end now; a dialog that opens after the box is seen. */
        for (DWORD start = GetTickCount(); GetTickCount() - start < WAIT_MS && !o->dialog;) {
            if (WaitForSingleObject(program->process, POLL_MS) == WAIT_OBJECT_0)
                break;
            o->dialog = find_dialog(program->process_id) != nullptr;
        }
        o->exit_code = wait_exit(program);
        return nullptr;
    }
    o->dialog = dialog != nullptr;
    if (!dialog)
        o->exit_code = wait_exit(program);
    return dialog;
}

HWND start_run(const std::string &patcher, const std::string &folder, Program *program, RunOutcome *o)
{
    *program = Program();
    if (!start_program(patcher, folder, program)) {
        ADD_FAILURE() << "cannot start " << patcher;
        return nullptr;
    }
    return open_dialog(program, o);
}

bool await_verdict(const Program &program, HWND dialog, RunOutcome *o, DWORD limit_ms)
{
    bool finished = false;
    for (DWORD since = GetTickCount(); GetTickCount() - since < limit_ms && !finished;) {
        HWND box = find_box(program.process_id);
        if (box) {
            o->boxes.push_back(box_text(box));
            o->boxes_owned_right = o->boxes_owned_right && box_owner(box) == dialog;
            dismiss_and_wait(box);
            // Each box restarts the limit, so a run with several boxes may last longer than
            // limit_ms in all.
            since = GetTickCount();
        }
        finished = item_text(dialog, IDC_ACTION) == FINISH;
        if (!finished)
            Sleep(POLL_MS);
    }
    return finished;
}

void close_run(Program *program, HWND dialog, RunOutcome *o)
{
    // The texts are read before the click, because the dialog's controls are gone once the program
    // ends.
    o->log = item_text(dialog, IDC_LOG);
    o->status = item_text(dialog, IDC_STATUS);
    click(dialog, IDC_ACTION);
    o->exit_code = wait_exit(program);
}

void press_start_and_finish(Program *program, HWND dialog, RunOutcome *o)
{
    click(dialog, IDC_ACTION);
    await_verdict(*program, dialog, o);
    close_run(program, dialog, o);
}

RunOutcome run_patcher(const std::string &patcher, const std::string &folder)
{
    RunOutcome o;
    Program program;
    HWND dialog = start_run(patcher, folder, &program, &o);
    if (dialog)
        press_start_and_finish(&program, dialog, &o);
    return o;
}
