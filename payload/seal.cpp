#include "payload/seal.h"

#include <string.h>

#include <zlib.h>

#include "base/heap.h"
#include "base/little_endian.h"
#include "payload/chunk_reader.h"
#include "payload/step_yield.h"

/* Offsets of the record's words. */
const uint32_t RECORD_CHAIN_START = 16;
const uint32_t RECORD_CHAIN_LENGTH = 20;
const uint32_t RECORD_SEAL_INDEX = 24;
const uint32_t RECORD_CRC = 28;

static uint32_t crc_of(const unsigned char *bytes, uint32_t length)
{
    return (uint32_t)crc32(crc32(0L, Z_NULL, 0), bytes, length);
}

SealRecordState seal_record_read(const unsigned char *bytes, SealRecord *record)
{
    int empty = 1;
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
    store_le32(bytes + RECORD_CRC, crc_of(bytes, RECORD_CRC));
}

uint32_t seal_size(uint32_t chunk_count, uint32_t diff_count, uint32_t extract_count,
                   uint32_t removal_count, uint32_t pad_length)
{
    uint64_t size = (uint64_t)(removal_count ? SEAL_REMOVAL_HEADER_SIZE : SEAL_HEADER_SIZE) +
                    (uint64_t)chunk_count * SEAL_CHUNK_ENTRY + (uint64_t)diff_count * SEAL_DIFF_ENTRY +
                    (uint64_t)extract_count * SEAL_EXTRACT_ENTRY + (uint64_t)removal_count * SEAL_REMOVAL_ENTRY +
                    pad_length + 4;
    /* Check: the seal is a chunk of a file below 2 GiB. */
    return size < 0x7FFFFFFFu ? (uint32_t)size : 0;
}

void seal_write(const Seal *seal, uint32_t pad_length, unsigned char *out)
{
    unsigned char *p = out;
    memcpy(p, SEAL_MAGIC, SEAL_MAGIC_SIZE);
    const uint32_t header[] = {seal->removal_count ? SEAL_REMOVAL_VERSION : SEAL_VERSION,
                               seal->chunk_count, seal->diff_count, seal->extract_count,
                               seal->manifest_crc, seal->image_crc, pad_length, seal->removal_count};
    /* The removal count is a word of version 2 only. */
    uint32_t words = ((seal->removal_count ? SEAL_REMOVAL_HEADER_SIZE : SEAL_HEADER_SIZE) - SEAL_MAGIC_SIZE) / 4;
    p += SEAL_MAGIC_SIZE;
    for (uint32_t i = 0; i < words; i++, p += 4)
        store_le32(p, header[i]);
    for (uint32_t i = 0; i < seal->chunk_count; i++, p += SEAL_CHUNK_ENTRY) {
        store_le32(p, seal->chunks[i].size_word);
        store_le32(p + 4, seal->chunks[i].crc);
    }
    for (uint32_t i = 0; i < seal->diff_count; i++, p += SEAL_DIFF_ENTRY) {
        store_le32(p, seal->diffs[i].old_file.size);
        store_le32(p + 4, seal->diffs[i].old_file.crc);
        store_le32(p + 8, seal->diffs[i].new_file.size);
        store_le32(p + 12, seal->diffs[i].new_file.crc);
    }
    for (uint32_t i = 0; i < seal->extract_count; i++, p += SEAL_EXTRACT_ENTRY) {
        store_le32(p, seal->extracts[i].size);
        store_le32(p + 4, seal->extracts[i].crc);
    }
    for (uint32_t i = 0; i < seal->removal_count; i++, p += SEAL_REMOVAL_ENTRY) {
        store_le32(p, seal->removals[i].size);
        store_le32(p + 4, seal->removals[i].crc);
    }
    memset(p, 0, pad_length);
    p += pad_length;
    store_le32(p, crc_of(out, (uint32_t)(p - out)));
}

