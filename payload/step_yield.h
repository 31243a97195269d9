#ifndef WYX_PAYLOAD_STEP_YIELD_H
#define WYX_PAYLOAD_STEP_YIELD_H

/* The yield point of a long step: the block loops of a step (chunk copies,
   difference copies, the read-back checks) call step_yield once per block,
   so that a program with a window keeps answering while one step moves
   hundreds of megabytes. Chosen at link time: ui/step_yield_win32.cpp in the
   patcher, which handles the dialog's pending messages there; the default,
   payload/step_yield_none.cpp in this folder's library, goes on at once, for
   every program without a window of its own (the builder, the tests, the
   benchmarks, the native builds). */

/* Called by a block loop before each block. The patcher's does not bring
   a file to the disk in pieces: it commits the whole file at the step's end
   on a thread of its own and answers meanwhile (commit_to_disk,
   base/safe_write.h), which costs the run no time where commits in pieces
   cost it a tenth to a third. Returns 1 to go on; 0 when the step is to
   stop (its window was asked to close meanwhile): the loop then returns its
   failure at once and shows no box, and its callers clean up as after any
   failure (the step's temporary file removed, its target left as it was).
   Once it has returned 0 it returns 0 until the step has ended. */
int step_yield();

/* 1 when step_yield has stopped the step under way: a caller that would
   otherwise report a failed loop says nothing. */
int step_stopped();

#endif
