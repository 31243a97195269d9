#include "builder/pack_build.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "base/heap.h"
#include "builder/chain_write.h"
#include "builder/diff_generate.h"
#include "builder/pack_files.h"
#include "builder/pack_report.h"
#include "builder/pe_image.h"

int load_file(const char *path, std::vector<unsigned char> *data)
{
    FILE *file = fopen(path, "rb");
    if (!file)
        return pack_fail(PACK_BAD_INPUT, path, "cannot open: %s", strerror(errno));
    uint32_t size = 0;
    int too_large = 0;
    int ok = stream_size(file, &size, &too_large);
    if (!ok)
        pack_fail(too_large ? PACK_BAD_INPUT : PACK_IO_FAILED, path,
                  too_large ? "2 GiB or larger; the payload format allows less" : "cannot read the file");
    if (ok) {
        data->resize(size);
        ok = size == 0 || fread(data->data(), 1, size, file) == size;
        if (!ok)
            pack_fail(PACK_IO_FAILED, path, "cannot read the file");
    }
    fclose(file);
    return ok;
}

/* The content of one step's chunk, ready to be written or compared: an open
   file or a difference stream in memory. */
struct StepContent {
    ChunkSource source;
    FILE *file;                        /* open new file, or null */
    char *path;                        /* the new file's path (heap) */
    std::vector<unsigned char> stream; /* the difference stream */
};

static void content_release(StepContent *content)
{
    if (content->file)
        fclose(content->file);
    heap_free(content->path);
    content->file = nullptr;
    content->path = nullptr;
    std::vector<unsigned char>().swap(content->stream);
}

/* Makes the difference stream of diff step i from its old file to path. */
static int make_diff(const PackManifest *manifest, const BuildOptions *options, uint32_t i,
                     StepContent *content)
{
    int is_diff;
    const FileStep *step = file_step(manifest, i, &is_diff);
    /* A target that an earlier difference step rebuilt is new by now. */
    int rebuilt = 0;
    for (uint32_t j = 0; j < i; j++)
        rebuilt |= manifest->steps->diff_steps[j].target_index == step->target_index;
    const char *name = manifest->file_names[step->target_index];
    char *old_path = join_name(rebuilt ? options->new_dir : options->old_dir, name);
    std::vector<unsigned char> old_data, new_data;
    int ok = old_path != nullptr;
    if (!ok)
        pack_fail(PACK_IO_FAILED, nullptr, "out of memory");
    ok = ok && load_file(old_path, &old_data) && load_file(content->path, &new_data);
    /* Check: the generator's offsets and lengths are 31-bit. */
    if (ok && (uint64_t)old_data.size() + new_data.size() >= DIFF_MAX_TOTAL)
        ok = pack_fail(PACK_BAD_INPUT, content->path, "with %s, 2 GiB or more; a difference "
                       "stream cannot span that", old_path);
    if (ok) {
        DiffOptions diff;
        diff_options_init(&diff);
        diff.level = options->diff_level;
        diff.progress = pack_progress;
        progress_end();
        ok = diff_generate(old_data.data(), (uint32_t)old_data.size(), new_data.data(),
                           (uint32_t)new_data.size(), &content->stream, &diff);
        if (!ok)
            pack_fail(PACK_BAD_INPUT, content->path, "no difference stream could be made");
    }
    /* Check: the stream is the chunk's payload, below 2 GiB. */
    if (ok && content->stream.size() > PACK_FILE_LIMIT)
        ok = pack_fail(PACK_BAD_INPUT, content->path, "its difference stream reaches 2 GiB");
    if (ok) {
        content->source.file = nullptr;
        content->source.data = content->stream.data();
        content->source.size = (uint32_t)content->stream.size();
        content->source.name = content->path;
    }
    heap_free(old_path);
    return ok;
}

/* Sets up content for file step i: new_dir's file, or for a difference step
   the stream from the old file to it. */
static int step_content(const PackManifest *manifest, const BuildOptions *options, uint32_t i,
                        StepContent *content)
{
    int is_diff;
    const FileStep *step = file_step(manifest, i, &is_diff);
    content->file = nullptr;
    content->path = join_name(options->new_dir, manifest->file_names[step->target_index]);
    if (!content->path)
        return pack_fail(PACK_IO_FAILED, nullptr, "out of memory");
    if (is_diff)
        return make_diff(manifest, options, i, content);
    content->file = fopen(content->path, "rb");
    if (!content->file)
        return pack_fail(PACK_BAD_INPUT, content->path, "cannot open: %s", strerror(errno));
    int too_large = 0;
    uint32_t size = 0;
    if (!stream_size(content->file, &size, &too_large))
        return pack_fail(too_large ? PACK_BAD_INPUT : PACK_IO_FAILED, content->path,
                         too_large ? "2 GiB or larger; the payload format allows less"
                                   : "cannot read the file");
    content->source.file = content->file;
    content->source.data = nullptr;
    content->source.size = size;
    content->source.name = content->path;
    return 1;
}

/* Reads length bytes at offset of a source. */
static int source_read(const ChunkSource *source, uint32_t offset, unsigned char *buffer,
                       uint32_t length)
{
    if (!source->file) {
        memcpy(buffer, source->data + offset, length);
        return 1;
    }
    if (!read_at(source->file, offset, buffer, length))
        return pack_fail(PACK_IO_FAILED, source->name, "cannot read the file");
    return 1;
}

/* 1 when both sources hold the same bytes, 0 when they differ, -1 after a
   read failure's message. */
