/* wyxpack build (builder/pack_build.h): every chunk the manifest needs,
   from NEWDIR's files and difference streams, sealed behind the stub. */
#include "builder/pack_build.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <string>

#include <zlib.h>

#include "base/little_endian.h"
#include "builder/chain_write.h"
#include "generator/diff_generate.h"
#include "builder/pack_files.h"
#include "builder/pack_input.h"
#include "builder/pack_output.h"
#include "builder/pack_report.h"
#include "builder/pack_seal.h"
#include "builder/pe_image.h"
#include "builder/stream_store.h"
#include "messages/heap.h"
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

int load_file_block(const char *path, FileBlock *block)
{
    block->data = nullptr;
    block->size = 0;
    block->mapping = nullptr;
    uint32_t size = 0;
    FILE *file = input_open(path, &size);
    if (!file)
        return 0;
    const unsigned char *view = nullptr;
    void *mapping = nullptr;
    if (size && stream_map(file, size, &view, &mapping)) {
        fclose(file);
        block->data = view;
        block->size = size;
        block->mapping = mapping;
        return 1;
    }
    /* One byte at least, so that an empty file has a block too. */
    unsigned char *data = (unsigned char *)heap_alloc(size ? size : 1);
    int ok = data != nullptr;
    if (!ok)
        pack_fail(PACK_IO_FAILED, path, "out of memory");
    if (ok && size && fread(data, 1, size, file) != size)
        ok = pack_fail(PACK_IO_FAILED, path, "cannot read the file");
    fclose(file);
    if (!ok) {
        heap_free(data);
        return 0;
    }
    block->data = data;
    block->size = size;
    return 1;
}

void file_block_free(FileBlock *block)
{
    if (block->mapping)
        stream_unmap(block->data, block->size, block->mapping);
    else
        heap_free((void *)block->data);
    block->data = nullptr;
    block->size = 0;
    block->mapping = nullptr;
}

namespace {

/* What the build reads: the manifest, the options, the first file step that
   writes each file (first_writers), and the seal's entries it fills. */
struct BuildInputs {
    const ManifestView *manifest;
    const BuildOptions *options;
    std::vector<uint32_t> first_writer;
    SealBuild *seal;
};

/* Marks a difference step's implied source (update/manifest_view.h): it has
   no place in the table of listed sources. */
const uint32_t NOT_LISTED = UINT32_MAX;

/* One use of a chunk: an extraction step's file, or a difference step's
   stream from one of its sources. */
struct ChunkUser {
    RunStep step;
    OldSource source; /* a difference step's source */
    uint32_t listed;  /* its place in diff_sources, or NOT_LISTED */
};

} // namespace

/* The number of old folders options gives. */
static uint32_t old_folder_count(const BuildOptions *options)
{
    return options->old_count ? options->old_count : options->old_dir ? 1 : 0;
}

/* Old folder k of options (k below old_folder_count). */
static const char *old_folder(const BuildOptions *options, uint32_t k)
{
    return options->old_count ? options->old_dirs[k] : options->old_dir;
}

namespace {

/* The content of one chunk's use, ready to be written or compared: an open
   file or a difference stream in memory, with a difference step's old and
   new files. */
struct StepContent {
    ChunkSource source;
    FILE *file;                        /* open new file, or null */
    char *path;                        /* the new file's path (heap) */
    std::vector<unsigned char> stream; /* the difference stream */
    std::vector<unsigned char> old_data, new_data; /* a difference step's files */
    int is_diff;
};

} // namespace

static void content_release(StepContent *content)
{
    if (content->file)
        fclose(content->file);
    heap_free(content->path);
    content->file = nullptr;
    content->path = nullptr;
    std::vector<unsigned char>().swap(content->stream);
    std::vector<unsigned char>().swap(content->old_data);
    std::vector<unsigned char>().swap(content->new_data);
}

static SealSum sum_of(const std::vector<unsigned char> &data)
{
    SealSum sum = {(uint32_t)data.size(), (uint32_t)crc32(crc32(0L, Z_NULL, 0), data.data(), (uInt)data.size())};
    return sum;
}

