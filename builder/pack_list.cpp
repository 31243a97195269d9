#include "builder/pack_commands.h"

#include <errno.h>
#include <string.h>

#include <zlib.h>

#include "base/little_endian.h"
#include "builder/pack_files.h"
#include "builder/pack_report.h"
#include "builder/pe_image.h"
#include "payload/chunk_reader.h"

/* Reads chunk index through the patcher's own reader, as an extraction step
   would: every block up to its output size. Writes what failed into problem
   and returns 0, or returns 1. */
static int reads_whole(FILE *stream, uint32_t index, const char *patch, char *problem, size_t capacity)
{
    static unsigned char block[CHUNK_BLOCK];
    ChunkReader *reader = chunk_open(stream, index, patch);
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

int pack_list(const PackManifest *manifest, const char *patch, FILE *out)
{
    FILE *stream = fopen(patch, "rb");
    if (!stream)
        return pack_fail(PACK_BAD_INPUT, patch, "cannot open: %s", strerror(errno));
    uint32_t size = 0, image_end = 0;
    int too_large = 0, signed_image = 0;
    int ok = stream_size(stream, &size, &too_large);
    if (!ok)
        pack_fail(too_large ? PACK_BAD_INPUT : PACK_IO_FAILED, patch,
                  too_large ? "2 GiB or larger; no patch can be" : "cannot read the file");
    PeImageResult image = ok ? pe_image_end(stream, size, &image_end, &signed_image) : PE_IMAGE_NOT_PE;
    if (ok && image == PE_IMAGE_READ_FAILED)
        ok = pack_fail(PACK_IO_FAILED, patch, "cannot read the file");
    if (ok && image != PE_IMAGE_FOUND)
        image_end = 0;
    if (ok && image == PE_IMAGE_FOUND)
        fprintf(out, "%s: %u bytes, its image ends at offset %u\n", patch, (unsigned)size,
                (unsigned)image_end);
    else if (ok)
        fprintf(out, "%s: %u bytes, no PE image: the chain is read back to offset 0\n", patch,
                (unsigned)size);
    if (ok)
        fprintf(out, "%5s  %10s  %-10s  %10s  %10s  %-5s  %s\n", "chunk", "position", "kind", "payload",
                "output", "check", "steps");

    uint32_t position = size;
    uint32_t index = 0;
    uint32_t needed = manifest_chunk_count(manifest);
    int clean = 1;
    char users[512], problem[160];
    while (ok && position > image_end) {
        unsigned char word[4];
        int32_t n = 0;
        uint32_t magnitude = 0;
        problem[0] = '\0';
        /* Check: a size word fits between the image and this chunk. */
        if (position - image_end < 4) {
            snprintf(problem, sizeof problem, "%u bytes before it are too few for a size word",
                     (unsigned)(position - image_end));
        } else if (!read_at(stream, position - 4, word, 4)) {
            ok = pack_fail(PACK_IO_FAILED, patch, "cannot read the file");
            break;
        } else {
            n = (int32_t)load_le32(word);
            magnitude = n < 0 ? 0u - (uint32_t)n : (uint32_t)n;
            /* Check: the payload lies between the image and its size word. */
            if (n == 0)
                snprintf(problem, sizeof problem, "size word 0 at offset %u", (unsigned)(position - 4));
            else if (magnitude > position - 4 - image_end)
                snprintf(problem, sizeof problem, "size word %d at offset %u reaches before the image",
                         (int)n, (unsigned)(position - 4));
        }
        if (problem[0]) {
            /* Bytes between the image and a complete chain (data kept with
               --allow-stub-data) are noted; a chain cut short fails. */
            if (index < needed)
                clean = pack_fail(PACK_BAD_INPUT, patch, "chunk %u: %s", (unsigned)index, problem);
            else
                fprintf(out, "%u bytes between the image and the chain are no chunk (%s)\n",
                        (unsigned)(position - image_end), problem);
            break;
        }
        uint32_t start = position - 4 - magnitude;
        uint32_t output_size = magnitude;
        int check = 1;
        problem[0] = '\0';
        if (n < 0 && magnitude <= 4) {
            snprintf(problem, sizeof problem, "a compressed chunk needs more than 4 bytes");
            check = 0;
        } else if (n < 0) {
            ok = read_at(stream, start, word, 4);
            output_size = load_le32(word);
        }
        if (ok && check)
            check = reads_whole(stream, index, patch, problem, sizeof problem);
        if (ok && check && n < 0)
            check = inflates_whole(stream, start + 4, magnitude - 4, output_size, problem, sizeof problem);
        if (!ok || check < 0) {
            ok = pack_fail(PACK_IO_FAILED, patch, "cannot read the file");
            break;
        }
        chunk_users(manifest, index, users, sizeof users);
        fprintf(out, "%5u  %10u  %-10s  %10u  %10u  %-5s  %s\n", (unsigned)index, (unsigned)start,
                n > 0 ? "stored" : "compressed", (unsigned)magnitude, (unsigned)output_size,
                check ? "whole" : "BAD", users);
        if (!check)
            clean = pack_fail(PACK_BAD_INPUT, patch, "chunk %u: %s", (unsigned)index, problem);
        position = start;
        index++;
    }
    if (ok)
        fprintf(out, "%u chunks; the chain starts at offset %u%s\n", (unsigned)index, (unsigned)position,
                signed_image ? "; the image has a certificate table (a signature)" : "");
    if (ok && clean && index < needed)
        clean = pack_fail(PACK_BAD_INPUT, patch, "the manifest names chunk %u, but the chain holds %u chunks",
                          (unsigned)(needed - 1), (unsigned)index);
    fclose(stream);
    return ok && clean;
}
