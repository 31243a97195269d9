/*
 * Reads from the environment what kind of run this is and which drive it offers.
 */
#include "tests/support/missing_part.h"

#include <stdlib.h>
#include <string.h>

#include "tests/support/scratch.h"

bool ci_run()
{
    const char *ci = getenv("CI");
    return ci && strcmp(ci, "true") == 0;
}

std::string small_drive()
{
    const char *drive = getenv("WYX_SMALL_DRIVE");
    // The backslash makes "S:" the drive's root; alone it would mean the current folder there.
    if (!drive || !*drive || !is_folder(std::string(drive) + "\\"))
        return "";
    return drive;
}
