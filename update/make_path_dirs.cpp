#include "base/wide_path.h"
#include "ui/messages.h"
#include "update/extract_file.h"

/* Where the scan for backslashes begins: after a drive letter, its colon and
   the character behind it (the root's backslash); after two leading
   backslashes; after one; or at the start. */
static char *scan_start(char *path)
{
    if (path[0] && path[1] == ':') {
        int n = 0;
        while (n < 3 && path[n])
            n++;
        return path + n;
    }
    if (path[0] == '\\' && path[1] == '\\')
        return path + 2;
    if (path[0] == '\\')
        return path + 1;
    return path;
}

static char *next_backslash(char *from)
{
    while (*from && *from != '\\')
        from++;
    return *from ? from : nullptr;
}

int make_path_dirs(char *path)
{
    char saved[PATH_BYTES];
    if (!current_folder(saved))
        return show_error_s(MSG_WRITE_FAILED, path);

    char *cut = next_backslash(scan_start(path));

    /* Probe: enter each folder in turn until one cannot be entered. */
    while (cut) {
        *cut = '\0';
        int entered = enter_folder(path);
        *cut = '\\';
        if (!entered)
            break;
        cut = next_backslash(cut + 1);
    }

    /* Create: the first missing folder and every one below it. */
    while (cut) {
        *cut = '\0';
        int made = make_folder(path);
        *cut = '\\';
        if (!made) {
            show_error_s(MSG_WRITE_FAILED, path);
            enter_folder(saved);
            return 0;
        }
        cut = next_backslash(cut + 1);
    }

    if (!enter_folder(saved))
        return show_error_s(MSG_WRITE_FAILED, path);
    return 1;
}
