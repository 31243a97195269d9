/* One removal step under Windows: the file and the folders it leaves empty
   (update/removal.h). */
#include "update/removal.h"

#include <windows.h>

#include <string.h>

#include "base/safe_write.h"
#include "base/wide_path.h"
#include "messages/catalogue.h"
#include "messages/error_box.h"

/* Removes, deepest first, each folder of name (a path below the install
   folder that ends target) that is empty, cutting target in place and
   restoring it; stops at the first that stays. name is code page 1250, as
   the manifest holds it, and target UTF-8, so their lengths differ: the
   folders are counted in name by its separators, and each is cut at the
   same separator of target, counted from its end (no byte of a UTF-8
   letter is a '\\'). */
static void remove_empty_folders(char *target, const char *name)
{
    size_t folders = 0;
    for (const char *at = name; *at; at++)
        folders += *at == '\\';
    int going = 1;
    for (size_t i = strlen(target); going && folders > 0 && i > 0; i--) {
        if (target[i - 1] != '\\')
            continue;
        folders--;
        char *cut = target + i - 1;
        *cut = '\0';
        going = remove_empty_folder(target);
        *cut = '\\';
    }
}

/* Whether the attributes of a part of a path name a reparse point (a
   symbolic link, a junction). Attributes that cannot be read name none:
   what lies below such a part cannot be read or deleted either. */
static int is_link(unsigned long attributes)
{
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

typedef DWORD(WINAPI *FinalPathFunction)(HANDLE, LPWSTR, DWORD, DWORD);

namespace {
/* A final path: the "\\?\" prefix and a path of WIDE_PATH_UNITS units,
   and as many again for the rest of a name put after one. */
enum { FINAL_PATH_UNITS = 2 * WIDE_PATH_UNITS + 8 };
} // namespace

/* The path that path leads to once every link on it is followed, into
   final (FINAL_PATH_UNITS units), as GetFinalPathNameByHandleW gives it
   (taken from KERNEL32 at run time: systems before it have none). Returns
   0 when path cannot be opened, or there is no such path to be had. */
static int final_path(const char *path, wchar_t *final)
{
    FinalPathFunction get_final = reinterpret_cast<FinalPathFunction>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetFinalPathNameByHandleW")));
    wchar_t wide[WIDE_PATH_UNITS];
    if (!get_final || !wide_path(path, wide))
        return 0;
    HANDLE opened = CreateFileW(wide, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (opened == INVALID_HANDLE_VALUE)
        return 0;
    DWORD units = get_final(opened, final, WIDE_PATH_UNITS + 8, 0);
    CloseHandle(opened);
    return units > 0 && units < WIDE_PATH_UNITS + 8;
}

/* Whether the part of target that ends at end (the file, or one of its
   folders) leads elsewhere than the install folder, which ends at top,
   with that part's rest after it: a link on the way was followed. Either
   final path that cannot be had tells nothing (0). */
static int leads_elsewhere(char *target, size_t top, size_t end)
{
    wchar_t part[FINAL_PATH_UNITS], folder[FINAL_PATH_UNITS], rest[WIDE_PATH_UNITS];
    char at_end = target[end];
    target[end] = '\0';
    int known = final_path(target, part) && wide_path(target + top, rest);
    target[end] = at_end;
    char at_top = target[top];
    target[top] = '\0';
    known = known && final_path(target, folder);
    target[top] = at_top;
    if (!known)
        return 0;
    size_t length = wcslen(folder);
    wcsncpy(folder + length, rest, FINAL_PATH_UNITS - length - 1);
    folder[FINAL_PATH_UNITS - 1] = L'\0';
    /* Names differ in case as the file system takes them, beyond ASCII too
       (the manifest's "ł" for the disk's "Ł"). */
    CharUpperBuffW(folder, (DWORD)wcslen(folder));
    CharUpperBuffW(part, (DWORD)wcslen(part));
    return wcscmp(folder, part) != 0;
}

/* Whether target (install folder, '\\', name) is reached through a link
   below the install folder: the file, or a folder of name on its path, is
   a reparse point, or the deepest of them that is there leads elsewhere
   (leads_elsewhere: under Wine a link to a file shows no reparse point).
   The folders are found at the separators of target counted from its end,
   as remove_empty_folders counts them; target is cut in place and
   restored. */
static int reached_through_link(char *target, const char *name)
{
    size_t folders = 0;
    for (const char *at = name; *at; at++)
        folders += *at == '\\';
    /* The ends of the parts, deepest first: the file, each folder of name,
       and last the install folder. */
    size_t ends[WIDE_PATH_UNITS];
    size_t parts = 0;
    size_t length = strlen(target);
    ends[parts++] = length;
    for (size_t i = length; parts < folders + 2 && i > 0; i--)
        if (target[i - 1] == '\\')
            ends[parts++] = i - 1;
    int linked = 0;
    int deepest = -1;
    for (size_t k = 0; parts == folders + 2 && !linked && k + 1 < parts; k++) {
        char kept = target[ends[k]];
        target[ends[k]] = '\0';
        unsigned long attributes = path_attributes(target);
        target[ends[k]] = kept;
        linked = is_link(attributes);
        if (deepest < 0 && attributes != INVALID_FILE_ATTRIBUTES)
            deepest = (int)k;
    }
    if (!linked && deepest >= 0)
        linked = leads_elsewhere(target, ends[parts - 1], ends[deepest]);
    return linked;
}

int remove_target(char *target, const char *name, const Seal *seal, const StepSources *sources,
                  RemovalDecision *decided)
{
    SealSum held = {0, 0};
    /* Only a file that is not found is absent: one whose attributes cannot
       be read otherwise is looked at (and stays when it cannot be read). */
    unsigned long attributes = path_attributes(target);
    int present = attributes != INVALID_FILE_ATTRIBUTES ||
                  (GetLastError() != ERROR_FILE_NOT_FOUND && GetLastError() != ERROR_PATH_NOT_FOUND);
    /* No deletion and no folder's removal follows a link: what it reaches
       need not be the game's (a folder moved to another drive, or anything
       else on the machine, for a patcher that runs elevated). */
    int linked = is_link(attributes) || reached_through_link(target, name);
    PathSum state = present && seal && !linked ? path_sum(target, &held) : PATH_SUM_NOT_OPENED;
    RemovalDecision decision = present && linked ? REMOVAL_LINKED
                                                 : removal_decision(present, state, &held, seal, sources);
    *decided = decision;
    if (decision == REMOVAL_DELETE && !delete_file_once(target))
        return show_error_s(MSG_DELETE_FAILED, target);
    if ((decision == REMOVAL_DELETE || decision == REMOVAL_ABSENT) && !linked)
        remove_empty_folders(target, name);
    return 1;
}
