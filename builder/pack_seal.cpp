/* The seal as wyxpack makes and reads it (builder/pack_seal.h). */
#include "builder/pack_seal.h"

#include <string.h>

#include <zlib.h>

#include "base/little_endian.h"
#include "builder/pack_files.h"
#include "builder/pack_report.h"

// Finds the payload record in an image, writes a finished patch from stub, seal and chain, and
// later checks such a patch and words what is wrong with it. The seal stands before the chain but
// holds a CRC of each chunk behind it, so seal_assemble works in two passes: it writes the image,
// a blank of the seal's exact size and the chain, then goes back and fills the blank. That needs
// an output that can seek and a seal size fixed by the step and chunk counts alone. On the way
// back, check_patch_seal leaves its findings for describe_seal_problem. The scan and copy buffers
// are static, so two threads must not run these functions at once.
const uint32_t RECORD_MAGIC_SIZE = 16;

int find_payload_record(FILE *stream, uint32_t image_end, uint32_t *offset, uint32_t *count)
{
    return find_magic(stream, image_end, SEAL_RECORD_MAGIC, offset, count);
}

int find_magic(FILE *stream, uint32_t image_end, const char *magic_text, uint32_t *offset, uint32_t *count)
{
    static unsigned char block[65536 + RECORD_MAGIC_SIZE];
    const unsigned char *magic = reinterpret_cast<const unsigned char *>(magic_text);
    *offset = 0;
    *count = 0;
    /* Blocks overlap by the magic's length less one, so that a magic that
       spans two blocks is seen once. */
    for (uint32_t at = 0; at < image_end;) {
        // The last block is cut to what is left, so nothing past image_end is read or matched.
        uint32_t length = image_end - at < sizeof block ? image_end - at : (uint32_t)sizeof block;
        if (!read_at(stream, at, block, length))
            return 0;
        // Written as a sum because length - RECORD_MAGIC_SIZE would wrap for a block under 16
        // bytes; such a block gets no pass.
        for (uint32_t i = 0; i + RECORD_MAGIC_SIZE <= length; i++) {
            if (block[i] == magic[0] && memcmp(block + i, magic, RECORD_MAGIC_SIZE) == 0) {
                // The scan goes on after the first hit, since check_patch_seal accepts a record
                // only when the count is exactly 1.
                if ((*count)++ == 0)
                    *offset = at + i;
            }
        }
        // Without this stop the step back would repeat forever: at image_end - 15 the block has 15
        // bytes, and 15 - 15 moves at by nothing.
        if (at + length == image_end)
            break;
        // A full block of 65552 bytes has tested starts 0 to 65536, so the next block begins at
        // 65537.
        at += length - (RECORD_MAGIC_SIZE - 1);
    }
    return 1;
}

/* The bytes a seal takes before the chain, padding aside: its payload and
   its size word. */
static uint32_t seal_chunk_size(const SealExpect *expect, uint32_t chunk_count)
{
    const SealCounts counts = expected_counts(expect, chunk_count);
    return seal_size(&counts, 0) + 4;
}

uint32_t seal_room(const SealExpect *expect, uint32_t chunk_count)
{
    return seal_chunk_size(expect, chunk_count) + 7;
}

/* Copies length bytes of chain from where it stands to out and gives their
   CRC-32. */
static int copy_summed(FILE *chain, const char *chain_name, FILE *out, const char *out_name,
                       uint32_t length, uint32_t *crc)
{
    static unsigned char block[65536];
    *crc = (uint32_t)crc32(0L, Z_NULL, 0);
    // 150000 bytes go in turns of 65536, 65536 and 18928; a length of 0 copies nothing and leaves
    // the CRC of no bytes.
    while (length) {
        uint32_t count = length < sizeof block ? length : (uint32_t)sizeof block;
        if (fread(block, 1, count, chain) != count)
            return pack_fail(PACK_IO_FAILED, chain_name, "cannot read the file");
        if (fwrite(block, 1, count, out) != count)
            return pack_fail(PACK_IO_FAILED, out_name, "cannot write to the file");
        *crc = (uint32_t)crc32(*crc, block, count);
        length -= count;
    }
    return 1;
}

