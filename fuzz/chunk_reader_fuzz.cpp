/* Opens and reads chunks of an arbitrary container.

   Input: one byte of chunk index (0..7), one byte choosing the block sizes
   of the reads, then the container's bytes. The reader must never touch
   memory it does not own, never read outside its own payload, and a stored
   chunk must deliver exactly the bytes before its size word. */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "payload/chunk_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    if (size < 2)
        return 0;
    uint32_t index = data[0] & 7;
    unsigned shape = data[1];
    const unsigned char *file = data + 2;
    size_t file_size = size - 2;

    FILE *stream = fmemopen(const_cast<unsigned char *>(file), file_size, "rb");
    if (!stream)
        return 0;
    ChunkReader *r = chunk_open(stream, index, "fuzz");
    if (r) {
        const int64_t end = (int64_t)r->position + r->remaining;
        const int64_t start = r->position;
        /* Check: the size word the reader ends at lies inside the file. */
        if (end < 0 || (size_t)end + 4 > file_size)
            abort();
        static unsigned char buffer[3 * CHUNK_BLOCK];
        uint32_t block = 1 + (shape * 37u) % (uint32_t)sizeof buffer;
        uint32_t produced = 0;
        for (int reads = 0; reads < 64; reads++) {
            if (chunk_read(buffer, block, 1, r) != 1)
                break;
            /* Check: a stored chunk yields the bytes at its own place. */
            if (!r->compressed_size && memcmp(buffer, file + start + produced, block) != 0)
                abort();
            produced += block;
            /* Check: the reader's position and remaining count stay paired. */
            if ((int64_t)r->position + r->remaining != end)
                abort();
        }
        chunk_close(r);
    }
    fclose(stream);
    return 0;
}
