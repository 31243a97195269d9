/* The paths of the portable programs (wyxpack, the native tests): UTF-8 is
   the system's own form, so a path is handed over as it is. */

#include "base/wide_path.h"

FILE *open_path(const char *path, const char *mode)
{
    return fopen(path, mode);
}
