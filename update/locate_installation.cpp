/* Installation discovery (update/installation.h): the install folder from
   the registry, and every target path built from it. */
#include <windows.h>

#include <string.h>
#include <wchar.h>

#include "base/wide_path.h"
#include "messages/catalogue.h"
#include "messages/compose_text.h"
#include "messages/error_box.h"
#include "messages/heap.h"
#include "messages/utf8.h"
#include "update/installation.h"
#include "update/manifest.h"
#include "update/release.h"

const PatchManifest *g_installed_manifest = nullptr;
const char16_t *g_status_text = u"";
char *g_path_block = nullptr;

/* The found status, put together with the install folder; sized for the
   folder's value, so that it holds the whole text for any folder. Before
   that it holds the value as the registry gives it, UTF-16. */
static char16_t *g_status_buffer = nullptr;

/* The not-installed status, as the dialog shows it. */
namespace {
enum { NOT_INSTALLED_UNITS = 512 };
} // namespace
static char16_t g_not_installed_text[NOT_INSTALLED_UNITS];

namespace {

/* The registry names of the install folder's value as UTF-16; a longer
   one names no key or value that can be found. */
enum { REGISTRY_NAME_UNITS = 512 };

} // namespace

int folder_slot_size(uint32_t value_size, uint32_t *size)
{
    /* Every UTF-16 unit takes at most three bytes of UTF-8; an odd last byte
       holds no unit. */
    uint64_t bytes = (uint64_t)(value_size / 2) * 3;
    /* Check: the slot's size is a 32-bit number, as the value's is. */
    if (bytes > UINT32_MAX)
        return 0;
    *size = (uint32_t)bytes;
    return 1;
}

int path_block_size(uint32_t slot_size, size_t *size)
{
    uint64_t names = 0;
    for (uint32_t i = 0; i < FILE_NAME_COUNT; i++)
        names += 3 * (uint64_t)strlen(FILE_NAMES[i]) + 1;
    /* Below 2^64: a 33-bit count times a 32-bit size, plus the names. */
    uint64_t total = ((uint64_t)FILE_NAME_COUNT + 1) * slot_size + names;
    /* Check: the block must be addressable as one size_t-sized object. */
    if (total > SIZE_MAX)
        return 0;
    *size = (size_t)total;
    return 1;
}

/* The units of the status buffer for a folder slot of slot_size bytes: the
   found status with its "%s" (two characters) replaced by at most
   slot_size - 1 units, and the terminator; at least the units of the value
   of value_size bytes, which it holds first. Returns 0 when its bytes do
   not fit in a size_t. */
static int status_buffer_units(uint32_t slot_size, uint32_t value_size, size_t *units)
{
    uint64_t total = (uint64_t)strlen(STATUS_FOUND) + slot_size;
    uint64_t value_units = (uint64_t)value_size / 2 + 1;
    if (total < value_units)
        total = value_units;
    /* Check: the buffer must be addressable as one size_t-sized object. */
    if (total * sizeof(char16_t) > SIZE_MAX)
        return 0;
    *units = (size_t)total;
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
    g_installed_manifest = nullptr;
    g_status_text = u"";
    for (uint32_t i = 0; i < FILE_NAME_COUNT; i++)
        g_target_paths[i] = nullptr;
    heap_free(g_status_buffer);
    g_status_buffer = nullptr;
    heap_free(g_path_block);
    g_path_block = nullptr;
}

/* Frees what a failed lookup holds; the game counts as not installed. */
static void back_to_not_installed()
{
    release_installation();
    compose_text(g_not_installed_text, NOT_INSTALLED_UNITS, STATUS_NOT_INSTALLED, nullptr, nullptr);
    g_status_text = g_not_installed_text;
}

/* Appends the UTF-8 of the code page 1250 text to, which has room for it
   (three bytes a character at most), and returns the end. */
static char *put_cp1250_as_utf8(char *to, const char *text)
{
    for (const unsigned char *at = (const unsigned char *)text; *at; at++)
        to += utf8_encode(cp1250_unit(*at), (unsigned char *)to);
    return to;
}

