/* The patcher's yield point (payload/step_yield.h) and its commit to the
   disk (base/safe_write.h): while a step of the run moves its blocks inside
   its handler, the dialog's thread takes the messages that have come in
   meanwhile, so that the window repaints, moves and answers throughout, and
   shows the run's progress when it is due. A close among them stops the
   step. The step's file goes to the disk in one commit at its end, made on
   a thread of its own while the dialog's thread goes on taking messages:
   the commit of a whole large file takes seconds, and commits in pieces
   during the step made the whole run slower by a tenth to a third. */
#include <windows.h>

#include <io.h>
#include <stdint.h>

#include "base/safe_write.h"
#include "messages/error_box.h"
#include "payload/step_yield.h"
#include "ui/patch_dialog.h"
#include "ui/update_run.h"

namespace {

/* The clock is read once in this many calls (a block each, or a file in
   the checks before the first write, where one call can cost a
   millisecond), and the queue emptied when this many milliseconds have
   passed since it last was: a look at the queue costs a call into the
   system, a block a few microseconds, a reading of the clock a tenth of
   one. A caller that waits for the window's answers each time (one that
   asks for a control's text, then sends it a message) waits for several
   looks in a row, so the looks come often. While a commit runs the queue is
   looked at as often. */
enum { CALLS_PER_CLOCK = 4, MS_BETWEEN_LOOKS = 5 };

} // namespace

/* The run's own messages, PM_LOG_APPEND to PM_START: never taken here, so
   that they wait in the queue for the end of the step, as between steps. */
static const UINT RUN_FIRST = PM_LOG_APPEND;
static const UINT RUN_LAST = PM_START;

static unsigned g_calls_since_clock = 0;
static uint64_t g_last_look = 0;
/* The performance counter's counts in a millisecond; -1 until asked, 0
   without a counter. */
static LONGLONG g_counts_per_ms = -1;

/* Milliseconds of the performance counter (GetTickCount's where there is
   none). Not GetTickCount first: under Wine its count can stand still for
   20 ms at a time in a loop that makes no system calls, and on a loaded
   machine the looks of the check before the first write then came up to
   120 ms apart. */
static uint64_t clock_ms(void)
{
    if (g_counts_per_ms < 0) {
        LARGE_INTEGER frequency;
        g_counts_per_ms = QueryPerformanceFrequency(&frequency) ? frequency.QuadPart / 1000 : 0;
    }
    LARGE_INTEGER counter;
    /* Check: a counter of at least 1 kHz, which every system since Windows
       XP has. */
    if (g_counts_per_ms > 0 && QueryPerformanceCounter(&counter))
        return static_cast<uint64_t>(counter.QuadPart / g_counts_per_ms);
    return GetTickCount();
}

/* Takes and handles, as the message loop would, one message of the queue
   between first and last. Returns 0 when there is none. A quit message is
   put back for the loop, which ends on it after the step. */
static int handle_one(UINT first, UINT last)
{
    MSG message;
    if (!PeekMessageW(&message, nullptr, first, last, PM_REMOVE))
        return 0;
    if (message.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(message.wParam));
        return 0;
    }
    handle_queued_message(&message);
    return 1;
}

/* Handles the messages below the run's and above them, each range until it
   is empty or a close has come, then shows the run's progress if it is
   due. */
static void take_messages(void)
{
    while (!g_close_deferred && handle_one(0, RUN_FIRST - 1)) {
    }
    while (!g_close_deferred && handle_one(RUN_LAST + 1, 0xFFFF)) {
    }
    if (!g_close_deferred && g_main_window)
        show_progress_when_due(static_cast<HWND>(g_main_window));
}

int step_yield()
{
    /* Check: outside a step (or once it is told to stop) nothing is taken. */
    if (!g_step_under_way || g_close_deferred)
        return !g_close_deferred;
    if (++g_calls_since_clock < CALLS_PER_CLOCK)
        return 1;
    g_calls_since_clock = 0;
    uint64_t now = clock_ms();
    if (now - g_last_look < MS_BETWEEN_LOOKS)
        return 1;
    take_messages();
    g_last_look = clock_ms();
    return !g_close_deferred;
}

int step_stopped()
{
    return g_step_under_way && g_close_deferred;
}

namespace {

/* A commit handed to its thread: the descriptor, and what _commit gave. */
struct Commit {
    int descriptor;
    int result;
};

} // namespace

static DWORD WINAPI commit_thread(void *parameter)
{
    Commit *commit = static_cast<Commit *>(parameter);
    commit->result = _commit(commit->descriptor);
    return 0;
}

int commit_to_disk(int descriptor)
{
    Commit commit = {descriptor, -1};
    /* Check: outside a step nothing is taken; a thread that cannot be had
       leaves the commit to this one. */
    HANDLE thread = g_step_under_way ? CreateThread(nullptr, 0, commit_thread, &commit, 0, nullptr) : nullptr;
    if (!thread)
        return _commit(descriptor) == 0;
    /* The queue is looked at every MS_BETWEEN_LOOKS, as during the step's
       blocks; the stream is not touched until the thread has ended. A close
       that comes meanwhile waits for the commit too: the step stops at its
       next yield point, or ends, as after any block. */
    DWORD woken;
    while ((woken = WaitForSingleObject(thread, MS_BETWEEN_LOOKS)) == WAIT_TIMEOUT)
        take_messages();
    /* Check: a wait the system refuses becomes a wait without looks. */
    if (woken != WAIT_OBJECT_0)
        WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    g_last_look = clock_ms();
    return commit.result == 0;
}