static int sources_equal(const ChunkSource *a, const ChunkSource *b)
{
    static unsigned char block_a[65536], block_b[65536];
    if (a->size != b->size)
        return 0;
    for (uint32_t done = 0; done < a->size;) {
        uint32_t count = a->size - done < sizeof block_a ? a->size - done : (uint32_t)sizeof block_a;
        if (!source_read(a, done, block_a, count) || !source_read(b, done, block_b, count))
            return -1;
        if (memcmp(block_a, block_b, count) != 0)
            return 0;
        done += count;
    }
    return 1;
}

/* Appends chunk index: the content of the steps that use it, each checked
   against the first, or the filler when none does. */
static int add_chunk(const PackManifest *manifest, const BuildOptions *options, uint32_t index,
                     ChainOutput *out)
{
    StepContent first, other;
    first.file = other.file = nullptr;
    first.path = other.path = nullptr;
    int have_first = 0;
    int ok = 1;
    for (uint32_t i = 0; ok && i < file_step_count(manifest); i++) {
        int is_diff;
        if (file_step(manifest, i, &is_diff)->chunk_index != index)
            continue;
        if (!have_first) {
            ok = step_content(manifest, options, i, &first);
            have_first = 1;
            continue;
        }
        ok = step_content(manifest, options, i, &other);
        int equal = ok ? sources_equal(&first.source, &other.source) : -1;
        if (equal == 0)
            ok = pack_fail(PACK_BAD_INPUT, other.path,
                           "%s %s, but chunk %u takes both",
                           first.source.file ? "differs from" : "gives another difference stream than",
                           first.path, (unsigned)index);
        ok = ok && equal == 1;
        content_release(&other);
    }
    if (ok)
        progress_show("chunk %u", (unsigned)index);
    if (ok)
        ok = have_first ? chain_add(out, &first.source, nullptr) : chain_add_filler(out, nullptr);
    content_release(&first);
    return ok;
}

/* Opens the stub and checks that its image is all it holds (or that data
   after it is allowed). */
static int open_stub(const BuildOptions *options, FILE **stub, uint32_t *stub_size)
{
    *stub = fopen(options->stub, "rb");
    if (!*stub)
        return pack_fail(PACK_BAD_INPUT, options->stub, "cannot open: %s", strerror(errno));
    int too_large = 0;
    if (!stream_size(*stub, stub_size, &too_large))
        return pack_fail(too_large ? PACK_BAD_INPUT : PACK_IO_FAILED, options->stub,
                         too_large ? "2 GiB or larger" : "cannot read the file");
    uint32_t image_end = 0;
    int signed_image = 0;
    PeImageResult image = pe_image_end(*stub, *stub_size, &image_end, &signed_image);
    if (image == PE_IMAGE_READ_FAILED)
        return pack_fail(PACK_IO_FAILED, options->stub, "cannot read the file");
    if (image == PE_IMAGE_NOT_PE)
        return pack_fail(PACK_BAD_INPUT, options->stub, "not a Windows executable (no PE headers)");
    if (image == PE_IMAGE_DAMAGED)
        return pack_fail(PACK_BAD_INPUT, options->stub, "damaged executable: its headers or sections "
                         "reach past the end of the file");
    if (image_end < *stub_size && !options->allow_stub_data)
        return pack_fail(PACK_BAD_INPUT, options->stub,
                         "carries %u bytes after the end of its image (offset %u)%s; use the patcher "
                         "as built, or pass --allow-stub-data to keep them",
                         (unsigned)(*stub_size - image_end), (unsigned)image_end,
                         signed_image ? ", among them a signature" : ", a payload already?");
    return 1;
}

int pack_build(const PackManifest *manifest, const BuildOptions *options)
{
    FILE *stub = nullptr;
    FILE *stream = nullptr;
    char *part = nullptr;
    uint32_t stub_size = 0;
    ChainOutput out;
    int ok = manifest_check(manifest);
    if (ok && manifest->steps->diff_count != 0 && !options->old_dir)
        ok = pack_fail(PACK_BAD_INPUT, nullptr, "the manifest has difference steps: --old OLDDIR "
                       "is needed");
    ok = ok && open_stub(options, &stub, &stub_size);
    if (ok) {
        size_t length = strlen(options->output);
        part = (char *)heap_alloc(length + sizeof ".part");
        if (!part)
            ok = pack_fail(PACK_IO_FAILED, nullptr, "out of memory");
    }
    if (ok) {
        memcpy(part, options->output, strlen(options->output));
        memcpy(part + strlen(options->output), ".part", sizeof ".part");
        stream = fopen(part, "wb+");
        if (!stream)
            ok = pack_fail(PACK_IO_FAILED, part, "cannot create: %s", strerror(errno));
    }
    ok = ok && chain_start(&out, stream, part, options->level, stub, options->stub, stub_size);
    uint32_t count = manifest_chunk_count(manifest);
    for (uint32_t k = count; ok && k > 0; k--)
        ok = add_chunk(manifest, options, k - 1, &out);
    ok = ok && chain_finish(&out);
    progress_end();
    if (stream && fclose(stream) != 0 && ok)
        ok = pack_fail(PACK_IO_FAILED, part, "cannot write to the file");
    if (ok && !replace_file(part, options->output))
        ok = pack_fail(PACK_IO_FAILED, options->output, "cannot replace it with %s", part);
    if (!ok && stream)
        remove(part);
    heap_free(part);
    if (stub)
        fclose(stub);
    return ok;
}
