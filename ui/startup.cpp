#include <windows.h>

#include <direct.h>
#include <stdio.h>

#include "update/extract_file.h"
#include "update/manifest.h"

/* Until the dialog and the installation lookup exist, the patcher updates the
   installation in the current directory at once: every extraction step of
   the manifest, in order, stopping at the first failure. */
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    char folder[MAX_PATH];
    if (!_getcwd(folder, MAX_PATH))
        return 0;
    for (uint32_t i = 0; i < SHIPPED_MANIFEST.extract_count; i++) {
        const FileStep *step = &SHIPPED_MANIFEST.extract_steps[i];
        char target[2 * MAX_PATH];
        snprintf(target, sizeof target, "%s\\%s", folder, FILE_NAMES[step->target_index]);
        if (!extract_file(target, step->chunk_index))
            break;
    }
    return 0;
}
