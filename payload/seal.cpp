/* The seal's format written and read (payload/seal.h). */
#include "payload/seal.h"

#include <string.h>

#include <zlib.h>

#include "base/little_endian.h"
#include "messages/heap.h"
#include "payload/chunk_reader.h"
#include "payload/step_yield.h"

/* Offsets of the record's words. */
const uint32_t RECORD_CHAIN_START = 16;
const uint32_t RECORD_CHAIN_LENGTH = 20;
const uint32_t RECORD_SEAL_INDEX = 24;
// This offset is also the length the CRC covers: bytes 0 to 27, so the magic and the three words
// but not the CRC word itself.
const uint32_t RECORD_CRC = 28;

// Calling crc32 with Z_NULL gives zlib's starting value, from which the whole block is summed in
// one go.
static uint32_t crc_of(const unsigned char *bytes, uint32_t length)
{
    return (uint32_t)crc32(crc32(0L, Z_NULL, 0), bytes, length);
}

// The empty test comes before the CRC test, so a record nobody filled reports no seal instead of
// damage. *record is written only on SEAL_RECORD_FILLED; in the other two states the caller's
// values stay as they were.
SealRecordState seal_record_read(const unsigned char *bytes, SealRecord *record)
{
    int empty = 1;
    // The scan takes in the CRC word too, so a record with three zero words but a nonzero CRC is
    // not empty and goes on to the CRC test.
    for (uint32_t i = RECORD_CHAIN_START; i < SEAL_RECORD_SIZE; i++)
        empty &= bytes[i] == 0;
    if (empty)
        return SEAL_RECORD_EMPTY;
    if (load_le32(bytes + RECORD_CRC) != crc_of(bytes, RECORD_CRC))
        return SEAL_RECORD_DAMAGED;
    record->chain_start = load_le32(bytes + RECORD_CHAIN_START);
    record->chain_length = load_le32(bytes + RECORD_CHAIN_LENGTH);
    record->seal_index = load_le32(bytes + RECORD_SEAL_INDEX);
    return SEAL_RECORD_FILLED;
}

void seal_record_fill(unsigned char *bytes, const SealRecord *record)
{
    store_le32(bytes + RECORD_CHAIN_START, record->chain_start);
    store_le32(bytes + RECORD_CHAIN_LENGTH, record->chain_length);
    store_le32(bytes + RECORD_SEAL_INDEX, record->seal_index);
    // Stored last, because the CRC covers the three words written above.
    store_le32(bytes + RECORD_CRC, crc_of(bytes, RECORD_CRC));
}

SealCounts seal_counts(const Seal *seal)
{
    // The initializer is positional: its order must follow the fields of SealCounts.
    SealCounts counts = {seal->chunk_count,   seal->diff_count,        seal->extract_count,
                         seal->removal_count, seal->diff_source_count, seal->removal_source_count};
    return counts;
}

// The version follows from the counts alone, so a set of counts has exactly one valid version,
// which seal_parse insists on. Listed sources win over removals: 3 removals with 1 difference
// source give version 3.
uint32_t seal_version(const SealCounts *counts)
{
    if (counts->diff_source_count || counts->removal_source_count)
        return SEAL_SOURCES_VERSION;
    return counts->removal_count ? SEAL_REMOVAL_VERSION : SEAL_VERSION;
}

/* The header's length in a seal of version. */
static uint32_t header_size(uint32_t version)
{
    if (version == SEAL_SOURCES_VERSION)
        return SEAL_SOURCES_HEADER_SIZE;
    // Any other version falls through to the shortest header, so seal_parse tests for a known
    // version before it relies on this.
    return version == SEAL_REMOVAL_VERSION ? SEAL_REMOVAL_HEADER_SIZE : SEAL_HEADER_SIZE;
}

uint32_t seal_size(const SealCounts *counts, uint32_t pad_length)
{
    // Every term is added in 64 bits, so counts read from a damaged seal cannot wrap to a
    // plausible size. For example 2 chunks, 1 difference, 1 extraction and 4 bytes of padding give
    // 36 + 16 + 16 + 8 + 4 + 4 = 84.
    uint64_t size = (uint64_t)header_size(seal_version(counts)) +
                    (uint64_t)counts->chunk_count * SEAL_CHUNK_ENTRY +
                    (uint64_t)counts->diff_count * SEAL_DIFF_ENTRY +
                    (uint64_t)counts->extract_count * SEAL_EXTRACT_ENTRY +
                    (uint64_t)counts->removal_count * SEAL_REMOVAL_ENTRY +
                    ((uint64_t)counts->diff_source_count + counts->removal_source_count) * SEAL_SOURCE_ENTRY +
                    pad_length + 4;
    /* Check: the seal is a chunk of a file below 2 GiB. */
    return size < 0x7FFFFFFFu ? (uint32_t)size : 0;
}