// A return of 0 can leave out partly written; nothing here cuts it back.
int seal_assemble(FILE *out, const char *out_name, const std::vector<unsigned char> &stub,
                  const PeSigningFields *fields, uint32_t record_offset, FILE *chain,
                  const char *chain_name, uint32_t chain_length, const SealExpect *expect,
                  const SealBuild *build, uint32_t *size)
{
    uint32_t chunk_count = (uint32_t)build->written.size();
    uint32_t diff_count = expect->diff_count, extract_count = expect->extract_count;
    uint32_t stub_size = (uint32_t)stub.size();
    // Summed in 64 bits, so that a total past 4 GiB cannot wrap and slip under the limit below.
    uint64_t unpadded = (uint64_t)stub_size + seal_chunk_size(expect, chunk_count) + chain_length;
    // A remainder of 3 gives 5 bytes of padding; the outer % 8 turns the 8 of a remainder of 0
    // into 0.
    uint32_t pad = (uint32_t)((8 - unpadded % 8) % 8);
    /* Check: the whole patch stays below 2 GiB. */
    if (unpadded + pad > PACK_FILE_LIMIT)
        return pack_fail(PACK_BAD_INPUT, out_name, "the patch would reach 2 GiB with its seal; the "
                         "payload format allows less");
    const SealCounts counts = expected_counts(expect, chunk_count);
    uint32_t seal_payload = seal_size(&counts, pad);

    std::vector<unsigned char> image(stub);
    // The length counts the seal and its size word as part of the chain, so start plus length is
    // the whole patch. Chunks 0 to 2 make the seal chunk 3, hence chunk_count as its index.
    SealRecord record = {stub_size, seal_payload + 4 + chain_length, chunk_count};
    seal_record_fill(image.data() + record_offset, &record);
    // The image's CRC is taken from a copy with the signing fields blanked, while out gets them as
    // they stand. The copy is made after the record is filled, so the CRC covers the record too.
    std::vector<unsigned char> blanked(image);
    seal_blank_signing_fields(blanked.data(), 0, stub_size, fields);

    std::vector<SealChunk> chunks(chunk_count);
    // The seal only points at chunks and at build's lists. The loop below fills chunks through its
    // own name, so the vector must not be resized before seal_write.
    Seal seal = {chunk_count, diff_count, extract_count, expect->manifest_crc,
                 (uint32_t)crc32(crc32(0L, Z_NULL, 0), blanked.data(), stub_size),
                 chunks.data(), const_cast<SealDiff *>(build->diffs.data()),
                 const_cast<SealSum *>(build->extracts.data()), expect->removal_count,
                 const_cast<SealSum *>(build->removals.data()), expect->diff_source_count,
                 const_cast<SealSum *>(build->diff_sources.data()), expect->removal_source_count,
                 const_cast<SealSum *>(build->removal_sources.data())};
    std::vector<unsigned char> seal_bytes(seal_payload + 4, 0);

    if (fwrite(image.data(), 1, stub_size, out) != stub_size ||
        fwrite(seal_bytes.data(), 1, seal_bytes.size(), out) != seal_bytes.size())
        return pack_fail(PACK_IO_FAILED, out_name, "cannot write to the file");
    if (fseek(chain, 0, SEEK_SET) != 0)
        return pack_fail(PACK_IO_FAILED, chain_name, "cannot read the file");
    /* The chunks lie in the chain highest index first, each its payload and
       its size word; the seal takes the CRC of each payload on the way. */
    uint32_t done = 0;
    // The highest chunk was written first, so its position is the base for the others. If chunk 2
    // lies at 100 with 40 payload bytes, chunk 1 must lie at 144: 144 - 100 equals the 44 bytes
    // done.
    uint32_t first = chunk_count ? build->written[chunk_count - 1].position : 0;
    for (uint32_t k = chunk_count; k > 0; k--) {
        const ChunkWritten *written = &build->written[k - 1];
        unsigned char word[4];
        /* Check: the chunks follow each other without a gap. */
        if (written->position - first != done)
            return pack_fail(PACK_IO_FAILED, chain_name, "chunk %u is not where it was written",
                             (unsigned)(k - 1));
        if (!copy_summed(chain, chain_name, out, out_name, written->payload_size, &chunks[k - 1].crc))
            return 0;
        // The size word is copied outside the CRC; the seal keeps it as a value of its own.
        if (fread(word, 1, 4, chain) != 4)
            return pack_fail(PACK_IO_FAILED, chain_name, "cannot read the file");
        if (fwrite(word, 1, 4, out) != 4)
            return pack_fail(PACK_IO_FAILED, out_name, "cannot write to the file");
        chunks[k - 1].size_word = load_le32(word);
        done += written->payload_size + 4;
    }
    // The record and the padding were worked out from chain_length, so the bytes copied must come
    // to the same number.
    if (done != chain_length)
        return pack_fail(PACK_IO_FAILED, chain_name, "holds %u bytes, not %u", (unsigned)done,
                         (unsigned)chain_length);

    seal_write(&seal, pad, seal_bytes.data());
    // The size word counts the payload with its padding, but not its own 4 bytes.
    store_le32(seal_bytes.data() + seal_payload, seal_payload);
    // The limit check above keeps stub_size within a 32-bit long. The flush brings out write
    // errors still held in the buffer.
    if (fseek(out, (long)stub_size, SEEK_SET) != 0 ||
        fwrite(seal_bytes.data(), 1, seal_bytes.size(), out) != seal_bytes.size() || fflush(out) != 0)
        return pack_fail(PACK_IO_FAILED, out_name, "cannot write to the file");
    *size = (uint32_t)(unpadded + pad);
    return 1;
}

