/* wyxpack list (builder/pack_commands.h): the seal, every chunk, its steps
   and whether it reads whole. */
#include "builder/pack_commands.h"

#include <errno.h>
#include <string.h>

#include <string>

#include <lzma.h>
#include <zlib.h>

#include "base/little_endian.h"
#include "builder/pack_files.h"
#include "builder/pack_report.h"
#include "builder/pack_seal.h"
#include "builder/pack_view.h"
#include "builder/pe_image.h"
#include "payload/chunk_reader.h"
#include "payload/diff_patch.h"
#include "update/manifest_seal.h"

/* Reads the chunk of link through the patcher's own reader, as an
   extraction step would: every block up to its output size. Writes what
   failed into problem and returns 0, or returns 1. */
static int reads_whole(FILE *stream, const ChainLink *link, const char *patch, char *problem, size_t capacity)
{
    static unsigned char block[CHUNK_BLOCK];
    ChunkReader *reader = chunk_open_at(stream, link->position, link->size_word, patch);
    if (!reader) {
        snprintf(problem, capacity, "the patcher cannot open it");
        return 0;
    }
    uint32_t size = chunk_output_size(reader);
    uint32_t done = 0;
    int ok = 1;
    while (ok && done < size) {
        uint32_t count = size - done < CHUNK_BLOCK ? size - done : CHUNK_BLOCK;
        ok = chunk_read(block, count, 1, reader) == 1;
        if (ok)
            done += count;
    }
    if (!ok)
        snprintf(problem, capacity, "the patcher's read fails after %u of %u bytes", (unsigned)done,
                 (unsigned)size);
    chunk_close(reader);
    return ok;
}

/* 1 when a difference step, or a listed source of one, takes chunk. */
static int feeds_difference(const ManifestView *manifest, uint32_t chunk)
{
    const PatchManifest *t = manifest->tables;
    for (uint32_t i = 0; i < t->diff_count; i++)
        if (t->diff_steps[i].chunk_index == chunk)
            return 1;
    for (uint32_t i = 0; i < t->diff_source_count; i++)
        if (t->diff_sources[i].chunk_index == chunk)
            return 1;
    return 0;
}

/* The kind of the difference stream in the chunk of link, as the
   patcher's applier tells it by the stream's first two words: "add
   stream" or "copy stream". */
static const char *stream_kind(FILE *stream, const ChainLink *link, const char *patch)
{
    unsigned char head[8];
    int add = 0;
    ChunkReader *reader = chunk_open_at(stream, link->position, link->size_word, patch);
    if (reader && chunk_read(head, 8, 1, reader) == 1)
        add = load_le32(head) == DIFF_ADD_MARK && load_le32(head + 4) == DIFF_ADD_OFFSET;
    if (reader)
        chunk_close(reader);
    return add ? "add stream" : "copy stream";
}

/* Inflates the zlib stream at offset (length bytes) of stream and checks
   that it ends, with its checksum, exactly at its last byte and gives
   output_size bytes. Writes what is wrong into problem and returns 0, or
   returns 1; a failed read of the file returns -1. */
static int inflates_whole(FILE *stream, uint32_t offset, uint32_t length, uint32_t output_size,
                          char *problem, size_t capacity)
{
    static unsigned char input[65536], output[65536];
    z_stream z;
    memset(&z, 0, sizeof z);
    if (inflateInit(&z) != Z_OK) {
        snprintf(problem, capacity, "out of memory");
        return 0;
    }
    uint32_t fetched = 0;
    uint64_t produced = 0;
    int code = Z_OK;
    int result = 1;
    while (code == Z_OK) {
        if (z.avail_in == 0 && fetched < length) {
            uint32_t count = length - fetched < sizeof input ? length - fetched : (uint32_t)sizeof input;
            if (!read_at(stream, offset + fetched, input, count)) {
                result = -1;
                break;
            }
            z.next_in = input;
            z.avail_in = count;
            fetched += count;
        }
        z.next_out = output;
        z.avail_out = sizeof output;
        code = inflate(&z, Z_NO_FLUSH);
        produced += sizeof output - z.avail_out;
        /* No progress with all input given: the stream is cut short. */
        if (code == Z_BUF_ERROR && z.avail_in == 0 && fetched == length)
            break;
        if (code == Z_BUF_ERROR)
            code = Z_OK;
    }
    if (result == 1 && code != Z_STREAM_END) {
        snprintf(problem, capacity, code == Z_BUF_ERROR ? "its zlib stream is cut short"
                                                        : "its zlib stream is damaged");
        result = 0;
    } else if (result == 1 && (z.avail_in != 0 || fetched != length)) {
        snprintf(problem, capacity, "%u bytes follow the end of its zlib stream",
                 (unsigned)(z.avail_in + (length - fetched)));
        result = 0;
    } else if (result == 1 && produced != output_size) {
        snprintf(problem, capacity, "inflates to %llu bytes, not %u", (unsigned long long)produced,
                 (unsigned)output_size);
        result = 0;
    }
    inflateEnd(&z);
    return result;
}

