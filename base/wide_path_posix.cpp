/* The paths of the portable programs (wyxpack, the native tests): UTF-8 is
   the system's own form, so a path is handed over as it is. */

#include "base/wide_path.h"

#include <errno.h>

#include <sys/stat.h>

FILE *open_path(const char *path, const char *mode)
{
    return fopen(path, mode);
}

/* No file here is held against reading. */
int open_failed_held()
{
    return 0;
}

int write_failed_full()
{
    return errno == ENOSPC;
}

void clear_write_failure()
{
    errno = 0;
}

/* Nor against replacement or deletion. */
int path_in_use(const char *)
{
    return 0;
}

int stream_size(FILE *stream, uint64_t *size)
{
    struct stat status;
    if (fstat(fileno(stream), &status) != 0 || status.st_size < 0)
        return 0;
    *size = static_cast<uint64_t>(status.st_size);
    return 1;
}