/* Loads into *data the old content of source: the file source names as its
   old folder holds it, or as new_dir holds it when an earlier file step
   writes it. A listed source whose file is absent holds the empty content;
   an implied one's must be there. Nonzero on success; 0 after a message. */
static int load_source(const BuildInputs *in, const RunStep *step, const OldSource *source, int listed,
                       std::vector<unsigned char> *data)
{
    const BuildOptions *options = in->options;
    int rebuilt = in->first_writer[source->file_index] < step->number;
    char *path = join_name(rebuilt ? options->new_dir : old_folder(options, source->old_folder),
                           in->manifest->file_names[source->file_index]);
    if (!path)
        return pack_fail(PACK_IO_FAILED, nullptr, "out of memory");
    int ok = 1;
    data->clear();
    if (rebuilt || !listed || path_exists(path)) {
        uint32_t size = 0;
        ok = input_size(path, &size) && load_file(path, data);
    }
    heap_free(path);
    return ok;
}

/* Makes the difference stream of user (a difference step's source) from its
   old content to the step's new file, content->path, or finds it to be the
   stream of first (the chunk's first use, or null) from the same files;
   fills the source's entries of the seal. With keep, content keeps both
   files for later uses of the chunk to be compared with. */
static int make_diff(const BuildInputs *in, const ChunkUser *user, StepContent *content, const StepContent *first,
                     int keep)
{
    const BuildOptions *options = in->options;
    uint32_t new_size = 0;
    int ok = input_size(content->path, &new_size) &&
             load_source(in, &user->step, &user->source, user->listed != NOT_LISTED, &content->old_data);
    /* Check: the generator's offsets and lengths are 31-bit (told before
       the new file is loaded). */
    if (ok && (uint64_t)content->old_data.size() + new_size >= DIFF_MAX_TOTAL)
        ok = pack_fail(PACK_BAD_INPUT, content->path, "with its old file (%u bytes), 2 GiB or more; a "
                       "difference stream cannot span that", (unsigned)content->old_data.size());
    ok = ok && load_file(content->path, &content->new_data);
    content->is_diff = 1;
    if (!ok)
        return 0;
    SealBuild *seal = in->seal;
    SealSum old_sum = sum_of(content->old_data);
    if (user->listed != NOT_LISTED)
        seal->diff_sources[user->listed] = old_sum;
    StepSources sources = step_sources(in->manifest, STAGE_DIFF, user->step.index);
    if (user->listed == NOT_LISTED || user->listed == sources.first)
        seal->diffs[user->step.index].old_file = old_sum;
    seal->diffs[user->step.index].new_file = sum_of(content->new_data);
    /* The same two files give the first use's stream: nothing to make. */
    if (first && first->is_diff && first->old_data == content->old_data && first->new_data == content->new_data) {
        content->source = first->source;
        content->source.name = content->path;
        return 1;
    }
    DiffOptions diff;
    diff_options_init(&diff);
    diff.level = options->diff_level;
    diff.progress = g_pack_progress;
    progress_end();
    const std::vector<unsigned char> &o = content->old_data, &n = content->new_data;
    /* A moved file: copy commands only, as plan makes them. */
    int moved = user->source.file_index != user->step.file->target_index && o == n;
    if (moved)
        copy_stream((uint32_t)n.size(), &content->stream);
    int stored = moved || (options->streams && stream_store_get(options->streams, o.data(), (uint32_t)o.size(),
                                                                n.data(), (uint32_t)n.size(), options->diff_level,
                                                                &content->stream));
    ok = stored || diff_generate(o.data(), (uint32_t)o.size(), n.data(), (uint32_t)n.size(), &content->stream, &diff);
    if (!ok)
        return pack_fail(PACK_BAD_INPUT, content->path, "no difference stream could be made");
    /* A stream that does not pay: the file as it is, as plan makes it. */
    if (!moved && literal_needed(content->stream, (uint32_t)n.size()))
        literal_stream(n.data(), (uint32_t)n.size(), &content->stream);
    /* Check: the stream is the chunk's payload, below 2 GiB. */
    if (content->stream.size() > PACK_FILE_LIMIT)
        return pack_fail(PACK_BAD_INPUT, content->path, "its difference stream reaches 2 GiB");
    content->source.file = nullptr;
    content->source.data = content->stream.data();
    content->source.size = (uint32_t)content->stream.size();
    content->source.name = content->path;
    /* The files are kept only for the chunk's later uses to be compared. */
    if (!keep) {
        std::vector<unsigned char>().swap(content->old_data);
        std::vector<unsigned char>().swap(content->new_data);
    }
    return 1;
}

