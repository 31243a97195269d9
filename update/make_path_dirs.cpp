/* The folders on a target's path, made where missing and remembered
   during a run (update/make_path_dirs.h). */
#include "update/make_path_dirs.h"

#include <stddef.h>
#include <string.h>

#include "base/wide_path.h"
#include "messages/catalogue.h"
#include "messages/error_box.h"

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

/* The folders make_path_dirs has found or made whole since
   remember_made_folders, each without its final backslash, the newest at
   g_made_next - 1 (a ring of fixed size: no memory is asked for). */
static char g_made_folders[MADE_FOLDERS_KEPT][PATH_BYTES];
static size_t g_made_count = 0, g_made_next = 0;
static int g_remembering = 0;

void remember_made_folders(void)
{
    g_made_count = g_made_next = 0;
    g_remembering = 1;
}

void forget_made_folders(void)
{
    g_made_count = g_made_next = 0;
    g_remembering = 0;
}

/* The length of path's folder: the text before its last backslash (0 for
   none). */
static size_t folder_length(const char *path)
{
    size_t length = 0;
    for (size_t i = 0; path[i]; i++)
        if (path[i] == '\\')
            length = i;
    return length;
}

/* Whether the folder of path, length bytes, is remembered (newest first). */
static int folder_made(const char *path, size_t length)
{
    for (size_t k = 0; k < g_made_count; k++) {
        const char *folder = g_made_folders[(g_made_next + MADE_FOLDERS_KEPT - 1 - k) % MADE_FOLDERS_KEPT];
        if (strncmp(folder, path, length) == 0 && folder[length] == '\0')
            return 1;
    }
    return 0;
}

/* Remembers the folder of path, length bytes, in place of the oldest. */
static void keep_made(const char *path, size_t length)
{
    /* Check: a folder and its terminator fit in a slot. */
    if (length >= PATH_BYTES)
        return;
    memcpy(g_made_folders[g_made_next], path, length);
    g_made_folders[g_made_next][length] = '\0';
    g_made_next = (g_made_next + 1) % MADE_FOLDERS_KEPT;
    if (g_made_count < MADE_FOLDERS_KEPT)
        g_made_count++;
}

int make_path_dirs(char *path)
{
    size_t length = folder_length(path);
    if (g_remembering && length && folder_made(path, length))
        return 1;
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
    if (g_remembering && length)
        keep_made(path, length);
    return 1;
}