/* Writes count sums from p on; returns the end. */
static unsigned char *write_sums(unsigned char *p, const SealSum *sums, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++, p += 8) {
        store_le32(p, sums[i].size);
        store_le32(p + 4, sums[i].crc);
    }
    return p;
}

/* Reads count sums from p on; returns the end. */
static const unsigned char *read_sums(const unsigned char *p, SealSum *sums, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++, p += 8) {
        sums[i].size = load_le32(p);
        sums[i].crc = load_le32(p + 4);
    }
    return p;
}

// Nothing here checks the room in out, so the caller must have sized it with seal_size for the
// same counts and padding. The order of the sections must stay the one seal_parse reads.
void seal_write(const Seal *seal, uint32_t pad_length, unsigned char *out)
{
    const SealCounts counts = seal_counts(seal);
    const uint32_t version = seal_version(&counts);
    unsigned char *p = out;
    // The literal has 7 characters; the eighth byte copied is its terminating zero.
    memcpy(p, SEAL_MAGIC, SEAL_MAGIC_SIZE);
    const uint32_t header[] = {version,
                               seal->chunk_count,
                               seal->diff_count,
                               seal->extract_count,
                               seal->manifest_crc,
                               seal->image_crc,
                               pad_length,
                               seal->removal_count,
                               seal->diff_source_count,
                               seal->removal_source_count};
    /* The later words belong to the later versions only. */
    uint32_t words = (header_size(version) - SEAL_MAGIC_SIZE) / 4;
    p += SEAL_MAGIC_SIZE;
    // Version 1 writes (36 - 8) / 4 = 7 words and so stops after pad_length, version 2 writes 8
    // and version 3 all 10.
    for (uint32_t i = 0; i < words; i++, p += 4)
        store_le32(p, header[i]);
    for (uint32_t i = 0; i < seal->chunk_count; i++, p += SEAL_CHUNK_ENTRY) {
        store_le32(p, seal->chunks[i].size_word);
        store_le32(p + 4, seal->chunks[i].crc);
    }
    for (uint32_t i = 0; i < seal->diff_count; i++) {
        p = write_sums(p, &seal->diffs[i].old_file, 1);
        p = write_sums(p, &seal->diffs[i].new_file, 1);
    }
    p = write_sums(p, seal->extracts, seal->extract_count);
    // A count of 0 writes nothing and leaves the array pointer unread, so it may be null.
    p = write_sums(p, seal->removals, seal->removal_count);
    p = write_sums(p, seal->diff_sources, seal->diff_source_count);
    p = write_sums(p, seal->removal_sources, seal->removal_source_count);
    memset(p, 0, pad_length);
    p += pad_length;
    // At this point p - out is everything written so far, padding included, and the CRC takes the
    // last 4 bytes.
    store_le32(p, crc_of(out, (uint32_t)(p - out)));
}

