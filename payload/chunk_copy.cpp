/* A chunk's bytes copied to a file block by block (payload/chunk_copy.h). */
#include "payload/chunk_copy.h"

#include "base/disk_full.h"
#include "messages/catalogue.h"
#include "messages/error_box.h"
#include "payload/step_yield.h"

int copy_chunk_bytes(ChunkReader *reader, FILE *out, uint32_t length, unsigned char *buffer,
                     const char *exe_name, const char *out_name)
{
    while (length) {
        /* A window asked to close meanwhile ends the step here, silently. */
        if (!step_yield())
            return 0;
        uint32_t block = length < CHUNK_BLOCK ? length : CHUNK_BLOCK;
        if (chunk_read(buffer, block, 1, reader) != 1)
            return show_error_s(MSG_READ_FAILED, exe_name);
        if (fwrite(buffer, block, 1, out) != 1)
            return show_write_failure(MSG_WRITE_FAILED, out_name);
        length -= block;
    }
    return 1;
}
