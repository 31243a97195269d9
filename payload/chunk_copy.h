#ifndef WYX_PAYLOAD_CHUNK_COPY_H
#define WYX_PAYLOAD_CHUNK_COPY_H

#include <stdint.h>
#include <stdio.h>

#include "payload/chunk_reader.h"

/* Appends the next length bytes of the chunk to out through buffer
   (CHUNK_BLOCK bytes), in blocks of CHUNK_BLOCK and one last block of 1 to
   CHUNK_BLOCK; a block counts only when all of it is read and written.
   Returns 1 when all length bytes have been handed to out (length 0 reads
   and writes nothing). Returns 0 after one error box: the read-failure text
   naming exe_name when a block cannot be read from the chunk, the
   write-failure text naming out_name when it cannot be written; 0 without a
   box when the yield point, called before each block, stops the step
   (payload/step_yield.h). */
int copy_chunk_bytes(ChunkReader *reader, FILE *out, uint32_t length, unsigned char *buffer,
                     const char *exe_name, const char *out_name);

#endif
