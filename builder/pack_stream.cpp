#include "builder/pack_commands.h"

#include <errno.h>
#include <string.h>

#include <vector>

#include "base/heap.h"
#include "builder/diff_generate.h"
#include "builder/pack_build.h"
#include "builder/pack_files.h"
#include "builder/pack_report.h"
#include "payload/chunk_reader.h"
#include "payload/diff_patch.h"

/* path + ".part" as a heap string, or null after the message. */
static char *part_of(const char *path)
{
    char *part = part_name(path, ".part");
    if (!part)
        pack_fail(PACK_IO_FAILED, nullptr, "out of memory");
    return part;
}

int pack_diff(const char *old_path, const char *new_path, const char *stream_path, int level)
{
    std::vector<unsigned char> old_data, new_data, piece;
    DiffCommands cmds;
    char *part = nullptr;
    FILE *file = nullptr;
    int ok = load_file(old_path, &old_data) && load_file(new_path, &new_data);
    /* Check: the generator's offsets and lengths are 31-bit. */
    if (ok && (uint64_t)old_data.size() + new_data.size() >= DIFF_MAX_TOTAL)
        ok = pack_fail(PACK_BAD_INPUT, new_path, "with %s, 2 GiB or more; a difference stream "
                       "cannot span that", old_path);
    if (ok) {
        DiffOptions options;
        diff_options_init(&options);
        options.level = level;
        options.progress = pack_progress;
        ok = diff_plan(old_data.data(), (uint32_t)old_data.size(), new_data.data(),
                       (uint32_t)new_data.size(), &cmds, &options);
        if (!ok)
            pack_fail(PACK_BAD_INPUT, new_path, "no difference stream could be made");
    }
    if (ok)
        ok = (part = part_of(stream_path)) != nullptr;
    if (ok) {
        file = fopen(part, "wb");
        if (!file)
            ok = pack_fail(PACK_IO_FAILED, part, "cannot create: %s", strerror(errno));
    }
    /* The stream is written in pieces, each checked in memory on the way,
       so that it is never held whole. */
    DiffStreamCursor at;
    diff_stream_begin(&at, &cmds);
    DiffCheck check;
    diff_check_begin(&check, old_data.data(), (uint32_t)old_data.size(), new_data.data(),
                     (uint32_t)new_data.size());
    piece.resize(1u << 20);
    for (size_t n; ok && (n = diff_stream_next(&at, &cmds, new_data.data(), piece.data(),
                                               piece.size())) > 0;) {
        diff_check_feed(&check, piece.data(), n);
        if (fwrite(piece.data(), 1, n, file) != n)
            ok = pack_fail(PACK_IO_FAILED, part, "cannot write to the file");
    }
    if (ok && !diff_check_end(&check))
        ok = pack_fail(PACK_IO_FAILED, new_path, "the difference stream made does not rebuild "
                       "the file (a fault of the generator)");
    if (file && fclose(file) != 0 && ok)
        ok = pack_fail(PACK_IO_FAILED, part, "cannot write to the file");
    if (ok && !replace_file(part, stream_path))
        ok = pack_fail(PACK_IO_FAILED, stream_path, "cannot replace it with %s", part);
    if (!ok && file)
        remove(part);
    heap_free(part);
    return ok;
}

int pack_apply(const char *old_path, const char *stream_path, const char *new_path)
{
    FILE *old_file = nullptr, *stream = nullptr, *output = nullptr;
    char *part = nullptr;
    ChunkReader *reader = nullptr;
    uint32_t size = 0;
    int too_large = 0;
    int ok = 1;
    old_file = fopen(old_path, "rb");
    if (!old_file)
        ok = pack_fail(PACK_BAD_INPUT, old_path, "cannot open: %s", strerror(errno));
    if (ok) {
        stream = fopen(stream_path, "rb");
        if (!stream)
            ok = pack_fail(PACK_BAD_INPUT, stream_path, "cannot open: %s", strerror(errno));
    }
    if (ok && !stream_size(stream, &size, &too_large))
        ok = pack_fail(too_large ? PACK_BAD_INPUT : PACK_IO_FAILED, stream_path,
                       too_large ? "2 GiB or larger" : "cannot read the file");
    if (ok) {
        /* The stream file read as one stored chunk, exactly as chunk_open
           would set up a reader over a chunk at the start of the file. */
        reader = (ChunkReader *)heap_alloc(sizeof *reader);
        if (!reader)
            ok = pack_fail(PACK_IO_FAILED, nullptr, "out of memory");
    }
    if (ok) {
        memset(reader, 0, sizeof *reader);
        reader->stream = stream;
        reader->remaining = size;
        reader->output_size = size;
        reader->position = 0;
        ok = (part = part_of(new_path)) != nullptr;
    }
    if (ok) {
        output = fopen(part, "wb");
        if (!output)
            ok = pack_fail(PACK_IO_FAILED, part, "cannot create: %s", strerror(errno));
    }
    if (ok && !apply_diff(old_file, output, reader, old_path, part, stream_path))
        ok = pack_fail(PACK_BAD_INPUT, stream_path, "the stream cannot be applied to %s", old_path);
    if (output && fclose(output) != 0 && ok)
        ok = pack_fail(PACK_IO_FAILED, part, "cannot write to the file");
    if (ok && !replace_file(part, new_path))
        ok = pack_fail(PACK_IO_FAILED, new_path, "cannot replace it with %s", part);
    if (!ok && output)
        remove(part);
    heap_free(part);
    heap_free(reader);
    if (stream)
        fclose(stream);
    if (old_file)
        fclose(old_file);
    return ok;
}
