#ifndef WYX_TESTS_FAULT_HEAP_H
#define WYX_TESTS_FAULT_HEAP_H

/* The unit tests' heap: malloc, realloc and free, with a fault to arm and a
   count of the blocks still held. */

/* Lets skip allocations succeed, then fails the next one (once). */
void heap_fail_after(unsigned skip);

/* Disarms a fault that has not fired yet. */
void heap_disarm();

/* Blocks taken through the heap seam and not yet freed. */
long heap_live_blocks();

#endif
