#ifndef WYX_BUILDER_PACK_INPUT_H
#define WYX_BUILDER_PACK_INPUT_H

/* The input files of wyxpack's commands opened and sized, with what is no
   regular file refused in one line naming it (pack_report.h). */

#include <stdint.h>
#include <stdio.h>

/* Opens path for reading and gives its size, the stream at its start.
   Returns null after a message: a folder, a device, FIFO or socket (read, it
   would give no file's bytes), a file that cannot be opened or read, one of
   2 GiB or more (PACK_BAD_INPUT, or PACK_IO_FAILED for a failed read). */
FILE *input_open(const char *path, uint32_t *size);

/* input_open's checks without keeping the file open: nonzero with its size
   in *size; 0 after the message. */
int input_size(const char *path, uint32_t *size);

#endif