void describe_seal_problem(const SealFindings *found, char *text, size_t capacity)
{
    const SealRecord *r = &found->record;
    switch (found->problem) {
    case SEAL_PROBLEM_RECORD:
        snprintf(text, capacity, "its payload record is damaged");
        break;
    case SEAL_PROBLEM_LENGTH:
        // Added in 64 bits, as a damaged record can hold values whose 32-bit sum would wrap.
        snprintf(text, capacity, "cut or extended: its record says %llu bytes up to the end of the chain, "
                 "the file has %u",
                 (unsigned long long)r->chain_start + r->chain_length, (unsigned)found->file_size);
        break;
    case SEAL_PROBLEM_CHAIN:
        // The walk counts the seal as a chunk, so a seal index of 3 means 4 chunks are expected.
        snprintf(text, capacity, "its chain is damaged: walked back from its end, %u %s to "
                 "offset %u, not %u %s to offset %u (the end of the image)",
                 (unsigned)found->walk.count, found->walk.count == 1 ? "chunk leads" : "chunks lead",
                 (unsigned)found->walk.stopped, (unsigned)r->seal_index + 1,
                 plural(r->seal_index + 1, "chunk", "chunks"), (unsigned)r->chain_start);
        break;
    case SEAL_PROBLEM_SEAL:
        snprintf(text, capacity, "its seal (chunk %u) is damaged", (unsigned)r->seal_index);
        break;
    case SEAL_PROBLEM_MANIFEST:
        snprintf(text, capacity, "its seal was made for other steps than the manifest this wyxpack was "
                 "built with (build both from one release file: scripts/make-patch.sh)");
        break;
    case SEAL_PROBLEM_CHUNK:
        snprintf(text, capacity, "chunk %u differs from its seal", (unsigned)found->chunk);
        break;
    case SEAL_PROBLEM_IMAGE:
        snprintf(text, capacity, "its executable image differs from its seal");
        break;
    default:
        snprintf(text, capacity, "its seal does not match");
        break;
    }
}

int check_patch_seal(FILE *stream, uint32_t image_end, const SealExpect *expect,
                     SealFindings *found, uint32_t *record_count)
{
    unsigned char record[SEAL_RECORD_SIZE];
    uint32_t offset = 0;
    memset(found, 0, sizeof *found);
    // Set before the search, so that no record, several, or one cut off by the image's end all
    // return 1 with this result.
    found->result = SEAL_CHECK_ABSENT;
    if (!find_payload_record(stream, image_end, &offset, record_count))
        return 0;
    /* Check: the record lies whole inside the image. */
    if (*record_count != 1 || image_end - offset < SEAL_RECORD_SIZE)
        return 1;
    if (!read_at(stream, offset, record, SEAL_RECORD_SIZE))
        return 0;
    SealCheck result = seal_check(stream, record, expect, found);
    // A damaged seal is an answer, not a failure: the caller must look in found, not at the return
    // value alone.
    return result != SEAL_CHECK_READ_FAILED;
}