SealParse seal_parse(const unsigned char *bytes, uint32_t size, Seal **seal)
{
    *seal = nullptr;
    /* Check: the header and the seal's own CRC fit. */
    if (size < SEAL_HEADER_SIZE + 4 || memcmp(bytes, SEAL_MAGIC, SEAL_MAGIC_SIZE) != 0)
        return SEAL_NOT_A_SEAL;
    uint32_t version = load_le32(bytes + 8);
    /* Check: a version 2 header holds its removal count. */
    if ((version != SEAL_VERSION && version != SEAL_REMOVAL_VERSION) ||
        (version == SEAL_REMOVAL_VERSION && size < SEAL_REMOVAL_HEADER_SIZE + 4))
        return SEAL_NOT_A_SEAL;
    uint32_t chunk_count = load_le32(bytes + 12);
    uint32_t diff_count = load_le32(bytes + 16);
    uint32_t extract_count = load_le32(bytes + 20);
    uint32_t pad_length = load_le32(bytes + 32);
    uint32_t removal_count = version == SEAL_REMOVAL_VERSION ? load_le32(bytes + 36) : 0;
    /* Check: version 2 is the one with removals; the counts give exactly
       the size (seal_size gives 0 when they overflow any real seal). */
    if ((version == SEAL_REMOVAL_VERSION && removal_count == 0) ||
        seal_size(chunk_count, diff_count, extract_count, removal_count, pad_length) != size)
        return SEAL_BAD_SIZE;
    if (load_le32(bytes + size - 4) != crc_of(bytes, size - 4))
        return SEAL_BAD_CRC;

    size_t arrays = (size_t)chunk_count * sizeof(SealChunk) + (size_t)diff_count * sizeof(SealDiff) +
                    (size_t)extract_count * sizeof(SealSum) + (size_t)removal_count * sizeof(SealSum);
    Seal *s = static_cast<Seal *>(heap_alloc(sizeof(Seal) + arrays));
    if (!s)
        return SEAL_NO_MEMORY;
    s->chunk_count = chunk_count;
    s->diff_count = diff_count;
    s->extract_count = extract_count;
    s->manifest_crc = load_le32(bytes + 24);
    s->image_crc = load_le32(bytes + 28);
    s->chunks = reinterpret_cast<SealChunk *>(s + 1);
    s->diffs = reinterpret_cast<SealDiff *>(s->chunks + chunk_count);
    s->extracts = reinterpret_cast<SealSum *>(s->diffs + diff_count);
    s->removal_count = removal_count;
    s->removals = s->extracts + extract_count;
    const unsigned char *p = bytes + (removal_count ? SEAL_REMOVAL_HEADER_SIZE : SEAL_HEADER_SIZE);
    for (uint32_t i = 0; i < chunk_count; i++, p += SEAL_CHUNK_ENTRY) {
        s->chunks[i].size_word = load_le32(p);
        s->chunks[i].crc = load_le32(p + 4);
    }
    for (uint32_t i = 0; i < diff_count; i++, p += SEAL_DIFF_ENTRY) {
        s->diffs[i].old_file.size = load_le32(p);
        s->diffs[i].old_file.crc = load_le32(p + 4);
        s->diffs[i].new_file.size = load_le32(p + 8);
        s->diffs[i].new_file.crc = load_le32(p + 12);
    }
    for (uint32_t i = 0; i < extract_count; i++, p += SEAL_EXTRACT_ENTRY) {
        s->extracts[i].size = load_le32(p);
        s->extracts[i].crc = load_le32(p + 4);
    }
    for (uint32_t i = 0; i < removal_count; i++, p += SEAL_REMOVAL_ENTRY) {
        s->removals[i].size = load_le32(p);
        s->removals[i].crc = load_le32(p + 4);
    }
    *seal = s;
    return SEAL_PARSED;
}

/* Zeroes the bytes of [field, field + field_length) that lie in the block
   of length bytes at offset. */
static void blank(unsigned char *bytes, uint32_t offset, uint32_t length, uint32_t field,
                  uint32_t field_length)
{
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
    if (!fields->is_pe)
        return;
    blank(bytes, offset, length, fields->checksum_offset, 4);
    if (fields->security_offset)
        blank(bytes, offset, length, fields->security_offset, 8);
}

int stream_sum(FILE *stream, unsigned char *buffer, SealSum *sum)
{
    uint64_t size = 0;
    uint32_t crc = (uint32_t)crc32(0L, Z_NULL, 0);
    size_t got;
    /* A window asked to close meanwhile ends the step before the next block. */
    while (step_yield(nullptr) && (got = fread(buffer, 1, CHUNK_BLOCK, stream)) != 0) {
        crc = (uint32_t)crc32(crc, buffer, (uInt)got);
        size += got;
    }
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