/* Sets up content for user: new_dir's file, or for a difference step the
   stream from the source's old content to it. */
static int step_content(const BuildInputs *in, const ChunkUser *user, StepContent *content,
                        const StepContent *first, int keep)
{
    const RunStep *step = &user->step;
    content->file = nullptr;
    content->is_diff = 0;
    content->path = join_name(in->options->new_dir, in->manifest->file_names[step->file->target_index]);
    if (!content->path)
        return pack_fail(PACK_IO_FAILED, nullptr, "out of memory");
    if (step->stage == STAGE_DIFF)
        return make_diff(in, user, content, first, keep);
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
    SealSum *sum = &in->seal->extracts[step->index];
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
    if (!a->file && !b->file && a->data == b->data)
        return 1;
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

/* The uses of every chunk, by chunk index (count chunks): each extraction
   step, and each source of each difference step, in run order. */
static void chunk_uses(const ManifestView *manifest, uint32_t count, std::vector<std::vector<ChunkUser>> *uses)
{
    uses->assign(count, std::vector<ChunkUser>());
    RunStep step;
    for (int more = first_file_step(manifest, &step); more; more = next_file_step(manifest, &step)) {
        if (step.stage != STAGE_DIFF) {
            ChunkUser user = {step, {0, 0, 0, 0}, NOT_LISTED};
            (*uses)[step.file->chunk_index].push_back(user);
            continue;
        }
        StepSources sources = step_sources(manifest, STAGE_DIFF, step.index);
        for (uint32_t k = 0; k < sources.count; k++) {
            ChunkUser user = {step, step_source(manifest, &sources, k), sources.listed ? sources.first + k : NOT_LISTED};
            (*uses)[user.source.chunk_index].push_back(user);
        }
    }
}

/* A use told in a message: "NAME" or "NAME from OTHER in old folder K". */
static std::string use_text(const BuildInputs *in, const ChunkUser *user, const char *path)
{
    std::string text = path;
    if (user->step.stage == STAGE_DIFF && user->listed != NOT_LISTED) {
        char folder[48];
        snprintf(folder, sizeof folder, " in old folder %u", (unsigned)user->source.old_folder + 1);
        text += std::string(" from ") + in->manifest->file_names[user->source.file_index] + folder;
    }
    return text;
}

/* Appends chunk index: the content of its uses, each checked against the
   first, or the filler when none has it. */
static int add_chunk(const BuildInputs *in, const std::vector<ChunkUser> &uses, uint32_t index, ChainOutput *out)
{
    StepContent first, other;
    first.file = other.file = nullptr;
    first.path = other.path = nullptr;
    int ok = 1;
    for (size_t u = 0; ok && u < uses.size(); u++) {
        if (u == 0) {
            ok = step_content(in, &uses[0], &first, nullptr, uses.size() > 1);
            continue;
        }
        ok = step_content(in, &uses[u], &other, &first, 0);
        int equal = ok ? sources_equal(&first.source, &other.source) : -1;
        if (equal == 0)
            ok = pack_fail(PACK_BAD_INPUT, use_text(in, &uses[u], other.path).c_str(),
                           "%s %s, but chunk %u takes both",
                           first.source.file ? "differs from" : "gives another difference stream than",
                           use_text(in, &uses[0], first.path).c_str(), (unsigned)index);
        ok = ok && equal == 1;
        content_release(&other);
    }
    if (ok)
        progress_show("chunk %u: %s", (unsigned)index, uses.empty() ? "unused" : first.path);
    if (ok)
        ok = !uses.empty() ? chain_add(out, &first.source, &in->seal->written[index])
                           : chain_add_filler(out, &in->seal->written[index]);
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

/* The seal's entries of each removal step: the size and CRC of each of its
   sources' files as its old folder holds it (a listed one absent: the empty
   content), the contents the patcher removes. */
static int removal_sums(const BuildInputs *in)
{
    const ManifestView *manifest = in->manifest;
    SealBuild *seal = in->seal;
    int ok = 1;
    for (uint32_t i = 0; ok && i < manifest->stage_steps[STAGE_REMOVE]; i++) {
        StepSources sources = step_sources(manifest, STAGE_REMOVE, i);
        for (uint32_t k = 0; ok && k < sources.count; k++) {
            OldSource source = step_source(manifest, &sources, k);
            char *old_path = join_name(old_folder(in->options, source.old_folder),
                                       manifest->file_names[source.file_index]);
            std::vector<unsigned char> old_data;
            ok = old_path != nullptr;
            if (!ok)
                pack_fail(PACK_IO_FAILED, nullptr, "out of memory");
            ok = ok && ((sources.listed && !path_exists(old_path)) || load_file(old_path, &old_data));
            if (ok && sources.listed)
                seal->removal_sources[sources.first + k] = sum_of(old_data);
            if (ok && k == 0)
                seal->removals[i] = sum_of(old_data);
            heap_free(old_path);
        }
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
    if (ok && manifest->stage_steps[STAGE_DIFF] != 0 && old_folder_count(options) == 0)
        ok = pack_fail(PACK_BAD_INPUT, nullptr, "the manifest has difference steps: --old OLDDIR "
                       "is needed");
    if (ok && manifest->stage_steps[STAGE_REMOVE] != 0 && old_folder_count(options) == 0)
        ok = pack_fail(PACK_BAD_INPUT, nullptr, "the manifest has removal steps: --old OLDDIR "
                       "is needed");
    ok = ok && require_folder(options->new_dir, "--new");
    for (uint32_t k = 0; ok && k < old_folder_count(options); k++)
        ok = require_folder(old_folder(options, k), "--old");
    ok = ok && manifest_check_old_folders(manifest, old_folder_count(options)) &&
         manifest_check_old_files(manifest, options->old_count ? options->old_dirs : &options->old_dir,
                                  old_folder_count(options), 1);
    if (ok && manifest->stage_steps[STAGE_DIFF] == 0 && manifest->stage_steps[STAGE_REMOVE] == 0 &&
        old_folder_count(options) != 0)
        fprintf(stderr, "wyxpack: note: --old %s is not used: the manifest has no difference step\n",
                old_folder(options, 0));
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
    BuildInputs in = {manifest, options, std::vector<uint32_t>(), &seal};
    std::vector<std::vector<ChunkUser>> uses;
    if (ok) {
        seal.diffs.resize(expect.diff_count);
        seal.extracts.resize(expect.extract_count);
        seal.removals.resize(expect.removal_count);
        seal.diff_sources.resize(expect.diff_source_count);
        seal.removal_sources.resize(expect.removal_source_count);
        seal.written.resize(count);
        first_writers(manifest, &in.first_writer);
        chunk_uses(manifest, count, &uses);
    }
    /* The chain is written first, beside the patch: the seal in front of it
       holds the CRCs of its chunks and the padding its length asks for. */
    ok = ok && part_create(&chain, options->output, ".chain.part", "wb+");
    uint32_t origin = (uint32_t)stub.size() + room;
    if (ok)
        chain_start_at(&out, chain.stream, chain.part, options->level, origin);
    for (uint32_t k = count; ok && k > 0; k--)
        ok = add_chunk(&in, uses[k - 1], k - 1, &out);
    ok = ok && chain_finish(&out);
    ok = ok && removal_sums(&in);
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
        printf("%s: %u file %s, %u %s and the seal, %llu bytes, %.1f s\n", options->output,
               (unsigned)manifest->file_steps, plural(manifest->file_steps, "step", "steps"), (unsigned)count,
               plural(count, "chunk", "chunks"), (unsigned long long)patch_size,
               std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    return ok;
}