/* Points g_target_paths at their slots in the zeroed path block, whose first
   slot_size bytes hold the folder, and writes "folder\name" into each, the
   name as UTF-8. The folder ends within its slot and a name takes at most
   three bytes a character, so each text ends within its own. */
static void lay_out_target_paths(uint32_t slot_size)
{
    char *slot = g_path_block + slot_size;
    size_t folder_length = strlen(g_path_block);
    for (uint32_t i = 0; i < FILE_NAME_COUNT; i++) {
        g_target_paths[i] = slot;
        memcpy(slot, g_path_block, folder_length);
        slot[folder_length] = '\\';
        put_cp1250_as_utf8(slot + folder_length + 1, FILE_NAMES[i]);
        slot += (size_t)slot_size + 3 * strlen(FILE_NAMES[i]) + 1;
    }
}

/* Reads the folder into the path block and the status buffer, both
   allocated here: the wide value into the status buffer, its UTF-8 into the
   folder's slot, then the found status into the status buffer. key is open;
   the caller closes it. Returns 1 with both held (installed so far), 1 with
   neither (not installed), or 0 after a box with neither. */
static int read_install_folder(HKEY key, const wchar_t *value_name)
{
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key, value_name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ)
        return 1;
    /* Check: an empty value names no folder and gives no slot to hold one. */
    if (size < sizeof(wchar_t))
        return 1;

    uint32_t value_size = size;
    uint32_t slot_size = 0;
    size_t block_size = 0;
    size_t buffer_units = 0;
    if (!folder_slot_size(value_size, &slot_size) || !path_block_size(slot_size, &block_size) ||
        !status_buffer_units(slot_size, value_size, &buffer_units))
        return show_error(MSG_OUT_OF_MEMORY);
    g_path_block = (char *)heap_alloc(block_size);
    g_status_buffer = g_path_block ? (char16_t *)heap_alloc(buffer_units * sizeof(char16_t)) : nullptr;
    if (!g_status_buffer) {
        back_to_not_installed();
        return show_error(MSG_OUT_OF_MEMORY);
    }
    memset(g_path_block, 0, block_size);
    memset(g_status_buffer, 0, buffer_units * sizeof(char16_t));

    wchar_t *value = reinterpret_cast<wchar_t *>(g_status_buffer);
    if (RegQueryValueExW(key, value_name, nullptr, &type, (BYTE *)value, &size) != ERROR_SUCCESS || type != REG_SZ) {
        back_to_not_installed();
        return show_error(MSG_REGISTRY_READ_FAILED);
    }
    /* Check: the text must end inside the value; a value stored without its
       terminator is no usable folder text, and neither is one that has no
       UTF-8 form (a lone surrogate). */
    if (!wmemchr(value, L'\0', value_size / 2) || !utf8_path(value, g_path_block, slot_size)) {
        back_to_not_installed();
        return 1;
    }
    compose_text(g_status_buffer, buffer_units, STATUS_FOUND, g_path_block, nullptr);
    g_status_text = g_status_buffer;
    lay_out_target_paths(slot_size);
    return 1;
}

int locate_installation()
{
    back_to_not_installed();

    HKEY key = nullptr;
    wchar_t key_name[REGISTRY_NAME_UNITS];
    wchar_t value_name[REGISTRY_NAME_UNITS];
    if (!wide_of_cp1250(INSTALL_KEY, key_name, REGISTRY_NAME_UNITS) ||
        !wide_of_cp1250(INSTALL_VALUE, value_name, REGISTRY_NAME_UNITS))
        return 1;
    /* No KEY_WOW64_64KEY: the key is read in the default view of a 32-bit
       program, on 64-bit Windows the 32-bit view, where the game's 32-bit
       installer wrote. */
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key_name, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return 1;
    int ok = read_install_folder(key, value_name);
    RegCloseKey(key);
    if (!ok || !g_path_block)
        return ok;

    if (!is_absolute_folder(g_path_block) || !enter_folder(g_path_block)) {
        show_error_s(MSG_FOLDER_NOT_FOUND, g_path_block);
        back_to_not_installed();
        return 0;
    }
    g_installed_manifest = &SHIPPED_MANIFEST;
    return 1;
}
