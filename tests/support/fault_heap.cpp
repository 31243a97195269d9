/*
 * Wraps malloc, realloc and free so that heap_alloc and heap_resize draw on one countdown to a
 * single refusal and share one count of held blocks with heap_free.
 */
#include "tests/support/fault_heap.h"

#include <stdlib.h>

#include "messages/heap.h"

static long armed = -1; /* allocations to let through before failing; -1: none */
static long live = 0;

static int refuse()
{
    if (armed < 0)
        return 0;
    // With skip 2, two calls pass (2, 1), the third finds 0 and fails, and the decrement to -1
    // disarms the fault.
    if (armed-- == 0)
        return 1;
    return 0;
}

void *heap_alloc(size_t size)
{
    if (refuse())
        return nullptr;
    void *block = malloc(size ? size : 1);
    if (block)
        live++;
    return block;
}

void *heap_resize(void *block, size_t size)
{
    // A refusal comes before realloc, so the old block stays valid and held.
    if (refuse())
        return nullptr;
    // Size 0 becomes 1, since realloc to 0 may free the block and return null, which would read as
    // a failure.
    void *moved = realloc(block, size ? size : 1);
    if (moved && !block)
        live++;
    return moved;
}

void heap_free(void *block)
{
    if (block)
        live--;
    free(block);
}

void heap_fail_after(unsigned skip)
{
    armed = (long)skip;
}

void heap_disarm()
{
    armed = -1;
}

long heap_live_blocks()
{
    return live;
}