/* Decodes the LZMA stream at offset (length bytes, its header first) of
   stream and checks that its data ends exactly at its last byte after
   output_size bytes. Writes what is wrong into problem and returns 0, or
   returns 1; a failed read of the file returns -1. */
static int lzma_decodes_whole(FILE *stream, uint32_t offset, uint32_t length, uint32_t output_size,
                              char *problem, size_t capacity)
{
    static unsigned char input[65536], output[65536];
    unsigned char header[CHUNK_LZMA_HEADER];
    if (!read_at(stream, offset, header, sizeof header))
        return -1;
    lzma_options_lzma options;
    memset(&options, 0, sizeof options);
    options.lc = header[1] % 9;
    options.lp = header[1] / 9 % 5;
    options.pb = header[1] / 45;
    options.dict_size = load_le32(header + 2);
    options.ext_size_low = output_size;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream x = LZMA_STREAM_INIT;
    if (header[1] >= 225 || options.dict_size > CHUNK_LZMA_DICT_MAX || lzma_raw_decoder(&x, filters) != LZMA_OK) {
        snprintf(problem, capacity, "its LZMA header is invalid");
        lzma_end(&x);
        return 0;
    }
    uint32_t fetched = CHUNK_LZMA_HEADER;
    uint64_t produced = 0;
    lzma_ret code = LZMA_OK;
    int result = 1;
    while (code == LZMA_OK) {
        if (x.avail_in == 0 && fetched < length) {
            uint32_t count = length - fetched < sizeof input ? length - fetched : (uint32_t)sizeof input;
            if (!read_at(stream, offset + fetched, input, count)) {
                result = -1;
                break;
            }
            x.next_in = input;
            x.avail_in = count;
            fetched += count;
        }
        x.next_out = output;
        x.avail_out = sizeof output;
        code = lzma_code(&x, LZMA_RUN);
        produced += sizeof output - x.avail_out;
    }
    if (result == 1 && code != LZMA_STREAM_END) {
        snprintf(problem, capacity, code == LZMA_BUF_ERROR ? "its LZMA data is cut short"
                                                           : "its LZMA data is damaged");
        result = 0;
    } else if (result == 1 && (x.avail_in != 0 || fetched != length)) {
        snprintf(problem, capacity, "%u bytes follow the end of its LZMA data",
                 (unsigned)(x.avail_in + (length - fetched)));
        result = 0;
    } else if (result == 1 && produced != output_size) {
        snprintf(problem, capacity, "decodes to %llu bytes, not %u", (unsigned long long)produced,
                 (unsigned)output_size);
        result = 0;
    }
    lzma_end(&x);
    return result;
}

/* Prints the listed sources of step index of stage and what the seal
   gives for each. */
static void print_sources(const ManifestView *manifest, const Seal *seal, RunStage stage, uint32_t index, FILE *out)
{
    StepSources sources = step_sources(manifest, stage, index);
    for (uint32_t k = 0; sources.listed && k < sources.count; k++) {
        const OldSource *source = &sources.listed[k];
        SealSum sum = seal_source_sum(seal, &sources, k);
        std::string shown;
        if (!native_name(manifest->file_names[source->file_index], &shown))
            shown = manifest->file_names[source->file_index];
        if (stage == STAGE_DIFF)
            fprintf(out, "    source %u: %s in old %u, chunk %u: %u bytes, CRC %08x\n", (unsigned)k + 1,
                    shown.c_str(), (unsigned)source->old_folder + 1, (unsigned)source->chunk_index,
                    (unsigned)sum.size, (unsigned)sum.crc);
        else
            fprintf(out, "    source %u: in old %u: %u bytes, CRC %08x\n", (unsigned)k + 1,
                    (unsigned)source->old_folder + 1, (unsigned)sum.size, (unsigned)sum.crc);
    }
}

