/* wyxpack diff and apply (builder/pack_commands.h): one difference stream
   made, or applied with the patcher's own applier. */
#include "builder/pack_commands.h"

#include <errno.h>
#include <string.h>

#include <vector>

#include "generator/diff_generate.h"
#include "builder/pack_build.h"
#include "builder/pack_files.h"
#include "builder/pack_input.h"
#include "builder/pack_output.h"
#include "builder/pack_report.h"
#include "messages/heap.h"
#include "payload/chunk_reader.h"
#include "payload/diff_patch.h"

namespace {

/* Where the add stream's parts go: the file, and the check fed on the way. */
struct AddOutput {
    PartFile *out;
    DiffAddCheck check;
};

} // namespace

/* Writes a part of the add stream to the file of its sink and checks it; a
   failed write is kept for the end. */
static void write_part(AddSink *sink, const unsigned char *data, size_t size)
{
    AddOutput *to = (AddOutput *)sink->context;
    diff_add_check_feed(&to->check, data, size);
    if (to->out->stream && !ferror(to->out->stream))
        fwrite(data, 1, size, to->out->stream);
}

/* The add stream of cmds written to out in parts, each checked in memory
   on the way, so that it is never held whole. */
static int write_add_file(const FileBlock *old_file, const FileBlock *new_file, const char *new_path,
                          const DiffCommands *cmds, PartFile *out)
{
    AddOutput to;
    to.out = out;
    diff_add_check_begin(&to.check, old_file->data, old_file->size, new_file->data, new_file->size);
    AddSink sink;
    sink.part = 1u << 20;
    sink.take = write_part;
    sink.context = &to;
    write_add_stream(old_file->data, old_file->size, new_file->data, new_file->size, *cmds, &sink);
    if (fflush(out->stream) != 0 || ferror(out->stream))
        return pack_fail(PACK_IO_FAILED, out->part, "cannot write to the file");
    if (!diff_add_check_end(&to.check))
        return pack_fail(PACK_IO_FAILED, new_path, "the difference stream made does not rebuild "
                         "the file (a fault of the generator)");
    return 1;
}

int pack_diff(const char *old_path, const char *new_path, const char *stream_path, int level, int kind)
{
    /* The files are mapped, or read into blocks that are not zero-filled
       first. */
    FileBlock old_file = {nullptr, 0, nullptr}, new_file = {nullptr, 0, nullptr};
    std::vector<unsigned char> piece;
    DiffCommands cmds;
    PartFile out = {nullptr, nullptr, stream_path};
    int ok = output_allowed(stream_path, old_path, "OLD") && output_allowed(stream_path, new_path, "NEW");
    uint32_t old_size = 0, new_size = 0;
    ok = ok && input_size(old_path, &old_size) && input_size(new_path, &new_size);
    /* Check: the generator's offsets and lengths are 31-bit (told before
       both files are loaded). */
    if (ok && (uint64_t)old_size + new_size >= DIFF_MAX_TOTAL)
        ok = pack_fail(PACK_BAD_INPUT, new_path, "with %s, 2 GiB or more; a difference stream "
                       "cannot span that", old_path);
    ok = ok && load_file_block(old_path, &old_file) && load_file_block(new_path, &new_file);
    if (ok) {
        DiffOptions options;
        diff_options_init(&options);
        options.level = level;
        options.progress = g_pack_progress;
        ok = diff_plan(old_file.data, old_file.size, new_file.data, new_file.size, &cmds, &options);
        if (!ok)
            pack_fail(PACK_BAD_INPUT, new_path, "no difference stream could be made");
    }
    ok = ok && part_create(&out, stream_path, ".part", "wb");
    DiffOptions choice;
    diff_options_init(&choice);
    choice.kind = (DiffKind)kind;
    int add = ok && diff_choose_kind(old_file.data, old_file.size, new_file.data, new_file.size, cmds,
                                     &choice) == DIFF_KIND_ADD;
    if (add)
        ok = write_add_file(&old_file, &new_file, new_path, &cmds, &out);
    /* The stream is written in pieces, each checked in memory on the way,
       so that it is never held whole. */
    if (ok && !add) {
        DiffStreamCursor at;
        diff_stream_begin(&at, &cmds);
        DiffCheck check;
        diff_check_begin(&check, old_file.data, old_file.size, new_file.data, new_file.size);
        piece.resize(1u << 20);
        for (size_t n; ok && (n = diff_stream_next(&at, &cmds, new_file.data, piece.data(),
                                                   piece.size())) > 0;) {
            diff_check_feed(&check, piece.data(), n);
            if (fwrite(piece.data(), 1, n, out.stream) != n)
                ok = pack_fail(PACK_IO_FAILED, out.part, "cannot write to the file");
        }
        if (ok && !diff_check_end(&check))
            ok = pack_fail(PACK_IO_FAILED, new_path, "the difference stream made does not rebuild "
                           "the file (a fault of the generator)");
    }
    file_block_free(&old_file);
    file_block_free(&new_file);
    return part_finish(&out, ok);
}

int pack_apply(const char *old_path, const char *stream_path, const char *new_path)
{
    FILE *old_file = nullptr, *stream = nullptr;
    PartFile out = {nullptr, nullptr, new_path};
    ChunkReader *reader = nullptr;
    uint32_t size = 0;
    int ok = output_allowed(new_path, old_path, "OLD") && output_allowed(new_path, stream_path, "STREAM");
    uint32_t old_size = 0;
    old_file = ok ? input_open(old_path, &old_size) : nullptr;
    ok = ok && old_file;
    stream = ok ? input_open(stream_path, &size) : nullptr;
    ok = ok && stream;
    /* The stream file is read as the payload of one stored chunk. */
    if (ok && !(reader = chunk_open_stored(stream, 0, size, stream_path)))
        ok = pack_fail(PACK_IO_FAILED, nullptr, "out of memory");
    ok = ok && part_create(&out, new_path, ".part", "wb");
    if (ok && !apply_diff(old_file, out.stream, reader, old_path, out.part, stream_path))
        ok = pack_fail(PACK_BAD_INPUT, stream_path, "the stream cannot be applied to %s", old_path);
    ok = part_finish(&out, ok);
    if (reader)
        chunk_close(reader);
    if (stream)
        fclose(stream);
    if (old_file)
        fclose(old_file);
    return ok;
}
