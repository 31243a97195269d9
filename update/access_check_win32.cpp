/* The checks before the run's first write that the run can write where it
   will: no file it replaces or removes held by another program, every
   folder it writes in taking a new file (update/access_check.h). */
#include "update/access_check.h"

#include <windows.h>

#include <string.h>

#include "base/safe_write.h"
#include "base/wide_path.h"
#include "messages/catalogue.h"
#include "messages/error_box.h"
#include "messages/heap.h"
#include "payload/step_yield.h"
#include "update/installation.h"

/* The files the run replaces or removes, into files (one place per file
   step and removal step), each once, in run order: the targets of the file
   steps that write (STEP_REBUILD, STEP_WRITE), then the removals' files.
   seen holds a place per file name, zeroed. Returns how many, the file
   steps' targets among them in *from_steps. */
static uint32_t files_written(const ManifestView *view, const TargetFindings *found, unsigned char *seen,
                              uint32_t *files, uint32_t *from_steps)
{
    uint32_t count = 0;
    RunStep step;
    for (int more = first_file_step(view, &step); more; more = next_file_step(view, &step)) {
        StepTarget finding = found->steps[step.number];
        uint32_t file = step.file->target_index;
        if ((finding == STEP_REBUILD || finding == STEP_WRITE) && !seen[file]) {
            seen[file] = 1;
            files[count++] = file;
        }
    }
    *from_steps = count;
    for (uint32_t k = 0; k < view->stage_steps[STAGE_REMOVE]; k++) {
        uint32_t file = view->tables->removal_steps[k].target_index;
        if (!seen[file]) {
            seen[file] = 1;
            files[count++] = file;
        }
    }
    return count;
}

/* The list of files_written in a heap block (*files, heap_free it), its
   count in *count, the file steps' in *from_steps. Returns 0 after the
   out-of-memory box, *files null. */
static int list_files_written(const ManifestView *view, const TargetFindings *found, uint32_t **files,
                              uint32_t *count, uint32_t *from_steps)
{
    uint32_t places = view->file_steps + view->stage_steps[STAGE_REMOVE] + 1;
    *files = static_cast<uint32_t *>(heap_alloc(sizeof(uint32_t) * places));
    unsigned char *seen = static_cast<unsigned char *>(heap_alloc(view->file_name_count + 1));
    *count = *from_steps = 0;
    if (*files && seen) {
        memset(seen, 0, view->file_name_count + 1);
        *count = files_written(view, found, seen, *files, from_steps);
    }
    heap_free(seen);
    if (seen && *files)
        return 1;
    heap_free(*files);
    *files = nullptr;
    return show_error(MSG_OUT_OF_MEMORY);
}

int check_files_in_use(const ManifestView *view, const TargetFindings *found, AccessFindings *access)
{
    access->held_count = 0;
    uint32_t *files = nullptr, count = 0, from_steps = 0;
    if (!list_files_written(view, found, &files, &count, &from_steps))
        return 0;
    /* The list becomes the held ones: each is looked at before its place
       can be written over. */
    for (uint32_t i = 0; i < count && step_yield(); i++)
        if (path_in_use(g_target_paths[files[i]]))
            files[access->held_count++] = files[i];
    access->held = files;
    return 1;
}

/* The folder of path that the run's first write there meets, into a heap
   string (heap_free it): its own folder when that is there, else its
   nearest ancestor that is. Null when none is (or the memory for it cannot
   be had: *no_memory set). */
static char *folder_met(const char *path, int *no_memory)
{
    char *folder = path_folder(path);
    if (!folder) {
        *no_memory = 1;
        return nullptr;
    }
    for (;;) {
        unsigned long attributes = path_attributes(folder);
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            if (attributes & FILE_ATTRIBUTE_DIRECTORY)
                return folder;
            break;
        }
        /* Check: a drive root ("C:\") is as far up as the search goes. */
        char *cut = strrchr(folder, '\\');
        if (!cut || cut == folder || (cut == folder + 2 && folder[1] == ':' && cut[1] == '\0'))
            break;
        if (cut == folder + 2 && folder[1] == ':')
            cut[1] = '\0';
        else
            *cut = '\0';
    }
    heap_free(folder);
    return nullptr;
}

/* 1 when folder takes no new file for want of access: GetTempFileNameW's
   "wyx" file cannot be made there and the system says access denied or
   write protected. Wine's GetTempFileNameW gives a name without a file
   after a failed create, so the name it gives is opened for writing
   (made when it is not there), and that open's failure tells why. The
   file is removed at once in every case. */
static int folder_refuses_files(const char *folder)
{
    wchar_t wide[WIDE_PATH_UNITS], temp[WIDE_PATH_UNITS];
    if (!wide_path(folder, wide))
        return 0;
    SetLastError(ERROR_SUCCESS);
    UINT made = GetTempFileNameW(wide, L"wyx", 0, temp);
    DWORD why = GetLastError();
    if (made) {
        HANDLE file = CreateFileW(temp, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        why = file == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
        DeleteFileW(temp);
    }
    return why == ERROR_ACCESS_DENIED || why == ERROR_WRITE_PROTECT;
}

/* 1 when folder is among the count first of folders. */
static int folder_tried(char *const *folders, uint32_t count, const char *folder)
{
    for (uint32_t i = count; i > 0; i--)
        if (_stricmp(folders[i - 1], folder) == 0)
            return 1;
    return 0;
}

int check_folders_writable(const ManifestView *view, const TargetFindings *found, AccessFindings *access)
{
    access->folder_count = 0;
    uint32_t *files = nullptr, count = 0, from_steps = 0;
    if (!list_files_written(view, found, &files, &count, &from_steps))
        return 0;
    /* The folders tried, those refused first: a folder is tried once. */
    char **tried = static_cast<char **>(heap_alloc(sizeof(char *) * (count + 1)));
    uint32_t tried_count = 0, refused = 0;
    int no_memory = !tried;
    for (uint32_t i = 0; !no_memory && i < count && step_yield(); i++) {
        const char *path = g_target_paths[files[i]];
        /* A removal whose file is not there writes nowhere. */
        int nothing_removed = i >= from_steps && path_attributes(path) == INVALID_FILE_ATTRIBUTES;
        char *folder = nothing_removed ? nullptr : folder_met(path, &no_memory);
        if (!folder || folder_tried(tried, tried_count, folder)) {
            heap_free(folder);
        } else if (folder_refuses_files(folder)) {
            tried[tried_count++] = tried[refused];
            tried[refused++] = folder;
        } else {
            tried[tried_count++] = folder;
        }
    }
    /* Only the refused stay. */
    for (uint32_t i = no_memory ? 0 : refused; tried && i < tried_count; i++)
        heap_free(tried[i]);
    heap_free(files);
    if (no_memory) {
        heap_free(tried);
        return show_error(MSG_OUT_OF_MEMORY);
    }
    access->folders = tried;
    access->folder_count = refused;
    return 1;
}

void release_access(AccessFindings *access)
{
    for (uint32_t i = 0; access->folders && i < access->folder_count; i++)
        heap_free(access->folders[i]);
    heap_free(access->folders);
    heap_free(access->held);
    access->folders = nullptr;
    access->held = nullptr;
    access->folder_count = access->held_count = 0;
}
