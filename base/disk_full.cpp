/* A full disk told as what it is, naming the step's target
   (base/disk_full.h). */
#include "base/disk_full.h"

#include "base/wide_path.h"
#include "messages/catalogue.h"
#include "messages/error_box.h"

const char *g_full_disk_target = nullptr;

int full_disk_told()
{
    return g_full_disk_target && write_failed_full();
}

int show_write_failure(const char *format, const char *name)
{
    if (full_disk_told())
        return show_error_s(MSG_DISK_FULL, g_full_disk_target);
    return show_error_s(format, name);
}
