/* Outputs written beside their names and renamed into place when complete
   (pack_output.h). */
#include "builder/pack_output.h"

#include <errno.h>
#include <string.h>

#include "builder/pack_files.h"
#include "builder/pack_report.h"
#include "messages/heap.h"

// Outputs are written under a temporary name and moved onto the final one last. part_create opens
// that file, the caller writes through stream, and part_finish closes and renames it, or deletes
// it. A non-null part marks an output still to be finished.
int output_allowed(const char *path, const char *input, const char *what)
{
    if (is_folder(path))
        return pack_fail(PACK_BAD_INPUT, path, "is a folder; give the output a file's name");
    if (input && same_file(path, input))
        return pack_fail(PACK_BAD_INPUT, path, "is %s, an input; give the output another name", what);
    return 1;
}

int part_create(PartFile *out, const char *path, const char *suffix, const char *mode)
{
    // Cleared before any check can fail, so part_finish after a failed create finds part null and
    // returns 0.
    out->stream = nullptr;
    // Only the pointer is kept, so the caller's text must outlive part_finish.
    out->path = path;
    out->part = nullptr;
    if (is_folder(path))
        return pack_fail(PACK_BAD_INPUT, path, "is a folder; give the output a file's name");
    out->part = part_name(path, suffix);
    if (!out->part)
        return pack_fail(PACK_IO_FAILED, nullptr, "out of memory");
    out->stream = fopen(out->part, mode);
    if (!out->stream) {
        // Reported before the free, which would take the name and might change errno.
        pack_fail(PACK_IO_FAILED, out->part, "cannot create: %s", strerror(errno));
        heap_free(out->part);
        out->part = nullptr;
        return 0;
    }
    return 1;
}

int part_close(PartFile *out)
{
    if (!out->stream)
        return 1;
    int closed = fclose(out->stream) == 0;
    // fclose ends the stream even when it fails, so part_finish must not close it again.
    out->stream = nullptr;
    if (!closed)
        return pack_fail(PACK_IO_FAILED, out->part, "cannot write to the file");
    return 1;
}

int part_finish(PartFile *out, int ok)
{
    if (!out->part)
        return 0;
    if (ok) {
        ok = part_close(out);
    } else if (out->stream) {
        fclose(out->stream);
        out->stream = nullptr;
    }
    // A failed close has cleared ok, so the existing output stays.
    if (ok && !replace_file(out->part, out->path))
        ok = pack_fail(PACK_IO_FAILED, out->path, "cannot replace it with %s", out->part);
    if (!ok)
        remove(out->part);
    heap_free(out->part);
    out->part = nullptr;
    return ok;
}
