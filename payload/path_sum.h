#ifndef WYX_PAYLOAD_PATH_SUM_H
#define WYX_PAYLOAD_PATH_SUM_H

#include <stdint.h>

#include "payload/seal.h"

/* A file's size and content sum as the patcher reads them, before it
   writes anything: the check before the first write and the removal
   steps read through here, and so does wyxpack when it tells what the
   patcher would do with an installation. */

/* What reading a whole file gave. */
enum PathSum {
    PATH_SUM_READ,       /* *sum holds its size and CRC-32 */
    PATH_SUM_ABSENT,     /* it is not there: no such file (errno ENOENT),
                            or a folder on its path is missing */
    PATH_SUM_NOT_OPENED, /* it is there but cannot be opened for reading
                            (a folder, no access) */
    PATH_SUM_HELD,       /* it is there but another program holds it: it
                            cannot be opened for reading */
    PATH_SUM_UNREADABLE  /* opened, but it cannot be read whole, or it
                            reaches 2 GiB */
};

/* Reads the file path whole and gives the size and CRC-32 of its content.
   Shows nothing. */
PathSum path_sum(const char *path, SealSum *sum);

/* Opens the file path and gives its size, all 64 bits of it, reading none
   of its bytes: PATH_SUM_READ with *size set, else why it cannot be had as
   path_sum tells it (PATH_SUM_UNREADABLE: opened, but its size cannot be
   had). Shows nothing. */
PathSum path_size(const char *path, uint64_t *size);

#endif
