/* The check of the disk's room before the run's first write
   (update/space_check.h). */
#include "update/space_check.h"

#include <windows.h>

#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include "base/wide_path.h"
#include "messages/catalogue.h"
#include "messages/error_box.h"
#include "messages/heap.h"
#include "payload/step_yield.h"
#include "update/manifest_seal.h"
#include "update/space_need.h"

namespace {

/* A volume the run writes on. */
struct Volume {
    wchar_t root[WIDE_PATH_UNITS]; /* as GetVolumePathNameW names it */
    SpaceNeed need;
};

} // namespace

/* The volume root of the nearest existing folder above path (a target's
   absolute path, UTF-8) into root (WIDE_PATH_UNITS units). Returns 0 when
   it cannot be had. */
static int volume_of(const char *path, wchar_t *root)
{
    wchar_t folder[WIDE_PATH_UNITS];
    if (!wide_path(path, folder))
        return 0;
    /* Check: each cut leaves the folder above, up to the drive's root. */
    int found = 0;
    wchar_t *cut = wcsrchr(folder, L'\\');
    while (!found && cut) {
        cut[cut == folder || cut[-1] == L':' ? 1 : 0] = 0;
        DWORD attributes = GetFileAttributesW(folder);
        found = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
        cut = found ? nullptr : wcsrchr(folder, L'\\');
        if (cut && cut[1] == 0)
            cut = nullptr;
    }
    return found && GetVolumePathNameW(folder, root, WIDE_PATH_UNITS);
}

/* The place of root in volumes (count of them), added when new with the
   cluster size of its volume; *count grows then. */
static uint32_t volume_place(Volume *volumes, uint32_t *count, const wchar_t *root)
{
    uint32_t v = 0;
    while (v < *count && _wcsicmp(volumes[v].root, root) != 0)
        v++;
    if (v == *count) {
        wcscpy(volumes[v].root, root);
        DWORD sectors = 0, bytes = 0, free_clusters = 0, clusters = 0;
        uint64_t cluster = GetDiskFreeSpaceW(root, &sectors, &bytes, &free_clusters, &clusters)
                               ? static_cast<uint64_t>(sectors) * bytes
                               : 0;
        volumes[v].need = space_need_start(cluster);
        (*count)++;
    }
    return v;
}

/* Copies format into text (size bytes, size > 0), each "%u" replaced by
   the next of the two numbers in decimal (a third is kept as it is) and
   everything else as it is, "%s" among it; cut to size - 1 bytes and
   always terminated. The C library's formatted printing would take its
   whole implementation into the patcher for two numbers. */
static void fill_numbers(char *text, size_t size, const char *format, uint32_t first, uint32_t second)
{
    uint32_t numbers[2] = {first, second};
    int used = 0;
    size_t at = 0;
    for (const char *f = format; *f && at + 1 < size; f++) {
        if (f[0] == '%' && f[1] == 'u' && used < 2) {
            char digits[10];
            int n = 0;
            uint32_t value = numbers[used++];
            do {
                digits[n++] = static_cast<char>('0' + value % 10);
                value /= 10;
            } while (value != 0);
            while (n > 0 && at + 1 < size)
                text[at++] = digits[--n];
            f++;
        } else {
            text[at++] = *f;
        }
    }
    text[at] = 0;
}

/* The box of a volume short of room (the text, 90 bytes, and two numbers
   of ten digits at most fit in 256): its name without the closing
   separator of a folder, the megabytes it needs and those it has. */
static int show_short_volume(const Volume *volume, uint64_t needed, uint64_t available)
{
    char name[PATH_BYTES];
    char text[256];
    if (!utf8_path(volume->root, name, sizeof name))
        name[0] = 0;
    size_t length = strlen(name);
    if (length > 1 && name[length - 1] == '\\')
        name[length - 1] = 0;
    fill_numbers(text, sizeof text, MSG_DISK_SPACE, megabytes_up(needed), megabytes_down(available));
    return show_error_s(text, name);
}

int space_ready(const Seal *seal, const ManifestView *view, const TargetFindings *found)
{
    Volume *volumes = static_cast<Volume *>(heap_alloc(sizeof(Volume) * (view->file_steps + 1)));
    if (!volumes)
        return show_error(MSG_OUT_OF_MEMORY);
    uint32_t count = 0;
    RunStep step;
    /* The yield point, once a step: each step asks the system about its
       target's folder, and a game has thousands of files. */
    for (int more = first_file_step(view, &step); more && step_yield(); more = next_file_step(view, &step)) {
        wchar_t root[WIDE_PATH_UNITS];
        StepTarget finding = found->steps[step.number];
        /* A step that writes nothing needs no room. */
        if (finding == STEP_DONE || finding == STEP_KEPT || finding == STEP_KEPT_ABSENT ||
            !volume_of(g_target_paths[step.file->target_index], root))
            continue;
        StepCheck check;
        seal_step_check(seal, view, &step, &check);
        uint32_t v = volume_place(volumes, &count, root);
        space_need_add(&volumes[v].need, check.after.size, found->target_sizes[step.number]);
    }
    /* Check: once the yield point has stopped the check, nothing is
       judged and no box is shown. */
    int ready = 1;
    for (uint32_t v = 0; ready && !step_stopped() && v < count; v++) {
        ULARGE_INTEGER available = {}, total = {}, free = {};
        uint64_t needed = space_needed(&volumes[v].need);
        if (GetDiskFreeSpaceExW(volumes[v].root, &available, &total, &free) && available.QuadPart < needed)
            ready = show_short_volume(&volumes[v], needed, available.QuadPart);
    }
    heap_free(volumes);
    return ready;
}
