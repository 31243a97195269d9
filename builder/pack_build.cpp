#include "builder/pack_build.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <chrono>

#include <zlib.h>

#include "base/heap.h"
#include "base/little_endian.h"
#include "builder/chain_write.h"
#include "builder/diff_generate.h"
#include "builder/pack_files.h"
#include "builder/pack_input.h"
#include "builder/pack_output.h"
#include "builder/pack_report.h"
#include "builder/pack_seal.h"
#include "builder/pe_image.h"
#include "builder/stream_store.h"
#include "payload/chunk_reader.h"
#include "payload/pe_fields.h"
#include "update/manifest_seal.h"

int load_file(const char *path, std::vector<unsigned char> *data)
{
    uint32_t size = 0;
    FILE *file = input_open(path, &size);
    if (!file)
        return 0;
    data->resize(size);
    int ok = size == 0 || fread(data->data(), 1, size, file) == size;
    if (!ok)
        pack_fail(PACK_IO_FAILED, path, "cannot read the file");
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

/* Makes the difference stream of difference step step from its old file
   to path. */
static int make_diff(const ManifestView *manifest, const BuildOptions *options, const RunStep *step,
                     StepContent *content, SealBuild *seal)
{
    uint32_t target = step->file->target_index;
    /* A target that an earlier difference step rebuilt is new by now. */
    int rebuilt = 0;
    RunStep earlier;
    for (int more = first_file_step(manifest, &earlier); more && earlier.number < step->number;
         more = next_file_step(manifest, &earlier))
        rebuilt |= earlier.stage == STAGE_DIFF && earlier.file->target_index == target;
    const char *name = manifest->file_names[target];
    char *old_path = join_name(rebuilt ? options->new_dir : options->old_dir, name);
    std::vector<unsigned char> old_data, new_data;
    int ok = old_path != nullptr;
    if (!ok)
        pack_fail(PACK_IO_FAILED, nullptr, "out of memory");
    uint32_t old_size = 0, new_size = 0;
    ok = ok && input_size(old_path, &old_size) && input_size(content->path, &new_size);
    /* Check: the generator's offsets and lengths are 31-bit (told before
       both files are loaded). */
    if (ok && (uint64_t)old_size + new_size >= DIFF_MAX_TOTAL)
        ok = pack_fail(PACK_BAD_INPUT, content->path, "with %s, 2 GiB or more; a difference "
                       "stream cannot span that", old_path);
    ok = ok && load_file(old_path, &old_data) && load_file(content->path, &new_data);
    if (ok) {
        SealDiff *sums = &seal->diffs[step->index];
        sums->old_file.size = (uint32_t)old_data.size();
        sums->old_file.crc = (uint32_t)crc32(crc32(0L, Z_NULL, 0), old_data.data(), (uInt)old_data.size());
        sums->new_file.size = (uint32_t)new_data.size();
        sums->new_file.crc = (uint32_t)crc32(crc32(0L, Z_NULL, 0), new_data.data(), (uInt)new_data.size());
        DiffOptions diff;
        diff_options_init(&diff);
        diff.level = options->diff_level;
        diff.progress = pack_progress;
        progress_end();
        int stored = options->streams &&
                     stream_store_get(options->streams, old_data.data(), (uint32_t)old_data.size(), new_data.data(),
                                      (uint32_t)new_data.size(), options->diff_level, &content->stream);
        ok = stored || diff_generate(old_data.data(), (uint32_t)old_data.size(), new_data.data(),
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

/* Sets up content for file step step: new_dir's file, or for a difference
   step the stream from the old file to it. */
static int step_content(const ManifestView *manifest, const BuildOptions *options, const RunStep *step,
                        StepContent *content, SealBuild *seal)
{
    content->file = nullptr;
    content->path = join_name(options->new_dir, manifest->file_names[step->file->target_index]);
    if (!content->path)
        return pack_fail(PACK_IO_FAILED, nullptr, "out of memory");
    if (step->stage == STAGE_DIFF)
        return make_diff(manifest, options, step, content, seal);
    content->file = fopen(content->path, "rb");
    if (!content->file)
        return pack_fail(PACK_BAD_INPUT, content->path, "cannot open: %s", strerror(errno));
    int too_large = 0;
    uint32_t size = 0;
    if (!stream_size(content->file, &size, &too_large))
        return pack_fail(too_large ? PACK_BAD_INPUT : PACK_IO_FAILED, content->path,
                         too_large ? "2 GiB or larger; the payload format allows less"
                                   : "cannot read the file");
    /* What the extraction step must write, for the seal. */
    static unsigned char block[CHUNK_BLOCK];
    SealSum *sum = &seal->extracts[step->index];
    if (!stream_sum(content->file, block, sum) || sum->size != size || fseek(content->file, 0, SEEK_SET) != 0)
        return pack_fail(PACK_IO_FAILED, content->path, "cannot read the file");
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
static int add_chunk(const ManifestView *manifest, const BuildOptions *options, uint32_t index,
                     ChainOutput *out, SealBuild *seal)
{
    StepContent first, other;
    first.file = other.file = nullptr;
    first.path = other.path = nullptr;
    int have_first = 0;
    int ok = 1;
    RunStep step;
    for (int more = first_file_step(manifest, &step); ok && more; more = next_file_step(manifest, &step)) {
        if (step.file->chunk_index != index)
            continue;
        if (!have_first) {
            ok = step_content(manifest, options, &step, &first, seal);
            have_first = 1;
            continue;
        }
        ok = step_content(manifest, options, &step, &other, seal);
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
        progress_show("chunk %u: %s", (unsigned)index, have_first ? first.path : "unused");
    if (ok)
        ok = have_first ? chain_add(out, &first.source, &seal->written[index])
                        : chain_add_filler(out, &seal->written[index]);
    content_release(&first);
    return ok;
}

/* Checks the stub's manifest stamp against the manifest's CRC in expect: a
   stub built from another release's tables would refuse the seal this build
   writes. A stub without a stamp (not built from a release file) is noted.
   Returns 0 after a message on a mismatch or a failed read. */
static int stamp_matches(FILE *file, uint32_t image_end, const SealExpect *expect, const char *stub_name)
{
    uint32_t offset = 0, count = 0;
    unsigned char stamp[SEAL_MANIFEST_STAMP_SIZE];
    if (!find_magic(file, image_end, SEAL_MANIFEST_STAMP_MAGIC, &offset, &count))
        return pack_fail(PACK_IO_FAILED, stub_name, "cannot read the file");
    if (count == 0) {
        fprintf(stderr, "wyxpack: note: %s carries no manifest stamp (it was not built from a release "
                        "file); its steps cannot be compared with this wyxpack's\n", stub_name);
        return 1;
    }
    /* Check: one stamp, whole inside the image. */
    if (count > 1 || image_end - offset < SEAL_MANIFEST_STAMP_SIZE)
        return pack_fail(PACK_BAD_INPUT, stub_name, "holds %u manifest stamps; a patcher has one", (unsigned)count);
    if (!read_at(file, offset, stamp, SEAL_MANIFEST_STAMP_SIZE))
        return pack_fail(PACK_IO_FAILED, stub_name, "cannot read the file");
    uint32_t theirs = load_le32(stamp + 16);
    uint32_t ours = expect->manifest_crc;
    if (theirs != ours)
        return pack_fail(PACK_BAD_INPUT, stub_name, "was built for other steps than this wyxpack (manifest "
                         "stamp %08x, wyxpack's %08x): build both from one release file "
                         "(scripts/make-patch.sh)", (unsigned)theirs, (unsigned)ours);
    return 1;
}

/* Reads the stub and checks that its image is all it holds (or that data
   after it is allowed) and that it holds one empty payload record; gives
   the record's offset, the end of the stub's image and its signing fields,
   from one reading of its headers. */
static int read_stub(const SealExpect *expect, const BuildOptions *options, std::vector<unsigned char> *stub,
                     uint32_t *record_offset, uint32_t *image_end, PeSigningFields *fields)
{
    FILE *file = fopen(options->stub, "rb");
    if (!file)
        return pack_fail(PACK_BAD_INPUT, options->stub, "cannot open: %s", strerror(errno));
    uint32_t stub_size = 0, records = 0;
    int too_large = 0;
    PeImage pe;
    int ok = stream_size(file, &stub_size, &too_large);
    if (!ok)
        pack_fail(too_large ? PACK_BAD_INPUT : PACK_IO_FAILED, options->stub,
                  too_large ? "2 GiB or larger" : "cannot read the file");
    PeImageResult image = ok ? pe_image_read(file, stub_size, &pe) : PE_IMAGE_READ_FAILED;
    if (ok && image == PE_IMAGE_READ_FAILED)
        ok = pack_fail(PACK_IO_FAILED, options->stub, "cannot read the file");
    if (ok && image == PE_IMAGE_NOT_PE)
        ok = pack_fail(PACK_BAD_INPUT, options->stub, "not a Windows executable (no PE headers)");
    if (ok && image == PE_IMAGE_DAMAGED)
        ok = pack_fail(PACK_BAD_INPUT, options->stub, "damaged executable: its headers or sections "
                       "reach past the end of the file");
    *image_end = ok ? pe.end : 0;
    if (ok)
        *fields = pe.headers.signing;
    if (ok && *image_end < stub_size && !options->allow_stub_data)
        ok = pack_fail(PACK_BAD_INPUT, options->stub,
                       "carries %u bytes after the end of its image (offset %u)%s; use the patcher "
                       "as built, or pass --allow-stub-data to keep them",
                       (unsigned)(stub_size - *image_end), (unsigned)*image_end,
                       pe.signed_image ? ", among them a signature" : ", a payload already?");
    if (ok && !find_payload_record(file, *image_end, record_offset, &records))
        ok = pack_fail(PACK_IO_FAILED, options->stub, "cannot read the file");
    if (ok && records == 0)
        ok = pack_fail(PACK_BAD_INPUT, options->stub, "holds no payload record: it is no patcher "
                       "of this version");
    if (ok && records > 1)
        ok = pack_fail(PACK_BAD_INPUT, options->stub, "holds %u payload records; a patcher has one",
                       (unsigned)records);
    ok = ok && stamp_matches(file, *image_end, expect, options->stub);
    fclose(file);
    ok = ok && load_file(options->stub, stub);
    /* Check: the record lies whole inside the stub and is still empty. */
    SealRecord filled;
    if (ok && (stub->size() - *record_offset < SEAL_RECORD_SIZE ||
               seal_record_read(stub->data() + *record_offset, &filled) != SEAL_RECORD_EMPTY))
        ok = pack_fail(PACK_BAD_INPUT, options->stub, "its payload record is filled already: use the "
                       "patcher as built");
    return ok;
}

/* Reads back the patch just written, as the patcher's start-up check does,
   so that a patch whose seal would refuse it is never delivered. Its image
   is the stub's, which ends at image_end. */
static int check_written(const SealExpect *expect, const char *part, uint32_t image_end)
{
    FILE *stream = fopen(part, "rb");
    if (!stream)
        return pack_fail(PACK_IO_FAILED, part, "cannot open: %s", strerror(errno));
    uint32_t records = 0;
    SealFindings found;
    memset(&found, 0, sizeof found);
    int ok = check_patch_seal(stream, image_end, expect, &found, &records);
    if (!ok)
        pack_fail(PACK_IO_FAILED, part, "cannot read the file back");
    if (ok && found.result != SEAL_CHECK_INTACT) {
        char why[256];
        describe_seal_problem(&found, why, sizeof why);
        ok = pack_fail(PACK_IO_FAILED, part, "read back, it fails its own check (%s)", why);
    }
    seal_findings_free(&found);
    fclose(stream);
    return ok;
}

/* The seal's entry of each removal step: the size and CRC of the file as
   old_dir holds it, the one content the patcher removes. */
static int removal_sums(const ManifestView *manifest, const BuildOptions *options, SealBuild *seal)
{
    int ok = 1;
    for (uint32_t i = 0; ok && i < manifest->stage_steps[STAGE_REMOVE]; i++) {
        const char *name = manifest->file_names[manifest->tables->removal_steps[i].target_index];
        char *old_path = join_name(options->old_dir, name);
        std::vector<unsigned char> old_data;
        ok = old_path != nullptr;
        if (!ok)
            pack_fail(PACK_IO_FAILED, nullptr, "out of memory");
        ok = ok && load_file(old_path, &old_data);
        if (ok) {
            seal->removals[i].size = (uint32_t)old_data.size();
            seal->removals[i].crc = (uint32_t)crc32(crc32(0L, Z_NULL, 0), old_data.data(), (uInt)old_data.size());
        }
        heap_free(old_path);
    }
    return ok;
}

int pack_build(const ManifestView *manifest, const BuildOptions *options)
{
    PartFile patch = {nullptr, nullptr, options->output};
    PartFile chain = {nullptr, nullptr, options->output};
    std::vector<unsigned char> stub;
    uint32_t record_offset = 0, image_end = 0;
    PeSigningFields fields;
    ChainOutput out;
    uint32_t count = manifest_chunk_count(manifest);
    SealBuild seal;
    SealExpect expect = {0, 0, 0};
    uint32_t patch_size = 0;
    auto started = std::chrono::steady_clock::now();
    int ok = manifest_check(manifest);
    /* What the seal must say, the manifest's CRC among it: taken once. */
    if (ok)
        expect = seal_expect(manifest);
    if (ok && manifest->stage_steps[STAGE_DIFF] != 0 && !options->old_dir)
        ok = pack_fail(PACK_BAD_INPUT, nullptr, "the manifest has difference steps: --old OLDDIR "
                       "is needed");
    if (ok && manifest->stage_steps[STAGE_REMOVE] != 0 && !options->old_dir)
        ok = pack_fail(PACK_BAD_INPUT, nullptr, "the manifest has removal steps: --old OLDDIR "
                       "is needed");
    ok = ok && require_folder(options->new_dir, "--new") && (!options->old_dir || require_folder(options->old_dir, "--old"));
    if (ok && manifest->stage_steps[STAGE_DIFF] == 0 && manifest->stage_steps[STAGE_REMOVE] == 0 &&
        options->old_dir)
        fprintf(stderr, "wyxpack: note: --old %s is not used: the manifest has no difference step\n",
                options->old_dir);
    ok = ok && output_allowed(options->output, options->stub, "the stub") &&
         read_stub(&expect, options, &stub, &record_offset, &image_end, &fields);
    uint32_t room = seal_room(&expect, count);
    /* Check: the stub, the seal and a chain of chunks taking 5 bytes at least
       stay below 2 GiB (told before any work or memory goes into them; a
       seal that alone would reach 2 GiB has no size). */
    const SealCounts counts = expected_counts(&expect, count);
    if (ok && (seal_size(&counts, 0) == 0 ||
               (uint64_t)stub.size() + room + 5ull * count >= PACK_FILE_LIMIT))
        ok = pack_fail(PACK_BAD_INPUT, options->stub, "with the seal and %u chunks of 5 bytes at least, the "
                       "patch would reach 2 GiB", (unsigned)count);
    if (ok) {
        seal.diffs.resize(expect.diff_count);
        seal.extracts.resize(expect.extract_count);
        seal.removals.resize(expect.removal_count);
        seal.written.resize(count);
    }
    /* The chain is written first, beside the patch: the seal in front of it
       holds the CRCs of its chunks and the padding its length asks for. */
    ok = ok && part_create(&chain, options->output, ".chain.part", "wb+");
    uint32_t origin = (uint32_t)stub.size() + room;
    if (ok)
        chain_start_at(&out, chain.stream, chain.part, options->level, origin);
    for (uint32_t k = count; ok && k > 0; k--)
        ok = add_chunk(manifest, options, k - 1, &out, &seal);
    ok = ok && chain_finish(&out);
    ok = ok && removal_sums(manifest, options, &seal);
    progress_end();
    ok = ok && part_create(&patch, options->output, ".part", "wb+");
    ok = ok && seal_assemble(patch.stream, patch.part, stub, &fields, record_offset, chain.stream, chain.part,
                             out.size - origin, &expect, &seal, &patch_size);
    ok = ok && part_close(&patch);
    /* The chain beside the patch is only ever removed. */
    part_finish(&chain, 0);
    ok = ok && check_written(&expect, patch.part, image_end);
    ok = part_finish(&patch, ok);
    if (ok)
        printf("%s: %u file steps, %u chunks and the seal, %llu bytes, %.1f s\n", options->output,
               (unsigned)manifest->file_steps, (unsigned)count, (unsigned long long)patch_size,
               std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    return ok;
}