SealParse seal_parse(const unsigned char *bytes, uint32_t size, Seal **seal)
{
    *seal = nullptr;
    /* Check: the header and the seal's own CRC fit. */
    if (size < SEAL_HEADER_SIZE + 4 || memcmp(bytes, SEAL_MAGIC, SEAL_MAGIC_SIZE) != 0)
        return SEAL_NOT_A_SEAL;
    uint32_t version = load_le32(bytes + 8);
    /* Check: a known version whose header fits. */
    if ((version != SEAL_VERSION && version != SEAL_REMOVAL_VERSION && version != SEAL_SOURCES_VERSION) ||
        size < header_size(version) + 4)
        return SEAL_NOT_A_SEAL;
    // The last three counts stay 0 until the version shows that the header has words for them; in
    // version 1 the bytes from 36 on already belong to the entries.
    SealCounts counts = {load_le32(bytes + 12), load_le32(bytes + 16), load_le32(bytes + 20), 0, 0, 0};
    uint32_t pad_length = load_le32(bytes + 32);
    if (version != SEAL_VERSION)
        counts.removal_count = load_le32(bytes + 36);
    if (version == SEAL_SOURCES_VERSION) {
        counts.diff_source_count = load_le32(bytes + 40);
        counts.removal_source_count = load_le32(bytes + 44);
    }
    /* Check: each version is written only for the counts that need it;
       the counts give exactly the size (seal_size gives 0 when they
       overflow any real seal). */
    if (seal_version(&counts) != version || seal_size(&counts, pad_length) != size)
        return SEAL_BAD_SIZE;
    // The size test above comes first: it proves that the entry loops below, which check no
    // bounds, stay inside bytes.
    if (load_le32(bytes + size - 4) != crc_of(bytes, size - 4))
        return SEAL_BAD_CRC;

    size_t sums = (size_t)counts.extract_count + counts.removal_count + counts.diff_source_count +
                  counts.removal_source_count;
    size_t arrays = (size_t)counts.chunk_count * sizeof(SealChunk) + (size_t)counts.diff_count * sizeof(SealDiff) +
                    sums * sizeof(SealSum);
    // One block holds the Seal and then its arrays, so a single heap_free releases it all. The
    // arrays consist of 32-bit words, which need no padding between them.
    Seal *s = static_cast<Seal *>(heap_alloc(sizeof(Seal) + arrays));
    if (!s)
        return SEAL_NO_MEMORY;
    // No constructor runs on this raw block, so the default values in Seal do not apply and every
    // field has to be assigned here.
    s->chunk_count = counts.chunk_count;
    s->diff_count = counts.diff_count;
    s->extract_count = counts.extract_count;
    s->manifest_crc = load_le32(bytes + 24);
    s->image_crc = load_le32(bytes + 28);
    s->chunks = reinterpret_cast<SealChunk *>(s + 1);
    s->diffs = reinterpret_cast<SealDiff *>(s->chunks + counts.chunk_count);
    s->extracts = reinterpret_cast<SealSum *>(s->diffs + counts.diff_count);
    s->removal_count = counts.removal_count;
    s->removals = s->extracts + counts.extract_count;
    s->diff_source_count = counts.diff_source_count;
    s->diff_sources = s->removals + counts.removal_count;
    s->removal_source_count = counts.removal_source_count;
    s->removal_sources = s->diff_sources + counts.diff_source_count;
    // The entries begin after the header of this version: at byte 36, 40 or 48.
    const unsigned char *p = bytes + header_size(version);
    for (uint32_t i = 0; i < counts.chunk_count; i++, p += SEAL_CHUNK_ENTRY) {
        s->chunks[i].size_word = load_le32(p);
        s->chunks[i].crc = load_le32(p + 4);
    }
    for (uint32_t i = 0; i < counts.diff_count; i++) {
        p = read_sums(p, &s->diffs[i].old_file, 1);
        p = read_sums(p, &s->diffs[i].new_file, 1);
    }
    p = read_sums(p, s->extracts, counts.extract_count);
    p = read_sums(p, s->removals, counts.removal_count);
    p = read_sums(p, s->diff_sources, counts.diff_source_count);
    read_sums(p, s->removal_sources, counts.removal_source_count);
    *seal = s;
    return SEAL_PARSED;
}

/* Zeroes the bytes of [field, field + field_length) that lie in the block
   of length bytes at offset. */
static void blank(unsigned char *bytes, uint32_t offset, uint32_t length, uint32_t field,
                  uint32_t field_length)
{
    // A field may straddle two blocks. With a block of 4096 bytes at offset 4096, a 4-byte field
    // at 8190 clears indices 4094 and 4095 here, and its other two bytes when the block at 8192 is
    // passed.
    for (uint32_t i = 0; i < field_length; i++) {
        uint64_t at = (uint64_t)field + i;
        /* Check: this byte of the field lies in the block. */
        if (at >= offset && at - offset < length)
            bytes[at - offset] = 0;
    }
}

void seal_blank_signing_fields(unsigned char *bytes, uint32_t offset, uint32_t length,
                               const PeSigningFields *fields)
{
    // In a file that is no PE the offsets are 0, and blanking would wipe the first bytes of the
    // file.
    if (!fields->is_pe)
        return;
    blank(bytes, offset, length, fields->checksum_offset, 4);
    // Offset 0 means there is no entry, not an entry at the start of the file.
    if (fields->security_offset)
        blank(bytes, offset, length, fields->security_offset, 8);
}

int stream_sum(FILE *stream, unsigned char *buffer, SealSum *sum)
{
    // Kept in 64 bits so that the limit test below sees the true length even of a file beyond 4
    // GiB.
    uint64_t size = 0;
    uint32_t crc = (uint32_t)crc32(0L, Z_NULL, 0);
    size_t got;
    /* A window asked to close meanwhile ends the step before the next block. */
    while (step_yield() && (got = fread(buffer, 1, CHUNK_BLOCK, stream)) != 0) {
        crc = (uint32_t)crc32(crc, buffer, (uInt)got);
        size += got;
    }
    // The loop ends alike for a stop and for the end of the data; without this test a partial sum
    // would pass for the whole file's. *sum is left alone on every failure.
    if (step_stopped())
        return 0;
    /* Check: a file the payload format can describe. */
    if (ferror(stream) || size > 0x7FFFFFFFu)
        return 0;
    sum->size = (uint32_t)size;
    sum->crc = crc;
    return 1;
}

int sums_equal(const SealSum *a, const SealSum *b)
{
    return a->size == b->size && a->crc == b->crc;
}

int sum_is_empty(const SealSum *sum)
{
    // The CRC-32 of no bytes is 0. The size is tested as well because content that is not empty
    // can also have a CRC of 0.
    return sum->size == 0 && sum->crc == 0;
}
