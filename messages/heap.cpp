/* The heap seam as the patcher and the tools link it: malloc, realloc and
   free as they are (messages/heap.h). */
#include "messages/heap.h"

#include <stdlib.h>

void *heap_alloc(size_t size)
{
    return malloc(size);
}

void *heap_resize(void *block, size_t size)
{
    return realloc(block, size);
}

void heap_free(void *block)
{
    free(block);
}
