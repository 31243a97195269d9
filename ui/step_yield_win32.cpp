/* The patcher's yield point (payload/step_yield.h): while a step of the run
   moves its blocks inside its handler, the dialog's thread takes the
   messages that have come in meanwhile, so that the window repaints, moves
   and answers throughout. A close among them stops the step. What the
   step writes goes to the disk in pieces meanwhile: a flush of the whole
   file at its end would hold the window for seconds. */
#include <windows.h>

#include <io.h>

#include "payload/step_yield.h"
#include "ui/patch_dialog.h"

/* The clock is read once in this many calls (a block each), and the queue
   emptied when this many milliseconds have passed since it last was: a
   look at the queue costs a call into the system, a block a few
   microseconds. */
enum { CALLS_PER_CLOCK = 16, MS_BETWEEN_LOOKS = 10 };

/* A flush at a look once the step has written this much since the last:
   some 20 to 40 ms of a disk's writing. */
static const long FLUSH_BYTES = 4L << 20;

/* The run's own messages, PM_LOG_APPEND to PM_START: never taken here, so
   that they wait in the queue for the end of the step, as between steps. */
static const UINT RUN_FIRST = PM_LOG_APPEND;
static const UINT RUN_LAST = PM_START;

static unsigned calls_since_clock = 0;
static DWORD last_look = 0;
static FILE *flushed_stream = nullptr;
static long flushed_at = 0;

/* Brings what the step wrote to stream to the disk once it is FLUSH_BYTES
   more than at the last flush. A stream that is not the last one, or stands
   before its last flush, is a new one. A failed flush leaves the stream's
   error mark, which close_to_disk at the step's end reports
   (base/safe_write.h). */
static void flush_in_pieces(FILE *stream)
{
    long at = stream ? ftell(stream) : -1;
    if (stream != flushed_stream || at < flushed_at) {
        flushed_stream = stream;
        flushed_at = 0;
    }
    /* Check: a position that cannot be had is no reason to flush. */
    if (at >= 0 && at - flushed_at >= FLUSH_BYTES) {
        if (fflush(stream) == 0)
            _commit(_fileno(stream));
        flushed_at = at;
    }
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

int step_yield(FILE *written)
{
    /* Check: outside a step (or once it is told to stop) nothing is taken. */
    if (!step_under_way || close_deferred)
        return !close_deferred;
    if (++calls_since_clock < CALLS_PER_CLOCK)
        return 1;
    calls_since_clock = 0;
    DWORD now = GetTickCount();
    if (now - last_look < MS_BETWEEN_LOOKS)
        return 1;
    /* The messages below the run's and above them, each range until it is
       empty or a close has come. */
    while (!close_deferred && handle_one(0, RUN_FIRST - 1)) {
    }
    while (!close_deferred && handle_one(RUN_LAST + 1, 0xFFFF)) {
    }
    if (!close_deferred)
        flush_in_pieces(written);
    last_look = GetTickCount();
    return !close_deferred;
}

int step_stopped()
{
    return step_under_way && close_deferred;
}
