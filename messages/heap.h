#ifndef WYX_MESSAGES_HEAP_H
#define WYX_MESSAGES_HEAP_H

#include <stddef.h>

/* The run-time library's heap, behind one link-time seam: the floor every
   other stands on takes its memory here, the error boxes too.

   The patcher and the tools link heap.cpp, which is malloc, realloc and free
   as they are. The unit tests link a fault layer with the same three
   functions, which can be told to refuse an allocation, so that every
   out-of-memory path can be taken on purpose. */

/* Returns a new block of size bytes, or null when memory runs out. */
void *heap_alloc(size_t size);

/* Resizes block (which may be null) to size bytes and returns the block, which
   may have moved. Returns null when memory runs out; the old block is then
   still allocated and unchanged. */
void *heap_resize(void *block, size_t size);

/* Releases a block from heap_alloc or heap_resize; null is ignored. */
void heap_free(void *block);

#endif
