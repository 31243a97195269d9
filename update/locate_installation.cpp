#include <windows.h>

#include <direct.h>
#include <stdio.h>
#include <string.h>

#include "base/heap.h"
#include "ui/messages.h"
#include "update/installation.h"
#include "update/manifest.h"
#include "update/release.h"

const PatchManifest *installed_manifest = nullptr;
const char *status_text = "";
char *path_block = nullptr;

/* The found status, formatted with the install folder; sized for the
   folder's value, so that it holds the whole text for any folder. */
static char *status_buffer = nullptr;

int path_block_size(uint32_t value_size, size_t *size)
{
    uint64_t names = 0;
    for (uint32_t i = 0; i < FILE_NAME_COUNT; i++)
        names += strlen(FILE_NAMES[i]) + 1;
    /* Below 2^64: a 33-bit count times a 32-bit size, plus the names. */
    uint64_t total = ((uint64_t)FILE_NAME_COUNT + 1) * value_size + names;
    /* Check: the block must be addressable as one size_t-sized object. */
    if (total > SIZE_MAX)
        return 0;
    *size = (size_t)total;
    return 1;
}

/* The size of the status buffer for a folder value of value_size bytes:
   the found status with its "%s" (two characters) replaced by at most
   value_size - 1 characters, and the terminator. Returns 0 when it does not
   fit in a size_t. */
static int status_buffer_size(uint32_t value_size, size_t *size)
{
    uint64_t total = (uint64_t)strlen(STATUS_FOUND) + value_size;
    /* Check: the buffer must be addressable as one size_t-sized object. */
    if (total > SIZE_MAX)
        return 0;
    *size = (size_t)total;
    return 1;
}

static int is_separator(char c)
{
    return c == '\\' || c == '/';
}

/* A folder that does not depend on the current directory or drive: "X:\..."
   or a server path "\\server\...". */
static int is_absolute_folder(const char *folder)
{
    int drive = ((folder[0] >= 'A' && folder[0] <= 'Z') || (folder[0] >= 'a' && folder[0] <= 'z'))
                && folder[1] == ':' && is_separator(folder[2]);
    int server = is_separator(folder[0]) && is_separator(folder[1]);
    return drive || server;
}

void release_installation()
{
    installed_manifest = nullptr;
    status_text = "";
    for (uint32_t i = 0; i < FILE_NAME_COUNT; i++)
        target_paths[i] = nullptr;
    heap_free(status_buffer);
    status_buffer = nullptr;
    heap_free(path_block);
    path_block = nullptr;
}

/* Frees what a failed lookup holds; the game counts as not installed. */
static void back_to_not_installed()
{
    release_installation();
    status_text = STATUS_NOT_INSTALLED;
}

/* Points target_paths at their slots in the zeroed path block, whose first
   value_size bytes hold the folder, and writes "folder\name" into each. The
   folder ends within its slot, so each text ends within its own. */
static void lay_out_target_paths(uint32_t value_size)
{
    char *slot = path_block + value_size;
    for (uint32_t i = 0; i < FILE_NAME_COUNT; i++) {
        size_t slot_size = (size_t)value_size + strlen(FILE_NAMES[i]) + 1;
        target_paths[i] = slot;
        snprintf(slot, slot_size, "%s\\%s", path_block, FILE_NAMES[i]);
        slot += slot_size;
    }
}

/* Reads the folder into the path block and the status buffer, both
   allocated here. key is open; the caller closes it. Returns 1 with both
   held (installed so far), 1 with neither (not installed), or 0 after a box
   with neither. */
static int read_install_folder(HKEY key)
{
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExA(key, INSTALL_VALUE, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ)
        return 1;
    /* Check: an empty value names no folder and gives no slot to hold one. */
    if (size == 0)
        return 1;

    uint32_t value_size = size;
    size_t block_size = 0;
    size_t buffer_size = 0;
    if (!path_block_size(value_size, &block_size) || !status_buffer_size(value_size, &buffer_size))
        return show_error(MSG_OUT_OF_MEMORY);
    path_block = (char *)heap_alloc(block_size);
    status_buffer = path_block ? (char *)heap_alloc(buffer_size) : nullptr;
    if (!status_buffer) {
        back_to_not_installed();
        return show_error(MSG_OUT_OF_MEMORY);
    }
    memset(path_block, 0, block_size);

    if (RegQueryValueExA(key, INSTALL_VALUE, nullptr, &type, (BYTE *)path_block, &size) != ERROR_SUCCESS
        || type != REG_SZ) {
        back_to_not_installed();
        return show_error(MSG_REGISTRY_READ_FAILED);
    }
    /* Check: the text must end inside the folder's slot; a value stored
       without its terminator is no usable folder text. */
    if (!memchr(path_block, '\0', value_size)) {
        back_to_not_installed();
        return 1;
    }
    snprintf(status_buffer, buffer_size, STATUS_FOUND, path_block);
    status_text = status_buffer;
    lay_out_target_paths(value_size);
    return 1;
}

int locate_installation()
{
    back_to_not_installed();

    HKEY key = nullptr;
    /* No KEY_WOW64_64KEY: the key is read in the default view of a 32-bit
       program, on 64-bit Windows the 32-bit view, where the game's 32-bit
       installer wrote. */
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, INSTALL_KEY, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return 1;
    int ok = read_install_folder(key);
    RegCloseKey(key);
    if (!ok || !path_block)
        return ok;

    if (!is_absolute_folder(path_block) || _chdir(path_block) != 0) {
        show_error_s(MSG_FOLDER_NOT_FOUND, path_block);
        back_to_not_installed();
        return 0;
    }
    installed_manifest = &SHIPPED_MANIFEST;
    return 1;
}
