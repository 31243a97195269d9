/* Input files opened, sized and refused when they are no regular file
   (pack_input.h). */
#include "builder/pack_input.h"

#include <errno.h>
#include <string.h>

#include "builder/pack_files.h"
#include "builder/pack_report.h"

FILE *input_open(const char *path, uint32_t *size)
{
    if (is_folder(path)) {
        pack_fail(PACK_BAD_INPUT, path, "is a folder, not a file");
        return nullptr;
    }
    FILE *file = fopen(path, "rb");
    if (!file) {
        pack_fail(PACK_BAD_INPUT, path, "cannot open: %s", strerror(errno));
        return nullptr;
    }
    int too_large = 0;
    int ok = stream_is_regular(file);
    if (!ok) {
        pack_fail(PACK_BAD_INPUT, path, "is no regular file (a device, a FIFO or a socket)");
    } else if (!stream_size(file, size, &too_large)) {
        ok = pack_fail(too_large ? PACK_BAD_INPUT : PACK_IO_FAILED, path,
                       too_large ? "2 GiB or larger; the payload format allows less" : "cannot read the file");
    }
    if (!ok) {
        fclose(file);
        return nullptr;
    }
    return file;
}

int input_size(const char *path, uint32_t *size)
{
    FILE *file = input_open(path, size);
    if (!file)
        return 0;
    fclose(file);
    return 1;
}