/* Prints what the seal holds and whether the patch matches it. */
static void print_seal(const ManifestView *manifest, const PatchView *view, FILE *out)
{
    const SealFindings *found = &view->seal;
    const SealRecord *r = &found->record;
    if (found->problem == SEAL_PROBLEM_RECORD) {
        fprintf(out, "payload record: DAMAGED\n");
        return;
    }
    fprintf(out, "payload record: the chain starts at offset %u, is %u bytes long, the seal is chunk %u\n",
                 (unsigned)r->chain_start, (unsigned)r->chain_length, (unsigned)r->seal_index);
    if (found->seal) {
        const Seal *seal = found->seal;
        fprintf(out, "seal: %u %s, %u difference %s, %u extraction %s", (unsigned)seal->chunk_count,
                plural(seal->chunk_count, "chunk", "chunks"), (unsigned)seal->diff_count,
                plural(seal->diff_count, "step", "steps"), (unsigned)seal->extract_count,
                plural(seal->extract_count, "step", "steps"));
        if (seal->removal_count)
            fprintf(out, ", %u removal %s", (unsigned)seal->removal_count, plural(seal->removal_count, "step", "steps"));
        uint32_t listed = seal->diff_source_count + seal->removal_source_count;
        if (listed)
            fprintf(out, ", %u listed %s", (unsigned)listed, plural(listed, "source", "sources"));
        fprintf(out, "; image CRC %08x\n", (unsigned)seal->image_crc);
        /* The sources are the manifest's: shown only when the seal is its. */
        int sources = found->problem != SEAL_PROBLEM_MANIFEST;
        for (uint32_t i = 0; i < seal->diff_count; i++) {
            fprintf(out, "  diff %u: old file %u bytes, CRC %08x; new file %u bytes, CRC %08x\n", (unsigned)i,
                    (unsigned)seal->diffs[i].old_file.size, (unsigned)seal->diffs[i].old_file.crc,
                    (unsigned)seal->diffs[i].new_file.size, (unsigned)seal->diffs[i].new_file.crc);
            if (sources)
                print_sources(manifest, seal, STAGE_DIFF, i, out);
        }
        for (uint32_t i = 0; i < seal->extract_count; i++)
            fprintf(out, "  extract %u: writes %u bytes, CRC %08x\n", (unsigned)i,
                    (unsigned)seal->extracts[i].size, (unsigned)seal->extracts[i].crc);
        for (uint32_t i = 0; i < seal->removal_count; i++) {
            fprintf(out, "  remove %u: only the old file of %u bytes, CRC %08x\n", (unsigned)i,
                    (unsigned)seal->removals[i].size, (unsigned)seal->removals[i].crc);
            if (sources)
                print_sources(manifest, seal, STAGE_REMOVE, i, out);
        }
        /* The keep list is the manifest's too. */
        for (uint32_t i = 0; sources && i < manifest->tables->kept_count; i++) {
            const char *name = manifest->file_names[manifest->tables->kept_files[i]];
            std::string shown;
            if (!native_name(name, &shown))
                shown = name;
            fprintf(out, "  keep %u: %s: a content of the player's stays as it is\n", (unsigned)i, shown.c_str());
        }
    }
    char why[256];
    if (found->result == SEAL_CHECK_INTACT) {
        fprintf(out, "seal: every chunk and the image match it\n");
    } else {
        describe_seal_problem(found, why, sizeof why);
        fprintf(out, "seal: DAMAGED: %s\n", why);
    }
}

