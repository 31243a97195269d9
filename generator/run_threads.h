/* run_threads.h -- one piece of work run on several threads at once, the
   calling thread among them: how the generator (its index, searches,
   parses and measures) and the builder's compressor spread their jobs. */
#ifndef WYX_GENERATOR_RUN_THREADS_H
#define WYX_GENERATOR_RUN_THREADS_H

#include <functional>

/* Calls work once on each of count threads: count - 1 threads started
   here (std::thread) and the calling thread, which calls it last; returns
   once every call has returned (each started thread joined). A count below
   2 calls work once, in the calling thread, and starts none.
   work is meant to take its jobs itself, from a counter all its calls
   share (std::atomic), until none is left, and to write each job's result
   to that job's own place: then what is done, and every result, is the
   same whatever the count and the threads' timing, and the callers choose
   count only for speed and memory.
   A thread that cannot be started (the system gives no more) ends the
   process: std::thread reports it by an exception, which this program,
   built without exceptions, never catches (std::terminate). */
void run_threads(int count, const std::function<void()> &work);

#endif
