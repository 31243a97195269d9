/* A whole file's size and sum, read as the patcher reads them
   (payload/path_sum.h). */
#include "payload/path_sum.h"

#include <errno.h>
#include <stdio.h>

#include "base/wide_path.h"
#include "payload/chunk_reader.h"

/* Why open_path just failed to open a file for reading. */
static PathSum open_failure()
{
    if (errno == ENOENT)
        return PATH_SUM_ABSENT;
    return open_failed_held() ? PATH_SUM_HELD : PATH_SUM_NOT_OPENED;
}

PathSum path_sum(const char *path, SealSum *sum)
{
    unsigned char buffer[CHUNK_BLOCK];
    FILE *file = open_path(path, "rb");
    if (!file)
        return open_failure();
    int read = stream_sum(file, buffer, sum);
    fclose(file);
    return read ? PATH_SUM_READ : PATH_SUM_UNREADABLE;
}

PathSum path_size(const char *path, uint64_t *size)
{
    FILE *file = open_path(path, "rb");
    if (!file)
        return open_failure();
    int known = stream_size(file, size);
    fclose(file);
    return known ? PATH_SUM_READ : PATH_SUM_UNREADABLE;
}