int pack_list(const ManifestView *manifest, const char *patch, FILE *out)
{
    PatchView view;
    if (!patch_view_open(patch, manifest, &view)) {
        patch_view_close(&view);
        return 0;
    }
    if (view.is_pe)
        fprintf(out, "%s: %u bytes, its image ends at offset %u\n", patch, (unsigned)view.size,
                (unsigned)view.image_end);
    else
        fprintf(out, "%s: %u bytes, no PE image: the chain is read back to offset 0\n", patch,
                (unsigned)view.size);
    if (view.container_end != view.size)
        fprintf(out, "a certificate table of %u bytes ends the file; the chain ends before it at offset %u\n",
                (unsigned)(view.size - view.container_end), (unsigned)view.container_end);
    if (view.sealed)
        print_seal(manifest, &view, out);
    else if (view.is_pe)
        fprintf(out, "no seal: %s\n", view.record_count ? "the payload record is empty" : "no payload record");
    fprintf(out, "%5s  %10s  %-10s  %10s  %10s  %-5s  %s\n", "chunk", "position", "kind", "payload",
            "output", "check", "steps");

    int ok = 1, clean = 1;
    char users[512], problem[160];
    const Seal *seal = view.sealed ? view.seal.seal : nullptr;
    for (uint32_t index = 0; ok && index < view.walk.count; index++) {
        const ChainLink *link = &view.walk.links[index];
        uint32_t n = link->size_word;
        int compressed = size_word_compressed(n);
        uint32_t magnitude = size_word_magnitude(n);
        uint32_t output_size = magnitude;
        int is_seal = seal && index == seal->chunk_count;
        int check = 1;
        unsigned char word[5];
        const char *kind = compressed ? "zlib" : "stored";
        problem[0] = '\0';
        if (compressed && magnitude < CHUNK_COMPRESSED_MIN) {
            snprintf(problem, sizeof problem, "a compressed chunk needs more than 4 bytes");
            check = 0;
        } else if (compressed) {
            ok = read_at(view.stream, link->position, word, 5);
            output_size = load_le32(word);
            if (word[4] == CHUNK_LZMA_MARK || word[4] == CHUNK_LZMA_BLOCKS_MARK)
                kind = "LZMA";
        }
        if (ok && check)
            check = reads_whole(view.stream, link, patch, problem, sizeof problem);
        if (ok && check && compressed && word[4] == CHUNK_LZMA_MARK)
            check = lzma_decodes_whole(view.stream, link->position + 4, magnitude - 4, output_size, problem,
                                       sizeof problem);
        else if (ok && check && compressed && word[4] != CHUNK_LZMA_BLOCKS_MARK)
            check = inflates_whole(view.stream, link->position + 4, magnitude - 4, output_size, problem,
                                   sizeof problem);
        if (!ok || check < 0) {
            ok = pack_fail(PACK_IO_FAILED, patch, "cannot read the file");
            break;
        }
        if (is_seal)
            snprintf(users, sizeof users, "the seal");
        else
            chunk_users(manifest, index, users, sizeof users);
        /* A difference stream names its kind after its steps. */
        if (!is_seal && check && feeds_difference(manifest, index)) {
            size_t used = strlen(users);
            snprintf(users + used, sizeof users - used, "; %s", stream_kind(view.stream, link, patch));
        }
        fprintf(out, "%5u  %10u  %-10s  %10u  %10u  %-5s  %s\n", (unsigned)index, (unsigned)link->position,
                kind, (unsigned)magnitude, (unsigned)output_size,
                check ? "whole" : "BAD", users);
        if (!check)
            clean = pack_fail(PACK_BAD_INPUT, patch, "chunk %u: %s", (unsigned)index, problem);
    }
    if (ok && view.walk.result == CHAIN_STEP_OK)
        fprintf(out, "%u %s; the chain starts at offset %u%s\n", (unsigned)view.walk.count,
                plural(view.walk.count, "chunk", "chunks"), (unsigned)view.walk.stopped, view.signed_image ? "; the image has a certificate table (a signature)" : "");
    else if (ok)
        fprintf(out, "%u %s walked back to offset %u; before it no chunk ends (%s)\n",
                (unsigned)view.walk.count, plural(view.walk.count, "chunk", "chunks"), (unsigned)view.walk.stopped,
                view.walk.result == CHAIN_STEP_ZERO_WORD ? "size word 0"
                : view.walk.result == CHAIN_STEP_PAST_START ? "a size word reaches before the image"
                                                            : "too few bytes for a size word");
    /* Removal steps take no chunk: each is listed by the file it removes,
       with the old folders of its listed sources. */
    for (uint32_t i = 0; ok && i < manifest->stage_steps[STAGE_REMOVE]; i++) {
        const char *name = manifest->file_names[manifest->tables->removal_steps[i].target_index];
        std::string shown;
        if (!native_name(name, &shown))
            shown = name;
        StepSources sources = step_sources(manifest, STAGE_REMOVE, i);
        std::string folders;
        for (uint32_t k = 0; sources.listed && k < sources.count; k++)
            folders += (k ? ", old " : ": its content in old ") + std::to_string(sources.listed[k].old_folder + 1);
        fprintf(out, "remove %u (%s)%s\n", (unsigned)i, shown.c_str(), folders.c_str());
    }
    char why[320];
    if (ok && clean && !patch_view_whole(&view, manifest, why, sizeof why))
        clean = pack_fail(PACK_BAD_INPUT, patch, "%s", why);
    patch_view_close(&view);
    return ok && clean;
}
